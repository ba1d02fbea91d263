// The partition manager's BIOS access routines: interrupt calls through the
// vector table with a register record, the vector table itself, the key
// push, the resident drive-swap hook's private call and a byte comparison.
// They belong to the boot kernel's code image, so they use neither DOS nor
// the runtime library.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace kv {

// Register record of CallInt: AX, BX, CX, DX, SI, DI in, and out with the
// carry flag (0 or 1) and the flags word.
struct __attribute__((packed)) IntRegs {
  union { uint16_t ax; struct { uint8_t al, ah; }; };
  union { uint16_t bx; struct { uint8_t bl, bh; }; };
  union { uint16_t cx; struct { uint8_t cl, ch; }; };
  union { uint16_t dx; struct { uint8_t dl, dh; }; };
  uint16_t si;
  uint16_t di;
  uint16_t carry;
  uint16_t flags;
};
static_assert(sizeof(IntRegs) == 16);
static_assert(offsetof(IntRegs, carry) == 12);

// Segment record: ES, CS, SS, DS.
struct __attribute__((packed)) SegRegs {
  uint16_t es, cs, ss, ds;
};
static_assert(sizeof(SegRegs) == 8);

// A far address as segment << 16 | offset.
using FarAddr = uint32_t;

extern "C" {

// Calls interrupt n through its vector (no INT instruction): loads AX..DI
// from r and, when s is given, ES and DS from s; the handler's IRET returns
// here; stores AX..DI, the flags and the carry into r and, with s, the
// resulting ES and DS into s. Every other register is kept, and ES and DS
// too without s. The handler runs with the caller's interrupt flag.
void CallInt(uint8_t n, IntRegs* r, SegRegs* s);

// Stores the current ES, CS, SS and DS.
void SegRead(SegRegs* s);

// The far pointer at 0000:4n.
FarAddr GetVector(uint8_t n);
// Writes 0000:4n with interrupts off around the write.
void SetVector(uint8_t n, FarAddr handler);

// INT 16h AH=05h: puts a key word (scan code high, ASCII low) into the BIOS
// keyboard buffer. Returns the BIOS's AL (0 stored, 1 buffer full).
uint8_t PushKey(uint16_t key);

// INT 13h AH=D0h AL=request, the resident drive-swap hook's private call;
// returns AX. FFh removes the hook, FEh returns the swap state in AL, any
// other value sets it. Without the hook AX holds the BIOS's error.
uint16_t ResidentCall(uint8_t request);

// 0 when the first n bytes are equal, else the first unequal pair's
// difference as unsigned bytes (a minus b).
int MemCompare(const void* a, const void* b, uint16_t n);

}  // extern "C"

}  // namespace kv
