// The printf engine against the host's snprintf, on a table of formats.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <rt/print.h>

// The table holds formats that are valid but odd on purpose (flags the C
// rules override, unknown conversions): no format warnings for them.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"

namespace {

// Runs the printf engine and the host's `snprintf` over one table of formats and requires the same
// text and return value. Each `Case` keeps its format for tracing and a callable that picks the
// engine by flag, so both see identical arguments. The table is used twice, once with ample room
// and once with sizes around the full length. Behaviour that is the engine's own, such as `%p`,
// `%n` and unknown conversions, is checked against fixed strings instead. The console test then
// follows output through a sink whose failure must reach the caller.
struct Case {
  const char* fmt;
  std::function<int(char*, size_t, bool ours)> run;
};

// The arguments are pasted into both calls of a captureless lambda, so they are evaluated afresh
// on every run and pass through real variadic calls.
#define CASE(f, ...)                                                                   \
  Case {                                                                               \
    f, [](char* b, size_t n, bool ours) {                                              \
      return ours ? rt::snprintf(b, n, f, __VA_ARGS__) : std::snprintf(b, n, f, __VA_ARGS__); \
    }                                                                                  \
  }

// Built on the first call and shared after that. The rows favour rules that override each other:
// `%08.3d` with 7 gives five blanks and 007, since a precision cancels the zero flag, and a `*`
// width of -6 means left-justified in 6.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      CASE("%d|%i|%d|%d", 0, -1, INT_MIN, INT_MAX),
      CASE("%u|%u|%x|%X|%o", 0u, UINT_MAX, 0xdeadbeefu, 0xdeadbeefu, 0777u),
      CASE("[%5d][%-5d][%05d][%+d][% d][%+ d]", 42, 42, -42, 42, 42, 42),
      CASE("[%.3d][%8.3d][%-8.3d][%08.3d][%.0d][%.0x]", 7, -7, 7, 7, 0, 0u),
      CASE("[%#x][%#X][%#o][%#x][%#o][%#.0o][%#5o][%#08x]", 255u, 255u, 8u, 0u, 0u, 0u, 8u, 255u),
      CASE("[%#.3o][%#.3x][%-#10x]", 8u, 1u, 0xabcu),
      CASE("[%hd][%hu][%hx][%hhd][%hhu][%hhx]", 70000, 70000u, 0x12345u, 300, 300u, 0x1ffu),
      CASE("[%ld][%lu][%lx][%li]", -123456789L, 4000000000UL, 0xcafef00dUL, LONG_MIN),
      CASE("[%lld][%lld][%llu][%llx][%llX][%llo]", LLONG_MIN, LLONG_MAX, ULLONG_MAX,
           0x0123456789abcdefULL, 0xfedcba9876543210ULL, 01234567012345670123ULL),
      CASE("[%20lld][%-20llu][%+.25lld]", -1234567890123LL, 9876543210ULL, 5LL),
      CASE("[%zu][%zx][%jd][%ju][%td]", size_t(12345), size_t(0xfff), intmax_t(-9), uintmax_t(9),
           ptrdiff_t(-3)),
      CASE("[%c][%3c][%-3c]", 'a', 'b', 'c'),
      CASE("[%s][%8s][%-8s][%.2s][%8.3s][%-8.1s][%.0s][%s]", "abc", "abc", "abc", "abc", "abcdef",
           "xyz", "abc", ""),
      CASE("[%*d][%-*d][%*d][%.*d][%.*d][%*.*d]", 6, 1, 6, 2, -6, 3, 4, 5, -4, 6, 7, 3, 8),
      CASE("%s %d%% of %u", "done:", 50, 100u),
      CASE("no conversions %s", "at all"),
      CASE("%%|%-5d|%05u", 3, 4u),
  };
  return table;
}

TEST(Format, MatchesHostSnprintf) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.fmt);
    // Every row's output must fit in 256 bytes, or the two engines would be compared on cut text.
    char ours[256], theirs[256];
    int n_ours = c.run(ours, sizeof ours, true);
    int n_theirs = c.run(theirs, sizeof theirs, false);
    EXPECT_EQ(n_ours, n_theirs);
    EXPECT_STREQ(ours, theirs);
  }
}

TEST(Format, TruncatesAndReturnsFullLength) {
  for (const Case& c : cases()) {
    char theirs[256];
    int full = c.run(theirs, sizeof theirs, false);
    // Size `full` loses the last character to the NUL; `full + 1` is the first size that holds
    // everything.
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(full), size_t(full + 1)}) {
      SCOPED_TRACE(std::string(c.fmt) + " size " + std::to_string(size));
      char ours[260], ref[260];
      // The filler makes a stray write visible: the comparison below takes `size + 1` bytes, so
      // the byte just past the limit must still be '#' in both buffers.
      std::memset(ours, '#', sizeof ours);
      std::memset(ref, '#', sizeof ref);
      int n_ours = c.run(ours, size, true);
      c.run(ref, size, false);
      EXPECT_EQ(n_ours, full);
      EXPECT_EQ(std::string(ours, size + 1), std::string(ref, size + 1));  // nothing written past size
    }
  }
}

TEST(Format, NullStringPointerAndPercentN) {
  char buf[64];
  const char* none = nullptr;
  EXPECT_EQ(rt::snprintf(buf, sizeof buf, "[%s]", none), 8);
  EXPECT_STREQ(buf, "[(null)]");
  int sink = 12345;
  EXPECT_EQ(rt::snprintf(buf, sizeof buf, "ab%ncd", &sink), 4);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(sink, 12345);  // %n writes nothing
}

TEST(Format, PointerIsUpperCaseHexOfPointerWidth) {
  char buf[64];
  void* p = reinterpret_cast<void*>(uintptr_t(0x1a2b));
  rt::snprintf(buf, sizeof buf, "%p", p);
  // The value supplies four digits; with 8-byte pointers twelve zeros come before 1A2B.
  EXPECT_EQ(std::string(buf), std::string(2 * sizeof(void*) - 4, '0') + "1A2B");
  rt::snprintf(buf, sizeof buf, "[%-20p]", p);
  // The field is padded to 20 and the brackets add 2.
  EXPECT_EQ(std::strlen(buf), 22u);
}

TEST(Format, UnknownConversionIsCopied) {
  char buf[64];
  // The whole specification is copied, flags and width included, so the count equals the format's
  // own nine characters.
  EXPECT_EQ(rt::snprintf(buf, sizeof buf, "a%yb%-5wc"), 9);
  EXPECT_STREQ(buf, "a%yb%-5wc");
  EXPECT_EQ(rt::snprintf(buf, sizeof buf, "end%"), 4);
  EXPECT_STREQ(buf, "end%");
}

struct Capture {
  std::string text;
  bool fail = false;
  static bool sink(void* ctx, const char* s, size_t n) {
    auto* c = static_cast<Capture*>(ctx);
    // Text is recorded even when failure is reported, so a failing call still leaves its output
    // here.
    c->text.append(s, n);
    return !c->fail;
  }
};

TEST(Console, PrintfAndPutsGoToTheSinkAndReportFailure) {
  Capture cap;
  rt::set_console_sink(Capture::sink, &cap);
  EXPECT_EQ(rt::printf("%d-%s", 12, "ab"), 5);
  // The count includes the newline that `puts` adds: 4 + 1.
  EXPECT_EQ(rt::puts("line"), 5);
  EXPECT_EQ(cap.text, "12-abline\n");
  cap.fail = true;
  EXPECT_EQ(rt::printf("x%d", 1), -1);
  EXPECT_EQ(rt::puts("y"), -1);
  rt::set_console_sink(nullptr, nullptr);
}

}  // namespace
