// The chip layer's clock for its waits (register access is inline, in
// ctx.h).
#include "chip/ctx.h"

namespace qarnd::chip {

// A running count of BIOS ticks for the waits of the chip layer. The tick
// count goes back to 0 at midnight and may jump when something else held
// interrupts off; a step of more than 90 ticks counts as 90, so that no
// wait ends early or never.
uint32_t TickClock() {
  static uint32_t last, total;
  static bool started;
  uint32_t now = hw::bios_ticks();
  if (started) {
    uint32_t step = now >= last ? now - last : now;  // past midnight: ticks since 0
    if (step > 90) step = 90;
    total += step;
  }
  started = true;
  last = now;
  return total;
}

}  // namespace qarnd::chip
