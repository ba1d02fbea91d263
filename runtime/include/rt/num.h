// Number parsing with overflow detection, and number formatting.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace rt {

enum class Parse : uint8_t {
  Ok,        // at least one digit, the value fits
  NoDigits,  // no digit where the number should start (out is not written)
  Overflow,  // digits, but the value does not fit: out holds the limit
             // (the maximum, or the minimum for a negative number)
};

// Parses digits at s in the given base: 10, 16, 8, 2, or 0 for "0x"/"0X"
// followed by hex digits, otherwise decimal. In base 16 an "0x" prefix is
// also accepted. No white space is skipped. The signed forms take one
// optional '+' or '-'. *end (when end is not null) is set to the first
// character after the digits (after all of them, also on overflow), or to s
// when there are none. Hex digits are case-insensitive.
Parse parse_uint(const char* s, const char** end, uint32_t& out, unsigned base = 10);
Parse parse_uint(const char* s, const char** end, uint64_t& out, unsigned base = 10);
Parse parse_int(const char* s, const char** end, int32_t& out, unsigned base = 10);
Parse parse_int(const char* s, const char** end, int64_t& out, unsigned base = 10);

// Digits of v in base 2..16 (upper-case hex digits unless lower), at least
// min_digits of them (zero-padded), into buf with a closing NUL, never
// writing more than size bytes. Returns the number of digits the full
// result has, as snprintf does; size 0 writes nothing.
size_t format_uint(char* buf, size_t size, uint64_t v, unsigned base = 10, unsigned min_digits = 1,
                   bool lower = false);
// Decimal with a '-' for negative values.
size_t format_int(char* buf, size_t size, int64_t v);

}  // namespace rt
