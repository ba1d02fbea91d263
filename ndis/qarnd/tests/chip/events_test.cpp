// Chip events, software timers driven by the chip's hardware timer, the
// PHY behind the management interface and the link state machine, against
// the bench's controller model.
#include <gtest/gtest.h>

#include <cstring>

#include "rig.h"

namespace {

using namespace qarnd::chip;
using chiptest::Rig;
using vpc::GigNic;

// Tested against register 008h in run_timers; while the bit is set there, the chip timer has fired
// and TimerExpired is due.
constexpr uint32_t kTimerBit = 1u << 26;

// The controller identified and programmed (stages 0-2), ports not started.
void programmed(Rig& rig) {
  // The stages run in the order 0, 1, 2 on this port base. A failed ASSERT leaves just this
  // helper, so the calling test still goes on.
  g_ctx.ioBase = rig.io();
  ASSERT_EQ(InitStage(g_ctx, 0), 0);
  ASSERT_EQ(InitStage(g_ctx, 1), 0);
  ASSERT_EQ(InitStage(g_ctx, 2), 0);
}

// Lets time pass, running TimerExpired whenever the chip timer fires;
// answers the virtual time at which each new event was queued.
std::vector<uint64_t> run_timers(Rig& rig, unsigned events, uint64_t limit_ns) {
  std::vector<uint64_t> at;
  uint64_t end = rig.m->now_ns() + limit_ns;
  // The limit is the queue's total count, not the number of new events: a caller with one event
  // still queued passes 2 to wait for one more.
  while (g_ctx.evCount < events && rig.m->now_ns() < end) {
    // Steps of 200 us put the noted time slightly after the expiry, well inside the 1 ms tolerance
    // the tests use.
    rig.run_ns(200'000);
    unsigned before = g_ctx.evCount;
    if (rig.nic().reg_read(0x008, 4) & kTimerBit) TimerExpired();
    // One expiry may queue several events; they then share the same time.
    for (unsigned k = before; k < g_ctx.evCount; ++k) at.push_back(rig.m->now_ns());
  }
  return at;
}

// Looks at the k-th oldest entry without taking it out; the modulo follows the ring past its end.
uint32_t queued_event(unsigned k) { return g_ctx.events[(g_ctx.evRead + k) % kEvents].event; }

// A delta counts from the timer before it. With 100 and 300 ms queued, b holds 200000 us; putting
// c (200 ms) between them leaves 100000 for c and 100000 for b.
TEST(ChipTimers, KeptAsDeltasAndFiredInOrder) {
  Rig rig;
  programmed(rig);
  Timer a{}, b{}, c{};
  const uint64_t t0 = rig.m->now_ns();
  StartTimer(a, 100000, 7, 100, 0, 0);
  StartTimer(b, 300000, 7, 300, 0, 0);
  StartTimer(c, 200000, 7, 200, 0, 0);
  ASSERT_EQ(g_ctx.timers, &a);
  ASSERT_EQ(a.next, &c);
  ASSERT_EQ(c.next, &b);
  EXPECT_NEAR(a.delta, 100000, 300);
  EXPECT_NEAR(c.delta, 100000, 300);
  EXPECT_NEAR(b.delta, 100000, 300);
  std::vector<uint64_t> at = run_timers(rig, 3, 1'000'000'000);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_EQ(queued_event(0), 100u);
  EXPECT_EQ(queued_event(1), 200u);
  EXPECT_EQ(queued_event(2), 300u);
  // Delays are given in microseconds and virtual time is in nanoseconds, so 100000 becomes 100e6.
  for (unsigned k = 0; k < 3; ++k) EXPECT_NEAR(double(at[k] - t0), 100e6 * (k + 1), 1e6);
  EXPECT_EQ(g_ctx.timers, nullptr);
  EXPECT_FALSE(a.active || b.active || c.active);
}

TEST(ChipTimers, StoppingTheHeadKeepsTheOthersRunning) {
  Rig rig;
  programmed(rig);
  Timer a{}, b{};
  const uint64_t t0 = rig.m->now_ns();
  StartTimer(a, 100000, 7, 1, 0, 0);
  StartTimer(b, 250000, 7, 2, 0, 0);
  // b stood 150000 us behind a. Removing the head has to hand a's remaining 100000 back to b, or b
  // would fire too early.
  StopTimer(a);
  EXPECT_EQ(g_ctx.timers, &b);
  EXPECT_NEAR(b.delta, 250000, 300);
  std::vector<uint64_t> at = run_timers(rig, 1, 1'000'000'000);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(queued_event(0), 2u);
  EXPECT_NEAR(double(at[0] - t0), 250e6, 1e6);
  // Restarting an active timer moves it.
  StartTimer(a, 50000, 7, 3, 0, 0);
  // The second start replaces the first: event 3 must not appear. Event 2 is still queued, so the
  // wait is for a count of 2 and the new event is found at index 1.
  StartTimer(a, 80000, 7, 4, 0, 0);
  at = run_timers(rig, 2, 500'000'000);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(queued_event(1), 4u);
}

TEST(ChipEvents, QueueRules) {
  Rig rig;
  g_ctx.ioBase = rig.io();
  InitStage(g_ctx, 0);
  QueueEvent(EV_DRIVER, DE_LINKUP, 0, 0);
  EXPECT_EQ(g_ctx.evCount, 0) << "nothing before the chip is identified";
  ASSERT_EQ(InitStage(g_ctx, 1), 0);
  // Values run from 0 to kEvents, one more than fits, so the value kEvents is the one dropped and
  // kEvents - 1 stays last.
  for (unsigned k = 0; k < kEvents + 1; ++k) QueueEvent(9, k, 0, 0);
  EXPECT_EQ(g_ctx.evCount, kEvents) << "a full queue drops the newest";
  EXPECT_EQ(g_ctx.evDropped, 1);
  EXPECT_EQ(queued_event(kEvents - 1), kEvents - 1);
  EXPECT_EQ(RunEvents(), 0);
  EXPECT_EQ(g_ctx.evCount, 0) << "other classes are skipped";
  // The queue wraps.
  for (unsigned k = 0; k < 10; ++k) QueueEvent(9, 100 + k, 0, 0);
  EXPECT_EQ(queued_event(0), 100u);
  EXPECT_EQ(queued_event(9), 109u);
}

TEST(ChipEvents, SettingsRestartThePortOnlyWhenTheyChange) {
  struct Row {
    const char* what;
    uint16_t event;
    uint32_t value;
    char media;
    bool restart;
  };
  const Row rows[] = {
      {"speed already in force", HE_SPEED, 1, 'T', false},
      {"new speed", HE_SPEED, 3, 'T', true},
      {"new duplex", HE_DUPLEX, 2, 'T', true},
      {"second duplex on copper", HE_DUPLEX2, 1, 'T', true},
      {"second duplex on fibre", HE_DUPLEX2, 1, 'L', false},
      {"flow control on copper", HE_FLOW, 1, 'T', true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GigNic::Options o;
    o.media = r.media;
    Rig rig({o});
    programmed(rig);
    // Points at the port byte the event is meant to change; its value is saved before the event is
    // queued, so that a row without a restart can show it untouched.
    uint8_t* field = r.event == HE_SPEED    ? &g_ctx.port[0].speed
                     : r.event == HE_DUPLEX ? &g_ctx.port[0].duplex
                     : r.event == HE_DUPLEX2 ? &g_ctx.port[0].duplex2
                                             : &g_ctx.port[0].flow;
    uint8_t was = *field;
    // The port is stopped: a restart (stop, then start) leaves it started.
    QueueEvent(EV_HARDWARE, r.event, 0, r.value);
    EXPECT_EQ(RunEvents(), 0);
    EXPECT_EQ(g_ctx.port[0].started, r.restart ? 1 : 0);
    EXPECT_EQ(*field, r.restart ? uint8_t(r.value) : was);
  }
}

TEST(ChipPhy, ManagementInterface) {
  Rig rig;
  programmed(rig);
  // Registers 2 and 3 are the standard PHY identifier pair.
  EXPECT_EQ(PhyRead(0, 2), 0x0A5A);
  EXPECT_EQ(PhyRead(0, 3), 0x5C11);
  EXPECT_TRUE(PhyWrite(0, 18, 0x9480));
  EXPECT_EQ(PhyRead(0, 18), 0x9480);
  // No PHY at this address: the management frame completes with all ones.
  g_ctx.port[0].phyAddr = 7;
  EXPECT_EQ(PhyRead(0, 2), 0xFFFF);
  // Back to the address that answers, so that the failures below come from the missing adapter and
  // not from address 7.
  g_ctx.port[0].phyAddr = 0;
  // An adapter gone from the bus ends the access at once.
  rig.nic().set_gone(true);
  uint64_t t0 = rig.m->now_ns();
  EXPECT_EQ(PhyRead(0, 2), PHY_FAIL);
  EXPECT_FALSE(PhyWrite(0, 0, 0));
  EXPECT_LT(rig.m->now_ns() - t0, 100'000u);
}

TEST(ChipPhy, LinkSpeedAndCheckLink) {
  struct Row {
    const char* what;
    bool cable;
    unsigned partner;
    unsigned speed;        // LinkSpeed
    uint16_t result;       // CheckLink
    // Codes, not Mbit/s: 4, 3 and 2 stand for 1000, 100 and 10; duplex is 2 for full and 1 for
    // half. Both are 0 without link.
    uint8_t curSpeed, curDuplex;
  };
  const Row rows[] = {
      {"1000 full", true, GigNic::AALL, 1000, 2, 4, 2},
      {"100 full", true, GigNic::A100F | GigNic::A100H, 100, 2, 3, 2},
      {"10 half", true, GigNic::A10H, 10, 2, 2, 1},
      {"no cable", false, GigNic::AALL, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Rig rig;
    programmed(rig);
    rig.nic().set_link(0, r.cable, r.partner);
    EXPECT_EQ(LinkSpeed(), r.speed);
    EXPECT_EQ(CheckLink(0), r.result);
    EXPECT_EQ(g_ctx.port[0].linkUp, r.result == 2);
    EXPECT_EQ(g_ctx.port[0].curSpeed, r.curSpeed);
    EXPECT_EQ(g_ctx.port[0].curDuplex, r.curDuplex);
    if (r.result == 2) {
      // The result 0 also comes back without a cable, so linkUp has to be read to tell the two
      // cases apart.
      EXPECT_EQ(CheckLink(0), 0) << "a port with link is not checked again";
    }
  }
}

TEST(ChipLink, DownAndUpAreReportedWithTheirSpeeds) {
  Rig rig;
  qarnd::Settings s;
  ASSERT_EQ(SelectAdapter(s, 0), nullptr);
  ASSERT_EQ(StartAdapter(s), nullptr);
  rig.serve_for(1'200'000'000);
  // rig.speeds keeps the whole history, so a repeated report would fail these comparisons as well
  // as a missing one.
  ASSERT_EQ(rig.speeds, std::vector<uint32_t>({1000000000u}));
  rig.nic().set_link(0, false);
  rig.serve_for(100'000'000);
  EXPECT_EQ(rig.speeds, std::vector<uint32_t>({1000000000u, 0u})) << "the PHY interrupt reports the loss";
  EXPECT_EQ(g_adapter.linkSpeed, 0u);
  rig.nic().set_link(0, true, GigNic::A100F);
  rig.serve_for(1'500'000'000);
  EXPECT_EQ(rig.speeds, std::vector<uint32_t>({1000000000u, 0u, 100000000u}));
  // Counts the first link and the return; the loss in between does not add to it.
  EXPECT_EQ(g_ctx.linkUps[0], 2);
}

TEST(ChipLink, ConnectionTypeSetsTheLink) {
  struct Row {
    const char* contype;
    uint32_t bps;
  };
  const Row rows[] = {{"100FD", 100000000u}, {"10HD", 10000000u}, {"1000", 1000000000u}, {"AUTO", 1000000000u}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.contype);
    Rig rig;
    qarnd::Settings s;
    std::strcpy(s.contype, r.contype);
    ASSERT_EQ(SelectAdapter(s, 0), nullptr);
    ASSERT_EQ(StartAdapter(s), nullptr);
    rig.serve_for(1'200'000'000);
    ASSERT_EQ(rig.speeds.size(), 1u);
    EXPECT_EQ(rig.speeds[0], r.bps);
    // The model gives Mbit/s. This checks the link itself, beside the speed the driver reported.
    EXPECT_EQ(rig.nic().link_speed(0) * 1000000u, r.bps);
  }
}

}  // namespace

namespace {

TEST(ChipTime, TickClockCountsJumpsAsNinetyTicksAtMost) {
  Rig rig;
  auto set = [&](uint32_t t) { rig.m->wr32(0x46C, t); };
  set(1000);
  // The first call takes in whatever an earlier test left behind; the steps compare differences
  // from here.
  uint32_t t0 = TickClock();
  struct Step {
    const char* what;
    uint32_t bios;
    uint32_t total;  // since t0
  };
  // The steps build on each other: 1005 to 1505 is 500 ticks but adds 90, giving 95; the next 90
  // count in full, giving 185. When the BIOS count falls back to 3, those 3 are added, giving 188.
  const Step steps[] = {
      {"no tick", 1000, 0},        {"five ticks", 1005, 5},     {"a jump of 500", 1505, 95},
      {"ninety exactly", 1595, 185}, {"past midnight", 3, 188}, {"and on", 10, 195},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    set(s.bios);
    EXPECT_EQ(TickClock() - t0, s.total);
  }
}

}  // namespace
