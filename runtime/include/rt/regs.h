// Register records and the INT and far-call primitives.
//
//   rt::Regs r;             // all zero, DS = ES = our data segment
//   r.ah = 0x30;
//   rt::intr<0x21>(r);      // INT 21h with every register loaded from r
//   version = r.al;         // every register back in r, FLAGS in r.flags
//
// intr<N> is for a vector known when compiling (a 4-byte stub in the
// caller's code); int86(n, r) takes the vector at run time (it uses a table of 256
// stubs, 1 KB, linked only when int86 is used). Neither modifies code.
//
// far_call(target, r) far-calls target with the registers of r and takes
// them back after its RETF; call_handler(target, r) does the same with
// FLAGS pushed and interrupts off, as an INT would enter it (for calling a
// saved interrupt vector directly). Registers in, registers and FLAGS out,
// for both. EBP, ESI, EDI and ES/FS/GS are loaded as well; the caller's
// own registers are preserved.
//
// Host builds have the record but no primitives (there is nothing to call).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/config.h>

namespace rt {

// A 32-bit register with its 16-bit and 8-bit views.
#define RT_REG_ABCD(R)        \
  union {                     \
    uint32_t e##R##x;         \
    uint16_t R##x;            \
    struct {                  \
      uint8_t R##l, R##h;     \
    };                        \
  }
#define RT_REG_IDX(R)      \
  union {                  \
    uint32_t e##R;         \
    uint16_t R;            \
  }

namespace flags {
constexpr uint16_t CF = 0x0001, PF = 0x0004, AF = 0x0010, ZF = 0x0040, SF = 0x0080, TF = 0x0100,
                   IF = 0x0200, DF = 0x0400, OF = 0x0800;
}

// Data segment of the running code (DS = ES = SS in code built from C++).
inline uint16_t data_seg() {
#if RT_DOS
  uint16_t s;
  asm("movw %%ds, %0" : "=rm"(s));
  return s;
#else
  return 0;
#endif
}

inline uint16_t code_seg() {
#if RT_DOS
  uint16_t s;
  asm("movw %%cs, %0" : "=rm"(s));
  return s;
#else
  return 0;
#endif
}

struct Regs {
  RT_REG_ABCD(a);   // 0
  RT_REG_ABCD(b);   // 4
  RT_REG_ABCD(c);   // 8
  RT_REG_ABCD(d);   // 12
  RT_REG_IDX(si);   // 16
  RT_REG_IDX(di);   // 20
  RT_REG_IDX(bp);   // 24
  uint16_t ds, es;         // 28, 30
  uint16_t fs = 0, gs = 0;  // 32, 34
  uint16_t flags = 0;       // 36: FLAGS after the call (not an input)
  uint16_t pad_ = 0;

  Regs() {
    eax = ebx = ecx = edx = esi = edi = ebp = 0;
    ds = es = data_seg();
  }
  bool cf() const { return flags & flags::CF; }
  bool zf() const { return flags & flags::ZF; }
};
static_assert(sizeof(Regs) == 40);
// The offsets the assembly primitive uses (rt/regcall.inc).
static_assert(offsetof(Regs, eax) == 0 && offsetof(Regs, ebx) == 4 && offsetof(Regs, ecx) == 8 &&
              offsetof(Regs, edx) == 12 && offsetof(Regs, esi) == 16 && offsetof(Regs, edi) == 20 &&
              offsetof(Regs, ebp) == 24 && offsetof(Regs, ds) == 28 && offsetof(Regs, es) == 30 &&
              offsetof(Regs, fs) == 32 && offsetof(Regs, gs) == 34 && offsetof(Regs, flags) == 36);

#if RT_DOS

}  // namespace rt
extern "C" {
// The primitives behind int86/far_call (src/dos/intcall.S); regparm(3).
void rt_int86(uint32_t vec, rt::Regs* r);
void rt_call_stub(void (*stub)(), rt::Regs* r);  // near-calls a `int $n; retl` stub
void rt_far_call(uint32_t target, rt::Regs* r);  // target = seg << 16 | off
void rt_call_handler(uint32_t target, rt::Regs* r);
}
namespace rt {

inline void int86(uint8_t vec, Regs& r) { rt_int86(vec, &r); }
// target: segment in the high half, offset in the low (FarPtr::to_u32()).
inline void far_call(uint32_t target, Regs& r) { rt_far_call(target, &r); }
inline void call_handler(uint32_t target, Regs& r) { rt_call_handler(target, &r); }

template <uint8_t N>
inline void intr(Regs& r) {
  // The `int $N; retl` stub sits in the caller's own code, jumped over, so
  // it lives in whatever code segment the caller does.
  void (*stub)();
  asm("jmp 2f\n"
      "1:\n\t"
      ".byte 0xcd, %c1\n\t"  // INT N (2 bytes also for N = 3)
      "retl\n"
      "2:\n\t"
      "movl $1b, %0"
      : "=r"(stub)
      : "i"(N));
  rt_call_stub(stub, &r);
}

#endif  // RT_DOS

}  // namespace rt
