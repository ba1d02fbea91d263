// Private stacks (RT_STACK in rt/frame.inc) filled with a repeating
// pattern, so that how deep they were used shows in a memory dump and can
// be measured. A driver fills its stacks at INIT (the areas are in .bss,
// which INIT clears) and sizes them from the measured use.
//
//   extern "C" char rx_stack_area[];    // RT_STACK rx_stack, 512
//   ndis::stack::fill(rx_stack_area, 512, "RXSTACK ");
//
// An interrupt stack of three nested frames of 256 bytes is
//   RT_STACK irq_stack, 256, 3
// used by RT_ISR ..., stack=irq_stack: each entry that arrives on a foreign
// stack takes the next frame from the top down and gives it back when it
// leaves, so frames are released in strict nesting order; an entry that
// finds SS already ours stays on the current stack; a fourth is turned away
// (chained on, or returned from at once) and counted (rt/frame.inc).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace ndis::stack {

// Fills size bytes with the 8-character pattern.
void fill(void* area, size_t size, const char pattern[8]);
// The bytes at the bottom of the area that still hold the pattern (never
// used).
size_t untouched(const void* area, size_t size, const char pattern[8]);

}  // namespace ndis::stack
