// String helpers, number parsing and formatting, command-line splitting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/num.h>

namespace {

// Checks the C-style string and memory functions, the bounded string helpers, number parsing and
// formatting, and command-line splitting. Where the standard library has an equal, as with
// `memmove`, it serves as the reference; the rest is held to literal results. Bounded copies and
// the number formatters share one rule: they return the length the full result would have,
// whatever the buffer held. Parsing reports a status, a value and an end pointer separately, so
// each is checked for every outcome.
TEST(CString, MemmoveHandlesOverlapBothWays) {
  for (int shift : {-5, -1, 1, 5}) {
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(17)}) {
      // Source and destination stay within bytes 5 to 31, which leaves margins on both sides;
      // comparing all 40 bytes also catches writes outside the target.
      char ours[40], ref[40];
      for (int i = 0; i < 40; ++i) ours[i] = ref[i] = char('a' + i % 26);
      rt_memmove(ours + 10 + shift, ours + 10, n);
      std::memmove(ref + 10 + shift, ref + 10, n);
      EXPECT_EQ(std::string(ours, 40), std::string(ref, 40)) << "shift " << shift << " n " << n;
    }
  }
}

TEST(CString, CopyFillCompareSearch) {
  char buf[16];
  // Only the low byte of the fill value counts, so 1ABh stores ABh.
  EXPECT_EQ(rt_memset(buf, 0x1ab, sizeof buf), buf);
  for (char c : buf) EXPECT_EQ(uint8_t(c), 0xab);
  EXPECT_EQ(rt_memcpy(buf, "hello", 6), buf);
  EXPECT_STREQ(buf, "hello");

  // Bytes compare as unsigned.
  const char hi[] = "\x80", lo[] = "\x7f";
  EXPECT_GT(rt_memcmp(hi, lo, 1), 0);
  EXPECT_GT(rt_strcmp(hi, lo), 0);
  EXPECT_LT(rt_strncmp("abc", "abd", 3), 0);
  // The strings differ first at the third character, which a limit of 2 never reaches.
  EXPECT_EQ(rt_strncmp("abc", "abd", 2), 0);
  EXPECT_EQ(rt_strncmp("x", "y", 0), 0);
  EXPECT_EQ(rt_memcmp("x", "y", 0), 0);
  EXPECT_LT(rt_strcmp("ab", "abc"), 0);

  const char* s = "a/b/c";
  EXPECT_EQ(rt_strchr(s, '/'), s + 1);
  EXPECT_EQ(rt_strrchr(s, '/'), s + 3);
  // Searching for 0 finds the terminator itself, not null.
  EXPECT_EQ(rt_strchr(s, 0), s + 5);
  EXPECT_EQ(rt_strrchr(s, 0), s + 5);
  EXPECT_EQ(rt_strchr(s, 'z'), nullptr);
  EXPECT_EQ(rt_memchr(s, 'c', 5), s + 4);
  // The 'c' is at offset 4, just outside a length of 4.
  EXPECT_EQ(rt_memchr(s, 'c', 4), nullptr);
  EXPECT_EQ(rt_strlen(""), 0u);
  EXPECT_EQ(rt_strnlen("abcdef", 3), 3u);
  EXPECT_EQ(rt_strnlen("ab", 3), 2u);
}

TEST(CString, CaseInsensitiveAscii) {
  EXPECT_EQ(rt::str_icmp("Config.SYS", "CONFIG.sys"), 0);
  EXPECT_LT(rt::str_icmp("abc", "ABD"), 0);
  EXPECT_GT(rt::str_icmp("b", "A"), 0);
  EXPECT_LT(rt::str_icmp("ab", "ABC"), 0);
  // Seven characters cover "DEVICE="; the eighth compares x with y.
  EXPECT_EQ(rt::str_nicmp("DEVICE=x", "device=y", 7), 0);
  EXPECT_NE(rt::str_nicmp("DEVICE=x", "device=y", 8), 0);
  // The memory variant does not stop at a NUL: the last letters, after the zero byte, are compared
  // too.
  EXPECT_EQ(rt::mem_icmp("aB\0c", "Ab\0C", 4), 0);
  // '[' (5Bh) sorts after 'Z' and before 'a': folding is to upper case.
  EXPECT_GT(rt::str_icmp("[", "a"), 0);
  EXPECT_EQ(rt::to_upper('q'), 'Q');
  EXPECT_EQ(rt::to_upper('\x84'), '\x84');  // code-page letters are left alone
  EXPECT_EQ(rt::to_lower('Q'), 'q');
  // '@' is the character just below 'A' and '{' the one just above 'z', so both catch a range test
  // that is off by one.
  EXPECT_EQ(rt::to_upper('@'), '@');
  EXPECT_EQ(rt::to_upper('{'), '{');
}

TEST(CString, BoundedCopyAndAppend) {
  char buf[6];
  std::memset(buf, '#', sizeof buf);
  // A result of at least the buffer size means the text was cut: 8 were wanted, 5 and the NUL fit.
  EXPECT_EQ(rt::str_copy(buf, sizeof buf, "abcdefgh"), 8u);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(rt::str_copy(buf, sizeof buf, "xy"), 2u);
  EXPECT_STREQ(buf, "xy");
  EXPECT_EQ(rt::str_append(buf, sizeof buf, "123"), 5u);
  EXPECT_STREQ(buf, "xy123");
  // The buffer is already full with 5 characters, so the text stays as it was and 5 + 1 = 6
  // reports the cut.
  EXPECT_EQ(rt::str_append(buf, sizeof buf, "4"), 6u);
  EXPECT_STREQ(buf, "xy123");

  char zero = '#';
  EXPECT_EQ(rt::str_copy(&zero, 0, "abc"), 3u);  // size 0 writes nothing
  EXPECT_EQ(zero, '#');

  char full[4] = {'a', 'b', 'c', 'd'};  // no NUL within size
  // Without a NUL the existing length counts as the whole size, 4, giving 4 + 2 = 6, and no byte
  // is changed.
  EXPECT_EQ(rt::str_append(full, sizeof full, "xy"), 6u);
  EXPECT_EQ(std::string(full, 4), "abcd");

  // A fixed-width field that does not end with a NUL.
  const char field[8] = {'N', 'E', 'T', 'W', 'O', 'R', 'K', 'S'};
  char name[16];
  EXPECT_EQ(rt::str_copy_n(name, sizeof name, field, 8), 8u);
  EXPECT_STREQ(name, "NETWORKS");
  // Both limits apply: up to 8 characters are read from the field, but only 3 and a NUL are
  // stored.
  EXPECT_EQ(rt::str_copy_n(name, 4, field, 8), 8u);
  EXPECT_STREQ(name, "NET");
  EXPECT_EQ(rt::str_copy_n(name, sizeof name, "ab", 8), 2u);
  EXPECT_STREQ(name, "ab");
}

// One expected parse. Status, value and end are independent: an overflow still has a value and an
// end offset, and a failure has offset 0.
struct ParseCase {
  const char* text;
  unsigned base;
  rt::Parse status;
  uint64_t value;  // expected value (for NoDigits: untouched)
  size_t end;      // expected offset of *end
};

TEST(Parse, Unsigned32) {
  // On overflow the value sticks at the maximum while the remaining digits are still consumed, so
  // 99999999999999999999x ends at 20. Leading zeros do not count toward overflow. A prefix needs a
  // digit after it: "0x" yields 0 and ends at 1, before the x. Base 0 recognises 0x but takes
  // "012" as decimal 12. Signs and blanks are not accepted here.
  const ParseCase cases[] = {
      {"0", 10, rt::Parse::Ok, 0, 1},
      {"123abc", 10, rt::Parse::Ok, 123, 3},
      {"4294967295", 10, rt::Parse::Ok, 4294967295u, 10},
      {"4294967296", 10, rt::Parse::Overflow, 4294967295u, 10},
      {"99999999999999999999x", 10, rt::Parse::Overflow, 4294967295u, 20},
      {"000000000000004294967295", 10, rt::Parse::Ok, 4294967295u, 24},
      {"ffffFFFF", 16, rt::Parse::Ok, 0xffffffffu, 8},
      {"0xFFFFFFFF", 16, rt::Parse::Ok, 0xffffffffu, 10},
      {"100000000", 16, rt::Parse::Overflow, 0xffffffffu, 9},
      {"0x1A", 0, rt::Parse::Ok, 26, 4},
      {"012", 0, rt::Parse::Ok, 12, 3},
      {"0x", 0, rt::Parse::Ok, 0, 1},
      {"0xg", 16, rt::Parse::Ok, 0, 1},
      {"777", 8, rt::Parse::Ok, 511, 3},
      {"789", 8, rt::Parse::Ok, 7, 1},
      {"1012", 2, rt::Parse::Ok, 5, 3},
      {"", 10, rt::Parse::NoDigits, 77, 0},
      {"abc", 10, rt::Parse::NoDigits, 77, 0},
      {"-1", 10, rt::Parse::NoDigits, 77, 0},
      {" 1", 10, rt::Parse::NoDigits, 77, 0},
      {"g", 16, rt::Parse::NoDigits, 77, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
    // The 77 is a marker that must survive when no digits are found.
    uint32_t v = 77;
    const char* end = nullptr;
    EXPECT_EQ(rt::parse_uint(c.text, &end, v, c.base), c.status);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(size_t(end - c.text), c.end);
  }
}

TEST(Parse, Unsigned64) {
  // The type of the output variable sets the limit, so 4294967296, an overflow in the 32-bit test,
  // is accepted here.
  const ParseCase cases[] = {
      {"18446744073709551615", 10, rt::Parse::Ok, ~0ull, 20},
      {"18446744073709551616", 10, rt::Parse::Overflow, ~0ull, 20},
      {"ffffffffffffffff", 16, rt::Parse::Ok, ~0ull, 16},
      {"10000000000000000", 16, rt::Parse::Overflow, ~0ull, 17},
      {"4294967296", 10, rt::Parse::Ok, 4294967296ull, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t v = 77;
    const char* end = nullptr;
    EXPECT_EQ(rt::parse_uint(c.text, &end, v, c.base), c.status);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(size_t(end - c.text), c.end);
  }
}

TEST(Parse, Signed) {
  // The status belongs to the 32-bit parse; the same text must always succeed in 64 bits. `v32` is
  // therefore the clamped value wherever `v64` lies outside the 32-bit range.
  struct SCase {
    const char* text;
    rt::Parse status;
    int64_t v32, v64;
  };
  const SCase cases[] = {
      {"-2147483648", rt::Parse::Ok, INT32_MIN, -2147483648ll},
      {"-2147483649", rt::Parse::Overflow, INT32_MIN, -2147483649ll},
      {"2147483647", rt::Parse::Ok, INT32_MAX, 2147483647ll},
      {"+2147483648", rt::Parse::Overflow, INT32_MAX, 2147483648ll},
      {"-0", rt::Parse::Ok, 0, 0},
      {"+5", rt::Parse::Ok, 5, 5},
      {"-9223372036854775808", rt::Parse::Overflow, INT32_MIN, INT64_MIN},
      {"9223372036854775807", rt::Parse::Overflow, INT32_MAX, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v32 = 0;
    int64_t v64 = 0;
    const char* end;
    EXPECT_EQ(rt::parse_int(c.text, &end, v32), c.status);
    EXPECT_EQ(v32, c.v32);
    // The end pointer reaches the NUL even when the 32-bit value has overflowed.
    EXPECT_EQ(*end, 0);
    rt::Parse st64 = rt::parse_int(c.text, &end, v64);
    EXPECT_EQ(v64, c.v64);
    EXPECT_EQ(st64, rt::Parse::Ok);
  }
  int64_t v = 0;
  const char* end;
  EXPECT_EQ(rt::parse_int("-9223372036854775809", &end, v), rt::Parse::Overflow);
  EXPECT_EQ(v, INT64_MIN);
  for (const char* bad : {"-", "+", "--1", "+-1", "-x"}) {
    int32_t w = 9;
    EXPECT_EQ(rt::parse_int(bad, &end, w), rt::Parse::NoDigits) << bad;
    // A sign with no number after it is not consumed: the end goes back to the start of the text.
    EXPECT_EQ(end, bad);
    EXPECT_EQ(w, 9);
  }
  int32_t w = 0;
  // The prefix is looked for after the sign, so base 0 reads this as minus 10h.
  EXPECT_EQ(rt::parse_int("-0x10", &end, w, 0), rt::Parse::Ok);
  EXPECT_EQ(w, -16);
}

TEST(FormatNumber, IntoBuffers) {
  // Room for the longest case, 64 binary digits and the NUL.
  char buf[70];
  EXPECT_EQ(rt::format_uint(buf, sizeof buf, 0), 1u);
  EXPECT_STREQ(buf, "0");
  EXPECT_EQ(rt::format_uint(buf, sizeof buf, ~0ull), 20u);
  EXPECT_STREQ(buf, "18446744073709551615");
  // The last arguments are the base and the minimum number of digits; BEEF is filled with zeros to
  // 8.
  EXPECT_EQ(rt::format_uint(buf, sizeof buf, 0xBEEF, 16, 8), 8u);
  EXPECT_STREQ(buf, "0000BEEF");
  EXPECT_EQ(rt::format_uint(buf, sizeof buf, 0xBEEF, 16, 1, true), 4u);
  EXPECT_STREQ(buf, "beef");
  EXPECT_EQ(rt::format_uint(buf, sizeof buf, ~0ull, 2), 64u);
  EXPECT_EQ(std::string(buf), std::string(64, '1'));
  EXPECT_EQ(rt::format_uint(buf, 4, 123456, 10), 6u);  // cut short, still terminated
  EXPECT_STREQ(buf, "123");
  // The smallest value has no positive counterpart in 64 bits, so its 19 digits cannot come from a
  // plain signed negation.
  EXPECT_EQ(rt::format_int(buf, sizeof buf, INT64_MIN), 20u);
  EXPECT_STREQ(buf, "-9223372036854775808");
  // Three bytes take the sign, one digit and the NUL; the result still reports all 5 characters.
  EXPECT_EQ(rt::format_int(buf, 3, -1234), 5u);
  EXPECT_STREQ(buf, "-1");
  EXPECT_EQ(rt::format_int(buf, sizeof buf, 42), 2u);
  EXPECT_STREQ(buf, "42");
}

TEST(FormatNumber, NegativeIntoTinyBufferStaysTerminated) {
  // size 1 has room for the NUL alone; size 0 writes nothing at all.
  struct TinyCase {
    size_t size;
    const char* want;
  };
  const TinyCase cases[] = {{1, ""}, {2, "-"}, {3, "-5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[5] = "xxxx";
    EXPECT_EQ(rt::format_int(buf, c.size, -56), 3u);
    EXPECT_STREQ(buf, c.want);
    // Offset 3 lies beyond the largest size tried, so it must keep its filler.
    EXPECT_EQ(buf[3], 'x');
  }
  char untouched = 'x';
  EXPECT_EQ(rt::format_int(&untouched, 0, -56), 3u);
  EXPECT_EQ(untouched, 'x');
}

TEST(CommandLine, SplitsOnBlanksAndQuotes) {
  struct SplitCase {
    const char* tail;
    std::vector<std::string> args;
  };
  // Quotes group blanks and are dropped, and quoted text joins whatever touches it. An empty pair
  // still makes an argument, while blanks alone make none; an unclosed quote runs to the end.
  const SplitCase cases[] = {
      {"", {}},
      {"   \t ", {}},
      {" /U", {"/U"}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  and  trail  ", {"lead", "and", "trail"}},
      {"\"two words\" x", {"two words", "x"}},
      {"pre\"in side\"post", {"prein sidepost"}},
      {"\"\" y", {"", "y"}},
      {"\"open quote", {"open quote"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    char buf[128];
    // The splitter takes a writable buffer, so the literal is copied first.
    std::strcpy(buf, c.tail);
    char* argv[8];
    int argc = rt::split_args(buf, argv, 8);
    // This has to stop the test on a mismatch, because the loop below indexes the expected list by
    // `argc`.
    ASSERT_EQ(argc, int(c.args.size()));
    for (int i = 0; i < argc; ++i) EXPECT_EQ(argv[i], c.args[i]);
  }
  char buf[] = "1 2 3 4";
  char* argv[2];
  // The caller must compare the count with its array size before using it as an index limit: 4
  // were found, only 2 stored.
  EXPECT_EQ(rt::split_args(buf, argv, 2), 4);  // more than fit: the count says so
  EXPECT_STREQ(argv[0], "1");
  EXPECT_STREQ(argv[1], "2");
}

}  // namespace
