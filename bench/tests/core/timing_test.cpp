// Virtual time: the timer tick and INT 1Ch, HLT, idle polling that costs no
// host time, the budget, reboot, instruction counters and determinism.
#include "fixture.h"

using namespace vpc;
using namespace coretest;

namespace {

// Checks virtual time by running numbered entries of a guest blob and comparing now_ns() and
// insns() with computed values. A test sets input words and host services before the run, then
// reads the words the guest left behind. The time bounds prove that waits last as long as they
// should, while the instruction bounds prove that idle waits are skipped instead of executed.
// Other tests cover how a run stops, resumes and repeats, and how host timers fire. The tick rate
// used throughout is about 18.2065 Hz, or 54.9 ms per tick.
constexpr double TICK_HZ = 1193182.0 / 65536.0;

TEST(Timing, Irq0AdvancesTickCountAt18HzAndCallsInt1C) {
  Guest g(BLOB_TIMING);
  g.set_res16(16, 91);  // about 5 s
  g.run_ok(0);
  // The cast keeps the difference right if the 16-bit tick count wraps: from FFFEh to 0059h is
  // -65445 as an int, but 91 as a uint16_t.
  EXPECT_EQ(uint16_t(g.res16(4) - g.res16(2)), 91);
  EXPECT_EQ(g.res16(0), 91) << "INT 1Ch once per tick";
  double secs = double(g->now_ns()) / 1e9;
  EXPECT_NEAR(secs, 91 / TICK_HZ, 1.0 / TICK_HZ);
  EXPECT_EQ(g->pic().isr(), 0) << "INT 08h sent its EOI";
}

TEST(Timing, FourteenSecondBusyWaitOnTickCountIsCheap) {
  Guest g(BLOB_TIMING);
  g.set_res16(16, 255);  // 14 s
  g.run_ok(0);
  EXPECT_NEAR(double(g->now_ns()) / 1e9, 255 / TICK_HZ, 0.1);
  // Without the idle skip this is ~1.4 G instructions at 10 ns each.
  EXPECT_LT(g->insns(), 100'000u);
}

TEST(Timing, HltWakesAtNextTick) {
  Guest g(BLOB_TIMING);
  g.run_ok(1);
  EXPECT_EQ(uint16_t(g.res16(2) - g.res16(0)), 1);
  // The wait can last at most one full tick period, so the limit is that period plus 0.1 ms for
  // the code around the HLT.
  EXPECT_LE(g->now_ns(), uint64_t(1e9 / TICK_HZ) + 100'000);
  EXPECT_LT(g->insns(), 100u);
}

TEST(Timing, HltWithInterruptsOffHalts) {
  Guest g(BLOB_TIMING);
  // With the interrupt flag clear nothing can end the HLT, so the run has to stop instead of
  // waiting forever.
  EXPECT_EQ(g.run(2), Stop::Halted);
  EXPECT_NE(g->fault_report().find("HLT"), std::string::npos);
}

TEST(Timing, HltWithEveryIrqMaskedHalts) {
  Guest g(BLOB_TIMING);
  // Masking the master is enough, because slave requests reach the processor through master input
  // 2. The next test runs the same entry without the mask and keeps going until its timer.
  g->io_write(0x21, 1, 0xFF);
  EXPECT_EQ(g.run(10), Stop::Halted);
}

TEST(Timing, HltLoopRunsUntilATimerStopsIt) {
  Guest g(BLOB_TIMING);
  g->add_timer(3'000'000'000ull, [&] { g->request_stop(); });
  EXPECT_EQ(g.run(10), Stop::Requested);
  EXPECT_GE(g->now_ns(), 3'000'000'000ull);
  EXPECT_LT(g->now_ns(), 3'100'000'000ull);
  // About 54 ticks wake the loop in 3 s, so the count stays small only if halted time costs no
  // instructions.
  EXPECT_LT(g->insns(), 1000u);
}

TEST(Timing, Int15WaitUsesVirtualTime) {
  Guest g(BLOB_TIMING);
  g.run_ok(3);
  EXPECT_FALSE(g.res16(0) & flag::CF);
  EXPECT_EQ(g.res16(2) >> 8, 0);
  EXPECT_GE(g->now_ns(), 1'000'000'000ull);
  // The 1 ms margin is far below the 54.9 ms tick period, so a wait that ended on a tick would
  // miss it.
  EXPECT_LT(g->now_ns(), 1'001'000'000ull) << "woken by its own timer, not the next tick";
  EXPECT_LT(g->insns(), 2000u);
}

// The wait ends at its time even when it falls inside an interrupt handler
// that the wait let in, and it lets interrupts in only as the caller's
// interrupt flag allows.
TEST(Timing, Int15WaitEndsOnTimeAndServesInterruptsAsTheCallerAllows) {
  // One wait: its length in microseconds, the caller's flags, how long the tick handler spins, and
  // the allowed ranges for the end time and the ticks served. Flags 0202h have interrupts on and
  // 0002h have them off. One second holds 18.2 ticks, hence 18 or 19.
  struct Case {
    uint32_t us;
    uint16_t flags, spin;
    uint64_t end_min_ns, end_max_ns;
    int ticks_min, ticks_max;
  } cases[] = {
      // Ends 0.1 ms into the first tick's 0.5 ms handler: back when the handler is.
      {55'000, 0x0202, 50'000, 55'000'000, 56'000'000, 1, 1},
      {1'000'000, 0x0202, 100, 1'000'000'000, 1'001'000'000, 18, 19},
      {1'000'000, 0x0002, 100, 1'000'000'000, 1'001'000'000, 0, 0},  // interrupts off: none taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.us);
    SCOPED_TRACE(c.flags);
    Guest g(BLOB_TIMING);
    // The wait is passed as two words, high first: 1,000,000 is F4240h, so 000Fh and 4240h.
    g.set_res16(16, uint16_t(c.us >> 16));
    g.set_res16(18, uint16_t(c.us));
    g.set_res16(20, c.flags);
    g.set_res16(22, c.spin);
    g.run_ok(11);
    EXPECT_FALSE(g.res16(2) & flag::CF);
    EXPECT_EQ(g.res16(2) & flag::IF, c.flags & flag::IF) << "the caller's interrupt flag comes back";
    EXPECT_GE(g->now_ns(), c.end_min_ns);
    EXPECT_LT(g->now_ns(), c.end_max_ns);
    EXPECT_GE(g.res16(4), c.ticks_min);
    EXPECT_LE(g.res16(4), c.ticks_max);
  }
}

TEST(Timing, IdleServiceSkipsToNextEvent) {
  Guest g(BLOB_TIMING);
  uint32_t start = g->rd32(0x46C);
  int calls = 0;
  // Stands in for a keyboard poll: ZF set means no key, and a key appears once 18 ticks have
  // passed. Calling idle() on each miss moves time to the next event. Without it the guest would
  // poll through the whole second and break the call limit.
  g->set_service(0x16, [&] {
    ++calls;
    bool key = g->rd32(0x46C) - start >= 18;
    if (!key) g->idle();
    g->set_zf(!key);
  });
  g.run_ok(4);
  EXPECT_NEAR(double(g->now_ns()) / 1e9, 18 / TICK_HZ, 0.06);
  EXPECT_LE(calls, 40) << "each poll jumps to the next tick";
}

TEST(Timing, RefreshTogglePollingSkipsToEachChange) {
  Guest g(BLOB_TIMING);
  g.run_ok(5);
  // 1000 half periods of the refresh toggle.
  EXPECT_NEAR(double(g->now_ns()), 1000 * 15085.0, 1000 * 15085.0 * 0.05);
  EXPECT_LT(g->insns(), 20'000u);
}

TEST(Timing, RunawayStopsOnBudgetExactly) {
  Guest g(BLOB_TIMING);
  g->set_budget(10'000);
  EXPECT_EQ(g.run(6), Stop::Budget);
  EXPECT_EQ(g->insns(), 10'000u);
  EXPECT_EQ(g->budget_left(), 0u);
  g->set_budget(500);
  // run() without an entry continues where the budget stopped the guest. The new budget counts
  // from here while insns() keeps its total: 10,000 + 500.
  EXPECT_EQ(g->run(), Stop::Budget) << "resumable";
  EXPECT_EQ(g->insns(), 10'500u);
}

TEST(Timing, JumpToResetVectorIsReboot) {
  Guest g(BLOB_TIMING);
  EXPECT_EQ(g.run(7), Stop::Reboot);
  EXPECT_NE(g->fault_report().find("FFFF:0000"), std::string::npos) << g->fault_report();
  Guest h(BLOB_TIMING);
  EXPECT_EQ(h.run(8), Stop::Reboot) << "INT 19h";
  Machine fresh;
  EXPECT_EQ(fresh.run(), Stop::Reboot) << "power-on CS:IP is the reset vector";
}

TEST(Timing, RangeCounterCountsExactly) {
  Guest g(BLOB_TIMING);
  // Learn the range from a first run, then count in a second machine.
  g.run_ok(9);
  uint32_t b = linear(SEG, g.res16(0)), e = linear(SEG, g.res16(2));
  Guest h(BLOB_TIMING);
  // The counter is added before the second machine starts, so it sees the whole run. Addresses
  // learned in the first machine hold here because both load the same blob.
  int id = h->add_counter(b, e);
  h.run_ok(9);
  EXPECT_EQ(h->counter(id), 200u);
}

TEST(Timing, IdenticalRunsGiveIdenticalCountsAndTimes) {
  auto once = [](uint64_t& insns, uint64_t& ns, std::vector<uint8_t>& mem) {
    Guest g(BLOB_TIMING);
    g.set_res16(16, 40);
    g.run_ok(0);
    insns = g->insns();
    ns = g->now_ns();
    mem.resize(0x100000);
    // Only the first A0000h bytes are read, which ends below the VGA window. The rest of each
    // buffer keeps the zeros from resize, so comparing whole vectors is still valid.
    g->read(0, mem.data(), 0xA0000);
  };
  uint64_t i1, i2, n1, n2;
  std::vector<uint8_t> m1, m2;
  once(i1, n1, m1);
  once(i2, n2, m2);
  EXPECT_EQ(i1, i2);
  EXPECT_EQ(n1, n2);
  EXPECT_TRUE(m1 == m2);
}

TEST(Timing, TimersFireInOrderAndCancel) {
  Machine m;
  const uint8_t spin[] = {0xEB, 0xFE};
  m.write(0x10000, spin, 2);
  m.jump({0x1000, 0});
  std::vector<int> fired;
  m.add_timer(2000, [&] { fired.push_back(2); });
  auto id = m.add_timer(1500, [&] { fired.push_back(99); });
  m.add_timer(1000, [&] { fired.push_back(1); });
  // Due at the same time as the first timer, so it also checks that equal times fire in the order
  // they were added. Its stop request is what ends the endless jump.
  m.add_timer(2000, [&] { fired.push_back(3); m.request_stop(); });
  m.cancel_timer(id);
  EXPECT_EQ(m.run(), Stop::Requested);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(m.now_ns(), 2000u);
  EXPECT_LE(m.now_ns(), 2010u);
}

TEST(Timing, PortAndServiceCostsAreCharged) {
  Machine::Options o;
  o.port_ns = 700;
  Machine m(o);
  uint64_t t = m.now_ns();
  m.io_read(0x80, 1);
  // Only the port read has been charged so far, at the 700 ns set in the options. The explicit
  // charge then adds 5, for 705 in total.
  EXPECT_EQ(m.now_ns() - t, 700u);
  m.charge_ns(5);
  EXPECT_EQ(m.now_ns() - t, 705u);
}

}  // namespace
