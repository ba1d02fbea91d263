// The checks RTCHECK.COM runs in DOS, written once: the host test runs the
// same code against the host build of the runtime and the host compiler's
// own arithmetic, and compares the two outputs line by line. So the DOS
// build's REP MOVS string functions, its 64-bit division and bit helpers
// (called by g++ behind the plain operators below), its DIV-based number
// conversion and its segment-register far helpers all answer as the host
// does.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/cstring.h>
#include <rt/far.h>
#include <rt/num.h>
#include <rt/print.h>

namespace rtcheck {

// Many operands sit at the 32-bit word edge or at a sign bit, where arithmetic built from 32-bit
// halves must carry, borrow or extend the sign. arithmetic() pairs each value with every other and
// with itself, so one new value adds a whole row and column of output.
inline const uint64_t kValues[] = {
    0, 1, 2, 3, 7, 10, 0xff, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff, 0x100000000,
    0x100000001, 0x1ffffffff, 0xffffffff00000000, 0x123456789abcdef0, 0x0000000180000000,
    0x7fffffffffffffff, 0x8000000000000000, 0xfffffffffffffffe, 0xffffffffffffffff,
    10000000000000000000ull, 999999999999ull, 0x00000fedcba98765};

// Each entry is a format with its arguments, handed on whole so that formats() can expand it twice
// with different buffer sizes.
#define RTCHECK_FORMATS(X)                                                                   \
  X("%d|%i|%d|%d", 0, -1, INT32_MIN, INT32_MAX)                                                   \
  X("%u|%x|%X|%o", UINT32_MAX, 0xdeadbeefu, 0xdeadbeefu, 0777u)                                 \
  X("[%5d][%-5d][%05d][%+d][% d]", 42, 42, -42, 42, 42)                                       \
  X("[%.3d][%8.3d][%-8.3d][%.0d][%.0x]", 7, -7, 7, 0, 0u)                                     \
  X("[%#x][%#X][%#o][%#x][%#o][%#5o][%#08x]", 255u, 255u, 8u, 0u, 0u, 8u, 255u)               \
  X("[%hd][%hu][%hhd][%hhx]", 70000, 70000u, 300, 0x1ffu)                                     \
  X("[%ld][%lu][%lx]", -123456789L, 4000000000UL, 0xcafef00dUL)                               \
  X("[%lld][%lld][%llu][%llx][%llo]", (long long)INT64_MIN, (long long)INT64_MAX,             \
    (unsigned long long)UINT64_MAX, 0x0123456789abcdefULL, 01234567012345670123ULL)           \
  X("[%20lld][%-20llu][%+.25lld]", -1234567890123LL, 9876543210ULL, 5LL)                      \
  X("[%c][%3c][%-3c][%s][%8s][%-8s][%.2s][%8.3s]", 'a', 'b', 'c', "abc", "abc", "abc", "abc", \
    "abcdef")                                                                                 \
  X("[%*d][%-*d][%*d][%.*d][%.*d]", 6, 1, 6, 2, -6, 3, 4, 5, -4, 6)                            \
  X("%s %d%% of %u", "done:", 50, 100u)

inline void hex_line(const char* tag, const uint8_t* p, size_t n) {
  rt::printf("%s", tag);
  for (size_t i = 0; i < n; ++i) rt::printf(" %02x", p[i]);
  rt::printf("\n");
}

inline void formats() {
  // The longest entry, the one with the 64-bit extremes, makes 103 characters, so the F lines fit
  // uncut. The f lines repeat each entry with a limit of 6 bytes to exercise truncation.
  char buf[128];
#define RTCHECK_ONE(...)                                     \
  {                                                          \
    int n = rt::snprintf(buf, sizeof buf, __VA_ARGS__);      \
    rt::printf("F %d %s\n", n, buf);                         \
    n = rt::snprintf(buf, 6, __VA_ARGS__);                   \
    rt::printf("f %d %s\n", n, buf);                         \
  }
  RTCHECK_FORMATS(RTCHECK_ONE)
#undef RTCHECK_ONE
}

// Quotient or remainder alone: g++ calls __udivdi3, __umoddi3, __divdi3
// and __moddi3 for these, and __udivmoddi4 / __divmoddi4 where a function
// needs both.
__attribute__((noinline)) inline uint64_t uquot(uint64_t a, uint64_t b) { return a / b; }
__attribute__((noinline)) inline uint64_t urem(uint64_t a, uint64_t b) { return a % b; }
__attribute__((noinline)) inline int64_t squot(int64_t a, int64_t b) { return a / b; }
__attribute__((noinline)) inline int64_t srem(int64_t a, int64_t b) { return a % b; }

inline void arithmetic() {
  for (uint64_t a : kValues) {
    // The count-leading and count-trailing builtins are undefined for 0, so -1 is printed in their
    // place; the other builtins accept 0.
    rt::printf("B %llx %d %d %d %d %d %d %llx\n", (unsigned long long)a, __builtin_popcountll(a),
               __builtin_parityll(a), __builtin_ffsll((long long)a), a ? __builtin_clzll(a) : -1,
               a ? __builtin_ctzll(a) : -1, __builtin_clrsbll((long long)a),
               (unsigned long long)__builtin_bswap64(a));
    for (uint64_t b : kValues) {
      int64_t sa = int64_t(a), sb = int64_t(b);
      // Shifting a 64-bit value by 64 or more is undefined, so only the low six bits of b count:
      // 0xff shifts by 63 and 0x100000000 by 0.
      unsigned s = unsigned(b & 63);
      rt::printf("M %llx %llx %llx %llx %llx %llx\n", (unsigned long long)a, (unsigned long long)b,
                 (unsigned long long)(a * b), (unsigned long long)(a << s), (unsigned long long)(a >> s),
                 (long long)(sa >> s));
      // A zero b still gets its M line, but division by it is undefined.
      if (!b) continue;
      uint64_t q = a / b, r = a % b;
      rt::printf("D %llx %llx %llx %llx", (unsigned long long)a, (unsigned long long)b,
                 (unsigned long long)q, (unsigned long long)r);
      // The same quotient and remainder again, each computed alone, so both pairs on the line must
      // agree.
      rt::printf(" %llx %llx", (unsigned long long)uquot(a, b), (unsigned long long)urem(a, b));
      // INT64_MIN / -1 would be 2^63, which int64_t cannot hold. kValues does contain that pair,
      // and its D line ends after the unsigned results.
      if (!(sa == INT64_MIN && sb == -1))
        rt::printf(" %llx %llx %llx %llx", (long long)(sa / sb), (long long)(sa % sb), (long long)squot(sa, sb),
                   (long long)srem(sa, sb));
      rt::printf("\n");
    }
  }
}

inline void strings() {
  static const int shifts[] = {-5, -1, 1, 5};
  static const size_t counts[] = {0, 1, 3, 4, 5, 17};
  for (int shift : shifts) {
    for (size_t n : counts) {
      char buf[40];
      for (int i = 0; i < 40; ++i) buf[i] = char('a' + i % 26);
      // Source and destination overlap whenever n exceeds the distance moved. With shift 1 and n
      // 3, "klm" must land one place up and leave "kklm"; a plain forward byte copy would smear it
      // into "kkkk". The furthest byte written is 31, inside the 40.
      memmove(buf + 10 + shift, buf + 10, n);
      rt::printf("S memmove %d %u %.40s\n", shift, unsigned(n), buf);
    }
  }
  static const size_t fills[] = {0, 1, 5, 9};
  for (size_t off = 0; off < 4; ++off) {
    for (size_t n : fills) {
      char buf[24];
      memset(buf, '.', sizeof buf);
      memset(buf + off, 0x141, n);  // only the low byte counts: 'A'
      char src[24] = "0123456789abcdefghijklm";
      // The copy starts right behind the fill, so either one running long or short shows against
      // the dots. At most 3 + 9 + 9 = 21 of the 24 bytes are used; nothing terminates buf, hence
      // the %.24s.
      memcpy(buf + off + n, src + off, n);
      rt::printf("S memset/memcpy %u %u %.24s\n", unsigned(off), unsigned(n), buf);
    }
  }
  // Bytes compare as unsigned, so 0x80 ranks above 0x7f; as signed chars the order would be
  // reversed. Ordered results are printed as tests of their sign because the standard leaves the
  // magnitude open.
  const char hi[] = "a\x80", lo[] = "a\x7f";
  rt::printf("S cmp %d %d %d %d %d %d\n", memcmp(hi, lo, 2) > 0, strcmp(hi, lo) > 0, strncmp("abc", "abd", 2),
             strncmp("abc", "abd", 3) < 0, memcmp("x", "y", 0), strcmp("ab", "abc") < 0);
  const char* path = "C:\\DOS\\SYS\\X.COM";
  rt::printf("S search %d %d %d %d %u %u\n", int(strchr(path, '\\') - path), int(strrchr(path, '\\') - path),
             int(strchr(path, 0) - path), strchr(path, '/') == nullptr, unsigned(strlen(path)),
             unsigned(strnlen(path, 5)));
  char dst[8];
  size_t k = rt::str_copy(dst, sizeof dst, "truncated text");
  rt::printf("S copy %u %s %d %d\n", unsigned(k), dst, rt::str_icmp("Config.Sys", "CONFIG.SYS"),
             rt::str_nicmp("DEVICE=a", "device=b", 7));
  // A large aggregate copy: g++ emits the block move itself.
  struct Block {
    uint8_t b[300];
  };
  // Static storage keeps these 600 bytes off the stack. The last byte is 299 * 7 = 2093, which is
  // 45 modulo 256.
  static Block x, y;
  for (int i = 0; i < 300; ++i) x.b[i] = uint8_t(i * 7);
  y = x;
  rt::printf("S block %d %u\n", memcmp(&x, &y, sizeof x), y.b[299]);
}

inline void numbers() {
  const char* texts[] = {"4294967295", "4294967296", "0x1A", "-2147483648", "-2147483649",
                         "18446744073709551615", "18446744073709551616", "777", "x1", "-"};
  for (const char* t : texts) {
    uint32_t u = 0;
    int32_t i = 0;
    uint64_t u64 = 0;
    // The end pointers start unset, and the offsets printed below rely on the parsers storing them
    // for rejected texts too.
    const char *e1, *e2, *e3;
    int s1 = int(rt::parse_uint(t, &e1, u, 0));
    int s2 = int(rt::parse_int(t, &e2, i, 0));
    int s3 = int(rt::parse_uint(t, &e3, u64, 10));
    rt::printf("P %s %d %lu %d %d %ld %d %d %llu %d\n", t, s1, (unsigned long)u, int(e1 - t), s2, (long)i,
               int(e2 - t), s3, (unsigned long long)u64, int(e3 - t));
  }
  // The longest decimal forms, UINT64_MAX and INT64_MIN, take 20 characters and a terminator.
  char buf[24];
  for (uint64_t v : kValues) {
    size_t n = rt::format_uint(buf, sizeof buf, v, 10);
    rt::printf("N %u %s", unsigned(n), buf);
    rt::format_uint(buf, sizeof buf, v, 16, 4, true);
    rt::printf(" %s", buf);
    rt::format_int(buf, sizeof buf, int64_t(v));
    rt::printf(" %s\n", buf);
  }
}

// scratch: 4 KB of far memory that belongs to the checks.
inline void far_memory(rt::FarPtr scratch) {
  uint8_t pattern[64], back[64];
  for (int i = 0; i < 64; ++i) pattern[i] = uint8_t(i * 3 + 1);
  rt::far_fill(scratch, 0xEE, 4096);
  rt::far_copy_out(scratch + 5, pattern, 61);
  // Reading starts one byte before the 61 copied and ends two after them, so the line must begin
  // with ee and end with ee ee.
  rt::far_copy_in(back, scratch + 4, 64);
  hex_line("R out/in", back, 64);
  // The reads are little-endian and partly at odd offsets: 01, then 0704, then 100d0a07.
  rt::printf("R read %02x %04x %08lx\n", rt::far_read8(scratch + 5), rt::far_read16(scratch + 6),
             (unsigned long)rt::far_read32(scratch + 7));
  rt::far_write8(scratch + 100, 0x12);
  rt::far_write16(scratch + 101, 0x3456);
  rt::far_write32(scratch + 103, 0x789ABCDE);
  // The three writes fill offsets 100 to 106 without a gap; the eighth byte read must still be ee.
  rt::far_copy_in(back, scratch + 100, 8);
  hex_line("R write", back, 8);
  // Overlapping far-to-far copies, forward and backward, also through a
  // different segment:offset form of the same memory.
  rt::far_copy(scratch + 9, scratch + 5, 30);
  // Offsets 5 to 8 keep their bytes and 9 to 38 receive the moved ones, so 01 04 07 0a appears
  // twice after the five ee.
  rt::far_copy_in(back, scratch, 40);
  hex_line("R up", back, 40);
  rt::FarPtr other = scratch.add_linear(16);  // the same bytes, 16 further on
  rt::far_copy(scratch, other, 37);
  rt::far_copy_in(back, scratch, 40);
  hex_line("R down", back, 40);
  // back still mirrors scratch from the last read, so the first result is 0, as is the last, which
  // compares no bytes.
  rt::printf("R cmp %d %d %d %d\n", rt::far_compare(scratch, back, 40), rt::far_compare(scratch, pattern, 8) > 0,
             rt::far_compare(scratch + 1, scratch, 4) != 0, rt::far_compare(scratch, scratch, 0));
  rt::far_fill(scratch + 2000, 0x5A, 1001);
  // The odd count fills offsets 2000 to 3000. This read must give ee 5a 5a 5a and the one at 2999
  // must give 5a 5a ee ee, which exposes a lost or extra byte at either end.
  rt::far_copy_in(back, scratch + 1999, 4);
  hex_line("R fill", back, 4);
  rt::far_copy_in(back, scratch + 2999, 4);
  hex_line("R fill end", back, 4);
}

// Outputs are compared line by line, so the order of the groups is part of the result. scratch
// must have 4096 writable bytes, and their contents are overwritten. The END line tells a complete
// run from one that stopped early.
inline void all(rt::FarPtr scratch) {
  formats();
  arithmetic();
  strings();
  numbers();
  far_memory(scratch);
  rt::printf("END\n");
}

}  // namespace rtcheck
