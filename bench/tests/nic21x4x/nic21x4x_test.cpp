// The 21x4x controller model driven from the host as a driver would: PCI
// identity of the kinds, reset, the transmit and receive processes over
// chained and ring descriptors, the setup-frame and hash-register filters,
// the serial ROM and MII management frames on CSR9 (and the CSR10 engine),
// the PHY and the SIA with link changes, the general-purpose timer, the
// station-address port, the HomePNA PHY and the fault knobs.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vpc/hostbridge.h"
#include "vpc/nic21x4x.h"
#include "benchtest/idle_guest.h"
#include "benchtest/pci_rig.h"

namespace {

using vpc::MacAddr;
using vpc::Nic21x4x;
using namespace vpc::nic21;
using Bytes = std::vector<uint8_t>;
using Opt = Nic21x4x::Options;

constexpr uint16_t SEG = 0x1000;
constexpr int IRQ = 10;
constexpr MacAddr kPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
// This has to equal the address a chip gets from default Options. Bytes go low first, so the
// identity test reads it back as 21000002h in X_PAR0 and 0143h in X_PAR1, and the serial ROM test
// finds 0002h in word 10 and 0143h in word 12.
constexpr MacAddr kUs = {0x02, 0x00, 0x00, 0x21, 0x43, 0x01};
constexpr MacAddr kGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
constexpr MacAddr kOtherGroup = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
constexpr MacAddr kStranger = {0x02, 0x00, 0x00, 0x00, 0x00, 0x55};
// Descriptor lists and buffers in guest memory (linear).
constexpr uint32_t RX_RING = 0x20000, TX_RING = 0x21000, RX_BUF = 0x30000, TX_BUF = 0x50000, BUF = 0x600;

// Payload byte i is tag * 13 + i modulo 256, so with tag 3 byte 14 is 53. As 13 is odd, two frames
// with different tags differ in every payload byte, and a mixed-up buffer shows in a compare.
Bytes frame(const MacAddr& dst, const MacAddr& src, size_t len, uint8_t tag = 0) {
  Bytes f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  f.push_back(0x08);
  f.push_back(0x00);
  for (size_t i = 14; i < len; ++i) f.push_back(uint8_t(tag * 13 + i));
  f.resize(len);
  return f;
}

// A setup frame: the given addresses, then the first one again.
Bytes setup_frame(const std::vector<MacAddr>& addrs) {
  // Sixteen entries of 12 bytes, each three longwords with two address bytes in the low half and
  // zeros above. kGroup as entry 1 puts 01 00 at byte 12, 5E 00 at 16 and 00 01 at 20. Unused
  // entries repeat the first address because a zero entry would be an address of its own. The list
  // must not be empty, and addresses after the sixteenth are ignored.
  Bytes s(192, 0);
  for (unsigned e = 0; e < 16; ++e) {
    const MacAddr& a = addrs[e < addrs.size() ? e : 0];
    for (unsigned k = 0; k < 3; ++k) s[12 * e + 4 * k] = a[2 * k], s[12 * e + 4 * k + 1] = a[2 * k + 1];
  }
  return s;
}

// The guest idles with interrupts on while the host drives the chip.
void idle_guest(vpc::Machine& m) { benchtest::idle_guest(m, SEG); }

// One PC with the controller (and a host bridge) on the PCI bus and a host
// station on the wire.
struct Rig : benchtest::PciNicRig<Nic21x4x> {
  bool turned = false;  // the last MII read saw a PHY's turn-around

  // A nonzero phys_offset makes the addresses the chip is given differ from the linear ones the
  // host uses, so a test can tell whether descriptors and buffers are fetched by physical address.
  // I/O and bus-master access are both enabled, for the register ports and the descriptor fetches.
  explicit Rig(Opt o = Opt::kind2(), uint32_t phys_offset = 0)
      : PciNicRig(o, {9, IRQ, kPeer, vpc::pcireg::CMD_IO | vpc::pcireg::CMD_MASTER, 0, phys_offset, SEG},
                  std::make_unique<vpc::HostBridge>(0x10B9, 0x1511, 2)) {}
  // Registers are 8 ports apart, so CSR5 is at io + 28h. A read can change the chip: CSR8 drops to
  // 0 once read, so keep its value if it is needed twice.
  uint32_t csr(unsigned n) { return m->io_read(uint16_t(io + 8 * n), 4); }
  void csr(unsigned n, uint32_t v) { m->io_write(uint16_t(io + 8 * n), 4, v); }
  // A descriptor at linear `at` (buffer and next addresses linear here, as
  // the chip sees them in the descriptor).
  void desc(uint32_t at, uint32_t d0, uint32_t d1, uint32_t b1, uint32_t b2) {
    m->wr32(at, d0);
    m->wr32(at + 4, d1);
    m->wr32(at + 8, b1 + phys);
    // A zero second address stays zero. Adding phys to it would turn "no buffer" into an address
    // that looks valid.
    m->wr32(at + 12, b2 ? b2 + phys : 0);
  }
  uint32_t d0(uint32_t at) { return m->rd32(at); }
  // Receive list in ring mode, 32 bytes apart (skip length 4 longwords).
  void rx_ring(unsigned n, uint32_t size = 1536) {
    // The last descriptor carries the end-of-ring bit, which sends the chip back to the list base.
    // Whoever rewrites that descriptor must set the bit again.
    for (unsigned i = 0; i < n; ++i)
      desc(RX_RING + 32 * i, DES0_OWN, size | (i + 1 == n ? RD1_RER : 0), RX_BUF + BUF * i, 0);
    // A descriptor is 16 bytes and the skip adds 4 longwords, which gives the 32-byte spacing.
    // This replaces the whole of CSR0, so other bus mode bits a test needs must be written
    // afterwards.
    csr(CSR0, 4u << BM_DSL_SHIFT);
    csr(CSR3, RX_RING + phys);
  }
  // Transmit list, chained, n descriptors not owned yet.
  void tx_ring(unsigned n) {
    // The second address links to the next descriptor and the last links back to the first: 0, 1,
    // 2, 0 for n = 3, and to itself for n = 1. The spacing therefore needs no skip length in CSR0.
    for (unsigned i = 0; i < n; ++i) desc(TX_RING + 32 * i, 0, TD1_TCH, TX_BUF + BUF * i, TX_RING + 32 * ((i + 1) % n));
    csr(CSR4, TX_RING + phys);
  }
  // Hands descriptor i a frame (or a setup frame) and demands a poll.
  void send(unsigned i, const Bytes& f, uint32_t ctl = TD1_IC | TD1_LS | TD1_FS) {
    // Descriptor i must be the one the chip will look at next, and the frame must fit in BUF
    // (1536) bytes or it runs into the next buffer. The length is ORed into the control word as
    // the size of buffer 1.
    m->write(TX_BUF + BUF * i, f.data(), f.size());
    m->wr32(TX_RING + 32 * i + 4, ctl | TD1_TCH | uint32_t(f.size()));
    // The own bit goes in after the data and the control word, so the chip can't take a half-built
    // descriptor. The poll demand that follows wakes a transmitter that suspended on finding
    // nothing owned.
    m->wr32(TX_RING + 32 * i, DES0_OWN);
    csr(CSR1, 1);
  }
  // Loads the address filter by way of the transmit process, which is why it builds a one-entry
  // list, adds OM_ST to the current mode and lets time pass for the chip to take the frame. It
  // leaves the transmitter running on that list; a caller that then writes CSR6 without OM_ST
  // stops it but keeps the filter.
  void load_setup(const std::vector<MacAddr>& addrs, uint32_t type = 0) {
    tx_ring(1);
    csr(CSR6, csr(CSR6) | OM_ST);
    send(0, setup_frame(addrs), TD1_IC | TD1_SET | type);
    run_ns(100'000);
  }
  // Serial ROM read of word a as VLNODE clocks it; -1 when the dummy zero is missing.
  int srom_word(unsigned a, unsigned abits = 6) {
    csr(CSR9, 0x2800);
    for (int i = 0; i < 25; ++i) csr(CSR9, 0x2803), csr(CSR9, 0x2801);
    csr(CSR9, 0x2800);
    csr(CSR9, 0x4801);
    // The command is a start bit, the read opcode 10 and the address, sent high bit first in abits
    // + 3 clocks. Word 10 with 6 address bits is 110 001010, or 18Ah. Each bit is put on data (4)
    // with the clock (2) low, then clocked by raising and lowering it.
    uint32_t bits = (6u << abits) | a;
    for (int k = int(abits) + 2; k >= 0; --k) {
      uint32_t d = (bits >> k) & 1 ? 4 : 0;
      csr(CSR9, 0x4801 | d), csr(CSR9, 0x4803 | d), csr(CSR9, 0x4801 | d);
    }
    // The ROM answers the last address bit with a zero before its data. If the line is still high,
    // the part did not take this address width or is not there.
    if (csr(CSR9) & SR_DO) return -1;
    unsigned w = 0;
    for (int i = 0; i < 16; ++i) {
      csr(CSR9, 0x4803);
      w = w << 1 | ((csr(CSR9) >> 3) & 1);
      csr(CSR9, 0x4801);
    }
    csr(CSR9, 0x2800);
    return int(w);
  }
  // MII management frames over CSR9 as VLNODE clocks them.
  void mii_preamble() {
    // Thirty-two one bits. For each, the data bit (20000h) is set while the clock (10000h) is low
    // and is taken as the clock rises.
    for (int i = 0; i < 32; ++i) csr(CSR9, 0), csr(CSR9, 0x22000), csr(CSR9, 0x32000);
  }
  uint16_t mii_read(unsigned phy, unsigned reg) {
    mii_preamble();
    // For PHY 1, register 2 this is 1822h, sent from bit 13 down.
    uint32_t hdr = 0x1800u | phy << 5 | reg;  // 0 1 1 0 a4..a0 r4..r0
    for (int k = 13; k >= 0; --k) {
      uint32_t d = (hdr >> k) & 1 ? 0x22000 : 0x2000;
      csr(CSR9, d), csr(CSR9, d | 0x10000);
    }
    // From here the writes carry 40000h, which leaves the data line to the PHY for the
    // turn-around. With no PHY to pull it low the line reads as one, so turned becomes false and
    // the 16 data bits come out as FFFFh.
    csr(CSR9, 0x44000), csr(CSR9, 0x44000), csr(CSR9, 0x54000), csr(CSR9, 0x44000);
    turned = !(csr(CSR9) & MII_MDI);  // a PHY drives the turn-around 0
    csr(CSR9, 0x54000);
    unsigned v = 0;
    for (int i = 0; i < 16; ++i) {
      // Each data bit is sampled with the clock low, before the edge that moves the PHY to the
      // next one.
      csr(CSR9, 0x44000);
      v = v << 1 | ((csr(CSR9) >> 19) & 1);
      csr(CSR9, 0x54000);
    }
    csr(CSR9, 0x44000), csr(CSR9, 0x54000);
    return uint16_t(v);
  }
  void mii_write(unsigned phy, unsigned reg, uint16_t val) {
    mii_preamble();
    // All 32 bits are driven by the host, the turn-around too. Writing 0061h to register 4 of PHY
    // 1 sends 50920061h.
    uint32_t bits = 0x50020000u | phy << 23 | reg << 18 | val;  // 01 01 a r 10 d
    for (int k = 31; k >= 0; --k) {
      uint32_t d = (bits >> k) & 1 ? 0x22000 : 0x2000;
      csr(CSR9, 0), csr(CSR9, d), csr(CSR9, d | 0x10000);
    }
    csr(CSR9, 0x44000), csr(CSR9, 0x54000);
  }
};

TEST(Nic21x4x, IdentityAndWindowOfEachKind) {
  struct Row {
    const char* what;
    Opt o;
    uint16_t vendor, device;
    uint32_t bar_mask;
  };
  // The low bits of bar_mask give the window size: bit 0 marks I/O space, so FFFFFF81h means 128
  // ports and FFFFFF01h means 256.
  const std::vector<Row> rows = {
      {"kind 0", Opt::kind0(), 0x1317, 0x0981, 0xFFFFFF01},     {"kind 1", Opt::kind1(), 0x1011, 0x0009, 0xFFFFFF81},
      {"kind 2", Opt::kind2(), 0x1011, 0x0019, 0xFFFFFF81},     {"kind 3", Opt::kind3(0x1985), 0x1317, 0x1985, 0xFFFFFF01},
      {"engine chip", Opt::qen(0x5263), 0x10B9, 0x5263, 0xFFFFFF81}, {"HomePNA board", Opt::qen(0x9009), 0x10B9, 0x9009, 0xFFFFFF81},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Rig g(r.o);
    EXPECT_EQ(g.cfg(0x00, 2), r.vendor);
    EXPECT_EQ(g.cfg(0x02, 2), r.device);
    EXPECT_EQ(g.cfg(0x08, 4) >> 8, 0x020000u);
    EXPECT_EQ(g.cfg(0x3C, 1), unsigned(IRQ));
    EXPECT_EQ(g.cfg(0x3D, 1), 1u);
    uint32_t bar = g.cfg(0x10, 4);
    EXPECT_EQ(bar & 1, 1u) << "I/O";
    // Standard BAR sizing: after all ones are written, the address bits inside the window read
    // back as zero. The old base is restored below because the station address registers are then
    // read through it.
    g.set_cfg(0x10, 0xFFFFFFFF, 4);
    EXPECT_EQ(g.cfg(0x10, 4), r.bar_mask) << "window size";
    g.set_cfg(0x10, bar, 4);
    // Latency timer and the sleep dword take the drivers' values; 50h is read only.
    g.set_cfg(0x0C, 0x00005000, 4);
    // The latency timer is the second byte of the dword at 0Ch, so 5000h written there reads as
    // 50h here.
    EXPECT_EQ(g.cfg(0x0D, 1), 0x50u);
    g.set_cfg(0x40, 0, 4);
    EXPECT_EQ(g.cfg(0x40, 4), 0u);
    g.set_cfg(0x50, 0x00010000, 4);
    EXPECT_EQ(g.cfg(0x50, 4), 0u);
    // The station address registers of the hash kinds carry the address.
    if (r.o.window == 256) {
      EXPECT_EQ(g.m->io_read(uint16_t(g.io + X_PAR0), 4), 0x21000002u);
      EXPECT_EQ(g.m->io_read(uint16_t(g.io + X_PAR1), 4), 0x0143u);
    }
  }
  // A board marked for the PHY's power-down restart.
  Opt marked = Opt::qen(0x5263);
  marked.config50 = 0x00010000;
  Rig q(marked);
  EXPECT_EQ(q.cfg(0x50, 4), 0x00010000u);
  // The host bridge answers in PCI space with its identity and class.
  Rig g;
  EXPECT_EQ(g.bus->config_read(0, 0, 0, 4), 0x151110B9u);
  EXPECT_EQ(g.bus->config_read(0, 0, 8, 4), 0x06000002u);
  g.bus->config_write(0, 0, 0x53, 1, 0x03);
  EXPECT_EQ(g.bus->config_read(0, 0, 0x53, 1), 0x03u);
}

TEST(Nic21x4x, SoftwareResetByByteWriteSelfClears) {
  Rig g;
  // These writes give the registers nonzero contents, so the zeros read after the reset prove that
  // it cleared them. The reset itself is a one-byte write to the low byte of CSR0, which the model
  // has to accept as well as a full dword.
  g.csr(CSR6, 0x02C02002);
  g.csr(CSR7, 0x00012BEB);
  g.csr(CSR11, 0x00012625);
  g.csr(CSR3, 0x1234);
  g.m->io_write(g.io, 1, 0x01);
  EXPECT_EQ(g.csr(CSR0) & BM_SWR, 0u);
  EXPECT_EQ(g.csr(CSR6), 0u);
  EXPECT_EQ(g.csr(CSR7), 0u);
  EXPECT_EQ(g.csr(CSR11), 0u) << "timer stopped";
  EXPECT_EQ(g.csr(CSR3), 0u);
  EXPECT_EQ(g.csr(CSR5), 0u) << "both processes stopped, nothing pending";
  g.csr(CSR0, 0x9010);
  EXPECT_EQ(g.csr(CSR0), 0x9010u);
  EXPECT_EQ(g.m->io_read(uint16_t(g.io + 4), 4), 0u) << "the upper half of a CSR slot";
}

// The first half sends five frames round a chained list of three, the second half rebuilds the
// same memory as a ring. Sending takes virtual time: after send() the descriptor stays owned until
// run_ns() has let the frame go out.
TEST(Nic21x4x, TransmitOverChainedAndRingDescriptors) {
  Rig g;
  g.csr(CSR7, ST_TI | ST_NIS);
  g.tx_ring(3);
  g.csr(CSR6, OM_ST);
  EXPECT_TRUE(g.csr(CSR5) & ST_TU) << "nothing owned: suspended";
  g.csr(CSR5, ST_TU);
  // Three frames over the chained list, one interrupt per frame.
  for (unsigned i = 0; i < 5; ++i) {
    Bytes f = frame(kPeer, kUs, 60 + 300 * i, uint8_t(i));
    g.send(i % 3, f);
    EXPECT_EQ(g.d0(TX_RING + 32 * (i % 3)), DES0_OWN) << "still sending";
    g.run_ns(200'000);
    EXPECT_EQ(g.d0(TX_RING + 32 * (i % 3)), 0u) << "handed back without errors";
    ASSERT_EQ(g.peer->got.size(), i + 1);
    EXPECT_EQ(g.peer->got[i].bytes, f);
    EXPECT_TRUE(g.csr(CSR5) & ST_TI);
    EXPECT_TRUE(g.pic_request());
    // Status bits are cleared by writing ones. ST_TU goes too, since the transmitter suspends
    // again after each frame when the next descriptor is not owned; only ST_TI and the normal
    // summary are enabled, so the request drops.
    g.csr(CSR5, ST_TI | ST_TU);
    EXPECT_FALSE(g.pic_request());
  }
  // Ring mode: two buffers in one descriptor, then a frame over two
  // descriptors (first and last segment), the list wrapping at end of ring.
  g.csr(CSR6, 0);
  g.csr(CSR0, 4u << BM_DSL_SHIFT);
  Bytes big = frame(kPeer, kUs, 1000, 9);
  g.m->write(TX_BUF, big.data(), 400);
  // The two parts lie apart, at TX_BUF and 1000h above it, so the chip must use both addresses.
  // The copy at TX_BUF + BUF ends at offset 9E8h and overlaps neither part.
  g.m->write(TX_BUF + 0x1000, big.data() + 400, 600);
  g.desc(TX_RING, DES0_OWN, TD1_FS | TD1_LS | TD1_IC | 600u << TD1_TBS2_SHIFT | 400, TX_BUF, TX_BUF + 0x1000);
  g.m->write(TX_BUF + BUF, big.data(), 1000);
  // No last-segment bit here, so the chip has to hold these 500 bytes and join the next 500 to
  // them before the frame is complete.
  g.desc(TX_RING + 32, DES0_OWN, TD1_FS | 500, TX_BUF + BUF, 0);
  g.desc(TX_RING + 64, DES0_OWN, TD1_LS | TD1_TER | 500, TX_BUF + BUF + 500, 0);
  g.csr(CSR4, TX_RING);
  g.csr(CSR6, OM_ST);
  g.run_ns(1'000'000);
  ASSERT_EQ(g.peer->got.size(), 7u);
  EXPECT_EQ(g.peer->got[5].bytes, big);
  EXPECT_EQ(g.peer->got[6].bytes, big);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(g.d0(TX_RING + 32 * i), 0u);
  g.csr(CSR5, 0xFFFF);
  // This works only if the chip has wrapped: descriptor 2 had the end-of-ring bit, so the next one
  // looked at is the first. It lacks TD1_IC, and the status was cleared just before, so ST_TI must
  // stay 0.
  g.desc(TX_RING, DES0_OWN, TD1_FS | TD1_LS | 60, TX_BUF, 0);
  g.csr(CSR1, 1);
  g.run_ns(100'000);
  EXPECT_EQ(g.peer->got.size(), 8u) << "back at the list base after end of ring";
  EXPECT_FALSE(g.csr(CSR5) & ST_TI) << "no interrupt on completion asked";
  // Stopping the transmitter reports it.
  g.csr(CSR6, 0);
  EXPECT_TRUE(g.csr(CSR5) & ST_TPS);
  EXPECT_EQ((g.csr(CSR5) >> ST_TS_SHIFT) & 7, TS_STOPPED);
}

TEST(Nic21x4x, ReceiveRingWithSkipLengthSpanningAndErrors) {
  Rig g(Opt::kind2(), 0x00300000);  // physical addresses 3 MB above linear ones
  // The filter must be loaded first, as before a setup frame the chip takes nothing unless it is
  // promiscuous. The CSR6 write below then stops the transmitter, and the filter stays.
  g.load_setup({kUs, vpc::kBroadcast});
  g.rx_ring(4, 1536);
  g.csr(CSR7, ST_RI | ST_NIS | ST_RU | ST_AIS);
  g.csr(CSR6, OM_SR);
  struct Row {
    const char* what;
    size_t len;
    bool bad_fcs, inject;
    uint32_t flags;  // expected status bits besides own, first, last, length
  };
  const std::vector<Row> rows = {
      {"60 bytes", 60, false, false, RD0_FT},
      {"1514 bytes", 1514, false, false, RD0_FT},
      {"bad FCS", 100, true, false, RD0_FT | RD0_CE | RD0_ES},
      {"too long", 1516, false, true, RD0_FT | RD0_TL | RD0_ES},
  };
  unsigned at = 0;
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes f = frame(kUs, kPeer, r.len, uint8_t(r.len));
    if (r.inject) {
      // The wire refuses frames longer than 1514 bytes, so the overlong one is put straight into
      // the chip and needs no run_ns().
      g.nic->inject(f, r.bad_fcs);
    } else {
      if (r.bad_fcs) g.nic->corrupt_fcs(1);
      ASSERT_TRUE(g.peer->send(f));
      g.run_ns(300'000);
    }
    uint32_t st = g.d0(RX_RING + 32 * at);
    // The length field counts the 4 FCS bytes, so a 60-byte frame reports 64.
    EXPECT_EQ(st, RD0_FS | RD0_LS | uint32_t(r.len + 4) << 16 | r.flags);
    Bytes got(r.len + 4);
    g.m->read(RX_BUF + BUF * at, got.data(), got.size());
    EXPECT_TRUE(std::equal(f.begin(), f.end(), got.begin()));
    uint32_t fcs = Nic21x4x::crc32(f.data(), f.size());
    uint32_t stored = got[r.len] | got[r.len + 1] << 8 | got[r.len + 2] << 16 | uint32_t(got[r.len + 3]) << 24;
    // A corrupted FCS is stored as the complement of the right one, low byte first in memory like
    // a good one.
    EXPECT_EQ(stored, r.bad_fcs ? ~fcs : fcs);
    EXPECT_TRUE(g.csr(CSR5) & ST_RI);
    EXPECT_TRUE(g.pic_request());
    g.csr(CSR5, ST_RI);
    // The descriptor goes back to the chip with the end-of-ring bit kept on the fourth, or the
    // ring would run on past it. After four rows at is 0 again.
    g.desc(RX_RING + 32 * at, DES0_OWN, 1536 | (at == 3 ? RD1_RER : 0), RX_BUF + BUF * at, 0);
    at = (at + 1) % 4;
  }
  // A runt is dropped unless bad frames pass.
  g.nic->inject(frame(kUs, kPeer, 30));
  EXPECT_EQ(g.d0(RX_RING + 32 * at), DES0_OWN);
  EXPECT_EQ(g.nic->counters().rx_runt, 1u);
  g.csr(CSR6, OM_SR | OM_PB);
  g.nic->inject(frame(kUs, kPeer, 30), true);
  EXPECT_EQ(g.d0(RX_RING + 32 * at), RD0_FS | RD0_LS | 34u << 16 | RD0_RF | RD0_CE | RD0_ES | RD0_FT);
  // With 512-byte buffers a full frame spans three descriptors.
  g.csr(CSR6, 0);
  g.rx_ring(4, 512);
  g.csr(CSR6, OM_SR);
  Bytes f = frame(kUs, kPeer, 1514, 3);
  // The 1518 bytes with FCS fill 512 + 512 + 494. The first descriptor gets just the first-segment
  // bit, the middle one no bits at all, and length and frame type appear only in the last.
  g.nic->inject(f);
  EXPECT_EQ(g.d0(RX_RING), RD0_FS);
  EXPECT_EQ(g.d0(RX_RING + 32), 0u);
  EXPECT_EQ(g.d0(RX_RING + 64), RD0_LS | 1518u << 16 | RD0_FT);
  EXPECT_EQ(g.d0(RX_RING + 96), DES0_OWN) << "the descriptor header the driver keeps is untouched";
  Bytes got(1514);
  for (unsigned i = 0; i < 3; ++i) g.m->read(RX_BUF + BUF * i, got.data() + 512 * i, std::min<size_t>(512, 1514 - 512 * i));
  EXPECT_EQ(got, f);
  // No owned descriptor: the frame is missed and counted; the chip looks
  // again when the next frame arrives, without a poll demand.
  g.nic->inject(frame(kUs, kPeer, 1514));  // only one left: cut short, the length as received
  EXPECT_EQ(g.d0(RX_RING + 96), RD0_FS | RD0_LS | RD0_DE | RD0_ES | 1518u << 16 | RD0_FT);
  g.csr(CSR5, 0xFFFF);
  // The ring has wrapped to descriptor 0, which the chip has already handed back, so both frames
  // are lost and CSR8 counts 2.
  g.nic->inject(frame(kUs, kPeer, 60));
  g.nic->inject(frame(kUs, kPeer, 60));
  EXPECT_TRUE(g.csr(CSR5) & ST_RU);
  EXPECT_EQ((g.csr(CSR5) >> ST_RS_SHIFT) & 7, RS_SUSPENDED);
  EXPECT_EQ(g.csr(CSR8), 2u);
  EXPECT_EQ(g.csr(CSR8), 0u) << "cleared by reading";
  g.desc(RX_RING, DES0_OWN, 512, RX_BUF, 0);
  g.nic->inject(frame(kUs, kPeer, 60));
  EXPECT_EQ(g.d0(RX_RING), RD0_FS | RD0_LS | 64u << 16 | RD0_FT);
  // Stopped receiver: nothing taken.
  g.csr(CSR6, 0);
  EXPECT_TRUE(g.csr(CSR5) & ST_RPS);
  g.desc(RX_RING + 32, DES0_OWN, 512, RX_BUF, 0);
  g.nic->inject(frame(kUs, kPeer, 60));
  EXPECT_EQ(g.d0(RX_RING + 32), DES0_OWN);
  EXPECT_EQ(g.vds->strays(), 0u);
}

TEST(Nic21x4x, SetupFrameFilters) {
  // Hash table of a hash setup frame: the low nine bits of the inverted CRC.
  auto hash_setup = [](const std::vector<MacAddr>& groups, const MacAddr& self) {
    Bytes s(192, 0);
    for (auto& a : groups) {
      // Nine bits select one of 512 table bits, stored 16 to a longword in its low half. For h =
      // 25 that is longword 1, upper of its two bytes (byte 5), bit 1.
      unsigned h = ~Nic21x4x::crc32(a.data(), 6) & 511;
      s[4 * (h / 16) + (h % 16) / 8] |= uint8_t(1u << (h % 8));
    }
    for (unsigned k = 0; k < 3; ++k) s[156 + 4 * k] = self[2 * k], s[156 + 4 * k + 1] = self[2 * k + 1];
    return s;
  };
  struct Row {
    const char* what;
    uint32_t type, mode;
    bool hash;
    bool us, bcast, group, other_group, stranger;
    uint32_t ro;  // read-only mode bits
  };
  // The rows without a hash all load kUs, broadcast and kGroup, so the inverse row accepts exactly
  // the two addresses the perfect row refuses. In the hash rows the table holds kGroup and
  // broadcast but not kUs: our own address gets in through its perfect entry, and is refused when
  // the table alone decides.
  const std::vector<Row> rows = {
      {"perfect", 0, 0, false, true, true, true, false, false, 0},
      {"perfect, all multicast", 0, OM_PM, false, true, true, true, true, false, 0},
      {"perfect, promiscuous", 0, OM_PR, false, true, true, true, true, true, 0},
      {"inverse", TD1_FT1, 0, false, false, false, false, true, true, OM_IF},
      {"hash", TD1_FT0, 0, true, true, true, true, false, false, OM_HP},
      {"hash only", TD1_FT0 | TD1_FT1, 0, true, false, true, true, false, false, OM_HP | OM_HO},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Rig g(Opt::kind1());
    g.rx_ring(4);
    g.csr(CSR6, OM_SR | r.mode);
    g.peer->send(frame(kUs, kPeer, 60));
    g.run_ns(100'000);
    EXPECT_EQ(g.nic->counters().rx_frames, r.mode & OM_PR ? 1u : 0u) << "before a setup frame";
    g.tx_ring(1);
    g.csr(CSR7, ST_TI);
    g.csr(CSR6, OM_SR | OM_ST | r.mode);
    Bytes s = r.hash ? hash_setup({kGroup, vpc::kBroadcast}, kUs) : setup_frame({kUs, vpc::kBroadcast, kGroup});
    g.send(0, s, TD1_IC | TD1_SET | r.type);
    g.run_ns(10'000);
    EXPECT_EQ(g.d0(TX_RING), 0u) << "taken";
    EXPECT_TRUE(g.csr(CSR5) & ST_TI);
    EXPECT_TRUE(g.peer->got.empty()) << "not on the wire";
    EXPECT_EQ(g.csr(CSR6) & OM_READ_ONLY, r.ro);
    const std::vector<std::pair<MacAddr, bool>> tries = {
        {kUs, r.us}, {vpc::kBroadcast, r.bcast}, {kGroup, r.group}, {kOtherGroup, r.other_group}, {kStranger, r.stranger}};
    for (auto& t : tries) {
      // The count is taken as a difference because the promiscuous row has already received a
      // frame before the setup.
      uint64_t before = g.nic->counters().rx_frames;
      g.peer->send(frame(t.first, kPeer, 60));
      g.run_ns(100'000);
      EXPECT_EQ(g.nic->counters().rx_frames - before, t.second ? 1u : 0u) << vpc::mac_text(t.first);
      // A fresh ring for every try keeps a refusal by the filter distinct from a frame missed for
      // want of a descriptor.
      g.rx_ring(4);
    }
  }
}

TEST(Nic21x4x, HashRegisterFilterOfKindsZeroAndThree) {
  for (Opt o : {Opt::kind0(), Opt::kind3()}) {
    Rig g(o);
    g.rx_ring(8);
    // The chip is moved to kStranger's address, low byte first: 00000002h, then 5500h for 00 55.
    // That is why kStranger is now accepted and kUs refused. X_MAR1 holds hash bits 32 to 63, so
    // bit 62 is its bit 30. No setup frame is involved.
    g.m->io_write(uint16_t(g.io + X_PAR0), 4, 0x00000002);
    g.m->io_write(uint16_t(g.io + X_PAR1), 4, 0x5500);
    g.m->io_write(uint16_t(g.io + X_MAR1), 4, 1u << (62 - 32));  // 01-00-5E-00-00-01 selects bit 62
    EXPECT_EQ(~Nic21x4x::crc32(kGroup.data(), 6) & 63, 62u);
    g.csr(CSR6, OM_SR);
    const std::vector<std::pair<MacAddr, bool>> tries = {
        {kStranger, true}, {kUs, false}, {vpc::kBroadcast, true}, {kGroup, true}, {kOtherGroup, false}};
    for (auto& t : tries) {
      uint64_t before = g.nic->counters().rx_frames;
      g.peer->send(frame(t.first, kPeer, 60));
      g.run_ns(100'000);
      EXPECT_EQ(g.nic->counters().rx_frames - before, t.second ? 1u : 0u) << vpc::mac_text(t.first);
    }
  }
}

TEST(Nic21x4x, SerialRomOverCsr9) {
  Opt o = Opt::kind1();
  Rig g(o);
  std::vector<uint16_t> want = Nic21x4x::default_srom(o);
  for (unsigned a = 0; a < 64; ++a) ASSERT_EQ(g.srom_word(a), want[a]) << a;
  EXPECT_EQ(want[10], 0x0002u) << "station address from byte 20";
  EXPECT_EQ(want[12], 0x0143u);
  EXPECT_EQ(Nic21x4x::srom_check(want), want[63]);
  // A 93C56 answers 8-bit addressing with 9300h in word 0; a 93C46 does not.
  Opt wide = Opt::kind3();
  wide.rom_8bit = true;
  Rig w(wide);
  EXPECT_EQ(w.srom_word(0, 8), 0x9300);
  EXPECT_EQ(w.srom_word(10, 8), 0x0002);
  Rig n(Opt::kind3());
  EXPECT_NE(n.srom_word(0, 8), 0x9300);
  EXPECT_EQ(n.srom_word(1), 0x0985);
  // The check word knob.
  Opt bad = Opt::qen();
  bad.bad_rom_check = true;
  std::vector<uint16_t> b = Nic21x4x::default_srom(bad);
  EXPECT_NE(Nic21x4x::srom_check(b), b[63]);
  EXPECT_EQ(b[9] & 0xFF, 0x14u) << "format byte";
}

TEST(Nic21x4x, SerialRomAsQenlanClocksIt) {
  // This clocking keeps to 28xxh for the whole read, where srom_word() changes to 48xxh before the
  // command, so the model must shift data out under both. The command bits are the same, but the
  // dummy zero is not checked.
  Rig g(Opt::qen(0x5261));
  auto word = [&](unsigned a) {
    auto w = [&](uint32_t v) { g.csr(CSR9, v); };
    w(0x2800);
    w(0x2801);
    for (int i = 0; i < 25; ++i) w(0x2801), w(0x2803), w(0x2801);
    w(0x2800);
    w(0x2801);
    uint32_t bits = 6u << 6 | a;
    for (int k = 8; k >= 0; --k) {
      uint32_t d = (bits >> k) & 1 ? 4 : 0;
      w(0x2801 | d), w(0x2803 | d), w(0x2801 | d);
    }
    unsigned v = 0;
    for (int i = 0; i < 16; ++i) {
      w(0x2803);
      v = v << 1 | ((g.csr(CSR9) >> 3) & 1);
      w(0x2801);
    }
    w(0x2800);
    return v;
  };
  std::vector<uint16_t> img(64);
  for (unsigned a = 0; a < 64; ++a) img[a] = uint16_t(word(a));
  EXPECT_EQ(img, g.nic->srom());
  EXPECT_EQ(Nic21x4x::srom_check(img), img[63]);
}

TEST(Nic21x4x, MiiManagementOverCsr9AndTheCsr10Engine) {
  Rig g(Opt::kind1());
  EXPECT_EQ(g.mii_read(1, 2), 0x0243u);
  EXPECT_EQ(g.mii_read(1, 3), 0x0C54u);
  EXPECT_TRUE(g.turned);
  EXPECT_EQ(g.mii_read(5, 2), 0xFFFFu) << "no PHY there";
  EXPECT_FALSE(g.turned);
  // Order matters: the advertisement must be in register 4 before 1200h restarts negotiation. It
  // offers 10 Mb/s half and full only, so against a partner that offers everything the result is
  // 10 Mb/s full.
  g.mii_write(1, 4, 0x0061);
  EXPECT_EQ(g.mii_read(1, 4), 0x0061u);
  g.mii_write(1, 0, 0x1200);
  EXPECT_EQ(g.mii_read(1, 0), 0x1000u) << "restart self-clears";
  EXPECT_EQ(g.mii_read(1, 5) & 0x01E0, 0x01E0u);
  EXPECT_TRUE(g.nic->link_full()) << "10 Mb/s full duplex is the best common ability";
  EXPECT_EQ(g.nic->link_speed(), 10u);
  // A PHY at address 5 only.
  Opt o5 = Opt::kind1();
  o5.phy_address = 5;
  Rig g5(o5);
  EXPECT_EQ(g5.mii_read(5, 2), 0x0243u);
  EXPECT_EQ(g5.mii_read(1, 2), 0xFFFFu);
  // QENLAN's bit-banged frame: 34 ones, read with the turn-around driven as 1.
  Rig q(Opt::qen(0x9100));
  auto bang = [&](unsigned bit) {
    uint32_t d = bit ? 0x20000 : 0;
    q.csr(CSR9, d), q.csr(CSR9, d | 0x10000), q.csr(CSR9, d);
  };
  auto qread = [&](unsigned phy, unsigned reg) {
    q.csr(CSR9, 0x20000);
    for (int i = 0; i < 34; ++i) bang(1);
    uint32_t hdr = 0x1800u | phy << 5 | reg;
    for (int k = 13; k >= 0; --k) bang((hdr >> k) & 1);
    bang(1);
    unsigned v = 0;
    for (int i = 0; i < 16; ++i) {
      // Here a bit is sampled with the clock high, and in mii_read() with it low. In both, the
      // first data bit follows the second rising edge of the turn-around: bang(1) gives the first,
      // this write the second.
      q.csr(CSR9, 0x50000);
      v = v << 1 | ((q.csr(CSR9) >> 19) & 1);
      q.csr(CSR9, 0x40000);
    }
    q.csr(CSR9, 0x50000), q.csr(CSR9, 0x40000);
    return v;
  };
  EXPECT_EQ(qread(1, 3), 0x0C54u);
  EXPECT_EQ(qread(1, 1) & 0x7809, 0x7809u);
  // The engine: done at once, data in the low word.
  Rig e(Opt::qen(0x5263));
  // The upper half of CSR10 holds PHY and register as in an MII frame, phy << 5 | reg, and the
  // lower half the data. No time needs to pass between command and result.
  e.csr(CSR10, (1u << 5 | 3) << 16 | ME_READ);
  EXPECT_EQ(e.csr(CSR10) & (ME_DONE | ME_DATA), ME_DONE | 0x0C54u);
  e.csr(CSR10, (1u << 5 | 4) << 16 | ME_WRITE | 0x0421);
  EXPECT_TRUE(e.csr(CSR10) & ME_DONE);
  e.csr(CSR10, (1u << 5 | 4) << 16 | ME_READ);
  EXPECT_EQ(e.csr(CSR10) & ME_DATA, 0x0421u);
  e.csr(CSR10, (2u << 5 | 4) << 16 | ME_READ);
  EXPECT_EQ(e.csr(CSR10) & ME_DATA, 0xFFFFu) << "no PHY at 2";
  EXPECT_EQ(e.mii_read(1, 2), 0xFFFFu) << "no bit-banged MII on the engine chip";
}

TEST(Nic21x4x, PhyNegotiationOverPartnerAbilities) {
  using N = Nic21x4x;
  struct Row {
    unsigned partner;
    bool autoneg;
    uint16_t control;
    unsigned speed;
    bool full;
    uint16_t lpa;  // register 5 bits 5-8
  };
  // Control 1000h negotiates, 2100h forces 100 Mb/s full and 0 forces 10 Mb/s half. A partner that
  // does not negotiate is detected by speed alone, so the A100F row ends at half duplex. A forced
  // side keeps its own duplex whatever the partner can do, and a forced speed the partner lacks
  // gives no link.
  const std::vector<Row> rows = {
      {N::A10H, true, 0x1000, 10, false, 0x020},   {N::A10F | N::A10H, true, 0x1000, 10, true, 0x060},
      {N::A100H, true, 0x1000, 100, false, 0x080}, {N::AALL, true, 0x1000, 100, true, 0x1E0},
      {N::A100F, false, 0x1000, 100, false, 0},    {N::A10H, true, 0x2100, 0, false, 0},
      {N::A100H, true, 0x2100, 100, true, 0},      {N::A10F, true, 0x0000, 10, false, 0},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "partner " << r.partner << " control " << r.control);
    Rig g(Opt::kind3());
    g.nic->set_link(true, r.partner, r.autoneg);
    g.mii_write(1, 0, r.control);
    // The first read releases the latched link bit of register 1; the second shows the present
    // state.
    g.mii_read(1, 1);
    uint16_t bmsr = g.mii_read(1, 1);
    EXPECT_EQ(bool(bmsr & BMSR_LINK), r.speed != 0);
    EXPECT_EQ(g.nic->link_speed(), r.speed);
    EXPECT_EQ(g.nic->link_full(), r.full);
    EXPECT_EQ(g.mii_read(1, 5) & 0x01E0, r.lpa);
    EXPECT_EQ(g.mii_read(1, 6) & 1, (r.control & 0x1000) && r.autoneg ? 1u : 0u);
    uint8_t lb = uint8_t(g.m->io_read(uint16_t(g.io + X_LINK), 1));
    EXPECT_EQ(lb, r.speed ? uint8_t(0x20 | (r.full ? 0x40 : 0) | (r.speed == 100 ? 0x80 : 0)) : 0) << "link byte";
  }
  // Link loss is latched low in register 1 and the carrier goes.
  Rig g(Opt::kind1());
  g.nic->set_link(false);
  g.nic->set_link(true);
  EXPECT_EQ(g.mii_read(1, 1) & BMSR_LINK, 0u) << "latched";
  EXPECT_EQ(g.mii_read(1, 1) & BMSR_LINK, BMSR_LINK);
  // The internal PHY of kind 0 through B4h and DCh.
  Rig k(Opt::kind0());
  auto status = [&] { return k.m->io_read(uint16_t(k.io + X_PHY_STATUS), 2); };
  EXPECT_EQ(status(), unsigned(IPS_100 | IPS_FULL));
  k.m->io_write(uint16_t(k.io + X_PHY_CONTROL), 2, 0x8000);
  EXPECT_EQ(k.m->io_read(uint16_t(k.io + X_PHY_CONTROL), 2), 0x3100u) << "reset self-clears";
  k.m->io_write(uint16_t(k.io + X_PHY_CONTROL), 2, 0x0000);
  EXPECT_EQ(status(), unsigned(IPS_10));
  k.nic->set_link(true, Nic21x4x::A100H);
  EXPECT_EQ(status(), 0u) << "forced 10 Mb/s against a 100 Mb/s partner";
}

TEST(Nic21x4x, SiaNegotiationAndLinkFail) {
  Rig g;  // kind 2 without an MII PHY
  // CSR13 is held at 0 while CSR14 and CSR15 are set, and writing 1 starts the SIA with them, so
  // each call begins a new negotiation and CSR12 can be read straight after.
  auto negotiate = [&](uint32_t csr14) {
    g.csr(CSR15, 0x8CAF0000);
    g.csr(CSR15, 0x84A50000);
    g.csr(CSR6, 0x02C00200);
    g.csr(CSR13, 0);
    g.csr(CSR14, csr14);
    g.csr(CSR15, 0x84A50008);
    g.csr(CSR13, 1);
    return g.csr(CSR12);
  };
  uint32_t s = negotiate(0xFFF3FFFF);
  EXPECT_EQ(s & 0x5000, 0x5000u) << "negotiation complete";
  EXPECT_EQ(s & 0x01E00000, 0x01E00000u) << "partner abilities";
  // These are fail bits, so the one that is clear names the working link. The partner's abilities
  // sit 16 bits above their place in MII register 5: 01E00000h for all four, 00600000h for 10 Mb/s
  // half and full.
  EXPECT_EQ(s & (SIA_LS100 | SIA_LS10), SIA_LS10) << "100 Mb/s link";
  g.nic->set_link(true, Nic21x4x::A10H | Nic21x4x::A10F);
  s = negotiate(0xFFF3FFFF);
  EXPECT_EQ(s & 0x01E00000, 0x00600000u);
  EXPECT_EQ(s & (SIA_LS100 | SIA_LS10), SIA_LS100);
  s = negotiate(0xFFF87F3F);
  EXPECT_EQ(s & 0x5000, 0u) << "forced: no negotiation";
  EXPECT_EQ(s & (SIA_LS100 | SIA_LS10), SIA_LS100);
  // Pulling the cable: both link-fail bits, and CSR5 link fail.
  g.csr(CSR13, 0), g.csr(CSR14, 0);
  g.csr(CSR7, ST_LNF | ST_AIS);
  g.nic->set_link(false);
  EXPECT_EQ(g.csr(CSR12) & (SIA_LS100 | SIA_LS10), SIA_LS100 | SIA_LS10);
  EXPECT_TRUE(g.csr(CSR5) & ST_LNF);
  EXPECT_TRUE(g.csr(CSR5) & ST_AIS);
  EXPECT_TRUE(g.pic_request());
  // Nobody on the line negotiating: ANS stays 0, and a partner that offers
  // nothing leaves both fail bits set.
  g.nic->set_link(true, 0);
  EXPECT_EQ(negotiate(0xFFF3FFFF) & 0x5006, 0x0006u);
}

TEST(Nic21x4x, GeneralPurposeTimerRecursInContinuousMode) {
  Rig g;
  g.csr(CSR7, ST_GTE | ST_NIS);
  g.csr(CSR11, 0x00012625);
  // 2625h is 9765 units of 204.8 us, close to 2 seconds. Running half a period first puts the
  // later checks at 1.5, 2.5 and 3.5 periods, so one expiry falls in each step, well away from its
  // edges.
  uint64_t period = 0x2625ull * 204800;
  g.run_ns(period / 2);
  EXPECT_FALSE(g.csr(CSR5) & ST_GTE);
  EXPECT_NEAR(double(g.csr(CSR11) & 0xFFFF), 0x2625 / 2.0, 2.0) << "counts down";
  EXPECT_EQ(g.csr(CSR11) & GT_CON, GT_CON);
  for (int i = 0; i < 3; ++i) {
    g.run_ns(period);
    EXPECT_TRUE(g.csr(CSR5) & ST_GTE) << i;
    EXPECT_TRUE(g.pic_request());
    g.csr(CSR5, ST_GTE);
    EXPECT_FALSE(g.pic_request());
  }
  // One shot at the 100 Mb/s unit.
  g.csr(CSR6, OM_PS);
  g.csr(CSR11, 100);
  g.run_ns(100 * 81920 + 1000);
  EXPECT_TRUE(g.csr(CSR5) & ST_GTE);
  g.csr(CSR5, ST_GTE);
  g.run_ns(100 * 81920 * 2);
  EXPECT_FALSE(g.csr(CSR5) & ST_GTE);
  EXPECT_EQ(g.csr(CSR11), 0u);
}

TEST(Nic21x4x, StationAddressPortAndBlankRom) {
  Opt o = Opt::qen(0x5263);
  o.srom.assign(64, 0xFFFF);
  o.mac = {0x00, 0xE0, 0x4C, 0x12, 0x34, 0x56};
  Rig g(o);
  EXPECT_EQ(g.srom_word(0), 0xFFFF) << "blank";
  g.csr(CSR0, 0x00010000);
  g.csr(CSR13, 0x1C0);
  g.csr(CSR14, 0), g.csr(CSR14, 0x10), g.csr(CSR14, 0);
  g.csr(CSR13, 0);
  g.csr(CSR13, 0x1B0);
  MacAddr got{};
  // The same port is read six times and each one-byte read moves on to the next address byte. An
  // extra read here would shift the result.
  for (auto& b : got) b = uint8_t(g.m->io_read(uint16_t(g.io + 8 * CSR14), 1));
  g.csr(CSR13, 0);
  g.csr(CSR0, 0);
  EXPECT_EQ(got, o.mac);
}

TEST(Nic21x4x, HomePnaPhy) {
  for (bool variant_a : {true, false}) {
    SCOPED_TRACE(variant_a ? "variant A" : "variant B");
    Opt o = Opt::qen(0x9009);
    o.hpna_variant_a = variant_a;
    o.hpna_revision = 2;
    Rig g(o);
    EXPECT_EQ(g.mii_read(1, 3), 0xB902u);
    EXPECT_EQ(g.mii_read(1, 0x1F), variant_a ? 0x4404u : 0x110Fu);
    EXPECT_EQ(g.mii_read(1, 0x18), 0x0033u);
    g.run_ns(1'000'000);
    g.mii_write(1, 0x10, 0x8905);
    // Taken between the two writes, so the log must place the first at or before t and the second
    // at or after it. The MII reads around them are not logged.
    uint64_t t = g.m->now_ns();
    g.mii_write(1, 0x1D, 0x5450);
    EXPECT_EQ(g.mii_read(1, 0x10), 0x8905u);
    ASSERT_EQ(g.nic->phy_writes().size(), 2u);
    EXPECT_EQ(g.nic->phy_writes()[0].reg, 0x10u);
    EXPECT_EQ(g.nic->phy_writes()[0].value, 0x8905u);
    EXPECT_LE(g.nic->phy_writes()[0].at_ns, t);
    EXPECT_GE(g.nic->phy_writes()[1].at_ns, t);
    // The MII link goes: frames go over the phone line once the HomePNA
    // port is selected, and stop when the line is cut.
    g.tx_ring(2);
    g.nic->set_link(false);
    EXPECT_FALSE(g.nic->link_up());
    g.csr(CSR6, OM_ST | OM_PS);
    EXPECT_TRUE(g.nic->link_up());
    EXPECT_EQ(g.nic->link_speed(), 1u);
    g.send(0, frame(kPeer, kUs, 60));
    g.run_ns(100'000);
    EXPECT_EQ(g.peer->got.size(), 1u);
    g.nic->set_hpna_line(false);
    g.send(1, frame(kPeer, kUs, 60));
    g.run_ns(100'000);
    EXPECT_EQ(g.peer->got.size(), 1u);
    // With the line cut the chip still hands the descriptor back, marked with errors, so a
    // driver's list keeps moving.
    EXPECT_EQ(g.d0(TX_RING + 32), TD0_ES | TD0_LO | TD0_NC) << "no carrier";
  }
}

TEST(Nic21x4x, TransmitStallEndsAtSoftwareReset) {
  Rig g(Opt::qen(0x5263));
  g.tx_ring(2);
  g.csr(CSR6, OM_ST);
  g.csr(CSR5, 0xFFFF);
  g.nic->set_tx_stall(true);
  g.send(0, frame(kPeer, kUs, 100));
  g.run_ns(5'000'000);
  EXPECT_EQ(g.d0(TX_RING), DES0_OWN) << "held";
  EXPECT_FALSE(g.csr(CSR5) & ST_TU) << "not suspended either: the watchdog's sign";
  EXPECT_TRUE(g.peer->got.empty());
  // The stall is never switched off by hand, so the later frame goes out only because the reset
  // ended it. The reset also cleared the list address, hence the new tx_ring(), which takes back
  // the descriptor left owned; the held frame is not sent later.
  g.csr(CSR0, BM_SWR);
  g.csr(CSR0, 0x00C00000);
  g.tx_ring(2);
  g.csr(CSR6, OM_ST);
  g.send(0, frame(kPeer, kUs, 100));
  g.run_ns(100'000);
  EXPECT_EQ(g.d0(TX_RING), 0u);
  EXPECT_EQ(g.peer->got.size(), 1u);
}

TEST(Nic21x4x, SummaryBitsOnlyFromEnabledStatus) {
  Rig g(Opt::qen(0x5263));
  g.tx_ring(2);
  // This mask leaves out bit 2, transmit buffer unavailable; the mask 00018045h at the end adds
  // it.
  g.csr(CSR7, 0x00018041);
  g.csr(CSR6, OM_ST);
  EXPECT_TRUE(g.csr(CSR5) & ST_TU);
  EXPECT_FALSE(g.csr(CSR5) & (ST_NIS | ST_AIS)) << "transmit buffer unavailable is not enabled";
  EXPECT_FALSE(g.pic_request());
  g.send(0, frame(kPeer, kUs, 60));
  g.run_ns(100'000);
  EXPECT_EQ(g.csr(CSR5) & (ST_TI | ST_NIS), ST_TI | ST_NIS);
  EXPECT_TRUE(g.pic_request());
  // Writing the status back without bit 2 clears everything pending except ST_TU. Enabling that
  // bit afterwards raises the interrupt at once, with no new event.
  g.csr(CSR5, g.csr(CSR5) & 0xFFFFFFFB);
  EXPECT_TRUE(g.csr(CSR5) & ST_TU) << "left set";
  EXPECT_FALSE(g.pic_request());
  g.csr(CSR7, 0x00018045);
  EXPECT_TRUE(g.pic_request()) << "enabled now";
}

TEST(Nic21x4x, NineChipsShareTheBusTheWireAndOneInterruptLine) {
  vpc::Wire wire{vpc::Wire::Options{}};
  vpc::Machine m;
  vpc::Bios bios(m);
  std::vector<std::unique_ptr<Nic21x4x>> nics;
  for (unsigned i = 0; i < 9; ++i) {
    Opt o = Opt::qen(i % 2 ? 0x5261 : 0x5263);
    o.mac[5] = uint8_t(0x10 + i);
    nics.push_back(std::make_unique<Nic21x4x>(m, &wire, o));
  }
  vpc::HostStation peer(m, kPeer);
  wire.attach(peer);
  {
    vpc::PciBus bus(m);
    for (unsigned i = 0; i < 9; ++i) {
      bus.add(*nics[i], 0, uint8_t(9 + i), 0, IRQ);
      // The device number sits above three function bits, so device 9 is 48h. Without these
      // command bits a chip would neither answer its ports nor fetch its descriptor.
      bus.config_write(0, uint8_t((9 + i) << 3), vpc::pcireg::COMMAND, 2, vpc::pcireg::CMD_IO | vpc::pcireg::CMD_MASTER);
    }
    std::vector<uint16_t> bases;
    for (unsigned i = 0; i < 9; ++i) {
      // Each window is 128 ports, so aligned and different bases are enough to show that no two
      // chips overlap.
      uint16_t io = uint16_t(nics[i]->bar_address(0));
      EXPECT_EQ(io % 128, 0u);
      for (uint16_t b : bases) EXPECT_NE(b, io);
      bases.push_back(io);
      // A chained receive list of one descriptor each, its own buffer.
      uint32_t d = RX_RING + 32 * i, buf = RX_BUF + BUF * i;
      // The descriptor links to itself. Each chip thus has room for the one frame this test sends,
      // in a buffer no other chip writes.
      m.wr32(d, DES0_OWN), m.wr32(d + 4, RD1_RCH | 1536), m.wr32(d + 8, buf), m.wr32(d + 12, d);
      m.io_write(uint16_t(io + 8 * CSR3), 4, d);
      m.io_write(uint16_t(io + 8 * CSR7), 4, 0x00018041);
      m.io_write(uint16_t(io + 8 * CSR6), 4, OM_SR | OM_PR);  // promiscuous, no setup frame needed
    }
    MacAddr to = kUs;
    // This is the address of chip 4 (10h + 4). The other eight take the frame only because they
    // are promiscuous.
    to[5] = 0x14;
    peer.send(frame(to, kPeer, 60));
    vpc::Cluster cl(wire);
    idle_guest(m);
    cl.add(m);
    cl.run(m.now_ns() + 200'000);
    for (unsigned i = 0; i < 9; ++i) {
      EXPECT_EQ(nics[i]->counters().rx_frames, 1u) << "promiscuous: every chip takes it";
      EXPECT_TRUE(nics[i]->irq_asserted());
      // Each chip holds its own request until its own status is cleared, so the shared line has to
      // stay up until the ninth has been acknowledged.
      m.io_write(uint16_t(bases[i] + 8 * CSR5), 4, ST_RI);
      EXPECT_EQ(nics[i]->irq_asserted(), false) << i;
    }
    EXPECT_FALSE(bus.irq_level(IRQ)) << "the shared line drops with the last";
  }
}

}  // namespace
