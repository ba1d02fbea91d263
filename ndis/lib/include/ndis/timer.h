// The timer hook: the driver's tick handler runs after the previous
// handler, so the BIOS tick count and the timer's end of interrupt come
// first, and runs the driver's deferred work under a re-entry flag.
//
//         RT_ISR  tick_isr, tick_handler         (no chain=)
//   extern "C" int tick_handler(rt::Frame*) { ndis::timer::tick(hook, work); return 0; }
#pragma once
#include <stdint.h>

#include <common/faraddr.h>

namespace ndis::timer {

struct Hook {
  common::FarAddr prev{};  // the vector before ours
  uint8_t vector = 0;
  volatile uint8_t busy = 0;  // the deferred work is running
};

// Saves the vector (08h, or 1Ch) in h.prev and points it at handler.
void hook(Hook& h, uint8_t vector, common::FarAddr handler);
// Calls the previous handler as an interrupt (PUSHF, far call), then
// work() unless an earlier tick's work is still running. Interrupts stay
// as the frame has them (off); work may enable them.
void tick(Hook& h, void (*work)());

}  // namespace ndis::timer
