// The helpers g++ calls for 64-bit division and some bit built-ins (see
// rt/int64.h). Written without the operations they stand for, so that none
// of them calls another helper: 32-bit divisions, 64-bit shifts, products
// and comparisons are all inline on the 386. The bit helpers use plain
// loops and masks, not the built-ins they implement.
#include <rt/int64.h>

extern "C" {

uint64_t rt_udivdi3(uint64_t a, uint64_t b) { return rt::udivmod64(a, b, nullptr); }

// The quotient is dropped; only the remainder passed back through r is wanted.
uint64_t rt_umoddi3(uint64_t a, uint64_t b) {
  uint64_t r;
  rt::udivmod64(a, b, &r);
  return r;
}

int64_t rt_divdi3(int64_t a, int64_t b) { return rt::sdivmod64(a, b, nullptr); }

int64_t rt_moddi3(int64_t a, int64_t b) {
  int64_t r;
  rt::sdivmod64(a, b, &r);
  return r;
}

uint64_t rt_udivmoddi4(uint64_t a, uint64_t b, uint64_t* rem) { return rt::udivmod64(a, b, rem); }

int64_t rt_divmoddi4(int64_t a, int64_t b, int64_t* rem) { return rt::sdivmod64(a, b, rem); }

// Multiplying as unsigned makes overflow wrap, and the low 64 bits are the same for signed and
// unsigned operands.
int64_t rt_muldi3(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// Masking the count keeps each shift within 0 to 63, where C++ defines it; a count of 64 therefore
// acts as 0.
int64_t rt_ashldi3(int64_t a, int b) { return int64_t(uint64_t(a) << (b & 63)); }
int64_t rt_ashrdi3(int64_t a, int b) { return a >> (b & 63); }
// The detour through uint64_t brings in zeros at the top, where rt_ashrdi3 copies the sign bit.
int64_t rt_lshrdi3(int64_t a, int b) { return int64_t(uint64_t(a) >> (b & 63)); }
// Unsigned subtraction wraps, so the most negative value comes back unchanged.
int64_t rt_negdi2(int64_t a) { return int64_t(0 - uint64_t(a)); }

// The results 0, 1 and 2 mean less, equal and greater, the convention of the libgcc helpers, not
// the usual negative, zero and positive.
int rt_cmpdi2(int64_t a, int64_t b) { return a < b ? 0 : a == b ? 1 : 2; }
int rt_ucmpdi2(uint64_t a, uint64_t b) { return a < b ? 0 : a == b ? 1 : 2; }

// The bit helpers share these inline pieces, so that each exported function
// stays self-contained.
namespace {
// Adds neighbouring bit counts in ever wider fields: pairs, nibbles, then bytes, and the product
// gathers the four byte counts in the top byte. FFh becomes AAh, 44h and 08h, and the result is 8.
RT_ALWAYS_INLINE int pop32(uint32_t x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return int((x * 0x01010101u) >> 24);
}
// XOR of the two halves keeps the parity, so the word folds down to its low nibble. Bit k of 6996h
// is the parity of k: a nibble of 7 picks bit 7, which is 1.
RT_ALWAYS_INLINE int parity32(uint32_t x) {
  x ^= x >> 16;
  x ^= x >> 8;
  x ^= x >> 4;
  return int((0x6996u >> (x & 15)) & 1);
}
// Binary search: when the upper part is empty, its width is added and the rest moves up. For
// 00010000h the steps add 8, 4, 2 and 1, giving 15. x must not be 0, for which the sum stops at
// 31, not 32.
RT_ALWAYS_INLINE int clz32(uint32_t x) {
  int n = 0;
  if (!(x & 0xFFFF0000u)) { n += 16; x <<= 16; }
  if (!(x & 0xFF000000u)) { n += 8; x <<= 8; }
  if (!(x & 0xF0000000u)) { n += 4; x <<= 4; }
  if (!(x & 0xC0000000u)) { n += 2; x <<= 2; }
  if (!(x & 0x80000000u)) { n += 1; }
  return n;
}
RT_ALWAYS_INLINE int clz64(uint64_t x) {
  uint32_t hi = uint32_t(x >> 32);
  return hi ? clz32(hi) : 32 + clz32(uint32_t(x));
}
// The mirror image of clz32, searching from the bottom: 50h has an empty low nibble, so n = 4 and
// x becomes 5, whose lowest bit ends the search. Again x must not be 0.
RT_ALWAYS_INLINE int ctz32(uint32_t x) {
  int n = 0;
  if (!(x & 0xFFFFu)) { n += 16; x >>= 16; }
  if (!(x & 0xFFu)) { n += 8; x >>= 8; }
  if (!(x & 0xFu)) { n += 4; x >>= 4; }
  if (!(x & 0x3u)) { n += 2; x >>= 2; }
  if (!(x & 0x1u)) { n += 1; }
  return n;
}
RT_ALWAYS_INLINE int ctz64(uint64_t x) {
  uint32_t lo = uint32_t(x);
  return lo ? ctz32(lo) : 32 + ctz32(uint32_t(x >> 32));
}
RT_ALWAYS_INLINE uint32_t bswap32(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}
}  // namespace

int rt_popcountsi2(uint32_t x) { return pop32(x); }
int rt_popcountdi2(uint64_t x) { return pop32(uint32_t(x)) + pop32(uint32_t(x >> 32)); }
int rt_paritysi2(uint32_t x) { return parity32(x); }
// XOR of the two words cancels bits in pairs, so the parity of all 64 bits survives in 32.
int rt_paritydi2(uint64_t x) { return parity32(uint32_t(x) ^ uint32_t(x >> 32)); }
int rt_clzsi2(uint32_t x) { return clz32(x); }
int rt_clzdi2(uint64_t x) { return clz64(x); }
int rt_ctzsi2(uint32_t x) { return ctz32(x); }
int rt_ctzdi2(uint64_t x) { return ctz64(x); }
// Positions count from 1, which leaves 0 to mean that no bit is set; the test also keeps zero away
// from ctz32.
int rt_ffssi2(int32_t x) { return x ? ctz32(uint32_t(x)) + 1 : 0; }
int rt_ffsdi2(int64_t x) { return x ? ctz64(uint64_t(x)) + 1 : 0; }
// Counts the bits below the sign bit that equal it. Inverting a negative value turns these into
// leading zeros, and the sign bit itself is subtracted: -8 becomes 7, with 29 leading zeros, so
// the result is 28. Both 0 and -1 end up as u = 0, which clz32 cannot take, hence the fixed 31.
int rt_clrsbsi2(int32_t x) {
  uint32_t u = uint32_t(x);
  if (x < 0) u = ~u;
  return u ? clz32(u) - 1 : 31;
}
int rt_clrsbdi2(int64_t x) {
  uint64_t u = uint64_t(x);
  if (x < 0) u = ~u;
  return u ? clz64(u) - 1 : 63;
}
uint32_t rt_bswapsi2(uint32_t x) { return bswap32(x); }
// Each word is reversed and the two change places, which together reverse all eight bytes.
uint64_t rt_bswapdi2(uint64_t x) {
  return (uint64_t(bswap32(uint32_t(x))) << 32) | bswap32(uint32_t(x >> 32));
}

#if RT_DOS
// These are the names g++ calls. They exist only in the DOS build, so a host build keeps its own
// library's helpers while the rt_ versions can still be called there.
uint64_t __udivdi3(uint64_t, uint64_t) __attribute__((alias("rt_udivdi3")));
uint64_t __umoddi3(uint64_t, uint64_t) __attribute__((alias("rt_umoddi3")));
int64_t __divdi3(int64_t, int64_t) __attribute__((alias("rt_divdi3")));
int64_t __moddi3(int64_t, int64_t) __attribute__((alias("rt_moddi3")));
uint64_t __udivmoddi4(uint64_t, uint64_t, uint64_t*) __attribute__((alias("rt_udivmoddi4")));
int64_t __divmoddi4(int64_t, int64_t, int64_t*) __attribute__((alias("rt_divmoddi4")));
int64_t __muldi3(int64_t, int64_t) __attribute__((alias("rt_muldi3")));
int64_t __ashldi3(int64_t, int) __attribute__((alias("rt_ashldi3")));
int64_t __ashrdi3(int64_t, int) __attribute__((alias("rt_ashrdi3")));
int64_t __lshrdi3(int64_t, int) __attribute__((alias("rt_lshrdi3")));
int64_t __negdi2(int64_t) __attribute__((alias("rt_negdi2")));
int __cmpdi2(int64_t, int64_t) __attribute__((alias("rt_cmpdi2")));
int __ucmpdi2(uint64_t, uint64_t) __attribute__((alias("rt_ucmpdi2")));
int __popcountsi2(uint32_t) __attribute__((alias("rt_popcountsi2")));
int __popcountdi2(uint64_t) __attribute__((alias("rt_popcountdi2")));
int __paritysi2(uint32_t) __attribute__((alias("rt_paritysi2")));
int __paritydi2(uint64_t) __attribute__((alias("rt_paritydi2")));
int __clzsi2(uint32_t) __attribute__((alias("rt_clzsi2")));
int __clzdi2(uint64_t) __attribute__((alias("rt_clzdi2")));
int __ctzsi2(uint32_t) __attribute__((alias("rt_ctzsi2")));
int __ctzdi2(uint64_t) __attribute__((alias("rt_ctzdi2")));
int __ffssi2(int32_t) __attribute__((alias("rt_ffssi2")));
int __ffsdi2(int64_t) __attribute__((alias("rt_ffsdi2")));
int __clrsbsi2(int32_t) __attribute__((alias("rt_clrsbsi2")));
int __clrsbdi2(int64_t) __attribute__((alias("rt_clrsbdi2")));
uint32_t __bswapsi2(uint32_t) __attribute__((alias("rt_bswapsi2")));
uint64_t __bswapdi2(uint64_t) __attribute__((alias("rt_bswapdi2")));
#endif

}  // extern "C"
