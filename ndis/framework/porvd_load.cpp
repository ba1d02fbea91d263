// PORVD's INIT: its texts, keywords, discovery of the NE2000-type PCI card
// and the Parameters block.
#include <ndis/pci.h>
#include <rt/config.h>
#include <rt/io.h>

#include "framework/fw.h"
#include "framework/load.h"
#include "framework/ne2000_layer.h"
#include "framework/port.h"

namespace fw::load {

namespace {
constexpr uint16_t kVendor = 0x10EC;
constexpr uint16_t kDevice = 0x8029;

}  // namespace

// The initialisers are positional: a text added, dropped or moved here must match the field order
// of Texts.
const Texts kTexts = {
    "Network driver (V2.2) is installed                    \r\n\r\n",
    "Network driver (V2.2) installation failed                    \r\n\r\n",
    {" A bad argument was supplied on the driver line in config.sys\r\n or config.os2.\r\n\n",
     " Network Ethernet board was not found in the system.       \r\n Check that its I/O port does not conflict with "
     "the I/O port of\r\n another device. Check also the board is jumpered correctly\r\n\n",
     " The Lan board can not interrupt the host. Check that no other board\r\n is using the same interrupt level. If the "
     "card is in an 8 bit slot,\r\n make sure the interrupt level jumpered is less than 8.\r\n\n",
     " Serious internal error !\r\n\n"},
    " NOT PCI SYSTEM ! \r\n",
    20,
    "\r\nLoading PCI Ethernet Network Adapter ..........\r\n",
    "No Network Adapter Found!                    \r\nDriver Not Loaded.\r\n",
    "More than one Fast Ethernet PCI adapters have been detected!                    \r\n",
    nullptr,
    "SLOT comparing......\r\n",
    "Warnning:--- Can not find [AdapterID] in PROTOCOL.INI   or can not find\r\n             one that match.\r\n"
    "             Driver can not determine which one to use.\r\nSolution:---\r\n  Please specify and check adapter ID "
    "in PROTOCOL.INI file.\r\n\r\n  [Example]:  [XXXXXXX]        \n\r                AdapterID = @00123456789A \n\r\n\r",
    "Warnning:--- Can not find [BUSNO] [DEVICENO] in PROTOCOL.INI   or can not find\r\n             one that match.\r\n"
    "             Driver can not determine which one to use.\r\nSolution:---\r\n  Please specify and check Slot "
    "Number in PROTOCOL.INI file.\r\n  [Example]:  [ XXXXX ]        \n\r                BUSNO =  \n\r"
    "                DEVICENO =  \n\r",
};

// The entry with the null name ends the table, so new keywords go before it.
const init::Keyword kKeywords[] = {
    {"NETADDRESS", init::Kw::NetAddress, true},
    {"ADAPTERID", init::Kw::AdapterId, true},
    {"BUSNO", init::Kw::BusNo, false},
    {"DEVICENO", init::Kw::DeviceNo, true},
    {nullptr, init::Kw::Medium, false},
};
const bool kSectionAlways = true;
const bool kRegisterStatusChecked = true;
const bool kPresenceCheck = true;

// Asks for index 0, 1, 2 and so on until the search fails or kMaxFound cards are stored. The
// arrays of Found run in parallel: entry i of each describes the same card.
RT_INIT void Discover(Found& f) {
  f.count = 0;
  for (uint16_t index = 0; index < kMaxFound; ++index) {
    uint16_t a = ndis::pci::find_device(kVendor, kDevice, index);
    if (a == ndis::pci::kFail) break;
    uint16_t bar = 0;
    uint8_t irq = 0;
    // Configuration register 10h holds the first base address and 3Ch the interrupt line the BIOS
    // assigned. Sixteen bits of the base are enough, since x86 I/O ports go no higher than FFFFh.
    ndis::pci::read16(a, 0x10, bar);
    ndis::pci::read8(a, 0x3C, irq);
    f.pciAddr[f.count] = a;
    // Bit 0 of the register only marks an I/O range and is not part of the port: E001h means base
    // E000h.
    f.ioBase[f.count] = uint16_t(bar & ~1u);
    f.irq[f.count] = irq;
    f.subsys[f.count] = 0;
    ++f.count;
  }
}

// The station address the card's PROM gives (every second byte of its
// first twelve), as the driver would use it.
RT_INIT bool AddressMatches(const Found& f, uint8_t i, const uint8_t id[6]) {
  // The chip routines reach the card through g.ioBase, so the candidate's base is lent to them for
  // the test and the old one is put back whether or not the card answers.
  uint16_t keep = g.ioBase;
  g.ioBase = f.ioBase[i];
  bool same = ne::CheckPresence() == 0;
  if (same) {
    uint8_t prom[12];
    // Must agree with the DCR_BYTE written next, since it tells the chip layer how wide the data
    // port's transfers are. It is still 0 on return.
    ne::card.wordWide = 0;
    rt::outb(uint16_t(g.ioBase + ne::REG_DCR), ne::DCR_BYTE);
    ne::RemoteDmaRead(12, 0, prom);
    // Address byte k sits at PROM offset 2k, so the fourth byte is compared with prom[6]. One
    // difference leaves same false for good.
    for (int k = 0; k < 6; ++k) same = same && prom[2 * k] == id[k];
  }
  g.ioBase = keep;
  return same;
}

RT_INIT bool BusDevice(uint8_t bus, uint8_t dev, uint16_t& ioBase, uint8_t& irq) {
  // PCI address with the bus in the high byte, the device in bits 7-3 and function 0: bus 1,
  // device 3 gives 0118h. The mask keeps a device number above 31 from spilling into the bus bits.
  uint16_t a = uint16_t(bus << 8 | (dev & 0x1F) << 3);
  uint16_t id = 0, bar = 0;
  // Register 02h is the device ID. On this return ioBase and irq are untouched.
  if (ndis::pci::read16(a, 0x02, id) || id != kDevice) return false;
  ndis::pci::read16(a, 0x10, bar);
  ndis::pci::read8(a, 0x3C, irq);
  ioBase = uint16_t(bar & ~1u);
  return true;
}

RT_INIT uint8_t CheckPresence() { return ne::CheckPresence(); }

RT_INIT void Apply(const init::Settings& s) {
  // The address is copied either way; this flag decides whether it replaces the PROM's.
  ne::card.overrideGiven = s.netValid;
  for (int i = 0; i < 6; ++i) ne::card.override[i] = s.netAddress[i];
  ne::SetupTransmitRecords();
}

// No memory is locked for this card, so Release has nothing to give back.
RT_INIT uint8_t Resources() { return 0; }
RT_INIT void Release() {}

// The I/O base in hexadecimal behind "0x" (three digits at least, four
// when the base needs them), the IRQ in decimal right-aligned.
RT_INIT void PrintParameters() {
  // An array rather than a pointer, because the digits are written into the text in place.
  char block[] = "Parameters: IOBase           = 0x0000\r\n            Interrupt Level  =  0\r\n";
  char* x = block;
  while (*x != '\r') ++x;
  // x stands on the first line's CR, so x - 1 is the last digit and the number grows leftward over
  // the zeros: 300h makes 0x0300.
  init::NumberToText(g.ioBase, 16, x - 1);
  char* hex = block;
  while (*hex != 'x') ++hex;
  // Below 1000h the first digit is a zero, which is dropped: 0x0300 becomes 0x300.
  if (g.ioBase < 0x1000) {
    // Three digits: close the gap behind "0x".
    for (char* p = hex + 1; *p; ++p) p[0] = p[1];
    // The text behind the gap, its end mark included, moved one place left, so x follows to stay
    // on the CR.
    --x;
  }
  // Steps over the CR and LF; starting at x itself, the search would stop at once on the first
  // line's CR.
  char* y = x + 2;
  while (*y != '\r') ++y;
  // The blank before the 0 takes the tens digit, so IRQ 11 fills both places and IRQ 5 keeps the
  // blank.
  init::NumberToText(g.irq, 10, y - 1);
  say(block);
}

RT_INIT void PrintInstalled(bool params) {
  say(kTexts.installed);
  if (params) PrintParameters();
}

}  // namespace fw::load
