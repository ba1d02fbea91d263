// The 8259 pair and the 8254 with port 61h, driven through their ports as a
// program would, with virtual time moved on by charge_ns().
#include "fixture.h"

using namespace vpc;

namespace {

// Programs the interrupt controllers and the timer chip through port reads and writes, then
// compares the results with the state reported by pic() and pit(). The controller tests raise
// lines from the host and call acknowledge() in the processor's place, so guest code runs only in
// the final rate test. Counter tests move time with charge_ns(), but port accesses cost time too,
// so counts are checked against ranges. The tick conversion adds 1 ns because the division rounds
// down: 1000 ticks give 838095 + 1 ns, just past the thousandth tick.
constexpr uint64_t ns_for_ticks(uint64_t t) { return t * 1000000000ull / 1193182 + 1; }

struct PicTest : ::testing::Test {
  Machine m;
  uint8_t in(uint16_t p) { return uint8_t(m.io_read(p, 1)); }
  void out(uint16_t p, uint8_t v) { m.io_write(p, 1, v); }
};

TEST_F(PicTest, PowerOnVectorsMasksAndEoi) {
  // F8h leaves IRQ 0 to 2 open on the master, while FFh masks the whole slave.
  EXPECT_EQ(in(0x21), 0xF8);
  EXPECT_EQ(in(0xA1), 0xFF);
  m.raise_irq(0);
  // The line drops before the acknowledge. The edge is already latched, so the request must still
  // be delivered as vector 08h.
  m.lower_irq(0);
  ASSERT_TRUE(m.pic().pending());
  EXPECT_EQ(m.pic().acknowledge(), 0x08);
  EXPECT_EQ(m.pic().isr(), 0x0001);
  EXPECT_FALSE(m.pic().pending());
  out(0x20, 0x20);  // non-specific EOI
  EXPECT_EQ(m.pic().isr(), 0);
}

TEST_F(PicTest, MaskHoldsRequestUntilUnmasked) {
  out(0x21, 0xFF);
  m.raise_irq(1);
  EXPECT_FALSE(m.pic().pending());
  // The mask blocks delivery but not the request: bit 1 of the IRR is set, and clearing mask bit 1
  // is enough to make it pending.
  EXPECT_EQ(m.pic().irr() & 2, 2);
  out(0x21, 0xFD);
  EXPECT_TRUE(m.pic().pending());
  EXPECT_EQ(m.pic().acknowledge(), 0x09);
}

TEST_F(PicTest, PriorityAndNesting) {
  out(0x21, 0x00);
  m.raise_irq(3);
  m.raise_irq(1);
  EXPECT_EQ(m.pic().acknowledge(), 0x09) << "IRQ 1 before IRQ 3";
  EXPECT_FALSE(m.pic().pending()) << "IRQ 3 waits while IRQ 1 is in service";
  m.raise_irq(0);
  EXPECT_EQ(m.pic().acknowledge(), 0x08) << "IRQ 0 nests above IRQ 1";
  out(0x20, 0x20);  // ends IRQ 0 (highest in service)
  EXPECT_EQ(m.pic().isr(), 0x0002);
  EXPECT_FALSE(m.pic().pending());
  // 61h is the specific EOI command 60h plus level 1. It frees the waiting IRQ 3, whose vector is
  // 08h + 3 = 0Bh.
  out(0x20, 0x61);  // specific EOI for IRQ 1
  EXPECT_EQ(m.pic().isr(), 0);
  EXPECT_EQ(m.pic().acknowledge(), 0x0B);
}

TEST_F(PicTest, Ocw3SelectsIrrOrIsr) {
  out(0x21, 0x00);
  m.raise_irq(4);
  m.raise_irq(5);
  EXPECT_EQ(in(0x20), 0x30) << "IRR by default";
  // Moves IRQ 4 from the IRR to the ISR, so the two registers now differ: 10h in service and 20h
  // still requested.
  m.pic().acknowledge();
  out(0x20, 0x0B);
  EXPECT_EQ(in(0x20), 0x10) << "ISR";
  out(0x20, 0x0A);
  EXPECT_EQ(in(0x20), 0x20) << "IRR again";
}

TEST_F(PicTest, SlaveCascadesThroughIrq2) {
  out(0xA1, 0x00);
  m.raise_irq(10);
  EXPECT_EQ(m.pic().irr() & 0x0404, 0x0404) << "slave request shows on master input 2";
  // IRQ 10 is input 2 of the slave, whose vectors start at 70h. Acknowledging it sets bit 10 and
  // the master's cascade bit 2, hence 0404h.
  EXPECT_EQ(m.pic().acknowledge(), 0x72);
  EXPECT_EQ(m.pic().isr(), 0x0404);
  // Both chips need an EOI. With the master's bit 2 left in service, later slave requests would
  // stay blocked.
  out(0xA0, 0x20);
  out(0x20, 0x20);
  EXPECT_EQ(m.pic().isr(), 0);
  m.raise_irq(2);
  EXPECT_EQ(m.pic().acknowledge(), 0x71) << "the bus's IRQ 2 arrives as IRQ 9";
}

TEST_F(PicTest, LevelTriggeredThroughElcrStaysPendingWhileHeld) {
  out(0xA1, 0x00);
  out(0x4D1, 0x04);  // IRQ 10 level
  EXPECT_EQ(in(0x4D1), 0x04);
  out(0x4D0, 0xFF);
  EXPECT_EQ(in(0x4D0), 0xF8) << "IRQ 0-2 are always edge";
  m.raise_irq(10);
  EXPECT_EQ(m.pic().acknowledge(), 0x72);
  out(0xA0, 0x20);
  out(0x20, 0x20);
  EXPECT_TRUE(m.pic().pending()) << "still held";
  m.lower_irq(10);
  EXPECT_FALSE(m.pic().pending());
  // Edge line: one request per rising edge.
  m.raise_irq(11);
  EXPECT_EQ(m.pic().acknowledge(), 0x73);
  out(0xA0, 0x20);
  out(0x20, 0x20);
  // IRQ 11 is still high here, but an edge line needs a new rising edge for another request,
  // unlike IRQ 10 above.
  EXPECT_FALSE(m.pic().pending());
}

TEST_F(PicTest, ReinitialisationMovesVectors) {
  // After ICW1 the writes to port 21h are taken in order as vector base 50h, slave on input 2, and
  // 8086 mode. A different order would load the wrong registers. IRQ 6 then gives 56h.
  out(0x20, 0x11);
  out(0x21, 0x50);
  out(0x21, 0x04);
  out(0x21, 0x01);
  EXPECT_EQ(in(0x21), 0x00) << "ICW1 clears the mask";
  m.raise_irq(6);
  EXPECT_EQ(m.pic().acknowledge(), 0x56);
}

TEST_F(PicTest, PollCommand) {
  out(0x21, 0x00);
  m.raise_irq(5);
  // After a poll command the next read of port 20h acts as the acknowledge: 80h marks a request
  // and the low bits give level 5, so 85h. The ISR bit is set as well.
  out(0x20, 0x0C);
  EXPECT_EQ(in(0x20), 0x85);
  EXPECT_EQ(m.pic().isr(), 0x0020);
}

struct PitTest : PicTest {
  uint16_t read_counter(int ch) {
    // The low byte is read in its own statement because the chip hands out low then high, and C++
    // does not fix the evaluation order of the operands of |. This suits only channels set to
    // lo/hi access.
    uint8_t lo = in(uint16_t(0x40 + ch));
    return uint16_t(lo | (in(uint16_t(0x40 + ch)) << 8));
  }
};

TEST_F(PitTest, PowerOnChannel0Is18Hz) {
  EXPECT_EQ(m.pit().channel0_period_ns(), 65536ull * 1000000000ull / 1193182);
}

TEST_F(PitTest, CounterLatchFreezesTheValue) {
  out(0x61, 0x01);  // gate channel 2 on, speaker off
  out(0x43, 0xB0);  // channel 2, lo/hi, mode 0
  out(0x42, 0x00);
  out(0x42, 0x10);  // 4096
  m.charge_ns(ns_for_ticks(1000));
  out(0x43, 0x80);  // latch channel 2
  m.charge_ns(ns_for_ticks(500));
  uint16_t v = read_counter(2);
  // 1000 ticks plus the port accesses' own cost (1 us = 1.19 ticks each).
  EXPECT_LE(v, 4096 - 1000);
  EXPECT_GE(v, 4096 - 1000 - 4);
  uint16_t live = read_counter(2);
  EXPECT_LT(live, v - 490) << "after the latch is read, the live count shows";
}

TEST_F(PitTest, ReadBackReturnsStatusThenCount) {
  out(0x61, 0x01);
  out(0x43, 0xB0);
  out(0x42, 100);
  out(0x42, 0);
  EXPECT_FALSE(in(0x61) & 0x20) << "mode 0 output low while counting";
  out(0x43, 0xC8);  // read-back: count and status of channel 2
  uint8_t status = in(0x42);
  // The mask drops the output and null-count bits, which the checks around it handle separately.
  EXPECT_EQ(status & 0x3F, 0x30) << "lo/hi, mode 0, binary";
  EXPECT_FALSE(status & 0x40) << "count loaded";
  uint16_t v = read_counter(2);
  EXPECT_LE(v, 100);
  EXPECT_GE(v, 90);
  m.charge_ns(ns_for_ticks(100));
  EXPECT_TRUE(in(0x61) & 0x20) << "terminal count reached";
  out(0x43, 0xE8);  // status only
  EXPECT_TRUE(in(0x42) & 0x80) << "output high in the status";
}

TEST_F(PitTest, LowByteOnlyAndMode2) {
  out(0x43, 0x54);  // channel 1, lo only, mode 2
  out(0x41, 50);
  m.charge_ns(ns_for_ticks(20));
  uint8_t v = in(0x41);
  EXPECT_LE(v, 30);
  EXPECT_GE(v, 27);
  m.charge_ns(ns_for_ticks(50));
  uint8_t w = in(0x41);
  // 50 ticks are one whole period, so the count returns to nearly the same value, less the cost of
  // the port read. Starting near 30 keeps both samples away from the reload.
  EXPECT_NEAR(int(w), int(v) - 1, 3) << "rate generator reloads every 50 ticks";
}

TEST_F(PitTest, RefreshBitTogglesEvery15us) {
  uint8_t a = in(0x61) & 0x10;
  m.charge_ns(15085);
  uint8_t b = in(0x61) & 0x10;
  m.charge_ns(15085);
  uint8_t c = in(0x61) & 0x10;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
}

TEST_F(PitTest, SpeakerGateBitsAreKept) {
  out(0x43, 0xB6);  // channel 2, lo/hi, mode 3
  out(0x42, 0x00);
  out(0x42, 0x05);
  EXPECT_FALSE(m.pit().speaker_on());
  out(0x61, 0x03);
  EXPECT_EQ(in(0x61) & 0x0F, 0x03);
  EXPECT_TRUE(m.pit().speaker_on());
  out(0x61, 0x00);
  EXPECT_FALSE(m.pit().speaker_on());
}

TEST_F(PitTest, Channel0RateFollowsItsDivisor) {
  int irqs = 0;
  m.set_service(0x08, [&] {
    ++irqs;
    // Without this EOI, IRQ 0 would stay in service and the count would stop at 1.
    m.io_write(0x20, 1, 0x20);
  });
  // The jump displacement FDh is -3 from offset 4, which lands on the HLT at offset 1.
  const uint8_t hlt_loop[] = {0xFB, 0xF4, 0xEB, 0xFD};  // sti; hlt; jmp hlt
  m.write(0x10000, hlt_loop, sizeof hlt_loop);
  out(0x43, 0x34);  // channel 0, lo/hi, mode 2
  out(0x40, 0xA9);
  out(0x40, 0x04);  // 1193: 1 kHz
  m.add_timer(m.now_ns() + 100'000'000, [&] { m.request_stop(); });
  m.jump({0x1000, 0});
  EXPECT_EQ(m.run(), Stop::Requested) << m.fault_report();
  EXPECT_NEAR(irqs, 100, 1);
}

}  // namespace
