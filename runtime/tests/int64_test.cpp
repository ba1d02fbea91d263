// The 64-bit division helpers and bit helpers against native arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <rt/int64.h>

namespace {

// Supplies operands for checking the 64-bit runtime helpers against the compiler's native
// arithmetic. A fixed list covers the edges of the 32-bit halves and of the full range, and a
// generated part adds one value for each bit length. The division tests run over all pairs of
// these values, and the signed one also adds their negations. Operands for which the native
// expression or builtin is undefined are skipped, because there would be nothing to compare with.
std::vector<uint64_t> values() {
  std::vector<uint64_t> v = {
      0, 1, 2, 3, 7, 10, 0x7f, 0xff, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xfffffffe,
      0xffffffff, 0x100000000, 0x100000001, 0x1ffffffff, 0x200000000, 0xffffffff00000000,
      0xfffffffeffffffff, 0x123456789abcdef0, 0x0000000180000000, 0x7fffffffffffffff,
      0x8000000000000000, 0x8000000000000001, 0xfffffffffffffffe, 0xffffffffffffffff,
      10000000000000000000ull, 999999999999ull};
  // A deterministic spread of magnitudes: every bit length with varied bits.
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (int bits = 1; bits <= 64; ++bits) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Shifting a 64-bit value by 64 is undefined, so the full mask is written out.
    uint64_t m = bits == 64 ? ~0ull : (1ull << bits) - 1;
    // Setting the top bit fixes the length: for 4 bits the mask is 0Fh and the result lies between
    // 8 and 15.
    v.push_back((x & m) | (1ull << (bits - 1)));
  }
  return v;
}

TEST(Int64, UnsignedDivisionAndModulo) {
  auto vals = values();
  for (uint64_t a : vals)
    for (uint64_t b : vals) {
      if (!b) continue;
      SCOPED_TRACE(testing::Message() << a << " / " << b);
      ASSERT_EQ(rt_udivdi3(a, b), a / b);
      ASSERT_EQ(rt_umoddi3(a, b), a % b);
      uint64_t r = 0;
      ASSERT_EQ(rt_udivmoddi4(a, b, &r), a / b);
      ASSERT_EQ(r, a % b);
    }
}

TEST(Int64, SignedDivisionAndModulo) {
  std::vector<int64_t> vals;
  for (uint64_t u : values()) {
    vals.push_back(int64_t(u));
    // Negating while unsigned avoids signed overflow; 8000000000000000h simply maps to itself.
    vals.push_back(int64_t(0 - u));
  }
  for (int64_t a : vals)
    for (int64_t b : vals) {
      // INT64_MIN / -1 is undefined natively and can trap, so it is left to the fixed expectation
      // after the loops.
      if (!b || (a == INT64_MIN && b == -1)) continue;
      SCOPED_TRACE(testing::Message() << a << " / " << b);
      ASSERT_EQ(rt_divdi3(a, b), a / b);
      // Division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 gives
      // -3 and -1.
      ASSERT_EQ(rt_moddi3(a, b), a % b);
      int64_t r = 0;
      ASSERT_EQ(rt_divmoddi4(a, b, &r), a / b);
      ASSERT_EQ(r, a % b);
    }
  // The one quotient that does not fit wraps, with remainder 0.
  int64_t r = 1;
  EXPECT_EQ(rt_divmoddi4(INT64_MIN, -1, &r), INT64_MIN);
  EXPECT_EQ(r, 0);
}

TEST(Int64, MultiplyShiftNegateCompare) {
  auto vals = values();
  for (uint64_t a : vals) {
    for (uint64_t b : vals) {
      // The low 64 bits of a product are the same for signed and unsigned operands, so the native
      // side can multiply unsigned.
      ASSERT_EQ(uint64_t(rt_muldi3(int64_t(a), int64_t(b))), a * b);
      int64_t sa = int64_t(a), sb = int64_t(b);
      // The helpers answer 0, 1 or 2 for less, equal or greater, not a negative, zero or positive
      // number.
      ASSERT_EQ(rt_cmpdi2(sa, sb), sa < sb ? 0 : sa == sb ? 1 : 2);
      ASSERT_EQ(rt_ucmpdi2(a, b), a < b ? 0 : a == b ? 1 : 2);
    }
    ASSERT_EQ(uint64_t(rt_negdi2(int64_t(a))), 0 - a);
    // Counts from 32 up move bits wholly from one half into the other, and 0 must leave the value
    // alone.
    for (int s = 0; s < 64; ++s) {
      ASSERT_EQ(uint64_t(rt_ashldi3(int64_t(a), s)), a << s);
      ASSERT_EQ(rt_ashrdi3(int64_t(a), s), int64_t(a) >> s);
      ASSERT_EQ(uint64_t(rt_lshrdi3(int64_t(a), s)), a >> s);
    }
  }
}

TEST(Int64, BitHelpers) {
  for (uint64_t a : values()) {
    uint32_t lo = uint32_t(a);
    SCOPED_TRACE(a);
    ASSERT_EQ(rt_popcountsi2(lo), __builtin_popcount(lo));
    ASSERT_EQ(rt_popcountdi2(a), __builtin_popcountll(a));
    ASSERT_EQ(rt_paritysi2(lo), __builtin_parity(lo));
    ASSERT_EQ(rt_paritydi2(a), __builtin_parityll(a));
    ASSERT_EQ(rt_ffssi2(int32_t(lo)), __builtin_ffs(int32_t(lo)));
    ASSERT_EQ(rt_ffsdi2(int64_t(a)), __builtin_ffsll(int64_t(a)));
    ASSERT_EQ(rt_clrsbsi2(int32_t(lo)), __builtin_clrsb(int32_t(lo)));
    ASSERT_EQ(rt_clrsbdi2(int64_t(a)), __builtin_clrsbll(int64_t(a)));
    ASSERT_EQ(rt_bswapsi2(lo), __builtin_bswap32(lo));
    ASSERT_EQ(rt_bswapdi2(a), __builtin_bswap64(a));
    // The count-leading and count-trailing builtins are undefined for zero, unlike the ones above.
    if (lo) {
      ASSERT_EQ(rt_clzsi2(lo), __builtin_clz(lo));
      ASSERT_EQ(rt_ctzsi2(lo), __builtin_ctz(lo));
    }
    if (a) {
      ASSERT_EQ(rt_clzdi2(a), __builtin_clzll(a));
      ASSERT_EQ(rt_ctzdi2(a), __builtin_ctzll(a));
    }
  }
}

TEST(Int64, DivideBy32BitDivisorKeepsTheFullQuotient) {
  uint32_t r;
  EXPECT_EQ(rt::udivmod64_32(0xffffffffffffffffull, 10, &r), 1844674407370955161ull);
  EXPECT_EQ(r, 5u);
  // The high half equals the divisor, so the quotient needs 33 bits; a single 64-by-32 step with a
  // 32-bit quotient could not hold it.
  EXPECT_EQ(rt::udivmod64_32(0xffffffff00000000ull, 0xffffffffu, &r), 0x100000000ull);
  EXPECT_EQ(r, 0u);
}

}  // namespace
