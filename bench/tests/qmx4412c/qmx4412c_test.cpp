// The QMX4412C Fast Ethernet controller model driven from the host as its
// driver would: identity and software reset, the internal PHY and an
// external one on the MII lines, the rings with ownership bits, the stop
// for want of receive buffers, the hash filter and the collision counters.
#include "vpc/qmx4412c.h"

#include "../kitnic/rig.h"

namespace {

using namespace kittest;
using vpc::Qmx4412c;
using Rig = KitRig<Qmx4412c>;

// Drives the network controller model through its registers, with descriptor rings in guest memory
// and a peer station on the wire. start resets the chip, builds both rings and enables it; send
// fills one transmit descriptor and asks the chip to look at it. The tests then let simulated time
// pass with run_ns before they examine descriptors, the status register at 34h and the frame
// counters. Ownership of a descriptor passes back and forth through bit 31 of its first dword, so
// the other fields must be ready before that bit is set.
constexpr MiiBits kMii = {0x01, 0x04, 0x08, 0x02};  // 40h: MDC, MDIO out, drive, MDIO in
// Buffers are 600h bytes apart, enough for the 1524 bytes each receive descriptor offers. The
// receive area may grow to 85 buffers before it would run into TX_BUF.
constexpr uint32_t RX_RING = 0x20000, TX_RING = 0x22000, RX_BUF = 0x30000, TX_BUF = 0x50000, BUF = 0x600;

void start(Rig& g, unsigned rx = 12, uint32_t config = 0x00040061) {
  g.wr(0x1C, 1);
  for (unsigned i = 0; i < rx; ++i) {
    uint32_t d = RX_RING + 32 * i;
    // Bit 31 gives the descriptor to the chip; transmit descriptors below start with zero, still
    // owned by the driver.
    g.m->wr32(d, 0x80000000u);
    g.m->wr32(d + 4, 1524);
    g.m->wr32(d + 8, RX_BUF + BUF * i);
    // Each descriptor holds the address of the next, and the modulo closes the ring: with three of
    // them, number 2 points back to number 0.
    g.m->wr32(d + 12, RX_RING + 32 * ((i + 1) % rx));
  }
  for (unsigned i = 0; i < 3; ++i) {
    uint32_t d = TX_RING + 32 * i;
    g.m->wr32(d, 0);
    g.m->wr32(d + 8, TX_BUF + BUF * i);
    g.m->wr32(d + 12, TX_RING + 32 * ((i + 1) % 3));
  }
  // Status bits are cleared by writing ones, done before the mask is set so that no old event
  // raises an interrupt.
  g.wr(0x34, 0xFFFFFFFF);
  g.wr(0x38, 0x806C);
  g.wr(0x2C, TX_RING);
  g.wr(0x30, RX_RING);
  g.wr(0x1C, 0x0008);
  // Written last, because it enables the receiver and transmitter, which need the ring addresses
  // already in place.
  g.wr(0x18, config);
}

void send(Rig& g, unsigned i, const Bytes& f) {
  uint32_t d = TX_RING + 32 * i, n = uint32_t(f.size());
  g.m->write(TX_BUF + BUF * i, f.data(), f.size());
  // The length goes in twice, at bit 0 and at bit 11. The fields stay apart only below 2048 bytes,
  // which the 1514-byte frames respect.
  g.m->wr32(d + 4, n | n << 11 | 0xBE000000u);
  // The ownership bit is set only after the data and length are in memory. Register 20h then makes
  // the chip poll the ring. Callers must use slots 0 to 2 in ring order, since start builds just
  // three.
  g.m->wr32(d, 0x80000000u);
  g.wr(0x20, 1);
}

TEST(Qmx4412c, IdentityResetAndStrap) {
  const uint16_t ids[][2] = {{0x1516, 0x0800}, {0x1516, 0x0803}, {0x1516, 0x0891}};
  for (auto& id : ids) {
    KitNic::Options o = identity(id[0], id[1], 3);
    o.iret_strap = true;
    Rig g(o);
    expect_identity(g, id[0], id[1], 3);
    EXPECT_EQ(g.io & 0xFF, 0) << "256-aligned";
    // The station address is read low byte first: four bytes from 00h and the last two from 04h.
    EXPECT_EQ(g.rd(0x00), uint32_t(kUs[0] | kUs[1] << 8 | kUs[2] << 16 | kUs[3] << 24));
    EXPECT_EQ(g.rd(0x04, 2), unsigned(kUs[4] | kUs[5] << 8));
    EXPECT_EQ(g.rd(0x18) & 1, 1u) << "the strap";
  }
  Rig g;
  EXPECT_EQ(g.rd(0x18) & 1, 0u);
  // These writes put known values in the registers, so the reads after the reset show which of
  // them it clears and which it keeps.
  g.wr(0x00, 0x44332211);
  g.wr(0x38, 0x806C);
  g.wr(0x18, 0x00040061);
  g.wr(0x08, 0xFFFFFFFF);
  g.wr(0x1C, 1);
  EXPECT_EQ(g.rd(0x00), 0x44332211u) << "the station address survives";
  EXPECT_EQ(g.rd(0x38), 0u);
  EXPECT_EQ(g.rd(0x18) & 0x00040061, 0u);
  EXPECT_EQ(g.rd(0x18) & 0x04008000, 0x04008000u) << "receiver and transmitter stopped";
  g.wr(0x1C, g.rd(0x1C) | 0x200);
  // Reading exactly 200h also shows that the reset bit written earlier has cleared itself.
  EXPECT_EQ(g.rd(0x1C), 0x200u);
}

TEST(Qmx4412c, InternalPhy) {
  KitNic::Options o;
  o.internal_phy = true;
  o.phy_options.gigabit = false;
  Rig g(o);
  EXPECT_EQ(g.rd(0x50) & 0xFFFF, 0x0302u);
  EXPECT_EQ(g.mii_read(0x40, kMii, 1, 1), -1) << "no PHY on the lines";
  EXPECT_EQ(g.rd(0x4E, 2) & 0x04, 0x04u);
  EXPECT_EQ(g.rd(0x4E, 2) & 0xF800, 0x7800u) << "abilities";
  EXPECT_EQ(g.rd(0x4C, 2) & 0x1020, 0x1020u) << "negotiating, complete";
  // The two link bits read 00100000h for 100 full and 00080000h for 10 half, so this mask
  // distinguishes the modes used here.
  EXPECT_EQ(g.rd(0x18) & 0x00180000, 0x00100000u) << "100 full";
  g.wr(0x54, 0x0020, 2);  // 10 half only
  g.wr(0x4C, 0, 2);
  g.wr(0x4C, 0x1200, 2);
  EXPECT_EQ(g.rd(0x18) & 0x00180000, 0x00080000u) << "10 half";
  // 2100h selects 100 Mbit/s (2000h) and full duplex (0100h) with the negotiation bit 1000h left
  // clear, so negotiation must not read as complete.
  g.wr(0x4C, 0x2100, 2);  // forced 100 full
  EXPECT_EQ(g.rd(0x4C, 2) & 0x0020, 0u) << "not negotiated";
  EXPECT_EQ(g.rd(0x18) & 0x00180000, 0x00100000u);
  g.wr(0x34, 0xFFFFFFFF);
  g.wr(0x38, 0x8000);
  g.nic->set_link(false);
  EXPECT_EQ(g.rd(0x34), 0x8000u);
  EXPECT_TRUE(g.pic_request());
  EXPECT_EQ(g.rd(0x4E, 2) & 0x04, 0u);
  g.nic->set_link(true);
  EXPECT_EQ(g.rd(0x4E, 2) & 0x04, 0x04u);
  g.nic->set_link(false);
  g.nic->set_link(true);
  // The link went down and came back with no read between. The first read reports the loss and
  // releases the latch, and the second shows the present state.
  EXPECT_EQ(g.rd(0x4E, 2) & 0x04, 0u) << "latched low: read twice";
  EXPECT_EQ(g.rd(0x4E, 2) & 0x04, 0x04u);
  g.wr(0x34, 0x8000);
  EXPECT_FALSE(g.pic_request());
}

TEST(Qmx4412c, ExternalPhyOnTheLines) {
  KitNic::Options o;
  o.phy_options.address = 7;
  o.phy_options.id1 = 0x0141;
  Rig g(o);
  EXPECT_EQ(g.rd(0x50) & 0xFFFF, 0u) << "no internal PHY";
  int found = -1;
  for (unsigned a = 0; a < 32 && found < 0; ++a) {
    int v = g.mii_read(0x40, kMii, a, 1);
    // Zero, a negative result and FFFFh all count as no PHY at that address, and the scan stops at
    // the first real answer.
    if (v > 0 && v != 0xFFFF) found = int(a);
  }
  EXPECT_EQ(found, 7);
  EXPECT_EQ(g.mii_read(0x40, kMii, 7, 2), 0x0141);
  EXPECT_EQ(g.mii_read(0x40, kMii, 7, 17), 0xAC00) << "1000 full";
  g.mii_write(0x40, kMii, 7, 9, 0);
  // Bits 15-14 give the speed, 10 for 1000 and 01 for 100. Clearing register 9 withdraws the
  // gigabit modes, so AC00h becomes 6C00h.
  EXPECT_EQ(g.mii_read(0x40, kMii, 7, 17), 0x6C00) << "100 full without 1000BASE-T";
  EXPECT_EQ(g.rd(0x40) & 0x0F, 0x02u) << "idle: nobody drives, the line floats high";
  // A read with the whole 16-bit header clocked (the turn-around undriven):
  // data bit 15 is on the line after the 16th rising edge, so each bit is
  // sampled while the clock is low, before the edge that moves to the next.
  auto read16 = [&](unsigned phy, unsigned reg, bool sample_before_edge) {
    g.mii_bits(0x40, kMii, 0xFFFFFFFFu, 32);
    // Fourteen header bits: start 01, read 10, then five bits each of PHY and register address.
    // PHY 7, register 2 gives 18E2h.
    g.mii_bits(0x40, kMii, 0x1800u | phy << 5 | reg, 14);
    g.mii_release(0x40, kMii);
    g.mii_release(0x40, kMii);
    unsigned v = 0;
    for (int k = 0; k < 16; ++k) {
      g.wr(0x40, 0, 1);
      if (sample_before_edge) v = v << 1 | g.mii_sample(0x40, kMii);
      g.wr(0x40, kMii.mdc, 1);
      if (!sample_before_edge) v = v << 1 | g.mii_sample(0x40, kMii);
    }
    g.wr(0x40, 0, 1);
    return v;
  };
  EXPECT_EQ(read16(7, 2, true), 0x0141u);
  // Each bit is taken one place late, so the result is 0141h shifted left with the floating 1 at
  // the end: 0282h + 1 = 0283h.
  EXPECT_EQ(read16(7, 2, false), 0x0283u) << "sampled after the edge: one bit late, the idle line last";
}

TEST(Qmx4412c, RingsWithOwnershipBits) {
  Rig g;
  start(g, 3);
  const MacAddr group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
  unsigned h = KitNic::address_crc(group.data()) >> 26;
  // The top six CRC bits pick one of 64 filter bits spread over two registers. A hash of 37 would
  // be bit 5 of the register at 0Ch.
  g.wr(0x08 + 4 * (h / 32), 1u << (h % 32));
  const Bytes a = frame(kUs, kPeer, 1514, 1);
  g.peer->send(a);
  g.peer->send(frame(vpc::kBroadcast, kPeer, 42, 2));
  g.peer->send(frame(group, kPeer, 64, 3));
  g.peer->send(frame({0x01, 0x00, 0x5E, 0x00, 0x00, 0x08}, kPeer, 64, 4));  // not in the hash
  g.run_ns(500'000);
  EXPECT_EQ(g.m->rd32(RX_RING), 0x00000C00u | 1518u << 16) << "first, last, with the check sequence";
  Bytes got(1518);
  g.m->read(RX_BUF, got.data(), got.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 1514), a);
  uint32_t fcs = Qmx4412c::fcs(a);
  EXPECT_EQ(got[1514] | got[1515] << 8 | got[1516] << 16 | uint32_t(got[1517]) << 24, fcs);
  // The 42-byte frame is padded to 60 bytes and the check sequence adds 4, hence 64.
  EXPECT_EQ(g.m->rd32(RX_RING + 32), 0x00002C00u | 64u << 16) << "broadcast, padded";
  EXPECT_EQ(g.m->rd32(RX_RING + 64), 0x00004C00u | 68u << 16) << "multicast";
  EXPECT_EQ(g.nic->counters().rx_frames, 3u);
  // All three buffers are now full, yet only "received" (04h) is set; 20h appears when a further
  // frame finds no buffer.
  EXPECT_EQ(g.rd(0x34) & 0x24, 0x04u);
  EXPECT_TRUE(g.pic_request());
  // No buffer: the receiver stops and says so; frames are lost until the driver restarts it.
  g.peer->send(frame(kUs, kPeer, 64, 5));
  g.run_ns(100'000);
  EXPECT_EQ(g.rd(0x34) & 0x20, 0x20u);
  EXPECT_EQ(g.rd(0x18) & 0x8000, 0x8000u) << "receiver stopped";
  // Returning a descriptor does not restart the receiver. The next frame is lost as well, which
  // makes two counted losses, and the descriptor stays untouched until register 24h is written.
  g.m->wr32(RX_RING, 0x80000000u);
  g.peer->send(frame(kUs, kPeer, 64, 6));
  g.run_ns(100'000);
  EXPECT_EQ(g.nic->counters().rx_no_buffer, 2u);
  EXPECT_EQ(g.m->rd32(RX_RING), 0x80000000u);
  g.wr(0x34, 0x24);
  g.wr(0x24, 1);
  g.peer->send(frame(kUs, kPeer, 64, 7));
  g.run_ns(100'000);
  EXPECT_EQ(g.m->rd32(RX_RING), 0x00000C00u | 68u << 16);
  // The payload depends on the frame's tag: 7 * 7 + 14 = 63 identifies the last frame, where tags
  // 5 and 6 would give 49 and 56.
  EXPECT_EQ(g.m->rd8(RX_BUF + 14), uint8_t(7 * 7 + 14));
  EXPECT_EQ(g.rd(0x18) & 0x8000, 0u);

  // Transmit: handed over with the ownership bit and a poll demand.
  std::vector<Bytes> fs = {frame(kPeer, kUs, 60, 1), frame(kPeer, kUs, 1514, 2)};
  g.wr(0x34, 0xFFFFFFFF);
  send(g, 0, fs[0]);
  send(g, 1, fs[1]);
  g.run_ns(500'000);
  ASSERT_EQ(g.peer->got.size(), 2u);
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_EQ(g.peer->got[i].bytes, fs[i]);
    EXPECT_EQ(g.m->rd32(TX_RING + 32 * i), 0u) << "handed back";
  }
  EXPECT_EQ(g.rd(0x34) & 0x108, 0x108u) << "sent, and nothing more to send";
  // The ring pointer has moved past the two sent descriptors to the third, at 22040h, so the next
  // send must use slot 2.
  EXPECT_EQ(g.rd(0x2C), TX_RING + 64u);
  g.nic->fail_transmits(1);
  send(g, 2, fs[0]);
  g.run_ns(100'000);
  EXPECT_EQ(g.peer->got.size(), 2u);
  EXPECT_EQ(g.m->rd32(TX_RING + 64), 0x2000u) << "aborted";
  // Reading this register clears it, so the count must be checked by the first read; the second
  // one proves the clearing.
  EXPECT_EQ(g.rd(0x48) >> 24, 1u);
  EXPECT_EQ(g.rd(0x48), 0u) << "cleared by reading";
  // Transmitter off: nothing goes.
  g.wr(0x18, g.rd(0x18) & ~0x40000u);
  send(g, 0, fs[0]);
  g.run_ns(100'000);
  EXPECT_EQ(g.peer->got.size(), 2u);
  EXPECT_EQ(g.rd(0x18) & 0x04000000, 0x04000000u);
}

TEST(Qmx4412c, ConfigurationFilters) {
  const MacAddr group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07}, stranger = {0x02, 0, 0, 0, 0, 0x55};
  struct Row {
    uint32_t config;
    bool all_hash;
    MacAddr dst;
    bool taken;
  };
  // Pairs of rows differ in one bit: dropping 40h refuses broadcasts, dropping 20h refuses
  // multicast even with a full hash table, 80h accepts any address, and without bit 0 nothing is
  // received. A multicast frame needs both 20h and its hash bit.
  const Row rows[] = {
      {0x00040061, false, kUs, true},    {0x00040061, false, stranger, false}, {0x00040061, false, vpc::kBroadcast, true},
      {0x00040021, false, vpc::kBroadcast, false}, {0x00040061, false, group, false}, {0x00040061, true, group, true},
      {0x00040041, true, group, false},  {0x000400E1, false, stranger, true},  {0x00040060, false, kUs, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.config << " " << vpc::mac_text(r.dst));
    Rig g;
    start(g, 2, r.config);
    // The hash registers are filled after start, because start begins by resetting the chip.
    if (r.all_hash) {
      g.wr(0x08, 0xFFFFFFFF);
      g.wr(0x0C, 0xFFFFFFFF);
    }
    g.peer->send(frame(r.dst, kPeer, 64));
    g.run_ns(100'000);
    EXPECT_EQ(g.nic->counters().rx_frames, r.taken ? 1u : 0u);
  }
}

}  // namespace
