// The C++ side of the entry frames (rt/frame.inc): the register record a
// handler receives.
//
//   extern "C" int int2f_handler(rt::Frame* f) {
//     if (f->ah != 0xC5) return 1;      // not ours: on to the old vector
//     f->ax = 0x1234;
//     f->set_cf(false);
//     return 0;
//   }
//
// The record holds the caller's registers; whatever the handler leaves in
// it is what the caller gets back (FLAGS included; for an interrupt the
// frame writes f->flags into the IRET image). DS and ES are ours while the
// handler runs, and SS = DS, as in all code built from C++.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/far.h>
#include <rt/regs.h>

namespace rt {

struct Frame {
  RT_REG_IDX(di);     // 0   (PUSHAD order)
  RT_REG_IDX(si);     // 4
  RT_REG_IDX(bp);     // 8
  uint32_t esp_;      // 12  our ESP at PUSHAD (not restored)
  RT_REG_ABCD(b);     // 16
  RT_REG_ABCD(d);     // 20
  RT_REG_ABCD(c);     // 24
  RT_REG_ABCD(a);     // 28
  uint16_t es, ds;    // 32, 34
  uint16_t flags;     // 36  FLAGS the caller gets back
  uint16_t ret_off;   // 38  from caller_esp to the caller's return frame
  uint16_t fs, gs;    // 40, 42
  uint32_t caller_esp;  // 44  the caller's SS:ESP after the frame's own pushes
  uint16_t caller_ss;   // 48
  uint16_t switched;    // 50  1 if this entry took a level of the private stack

  bool cf() const { return flags & flags::CF; }
  void set_cf(bool on) { flags = on ? (flags | flags::CF) : (flags & ~flags::CF); }
  bool zf() const { return flags & flags::ZF; }
  void set_zf(bool on) { flags = on ? (flags | flags::ZF) : (flags & ~flags::ZF); }

  // The return frame the caller (or the CPU) pushed: for an interrupt the
  // IRET image (IP, CS, FLAGS), for a far entry the return address followed
  // by the arguments.
  FarPtr caller_frame() const { return FarPtr(caller_ss, uint16_t(caller_esp + ret_off)); }
};

static_assert(offsetof(Frame, edi) == 0 && offsetof(Frame, ebx) == 16 && offsetof(Frame, eax) == 28);
static_assert(offsetof(Frame, es) == 32 && offsetof(Frame, flags) == 36 && offsetof(Frame, fs) == 40);
static_assert(offsetof(Frame, caller_esp) == 44 && offsetof(Frame, switched) == 50);
static_assert(sizeof(Frame) == 52);

// The control words of a private stack made with RT_STACK.
struct FrameStack {
  uint16_t top;      // where the next entry that switches starts
  uint16_t floor;    // the lowest top an entry may take
  uint16_t refused;  // entries turned away for want of a free level
};

}  // namespace rt
