// The ZR4400 gigabit controller model driven from the host as its driver
// would: identity, reset, EEPROM, the MII lines, the polled transmit list
// with its error halt, the receive ring, the filter, the interrupt status
// and the counters.
#include "vpc/zr4400.h"

#include "../kitnic/rig.h"

namespace {

using namespace kittest;
using vpc::Zr4400;
using Rig = KitRig<Zr4400>;

// The four masks follow the order given at the end of the line: clock, data out, output drive,
// data in. Data out and data in share 0x02, so the drive bit 0x04 tells whether the host is
// driving the line.
constexpr MiiBits kMii = {0x01, 0x02, 0x04, 0x02};  // 76h: MDC, MDIO out, drive, MDIO in
constexpr uint32_t RX_RING = 0x20000, TX_RING = 0x22000, RX_BUF = 0x30000, TX_BUF = 0x50000, BUF = 0x600;

// The driver's start-up: reset, rings, filter, MAC on, interrupts enabled.
void start(Rig& g, unsigned rx = 20, uint16_t buflen = 1524) {
  // The register is written as a whole, so its low 15 bits are read back first and the reset bits
  // are added to them. Bit 26 has to clear before the set-up below, because a reset zeroes
  // registers such as 1Ch and 5Ch.
  g.wr(0x30, (g.rd(0x30) & 0x7FFF) | 0x007F0000);
  ASSERT_TRUE(g.wait(0x30, 4, 1u << 26, 0));
  for (unsigned i = 0; i < rx; ++i) {
    // Receive descriptors lie 40 bytes apart: next pointer at +0, status at +8, buffer address at
    // +16, buffer length in the upper half of +20. The modulo closes the ring: with rx = 3,
    // descriptor 2 points back to RX_RING.
    uint32_t d = RX_RING + 40 * i;
    g.m->wr32(d, RX_RING + 40 * ((i + 1) % rx));
    g.m->wr32(d + 8, 0);
    g.m->wr32(d + 16, RX_BUF + BUF * i);
    g.m->wr32(d + 20, uint32_t(buflen) << 16);
  }
  for (unsigned i = 0; i < 6; ++i) {
    uint32_t d = TX_RING + 32 * i;
    g.m->wr32(d, TX_RING + 32 * ((i + 1) % 6));
    // Bit 31 is the done mark, so the chip finds nothing to send here until hand_over writes a
    // control word without it.
    g.m->wr32(d + 8, 0x80000000u);
    g.m->wr32(d + 16, TX_BUF + BUF * i);
  }
  g.wr(0x1A, 0x18, 1);
  g.wr(0x10, TX_RING);
  g.wr(0x1C, RX_RING);
  g.wr(0x26, 0x01, 1);
  g.wr(0x88, 0x15, 1);
  g.wr(0x00, 0x00010404);
  g.wr(0x6C, 0x09200000);
  // Writing ones acknowledges old events, so enabling interrupts on the next line does not raise a
  // request left over from the set-up.
  g.wr(0x5E, 0xFFFF, 2);
  g.wr(0x5C, 0x0786, 2);
}

// Gives descriptor i to the chip. The frame and its length go in first and the control word last,
// since the word without bit 31 is what makes the descriptor ready. The identifier sits in the low
// 16 bits, where the tests find it again afterwards.
void hand_over(Rig& g, unsigned i, const Bytes& f, uint16_t id) {
  uint32_t d = TX_RING + 32 * i;
  g.m->write(TX_BUF + BUF * i, f.data(), f.size());
  g.m->wr32(d + 20, uint32_t(f.size()) << 16);
  g.m->wr32(d + 8, 0x01820000u | id);
  g.rd(0x04, 1);
}

TEST(Zr4400, IdentityBarAndStationAddress) {
  const uint16_t ids[][2] = {{0x13F0, 0x1021}, {0x1186, 0x4000}, {0x13F0, 0x1023}, {0x1186, 0x4020}, {0x13F0, 0x1022}};
  for (auto& id : ids) {
    Rig g(identity(id[0], id[1], 0x41));
    expect_identity(g, id[0], id[1], 0x41);
    EXPECT_EQ(g.cfg(0x09, 4) & 0xFFFFFF, 0x020000u);
    EXPECT_EQ(g.cfg(0x3C, 1), unsigned(IRQ));
    EXPECT_EQ(g.cfg(0x3D, 1), 1u);
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(g.rd(0x78 + 2 * k, 2), unsigned(kUs[2 * k] | kUs[2 * k + 1] << 8));
    g.set_cfg(0x10, 0xFFFFFFFF);
    // After all ones are written, the address bits that stick give the size: FF01h has bits 8 and
    // up set, so the block is 100h ports, and bit 0 marks I/O space.
    EXPECT_EQ(g.cfg(0x10, 4) & 0xFFFF, 0xFF01u) << "256 ports";
  }
}

TEST(Zr4400, ResetKeepsTheStationAddressAndCanHang) {
  Rig g;
  // The values planted here are the ones compared after the reset: 78h and 88h must survive, while
  // 5Ch and 1Ch must return to 0.
  g.wr(0x78, 0x3412, 2);
  g.wr(0x5C, 0x0786, 2);
  g.wr(0x88, 0x15, 1);
  g.wr(0x1C, RX_RING);
  g.wr(0x30, 0x00004000 | 0x007F0000);
  EXPECT_EQ(g.rd(0x30) & 0x04000000, 0x04000000u) << "busy";
  EXPECT_EQ(g.rd(0x30) & 0x007F0000, 0u) << "reset bits read 0";
  ASSERT_TRUE(g.wait(0x30, 4, 1u << 26, 0));
  EXPECT_EQ(g.rd(0x30), 0x00004000u) << "option bits stay";
  EXPECT_EQ(g.rd(0x78, 2), 0x3412u);
  EXPECT_EQ(g.rd(0x88, 1), 0x15u);
  EXPECT_EQ(g.rd(0x5C, 2), 0u);
  EXPECT_EQ(g.rd(0x1C), 0u);
  g.nic->set_reset_stuck(true);
  g.wr(0x30, 0x007F0000);
  EXPECT_FALSE(g.wait(0x30, 4, 1u << 26, 0, 200)) << "a reset that never ends";
}

TEST(Zr4400, EepromReadsWordByWord) {
  KitNic::Options o;
  o.eeprom = Zr4400::default_eeprom(kPeer, 0x0053);
  o.eeprom[47] = 0xBEEF;
  Rig g(o);
  // The EEPROM carries kPeer instead of the rig's usual kUs, so this match shows that the station
  // address comes from the EEPROM.
  EXPECT_EQ(g.rd(0x78, 2), unsigned(kPeer[0] | kPeer[1] << 8)) << "loaded at power-on";
  auto word = [&](unsigned a) { return zr_eeprom_word(g, 0x48, a); };
  EXPECT_EQ(word(6), 0x0053);
  EXPECT_EQ(word(17), kPeer[2] | kPeer[3] << 8);
  EXPECT_EQ(word(47), 0xBEEF);
  // Starts a read of word 6 by hand. The busy bit has to be checked directly after this write,
  // while the read is still under way.
  g.wr(0x4A, 0x0200 | 6, 2);
  EXPECT_EQ(g.rd(0x4A, 2) & 0x8000, 0x8000u) << "busy while reading";
  g.nic->set_eeprom_stuck(true);
  EXPECT_EQ(word(6), -1);
}

TEST(Zr4400, MiiLinesReachThePhy) {
  struct Row {
    unsigned partner;
    uint8_t bits;  // 76h bits 4, 6, 7
  };
  KitNic::Options o;
  o.phy_options.address = 1;
  Rig g(o);
  EXPECT_EQ(g.mii_read(0x76, kMii, 0, 1), -1) << "nobody at address 0";
  EXPECT_EQ(g.mii_read(0x76, kMii, 1, 2), 0x0243);
  EXPECT_EQ(g.mii_read(0x76, kMii, 1, 1) & 0x24, 0x24);
  // Advertising 0041h leaves 10 Mbit/s full duplex as the one speed on offer, and clearing
  // register 9 withdraws gigabit. Both are needed for the 50h expected below.
  g.mii_write(0x76, kMii, 1, 4, 0x0041);
  EXPECT_EQ(g.mii_read(0x76, kMii, 1, 4), 0x0041);
  g.mii_write(0x76, kMii, 1, 9, 0);
  EXPECT_EQ(g.rd(0x76, 1) & 0xD0, 0x50u) << "10 Mbit/s full duplex";
  g.mii_write(0x76, kMii, 1, 4, 0x01E1);
  g.mii_write(0x76, kMii, 1, 9, 0x0300);
  EXPECT_EQ(g.rd(0x76, 1) & 0xD0, 0xD0u) << "1000 full";
  // With the link event alone enabled, a request in the loop below can come from no other cause.
  g.wr(0x5C, 0x0100, 2);
  // Bit 4 follows full duplex: 80h for 100 half, 90h for 100 full. The row with the link down sits
  // between them, so each row changes the link and must raise a new event after the old ones are
  // acknowledged.
  const Row rows[] = {{MiiPhy::A100H, 0x80}, {0, 0x00}, {MiiPhy::A100F, 0x90}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.partner);
    g.wr(0x5E, 0xFFFF, 2);
    g.nic->set_link(r.partner != 0, r.partner);
    EXPECT_EQ(g.rd(0x76, 1) & 0xD0, r.bits);
    EXPECT_EQ(g.rd(0x5E, 2), 0x0100u) << "link changed";
    EXPECT_TRUE(g.pic_request());
  }
}

TEST(Zr4400, TransmitListIsPolledAndHaltsOnAnError) {
  Rig g;
  start(g);
  std::vector<Bytes> fs;
  for (unsigned i = 0; i < 3; ++i) fs.push_back(frame(i == 1 ? vpc::kBroadcast : kPeer, kUs, 60 + 500 * i, uint8_t(i)));
  // The frames are 60, 560 and 1060 bytes long, 1680 in all, and the middle one is the broadcast.
  // The byte and broadcast counters below are checked against these numbers.
  for (unsigned i = 0; i < 3; ++i) hand_over(g, i, fs[i], uint16_t(0x100 + i));
  g.run_ns(500'000);
  ASSERT_EQ(g.peer->got.size(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(g.peer->got[i].bytes, fs[i]);
    EXPECT_EQ(g.m->rd32(TX_RING + 32 * i + 8), 0x81820100u + i) << "done, the rest as written";
  }
  // Descriptor 3 still carries the done mark from start, so the list pointer rests there.
  EXPECT_EQ(g.rd(0x10), TX_RING + 3 * 32u) << "waits at the next one";
  EXPECT_EQ(g.rd(0x60) & 0x1F, 0x01u);
  uint16_t st = uint16_t(g.rd(0x5A, 2));
  EXPECT_EQ(st & 0x0204, 0x0204u);
  EXPECT_FALSE(g.pic_request()) << "held low after the acknowledging read";
  EXPECT_EQ(g.rd(0x5E, 2) & 0x0204, 0u) << "acknowledged";
  EXPECT_EQ(g.rd(0xDC), 3u);
  EXPECT_EQ(g.rd(0xD0), 60u + 560 + 1060);
  EXPECT_EQ(g.rd(0xF6, 2), 1u);
  EXPECT_EQ(g.rd(0xD8), 560u);
  EXPECT_EQ(g.rd(0xDC), 0u) << "cleared by reading";
  // The read of 5Ah also held the request line low, so the enables are written again before the
  // aborted frame is expected to raise it.
  g.wr(0x5C, 0x0786, 2);

  // The next frame is aborted: its descriptor stays the chip's, the list halts.
  g.nic->fail_transmits(1);
  for (unsigned i = 3; i < 6; ++i) hand_over(g, i, frame(kPeer, kUs, 100, uint8_t(i)), uint16_t(0x200 + i));
  g.run_ns(500'000);
  EXPECT_EQ(g.peer->got.size(), 3u);
  // Bit 31 is still clear, unlike in the three finished descriptors, and the two frames queued
  // behind this one stay unsent.
  EXPECT_EQ(g.m->rd32(TX_RING + 32 * 3 + 8), 0x01820203u);
  EXPECT_EQ(g.rd(0x60) & 0x1F, 0x09u) << "valid, aborted";
  EXPECT_EQ(g.rd(0x5E, 2) & 0x0204, 0x0004u);
  EXPECT_TRUE(g.pic_request());
  EXPECT_EQ(g.rd(0xFC, 2), 1u);
  // Recovery as the driver makes it: transmit reset, restart, the list at the next frame.
  g.wr(0x30, g.rd(0x30) | 0x007C0000);
  ASSERT_TRUE(g.wait(0x30, 4, 1u << 26, 0));
  g.wr(0x44, 0x0FFF, 2);
  g.wr(0x26, 1, 1);
  g.wr(0x1A, 0x18, 1);
  g.wr(0x6C, 0x09200000);
  g.wr(0x00, 0x00010404);
  // Restarting at descriptor 4 steps over the aborted frame 3. Frames 4 and 5 follow, which brings
  // the total from three to five.
  g.wr(0x10, TX_RING + 32 * 4);
  g.run_ns(500'000);
  ASSERT_EQ(g.peer->got.size(), 5u);
  // Byte 14 is the first after the Ethernet header and depends on the frame's seed: 4 * 7 + 14 =
  // 42 for frame 4, where frame 3 would give 35.
  EXPECT_EQ(g.peer->got[3].bytes[14], uint8_t(4 * 7 + 14));
  // The MAC stopped, nothing is sent.
  g.wr(0x6C, 0x12000000);
  hand_over(g, 0, fs[0], 1);
  g.run_ns(200'000);
  EXPECT_EQ(g.peer->got.size(), 5u);
  EXPECT_EQ(g.rd(0x38, 2) & 0xC000, 0u);
}

TEST(Zr4400, ReceiveRingFilterAndCounters) {
  const MacAddr group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x07}, other = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x08},
                stranger = {0x02, 0x00, 0x00, 0x00, 0x00, 0x55};
  unsigned h = KitNic::address_crc(group.data()) & 63;
  // The two groups must fall on different hash bits, or the row expecting `other` to be refused
  // would prove nothing.
  ASSERT_NE(h, KitNic::address_crc(other.data()) & 63);
  const uint8_t pause[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x01};
  EXPECT_EQ(KitNic::address_crc(pause) & 63, 57u);
  struct Row {
    uint8_t mode;
    MacAddr dst;
    bool taken;
  };
  // Taking 0x15 as the base, 0x11 lacks bit 0x04 and loses broadcasts, 0x05 lacks 0x10 and loses
  // the hashed group, and 0x08 alone takes a stranger's frame.
  const Row rows[] = {
      {0x15, kUs, true},        {0x15, stranger, false}, {0x15, vpc::kBroadcast, true}, {0x15, group, true},
      {0x15, other, false},     {0x11, vpc::kBroadcast, false}, {0x05, group, false},   {0x08, stranger, true},
      {0x1D, other, true},      {0x00, kUs, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << int(r.mode) << " " << vpc::mac_text(r.dst));
    Rig g;
    start(g);
    g.wr(0x88, r.mode, 1);
    // The 64 hash bits span two 32-bit registers: a hash of 57 would go to 90h, bit 25.
    g.wr(0x8C + 4 * (h / 32), 1u << (h % 32));
    g.peer->send(frame(r.dst, kPeer, 64));
    g.run_ns(100'000);
    EXPECT_EQ(g.nic->counters().rx_frames, r.taken ? 1u : 0u);
    // In the status, bit 31 means done, bit 30 first part and bit 29 last part, with the length
    // below. A 64-byte frame in one buffer therefore gives E0000040h.
    EXPECT_EQ(g.m->rd32(RX_RING + 8), r.taken ? 0xE0000040u : 0u);
  }

  Rig g;
  start(g, 3);
  const Bytes a = frame(kUs, kPeer, 1514, 1), b = frame(vpc::kBroadcast, kPeer, 42, 2);
  g.peer->send(a);
  g.peer->send(b);
  g.run_ns(500'000);
  Bytes got(1514);
  g.m->read(RX_BUF, got.data(), got.size());
  EXPECT_EQ(got, a);
  EXPECT_EQ(g.m->rd32(RX_RING + 8), 0xE0000000u | 1514);
  EXPECT_EQ(g.m->rd32(RX_RING + 40 + 8), 0xE0000000u | 60) << "padded on the wire";
  EXPECT_EQ(g.rd(0x1C), RX_RING + 80u);
  EXPECT_EQ(g.rd(0x5E, 2) & 0x0410, 0x0410u);
  EXPECT_TRUE(g.pic_request());
  EXPECT_EQ(g.rd(0xB4), 1u);
  EXPECT_EQ(g.rd(0xBE, 2), 1u);
  EXPECT_EQ(g.rd(0xA8), 1574u);
  EXPECT_EQ(g.rd(0xB0), 60u);
  g.wr(0x5E, 0x0410, 2);
  EXPECT_FALSE(g.pic_request());

  // The third descriptor takes one frame; then the ring is full: dropped until re-armed.
  g.peer->send(frame(kUs, kPeer, 64, 3));
  // This frame finds no free descriptor: the third one took the frame before it, and the pointer
  // has wrapped to descriptor 0, which still holds an unread frame.
  g.peer->send(frame(kUs, kPeer, 64, 4));
  g.run_ns(200'000);
  EXPECT_EQ(g.nic->counters().rx_no_buffer, 1u);
  EXPECT_EQ(g.rd(0x1C), RX_RING);
  g.m->wr32(RX_RING + 16, RX_BUF + BUF * 2);  // re-armed with another buffer
  // Status 0 gives the descriptor back to the chip, so the new buffer address has to be in place
  // before this write.
  g.m->wr32(RX_RING + 8, 0);
  g.peer->send(frame(kUs, kPeer, 64, 5));
  g.run_ns(100'000);
  EXPECT_EQ(g.m->rd8(RX_BUF + BUF * 2 + 14), uint8_t(5 * 7 + 14)) << "into the buffer the descriptor names now";

  // A frame larger than its buffers spreads over them; receive errors reach the status.
  Rig s;
  // With 1000-byte buffers, the 100-byte frame fills descriptor 0 alone, and the 1514-byte frame
  // splits into 1000 bytes in descriptor 1 and 514 in descriptor 2.
  start(s, 4, 1000);
  s.nic->corrupt_receives(1, Zr4400::RS_ALIGNMENT);
  s.peer->send(frame(kUs, kPeer, 100, 6));
  s.peer->send(frame(kUs, kPeer, 1514, 7));
  s.run_ns(500'000);
  EXPECT_EQ(s.m->rd32(RX_RING + 8), 0xE0040064u) << "alignment error";
  EXPECT_EQ(s.m->rd32(RX_RING + 40 + 8), 0xC0000000u | 1000) << "first part";
  EXPECT_EQ(s.m->rd32(RX_RING + 80 + 8), 0xA0000000u | 514) << "last part";
}

}  // namespace

namespace {

TEST(Zr4400, StatisticsInterruptAtHalfACounter) {
  Rig g;
  zr_stats_at_half(g, 0x5C, 0xCC, 2, 0x8000);
  EXPECT_EQ(g.rd(0xCC, 2), 0u) << "cleared by reading";
  // Reading the counter clears the count; the event in the status register is acknowledged
  // separately by this write, after which the request must be gone.
  g.wr(0x5E, 0x0080, 2);
  EXPECT_FALSE(g.pic_request());
}

}  // namespace
