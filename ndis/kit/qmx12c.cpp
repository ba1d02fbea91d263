// QMX12C's chip layer: the QMX4412C Fast Ethernet controller, a descriptor
// chip with an ownership bit in each descriptor, one combined receive and
// transmit configuration register, a 64-bit multicast hash indexed by the
// top 6 CRC bits, an internal PHY or an external MII PHY of one of several
// kinds, and eight PROTOCOL.INI keywords that tune bursts, FIFO thresholds,
// speed and duplex. CHIPS.md lists every register and bit used here.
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
// Offsets from the chip's I/O base. Most registers are read or written as 32 bits, while Station4
// and the four IPhy registers are used as 16-bit words.
constexpr uint16_t Station = 0x00, Station4 = 0x04, HashLo = 0x08, HashHi = 0x0C, Config = 0x18, Bus = 0x1C,
                   TxPoll = 0x20, RxPoll = 0x24, TxList = 0x2C, RxList = 0x30, IntStatus = 0x34, IntMask = 0x38,
                   Mii = 0x40, Collisions = 0x48, IPhyCtrl = 0x4C, IPhyStatus = 0x4E, IPhyId = 0x50, IPhyAdv = 0x54;
}  // namespace reg

namespace bit {
// Bits of the Config register. Rev3Config is also the driver's own marker: once StartAdapter puts
// it in c.config, the transmit code tests it there to tell revision 3 chips from the others.
constexpr uint32_t RxOn = 1u << 0, TxOn = 1u << 18, Speed10 = 1u << 19, Speed1000 = 1u << 16, Full = 1u << 20,
                   RxIdle = 1u << 15, TxIdle = 1u << 26, Rev3Config = 1u << 25;
// Bits of a descriptor's status word. Own set means the descriptor belongs to the chip; the driver
// may read the other bits only once Own is clear.
constexpr uint32_t Own = 1u << 31, RxFirst = 1u << 11, RxLast = 1u << 10, RxError = 1u << 7, RxCrc = 1u << 3,
                   RxHw = 1u << 2, RxAlign = 1u << 4, RxMulticast = 1u << 14, RxBroadcast = 1u << 13;
// IntRx is IntNoBuffer and IntRxDone together (0020h | 0004h = 0024h), so either one leads to
// receive_frames.
constexpr uint16_t IntLink = 0x8000, IntRx = 0x0024, IntNoBuffer = 0x0020, IntRxDone = 0x0004, IntTx = 0x0108;
constexpr uint8_t MiiClock = 1, MiiIn = 2, MiiOut = 4, MiiDrive = 8;
}  // namespace bit

constexpr uint8_t kRx = 12, kTx = 3;

// One receive descriptor with its protocol-side buffer descriptor (rbd) inside it, so the length
// found in status can be written straight into what the protocol reads. Packed, because the layout
// is shared with the chip.
struct __attribute__((packed)) RxDesc {
  uint32_t status, size, bufPhys, nextPhys;
  FarAddr next;
  uint32_t selfPhys;
  common::RxBufDesc rbd;
};
static_assert(sizeof(RxDesc) == 32);
struct __attribute__((packed)) TxDesc {
  uint32_t status, control, bufPhys, nextPhys;
  FarAddr next;
  uint32_t selfPhys, reserved;
  FarAddr buf;
};
static_assert(sizeof(TxDesc) == 32);

// The descriptors, then one 1,524-byte buffer for each: 12 * 32 + 12 * 1,524 + 31 = 18,703. The 31
// spare bytes are enough to round the start up to a multiple of 32.
constexpr uint16_t kRxArea = kRx * sizeof(RxDesc) + kRx * kBufferSize + 31;  // 18,703
constexpr uint16_t kTxArea = kTx * sizeof(TxDesc) + kTx * kBufferSize + 31;  // 4,699
static_assert(kRxArea == 18703 && kTxArea == 4699);
const uint16_t kReceiveAreaSize = kRxArea;

const Identity kIdentity = {"QMX12C", "TALVOR QMX4412C    Fast Ethernet Controller", 1, 0, kRx, kTx, 3};
// A new PCI identity needs kIdCount raised along with it.
const ndis::pcicfg::Id kIds[] = {{0x1516, 0x0800}, {0x1516, 0x0803}, {0x1516, 0x0891}};
const uint8_t kIdCount = 3;
const char kBanner[] RT_INIT_RODATA =
    "NDIS 2.0.1 Driver for TALVOR  QMX4412C    Fast PCI Ethernet Adapter \r\n"
    "Copyright (C) the QMX12C driver's authors.  ver 2.12\r\n\r\n";
const uint8_t kSpeedField = 5;
const bool kClearLowIoByte = true;

namespace {

// The values are also the column index of kAdvTable, so they can't be renumbered alone.
enum Choice : uint8_t { Auto = 0, Disable = 1, Enable = 2 };
// The values are the row index of kAdvTable (S1000 never gets there) and the order of kWords in
// keyword_port_speed.
enum Speed : uint8_t { SpeedAuto = 0, S10 = 1, S100 = 2, S1000 = 3 };
enum Kind : uint8_t { NoPhy = 0, Internal = 1, Kind2 = 2, Kind3 = 3, Kind4 = 4, Kind5 = 5, Kind6 = 6, Other = 10 };

// The chip layer's resident state. Keyword handlers fill portSpeed and fullDuplex before
// StartAdapter uses them; left at zero, both mean Auto.
struct Chip {
  // The values the registers should hold in normal running. Config itself may differ for a while:
  // stop_mac clears RxOn only in the chip, so writing c.config back restarts the receiver.
  uint32_t config, bus;
  uint8_t kind, phy;
  // ability holds the top five bits of the PHY's status register. adv uses the same bit positions;
  // gctl holds the two 1000 Mbps bits of PHY register 9.
  uint16_t ability, adv, gctl;
  // Set while the receiver is halted for want of buffers. Whichever comes first clears it: the end
  // of receive_frames, AfterRelease or a ring reset.
  uint8_t rxStopped;
  // Both pointers are null until their ring is built, and the ring resets return early on null.
  RxDesc* rx;
  TxDesc* tx;
  Ring rxRing, txRing;
  // Frames are sent at txNext and reclaimed at txOldest, both modulo kTx. When the two are equal,
  // g.txInFlight tells an empty ring from a full one.
  uint8_t txOldest, txNext;
  uint8_t portSpeed, fullDuplex;  // resident choices
} c;

// Init-only choices of the keywords, with their defaults.
struct Tuning {
  // Zero is a real choice for rpbl and tft, not a sign that the keyword is absent.
  uint16_t rpbl, pbl, tft;
  uint8_t rle, rme, wie;
} g_tune RT_INIT_DATA = {512, 8, 0, 0, 0, 0};

__attribute__((aligned(4))) uint8_t g_txArea[kTxArea];

uint32_t rx_phys(const void* p) { return c.rxRing.phys_of(p); }
uint32_t tx_phys(const void* p) { return c.txRing.phys_of(p); }

void counts(uint16_t n) { pit_wait(n); }

// MII management on register 40h.
void mii_bit(unsigned b, bool drive) {
  // The data bit is set up with the clock low and held for 15 timer counts, about 12.6
  // microseconds, before the rising edge on which the PHY samples it. With drive false the line is
  // released to the PHY.
  uint32_t v = (b ? bit::MiiOut : 0) | (drive ? bit::MiiDrive : 0);
  wr32(reg::Mii, v);
  counts(15);
  wr32(reg::Mii, v | bit::MiiClock);
  counts(15);
}
// A read clocks 32 ones as preamble, 16 header bits and 16 data bits. Each bit waits twice 15
// counts, so one read takes at least 1,920 counts, about 1.6 ms; keep that in mind before polling
// at interrupt time.
uint16_t mii_read(uint8_t phy, uint8_t r) {
  for (int i = 0; i < 32; ++i) mii_bit(1, true);
  // Start 01, read code 10, five bits of PHY address, five of register number, two of turnaround.
  // PHY 1, register 1 gives 6086h.
  uint16_t h = uint16_t(0x6000 | (phy & 31) << 7 | (r & 31) << 2 | 2);
  // The last two bits (i = 1 and 0) are the turnaround, in which the driver lets go of the line so
  // that the PHY can answer.
  for (int i = 15; i >= 0; --i) mii_bit(h >> i & 1, i >= 2);
  uint16_t v = 0;
  // The PHY drives each data bit after a rising edge: it is read while the
  // clock is low, before the next rising edge.
  for (int i = 0; i < 16; ++i) {
    wr32(reg::Mii, 0);
    counts(15);
    v = uint16_t(v << 1 | ((rd32(reg::Mii) & bit::MiiIn) ? 1 : 0));
    wr32(reg::Mii, bit::MiiClock);
    counts(15);
  }
  wr32(reg::Mii, 0);
  return v;
}
void mii_write(uint8_t phy, uint8_t r, uint16_t v) {
  for (int i = 0; i < 32; ++i) mii_bit(1, true);
  // Same header with write code 01: PHY 1, register 0 gives 5082h. The driver keeps the line
  // through the turnaround, since it also sends the data.
  uint16_t h = uint16_t(0x5000 | (phy & 31) << 7 | (r & 31) << 2 | 2);
  for (int i = 15; i >= 0; --i) mii_bit(h >> i & 1, true);
  for (int i = 15; i >= 0; --i) mii_bit(v >> i & 1, true);
  wr32(reg::Mii, 0);
}
uint16_t phy_rd(uint8_t r) { return mii_read(c.phy, r); }
void phy_wr(uint8_t r, uint16_t v) { mii_write(c.phy, r, v); }

// Internal PHY: one answer at once, polls is ignored. External PHY: up to polls tries, with 30
// counts after each failure.
bool link_up(unsigned polls) {
  if (c.kind == Internal) {
    // This read is thrown away. In the standard MII status register the link bit holds a past loss
    // until it is read, so only the second read tells the present state.
    rd16(reg::IPhyStatus);
    return rd16(reg::IPhyStatus) & 0x0004;
  }
  if (c.kind == NoPhy) return false;
  for (unsigned i = 0; i < polls; ++i) {
    if (phy_rd(1) & 0x0004) return true;
    counts(30);
  }
  return false;
}

// Turns the PHY's own status into a speed and a duplex (1 half, 2 full) for set_link. The start
// values, 100 and full, stand for kinds with no case of their own.
void read_link_speed() {
  uint16_t mbps = 100;
  uint8_t duplex = 2;
  switch (c.kind) {
    case Internal:
      // With both speed and duplex forced nothing was negotiated, so the choices are the answer.
      // Otherwise the result is read from the Config register.
      if (c.portSpeed != SpeedAuto && c.fullDuplex != Auto) {
        if (c.portSpeed == S10) mbps = 10;
        if (c.fullDuplex == Disable) duplex = 1;
      } else {
        uint32_t v = rd32(reg::Config);
        if (!(v & bit::Full)) duplex = 1;
        if (v & bit::Speed10) mbps = 10;
      }
      break;
    case Kind3: {
      uint16_t v = phy_rd(18);
      if (!(v & 0x80)) mbps = 10;
      if (c.fullDuplex != Auto)
        duplex = c.fullDuplex == Disable ? 1 : 2;
      else if (!(v & 0x40))
        duplex = 1;
      break;
    }
    case Kind2:
    case Kind4: {
      uint16_t v = phy_rd(17);
      if (!(v & 0x2000)) duplex = 1;
      // The top two bits are the speed. A000h gives s = 2 and bit 2000h set: 1000 Mbps, full
      // duplex.
      unsigned s = v >> 14;
      mbps = s == 1 ? 100 : s == 2 ? 1000 : 10;
      break;
    }
    case Kind5: {
      uint16_t v = phy_rd(18);
      if (!(v & 0x0400)) mbps = 10;
      if (!(v & 0x0800)) duplex = 1;
      break;
    }
    case Kind6: {
      uint16_t v = phy_rd(17);
      if (!(v & 0x0200)) duplex = 1;
      // Same field as above but coded one higher: 2 is 100 and 3 is 1000.
      unsigned s = v >> 14;
      mbps = s == 2 ? 100 : s == 3 ? 1000 : 10;
      break;
    }
    default:
      break;
  }
  set_link(mbps, duplex);
}

// Halts only the receiver and waits until it is idle, for 4,096 reads at most so that a dead chip
// can't hang the machine. The caller restarts it by writing c.config.
void stop_mac() {
  wr32(reg::Config, c.config & ~bit::RxOn);
  for (unsigned i = 0; i < 4096; ++i)
    if (rd32(reg::Config) & bit::RxIdle) break;
}
void stop_transmitter() {
  // Starts from the register, not from c.config: after stop_mac, c.config may still have RxOn set
  // and would switch the receiver back on.
  wr32(reg::Config, rd32(reg::Config) & ~bit::TxOn);
  for (unsigned i = 0; i < 4096; ++i)
    if (rd32(reg::Config) & bit::TxIdle) break;
}

// Takes every descriptor back and forgets frames still in flight. Driver and chip must both
// restart at descriptor 0, or they would wait on different ones.
void reset_transmit_ring() {
  if (!c.tx) return;
  for (uint8_t i = 0; i < kTx; ++i) c.tx[i].status = 0;
  c.txOldest = c.txNext = 0;
  wr32(reg::TxList, tx_phys(&c.tx[0]));
  g.txInFlight = 0;
  g.txFree = kTx;
}

void reset_receive_ring() {
  if (!c.rx) return;
  restart_receive_lending(c.rx, bit::Own);
  // The chip is pointed at the driver's current descriptor, read after the lending restart, so
  // both go on from the same place.
  wr32(reg::RxList, rx_phys(&c.rx[g.rx.current]));
  c.rxStopped = 0;
}

// Walks the ring from g.rx.current until it meets a descriptor the chip still owns. Good frames go
// to rx_indicate, bad ones to rx_drop.
void receive_frames(uint16_t status) {
  if (status & bit::IntNoBuffer) {
    stop_mac();
    ++t.mss.MssRFLack;
    c.rxStopped = 1;
  }
  // Acknowledged before the ring is read, so a frame that completes during the walk raises its own
  // interrupt and isn't lost.
  if (status & bit::IntRxDone) wr32(reg::IntStatus, bit::IntRxDone);
  // Two rounds of the ring (24 descriptors) at most, which bounds the time spent here under a
  // steady stream of frames.
  for (unsigned guard = 0; guard < kRx * 2u; ++guard) {
    RxDesc& d = c.rx[g.rx.current];
    uint32_t s = d.status;
    if (s & bit::Own) break;
    // A frame must begin here. If it doesn't, driver and chip have lost step, and only a reset
    // lines them up again.
    if (!(s & bit::RxFirst)) {
      ResetAdapter();
      return;
    }
    if (!(s & bit::RxLast)) {
      // A frame over several descriptors: find its last one among those
      // the chip was given.
      uint8_t k = 1, e = ndis::rx::next(g.rx, g.rx.current);
      bool found = false, wait = false;
      for (; k < g.rx.armed; ++k, e = ndis::rx::next(g.rx, e)) {
        uint32_t se = c.rx[e].status;
        if (se & bit::Own) {
          wait = true;
          break;
        }
        if (se & bit::RxLast) {
          found = true;
          break;
        }
      }
      // The chip is still writing this frame. Nothing has been consumed, so a later call starts
      // again at its first descriptor.
      if (wait) break;
      if (!found) {
        ResetAdapter();
        return;
      }
      // A frame that needs more than one buffer is discarded whole. With its last part two
      // descriptors on, k is 2 and three are dropped.
      for (uint8_t i = 0; i <= k; ++i) rx_drop();
      continue;
    }
    // One frame may count under both causes, but it is dropped once.
    if (s & bit::RxError) {
      if (s & bit::RxCrc) ++t.mss.MssRFCRC;
      if (s & bit::RxHw) ++t.mss.MssRFHW;
      rx_drop();
      continue;
    }
    if (s & bit::RxAlign) ndis::stat8023::add(t.m8, common::M8023::AlignmentErrors, 1);
    // Bits 16-26 give the length with the 4-byte CRC, which the protocol doesn't get: 64 on the
    // wire becomes 60. Below 4 gives 0 instead of wrapping round, and the cap keeps the length
    // inside one buffer.
    uint16_t wire = uint16_t(s >> 16 & 0x7FF);
    uint16_t len = wire >= 4 ? uint16_t(wire - 4) : 0;
    if (len > kBufferSize) len = kBufferSize;
    ++t.mss.MssFR;
    t.mss.MssFRByt += len;
    if (s & bit::RxMulticast) ++t.mss.MssFRMC, t.mss.MssFRMCByt += len;
    if (s & bit::RxBroadcast) ++t.mss.MssFRBC, t.mss.MssFRBCByt += len;
    // Must be filled in before rx_indicate, as this is the block length in the descriptor's
    // protocol part.
    d.rbd.RxDataBlk[0].RxDataLen = len;
    rx_indicate(len);
  }
  if (c.rxStopped) {
    wr32(reg::IntStatus, bit::IntNoBuffer);
    wr32(reg::Config, c.config);
    c.rxStopped = 0;
  }
}

// Collects statistics and returns finished descriptors to the free count.
void transmit_complete(uint16_t status) {
  using namespace common::M8023;
  if (status & 0x0400) {
    ndis::stat8023::add(t.m8, 14, 1);
    wr32(reg::TxPoll, 1);
  }
  wr32(reg::IntStatus, 0x00000508u);
  // Revision 3 counts collisions in one register: 01020003h adds 1 excessive, 2 late and 3 single.
  // The per-descriptor counting below is skipped for it, or collisions would count twice.
  if (c.config & bit::Rev3Config) {
    uint32_t v = rd32(reg::Collisions);
    ndis::stat8023::add(t.m8, ExcessiveCollisions, v >> 24);
    ndis::stat8023::add(t.m8, LateCollisions, v >> 16 & 0xFF);
    ndis::stat8023::add(t.m8, OneCollision, v & 0xFFFF);
  }
  // Oldest first, stopping at the first descriptor the chip still owns, so txOldest never passes a
  // frame that is still waiting.
  while (g.txInFlight && !(c.tx[c.txOldest].status & bit::Own)) {
    uint32_t s = c.tx[c.txOldest].status;
    // Bits 0-13 all clear (no collision, no error): nothing to count.
    if (!(c.config & bit::Rev3Config) && (s & 0x3FFFu)) {
      if (s & (1u << 10)) ndis::stat8023::add(t.m8, ExcessiveCollisions, 1);
      if (s & (1u << 13)) ndis::stat8023::add(t.m8, ExcessiveCollisions, 1);
      if (s & (1u << 12)) ndis::stat8023::add(t.m8, CarrierLost, 1);
      if (s & (1u << 11)) ndis::stat8023::add(t.m8, LateCollisions, 1);
      if (s & (1u << 9)) ndis::stat8023::add(t.m8, Deferred, 1);
      if (s & (1u << 8)) ndis::stat8023::add(t.m8, 10, 1);
      uint8_t n = uint8_t(s);
      if (n == 1)
        ndis::stat8023::add(t.m8, OneCollision, 1);
      else
        ndis::stat8023::add(t.m8, MultipleCollisions, n);
    }
    --g.txInFlight;
    ++g.txFree;
    c.txOldest = uint8_t((c.txOldest + 1) % kTx);
  }
}

// 1200h sets the enable and restart bits of the standard control register. The wait is bounded, so
// a return doesn't prove that negotiation finished; init_phy asks link_up afterwards.
void restart_autoneg() {
  if (c.kind == Internal) {
    wr16(reg::IPhyCtrl, 0);
    counts(10);
    wr16(reg::IPhyCtrl, 0x1200);
  } else {
    phy_wr(0, 0x1200);
  }
  for (unsigned i = 0; i < 12288; ++i) {
    uint16_t v = c.kind == Internal ? rd16(reg::IPhyCtrl) : phy_rd(1);
    if (v & 0x0020) break;
    counts(300);
  }
}

// The internal PHY is tried first and needs no address. Otherwise the first address that answers
// wins, and kind stays NoPhy if none does.
RT_INIT void detect_phy() {
  c.kind = NoPhy;
  if (uint16_t(rd32(reg::IPhyId)) == 0x0302) {
    c.kind = Internal;
    c.ability = rd16(reg::IPhyStatus) & 0xF800;
    return;
  }
  for (uint8_t a = 0; a < 32; ++a) {
    uint16_t r1 = mii_read(a, 1);
    // All zeros or all ones is what an address with no PHY behind it reads as.
    if (r1 == 0 || r1 == 0xFFFF) continue;
    c.phy = a;
    c.ability = r1 & 0xF800;
    switch (mii_read(a, 2)) {
      case 0x0016: c.kind = Kind3; break;
      case 0x0022: c.kind = Kind2; break;
      case 0x0141: c.kind = Kind4; break;
      case 0x0013: c.kind = Kind6; break;
      case 0x0302: c.kind = Kind5; break;
      default: c.kind = Other; break;
    }
    return;
  }
}

// Abilities to offer, by speed (Auto, 10, 100) and duplex (Auto, Disable, Enable), in the bit
// positions of the status register. The 0000h for Auto/Auto matches no ability, which makes
// init_phy offer all of them.
const uint16_t kAdvTable[3][3] RT_INIT_RODATA = {{0x0000, 0xA800, 0x5000}, {0x1800, 0x0800, 0x1000}, {0xE000, 0xA000, 0x4000}};

// Brings the PHY to the chosen speed and duplex, and returns whether a link came up. Registers are
// rewritten and negotiation restarted only where something differs, so a link that already fits
// isn't broken.
RT_INIT bool init_phy() {
  detect_phy();
  if (c.kind == NoPhy) return false;
  bool gig = c.kind == Kind4 || c.kind == Kind6;
  bool skipAdv = false;
  c.gctl = 0;
  if (gig) {
    if (c.portSpeed == SpeedAuto || c.portSpeed == S1000) {
      c.gctl = c.fullDuplex == Auto ? 0x0300 : c.fullDuplex == Disable ? 0x0100 : 0x0200;
      // With 1000 demanded, adv stays 0, so no 10 or 100 mode is offered as a fallback.
      if (c.portSpeed == S1000) skipAdv = true;
    }
  } else if (c.portSpeed == S1000) {
    // This PHY can't do 1000, so the choice falls back to Auto.
    c.portSpeed = SpeedAuto;
  }
  if (c.kind == Internal && c.portSpeed != SpeedAuto && c.fullDuplex != Auto) {
    // Forced mode without negotiation: 100 with full duplex writes 2100h, 10 with half writes 0.
    wr16(reg::IPhyCtrl, uint16_t((c.portSpeed == S100 ? 0x2000 : 0) | (c.fullDuplex == Enable ? 0x0100 : 0)));
    return link_up(4096);
  }
  c.adv = 0;
  if (!skipAdv) {
    uint8_t sp = c.portSpeed > S100 ? 0 : c.portSpeed;
    c.adv = kAdvTable[sp][c.fullDuplex];
    // A choice that shares nothing with the PHY's abilities is dropped in favour of all it can do.
    if (!(c.adv & c.ability)) c.adv = c.ability;
    if (!(c.ability & 0x8000)) c.adv &= 0x7FFF;
  }
  bool restart = false;
  if (gig) {
    uint16_t r9 = phy_rd(9);
    if ((r9 & 0x0300) != c.gctl) {
      phy_wr(9, uint16_t((r9 & ~0x0300) | c.gctl));
      restart = true;
    }
  }
  uint16_t r4 = c.kind == Internal ? rd16(reg::IPhyAdv) : phy_rd(4);
  // Moves the ability bits to their places in the advertisement register: 5000h (100 and 10 full
  // duplex) becomes 0140h.
  uint16_t want = uint16_t(c.adv >> 6);
  if ((r4 & 0x03E0) != want) {
    r4 = uint16_t((r4 & ~0x03E0) | want);
    if (c.kind == Internal)
      wr16(reg::IPhyAdv, r4);
    else
      phy_wr(4, r4);
    restart = true;
  }
  if (restart) restart_autoneg();
  if (c.kind == Internal) {
    // A provisional result; StartAdapter has read_link_speed replace it when the link is up.
    set_link(c.portSpeed == S10 ? 10 : 100, c.fullDuplex == Disable ? 1 : 2);
    if (!(rd16(reg::IPhyCtrl) & 0x1000)) restart_autoneg();
  } else if (!(phy_rd(0) & 0x1000)) {
    restart_autoneg();
  }
  return link_up(4096);
}

// Keywords.
const uint16_t kRpbl[] RT_INIT_RODATA = {0, 1, 4, 8, 16, 32, 64, 128, 512};
// The position in the list is the code written to the chip, here and in the other two lists, so
// the order can't be changed. kRpbl is searched from its second entry, as 0 has no code.
const uint16_t kPbl[] RT_INIT_RODATA = {1, 4, 8, 16, 32, 64, 128, 512};
const uint16_t kTft[] RT_INIT_RODATA = {64, 32, 128, 256, 512, 768, 1024, 0};

RT_INIT int position(const uint16_t* list, unsigned n, uint16_t v) {
  for (unsigned i = 0; i < n; ++i)
    if (list[i] == v) return int(i);
  return -1;
}

RT_INIT bool number(FarAddr kw, uint16_t& v) {
  FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null() || ndis::ini_param_type(p) != common::PARAM_NUMBER) return false;
  v = uint16_t(ndis::ini_param_number(p));
  return true;
}

// A number from a list, or one of Auto, Disable, Enable; else the message.
RT_INIT const char* number_keyword(FarAddr kw, const uint16_t* list, unsigned n, uint16_t& dest, const char* msg) {
  uint16_t v;
  if (!number(kw, v) || position(list, n, v) < 0) return msg;
  dest = v;
  return nullptr;
}
RT_INIT const char* choice_keyword(FarAddr kw, uint8_t& dest, const char* msg) {
  int v = load::parse_auto_disable_enable(kw);
  if (v < 0) return msg;
  dest = uint8_t(v);
  return nullptr;
}

const char kMsgRpbl[] RT_INIT_RODATA = "!! SYNTAX ERROR: RPBL = 0|1|4|8|16|32|64|128|512\r\n";
const char kMsgPbl[] RT_INIT_RODATA = "!! SYNTAX ERROR: PBL = 1|4|8|16|32|64|128|512\r\n";
const char kMsgTft[] RT_INIT_RODATA = "!! SYNTAX ERROR: TFT = 0|32|64|128|256|512|768|1024\r\n";
const char kMsgFull[] RT_INIT_RODATA = "!! SYNTAX ERROR: FullDuplex = 'Auto'|'Disable'|'Enable'\r\n";
const char kMsgRle[] RT_INIT_RODATA = "!! SYNTAX ERROR: RLE = 'Disable'|'Enable'\r\n";
const char kMsgRme[] RT_INIT_RODATA = "!! SYNTAX ERROR: RME = 'Disable'|'Enable'\r\n";
const char kMsgWie[] RT_INIT_RODATA = "!! SYNTAX ERROR: WIE = 'Disable'|'Enable'\r\n";

RT_INIT const char* keyword_rpbl(FarAddr kw) { return number_keyword(kw, kRpbl, 9, g_tune.rpbl, kMsgRpbl); }
RT_INIT const char* keyword_pbl(FarAddr kw) { return number_keyword(kw, kPbl, 8, g_tune.pbl, kMsgPbl); }
RT_INIT const char* keyword_tft(FarAddr kw) { return number_keyword(kw, kTft, 8, g_tune.tft, kMsgTft); }
RT_INIT const char* keyword_full_duplex(FarAddr kw) { return choice_keyword(kw, c.fullDuplex, kMsgFull); }
RT_INIT const char* keyword_rle(FarAddr kw) { return choice_keyword(kw, g_tune.rle, kMsgRle); }
RT_INIT const char* keyword_rme(FarAddr kw) { return choice_keyword(kw, g_tune.rme, kMsgRme); }
RT_INIT const char* keyword_wie(FarAddr kw) { return choice_keyword(kw, g_tune.wie, kMsgWie); }
RT_INIT const char* keyword_port_speed(FarAddr kw) {
  static const char kMsg[] RT_INIT_RODATA = "!! SYNTAX ERROR: PortSpeed = 'Auto'|'_10M'|'_100M'|'_1000M'\r\n";
  FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null() || ndis::ini_param_type(p) != common::PARAM_STRING) return kMsg;
  char s[16];
  ndis::ini_param_string(p, s, sizeof s);
  const char* v = s;
  // Skips a single leading quote or underscore, so _100M and 100M are the same.
  if (*v == '"' || *v == '_' || *v == '\'') ++v;
  char u[4];
  bool end = false;
  for (int i = 0; i < 4; ++i) {
    // Once the terminator is met, end stays set and v is read no further. The rest is padded with
    // blanks: 10M becomes "10M " and can't be taken for 100M.
    end = end || !v[i];
    u[i] = end ? ' ' : common::AsciiUpper(v[i]);
  }
  static const char kWords[4][5] RT_INIT_RODATA = {"AUTO", "10M ", "100M", "1000"};
  for (uint8_t w = 0; w < 4; ++w)
    if (u[0] == kWords[w][0] && u[1] == kWords[w][1] && u[2] == kWords[w][2] && u[3] == kWords[w][3]) {
      c.portSpeed = w;
      return nullptr;
    }
  return kMsg;
}

}  // namespace

// The null entry ends the table.
const Keyword kKeywords[] RT_INIT_RODATA = {
    {"RPBL", keyword_rpbl}, {"PBL", keyword_pbl}, {"TFT", keyword_tft}, {"FULLDUPLEX", keyword_full_duplex},
    {"PORTSPEED", keyword_port_speed}, {"RLE", keyword_rle}, {"RME", keyword_rme}, {"WIE", keyword_wie},
    {nullptr, nullptr},
};

// Resets the chip through Bus, then rebuilds its state from the driver's copies. The ring
// addresses must go in before ProgramMulticast, which ends by writing c.config and may start both
// engines.
bool ResetAdapter() {
  wr32(reg::Bus, 1);
  wr32(reg::IntStatus, 0xFFFFFFFFu);
  wr32(reg::IntMask, g.intMask);
  reset_transmit_ring();
  reset_receive_ring();
  ProgramMulticast();
  wr32(reg::Bus, c.bus);
  wr32(reg::Config, c.config);
  return true;
}

void WriteStationAddress() {
  stop_mac();
  const uint8_t* a = t.msc.MscCurrStnAdr;
  // First byte lowest: 00 11 22 33 44 55 is written as 33221100h and 5544h.
  wr32(reg::Station, uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24);
  wr16(reg::Station4, uint16_t(a[4] | a[5] << 8));
  wr32(reg::Config, c.config);
}

void OpenAdapter() { wr32(reg::Config, c.config); }

// c.config is left alone, so OpenAdapter can bring back the same settings.
void CloseAdapter() { wr32(reg::Config, 0); }

// Replaces the receiver's on bit and three filter bits and keeps the rest: with 00040061h, filter
// 5 gives 000400A1h. The hash follows t.mss.MssFilter, not f, so that field has to be up to date
// before the call.
void SetPacketFilter(uint16_t f) {
  uint32_t v = (c.config & 0xFFFFFF1Eu) | 1u | ((f & 1) ? 0x20u : 0) | ((f & 2) ? 0x40u : 0) | ((f & 4) ? 0x80u : 0);
  if (f == 0) v &= ~1u;
  c.config = v;
  ProgramMulticast();
}

// Both engines are idle while the hash changes; the last write starts whatever c.config has
// switched on.
void ProgramMulticast() {
  stop_mac();
  stop_transmitter();
  uint32_t h[2] = {0, 0};
  if (t.mss.MssFilter & common::MssFilterBit::Promiscuous) {
    h[0] = h[1] = 0xFFFFFFFFu;
  } else {
    // Shifting a 32-bit CRC right by 26 leaves its top 6 bits, an index from 0 to 63 into the
    // hash.
    hash_multicast_list(h, 26);
  }
  wr32(reg::HashLo, h[0]);
  wr32(reg::HashHi, h[1]);
  wr32(reg::Config, c.config);
}

void ServiceInterrupts() {
  uint16_t s = uint16_t(rd32(reg::IntStatus) & g.intMask);
  g.intStatus = s;
  if (s & bit::IntLink) {
    wr32(reg::IntStatus, bit::IntLink);
    // Ten polls instead of the 4,096 used at start: with an external PHY each one costs a slow MII
    // read, and this is interrupt work.
    g.linkSeen = link_up(10) ? 1 : 0;
    if (g.linkSeen) read_link_speed();
  }
  if (s & bit::IntRx) receive_frames(s);
  if (s & bit::IntTx) transmit_complete(s);
}

// The caller builds the frame here, then calls SendFrame, which takes the same buffer and moves
// on.
uint8_t* NextTxBuffer() { return c.txRing.buffer(c.txNext); }

void SendFrame(uint16_t len) {
  const uint8_t* f = NextTxBuffer();
  const bool group = f[0] & 1;
  // All six destination bytes FFh: the three words ANDed together.
  uint16_t w0, w1, w2;
  __builtin_memcpy(&w0, f, 2);
  __builtin_memcpy(&w1, f + 2, 2);
  __builtin_memcpy(&w2, f + 4, 2);
  const bool broadcast = uint16_t(w0 & w1 & w2) == 0xFFFF;
  TxDesc& d = c.tx[c.txNext];
  // The length goes in twice, at bits 0-10 and 11-21: 60 bytes give BE01E03Ch before the revision
  // 3 bit.
  d.control = uint32_t(len & 0x7FF) | uint32_t(len & 0x7FF) << 11 | 0xBE000000u |
              ((c.config & bit::Rev3Config) ? 0x40000000u : 0);
  // Must come after control: from this write on the chip may take the descriptor.
  d.status = bit::Own;
  c.txNext = uint8_t((c.txNext + 1) % kTx);
  ++g.txInFlight;
  wr32(reg::TxPoll, 1);
  ++t.mss.MssFS;
  t.mss.MssFSByt += len;
  // A broadcast address has the group bit too, so it is tested first and counts only once.
  if (broadcast)
    ++t.mss.MssFSBC, t.mss.MssFSBCByt += len;
  else if (group)
    ++t.mss.MssFSMC, t.mss.MssFSMCByt += len;
}

bool TransmitBlocked() { return false; }

// The counters are kept in software as frames come and go.
void ReadChipStatistics() {}

void ArmRx(uint8_t d, uint8_t b) { arm_receive(c.rx[d], c.rxRing, b, bit::Own); }

// The descriptor keeps its buffer; only ownership goes back to the chip.
void RearmRx(uint8_t d) { c.rx[d].status = bit::Own; }

uint8_t* RxBuffer(uint8_t b) { return c.rxRing.buffer(b); }

// A receiver stopped for want of buffers runs again once one is back.
void AfterRelease() {
  if (!c.rxStopped) return;
  // The poll write makes the chip look at the ring again, as it had stopped on a descriptor it
  // didn't own.
  uint32_t v = c.config | bit::RxOn;
  wr32(reg::Config, v);
  wr32(reg::RxPoll, v);
  c.rxStopped = 0;
}

// Masked with the driver's copy, so it still gives the right answer after IsrBegin has cleared the
// chip's mask.
uint16_t IsrStatus() { return uint16_t(rd32(reg::IntStatus) & g.intMask); }
void IsrBegin() { wr32(reg::IntMask, 0); }
void IsrEnd() { wr32(reg::IntMask, g.intMask); }

// Builds c.config, c.bus and g.intMask from the revision, the keywords and the link. A missing
// link isn't a failure, only g.linkSeen is then not set here.
RT_INIT bool StartAdapter() {
  // Must be read before the reset that follows.
  if (rd32(reg::Config) & bit::RxOn) g.iretFlag = 1;
  wr32(reg::Bus, 1);
  wr32(reg::Bus, rd32(reg::Bus) | 0x200);
  c.bus = 0;
  c.config = 0x00040061u;
  g.intMask = 0x806C;
  if (g.chipRevision == 3) {
    c.config |= bit::Rev3Config;
    // 806Ch becomes 016Ch: link interrupts off, the second transmit bit on.
    g.intMask = uint16_t((g.intMask | 0x0100) & ~0x8000);
    c.bus = 0x200;
  }
  int p;
  // 512 is position 7 and adds 0F00h; 0 leaves the whole field clear. Adding works like OR here
  // because the field is still zero.
  if (g_tune.rpbl != 0 && (p = position(kRpbl + 1, 8, g_tune.rpbl)) >= 0) c.config += 0x800u + uint32_t(p) * 0x100u;
  p = position(kTft, 8, g_tune.tft);
  // The list isn't in rising order: 64 gives code 0, 32 gives 200000h, and the default 0 gives
  // E00000h.
  c.config += p < 0 ? 0x00E00000u : uint32_t(p) * 0x200000u;
  if (init_phy()) {
    g.linkSeen = 1;
    read_link_speed();
  }
  // An internal PHY that negotiates shows its result in these same Config bits, so they aren't
  // preset for it.
  if (!(c.kind == Internal && (c.portSpeed == SpeedAuto || c.fullDuplex == Auto))) {
    if (g.lineSpeed == 10) c.config += bit::Speed10;
    if (g.lineSpeed == 1000) c.config += bit::Speed1000;
    if (g.duplex == 2) c.config += bit::Full;
  }
  if (g_tune.rle == Enable) c.bus += 0x0100;
  if (g_tune.rme == Enable) c.bus += 0x0080;
  if (g_tune.wie == Enable) c.bus += 0x0040;
  p = position(kPbl, 8, g_tune.pbl);
  if (p < 0) {
    g_tune.pbl = 512;
    c.bus += 0x38;
  } else {
    // The default 8 is position 2 and adds 10h.
    c.bus += uint32_t(p) * 8;
  }
  ReadStationAddress(g.ioBase, t.msc.MscPermStnAdr);
  return true;
}

// Works from the port base it is given and the address registers alone, lowest byte first.
RT_INIT void ReadStationAddress(uint16_t io, uint8_t out[6]) {
  uint32_t lo = rt::inl(uint16_t(io + reg::Station));
  uint16_t hi = rt::inw(uint16_t(io + reg::Station4));
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(lo >> (8 * i));
  out[4] = uint8_t(hi);
  out[5] = uint8_t(hi >> 8);
}

// Has to succeed before BuildReceiveRing, which lays the ring out in the memory locked here.
RT_INIT bool LockReceiveRing() {
  c.rx = lock_descriptors<kRx, RxDesc>(port::receive_area(kRxArea), kRxArea, c.rxRing);
  return c.rx != nullptr;
}

// The descriptors stay the driver's (status 0) until a reset arms them.
void BuildReceiveRing() {
  build_receive_ring<kRx>(c.rx, c.rxRing, [](RxDesc& r) { r.size = kBufferSize; });
}

RT_INIT bool BuildTransmitRing() {
  c.tx = build_transmit_ring<kTx, TxDesc>(g_txArea, kTxArea, c.txRing, [](TxDesc* d, uint8_t i) {
    // The last descriptor points back to the first, so the chip goes round without being told.
    d[i].nextPhys = tx_phys(&d[(i + 1) % kTx]);
    d[i].selfPhys = tx_phys(&d[i]);
  });
  return c.tx != nullptr;
}

}  // namespace kit::chip
