// Taking over an adapter's interrupt line at the 8259 pair, sending the
// end of interrupt early, and chaining to the line's previous owner when
// the line is shared.
//
// The driver's handler is an RT_ISR frame with chain= the hook record's
// `prev`, at +6 (rt/frame.inc; the record defined extern "C"):
//         RT_ISR  adapter_isr, adapter_irq, chain=adapter_hook+6
// Its C++ handler asks the chip whether it raised the interrupt; if so it
// calls ndis::irq::eoi() before serving the chip. It answers non-zero (on
// to the previous handler, registers and flags as on entry) when the
// line is shared, zero (IRET) otherwise.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>
#include <rt/config.h>
#include <rt/io.h>

namespace ndis::irq {

using common::FarAddr;

struct __attribute__((packed)) Hook {
  uint8_t irq = 0xFF;        // FFh until known
  uint16_t maskPort = 0;     // 21h for IRQ 0-7, A1h for IRQ 8-15
  uint8_t maskBit = 0;       // 1 << (IRQ mod 8)
  uint8_t vector = 0;        // IRQ + 8, or IRQ - 8 + 70h
  uint8_t shared = 0;        // the line had another owner: chain to prev
  FarAddr prev{};            // the previous vector
};
static_assert(offsetof(Hook, prev) == 6);

// The record's geometry for a configured IRQ (0..15; IRQ 2 is the cascade
// on every machine this code runs on and is taken as IRQ 9). Leaves
// shared and prev alone.
void set_geometry(Hook& h, uint8_t irq);

// Whether a vector lies in memory a resident handler owns: inside a memory
// block (chain from firstMcb) that is the main block of a program (owner =
// the paragraph after the block's header) or that belongs to DOS (owner 8:
// device drivers loaded from CONFIG.SYS). A vector in a free block, in a
// block of another owner, in the last block or outside every block does
// not. Addresses are compared as linear paragraphs, so no segment sum
// wraps; a chain that is broken (a signature other than M or Z) or longer
// than 4096 blocks ends the walk.
bool vector_in_resident_memory(uint16_t firstMcb, FarAddr vector);

// Hooks the line: geometry, shared flag from the mask (unless IRQ 9),
// previous vector saved, the handler set, IRQ 2 unmasked on the master
// for IRQ 8-15, the line unmasked. With ownerTest the shared flag is then
// kept only if the previous vector lies in resident memory (above).
// Interrupts are off throughout and the caller's flag is restored.
void hook(Hook& h, uint8_t irq, FarAddr handler, bool ownerTest);

// Unhooks the line if its vector still points to handler: calls stop (when
// given; the chip is quiet from then on), masks the line again unless it is
// shared or IRQ 9, restores the previous vector; answers true. Answers
// false and changes nothing when another program has hooked it since.
bool unhook(Hook& h, FarAddr handler, void (*stop)() = nullptr);

// End of interrupt: the slave first for IRQ 8-15, then the master. Inline
// in the DOS build (every adapter interrupt sends it); host tests of the
// code that calls it supply their own, to see the calls.
#if RT_DOS
inline void eoi(uint8_t irq) {
  if (irq >= 8) rt::outb(0xA0, 0x20);
  rt::outb(0x20, 0x20);
}
#else
void eoi(uint8_t irq);
#endif

// The first memory block (the word before the List of Lists).
uint16_t first_mcb();

}  // namespace ndis::irq
