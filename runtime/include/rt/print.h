// A small printf family, without floating point.
//
// Conversions: %d %i %u %x %X %o %c %s %p %%; flags '-' '0' '+' ' ' '#';
// width and precision as numbers or '*'; length modifiers hh h l ll j z t
// (on DOS int and long are 32 bits, long long 64). %s of a null pointer
// prints "(null)". %p prints the pointer value in upper-case hex, 4 digits
// on DOS (a near pointer is a 16-bit offset), 2 * sizeof(void*) on the host.
// %n is not supported (it is ignored, nothing is written through it). An
// unknown conversion is copied to the output as it stands.
//
// snprintf and vsnprintf always end the buffer with a NUL (when size > 0)
// and return the length the full output has, so `result >= size` means it
// was cut short.
//
// printf, vprintf and puts write to standard output: in the DOS build
// through handle 1 (INT 21h AH=40h), so that redirection works, with each
// '\n' written as CR LF; in host builds to the console sink (stdout unless
// a test set another). They return the number of characters the caller
// passed on (before the CR LF expansion), or -1 when the write failed or
// came up short (a full disk under redirection).
//
// Stack (DOS build, from -fstack-usage): snprintf needs about 450 bytes,
// printf about 900 including the DOS call; count them in when sizing the
// private stack of a resident handler that prints.
#pragma once
#include <stdarg.h>
#include <stddef.h>

#include <rt/config.h>

namespace rt {

// Receives the formatted output in pieces. Returns false to report a write
// error (formatting goes on, the result becomes -1).
using Sink = bool (*)(void* ctx, const char* s, size_t n);

// The formatting engine: hands every piece to sink and returns the number
// of characters produced, or -1 if the sink reported an error.
int vformat(Sink sink, void* ctx, const char* fmt, va_list ap);
int format(Sink sink, void* ctx, const char* fmt, ...) RT_PRINTF(3, 4);

int vsnprintf(char* buf, size_t size, const char* fmt, va_list ap);
int snprintf(char* buf, size_t size, const char* fmt, ...) RT_PRINTF(3, 4);

int vprintf(const char* fmt, va_list ap);
int printf(const char* fmt, ...) RT_PRINTF(1, 2);
int puts(const char* s);  // s and a newline

#if !RT_DOS
// Host builds: where printf/puts go. Null restores stdout.
void set_console_sink(Sink sink, void* ctx);
#endif

}  // namespace rt
