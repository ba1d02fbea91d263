// The Velquar gigabit controller model driven from the host as its driver
// would: identity, reset and the locked station address, the transmit and
// receive rings with their wrap, errors and the missing descriptor, the
// filter with both hash byte orders, the PHY through PHYAR, the timer.
#include "vpc/velquar.h"

#include "vpc/kitnic.h"
#include "../kitnic/rig.h"

namespace {

using kittest::Bytes;
using kittest::frame;
using kittest::kPeer;
using vpc::Velquar;
using Rig = kittest::KitRig<Velquar>;

constexpr vpc::MacAddr kUs = {0x02, 0x00, 0x00, 0x56, 0x51, 0x01};
// Eight descriptors of 16 bytes take 0x80 bytes, so the two rings stay apart. BUF is 1600 bytes,
// so eight transmit buffers end at 0x33200, well below RX_BUF. The longest frame the ring tests
// send is 1243 bytes, which leaves room for its FCS.
constexpr uint32_t TX_RING = 0x20000, RX_RING = 0x21000, TX_BUF = 0x30000, RX_BUF = 0x40000, BUF = 0x640;
constexpr unsigned kRing = 8;

uint32_t desc(Rig& g, uint32_t ring, unsigned i) { return g.m->rd32(ring + 16 * i); }

// Resets the chip, then leaves every receive descriptor owned by the chip and every transmit
// descriptor owned by the host. A failed ASSERT_TRUE in here returns from this helper only; the
// calling test carries on.
void start(Rig& g, uint32_t rcr = 0x0E) {
  g.wr(0x37, 0x10, 1);
  ASSERT_TRUE(g.wait(0x37, 1, 0x10, 0));
  for (unsigned i = 0; i < kRing; ++i) {
    const uint32_t eor = i + 1 == kRing ? Velquar::D_EOR : 0;
    g.m->wr32(RX_RING + 16 * i, Velquar::D_OWN | eor | BUF);
    g.m->wr32(RX_RING + 16 * i + 8, RX_BUF + BUF * i);
    g.m->wr32(TX_RING + 16 * i, eor);
    g.m->wr32(TX_RING + 16 * i + 8, TX_BUF + BUF * i);
  }
  g.wr(0x20, TX_RING);
  g.wr(0xE4, RX_RING);
  // The ring addresses are already written, so the chip finds valid descriptors as soon as it
  // runs.
  g.wr(0x37, 0x0C, 1);
  g.wr(0x44, rcr);
  // Old status is cleared before the mask is opened, so a stale event can't raise the interrupt.
  g.wr(0x3E, 0xFFFF, 2);
  g.wr(0x3C, 0x00DF, 2);
}

// Hands transmit descriptor i over with frame f.
void hand_over(Rig& g, unsigned i, const Bytes& f) {
  // The frame goes into memory before the descriptor, because once D_OWN is set the chip may read
  // the buffer. Nothing checks the size: f must fit in BUF bytes.
  g.m->write(TX_BUF + BUF * i, f.data(), f.size());
  // The write below replaces the whole word, so the end mark of descriptor 7 has to be set again
  // or the ring would no longer wrap there.
  const uint32_t eor = i + 1 == kRing ? Velquar::D_EOR : 0;
  g.m->wr32(TX_RING + 16 * i, Velquar::D_OWN | eor | Velquar::D_FS | Velquar::D_LS | uint32_t(f.size()));
}

TEST(Velquar, IdentityResetAndTheLockedStationAddress) {
  for (uint16_t dev : {0x8169, 0x8168, 0x8167, 0x8136}) {
    Velquar::Options o;
    o.device = dev;
    o.family = 0x34000000;
    Rig g(o);
    EXPECT_EQ(g.cfg(0x00, 4), uint32_t(dev) << 16 | 0x10EC);
    EXPECT_EQ(g.rd(0x40) & 0x7C800000u, 0x34000000u);
    g.wr(0x37, 0x10, 1);
    // Reset takes simulated time: the bit still reads set right after the write, hence the wait.
    EXPECT_TRUE(g.rd(0x37, 1) & 0x10);
    EXPECT_TRUE(g.wait(0x37, 1, 0x10, 0));
    // The register is little endian, so the bytes 02 00 00 56 that begin kUs read as 0x56000002.
    EXPECT_EQ(g.rd(0x00), 0x56000002u);
    g.wr(0x00, 0x1234, 2);
    EXPECT_EQ(g.rd(0x00, 2), 0x0002u);  // locked: kept
    g.wr(0x50, 0xC0, 1);
    g.wr(0x00, 0x1234, 2);
    g.wr(0x50, 0x00, 1);
    EXPECT_EQ(g.rd(0x00, 2), 0x1234u);
  }
}

TEST(Velquar, TransmitWalksTheRingAndWrapsAtItsEnd) {
  Rig g;
  start(g);
  std::vector<Bytes> sent;
  // Twelve frames over eight descriptors: n = 8 reuses descriptor 0. Lengths run from 60 to 1127
  // bytes.
  for (unsigned n = 0; n < 12; ++n) {
    const unsigned i = n % kRing;
    sent.push_back(frame(kPeer, kUs, 60 + 97 * n, uint8_t(n)));
    hand_over(g, i, sent.back());
    g.wr(0x38, 0x40, 1);
    g.run_ns(200000);
    EXPECT_FALSE(desc(g, TX_RING, i) & Velquar::D_OWN);
  }
  ASSERT_EQ(g.peer->got.size(), sent.size());
  for (size_t k = 0; k < sent.size(); ++k) EXPECT_EQ(g.peer->got[k].bytes, sent[k]) << k;
  EXPECT_TRUE(g.rd(0x3E, 2) & Velquar::ISR_TOK);
  EXPECT_TRUE(g.pic_request());
  // With the link down nothing leaves, and the descriptor still comes back.
  g.nic->set_link(false);
  // Twelve frames were sent, so the chip's next descriptor is 12 % 8 = 4.
  hand_over(g, 4, frame(kPeer, kUs, 100));
  g.wr(0x38, 0x40, 1);
  g.run_ns(200000);
  EXPECT_FALSE(desc(g, TX_RING, 4) & Velquar::D_OWN);
  EXPECT_EQ(g.peer->got.size(), sent.size());
  EXPECT_EQ(g.rd(0x6C, 1) & 0x02, 0u);
}

TEST(Velquar, ReceiveFillsOwnedDescriptorsWithTheirFcs) {
  Rig g;
  start(g);
  std::vector<Bytes> sent;
  for (unsigned n = 0; n < 10; ++n) {
    sent.push_back(frame(kUs, kPeer, 64 + 131 * n, uint8_t(n)));
    ASSERT_TRUE(g.peer->send(sent.back()));
    g.run_ns(200000);
    const unsigned i = n % kRing;
    const uint32_t d = desc(g, RX_RING, i);
    ASSERT_FALSE(d & Velquar::D_OWN) << n;
    // The length counts the four FCS bytes: the first frame, 64 bytes, reports 68.
    EXPECT_EQ(d & Velquar::D_LEN, sent.back().size() + 4);
    EXPECT_EQ(d & (Velquar::D_FS | Velquar::D_LS), Velquar::D_FS | Velquar::D_LS);
    Bytes got(sent.back().size());
    g.m->read(RX_BUF + BUF * i, got.data(), got.size());
    EXPECT_EQ(got, sent.back());
    // Given back to the chip.
    g.m->wr32(RX_RING + 16 * i, Velquar::D_OWN | (i + 1 == kRing ? Velquar::D_EOR : 0) | BUF);
  }
  EXPECT_TRUE(g.rd(0x3E, 2) & Velquar::ISR_ROK);
  // An errored frame: RES and RER; then good frames again.
  g.wr(0x3E, 0xFFFF, 2);
  g.nic->corrupt_receives(1);
  g.peer->send(frame(kUs, kPeer, 200));
  g.run_ns(200000);
  // Ten good frames came first, so the bad one lands in descriptor 2.
  EXPECT_TRUE(desc(g, RX_RING, 10 % kRing) & Velquar::D_RES);
  EXPECT_TRUE(g.rd(0x3E, 2) & Velquar::ISR_RER);
  // No owned descriptor: RDU, the frame lost.
  for (unsigned i = 0; i < kRing; ++i) g.m->wr32(RX_RING + 16 * i, (i + 1 == kRing ? Velquar::D_EOR : 0) | BUF);
  // Clears the earlier events, so the status read below belongs to this frame.
  g.wr(0x3E, 0xFFFF, 2);
  g.peer->send(frame(kUs, kPeer, 200));
  g.run_ns(200000);
  EXPECT_TRUE(g.rd(0x3E, 2) & Velquar::ISR_RDU);
  EXPECT_EQ(g.nic->counters().rx_no_descriptor, 1u);
}

TEST(Velquar, MulticastHashInBothByteOrders) {
  const vpc::MacAddr group = {0x01, 0x00, 0x5E, 0x11, 0x22, 0x33};
  // The top six CRC bits give an index from 0 to 63.
  const unsigned index = vpc::KitNic::address_crc(group.data()) >> 26;
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "newer chip" : "older chip");
    Velquar::Options o;
    o.family = newer ? Velquar::TCR_NEWER : 0;
    Rig g(o);
    start(g);
    // Returns how many frames the filter let through for one multicast send.
    auto got = [&] {
      const uint64_t before = g.nic->counters().rx_frames;
      g.peer->send(frame(group, kPeer, 80));
      g.run_ns(200000);
      return g.nic->counters().rx_frames - before;
    };
    EXPECT_EQ(got(), 0u);
    // Index 42, for example, is bit 2 of byte 5 on an older chip and of byte 2 on a newer one.
    const unsigned byte = newer ? 7 - (index >> 3) : index >> 3;
    g.wr(0x08 + byte, 1u << (index & 7), 1);
    EXPECT_EQ(got(), 1u);
    g.wr(0x08 + byte, 0, 1);
    g.wr(0x08 + (7 - byte), 1u << (index & 7), 1);
    EXPECT_EQ(got(), byte == 7 - byte ? 1u : 0u);  // the other order misses
  }
}

TEST(Velquar, PhyThroughPhyarAndTheTimer) {
  Rig g;
  g.wr(0x60, 0x00030000);  // read register 3
  // Bit 31 works both ways: a read starts with it clear and sets it when the data is ready, while
  // a write starts with it set and clears it when done.
  EXPECT_FALSE(g.rd(0x60) & 0x80000000u);
  ASSERT_TRUE(g.wait(0x60, 4, 0x80000000u, 0x80000000u));
  EXPECT_EQ(g.rd(0x60) & 0xFFFF, g.nic->phy().read(3));
  g.wr(0x60, 0x80040000u | 0x01E1);  // write the advertisement
  ASSERT_TRUE(g.wait(0x60, 4, 0x80000000u, 0));
  EXPECT_EQ(g.nic->phy().read(4) & 0x01E0, 0x01E0);
  EXPECT_EQ(g.rd(0x6C, 1) & 0x13, 0x13u);  // link, full duplex, 1000 Mb/s
  g.wr(0x48, 0);
  g.run_ns(1'000'000);
  const uint32_t t = g.rd(0x48);
  // One millisecond at 33 MHz is 33000 ticks; the margin of 100 is about 3 microseconds.
  EXPECT_GE(t, 33000u - 100);
  EXPECT_LE(t, 33000u + 100);
}

}  // namespace
