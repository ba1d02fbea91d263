// The gigabit controller model driven from the host as its driver would:
// identification, reset, the transmit and receive queues with their
// descriptors in guest memory, the address filter, the timers, and the PHY
// with link changes and the interrupt they raise.
#include "rig.h"

namespace {

using namespace gigtest;

// Each row builds a fresh rig, so nothing written for one build reaches the next. Configuration
// space goes through the bus, chip registers through the I/O window in Rig::rd.
TEST(GigNic, IdentityOfBothBuilds) {
  struct Row {
    const char* what;
    GigNic::Options o;
    uint16_t vendor, device;
  };
  GigNic::Options twoport;
  twoport.ports = 2;
  twoport.name = "";
  const std::vector<Row> rows = {{"qarnd", {}, 0x11AB, 0x4320},
                                 {"nrx880", GigNic::Options::oem(), 0x1186, 0x4C00},
                                 {"two ports, no product name", twoport, 0x11AB, 0x4320}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Rig g(r.o);
    auto cfg = [&](unsigned reg, unsigned size) { return g.cfg(reg, size); };
    EXPECT_EQ(cfg(0x00, 2), r.vendor);
    EXPECT_EQ(cfg(0x02, 2), r.device);
    // The dword read starts at offset 9, so its low three bytes are the class code and the mask
    // drops the byte from 0x0C. 0x020000 is the PCI class for an Ethernet controller.
    EXPECT_EQ(cfg(0x09, 4) & 0xFFFFFF, 0x020000u);
    EXPECT_EQ(cfg(0x10, 4) & 1, 0u) << "BAR0 memory";
    EXPECT_EQ(cfg(0x14, 4) & 1, 1u) << "BAR1 I/O";
    EXPECT_EQ(cfg(0x3C, 1), unsigned(IRQ));
    EXPECT_EQ(cfg(0x3D, 1), 1u);
    EXPECT_EQ(g.rd(0x11B, 1), 0xB0u) << "chip id";
    EXPECT_EQ(g.rd(0x11A, 1), r.o.ports == 1 ? 0x11u : 0x10u) << "revision, one-port bit";
    EXPECT_EQ(g.rd(0x119, 1), unsigned('T'));
    EXPECT_EQ(g.rd(0x11C, 1), 128u) << "512 KB";
    EXPECT_EQ(g.rd(0x3FC), 0x04000000u);
    for (unsigned p = 0; p < r.o.ports; ++p)
      for (unsigned k = 0; k < 6; ++k) {
        // Ports differ only in the last address byte: kUs ends in 0x01, so port 0 expects 0x01
        // there and port 1 expects 0x02.
        uint8_t want = uint8_t(kUs[k] + (k == 5 ? p : 0));
        EXPECT_EQ(g.rd(0x100 + 8 * p + k, 1), want) << "permanent address";
        // The station address sits in three 16-bit registers spaced four bytes apart, low byte
        // first. For k = 3 this reads the word at +4 and takes its high byte.
        EXPECT_EQ(g.rd(MAC + 0x1000 * p + 0x1C + 4 * (k / 2), 2) >> (8 * (k % 2)) & 0xFF, want) << "station address";
      }
    // The same register through the window: dword, word, byte, and the window left in place.
    g.wr(0x140, 0x5AA5C33Cu);
    EXPECT_EQ(g.rd(0x140), 0x5AA5C33Cu);
    EXPECT_EQ(g.rd(0x142, 2), 0x5AA5u);
    EXPECT_EQ(g.rd(0x141, 1), 0xC3u);
    // This read bypasses Rig::rd and leaves the window register alone. 0x140 >> 7 is window 2 and
    // 0x140 & 0x7F is 0x40, so the register shows at port io + 0x80 + 0x40 = io + 0xC0.
    EXPECT_EQ(g.m->io_read(uint16_t(g.io + 0xC0), 4), 0x5AA5C33Cu) << "window still at 2";
    // Product name from the vital product data, four bytes at a time.
    std::string vpd;
    for (uint16_t a = 0; a < 64; a += 4) {
      // Writing an address with bit 15 clear asks for a read, and the chip sets that bit when the
      // four bytes are ready at 0x54. Addresses here stay below 64, so the bit is clear in each
      // request.
      g.set_cfg(0x52, a, 2);
      ASSERT_TRUE(cfg(0x52, 2) & 0x8000);
      uint32_t d = cfg(0x54, 4);
      for (int k = 0; k < 4; ++k) vpd.push_back(char(d >> (8 * k)));
    }
    EXPECT_EQ(cfg(0x34, 1), 0x50u);
    EXPECT_EQ(cfg(0x50, 1), 0x03u);
    if (r.o.name.empty()) {
      EXPECT_EQ(uint8_t(vpd[0]), 0x78) << "no identifier string";
    } else {
      // Tag 0x82 opens the identifier string, followed by a two-byte length and then the text at
      // offset 3. Only the low length byte is used and 64 bytes were read, so a name longer than
      // 61 characters would fail here.
      ASSERT_EQ(uint8_t(vpd[0]), 0x82);
      EXPECT_EQ(vpd.substr(3, uint8_t(vpd[1])), r.o.name);
    }
  }
}

TEST(GigNic, ResetRestoresPowerOnState) {
  Rig g;
  EXPECT_EQ(g.rd(CTRL), 2u) << "running";
  EXPECT_EQ(g.rd(SRC), 0u);
  EXPECT_EQ(g.rd(MASK), 0u);
  EXPECT_EQ(g.rd(RXCTL, 2), 0xC000u);
  // From here to the timer start, state is changed in several blocks of the chip: mask, scratch
  // value, station address, receive control, a queue and the timer. Each must differ from its
  // reset value, or the checks after the reset would prove nothing.
  g.wr(MASK, 0xBFFFFBEF);
  g.wr(0x140, 0x12345678);
  g.wr(SA1, 0x1111, 2);
  g.wr(RXCTL, 0, 2);
  g.wr(TXQ + QDESC, TX_RING);
  // 1000 counts at 125 MHz last 8 us, so the 100 us run at the end would see the interrupt had the
  // timer survived the reset.
  g.wr(0x130, 1000);
  g.wr(0x138, 4);
  // The low bits act as commands: writing 1 enters reset and writing 2 leaves it, and the register
  // then reads back as the state reached.
  g.wr(CTRL, 1, 1);
  EXPECT_EQ(g.rd(CTRL), 1u) << "held in reset";
  g.wr(CTRL, 2, 1);
  EXPECT_EQ(g.rd(CTRL), 2u);
  EXPECT_EQ(g.rd(MASK), 0u);
  EXPECT_EQ(g.rd(0x140), 0u);
  // The low address word holds bytes 02 and 00 of kUs, low byte first, hence 0x0002 in place of
  // the 0x1111 written above.
  EXPECT_EQ(g.rd(SA1, 2), 0x0002u) << "station address reloaded";
  EXPECT_EQ(g.rd(RXCTL, 2), 0xC000u);
  EXPECT_EQ(g.rd(TXQ + QDESC), 0u);
  EXPECT_EQ(g.rd(TXQ + QCTL), 0x20u) << "queue stopped";
  EXPECT_EQ(g.rd(0x134), 0u) << "timer stopped";
  g.run_ns(100'000);
  EXPECT_EQ(g.rd(SRC), 0u) << "the timer started before the reset never fires";
}

TEST(GigNic, TransmitChainGoesOutByteExact) {
  Rig g;
  const Bytes f1 = frame(kPeer, kUs, 60, 1), f2 = frame(vpc::kBroadcast, kUs, 1514, 2),
              f3 = frame(kPeer, kUs, 300, 3), f4 = frame(kPeer, kUs, 42, 4);
  // f3 is gathered from two buffers: 100 bytes, then the rest.
  struct Piece {
    const Bytes* f;
    size_t from, len;
    uint16_t ctl;
  };
  // In the control word 0x8000 gives the descriptor to the chip, 0x4000 marks the first piece of a
  // frame and 0x2000 the last. A frame in one buffer has all three (0xE855); the two halves of f3
  // carry 0xC855 and 0xA855.
  const std::vector<Piece> pieces = {{&f1, 0, 60, 0xE855},    {&f2, 0, 1514, 0xE855}, {&f3, 0, 100, 0xC855},
                                     {&f3, 100, 200, 0xA855}, {&f4, 0, 42, 0xE855}};
  const unsigned n = 8;
  for (unsigned i = 0; i < n; ++i) {
    // The three spare descriptors get control 0, so the chip does not own them and the queue halts
    // at the sixth instead of running round the ring.
    bool used = i < pieces.size();
    uint32_t buf = TX_BUF + BUF * i;
    if (used) g.m->write(buf, pieces[i].f->data() + pieces[i].from, pieces[i].len);
    g.desc(TX_RING + 32 * i, used ? uint16_t(pieces[i].len) : 0, used ? pieces[i].ctl : 0,
           TX_RING + 32 * ((i + 1) % n), buf);
  }
  g.wr(MASK, GigNic::IS_TX0);
  g.wr(TXQ + QDESC, TX_RING);
  g.wr(TXQ + QCTL, 0x10);
  // Hardly any machine time has passed since the start command, so the first frame is still on its
  // way. Checking after run_ns would miss a descriptor returned too early.
  EXPECT_EQ(g.dw(TX_RING, 2) & 0x8000, 0x8000u) << "handed back only when the frame has left";
  EXPECT_EQ(g.rd(TXQ + QCTL), 0x10u) << "running";
  g.run_ns(1'000'000);

  ASSERT_EQ(g.peer->got.size(), 4u);
  Bytes f4pad = f4;
  // The wire side sees the 42-byte frame filled with zeros to the 60-byte Ethernet minimum, while
  // transmitted() below keeps the 42 bytes.
  f4pad.resize(60, 0);
  const std::vector<Bytes> want = {f1, f2, f3, f4pad};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(g.peer->got[i].bytes, want[i]) << "frame " << i;
  const std::vector<Bytes> taken = {f1, f2, f3, f4};
  EXPECT_EQ(g.nic->transmitted(0), taken) << "as the MAC took them, the short one unpadded";
  // Handing back clears only the ownership bit: 0xE855 becomes 0x6855 and 0xC855 becomes 0x4855.
  for (unsigned i = 0; i < pieces.size(); ++i)
    EXPECT_EQ(g.dw(TX_RING + 32 * i, 2), pieces[i].ctl & 0x7FFFu) << "descriptor " << i;
  EXPECT_EQ(g.rd(TXQ + QDESC), TX_RING + 32 * pieces.size()) << "waits at the first one not owned";
  EXPECT_EQ(g.nic->counters(0).tx_frames, 4u);

  EXPECT_EQ(g.rd(SRC) & GigNic::IS_TX0, GigNic::IS_TX0);
  EXPECT_TRUE(g.nic->irq_asserted());
  EXPECT_TRUE(g.pic_request());
  g.wr(0x6C, 2);  // clear the end-of-frame interrupt of the port 0 asynchronous queue
  EXPECT_EQ(g.rd(SRC), 0u);
  EXPECT_FALSE(g.nic->irq_asserted());
  EXPECT_FALSE(g.pic_request());

  // One more, posted after the queue went idle: started again, it goes out.
  g.m->write(TX_BUF, f1.data(), f1.size());
  // The queue is parked at descriptor 5, so the new frame has to go there. Filling in another one
  // would leave the chip looking at an unowned descriptor.
  g.desc(TX_RING + 32 * 5, 60, 0xE855, TX_RING + 32 * 6, TX_BUF);
  g.wr(TXQ + QCTL, 0x10);
  g.run_ns(100'000);
  ASSERT_EQ(g.peer->got.size(), 5u);
  EXPECT_EQ(g.peer->got[4].bytes, f1);

  // Stopped, the queue does not run: the frame stays owned by the chip.
  g.wr(TXQ + QCTL, 0x20);
  EXPECT_EQ(g.rd(TXQ + QCTL), 0x20u);
  g.desc(TX_RING + 32 * 6, 60, 0xE855, TX_RING + 32 * 7, TX_BUF);
  g.run_ns(100'000);
  EXPECT_EQ(g.peer->got.size(), 5u);
  EXPECT_EQ(g.dw(TX_RING + 32 * 6, 2), 0xE855u);
}

TEST(GigNic, ReceiveIntoTheRing) {
  struct Row {
    const char* what;
    size_t len;
    uint16_t buflen;
    // Expected descriptor contents afterwards: control, status, the bytes stored in the buffer,
    // and the full frame length. With a 1000-byte buffer and a 1514-byte frame the last two
    // differ, and control lacks the end-of-frame bit 0x2000 (0x4A55 against 0x6A55).
    uint16_t ctl, status, word0, rxlen;
  };
  const std::vector<Row> rows = {
      {"short frame, padded on the wire", 42, 1528, 0x6A55, 0, 60, 60},
      {"full-size frame", 1514, 1528, 0x6A55, 0, 1514, 1514},
      {"longer than the buffer", 1514, 1000, 0x4A55, 0x0008, 1000, 1514},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Rig g;
    g.rx_ring(2, r.buflen);
    g.wr(MASK, GigNic::IS_RX0);
    Bytes f = frame(kUs, kPeer, r.len, 9);
    ASSERT_TRUE(g.peer->send(f));
    g.run_ns(1'000'000);
    // The frame was sent at its own length; only the expected copy is extended here, to match the
    // zero padding added on the way.
    f.resize(std::max<size_t>(f.size(), 60), 0);
    EXPECT_EQ(g.dw(RX_RING, 0), r.word0);
    EXPECT_EQ(g.dw(RX_RING, 2), r.ctl);
    EXPECT_EQ(g.dw(RX_RING, 0x10), r.status);
    EXPECT_EQ(g.dw(RX_RING, 0x12), r.rxlen);
    Bytes got(r.word0);
    g.m->read(RX_BUF, got.data(), got.size());
    EXPECT_EQ(got, Bytes(f.begin(), f.begin() + r.word0));
    // In the cut-off case the next frame byte would be 9 * 7 + 1000 = 1063, which is 0x27 in eight
    // bits, so an overrun would show as nonzero.
    EXPECT_EQ(g.m->rd8(RX_BUF + r.word0), 0) << "nothing written past the frame";
    EXPECT_EQ(g.dw(RX_RING + 32, 2), 0xE855u) << "second descriptor untouched";
    EXPECT_EQ(g.rd(RXQ + QDESC), RX_RING + 32);
    EXPECT_EQ(g.rd(SRC), GigNic::IS_RX0);
    EXPECT_TRUE(g.pic_request());
    g.wr(0x60, 2);
    EXPECT_EQ(g.rd(SRC), 0u);
    EXPECT_FALSE(g.pic_request());
  }
}

TEST(GigNic, FullRingDropsAndCounts) {
  Rig g;
  g.rx_ring(2);
  // Four frames meet two buffers. The tags 0 to 3 make the first payload byte, at offset 14, equal
  // to tag * 7 + 14, which tells below which frames were kept.
  for (int i = 0; i < 4; ++i) g.peer->send(frame(kUs, kPeer, 64, uint8_t(i)));
  g.run_ns(1'000'000);
  EXPECT_EQ(g.nic->counters(0).rx_frames, 2u);
  EXPECT_EQ(g.nic->counters(0).rx_no_buffer, 2u);
  EXPECT_EQ(g.m->rd8(RX_BUF + 14), 0 * 7 + 14) << "the first two frames kept, in order";
  EXPECT_EQ(g.m->rd8(RX_BUF + BUF + 14), 1 * 7 + 14);
  EXPECT_EQ(g.rd(RXQ + QDESC), RX_RING) << "wrapped round to the first";
  // The driver hands the first buffer back: the next frame lands in it.
  g.desc(RX_RING, 1528, 0xE855, RX_RING + 32, RX_BUF);
  // No start command is given: the receive queue kept running while it had no buffer, and it finds
  // the returned descriptor when this frame arrives.
  g.peer->send(frame(kUs, kPeer, 64, 7));
  g.run_ns(100'000);
  EXPECT_EQ(g.nic->counters(0).rx_frames, 3u);
  EXPECT_EQ(g.m->rd8(RX_BUF + 14), 7 * 7 + 14);
  // A stopped queue takes nothing.
  g.desc(RX_RING + 32, 1528, 0xE855, RX_RING, RX_BUF + BUF);
  g.wr(RXQ + QCTL, 0x20);
  g.peer->send(frame(kUs, kPeer, 64, 8));
  g.run_ns(100'000);
  // A frame for a stopped queue is counted the same way as one that finds the ring full.
  EXPECT_EQ(g.nic->counters(0).rx_no_buffer, 3u);
  EXPECT_EQ(g.dw(RX_RING + 32, 2), 0xE855u);
  // Without bus mastering the chip cannot reach its descriptors.
  g.wr(RXQ + QCTL, 0x10);
  // I/O decoding stays on because Rig::rd and Rig::wr need it; bus mastering goes off, and memory
  // decoding with it.
  g.set_cfg(vpc::pcireg::COMMAND, vpc::pcireg::CMD_IO, 2);
  g.peer->send(frame(kUs, kPeer, 64, 9));
  g.run_ns(100'000);
  EXPECT_EQ(g.nic->counters(0).rx_dma_failed, 1u);
  EXPECT_EQ(g.dw(RX_RING + 32, 2), 0xE855u);
}

TEST(GigNic, AddressFilter) {
  const MacAddr joined = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, other_group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x02},
                stranger = {0x02, 0x00, 0x00, 0x00, 0x00, 0x55}, newaddr = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9A};
  // Were both groups to share a hash bit, the filter could not tell them apart and the unjoined
  // row would be meaningless.
  ASSERT_NE(GigNic::hash_bit(joined.data()), GigNic::hash_bit(other_group.data()));
  enum Hash { NONE, JOINED, ALL };
  struct Row {
    const char* what;
    uint16_t rxctl;
    Hash hash;
    bool new_address;
    MacAddr dst;
    bool taken;
  };
  const std::vector<Row> rows = {
      {"unicast to us", 0xC000, NONE, false, kUs, true},
      {"unicast to another station", 0xC000, NONE, false, stranger, false},
      {"broadcast", 0xC000, NONE, false, vpc::kBroadcast, true},
      {"broadcast with an empty hash", 0xC000, NONE, false, vpc::kBroadcast, true},
      {"joined multicast", 0xC000, JOINED, false, joined, true},
      {"unjoined multicast", 0xC000, JOINED, false, other_group, false},
      {"multicast, empty hash", 0xC000, NONE, false, joined, false},
      {"all-multicast hash", 0xC000, ALL, false, other_group, true},
      {"multicast filter off", 0x8000, NONE, false, other_group, true},
      {"unicast filter off", 0x4000, NONE, false, stranger, true},
      {"promiscuous: another station", 0x0000, NONE, false, stranger, true},
      {"promiscuous: unjoined multicast", 0x0000, NONE, false, other_group, true},
      {"new station address", 0xC000, NONE, true, newaddr, true},
      {"old address after the change", 0xC000, NONE, true, kUs, false},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    Rig g;
    g.rx_ring(2);
    // Bit 0x8000 turns on the unicast filter and 0x4000 the multicast filter; with both clear the
    // port takes everything.
    g.wr(RXCTL, r.rxctl, 2);
    uint16_t hash[4] = {};
    if (r.hash == ALL) hash[0] = hash[1] = hash[2] = hash[3] = 0xFFFF;
    if (r.hash == JOINED) {
      unsigned b = GigNic::hash_bit(joined.data());
      // The 64 hash bits are spread over four 16-bit registers. Bit 37, for example, would be word
      // 2, bit 5, giving 0x0020.
      hash[b / 16] = uint16_t(1u << (b % 16));
    }
    for (unsigned w = 0; w < 4; ++w) g.wr(HASH + 4 * w, hash[w], 2);
    // Address bytes go in low byte first, so newaddr is written as 0x1202, 0x5634 and 0x9A78.
    if (r.new_address)
      for (unsigned w = 0; w < 3; ++w) g.wr(SA1 + 4 * w, uint16_t(newaddr[2 * w] | newaddr[2 * w + 1] << 8), 2);
    g.peer->send(frame(r.dst, kPeer, 64));
    g.run_ns(100'000);
    EXPECT_EQ(g.nic->counters(0).rx_frames, r.taken ? 1u : 0u);
    EXPECT_EQ(g.dw(RX_RING, 2) & 0x8000, r.taken ? 0u : 0x8000u);
  }
}

TEST(GigNic, PhyRegistersAndLinkChangeInterrupt) {
  Rig g;
  EXPECT_EQ(g.phy(2), 0x0A5A);
  EXPECT_EQ(g.phy(3), 0x5C11);
  EXPECT_EQ(g.phy(0), 0x1140);
  EXPECT_EQ(g.phy(1) & 0x24, 0x24) << "link up, autonegotiation complete";
  EXPECT_EQ(g.phy(17), 0xAC00) << "1000 Mbit/s full duplex, resolved, link";
  EXPECT_EQ(g.phy(10) & 0x0C00, 0x0C00);
  // An address with no PHY still completes the read and yields 0xFFFF as data, unlike the -1 that
  // phy() returns when the control register itself reads all ones.
  EXPECT_EQ(g.phy(1, -1, 3), 0xFFFF) << "no PHY at address 3";
  EXPECT_EQ(g.phy(19), 0) << "power-on: no change reported";

  // Link changes raise the PHY's interrupt once enabled in register 18.
  ASSERT_EQ(g.phy(18, 0x9480), 0);
  g.wr(MASK, GigNic::IS_PHY);
  g.nic->set_link(0, false);
  // The source has to be checked before register 19 is read, because that read withdraws the
  // interrupt.
  EXPECT_EQ(g.rd(SRC), GigNic::IS_PHY);
  EXPECT_TRUE(g.pic_request());
  EXPECT_EQ(g.phy(19), 0x0400);
  EXPECT_EQ(g.rd(SRC), 0u) << "reading the status cleared it";
  EXPECT_FALSE(g.pic_request());
  EXPECT_EQ(g.phy(17), 0);
  g.nic->set_link(0, true);
  EXPECT_EQ(g.rd(SRC), GigNic::IS_PHY);
  // The first read reports the remembered loss and releases the latch; the second then shows the
  // present state. An extra read before this one would hide the loss.
  EXPECT_EQ(g.phy(1) & 0x04, 0) << "link status latched low since the loss";
  EXPECT_EQ(g.phy(1) & 0x04, 0x04);
  EXPECT_EQ(g.phy(19), 0x0400);
  // Disabled in register 18, the change is noted but does not interrupt.
  ASSERT_EQ(g.phy(18, 0), 0);
  g.nic->set_link(0, false);
  EXPECT_EQ(g.rd(SRC), 0u);
  EXPECT_EQ(g.phy(19), 0x0400);

  // What the link resolves to, from both ends' abilities.
  struct Row {
    const char* what;
    unsigned partner;
    // A negative value leaves that PHY register as the reset set it. In status17, 0x8000 stands
    // for 1000 Mbit/s, 0x4000 for 100 and 0x2000 for full duplex; neither speed bit means 10.
    int control, adv4, adv9;
    int status17;
    unsigned speed;
  };
  const std::vector<Row> rows = {
      {"gigabit partner", GigNic::AALL, -1, -1, -1, 0xAC00, 1000},
      {"100 Mbit/s partner", GigNic::A100F | GigNic::A100H, -1, -1, -1, 0x6C00, 100},
      {"10 Mbit/s half duplex partner", GigNic::A10H, -1, -1, -1, 0x0C00, 10},
      {"gigabit not advertised", GigNic::AALL, -1, -1, 0x0000, 0x6C00, 100},
      {"nothing in common", GigNic::A1000F, -1, -1, 0x0000, 0, 0},
      {"forced 100 full duplex", GigNic::AALL, 0x2100, -1, -1, 0x6C00, 100},
      {"powered down", GigNic::AALL, 0x1940, -1, -1, 0, 0},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The rows share one rig, so each begins with a reset: 0x9140 is the reset bit 0x8000 on top
    // of the default 0x1140. The registers are written before set_link so that the link resolves
    // from them.
    ASSERT_EQ(g.phy(0, 0x9140), 0) << "PHY reset";
    if (r.control >= 0) g.phy(0, r.control);
    if (r.adv4 >= 0) g.phy(4, r.adv4);
    if (r.adv9 >= 0) g.phy(9, r.adv9);
    g.nic->set_link(0, true, r.partner);
    EXPECT_EQ(g.phy(17), r.status17);
    EXPECT_EQ(g.nic->link_speed(0), r.speed);
  }

  // Gone from the bus: the management control reads all ones.
  g.nic->set_gone(true);
  EXPECT_EQ(g.phy(1), -1);
}

TEST(GigNic, ManagementInterfaceIsBusyForAFrameTime) {
  Rig g;
  // The command is written directly, since phy() would poll until done and hide the busy state.
  // The value 0x60 asks to read register 1.
  g.wr(MDIO, 1 << 6 | 0x20, 2);
  EXPECT_EQ(g.rd(MDIO, 2) & 0x18, 0x08u) << "busy, no data yet";
  g.run_ns(30'000);
  EXPECT_EQ(g.rd(MDIO, 2) & 0x18, 0x10u) << "done, data valid";
  EXPECT_EQ(g.rd(MDATA, 2) & 0x04, 0x04u);
}

TEST(GigNic, Timers) {
  Rig g;
  // The free-running counter counts at 125 MHz once started.
  EXPECT_EQ(g.rd(0xE14), 0u);
  g.run_ns(10'000);
  EXPECT_EQ(g.rd(0xE14), 0u) << "not started";
  g.wr(0xE00, 0xFFFFFF);
  g.wr(0xE08, 2);
  uint64_t t0 = g.m->now_ns();
  g.run_ns(100'000);
  uint64_t us = (g.m->now_ns() - t0) / 1000;
  // Expected is about 100 us * 125 = 12500 counts. Dividing to whole microseconds loses up to 125
  // counts, and the port accesses add a little, hence the margin of 250.
  EXPECT_NEAR(double(g.rd(0xE14)), double(us * 125), 250.0);

  // The interrupt timer: 1 ms at 125 MHz, counted down, then the interrupt.
  g.wr(MASK, GigNic::IS_TIMER);
  g.wr(0x130, 125'000);
  g.wr(0x138, 4);
  g.run_ns(400'000);
  EXPECT_EQ(g.rd(SRC), 0u);
  g.wr(0x138, 2);  // stopped, the count stays
  uint32_t left = g.rd(0x134);
  // 400 us use up 50,000 of the 125,000 counts, leaving about 75,000 less the time of the port
  // accesses; the bounds allow for those.
  EXPECT_LT(left, 80'000u);
  EXPECT_GT(left, 60'000u);
  g.run_ns(1'000'000);
  EXPECT_EQ(g.rd(0x134), left);
  EXPECT_EQ(g.rd(SRC), 0u);
  g.wr(0x138, 4);  // started again: from the initial value (less the few port accesses since)
  EXPECT_GT(g.rd(0x134), 124'000u);
  g.run_ns(1'100'000);
  // The count stays at zero after 1.1 ms, so the timer runs once and does not reload itself.
  EXPECT_EQ(g.rd(0x134), 0u);
  EXPECT_EQ(g.rd(SRC), GigNic::IS_TIMER);
  EXPECT_TRUE(g.pic_request());
  g.wr(0x138, 1);
  EXPECT_EQ(g.rd(SRC), 0u);
  EXPECT_FALSE(g.pic_request());
}

TEST(GigNic, SecondPortHasItsOwnQueuesAddressAndPhy) {
  GigNic::Options o;
  o.ports = 2;
  Rig g(o);
  MacAddr us1 = kUs;
  us1[5] += 1;
  constexpr uint32_t RXQ1 = 0x080, TXQ1 = 0x380, MAC1 = 0x3800;
  // Rig::rx_ring programs port 0's queue, so port 1's ring is built by hand. Addresses go in
  // without g.phys because this rig has no physical offset.
  for (unsigned i = 0; i < 2; ++i)
    g.desc(RX_RING + 32 * i, 1528, 0xE855, RX_RING + 32 * ((i + 1) % 2), RX_BUF + BUF * i);
  g.wr(RXQ1 + QDESC, RX_RING);
  g.wr(RXQ1 + QCTL, 0x10);
  const Bytes out = frame(kPeer, us1, 70, 3);
  g.m->write(TX_BUF, out.data(), out.size());
  // The single descriptor points to itself. Once sent it is no longer owned, so the queue comes
  // back to it and stops, and the frame goes out once.
  g.desc(TX_RING, 70, 0xE855, TX_RING, TX_BUF);
  g.wr(TXQ1 + QDESC, TX_RING);
  g.wr(TXQ1 + QCTL, 0x10);
  g.wr(MASK, GigNic::IS_RX1 | GigNic::IS_TX1);
  g.peer->send(frame(us1, kPeer, 64, 1));
  g.peer->send(frame(kUs, kPeer, 64, 2));  // to port 0, whose queue is not running
  g.run_ns(1'000'000);
  EXPECT_EQ(g.nic->counters(1).rx_frames, 1u);
  EXPECT_EQ(g.nic->counters(0).rx_no_buffer, 1u);
  EXPECT_EQ(g.m->rd8(RX_BUF + 14), 1 * 7 + 14);
  ASSERT_EQ(g.peer->got.size(), 1u);
  EXPECT_EQ(g.peer->got[0].bytes, out);
  EXPECT_EQ(g.nic->transmitted(1).size(), 1u);
  EXPECT_TRUE(g.nic->transmitted(0).empty());
  EXPECT_EQ(g.rd(SRC), GigNic::IS_RX1 | GigNic::IS_TX1);
  g.wr(0x64, 2);
  g.wr(0x74, 2);
  EXPECT_EQ(g.rd(SRC), 0u);

  // Port 1's PHY, behind port 1's management interface; its port reset.
  auto phy1 = [&](unsigned reg) {
    // A fixed wait replaces the polling of Rig::phy, which only reaches port 0's management
    // interface.
    g.wr(MAC1 + 0x80, reg << 6 | 0x20, 2);
    g.run_ns(30'000);
    return g.rd(MAC1 + 0x84, 2);
  };
  g.nic->set_link(1, true, GigNic::A100F);
  EXPECT_EQ(phy1(17), 0x6C00u);
  EXPECT_EQ(g.nic->link_speed(0), 1000u) << "port 0 unchanged";
  g.wr(0xF90, 1);
  EXPECT_FALSE(g.nic->link_up(1)) << "held in reset";
  EXPECT_TRUE(g.nic->link_up(0));
  g.wr(0xF90, 2);
  EXPECT_TRUE(g.nic->link_up(1));
  EXPECT_EQ(phy1(19), 0x0400u) << "the link came back";
}

TEST(GigNic, DmaGoesThroughTheVdsTranslation) {
  Rig g({}, 0x00400000);  // physical addresses 4 MB above linear ones
  g.rx_ring(2);
  const Bytes in = frame(kUs, kPeer, 100, 5), out = frame(kPeer, kUs, 80, 6);
  g.m->write(TX_BUF, out.data(), out.size());
  g.desc(TX_RING, 80, 0xE855, TX_RING, TX_BUF);
  // The chip is given the physical address, 0x421000 for the ring at linear 0x21000. desc() adds
  // the offset to the links inside the descriptors, while host reads and writes of guest memory
  // stay linear.
  g.wr(TXQ + QDESC, TX_RING + g.phys);
  g.wr(TXQ + QCTL, 0x10);
  g.peer->send(in);
  g.run_ns(1'000'000);
  ASSERT_EQ(g.peer->got.size(), 1u);
  EXPECT_EQ(g.peer->got[0].bytes, out);
  Bytes got(in.size());
  g.m->read(RX_BUF, got.data(), got.size());
  EXPECT_EQ(got, in);
  EXPECT_EQ(g.dw(RX_RING, 2), 0x6A55u);
  EXPECT_EQ(g.dw(TX_RING, 2), 0x6855u);
  EXPECT_EQ(g.vds->strays(), 0u);
}

}  // namespace
