// The second generation of the gigabit controller model (list elements, the
// status list, identification) and the interrupt sources every generation
// raises and clears one by one.
#include "rig.h"

namespace {

using namespace gigtest;

// Second-generation registers and the list page the tests use.
constexpr uint32_t STATUS_CTL = 0xE80, LIST_PAGE = 0xE84, STATUS_OFF = 0xE88, PUT = 0x44C, IDX_RESET = 0x450,
                   GET = 0x460;
// PAGE is the linear address of the list page, the others are byte offsets in it. The receive area
// holds two 8-byte elements, the transmit area starts at 10h, and four status entries fill 20h to
// 3Fh.
constexpr uint32_t PAGE = 0x40000, RX_AREA = 0x00, TX_AREA = 0x10, STATUS = 0x20;

GigNic::Options gen2(uint8_t id = 0xB6, unsigned ports = 1, uint8_t revision = 2) {
  GigNic::Options o;
  o.chip_id = id;
  o.ports = ports;
  o.revision = revision;
  return o;
}

// The driver's side of the list page: posts, sends and status entries.
struct Lists {
  Rig& g;
  uint32_t rxq, txq;
  unsigned port;
  // Put indexes as the driver counts them. rx_put uses all 16 bits and grows by two per buffer,
  // tx_put wraps after 199. start() does not reset them, so it belongs to a fresh Lists.
  uint16_t rx_put = 0, tx_put = 0;
  unsigned status_pos = 0;
  uint32_t page_phys() const { return PAGE + g.phys; }
  explicit Lists(Rig& r, unsigned p = 0) : g(r), rxq(p ? 0x080 : 0x000), txq(p ? 0x380 : 0x280), port(p) {}
  // Port start: status list reset, page and offsets, both queues reset and run, status list run.
  void start(uint32_t rx_area = RX_AREA, uint32_t tx_area = TX_AREA) {
    g.wr(STATUS_CTL, 1);
    // Bit 7 of the opcode byte marks an entry valid, so clearing that byte in all four keeps old
    // contents from being taken as completions.
    for (unsigned k = 0; k < 4; ++k) g.m->wr8(PAGE + STATUS + 8 * k + 7, 0);
    g.wr(LIST_PAGE, page_phys());
    g.wr(STATUS_OFF, STATUS / 8, 2);
    for (auto [q, area] : {std::pair{rxq, rx_area}, std::pair{txq, tx_area}}) {
      g.wr(q + QCTL, 0x11);
      g.wr(q + IDX_RESET, 1);
      g.wr(q + QDESC, area / 8, 2);
      g.wr(q + QCTL, 0x10);
    }
    g.wr(STATUS_CTL, 2);
  }
  // Writes one 8-byte list element, little-endian: address, length, flags, opcode. The offset
  // counts from the start of the page.
  void element(uint32_t at, uint32_t addr, uint16_t len, uint8_t flags, uint8_t op) {
    uint8_t e[8] = {uint8_t(addr), uint8_t(addr >> 8), uint8_t(addr >> 16), uint8_t(addr >> 24),
                    uint8_t(len),  uint8_t(len >> 8),  flags,             op};
    g.m->write(PAGE + at, e, 8);
  }
  // Gives the chip one buffer as two elements, C1h and then C0h, with the same address and length.
  // Both go to the start of the receive area every time, which works because the chip takes them
  // at the put.
  void post(uint32_t buf, uint16_t len = 1528, uint8_t op2 = 0xC0) {
    // A get index equal to rx_put shows that the chip has taken the earlier pair, so it may be
    // overwritten. A failed ASSERT leaves only post(), and the calling test goes on.
    ASSERT_EQ(g.rd(rxq + GET, 2), rx_put) << "the area is free";
    element(RX_AREA, buf + g.phys, len, 0, 0xC1);
    element(RX_AREA + 8, buf + g.phys, len, 0, op2);
    rx_put = uint16_t(rx_put + 2);
    g.wr(rxq + PUT, rx_put, 2);
  }
  void send(uint32_t buf, uint16_t len) {
    ASSERT_EQ(g.rd(txq + GET, 2), tx_put);
    element(TX_AREA, buf + g.phys, len, 0x80, 0xC1);
    tx_put = uint16_t((tx_put + 1) % 200);
    g.wr(txq + PUT, tx_put, 2);
  }
  // A completion: op is E0h for receive and E8h for transmit, w0 the received length, w1 its flags
  // (0008h when the frame was cut), w2 the queue's get index after the buffer or frame.
  struct Entry {
    uint16_t w0, w1, w2;
    uint8_t port, op;
  };
  // The entry at the driver's read position, taken (opcode cleared) when valid.
  bool take(Entry& e) {
    uint32_t at = PAGE + STATUS + 8 * status_pos;
    e = {g.m->rd16(at), g.m->rd16(at + 2), g.m->rd16(at + 4), g.m->rd8(at + 6), g.m->rd8(at + 7)};
    // The read position stays where it is when the entry is not filled, and e then holds whatever
    // was in memory.
    if (!(e.op & 0x80)) return false;
    // Clearing marks the entry as read in memory only; the chip learns that it is free when 10h is
    // written to STATUS_CTL.
    g.m->wr8(at + 7, 0);
    status_pos = (status_pos + 1) % 4;
    return true;
  }
};

TEST(GigNicGen2, IdentifiesByChipId) {
  struct Row {
    uint8_t id;
    unsigned ports;
    bool gen2;
    unsigned mhz;
    uint32_t ports_byte;
  };
  const Row rows[] = {{0xB0, 1, false, 125, 0}, {0xB3, 2, true, 250, 3}, {0xB4, 1, true, 250, 0},
                      {0xB6, 1, true, 202, 0},  {0xB7, 2, true, 161, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << int(r.id));
    Rig g(gen2(r.id, r.ports));
    EXPECT_EQ(g.nic->gen2(), r.gen2);
    EXPECT_EQ(g.rd(0x11B, 1), r.id);
    EXPECT_EQ(g.rd(0x11E, 1), r.ports_byte) << "port count";
    EXPECT_EQ(g.rd(0x11D, 1) & 0x80, 0u);
    if (r.gen2) {
      EXPECT_EQ(g.rd(0x1C7C), 0u) << "bus status: express";
      g.wr(0x3FC, 0x12345678);
      EXPECT_EQ(g.rd(0x3FC), 0x12345678u) << "plain storage on this generation";
    } else {
      EXPECT_EQ(g.rd(0x3FC), 0x04000000u);
    }
    // The free-running counter counts at the chip's host clock.
    g.wr(0xE08, 2);
    uint64_t t0 = g.m->now_ns();
    g.run_ns(100'000);
    double us = double(g.m->now_ns() - t0) / 1000;
    // The expected count uses the time that really passed: at 202 MHz, 100 us give 20200 counts,
    // with 2 us or 404 counts of tolerance either way.
    EXPECT_NEAR(double(g.rd(0xE14)), us * r.mhz, 2.0 * r.mhz);
  }
  // The reset of stage 1: 2, (0E68h flag, 8 there, 1000h), 1, 2; stored registers survive until 1.
  Rig g(gen2(0xB3, 2));
  g.wr(CTRL, 2);
  g.wr(0xE68, 8);
  EXPECT_EQ(g.rd(0xE68), 8u);
  g.wr(CTRL, 0x1000);
  EXPECT_EQ(g.rd(CTRL), 2u) << "1000h is no reset";
  EXPECT_EQ(g.rd(0xE68), 8u);
  // Writing 1 is the real reset: the 8 stored at E68h outlived 1000h but must be gone after it.
  g.wr(CTRL, 1);
  g.wr(CTRL, 2);
  EXPECT_EQ(g.rd(0xE68), 0u);
  g.wr(0x1C80, 3);
  EXPECT_EQ(g.rd(0x1C80), 3u) << "bus control";
}

TEST(GigNicGen2, ReceivesIntoPostedBuffersAndReports) {
  Rig g(gen2());
  Lists l(g);
  l.start();
  g.wr(MASK, GigNic::IS_STATUS_LIST);
  l.post(RX_BUF);
  l.post(RX_BUF + BUF);
  EXPECT_EQ(g.rd(RXQ + GET, 2), 4u) << "two elements per buffer, taken at the put";
  const Bytes a = frame(kUs, kPeer, 1514, 1), b = frame(kUs, kPeer, 42, 2);
  g.peer->send(a);
  g.peer->send(b);
  g.peer->send(frame(kUs, kPeer, 64, 3));  // no third buffer
  g.run_ns(1'000'000);
  EXPECT_EQ(g.rd(SRC), GigNic::IS_STATUS_LIST);
  EXPECT_TRUE(g.pic_request());
  Lists::Entry e;
  ASSERT_TRUE(l.take(e));
  EXPECT_EQ(e.op, 0xE0);
  EXPECT_EQ(e.w0, 1514u);
  EXPECT_EQ(e.w1, 0u);
  EXPECT_EQ(e.w2, 2u) << "the get index after this buffer";
  EXPECT_EQ(e.port, 0u);
  ASSERT_TRUE(l.take(e));
  EXPECT_EQ(e.w0, 60u) << "padded on the wire";
  EXPECT_EQ(e.w2, 4u);
  EXPECT_FALSE(l.take(e));
  Bytes got(1514);
  g.m->read(RX_BUF, got.data(), got.size());
  EXPECT_EQ(got, a) << "in posting order";
  // Frame bytes are checked as seed * 7 + position: seed 2 at byte 14 gives 28, so the second
  // frame is in the second buffer.
  EXPECT_EQ(g.m->rd8(RX_BUF + BUF + 14), uint8_t(2 * 7 + 14));
  EXPECT_EQ(g.nic->counters(0).rx_no_buffer, 1u);
  // Writing 10h tells the chip the entries were read, which clears the source and drops the
  // interrupt request.
  g.wr(STATUS_CTL, 0x10);
  EXPECT_EQ(g.rd(SRC), 0u);
  EXPECT_FALSE(g.pic_request());
  EXPECT_EQ(g.nic->clears(GigNic::IS_STATUS_LIST), 1u);

  // A frame longer than the buffer fills it and says so; a post that is not C1h, C0h is refused.
  l.post(RX_BUF, 100);
  g.peer->send(frame(kUs, kPeer, 300, 4));
  g.run_ns(100'000);
  ASSERT_TRUE(l.take(e));
  EXPECT_EQ(e.w0, 100u);
  EXPECT_EQ(e.w1, 0x0008u);
  // Frame 1 left 7 + 100 = 107 here; frame 4 would have put 28 + 100 = 128.
  EXPECT_EQ(g.m->rd8(RX_BUF + 100), uint8_t(1 * 7 + 100)) << "nothing past the buffer (the old frame's byte)";
  // The second opcode is C1h instead of C0h, so the chip takes the pair but gains no buffer, and
  // the next frame finds none.
  l.post(RX_BUF, 1528, 0xC1);
  EXPECT_EQ(g.nic->counters(0).posts_refused, 1u);
  g.peer->send(frame(kUs, kPeer, 64, 5));
  g.run_ns(100'000);
  EXPECT_FALSE(l.take(e));
  EXPECT_EQ(g.nic->counters(0).rx_no_buffer, 2u);

  // The first generation's set-up values change nothing here.
  for (uint32_t v : {22u, 3368u, 128u, 0x2AAA00u}) g.wr(RXQ + QCTL, v);
  EXPECT_EQ(g.rd(RXQ + QCTL), 0x10u) << "still running";
  // A put written while the queue is stopped is taken at the next run.
  g.wr(RXQ + QCTL, 0x200);
  EXPECT_EQ(g.rd(RXQ + QCTL), 0x20u);
  l.element(RX_AREA, RX_BUF + g.phys, 1528, 0, 0xC1);
  l.element(RX_AREA + 8, RX_BUF + g.phys, 1528, 0, 0xC0);
  l.rx_put = uint16_t(l.rx_put + 2);
  g.wr(RXQ + PUT, l.rx_put, 2);
  // Four posts so far moved the get index to 8, the refused one included; the put is now 10, but a
  // stopped queue does not fetch.
  EXPECT_EQ(g.rd(RXQ + GET, 2), uint16_t(l.rx_put - 2));
  g.wr(RXQ + QCTL, 0x10);
  EXPECT_EQ(g.rd(RXQ + GET, 2), l.rx_put);
}

// Sends 203 frames one at a time to cross the wrap: counting from 0, frame 199 reports index 0 and
// frame 200 reports 1. Lengths vary from 60 to 66 bytes.
TEST(GigNicGen2, TransmitsAndCountsModulo200) {
  Rig g(gen2());
  Lists l(g);
  l.start();
  Lists::Entry e;
  for (unsigned i = 0; i < 203; ++i) {
    Bytes f = frame(kPeer, kUs, 60 + i % 7, uint8_t(i));
    g.m->write(TX_BUF, f.data(), f.size());
    l.send(TX_BUF, uint16_t(f.size()));
    EXPECT_EQ(g.rd(TXQ + GET, 2), l.tx_put);
    g.run_ns(20'000);
    ASSERT_TRUE(l.take(e)) << i;
    EXPECT_EQ(e.op, 0xE8);
    EXPECT_EQ(e.w2, (i + 1) % 200) << "the transmit get index after this frame";
    ASSERT_EQ(g.peer->got.size(), i + 1);
    ASSERT_EQ(g.peer->got.back().bytes, f);
    // Frees the status entry each round; after four rounds without it the list would be full and
    // hold the next completion back.
    g.wr(STATUS_CTL, 0x10);
  }
  EXPECT_EQ(g.nic->counters(0).tx_frames, 203u);
}

// Fills the four status entries without acknowledging them, to show what each direction does then:
// a received frame is dropped, a sent frame goes out but its report waits.
TEST(GigNicGen2, FullStatusListHoldsCompletions) {
  Rig g(gen2());
  Lists l(g);
  l.start();
  // Four receive completions fill the list; the fifth frame is lost and its buffer stays posted.
  for (unsigned i = 0; i < 5; ++i) {
    l.post(RX_BUF + BUF * (i % 4));
    g.peer->send(frame(kUs, kPeer, 64, uint8_t(i)));
    g.run_ns(20'000);
  }
  EXPECT_EQ(g.nic->counters(0).rx_frames, 4u);
  EXPECT_EQ(g.nic->counters(0).status_full, 1u);
  // A transmit completion waits for a free entry.
  Bytes f = frame(kPeer, kUs, 60, 9);
  g.m->write(TX_BUF, f.data(), f.size());
  l.send(TX_BUF, 60);
  g.run_ns(20'000);
  ASSERT_EQ(g.peer->got.size(), 1u) << "the frame went out";
  Lists::Entry e;
  for (unsigned i = 0; i < 4; ++i) {
    ASSERT_TRUE(l.take(e));
    EXPECT_EQ(e.op, 0xE0);
  }
  EXPECT_FALSE(l.take(e)) << "still waiting";
  g.wr(STATUS_CTL, 0x10);
  ASSERT_TRUE(l.take(e));
  EXPECT_EQ(e.op, 0xE8);
  EXPECT_EQ(e.w2, 1u);
  // The buffer kept posted takes the next frame.
  g.peer->send(frame(kUs, kPeer, 64, 7));
  g.run_ns(20'000);
  ASSERT_TRUE(l.take(e));
  EXPECT_EQ(e.op, 0xE0);
  // Five posts of two elements each end at index 10, so this is the fifth buffer, kept when its
  // first frame was lost.
  EXPECT_EQ(e.w2, 10u);
}

TEST(GigNicGen2, SecondPortReportsItsNumberAndStops) {
  Rig g(gen2(0xB3, 2));
  Lists l(g, 1);
  l.start();
  MacAddr us1 = kUs;
  us1[5] += 1;
  l.post(RX_BUF);
  g.peer->send(frame(us1, kPeer, 64, 1));
  Bytes f = frame(kPeer, us1, 1514, 2);
  g.m->write(TX_BUF, f.data(), f.size());
  l.send(TX_BUF, uint16_t(f.size()));
  // 200h only asks for a stop: the control register reads 10h while the long frame is going out,
  // and 20h once it has left.
  g.wr(0x380 + QCTL, 0x200);
  EXPECT_EQ(g.rd(0x380 + QCTL), 0x10u) << "finishing the frame in flight";
  g.run_ns(300'000);
  EXPECT_EQ(g.rd(0x380 + QCTL), 0x20u);
  Lists::Entry e;
  // The short received frame completes before the 1514-byte one has gone out, so E0h comes first.
  for (uint8_t op : {0xE0, 0xE8}) {
    ASSERT_TRUE(l.take(e));
    EXPECT_EQ(e.op, op);
    EXPECT_EQ(e.port, 1u);
  }
  EXPECT_EQ(g.nic->counters(1).rx_frames, 1u);
  EXPECT_EQ(g.nic->counters(1).tx_frames, 1u);
  EXPECT_EQ(g.nic->transmitted(1).at(0), f);
  // Stopped, a new send waits in the chip until the queue runs again.
  l.send(TX_BUF, 60);
  g.run_ns(20'000);
  EXPECT_EQ(g.nic->counters(1).tx_frames, 1u);
  g.wr(0x380 + QCTL, 0x10);
  g.run_ns(20'000);
  EXPECT_EQ(g.nic->counters(1).tx_frames, 2u);
}

// Chip and driver see the same page at different addresses: linear 40000h is physical 440000h. An
// address passed on without g.phys would point elsewhere.
TEST(GigNicGen2, ListsThroughTheVdsTranslation) {
  Rig g(gen2(), 0x00400000);  // physical addresses 4 MB above linear ones
  Lists l(g);
  l.start();
  l.post(RX_BUF);
  const Bytes in = frame(kUs, kPeer, 100, 5), out = frame(kPeer, kUs, 80, 6);
  g.m->write(TX_BUF, out.data(), out.size());
  l.send(TX_BUF, uint16_t(out.size()));
  g.peer->send(in);
  g.run_ns(200'000);
  ASSERT_EQ(g.peer->got.size(), 1u);
  EXPECT_EQ(g.peer->got[0].bytes, out);
  Bytes got(in.size());
  g.m->read(RX_BUF, got.data(), got.size());
  EXPECT_EQ(got, in);
  Lists::Entry e;
  EXPECT_TRUE(l.take(e));
  EXPECT_TRUE(l.take(e));
  EXPECT_EQ(g.vds->strays(), 0u);
}

// Every source the drivers enable, raised alone and cleared as the driver does.
TEST(GigNicSources, EachIsRaisedAndClearedAlone) {
  struct Row {
    const char* what;
    bool gen2;
    uint32_t bit;
    // Needed where ports share a bit: both interface errors raise IS_PORT_ERROR, and the port
    // decides whether C38h or CB8h clears it.
    unsigned port;
    uint32_t reg, value;  // the clearing write (reg 0: read PHY register 19)
  };
  const Row rows[] = {
      {"port 0 receive queue error", false, GigNic::IS_RXERR0, 0, 0x60, 1},
      {"port 1 receive queue error", false, GigNic::IS_RXERR1, 1, 0x64, 1},
      {"port 0 transmit queue error", false, GigNic::IS_TXERR0, 0, 0x6C, 1},
      {"port 1 transmit queue error", false, GigNic::IS_TXERR1, 1, 0x74, 1},
      {"PHY", false, GigNic::IS_PHY, 0, 0, 0},
      {"timer", false, GigNic::IS_TIMER, 0, 0x138, 1},
      {"bus error", false, GigNic::IS_BUS_ERROR, 0, 0x004, 0x40},
      {"RAM error", false, GigNic::IS_RAM_ERROR, 0, 0x1F0, 0x400},
      {"port 0 interface error", false, GigNic::IS_PORT_ERROR, 0, 0xC38, 1},
      {"port 1 interface error", false, GigNic::IS_PORT_ERROR, 1, 0xCB8, 1},
      {"time-stamp error", false, GigNic::IS_TIMESTAMP_ERROR, 0, 0x168, 1},
      {"second generation: PHY", true, GigNic::IS_PHY, 0, 0, 0},
      {"second generation: timer", true, GigNic::IS_TIMER, 0, 0x138, 1},
      {"second generation: bus error", true, GigNic::IS_BUS_ERROR, 0, 0x004, 0x40},
      {"second generation: RAM error", true, GigNic::IS_RAM_ERROR, 0, 0x1F0, 0x400},
      {"second generation: port interface error", true, GigNic::IS_PORT_ERROR, 0, 0xC38, 1},
      {"second generation: time-stamp error", true, GigNic::IS_TIMESTAMP_ERROR, 0, 0x168, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GigNic::Options o = r.gen2 ? gen2(0xB3, 2) : GigNic::Options{};
    o.ports = 2;
    Rig g(o);
    g.phy(18, 0x9480);
    // A marker: finding it again at the end, with CTRL still 2, shows that clearing the source
    // reset nothing.
    g.wr(0x140, 0xCAFE);
    g.wr(MASK, r.gen2 ? 0xEF000000u : 0xAF036186u);
    ASSERT_EQ(g.rd(SRC), 0u);
    g.nic->raise_source(r.bit, r.port);
    EXPECT_EQ(g.rd(SRC), r.bit);
    EXPECT_TRUE(g.pic_request());
    if (r.reg) g.wr(r.reg, 0);  // zeros clear nothing
    EXPECT_EQ(g.rd(SRC), r.bit);
    if (r.bit == GigNic::IS_RAM_ERROR) EXPECT_EQ(g.rd(0x1F0, 2), 0x400u);
    if (r.reg == 0) {
      // The PHY cause shows as 8000h in register 19, and reading that register is what clears it.
      EXPECT_EQ(g.phy(19), 0x8000);
    } else {
      g.wr(r.reg, r.value);
    }
    EXPECT_EQ(g.rd(SRC), 0u);
    EXPECT_FALSE(g.pic_request());
    // Exactly one, so the earlier write of zeros was not counted as a clear.
    EXPECT_EQ(g.nic->clears(r.bit), 1u);
    EXPECT_EQ(g.rd(CTRL), 2u) << "not a reset";
    EXPECT_EQ(g.rd(0x140), 0xCAFEu);
  }
  Rig g;
  EXPECT_THROW(g.nic->raise_source(1u << 20), std::invalid_argument) << "a bit without a cause";
  Rig g2(gen2());
  // The table above has no queue error rows for the second generation, because raising one there
  // throws.
  EXPECT_THROW(g2.nic->raise_source(GigNic::IS_RXERR0), std::invalid_argument) << "first generation only";
}

}  // namespace
