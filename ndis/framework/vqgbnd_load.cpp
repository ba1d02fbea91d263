// VQGBND's INIT: its texts, keywords, discovery of the Velquar controllers,
// the rings and the PHY, and the chip-name line.
#include <ndis/pci.h>
#include <rt/config.h>
#include <rt/io.h>

#include "framework/fw.h"
#include "framework/load.h"
#include "framework/port.h"
#include "framework/velquar_layer.h"

namespace fw::load {

namespace {
constexpr uint16_t kVendor = 0x10EC;
// One list serves both searches: an ID added here reaches Discover and, through ours, BusDevice.
const uint16_t kDevices[] = {0x8169, 0x8168, 0x8167, 0x8136};


RT_INIT bool ours(uint16_t id) {
  for (uint16_t d : kDevices)
    if (d == id) return true;
  return false;
}
}  // namespace

// Filled by position, so the entries must keep the member order of Texts.
const Texts kTexts = {
    "Ethernet Adapter driver (V1.12) [2006/02/10] is installed                    \r\n",
    "Ethernet Adapter driver (V1.12) [2006/02/10] installation failed                    \r\n",
    {" err1 ERROR \r\n", " Ethernet  Adapter was not found in this system.   \r\n", " err3 ERROR \r\n",
     " Serious internal error !\r\n\n"},
    "It s not PCI SYSTEM BIOS , so can t not running ! \r\n",
    52,
    nullptr,
    "No Ethernet PCI Adapter Found!                    \r\nDriver Not Loaded.\r\n",
    "More than one Ethernet PCI adapters have been detected!                    \r\n",
    "ID comparing......\r\n",
    "BUSNO , DEVICENO comparing......\r\n",
    "Warnning:--- Can not find [ETHERID] in PROTOCOL.INI   or can not find\r\n             one that match.\r\n"
    "             Driver can not determine which one to use.\r\nSolution:---\r\n  Please specify and check adapter ID in "
    "PROTOCOL.INI file.\r\n\r\n  [Example]:  [XXXXXXX]        \n\r              ETHERID = @0123456789AB \n\r\n\r",
    "Warnning:--- Can not find [BUSNO] [DEVICENO] in PROTOCOL.INI   or can not find\r\n             one that match.\r\n"
    "             Driver can not determine which one to use.\r\nSolution:---\r\n  Please specify and check keyword in "
    "PROTOCOL.INI file.\r\n\r\n  [Example]:  [XXXXXXX]        \n\r                BUSNO =    \n\r"
    "                DEVICENO =    \n\r",
};

// The null name ends the table; new keywords go above it.
const init::Keyword kKeywords[] = {
    {"MEDIUM", init::Kw::Medium, false},   {"NETADDRESS", init::Kw::NetAddress, false}, {"TXFIFO", init::Kw::TxFifo, false},
    {"ETHERID", init::Kw::EtherId, true},  {"BUSNO", init::Kw::BusNo, false},           {"DEVICENO", init::Kw::DeviceNo, true},
    {nullptr, init::Kw::Medium, false},
};
const bool kSectionAlways = false;
const bool kRegisterStatusChecked = true;
const bool kPresenceCheck = false;

// The count grows by at most one per index, so it cannot pass kMaxFound.
RT_INIT void Discover(Found& f) {
  f.count = 0;
  for (uint16_t index = 0; index < kMaxFound; ++index) {
    uint16_t a = ndis::pci::kFail;
    for (uint16_t d : kDevices) {
      a = ndis::pci::find_device(kVendor, d, index);
      if (a != ndis::pci::kFail) break;
    }
    if (a == ndis::pci::kFail) continue;
    uint16_t bar = 0, cmd = 0;
    uint8_t irq = 0, subsys = 0;
    ndis::pci::read16(a, 0x10, bar);
    // Bit 0 of an I/O base register marks I/O space and is not part of the address: 0xD001 gives
    // base 0xD000.
    uint16_t base = uint16_t(bar & ~1u);
    uint32_t fam = rt::inl(uint16_t(base + vq::REG_TCR)) & vq::TCR_FAMILY_MASK;
    // Configuration byte 0x0D is the PCI latency timer; these two families get 0x40, 64 bus
    // clocks.
    if (fam == 0 || fam == 0x00800000u) ndis::pci::write8(a, 0x0D, 0x40);
    ndis::pci::read8(a, 0x2E, subsys);
    ndis::pci::read8(a, 0x3C, irq);
    ndis::pci::read16(a, 0x04, cmd);
    // Command bit 2 enables bus mastering, without which the chip cannot fetch descriptors or move
    // frames.
    if (!(cmd & 0x04)) ndis::pci::write16(a, 0x04, uint16_t(cmd | 0x04));
    f.pciAddr[f.count] = a;
    f.ioBase[f.count] = base;
    f.irq[f.count] = irq;
    f.subsys[f.count] = subsys;
    ++f.count;
  }
}

// Compares through the candidate's own I/O base, so g.ioBase plays no part. Each word holds the
// earlier address byte in its low half: an address starting 00 11 reads as 0x1100.
RT_INIT bool AddressMatches(const Found& f, uint8_t i, const uint8_t id[6]) {
  for (int k = 0; k < 3; ++k) {
    uint16_t v = rt::inw(uint16_t(f.ioBase[i] + 2 * k));
    if (uint8_t(v) != id[2 * k] || uint8_t(v >> 8) != id[2 * k + 1]) return false;
  }
  return true;
}

// A nonzero answer from read16 means failure. On false, ioBase and irq are left as the caller had
// them.
RT_INIT bool BusDevice(uint8_t bus, uint8_t dev, uint16_t& ioBase, uint8_t& irq) {
  // Bus in the high byte, device in bits 3 to 7, function 0: bus 2, device 5 gives 0x0228.
  uint16_t a = uint16_t(bus << 8 | (dev & 0x1F) << 3);
  uint16_t id = 0, bar = 0;
  if (ndis::pci::read16(a, 0x02, id) || !ours(id)) return false;
  ndis::pci::read16(a, 0x10, bar);
  ndis::pci::read8(a, 0x3C, irq);
  ioBase = uint16_t(bar & ~1u);
  return true;
}

RT_INIT uint8_t CheckPresence() { return 0; }

// Must run before Resources, where ReadStationAddress and SetupMedium use these values. The
// address bytes are copied even when netValid is false; overrideGiven decides whether they count.
RT_INIT void Apply(const init::Settings& s) {
  vq::hw.overrideGiven = s.netValid;
  for (int i = 0; i < 6; ++i) vq::hw.override[i] = s.netAddress[i];
  // SetupMedium takes 0 as no forced medium, and the limit of 4 matches the last index of its
  // advertisement table.
  vq::hw.medium = s.medium <= 4 ? s.medium : 0;
}

RT_INIT uint8_t Resources() {
  // Read first: new_chip and family work from this saved copy, and SetupMedium chooses its PHY
  // fixups and advertisement by them.
  vq::hw.tcr = rt::inl(uint16_t(g.ioBase + vq::REG_TCR));
  vq::ReadStationAddress();
  if (!vq::ChipResources()) return 4;
  vq::SetupMedium();
  // Null means no link or no speed to report; the load still succeeds, just without the line.
  if (const char* s = vq::LineSpeedText()) say(s);
  return 0;
}

RT_INIT void Release() { port::unlock_dma(); }

RT_INIT void PrintParameters() {}

// The name is derived from hw.tcr, so Resources must have run before.
RT_INIT void PrintInstalled(bool) {
  say(vq::ChipNameText());
  say("\r\n");
  say(kTexts.installed);
}

}  // namespace fw::load
