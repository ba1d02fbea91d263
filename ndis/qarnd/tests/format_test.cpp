// The load-time formatter against the host's printf where the two share
// conversions, and its own %a and %e.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include <qarnd/format.h>

namespace {

// format_text returns the full length even when it stored less, so the length is cut to the buffer
// before the string is built.
std::string ours(const char* fmt, ...) {
  char buf[200];
  va_list ap;
  va_start(ap, fmt);
  unsigned n = qarnd::format_text(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf, n < sizeof buf ? n : sizeof buf);
}

// No cut here: vsnprintf also returns the full length, so text compared through SAME must stay
// under 200 characters.
std::string host(const char* fmt, ...) {
  char buf[200];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf, size_t(n));
}

// The arguments are expanded twice, once for each formatter, so they must have no side effects.
#define SAME(...) EXPECT_EQ(ours(__VA_ARGS__), host(__VA_ARGS__)) << #__VA_ARGS__

TEST(QarndFormat, AgreesWithPrintf) {
  SAME(" %3d %3d", 1, 0);
  SAME("%d|%d|%d", 0, -1, INT_MIN);
  SAME("%u %u", 0u, 4294967295u);
  SAME("%x %X %o", 0xBEEFu, 0xBEEFu, 8u);
  SAME("%05d|%-5d|%5d", -42, -42, -42);
  SAME("%08X|%-8x|", 0xABCu, 0xABCu);
  SAME("%.3d|%.0d|%.0d|%5.3d|%-6.4x|", 7, 0, 3, -7, 0x1Fu);
  SAME("%05.3d", 9);  // the precision turns zero fill off
  // A negative * width means left-justify: -6 with 12 gives "12" and four blanks.
  SAME("%*d|%-*d|%*d", 6, 12, 6, 12, -6, 12);
  // A negative * precision counts as none given, so "xyz" comes out whole.
  SAME("%.*d|%.*s|%.*s", 4, 5, 2, "abcdef", -1, "xyz");
  SAME("%s|%10s|%-10s|%.2s|%5.1s|", "qarnd", "qarnd", "qarnd", "qarnd", "qarnd");
  SAME("%c%c%3c%-3c|", 'o', 'k', 'x', 'y');
  SAME("%lu %ld %lx %08lX", 3000000000ul, -5l, 0x12345678ul, 0xA1B2C3ul);
  SAME("100%% sure, line\n");
  SAME("Using:\n %s\n in Bus %d Device %d. ", "Gigabit Ethernet Adapter", 0, 5);
  SAME("Active port: %c.\n", 'B');
}

TEST(QarndFormat, DottedAndStationAddresses) {
  const uint8_t mac[6] = {0x02, 0x00, 0x4E, 0xab, 0xCD, 0xef};
  EXPECT_EQ(ours("%a", 0x0100A8C0u), "192.168.0.1") << "lowest byte first";
  EXPECT_EQ(ours("[%16a]", 0x0100007Fu), "[       127.0.0.1]");
  EXPECT_EQ(ours("[%-9a]", 0u), "[0.0.0.0  ]");
  EXPECT_EQ(ours("%e", mac), "02004EABCDEF");
  // Precision counts hex digits, not address bytes: .4 keeps 0200, the first two bytes.
  EXPECT_EQ(ours("[%14e] [%.4e]", mac, mac), "[  02004EABCDEF] [0200]");
}

// The formatter is told 5 of the 8 zeroed bytes, so a stray write would show in buf[5]. The count
// is 40 x's plus "!", 41.
TEST(QarndFormat, ATooLongResultCountsOnAndStoresOnlyTheBuffer) {
  char buf[8] = {};
  std::string s(40, 'x');
  unsigned n = [&](const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    unsigned r = qarnd::format_text(buf, 5, fmt, ap);
    va_end(ap);
    return r;
  }("%s!", s.c_str());
  EXPECT_EQ(n, 41u);
  EXPECT_EQ(std::string(buf, 5), "xxxxx");
  EXPECT_EQ(buf[5], 0) << "nothing past the buffer";
}

}  // namespace
