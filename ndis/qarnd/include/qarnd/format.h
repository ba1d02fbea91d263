// The load-time text formatter behind FormatPrint: printf-style
// conversions c, s, d, u, o, x, X and %%, flags "-" (left-justify) and "0"
// (zero fill), a width and a precision (after ".") as digits or "*", the l
// modifier (a long argument; ints are 32 bits in the driver), and two of
// its own: %a prints a 32-bit value as four dotted decimal bytes, lowest
// byte first (an IPv4 address as it lies in memory), %e prints the 6 bytes
// a pointer names as 12 upper-case hexadecimal digits (a station address).
// Width and precision apply to %a and %e as to %s.
#pragma once
#include <stdarg.h>
#include <stdint.h>

namespace qarnd {

// Formats into out, storing at most cap characters (no NUL); answers the
// length of the whole result, which is more than cap when it did not fit.
unsigned format_text(char* out, unsigned cap, const char* fmt, va_list ap);

}  // namespace qarnd
