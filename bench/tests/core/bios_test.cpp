// The BIOS data area and INT 11h, 12h, 15h and 1Ah, called from the host as
// a program would call them.
#include "fixture.h"

using namespace vpc;

namespace {

// Calls BIOS services on a bare machine, with no guest program loaded, and checks the registers,
// flags and data area they leave. A test sets registers on m, runs an interrupt with call() and
// reads the results back. The clock starts ten seconds before the year 2000, so a small advance of
// virtual time carries through seconds, day, month and year.
struct BiosTest : ::testing::Test {
  Machine m;
  // Bios takes a reference to m, so m must stay declared before it.
  Bios bios{m, [] {
              Bios::Options o;
              o.year = 1999, o.month = 12, o.day = 31, o.hour = 23, o.minute = 59, o.second = 50;
              return o;
            }()};
  BiosTest() {
    // call_int needs guest stack space for the interrupt frame.
    m.set(Reg::SS, 0x2000);
    m.set(Reg::ESP, 0x1000);
  }
  bool cf() const { return m.get(Reg::EFLAGS) & flag::CF; }
  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void call(uint8_t v) { ASSERT_EQ(m.call_int(v), Stop::Returned) << m.fault_report(); }
};

TEST_F(BiosTest, DataAreaAndInt11Int12) {
  EXPECT_EQ(m.rd16(0x413), 640);
  call(0x12);
  EXPECT_EQ(m.ax(), 640);
  // Changing the word in memory shows that INT 11h reads it at call time.
  m.wr16(0x410, 0x4061);
  call(0x11);
  EXPECT_EQ(m.ax(), 0x4061);
  // The tick count starts at the clock's time of day.
  EXPECT_NEAR(double(m.rd32(0x46C)), (23 * 3600 + 59 * 60 + 50) * 18.2065, 2);
}

TEST_F(BiosTest, Int15MemoryAndConfiguration) {
  m.set_ax(0x8800);
  call(0x15);
  EXPECT_EQ(m.ax(), 15 * 1024);
  EXPECT_FALSE(cf());
  m.set_ax(0xE801);
  call(0x15);
  EXPECT_EQ(m.ax(), 15 * 1024);
  EXPECT_EQ(m.cx(), 15 * 1024);
  // BX counts 64 KB blocks above 16 MB, and this machine has none.
  EXPECT_EQ(m.bx(), 0);
  EXPECT_FALSE(cf());
  m.set_ax(0xC000);
  call(0x15);
  EXPECT_FALSE(cf());
  EXPECT_EQ(m.ah(), 0);
  uint32_t t = linear(uint16_t(m.get(Reg::ES)), m.bx());
  EXPECT_EQ(m.rd16(t), 8);
  EXPECT_EQ(m.rd8(t + 2), 0xFC);
  EXPECT_EQ(m.rd8(0xFFFFE), 0xFC) << "model byte";
  EXPECT_EQ(m.read_asciiz(0xFFFF5, 8), "06/15/95");
}

TEST_F(BiosTest, Int15LargeMemoryAndUnknownFunctions) {
  Machine::Options o;
  // 31 MB of extended memory splits at the 16 MB line: 15 MB in AX as kilobytes, and 16 MB in BX
  // as 256 blocks of 64 KB.
  o.ext_mem_kb = 31 * 1024;
  Machine big(o);
  Bios b(big);
  big.set(Reg::SS, 0x2000);
  big.set(Reg::ESP, 0x1000);
  big.set_ax(0xE801);
  ASSERT_EQ(big.call_int(0x15), Stop::Returned);
  EXPECT_EQ(big.ax(), 15 * 1024);
  EXPECT_EQ(big.bx(), 16 * 1024 / 64);

  struct Case {
    uint16_t ax;
    bool cf;
    uint8_t ah;
  } cases[] = {{0x4F1E, true, 0x4F}, {0x9000, false, 0}, {0x9100, false, 0}, {0x2401, true, 0x86},
               {0xE820, true, 0x86}, {0x8700, true, 0x86}};
  for (auto c : cases) {
    m.set_ax(c.ax);
    call(0x15);
    EXPECT_EQ(cf(), c.cf) << std::hex << c.ax;
    EXPECT_EQ(m.ah(), c.ah) << std::hex << c.ax;
    if (c.ax == 0x4F1E) EXPECT_EQ(m.al(), 0x1E) << "scan code passed through";
  }
}

TEST_F(BiosTest, Int1ATicksAndMidnight) {
  // This is the last tick of the day, so one more must wrap the count to 0 and set the midnight
  // flag at 0x470.
  m.wr32(0x46C, 0x1800AF);
  m.set_service(0x1C, [] {});
  // One tick through INT 08h as IRQ 0 would run it.
  m.raise_irq(0);
  m.lower_irq(0);
  // Acknowledging puts IRQ 0 in service, as the CPU would. The ISR check below then proves that
  // the handler sent its EOI.
  EXPECT_EQ(m.pic().acknowledge(), 8);
  call(0x08);
  EXPECT_EQ(m.rd32(0x46C), 0u);
  EXPECT_EQ(m.rd8(0x470), 1);
  EXPECT_EQ(m.pic().isr(), 0);
  m.set_ax(0x0000);
  call(0x1A);
  EXPECT_EQ(m.al(), 1);
  EXPECT_EQ(m.cx(), 0);
  EXPECT_EQ(m.dx(), 0);
  EXPECT_EQ(m.rd8(0x470), 0) << "reading clears the flag";
  m.set_ax(0x0100);
  m.set_cx(0x0012);
  m.set_dx(0x3456);
  call(0x1A);
  EXPECT_EQ(m.rd32(0x46C), 0x123456u);
}

TEST_F(BiosTest, Int1AClockRunsWithVirtualTime) {
  m.set_ax(0x0200);
  call(0x1A);
  EXPECT_FALSE(cf());
  // Times and dates are BCD, so 0x2359 reads as 23:59.
  EXPECT_EQ(m.cx(), 0x2359);
  EXPECT_EQ(m.dh(), 0x50);
  m.set_ax(0x0400);
  call(0x1A);
  EXPECT_EQ(m.cx(), 0x1999);
  EXPECT_EQ(m.dx(), 0x1231);
  // 23:59:50 plus 15 seconds is 00:00:05 on the next day.
  m.charge_ns(15'000'000'000ull);  // past midnight
  m.set_ax(0x0200);
  call(0x1A);
  EXPECT_EQ(m.cx(), 0x0000);
  EXPECT_EQ(m.dh(), 0x05);
  m.set_ax(0x0400);
  call(0x1A);
  EXPECT_EQ(m.cx(), 0x2000);
  EXPECT_EQ(m.dx(), 0x0101);
}

TEST_F(BiosTest, Int1ANoPciBios) {
  m.set_ax(0xB101);
  call(0x1A);
  EXPECT_TRUE(cf());
  EXPECT_EQ(m.ah(), 0x81);
}

}  // namespace
