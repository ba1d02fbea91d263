// The ZR440 10/100 controller model driven from the host as its driver
// would: identity, reset, EEPROM and its configuration list, the MII lines,
// the linked transmit list with its status register, the receive ring, the
// filter and the counters.
#include "vpc/zr440.h"

#include "../kitnic/rig.h"

namespace {

using namespace kittest;
using vpc::Zr440;
using Rig = KitRig<Zr440>;

constexpr MiiBits kMii = {0x01, 0x02, 0x04, 0x02};  // 5Eh: MDC, MDIO out, drive, MDIO in
constexpr uint32_t RX_RING = 0x20000, TX_RING = 0x22000, RX_BUF = 0x30000, TX_BUF = 0x50000, BUF = 0x600;

void start(Rig& g, unsigned rx = 20) {
  g.wr(0x30, 0x00FF0000);
  ASSERT_TRUE(g.wait(0x30, 4, 1u << 26, 0));
  for (unsigned i = 0; i < rx; ++i) {
    uint32_t d = RX_RING + 32 * i;
    g.m->wr32(d, RX_RING + 32 * ((i + 1) % rx));
    g.m->wr32(d + 4, 0x000005F4);
    g.m->wr32(d + 8, RX_BUF + BUF * i);
    g.m->wr32(d + 12, 0x800005F4);
  }
  for (unsigned i = 0; i < 6; ++i) {
    g.m->wr32(TX_RING + 32 * i + 4, 0x00010000);
    g.m->wr32(TX_RING + 32 * i + 8, TX_BUF + BUF * i);
  }
  g.wr(0x00, g.rd(0x00) | 0x00020000);
  g.wr(0x0A, 0x32, 1);
  g.wr(0x10, RX_RING);
  g.wr(0x5C, 0x15, 1);
  g.wr(0x52, 0x0920, 2);
  g.wr(0x4E, 0xFFFF, 2);
  g.wr(0x4C, 0x0782, 2);
}

// Hands descriptor i over with its next 0; the driver links it to the previous one or writes 04h.
void hand_over(Rig& g, unsigned i, const Bytes& f) {
  uint32_t d = TX_RING + 32 * i;
  g.m->write(TX_BUF + BUF * i, f.data(), f.size());
  g.m->wr32(d + 12, uint32_t(f.size()) | 0x80000000u);
  g.m->wr32(d, 0);
  g.m->wr32(d + 4, 0x80000002u);
}

TEST(Zr440, IdentityEepromAndReset) {
  const uint16_t ids[][2] = {{0x13F0, 0x0201}, {0x13F0, 0x0200}, {0x1186, 0x1002}};
  for (auto& id : ids) {
    Rig g(identity(id[0], id[1], 0x30));
    expect_identity(g, id[0], id[1], 0x30);
    EXPECT_EQ(g.rd(0x54, 2), unsigned(kUs[0] | kUs[1] << 8));
    g.set_cfg(0x10, 0xFFFFFFFF);
    EXPECT_EQ(g.cfg(0x10, 4) & 0xFFFF, 0xFF81u) << "128 ports";
  }
  KitNic::Options o;
  o.eeprom = Zr440::default_eeprom(kPeer, 0x0080, 0x5A);
  o.iret_strap = true;
  Rig g(o);
  auto word = [&](unsigned a) { return zr_eeprom_word(g, 0x34, a); };
  EXPECT_EQ(word(1), 0x0080) << "the ASIC word";
  EXPECT_EQ(word(24), 0x3403) << "option entry, the next at byte 52";
  EXPECT_EQ(word(25), 0x5A);
  EXPECT_EQ(word(26), 0x0001) << "end of the list";
  EXPECT_EQ(word(63), 0);
  EXPECT_EQ(g.rd(0x52, 2) & 0x2000, 0x2000u) << "the strap";
  EXPECT_EQ(g.rd(0x54, 2), unsigned(kPeer[0] | kPeer[1] << 8));
  // Reset: busy, then the station address and the option byte are still there.
  g.wr(0x45, 0x5A, 1);
  g.wr(0x56, 0x7788, 2);
  g.wr(0x4C, 0x0782, 2);
  g.wr(0x30, 0x0080 | 0x00FF0000);
  EXPECT_EQ(g.rd(0x30), 0x04000080u);
  ASSERT_TRUE(g.wait(0x30, 4, 1u << 26, 0));
  EXPECT_EQ(g.rd(0x56, 2), 0x7788u);
  EXPECT_EQ(g.rd(0x45, 1), 0x5Au);
  EXPECT_EQ(g.rd(0x4C, 2), 0u);
  g.nic->set_eeprom_stuck(true);
  EXPECT_EQ(word(1), -1);
}

TEST(Zr440, MiiLinesAndLinkBits) {
  KitNic::Options o;
  o.phy_options.gigabit = false;
  o.phy_options.address = 3;
  Rig g(o);
  EXPECT_EQ(g.mii_read(0x5E, kMii, 2, 1), -1);
  EXPECT_EQ(g.mii_read(0x5E, kMii, 3, 2), 0x0243);
  EXPECT_EQ(g.rd(0x5E, 1) & 0xE0, 0xE0u) << "link, 100, full";
  g.mii_write(0x5E, kMii, 3, 0, 0x0000);  // forced 10 half
  EXPECT_EQ(g.rd(0x5E, 1) & 0xE0, 0x80u);
  EXPECT_EQ(g.rd(0x4E, 2) & 0x0100, 0x0100u) << "link changed";
  g.wr(0x4E, 0x0100, 2);
  g.wr(0x4C, 0x0100, 2);
  g.nic->set_link(false);
  EXPECT_EQ(g.rd(0x5E, 1) & 0xE0, 0u);
  EXPECT_TRUE(g.pic_request());
  g.wr(0x4E, 0x0100, 2);
  EXPECT_FALSE(g.pic_request());
}

TEST(Zr440, LinkedTransmitListAndItsStatus) {
  Rig g;
  start(g);
  std::vector<Bytes> fs;
  for (unsigned i = 0; i < 4; ++i) fs.push_back(frame(i == 2 ? vpc::kBroadcast : kPeer, kUs, 60 + 300 * i, uint8_t(i)));
  // Frame 0 while the list is idle: 04h. Frame 1 linked while frame 0 is on the wire;
  // frame 2 linked after the chip reached the end of the list (found by polling).
  hand_over(g, 0, fs[0]);
  g.wr(0x04, TX_RING);
  hand_over(g, 1, fs[1]);
  g.m->wr32(TX_RING, TX_RING + 32);
  g.run_ns(300'000);
  ASSERT_EQ(g.peer->got.size(), 2u);
  hand_over(g, 2, fs[2]);
  g.m->wr32(TX_RING + 32, TX_RING + 64);
  g.run_ns(300'000);
  ASSERT_EQ(g.peer->got.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(g.peer->got[i].bytes, fs[i]);
    EXPECT_EQ(g.m->rd32(TX_RING + 32 * i + 4), 0x80010002u) << "done";
  }
  for (unsigned i = 0; i < 3; ++i) {
    uint16_t st = uint16_t(g.rd(0x46, 2));
    EXPECT_EQ(st, 0x0000u) << "identifier 0 (frame control bits 2-9), no error";
    g.wr(0x46, st, 2);
  }
  EXPECT_EQ(g.rd(0x4E, 2) & 0x0204, 0x0204u);
  EXPECT_EQ(g.rd(0x70, 2), 3u);
  EXPECT_EQ(g.rd(0x7C, 1), 1u);
  uint32_t bytes = g.rd(0x6C, 2);
  bytes += (g.rd(0x6E, 2) & 0x0F) << 16;
  EXPECT_EQ(bytes, 60u + 360 + 660);
  EXPECT_EQ(g.rd(0x6C, 2), 0u) << "cleared by reading";

  // An aborted frame: done, reported with its identifier, the engine halts.
  g.nic->fail_transmits(1);
  hand_over(g, 3, fs[3]);
  g.m->wr32(TX_RING + 32 * 3 + 4, 0x80000002u | 0x15 << 2);
  g.m->wr32(TX_RING + 64, TX_RING + 96);
  hand_over(g, 4, fs[0]);
  g.m->wr32(TX_RING + 96, TX_RING + 128);
  g.run_ns(300'000);
  EXPECT_EQ(g.peer->got.size(), 3u);
  EXPECT_EQ(g.m->rd32(TX_RING + 96 + 4) & 0x00010000, 0x00010000u);
  EXPECT_EQ(g.rd(0x46, 2), 0x1508u) << "identifier 15h, aborted";
  g.wr(0x46, 0x1508, 2);
  EXPECT_EQ(g.rd(0x7B, 1), 1u);
  g.wr(0x30, g.rd(0x30) | 0x007C0000);
  ASSERT_TRUE(g.wait(0x30, 4, 1u << 26, 0));
  g.wr(0x16, 0x0032, 2);
  g.wr(0x0A, 0x32, 1);
  g.wr(0x52, 0x0920, 2);
  g.wr(0x00, 0x00020A00);
  g.wr(0x04, TX_RING + 128);
  g.run_ns(300'000);
  ASSERT_EQ(g.peer->got.size(), 4u);
  EXPECT_EQ(g.peer->got[3].bytes, fs[0]);
}

TEST(Zr440, ReceiveRingFilterAndCounters) {
  const MacAddr group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07};
  unsigned h = KitNic::address_crc(group.data()) & 63;
  Rig g;
  start(g, 2);
  const MacAddr other = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x08};
  ASSERT_NE(KitNic::address_crc(other.data()) & 63, h);
  g.wr(0x60 + 2 * (h / 16), 1u << (h % 16), 2);
  const Bytes a = frame(kUs, kPeer, 1514, 1), b = frame(group, kPeer, 70, 2);
  g.peer->send(frame(other, kPeer, 64, 9));
  g.run_ns(100'000);
  EXPECT_EQ(g.nic->counters().rx_frames, 0u) << "a group not in the hash";
  g.peer->send(a);
  g.peer->send(b);
  g.peer->send(frame(kUs, kPeer, 64, 3));  // the ring is full
  g.run_ns(500'000);
  EXPECT_EQ(g.m->rd32(RX_RING + 4), 0x8000u | 1514);
  EXPECT_EQ(g.m->rd32(RX_RING + 32 + 4), 0x8000u | 70);
  Bytes got(70);
  g.m->read(RX_BUF + BUF, got.data(), got.size());
  EXPECT_EQ(got, b);
  EXPECT_EQ(g.rd(0x10), RX_RING);
  EXPECT_EQ(g.rd(0x4E, 2) & 0x0410, 0x0410u);
  EXPECT_EQ(g.rd(0x72, 2), 2u);
  EXPECT_EQ(g.rd(0x7F, 1), 1u);
  EXPECT_EQ(g.rd(0x79, 1), 1u) << "one lost";
  EXPECT_EQ(g.rd(0x68) & 0xFFFFF, 1584u) << "bytes, 20 bits";
  // Re-armed, the descriptor takes the next frame; errors are marked with bit 14.
  g.m->wr32(RX_RING + 4, 0x000005F4);
  g.nic->corrupt_receives(1, Zr440::RS_CRC);
  g.peer->send(frame(kUs, kPeer, 64, 4));
  g.run_ns(100'000);
  EXPECT_EQ(g.m->rd32(RX_RING + 4), 0x8000u | 0x4000 | 0x80000 | 64);
  // Promiscuous takes a stranger's frame; a station address change moves the filter.
  g.m->wr32(RX_RING + 32 + 4, 0x000005F4);
  g.wr(0x5C, 0x08, 1);
  g.peer->send(frame({0x02, 0, 0, 0, 0, 0x55}, kPeer, 64, 5));
  g.run_ns(100'000);
  EXPECT_EQ(g.m->rd32(RX_RING + 32 + 4) & 0x8000, 0x8000u);
}

}  // namespace

namespace {

TEST(Zr440, StatisticsInterruptAtHalfACounter) {
  Rig g;
  zr_stats_at_half(g, 0x4C, 0x79, 1, 0x80);
  EXPECT_EQ(g.rd(0x78, 2), 0u) << "both bytes read: cleared";
}

}  // namespace
