// Number parsing and formatting (see rt/num.h).
#include <rt/cstring.h>
#include <rt/int64.h>
#include <rt/num.h>

namespace rt {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Skips an "0x" prefix for base 0 and 16, and settles base 0. The prefix is
// taken only when a hex digit follows it, so "0x" alone parses as 0 with
// *end on the 'x'.
const char* take_prefix(const char* s, unsigned& base) {
  if ((base == 0 || base == 16) && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
      digit_value(s[2]) < 16) {
    base = 16;
    return s + 2;
  }
  if (base == 0) base = 10;
  return s;
}

// Digits into a 64-bit magnitude; sets overflow when it passes limit.
Parse parse_mag(const char* s, const char** end, uint64_t limit, unsigned base, uint64_t& out) {
  const char* start = s;
  s = take_prefix(s, base);
  if (base < 2 || base > 36 || digit_value(*s) >= int(base)) {
    if (end) *end = start;
    return Parse::NoDigits;
  }
  uint64_t v = 0;
  bool over = false;
  // v * base + d > limit  <=>  v > (limit - d) / base
  uint32_t r;
  for (int d; (d = digit_value(*s)) < int(base); ++s) {
    if (over) continue;
    if (v > udivmod64_32(limit - uint32_t(d), base, &r)) {
      over = true;
      v = limit;
    } else {
      v = v * base + uint32_t(d);
    }
  }
  if (end) *end = s;
  out = v;
  return over ? Parse::Overflow : Parse::Ok;
}

Parse parse_signed(const char* s, const char** end, uint64_t max, unsigned base, int64_t& out) {
  bool neg = false;
  const char* p = s;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  uint64_t mag;
  // The magnitude of the minimum is max + 1.
  Parse st = parse_mag(p, end, neg ? max + 1 : max, base, mag);
  if (st == Parse::NoDigits) {
    if (end) *end = s;
    return st;
  }
  out = neg ? int64_t(0 - mag) : int64_t(mag);
  return st;
}

}  // namespace

Parse parse_uint(const char* s, const char** end, uint64_t& out, unsigned base) {
  return parse_mag(s, end, ~uint64_t(0), base, out);
}

Parse parse_uint(const char* s, const char** end, uint32_t& out, unsigned base) {
  uint64_t v;
  Parse st = parse_mag(s, end, 0xFFFFFFFFu, base, v);
  if (st != Parse::NoDigits) out = uint32_t(v);
  return st;
}

Parse parse_int(const char* s, const char** end, int64_t& out, unsigned base) {
  return parse_signed(s, end, uint64_t(INT64_MAX), base, out);
}

Parse parse_int(const char* s, const char** end, int32_t& out, unsigned base) {
  int64_t v;
  Parse st = parse_signed(s, end, uint64_t(INT32_MAX), base, v);
  if (st != Parse::NoDigits) out = int32_t(v);
  return st;
}

size_t format_uint(char* buf, size_t size, uint64_t v, unsigned base, unsigned min_digits, bool lower) {
  if (base < 2 || base > 16) base = 10;
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  char tmp[64];
  size_t n = 0;
  do {
    uint32_t r;
    v = udivmod64_32(v, base, &r);
    tmp[n++] = digits[r];
  } while (v);
  size_t total = n > min_digits ? n : min_digits;
  if (size) {
    size_t k = 0;
    for (size_t i = total; i > 0 && k + 1 < size; --i)
      buf[k++] = i > n ? '0' : tmp[i - 1];
    buf[k] = 0;
  }
  return total;
}

size_t format_int(char* buf, size_t size, int64_t v) {
  if (v >= 0) return format_uint(buf, size, uint64_t(v));
  // A one-byte buffer has room for the closing NUL only, not the '-'.
  if (size == 1) buf[0] = 0;
  if (size < 2) return format_uint(buf, 0, 0 - uint64_t(v)) + 1;
  buf[0] = '-';
  return format_uint(buf + 1, size - 1, 0 - uint64_t(v)) + 1;
}

}  // namespace rt
