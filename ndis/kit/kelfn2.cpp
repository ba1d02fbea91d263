// KELFN2's chip layer: the ZR440 10/100 Ethernet controller, a sibling of
// the ZR4400 with 16-bit MAC control registers, small statistics counters,
// a linked transmit list and an EEPROM configuration list. Its PHY is
// reached with the same MII code through register 5Eh. CHIPS.md lists
// every register and bit used here.
#include <common/ndis.h>
#include <ndis/config.h>
#include <ndis/ini.h>
#include <ndis/stat8023.h>

#include "kit/chip.h"
#include "kit/chipkit.h"
#include "kit/kit.h"
#include "kit/port.h"

namespace kit::chip {

using namespace kit::chipkit;
using common::FarAddr;

namespace reg {
constexpr uint16_t DmaCtrl = 0x00, TxList = 0x04, TxBurst = 0x08, TxUrgent = 0x09, TxPoll = 0x0A, RxList = 0x10,
                   RxBurst = 0x14, RxUrgent = 0x15, RxPoll = 0x16, AsicCtrl = 0x30, EepromData = 0x34,
                   EepromCtrl = 0x36, MacBusy = 0x3A, DebugCtrl = 0x3C, Options = 0x45, TxStatus = 0x46,
                   IntEnable = 0x4C, IntStatus = 0x4E, MacCtrl0 = 0x50, MacCtrl1 = 0x52, StationAddr = 0x54,
                   RxMode = 0x5C, RxEarly = 0x5D, PhyCtrl = 0x5E, Hash = 0x60;
}  // namespace reg

namespace bit {
constexpr uint32_t AsicReset = 0x00FF0000u, AsicTxReset = 0x007C0000u, AsicBusy = 1u << 26, DmaReset = 0x00020000u,
                   DmaStart = 0x00020A00u;
constexpr uint16_t Mac0FullDuplex = 0x0120, Mac1Run = 0x0920, Mac1Stop = 0x1200, Mac1Close = 0x1240,
                   Mac1RxEnable = 0x0800, Mac1IretHint = 1u << 13;
constexpr uint32_t RxDone = 1u << 15, RxError = 1u << 14, RxRunt = 1u << 17, RxAlign = 1u << 18, RxCrc = 1u << 19,
                   RxLong = 1u << 20, RxArm = 0x000005F4u, RxFragment = 0x800005F4u;
constexpr uint32_t TxFree = 0x00010000u, TxHandOver = 0x80000002u, TxLast = 0x80000000u;
constexpr uint16_t IntHostError = 0x0002, IntLink = 0x0100, IntRx = 0x0410, IntTx = 0x0204, IntStats = 0x0080;
constexpr uint8_t Link = 0x80, Speed100 = 0x40, Full = 0x20;
}  // namespace bit

constexpr uint8_t kRx = 20, kTx = 6;
// Enables 0400h, 0200h, 0100h, 0080h and 0002h. Bit 0010h of IntRx and bit 0004h of IntTx stay
// masked, though each is acknowledged together with its partner.
constexpr uint16_t kStartMask = 0x0782;
constexpr uint32_t kPauseHashHigh = 0x02000000u;  // hash bit 57: 01-80-C2-00-00-01

struct __attribute__((packed)) RxDesc {
  uint32_t nextPhys, status, bufPhys, fragment, selfPhys;
  FarAddr next;
  common::RxBufDesc rbd;
};
static_assert(sizeof(RxDesc) == 32);
struct __attribute__((packed)) TxDesc {
  uint32_t nextPhys, ctrl, bufPhys, len, selfPhys;
  FarAddr next, prev, buf;
};
static_assert(sizeof(TxDesc) == 32);

// The 31 spare bytes cover the largest shift to a 32-byte boundary. With 1524-byte buffers this is
// 20 * 32 + 20 * 1524 + 31 = 31151.
constexpr uint16_t kRxArea = kRx * sizeof(RxDesc) + kRx * kBufferSize + 31;
constexpr uint16_t kTxArea = kTx * sizeof(TxDesc) + kTx * kBufferSize + 31;
const uint16_t kReceiveAreaSize = kRxArea;

const Identity kIdentity = {"KELFN2", "Orvex ZR440 10/100 Fast Ethernet Adapter", 1, 2, kRx, kTx, 6};
const ndis::pcicfg::Id kIds[] = {{0x13F0, 0x0201}, {0x13F0, 0x0200}, {0x1186, 0x1002}};
const uint8_t kIdCount = 3;
const char kBanner[] RT_INIT_RODATA =
    "NDIS 2.0.1 Driver for Orvex ZR440 10/100 Fast Ethernet Adapter       \r\n"
    "Copyright (C) the KELFN2 driver's authors.  V1.07\r\n\r\n";
const uint8_t kSpeedField = 4;
const bool kClearLowIoByte = false;

namespace {

struct Chip {
  // Copies of the MAC control registers. stop_mac and CloseAdapter write the chip without touching
  // them, so restart_mac and OpenAdapter can put the running values back.
  uint16_t mac0, mac1;
  uint8_t rxMode;
  uint32_t hashBase[2];  // the four hash words, two to a dword
  uint16_t asic;
  uint8_t option;
  uint8_t force100Full;
  // Set when the chip has no list left to follow: SendFrame must then write TxList instead of
  // linking to the descriptor before.
  uint8_t listIdle;
  RxDesc* rx;
  TxDesc* tx;
  Ring rxRing, txRing;
  // txOldest is the next descriptor to complete, txNext the next to fill. When they are equal,
  // g.txInFlight tells an empty ring from a full one.
  uint8_t txOldest, txNext;
  uint8_t media;  // 0 AutoSense, 1 S10HD, 2 S10FD, 3 S100HD, 4 S100FD
  uint8_t handedOver;      // a frame has been handed over since the load
  uint16_t handOverCount;  // counter 0 just after that hand-over
} c;

__attribute__((aligned(4))) uint8_t g_txArea[kTxArea];

uint32_t rx_phys(const void* p) { return c.rxRing.phys_of(p); }
uint32_t tx_phys(const void* p) { return c.txRing.phys_of(p); }

bool link_up() { return rd8(reg::PhyCtrl) & bit::Link; }
void read_link_speed() {
  uint8_t v = rd8(reg::PhyCtrl);
  set_link((v & bit::Speed100) ? 100 : 10, (v & bit::Full) ? 2 : 1);
}
// Changes the copies, not the registers. Both the duplex bits and the pause hash are taken out
// again for half duplex, so a change either way leaves nothing over.
void apply_duplex() {
  c.mac0 = uint16_t((c.mac0 & ~bit::Mac0FullDuplex) | (g.duplex == 2 ? bit::Mac0FullDuplex : 0));
  c.hashBase[1] = g.duplex == 2 ? kPauseHashHigh : 0;
}

// Waits at most 100 short delays for both busy bits to clear, then goes on in either case.
void stop_mac() {
  wr16(reg::MacCtrl1, bit::Mac1Stop);
  wait16(reg::MacBusy, 0xC000, 0, 100);
}
void restart_mac() {
  wr16(reg::RxPoll, 0x0032);
  wr8(reg::TxPoll, 0x32);
  wr16(reg::MacCtrl1, c.mac1);
  wr32(reg::DmaCtrl, bit::DmaStart);
}

// The next transmit descriptor after i, round the ring (a compare, not a
// division: this runs on every frame).
inline uint8_t tx_after(uint8_t i) { return uint8_t(i + 1 == kTx ? 0 : i + 1); }

void reset_transmit_ring() {
  if (!c.tx) return;
  for (uint8_t i = 0; i < kTx; ++i) c.tx[i].ctrl = bit::TxFree;
  c.txOldest = c.txNext = 0;
  c.listIdle = 1;
  c.handedOver = 0;  // the first frame after a reset waits the whole spacing
  wr8(reg::TxPoll, 0x32);
  g.txInFlight = 0;
  g.txFree = kTx;
}

void reset_receive_ring() {
  if (!c.rx) return;
  restart_receive_lending(c.rx, bit::RxArm);
  // Chip and driver must go on at the same descriptor, so this comes after the lending bookkeeping
  // has started again.
  wr32(reg::RxList, rx_phys(&c.rx[g.rx.current]));
}

bool is_group(const uint8_t* f) { return f[0] & 1; }
bool is_broadcast(const uint8_t* f) {
  for (int i = 0; i < 6; ++i)
    if (f[i] != 0xFF) return false;
  return true;
}

void receive_frames() {
  // At most 40 descriptors a call, so a steady stream of frames cannot hold the interrupt handler
  // here.
  for (unsigned guard = 0; guard < kRx * 2u; ++guard) {
    RxDesc& d = c.rx[g.rx.current];
    uint32_t s = d.status;
    if (!(s & bit::RxDone)) return;
    // Counted from the status bits because ReadChipStatistics reads no counter of this chip for
    // runts, long frames, CRC or alignment errors.
    if (s & bit::RxError) {
      if (s & bit::RxRunt) ++t.mss.MssRFMin;
      if (s & bit::RxAlign) ndis::stat8023::add(t.m8, common::M8023::AlignmentErrors, 1);
      if (s & bit::RxCrc) ++t.mss.MssRFCRC;
      if (s & bit::RxLong) ++t.mss.MssRFMax;
      rx_drop();
      continue;
    }
    uint16_t len = uint16_t(s & 0x1FFF);
    // The length field can hold up to 8191, more than a buffer takes, so it is cut before anything
    // uses it.
    if (len > kBufferSize) len = kBufferSize;
    // Looked up through g.rx.buf because ArmRx can attach any buffer to a descriptor: the
    // descriptor's index does not tell which one it has.
    const uint8_t* f = RxBuffer(g.rx.buf[g.rx.current]);
    if (is_group(f)) {
      if (is_broadcast(f))
        t.mss.MssFRBCByt += len;
      else
        t.mss.MssFRMCByt += len;
    }
    d.rbd.RxDataBlk[0].RxDataLen = len;
    rx_indicate(len);
  }
}

// Retires finished frames in the order they were sent, taking one TxStatus for each and writing it
// back before judging it. Stops at the first descriptor without TxFree. After a transmit error it
// retires that one frame, restarts the transmitter and returns.
void transmit_complete() {
  while (g.txInFlight && (c.tx[c.txOldest].ctrl & bit::TxFree)) {
    TxDesc& d = c.tx[c.txOldest];
    const uint16_t tsPort = uint16_t(g.ioBase + reg::TxStatus);
    uint16_t ts = rt::inw(tsPort);
    rt::outw(tsPort, ts);
    // An error counts only when the status belongs to this descriptor: its high byte must equal
    // bits 2-9 of ctrl. With ctrl 80010002h those bits are 00h, so status 0010h is taken as its
    // error and 0110h is not.
    if (uint8_t(ts >> 8) == uint8_t(d.ctrl >> 2) && (ts & 0x1E)) {
      if (ts & 0x10) ndis::stat8023::add(t.m8, 14, 1);
      wr32(reg::AsicCtrl, rd32(reg::AsicCtrl) | bit::AsicTxReset);
      wait32(reg::AsicCtrl, bit::AsicBusy, 0, 65535);
      --g.txInFlight;
      ++g.txFree;
      if (d.nextPhys == 0) c.listIdle = 1;
      c.txOldest = tx_after(c.txOldest);
      restart_mac();
      wr8(reg::Options, uint8_t(rd8(reg::Options) | c.option));
      // Sending goes on with the frame after the failed one. With none linked this writes 0, and
      // listIdle, set above, makes the next SendFrame supply an address.
      wr32(reg::TxList, d.nextPhys);
      return;
    }
    --g.txInFlight;
    ++g.txFree;
    const uint8_t* f = c.txRing.buffer(c.txOldest);
    uint16_t len = uint16_t(d.len & 0x1FFF);
    if (is_group(f)) {
      if (is_broadcast(f))
        t.mss.MssFSBCByt += len;
      else
        t.mss.MssFSMCByt += len;
    }
    // This frame ended the list, so a later one cannot be reached by a link from it.
    if (d.nextPhys == 0) c.listIdle = 1;
    c.txOldest = tx_after(c.txOldest);
  }
}

// The configuration list from byte 48 of the EEPROM image: entries of a
// header word (type, byte offset of the next entry) and their data. A list
// that does not end within the image (a loop, an offset past the end) is a
// failure like a bad header.
RT_INIT bool parse_srom() {
  uint16_t w[64];
  for (uint8_t i = 0; i < 64; ++i)
    if (!zr_read_eeprom_word(reg::EepromData, reg::EepromCtrl, i, 65535, w[i])) return false;
  // These two come from a fixed word and stay in force even when the list below is rejected;
  // StartAdapter then clears just c.option.
  c.asic = w[1] & 0x7FFF;
  c.force100Full = (w[1] & 0x0080) ? 1 : 0;
  const uint8_t* img = reinterpret_cast<const uint8_t*>(w);
  unsigned off = 48;
  for (unsigned n = 0; n < 64; ++n) {
    if (off + 2 > sizeof w) return false;
    // A header of 3403h at byte 48 is type 3 with the next entry at byte 52: c.option comes from
    // byte 50, then off becomes 52.
    uint16_t h = uint16_t(img[off] | img[off + 1] << 8);
    uint8_t type = uint8_t(h);
    if (h == 0 || type > 8) return false;
    if (type == 1) return true;
    if (type == 3) {
      if (off + 3 > sizeof w) return false;
      c.option = img[off + 2];
    }
    off = h >> 8;
  }
  return false;
}

RT_INIT bool init_phy() {
  g_mii.reg = reg::PhyCtrl;
  if (!find_phy()) return false;
  if (c.media == 0 && !c.force100Full) {
    // Offers 10 and 100 in both duplexes, restarts autonegotiation and polls for its completion
    // bit. Running out of polls is no error in itself: link_up decides at the end.
    phy_write(4, uint16_t((phy_read(4) & 0xFE1F) | 0x01E0));
    phy_write(0, uint16_t(phy_read(0) | 0x1200));
    for (unsigned i = 0; i < 32768; ++i) {
      if (phy_read(1) & 0x0020) break;
      pit_wait(4);
    }
  } else {
    // Odd codes are half duplex, and the speed steps up every second code: S10FD is 2, so (2 + 1)
    // / 2 = 1 and full; S100HD is 3, so 4 / 2 = 2 and half. Code 0 gets here when the EEPROM
    // forces 100 full.
    uint8_t speed = c.media == 0 ? 2 : (c.media + 1) / 2;        // 1 = 10, 2 = 100
    uint8_t duplex = c.media == 0 ? 2 : (c.media % 2 ? 1 : 2);   // 1 half, 2 full
    phy_write(0, uint16_t((speed == 1 ? 0 : 0x2000) | (duplex == 1 ? 0 : 0x0100)));
    if (g.chipRevision == 0x30) phy_write(16, uint16_t(phy_read(16) | 0x0040));
  }
  read_link_speed();
  return link_up();
}

RT_INIT const char* keyword_media(FarAddr kw) {
  static const char kSyntax[] RT_INIT_RODATA =
      "!! SYNTAX ERROR: MEDIA = 'AutoSense'|'S10HD'|'S10FD'|'S100HD'|'S100FD'\r\n";
  static const char* const kForms[5] RT_INIT_RODATA = {"AutoSense", "S10HD", "S10FD", "S100HD", "S100FD"};
  FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null() || ndis::ini_param_type(p) != common::PARAM_STRING) return kSyntax;
  char s[16];
  ndis::ini_param_string(p, s, sizeof s);
  for (uint8_t i = 0; i < 5; ++i)
    if (same_text(s, kForms[i])) {
      c.media = i;
      return nullptr;
    }
  return kSyntax;
}

}  // namespace

const Keyword kKeywords[] RT_INIT_RODATA = {{"MEDIA", keyword_media}, {nullptr, nullptr}};

// Gives up at once when the chip stays busy. The link comes early because it may change c.mac0 and
// the pause hash, which are written further down. Both rings must be ready before
// ProgramMulticast, whose restart_mac starts the DMA. Interrupts are enabled last, after the
// pending ones are cleared.
bool ResetAdapter() {
  wr32(reg::AsicCtrl, uint32_t(c.asic) | bit::AsicReset);
  if (!wait32(reg::AsicCtrl, bit::AsicBusy, 0, 65535)) return false;
  wr32(reg::DmaCtrl, rd32(reg::DmaCtrl) | bit::DmaReset);
  wr8(reg::Options, uint8_t(rd8(reg::Options) | c.option));
  zr_link_after_reset<link_up, read_link_speed, apply_duplex>();
  wr8(reg::TxBurst, 0x08);
  wr8(reg::TxUrgent, 0x04);
  wr8(reg::RxEarly, 0xFF);
  wr16(reg::DebugCtrl, 0x1FFC);
  wr8(reg::RxBurst, 0x08);
  wr8(reg::RxUrgent, 0x04);
  wr8(reg::RxMode, c.rxMode);
  wr16(reg::MacCtrl0, c.mac0);
  reset_transmit_ring();
  reset_receive_ring();
  ProgramMulticast();
  wr16(reg::MacCtrl1, c.mac1);
  wr16(reg::IntStatus, 0xFFFF);
  wr16(reg::IntEnable, g.intMask);
  return true;
}

void WriteStationAddress() {
  stop_mac();
  write_station_words(reg::StationAddr);
  // Until StartAdapter has set c.mac1 the MAC is left stopped; after that it resumes with the kept
  // settings.
  if (c.mac1 & bit::Mac1RxEnable) restart_mac();
}

void OpenAdapter() {
  wr8(reg::RxMode, c.rxMode);
  wr16(reg::MacCtrl0, c.mac0);
  wr16(reg::MacCtrl1, c.mac1);
}

void CloseAdapter() { wr16(reg::MacCtrl1, bit::Mac1Close); }

void SetPacketFilter(uint16_t f) { zr_set_packet_filter<reg::RxMode, ProgramMulticast>(c.rxMode, f); }

void ProgramMulticast() {
  stop_mac();
  if (!(t.mss.MssFilter & common::MssFilterBit::Promiscuous)) {
    // Works on a copy of hashBase, so an address taken off the list is gone from the table at the
    // next call.
    uint32_t h[2] = {c.hashBase[0], c.hashBase[1]};
    hash_multicast_list(h, 0);
    // Sends the 64 bits out as four words, low word first: hash bit 57 is bit 25 of h[1] and so
    // bit 9 of the word at 66h.
    for (int i = 0; i < 4; ++i) wr16(uint16_t(reg::Hash + 2 * i), uint16_t(h[i >> 1] >> (16 * (i & 1))));
  }
  restart_mac();
}

// Each cause is acknowledged before it is handled, so an event arriving meanwhile sets its bit
// again and is not lost. A host error ends the dispatch, because ResetAdapter clears all causes
// and restarts both rings.
void ServiceInterrupts() {
  uint16_t s = uint16_t(rd16(reg::IntStatus) & g.intMask);
  g.intStatus = s;
  if (s & bit::IntHostError) {
    ReadChipStatistics();
    ResetAdapter();
    return;
  }
  if (s & bit::IntLink) {
    wr16(reg::IntStatus, bit::IntLink);
    zr_link_changed<link_up, read_link_speed, apply_duplex, ProgramMulticast>();
  }
  if (s & bit::IntRx) {
    wr16(reg::IntStatus, bit::IntRx);
    receive_frames();
  }
  if (s & bit::IntTx) {
    wr16(reg::IntStatus, bit::IntTx);
    transmit_complete();
  }
  if (s & bit::IntStats) {
    wr16(reg::IntStatus, bit::IntStats);
    ReadChipStatistics();
  }
}

uint8_t* NextTxBuffer() { return c.txRing.buffer(c.txNext); }

// The chip wants ten short delays (2 counts of counter 0 each) before a
// frame is handed over: hand-overs are at least that far apart. Counter 0
// is read just after each hand-over; the next one waits only for what is
// left of the twenty counts, and not at all when they have passed (frames
// a tick apart never wait). A count kept from longer ago than the
// counter's cycle can only read as less time gone, which waits longer.
__attribute__((always_inline)) inline void hand_over_wait() {
  constexpr uint16_t kCounts = 10 * 2;
  // The 16-bit subtraction holds across zero: a count of 5 at the hand-over and 65530 now give 11
  // counts gone, so 9 are still waited. Before the first frame gone is 0 and all 20 are.
  uint16_t gone = c.handedOver ? uint16_t(c.handOverCount - port::pit_counter()) : 0;
  if (gone < kCounts) pit_wait(uint16_t(kCounts - gone));
}

// The caller must have a free descriptor, as none is checked for here. The descriptor is filled in
// completely before the chip can reach it, through TxList or through the link in the one before
// (for index 0 that is 5).
void SendFrame(uint16_t len) {
  hand_over_wait();
  TxDesc& d = c.tx[c.txNext];
  d.len = len | bit::TxLast;
  // Makes this frame the end of the list; a link left from an earlier round would lead the chip on
  // to descriptors not filled yet.
  d.nextPhys = 0;
  d.ctrl = bit::TxHandOver;
  if (c.listIdle) {
    wr32(reg::TxList, d.selfPhys);
    c.listIdle = 0;
  } else {
    c.tx[c.txNext ? c.txNext - 1 : kTx - 1].nextPhys = d.selfPhys;
  }
  c.handOverCount = port::pit_counter();
  c.handedOver = 1;
  c.txNext = tx_after(c.txNext);
  ++g.txInFlight;
}

bool TransmitBlocked() { return false; }

void ReadChipStatistics() {
  common::MACSpecStat& s = t.mss;
  // The byte counts are 20 bits wide: 0010h at 68h and 0003h at 6Ah add 30010h, or 196624.
  s.MssFRByt += rd16(0x68) + (uint32_t(rd16(0x6A) & 0x0F) << 16);
  s.MssFSByt += rd16(0x6C) + (uint32_t(rd16(0x6E) & 0x0F) << 16);
  s.MssFR += rd16(0x72);
  s.MssFS += rd16(0x70);
  s.MssFRBC += rd8(0x7D);
  s.MssFRMC += rd8(0x7F);
  s.MssFSBC += rd8(0x7C);
  s.MssFSMC += rd8(0x7E);
  using namespace common::M8023;
  ndis::stat8023::add(t.m8, MacReceiveErrors, rd8(0x79));
  ndis::stat8023::add(t.m8, Deferred, rd8(0x78));
  ndis::stat8023::add(t.m8, ExcessiveCollisions, rd8(0x7B));
  ndis::stat8023::add(t.m8, LateCollisions, rd8(0x75));
  ndis::stat8023::add(t.m8, OneCollision, rd8(0x77));
  ndis::stat8023::add(t.m8, MultipleCollisions, rd8(0x76));
  ndis::stat8023::add(t.m8, CarrierLost, rd8(0x74));
  rd8(0x7A);
}

void ArmRx(uint8_t d, uint8_t b) { arm_receive(c.rx[d], c.rxRing, b, bit::RxArm); }

void RearmRx(uint8_t d) { c.rx[d].status = bit::RxArm; }

uint8_t* RxBuffer(uint8_t b) { return c.rxRing.buffer(b); }
void AfterRelease() {}

// Reading the status does not acknowledge it; an interrupt that is not
// ours leaves the chip untouched.
uint16_t IsrStatus() { return uint16_t(rd16(reg::IntStatus) & g.intMask); }
void IsrBegin() { wr16(reg::IntEnable, 0); }
void IsrEnd() { wr16(reg::IntEnable, g.intMask); }

RT_INIT bool StartAdapter() {
  if (rd16(reg::MacCtrl1) & bit::Mac1IretHint) g.iretFlag = 1;
  wr32(reg::AsicCtrl, (rd32(reg::AsicCtrl) & 0x7FFF) | bit::AsicReset);
  wait32(reg::AsicCtrl, bit::AsicBusy, 0, 65535);
  if (!parse_srom()) {
    c.option = 0;
    port::say("WARNING: Parsing SROM FAIL, Check SROM content.\r\n");
  }
  // The pause hash and c.mac0 start from zero before apply_duplex adds to them. Without a link,
  // check_connecting leaves g.linkSeen alone, and a later ResetAdapter can still pick the link up.
  c.hashBase[0] = c.hashBase[1] = 0;
  c.mac0 = 0;
  if (check_connecting(init_phy)) {
    read_link_speed();
    apply_duplex();
  }
  c.mac1 = bit::Mac1Run;
  c.rxMode = 0x15;
  g.intMask = kStartMask;
  ReadStationAddress(g.ioBase, t.msc.MscPermStnAdr);
  return true;
}

RT_INIT void ReadStationAddress(uint16_t io, uint8_t out[6]) { read_station_words(io, reg::StationAddr, out); }

RT_INIT bool LockReceiveRing() {
  c.rx = lock_descriptors<kRx, RxDesc>(port::receive_area(kRxArea), kRxArea, c.rxRing);
  return c.rx != nullptr;
}

void BuildReceiveRing() {
  build_receive_ring<kRx>(c.rx, c.rxRing, [](RxDesc& r) {
    r.status = bit::RxArm;
    r.fragment = bit::RxFragment;
  });
}

RT_INIT bool BuildTransmitRing() {
  // nextPhys stays 0 here, unlike the far links: the chip's list is put together frame by frame in
  // SendFrame, which takes the addresses from selfPhys.
  c.tx = build_transmit_ring<kTx, TxDesc>(g_txArea, kTxArea, c.txRing, [](TxDesc* d, uint8_t i) {
    d[i].prev = port::far_of(&d[(i + kTx - 1) % kTx]);
    d[i].ctrl = bit::TxFree;
    d[i].selfPhys = tx_phys(&d[i]);
  });
  if (!c.tx) return false;
  c.listIdle = 1;
  return true;
}

}  // namespace kit::chip
