// What FRAMES.COM publishes for the test that drives it: the info block
// (INT 66h points at it, in the data segment) and what each handler saw when it was entered.
// Shared by the DOS program and the host test.
#pragma once
#include <stdint.h>

#include <rt/frame.h>

namespace probe {

enum Kind : uint8_t {
  kPlain,      // RT_ISR on INT 60h
  kChain,      // RT_ISR on INT 61h, chained to the old vector
  kNested,     // RT_ISR on INT 63h, called from the INT 60h handler
  kIrq,        // RT_ISR on INT 0Dh (IRQ 5)
  kArgs,       // RT_FAR_ENTRY with 6 argument bytes
  kUp1,        // RT_UPCALL, first level
  kUp2,        // RT_UPCALL, entered again from outside while level 1 runs
  kStrategy,   // RT_DEV_STRATEGY
  kInterrupt,  // RT_DEV_INTERRUPT
  kKinds
};

struct RT_PACKED Seen {
  uint16_t count;           // entries so far
  uint16_t cs, ds, es, ss;  // segment registers inside the handler
  uint16_t flags_now;       // FLAGS inside the handler
  uint32_t esp;             // ESP inside the handler
  rt::Frame rec;            // the record as the handler got it
  uint8_t args[6];          // kArgs: the argument copy; kIrq: the interrupted IP, CS
};

struct RT_PACKED Info {
  char magic[4];             // "FRMS"
  uint16_t code_seg;         // the entries' segment (the info block is in the data segment)
  uint16_t entry[kKinds];    // offsets of the entries
  uint16_t seen;             // offset of Seen[kKinds]
  uint16_t stack;            // offset of the private stack's control words
  uint16_t stack_area;       // its levels: stack_area + levels * slice
  uint16_t stack_slice;
  uint16_t levels;
};

}  // namespace probe
