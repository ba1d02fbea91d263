// KELGN2's chip layer: the ZR4400 gigabit Ethernet controller through its
// I/O-space registers. Reset and programming, the receive and transmit
// descriptor rings in the image, station address, receive filter with its
// 64-bit multicast hash, interrupt dispatch, sending with transmit error
// recovery, the statistics counters; the serial EEPROM, the MEDIA keyword
// and the PHY through bit-banged MII management. CHIPS.md lists every
// register and bit used here.
#include <common/ndis.h>
#include <ndis/config.h>
#include <ndis/ini.h>
#include <ndis/stat8023.h>

#include "kit/chip.h"
#include "kit/chipkit.h"
#include "kit/kit.h"
#include "kit/load.h"
#include "kit/port.h"

namespace kit::chip {

using namespace kit::chipkit;
using common::FarAddr;

namespace reg {
constexpr uint16_t DmaCtrl = 0x00, TxPollRead = 0x04, TxListLo = 0x10, TxListHi = 0x14, TxDmaBurst = 0x18,
                   TxDmaPoll = 0x1A, RxListLo = 0x1C, RxListHi = 0x20, RxDmaBurst = 0x24, RxDmaPoll = 0x26,
                   AsicCtrl = 0x30, MacBusy = 0x38, FlowOff = 0x3C, FlowOn = 0x3E, TxStartThresh = 0x44,
                   EepromData = 0x48, EepromCtrl = 0x4A, IntStatus = 0x5A, IntEnable = 0x5C, IntStatusAck = 0x5E,
                   TxStatus = 0x60, MacCtrl = 0x6C, PhySet = 0x75, PhyCtrl = 0x76, StationAddr = 0x78,
                   RxMode = 0x88, HashLo = 0x8C, HashHi = 0x90, MaxFrame = 0x98, RxDmaThresh = 0x9C;
}  // namespace reg

namespace bit {
constexpr uint32_t AsicReset = 0x007F0000u, AsicTxReset = 0x007C0000u, AsicBusy = 1u << 26;
constexpr uint32_t MacFullDuplex = 0x01A0u, MacStop = 0x12000000u, MacClose = 0x12400000u, MacIretHint = 1u << 29,
                   MacRestartOnAddr = 1u << 27;
constexpr uint32_t RxDone = 1u << 31, RxFirst = 1u << 30, RxLast = 1u << 29, RxErrors = 0x003F0000u,
                   RxRunt = 1u << 17, RxAlign = 1u << 18;
constexpr uint32_t TxDone = 1u << 31, TxHandOver = 0x01820000u;
constexpr uint16_t IntHostError = 0x0002, IntLink = 0x0100, IntRx = 0x0410, IntTx = 0x0204, IntTxError = 0x0004,
                   IntStats = 0x0080;
constexpr uint8_t LinkMask = 0xC0, Link1000 = 0xC0, Link100 = 0x80, LinkFull = 0x10;
}  // namespace bit

constexpr uint8_t kRx = 20, kTx = 6;
constexpr uint32_t kStartMacCtrl = 0x09200000u;
constexpr uint8_t kStartRxMode = 0x15;
// Includes 0004h, the transmit error cause that transmit_complete needs for its recovery.
constexpr uint16_t kStartMask = 0x0786;
constexpr uint32_t kPauseHashHigh = 0x02000000u;  // hash bit 57: 01-80-C2-00-00-01

struct __attribute__((packed)) RxDesc {
  uint32_t nextPhys, z0, status, z1, bufPhys;
  uint16_t z2, bufLen;
  uint32_t selfPhys;
  FarAddr next;
  common::RxBufDesc rbd;
};
static_assert(sizeof(RxDesc) == 40);
struct __attribute__((packed)) TxDesc {
  uint32_t nextPhys, z0, ctrl, z1, bufPhys;
  uint16_t z2, len;
  FarAddr next, buf;
};
static_assert(sizeof(TxDesc) == 32);

constexpr uint16_t kRxArea = kRx * sizeof(RxDesc) + kRx * kBufferSize + 31;  // 31,311
constexpr uint16_t kTxArea = kTx * sizeof(TxDesc) + kTx * kBufferSize + 31;  // 9,367
static_assert(kRxArea == 31311 && kTxArea == 9367);
const uint16_t kReceiveAreaSize = kRxArea;

const Identity kIdentity = {"KELGN2", "Orvex ZR4400 Gigabit Ethernet Adapter", 1, 2, kRx, kTx, 6};
const ndis::pcicfg::Id kIds[] = {{0x13F0, 0x1021}, {0x1186, 0x4000}, {0x13F0, 0x1023}, {0x1186, 0x4020}, {0x13F0, 0x1022}};
const uint8_t kIdCount = 5;
const char kBanner[] RT_INIT_RODATA =
    "NDIS 2.0.1 Driver for Orvex ZR4400 Gigabit Ethernet Adapter          \r\n"
    "Copyright (C) the KELGN2 driver's authors.  V1.07\r\n\r\n";
const uint8_t kSpeedField = 5;
const bool kClearLowIoByte = false;

namespace {

// Chip-layer variables.
struct Chip {
  // Running value of MacCtrl. Stopping or closing the MAC does not change it, so restart_mac_dma
  // and OpenAdapter can write it back.
  uint32_t macCtrl;
  uint32_t hashBase[2];
  uint8_t rxMode;
  uint16_t options;
  uint16_t frameId;
  // Rings (indices into the descriptor arrays).
  RxDesc* rx;
  TxDesc* tx;
  Ring rxRing, txRing;
  uint8_t txOldest, txNext;
  // MEDIA choice.
  uint8_t speed, force, duplexCode;
} c;

__attribute__((aligned(4))) uint8_t g_txArea[kTxArea];

uint32_t rx_phys(const void* p) { return c.rxRing.phys_of(p); }
uint32_t tx_phys(const void* p) { return c.txRing.phys_of(p); }

bool link_up() { return (rd8(reg::PhyCtrl) & bit::LinkMask) != 0; }

void read_link_speed() {
  uint8_t v = rd8(reg::PhyCtrl);
  uint16_t mbps = (v & bit::LinkMask) == bit::Link1000 ? 1000 : (v & bit::LinkMask) == bit::Link100 ? 100 : 10;
  set_link(mbps, (v & bit::LinkFull) ? 2 : 1);
}

// The bits are taken out first, so a change back to half duplex removes them too. The copies reach
// the chip through restart_mac_dma and ProgramMulticast.
void apply_full_duplex() {
  c.macCtrl &= ~bit::MacFullDuplex;
  c.hashBase[1] = 0;
  if (g.duplex == 2) {
    c.macCtrl |= bit::MacFullDuplex;
    c.hashBase[1] = kPauseHashHigh;
  }
}

// Carries EEPROM word 6 into the chip, and runs again after each reset through AsicCtrl. Options
// 0052h, for example: bit 1 sets 20000000h, the bits for 1 and 8 stay clear, and bits 4-6 put 5
// into the low three bits of PhySet.
void apply_eeprom_options() {
  uint32_t a = rd32(reg::AsicCtrl) & 0xD7FFBFFFu;
  if (c.options & 1) a |= 0x00004000u;
  if (c.options & 2) a |= 0x20000000u;
  if (c.options & 8) a |= 0x08000000u;
  wr32(reg::AsicCtrl, a);
  wr8(reg::PhySet, uint8_t((rd8(reg::PhySet) & 0xF8) | ((c.options >> 4) & 7)));
}

bool global_reset(uint32_t bits) {
  wr32(reg::AsicCtrl, rd32(reg::AsicCtrl) | bits);
  return wait32(reg::AsicCtrl, bit::AsicBusy, 0, 65535);
}

void restart_mac_dma() {
  wr8(reg::RxDmaPoll, 0x01);
  wr8(reg::TxDmaPoll, 0x18);
  wr32(reg::MacCtrl, c.macCtrl);
  wr32(reg::DmaCtrl, 0x00010404u);
}

// Keeps the low half of MacCtrl, where the duplex bits are, while it stops the MAC. The wait ends
// after 100 short delays at most, and the caller goes on in either case.
void stop_mac() {
  wr32(reg::MacCtrl, (rd32(reg::MacCtrl) & 0xFFFFu) | bit::MacStop);
  wait16(reg::MacBusy, 0xC000, 0, 100);
}

// The chip's list address and both indices go back to descriptor 0 together; otherwise the driver
// would watch one descriptor while the chip works on another. Frames in flight are forgotten. Does
// nothing until the ring has been built.
void reset_transmit_ring() {
  if (!c.tx) return;
  for (uint8_t i = 0; i < kTx; ++i) c.tx[i].ctrl = bit::TxDone;
  c.txOldest = c.txNext = 0;
  wr8(reg::TxDmaPoll, 0x18);
  wr32(reg::TxListHi, 0);
  wr32(reg::TxListLo, tx_phys(&c.tx[0]));
  g.txInFlight = 0;
  g.txFree = kTx;
}

void reset_receive_ring() {
  if (!c.rx) return;
  // Status 0 has RxDone clear, which gives the descriptor to the chip. The list then starts at
  // g.rx.current, where receive_frames looks next.
  restart_receive_lending(c.rx, 0);
  wr32(reg::RxListLo, rx_phys(&c.rx[g.rx.current]));
  wr32(reg::RxListHi, 0);
  wr8(reg::RxDmaPoll, 0x01);
}

void receive_frames() {
  for (unsigned guard = 0; guard < kRx * 2u; ++guard) {
    RxDesc& d = c.rx[g.rx.current];
    uint32_t s = d.status;
    if (!(s & bit::RxDone)) return;
    // Both marks must be set for a frame that lies whole in one buffer. The pieces of a longer one
    // lack at least one mark each and are dropped one by one.
    if ((s & (bit::RxFirst | bit::RxLast)) != (bit::RxFirst | bit::RxLast)) {
      rx_drop();
    } else if (s & bit::RxErrors) {
      // Runts and alignment errors are counted here because ReadChipStatistics reads no counter
      // for them; long frames and CRC errors it does take from the chip.
      if (s & bit::RxRunt) ++t.mss.MssRFMin;
      if (s & bit::RxAlign) ndis::stat8023::add(t.m8, common::M8023::AlignmentErrors, 1);
      rx_drop();
    } else {
      uint16_t len = uint16_t(s & 0xFFFF);
      if (len > kBufferSize) len = kBufferSize;
      d.rbd.RxDataBlk[0].RxDataLen = len;
      rx_indicate(len);
    }
  }
}

// Retires finished frames in order, then looks for a transmit error. The recovery resets the
// transmitter, sets up again the options and the start threshold, gives up the oldest frame still
// in flight and restarts the chip at the one after it.
void transmit_complete() {
  while (g.txInFlight && (c.tx[c.txOldest].ctrl & bit::TxDone)) {
    --g.txInFlight;
    ++g.txFree;
    c.txOldest = uint8_t((c.txOldest + 1) % kTx);
  }
  uint32_t ts = rd32(reg::TxStatus);
  if ((g.intStatus & bit::IntTxError) && (ts & 1) && (ts & 0x1E)) {
    ReadChipStatistics();
    global_reset(bit::AsicTxReset);
    apply_eeprom_options();
    wr16(reg::TxStartThresh, 0x0FFF);
    // The frame given up is marked done and retired like a sent one, so g.txInFlight and g.txFree
    // stay in step. From index 5 the oldest becomes 0.
    if (g.txInFlight) {
      --g.txInFlight;
      ++g.txFree;
      c.tx[c.txOldest].ctrl = bit::TxDone;
      c.txOldest = uint8_t((c.txOldest + 1) % kTx);
    }
    restart_mac_dma();
    wr32(reg::TxListLo, tx_phys(&c.tx[c.txOldest]));
  }
}

// MEDIA and the PHY.
const uint16_t kAdv4[4][3] = {{0x01E0, 0x01E0, 0x01E0}, {0x0060, 0x0020, 0x0040}, {0x0180, 0x0080, 0x0100}, {0, 0, 0}};
// Indexed by c.speed and c.duplexCode like kAdv4. 100 full is [2][2]: kAdv4 offers 0100h and this
// table nothing. 1000 half is [3][1]: 0 there and 0100h here.
const uint16_t kAdv9[4][3] = {{0x0300, 0x0300, 0x0300}, {0, 0, 0}, {0, 0, 0}, {0x0300, 0x0100, 0x0200}};

struct Fixup {
  uint8_t reg;
  uint16_t value;
};
// The order counts: register 1Bh gets two values, each after its own write to 1Fh, and 1Fh is back
// at 0 before the last two entries.
const Fixup kTuning[] RT_INIT_RODATA = {{0x1F, 0x0001}, {0x1B, 0x01E0}, {0x1F, 0x0002}, {0x1B, 0xEB8E},
                                       {0x1F, 0x0000}, {0x1E, 0x005E}, {0x09, 0x0700}};

// Replaces just the ability bits, 5-8 of register 4 and 8-9 of register 9, then enables and
// restarts autonegotiation. Running out of polls is not reported, since init_phy goes by link_up.
RT_INIT void restart_autoneg(uint16_t adv4, uint16_t adv9) {
  phy_write(4, uint16_t((phy_read(4) & 0xFE1F) | adv4));
  phy_write(9, uint16_t((phy_read(9) & 0xFCFF) | adv9));
  phy_write(0, uint16_t(phy_read(0) | 0x1200));
  for (unsigned i = 0; i < 10000; ++i) {
    if (phy_read(1) & 0x0020) break;
    pit_wait(10);
  }
}

RT_INIT void forced_setup() {
  uint16_t ctl = c.speed == 1 ? 0x0000 : 0x2000;
  if (c.duplexCode != 1) ctl |= 0x0100;
  // A PHY with any other identifier needs no more than the control word, 2100h for 100 full.
  if (phy_read(2) != 0x0141) {
    phy_write(0, ctl);
    return;
  }
  uint16_t r0 = phy_read(0), r16 = phy_read(16);
  // Up to five tries to make bits 5 and 6 of register 16 stay clear; after a failed one it waits
  // and writes the PHY's reset bit before trying again.
  for (int i = 0; i < 5; ++i) {
    phy_write(16, uint16_t(r16 & 0xFF9F));
    if (!(phy_read(16) & 0x0060)) break;
    for (unsigned k = 0; k < 10000; ++k) short_delay();
    phy_write(0, uint16_t(r0 | 0x8000));
  }
  // Bit 11 holds the PHY in power-down for 100000 short delays, about 0.17 seconds or more, before
  // the reset below brings it up in the forced mode.
  phy_write(0, 0x1940);
  for (unsigned k = 0; k < 100000; ++k) short_delay();
  phy_write(0, uint16_t(ctl | 0x8000));
  short_delay();
  // Again with the reset bit alone: bit 11 would leave the PHY powered down
  // and the link would never come up.
  phy_write(0, uint16_t(ctl | 0x8000));
  short_delay();
  for (unsigned k = 0; k < 10000; ++k)
    if ((phy_read(17) & 0x0C00) == 0x0C00) break;
}

RT_INIT bool init_phy() {
  g_mii.reg = reg::PhyCtrl;
  if (!find_phy()) return false;
  if (phy_read(2) == 0x0243 && g.chipRevision >= 0x40 && g.chipRevision <= 0x4E)
    for (const Fixup& f : kTuning) phy_write(f.reg, f.value);
  phy_write(9, 0x0300);
  phy_write(0, uint16_t(phy_read(0) | 0x8000));
  for (unsigned i = 0; i < 10000; ++i) {
    if (!(phy_read(0) & 0x8000)) break;
    short_delay();
  }
  // AutoSense offers every mode. A chosen speed and duplex is offered alone, still through
  // autonegotiation, unless c.force asks for it to be set outright.
  if (c.speed == 0 && c.duplexCode == 0) {
    restart_autoneg(0x01E0, 0x0300);
  } else if (!c.force) {
    restart_autoneg(kAdv4[c.speed][c.duplexCode], kAdv9[c.speed][c.duplexCode]);
  } else {
    forced_setup();
  }
  read_link_speed();
  return link_up();
}

RT_INIT void read_eeprom_config() {
  uint16_t w[48];
  // All 48 words are read before any is used, so a failure leaves c.options and the station
  // address registers as they were.
  for (uint8_t i = 0; i < 48; ++i)
    if (!zr_read_eeprom_word(reg::EepromData, reg::EepromCtrl, i, 2000, w[i])) {
      port::say("WARNING: Read Serial ROM failed.\r\n\n");
      return;
    }
  c.options = w[6];
  // StartAdapter reads the permanent address back from these registers, so they have to be loaded
  // before it calls ReadStationAddress.
  wr16(reg::StationAddr, w[16]);
  wr16(reg::StationAddr + 2, w[17]);
  wr16(reg::StationAddr + 4, w[18]);
}

RT_INIT const char* keyword_media(FarAddr kw) {
  static const char kSyntax[] RT_INIT_RODATA =
      "!! SYNTAX ERROR: MEDIA = 'AutoSense'|'10HD'|'10FD'|'100HD'|'100FD'|'1000HD'|'1000FD'\r\n";
  FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null() || ndis::ini_param_type(p) != common::PARAM_STRING) return kSyntax;
  char s[20];
  ndis::ini_param_string(p, s, sizeof s);
  if (same_text(s, "AutoSense")) {
    c.speed = c.duplexCode = c.force = 0;
    return nullptr;
  }
  static const char* const kSpeeds[3] RT_INIT_RODATA = {"10", "100", "1000"};
  static const char* const kDuplex[2] RT_INIT_RODATA = {"HD", "FD"};
  static const char* const kMode[2] RT_INIT_RODATA = {"_NWAY", "_FORCE"};
  for (uint8_t sp = 0; sp < 3; ++sp)
    for (uint8_t du = 0; du < 2; ++du)
      for (uint8_t mo = 0; mo < 2; ++mo) {
        // Builds each accepted text in turn: sp 1, du 1 and mo 1 make S100FD_FORCE, which stores
        // speed 2, duplexCode 2 and force 1. Speed and duplex are stored one higher because 0
        // stands for AutoSense. The longest text has 13 characters and fits want.
        char want[20] = {'S'};
        unsigned n = 1;
        const char* parts[3] = {kSpeeds[sp], kDuplex[du], kMode[mo]};
        for (const char* q : parts)
          while (*q) want[n++] = *q++;
        want[n] = 0;
        if (same_text(s, want)) {
          c.speed = uint8_t(sp + 1);
          c.duplexCode = uint8_t(du + 1);
          c.force = mo;
          return nullptr;
        }
      }
  return kSyntax;
}

}  // namespace

const Keyword kKeywords[] RT_INIT_RODATA = {{"MEDIA", keyword_media}, {nullptr, nullptr}};

// The EEPROM options go back in even when the reset timed out. The link is read before the MAC
// control and hash it may change are written, and the rings are ready before ProgramMulticast
// restarts the DMA. Pending interrupts are cleared just before the enable.
bool ResetAdapter() {
  bool ok = global_reset(bit::AsicReset);
  apply_eeprom_options();
  if (!ok) return false;
  zr_link_after_reset<link_up, read_link_speed, apply_full_duplex>();
  wr8(reg::TxDmaBurst, 0x08);
  wr16(reg::TxStartThresh, 0x0FFF);
  wr8(reg::RxDmaBurst, 0x08);
  wr16(reg::FlowOn, 0x0600);
  wr16(reg::FlowOff, 0x0000);
  wr32(reg::MaxFrame, 0x0007FFFFu);
  wr32(reg::RxDmaThresh, 0x00C802F8u);
  wr8(reg::RxMode, c.rxMode);
  wr32(reg::DmaCtrl, 0x00010000u);
  reset_transmit_ring();
  reset_receive_ring();
  ProgramMulticast();
  wr32(reg::MacCtrl, c.macCtrl);
  wr16(reg::IntStatusAck, 0xFFFF);
  wr16(reg::IntEnable, g.intMask);
  return true;
}

void WriteStationAddress() {
  stop_mac();
  write_station_words(reg::StationAddr);
  // The bit is part of kStartMacCtrl, so before StartAdapter has set c.macCtrl the MAC is left
  // stopped.
  if (c.macCtrl & bit::MacRestartOnAddr) restart_mac_dma();
}

void OpenAdapter() {
  wr8(reg::RxMode, c.rxMode);
  wr32(reg::MacCtrl, c.macCtrl);
}

void CloseAdapter() { wr32(reg::MacCtrl, (rd32(reg::MacCtrl) & 0xFFFFu) | bit::MacClose); }

void SetPacketFilter(uint16_t f) { zr_set_packet_filter<reg::RxMode, ProgramMulticast>(c.rxMode, f); }

void ProgramMulticast() {
  stop_mac();
  // A copy, so that addresses of the list do not pile up in hashBase from call to call.
  uint32_t h[2] = {c.hashBase[0], c.hashBase[1]};
  hash_multicast_list(h, 0);
  wr32(reg::HashLo, h[0]);
  wr32(reg::HashHi, h[1]);
  restart_mac_dma();
}

void ServiceInterrupts() {
  // Works from the status already saved, because another read of IntStatus would mask the chip
  // again. transmit_complete looks at the same g.intStatus. After a host error the reset has
  // restarted both rings, so the other causes are dropped.
  uint16_t s = g.intStatus;
  if (s & bit::IntHostError) {
    ResetAdapter();
    return;
  }
  if (s & bit::IntLink) zr_link_changed<link_up, read_link_speed, apply_full_duplex, ProgramMulticast>();
  if (s & bit::IntRx) receive_frames();
  if (s & bit::IntTx) transmit_complete();
  if (s & bit::IntStats) ReadChipStatistics();
}

uint8_t* NextTxBuffer() { return c.txRing.buffer(c.txNext); }

// The caller must have a free descriptor. ctrl comes after the length because it clears TxDone and
// so hands the frame over. The frame number fills its low 16 bits and wraps from FFFFh to 0
// without touching TxHandOver. The read of TxPollRead is done for its effect; its value is not
// used.
void SendFrame(uint16_t len) {
  TxDesc& d = c.tx[c.txNext];
  d.len = len;
  d.ctrl = bit::TxHandOver | c.frameId;
  c.frameId = uint16_t(c.frameId + 1);
  rd8(reg::TxPollRead);
  c.txNext = uint8_t((c.txNext + 1) % kTx);
  ++g.txInFlight;
}

// At 10 Mbit/s frames go out one at a time: the next has to wait until nothing is in flight.
bool TransmitBlocked() { return g.lineSpeed == 10 && g.txInFlight; }

void ReadChipStatistics() {
  common::MACSpecStat& s = t.mss;
  s.MssFRByt += rd32(0xA8);
  s.MssFRMCByt += rd32(0xAC);
  s.MssFRBCByt += rd32(0xB0);
  s.MssFR += rd32(0xB4);
  // The chip counts broadcast frames apart from the others.
  const uint16_t bc = rd16(0xBE);
  s.MssFR += bc;
  s.MssFRBC += bc;
  s.MssFRMC += rd32(0xB8);
  s.MssRFMax += rd16(0xC8);
  s.MssRFCRC += rd16(0xCC);
  s.MssFSByt += rd32(0xD0);
  s.MssFSMCByt += rd32(0xD4);
  s.MssFSBCByt += rd32(0xD8);
  s.MssFS += rd32(0xDC);
  s.MssFSMC += rd32(0xE0);
  s.MssFSBC += rd16(0xF6);
  using namespace common::M8023;
  ndis::stat8023::add(t.m8, MacReceiveErrors, rd16(0xCE));
  ndis::stat8023::add(t.m8, Deferred, rd32(0xE4));
  ndis::stat8023::add(t.m8, ExcessiveCollisions, rd16(0xFC));
  ndis::stat8023::add(t.m8, LateCollisions, rd32(0xE8));
  ndis::stat8023::add(t.m8, OneCollision, rd32(0xF0));
  ndis::stat8023::add(t.m8, MultipleCollisions, rd32(0xEC));
  ndis::stat8023::add(t.m8, CarrierLost, rd16(0xF8));
}

// arm_receive writes the status after the buffer addresses, so the new buffer is in place when
// status 0 gives the descriptor to the chip.
void ArmRx(uint8_t d, uint8_t b) { arm_receive(c.rx[d], c.rxRing, b, 0); }

void RearmRx(uint8_t d) { c.rx[d].status = 0; }

uint8_t* RxBuffer(uint8_t b) { return c.rxRing.buffer(b); }

void AfterRelease() {}

// Reading the status register masks the chip's interrupts until the
// enable register is written again.
uint16_t IsrStatus() {
  uint16_t s = uint16_t(rd16(reg::IntStatus) & g.intMask);
  // Nothing of ours is pending, but the read has masked the chip all the same, so the mask is put
  // back at once.
  if (!s) wr16(reg::IntEnable, g.intMask);
  return s;
}
void IsrBegin() {}
void IsrEnd() { wr16(reg::IntEnable, g.intMask); }

RT_INIT bool StartAdapter() {
  if (rd32(reg::MacCtrl) & bit::MacIretHint) g.iretFlag = 1;
  wr32(reg::AsicCtrl, (rd32(reg::AsicCtrl) & 0x7FFF) | bit::AsicReset);
  wait32(reg::AsicCtrl, bit::AsicBusy, 0, 65535);
  read_eeprom_config();
  apply_eeprom_options();
  c.hashBase[0] = c.hashBase[1] = 0;
  // Set before apply_full_duplex, which adds the duplex bits to it; set afterwards, it would wipe
  // them out.
  c.macCtrl = kStartMacCtrl;
  if (check_connecting(init_phy)) {
    read_link_speed();
    apply_full_duplex();
  }
  c.rxMode = kStartRxMode;
  g.intMask = kStartMask;
  ReadStationAddress(g.ioBase, t.msc.MscPermStnAdr);
  return true;
}

RT_INIT void ReadStationAddress(uint16_t io, uint8_t out[6]) { read_station_words(io, reg::StationAddr, out); }

// The ring areas start on a 32-byte physical boundary.
RT_INIT bool LockReceiveRing() {
  c.rx = lock_descriptors<kRx, RxDesc>(port::receive_area(kRxArea), kRxArea, c.rxRing);
  return c.rx != nullptr;
}

void BuildReceiveRing() {
  build_receive_ring<kRx>(c.rx, c.rxRing, [](RxDesc& r) {
    // RxDone keeps the descriptors from the chip at first; reset_receive_ring hands them over
    // later with status 0.
    r.status = bit::RxDone;
    r.bufLen = kBufferSize;
  });
}

RT_INIT bool BuildTransmitRing() {
  // The physical links form a fixed ring, 5 back to 0, so SendFrame has no list to maintain.
  // tx_phys works here because c.txRing is laid out before the first descriptor is filled.
  c.tx = build_transmit_ring<kTx, TxDesc>(g_txArea, kTxArea, c.txRing, [](TxDesc* d, uint8_t i) {
    d[i].nextPhys = tx_phys(&d[(i + 1) % kTx]);
    d[i].ctrl = bit::TxDone;
  });
  return c.tx != nullptr;
}

}  // namespace kit::chip
