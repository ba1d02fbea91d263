// A processor halted in `sti; hlt` stays halted when the bench stops and
// resumes the machine between slices (as the cluster of a clone run does
// tens of thousands of times a second): only an interrupt moves it on, so
// the idle loop of a waiting program turns once per timer tick, not once
// per slice, and a timer that falls due while the HLT itself executes
// still ends the halt.
#include <gtest/gtest.h>

#include "vpc/pc.h"

namespace {

TEST(Halt, StaysHaltedAcrossSlices) {
  for (uint64_t slice : {6720ull, 50'000ull, 333'333ull}) {
    SCOPED_TRACE(slice);
    vpc::Pc pc;
    vpc::Machine& m = pc.machine();
    const uint8_t loop[] = {0xFB, 0xF4, 0x43, 0xEB, 0xFC};  // sti; hlt; inc bx; jmp back to hlt
    m.write(0x1000, loop, sizeof loop);
    m.set(vpc::Reg::EBX, 0);
    m.set(vpc::Reg::SS, 0x0000);
    m.set(vpc::Reg::ESP, 0x0F00);
    m.jump({0x0100, 0x0000});
    const uint64_t end = 1'000'000'000;  // one second: 18 or 19 timer ticks
    while (m.now_ns() < end) {
      m.add_timer(m.now_ns() + slice, [&m] { m.request_stop(vpc::Stop::Requested); });
      vpc::Stop s = m.run();
      ASSERT_EQ(s, vpc::Stop::Requested) << m.fault_report();
    }
    uint16_t turns = m.bx();
    EXPECT_GE(turns, 18u);
    EXPECT_LE(turns, 19u) << "the loop turned on slice ends, not only on interrupts";
  }
}

}  // namespace
