// 64-bit division on a 32-bit machine, and the bit-counting helpers.
//
// g++ compiles 64-bit multiplication, shifts and comparisons inline for the
// 386 but calls helpers for division and modulo (__udivdi3, __divdi3,
// __umoddi3, __moddi3, __udivmoddi4, __divmoddi4) and for some bit
// built-ins (__popcountsi2, __ctzdi2, __ffsdi2, __clrsbdi2, ...). The DOS
// build of the runtime supplies them (there is no libgcc); they follow the
// program's calling convention (-mregparm=3: the first 64-bit argument in
// EDX:EAX, the rest on the stack, removed by the caller; results in
// EDX:EAX). Every helper is self-contained.
//
// The same code is reachable as rt_udivdi3, rt_popcountsi2, ... in both
// builds, for the host tests.
#pragma once
#include <stdint.h>

#include <rt/config.h>

namespace rt {

// (hi:lo) / d for hi < d (the quotient fits 32 bits). One DIV on DOS.
RT_ALWAYS_INLINE uint32_t div_64_32(uint32_t hi, uint32_t lo, uint32_t d, uint32_t* rem) {
#if RT_DOS
  uint32_t q, r;
  asm("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  uint64_t n = (uint64_t(hi) << 32) | lo;
  *rem = uint32_t(n % d);
  return uint32_t(n / d);
#endif
}

// n / d with a 32-bit divisor; the remainder goes to *rem. Two DIVs.
RT_ALWAYS_INLINE uint64_t udivmod64_32(uint64_t n, uint32_t d, uint32_t* rem) {
  uint32_t hi = uint32_t(n >> 32);
  uint32_t qh = hi / d;
  uint32_t ql = div_64_32(hi % d, uint32_t(n), d, rem);
  return (uint64_t(qh) << 32) | ql;
}

// n / d, the remainder to *rem when rem is not null. Division by zero
// raises the processor's divide error, as a native division would.
RT_ALWAYS_INLINE uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t* rem) {
  uint32_t dh = uint32_t(d >> 32);
  if (dh == 0) {
    uint32_t r;
    uint64_t q = udivmod64_32(n, uint32_t(d), &r);
    if (rem) *rem = r;
    return q;
  }
  // d >= 2^32, so the quotient fits 32 bits. Divide n/2 by the top 32 bits
  // of d shifted left until its top bit is set; the estimate is at most one
  // too large after the correction below.
  int s = __builtin_clz(dh);  // 0..31
  uint32_t d1 = uint32_t((d << s) >> 32);
  uint64_t n1 = n >> 1;
  uint32_t unused;
  uint32_t q1 = div_64_32(uint32_t(n1 >> 32), uint32_t(n1), d1, &unused);
  uint32_t q0 = uint32_t((uint64_t(q1) << s) >> 31);
  if (q0 != 0) --q0;
  uint64_t r = n - uint64_t(q0) * d;
  if (r >= d) {
    ++q0;
    r -= d;
  }
  if (rem) *rem = r;
  return q0;
}

// Signed: the quotient rounds toward zero, the remainder takes the sign of
// n. INT64_MIN / -1 gives INT64_MIN with remainder 0.
RT_ALWAYS_INLINE int64_t sdivmod64(int64_t n, int64_t d, int64_t* rem) {
  bool nneg = n < 0, dneg = d < 0;
  uint64_t un = nneg ? 0 - uint64_t(n) : uint64_t(n);
  uint64_t ud = dneg ? 0 - uint64_t(d) : uint64_t(d);
  uint64_t ur;
  uint64_t uq = udivmod64(un, ud, &ur);
  if (rem) *rem = int64_t(nneg ? 0 - ur : ur);
  return int64_t(nneg != dneg ? 0 - uq : uq);
}

}  // namespace rt

extern "C" {
uint64_t rt_udivdi3(uint64_t a, uint64_t b);
uint64_t rt_umoddi3(uint64_t a, uint64_t b);
int64_t rt_divdi3(int64_t a, int64_t b);
int64_t rt_moddi3(int64_t a, int64_t b);
uint64_t rt_udivmoddi4(uint64_t a, uint64_t b, uint64_t* rem);
int64_t rt_divmoddi4(int64_t a, int64_t b, int64_t* rem);
int64_t rt_muldi3(int64_t a, int64_t b);
int64_t rt_ashldi3(int64_t a, int b);
int64_t rt_ashrdi3(int64_t a, int b);
int64_t rt_lshrdi3(int64_t a, int b);
int64_t rt_negdi2(int64_t a);
int rt_cmpdi2(int64_t a, int64_t b);     // 0 if a < b, 1 if equal, 2 if a > b
int rt_ucmpdi2(uint64_t a, uint64_t b);
int rt_popcountsi2(uint32_t x);
int rt_popcountdi2(uint64_t x);
int rt_paritysi2(uint32_t x);
int rt_paritydi2(uint64_t x);
int rt_clzsi2(uint32_t x);               // undefined for 0, as the built-ins
int rt_clzdi2(uint64_t x);
int rt_ctzsi2(uint32_t x);
int rt_ctzdi2(uint64_t x);
int rt_ffssi2(int32_t x);                // 1 + index of the lowest set bit, 0 for 0
int rt_ffsdi2(int64_t x);
int rt_clrsbsi2(int32_t x);              // redundant sign bits
int rt_clrsbdi2(int64_t x);
uint32_t rt_bswapsi2(uint32_t x);
uint64_t rt_bswapdi2(uint64_t x);
}
