// Memory and string functions.
//
// The C names (memcpy, strlen, ...) are what g++ calls by itself for block
// copies and fills and what program code calls directly: in the DOS build
// the runtime supplies them, in host builds they come from the C library.
// Each is self-contained (it calls nothing), so the medium model can link
// a copy into every code segment that uses it.
//
// Their implementations are also reachable as rt_memcpy, rt_strlen, ...
// in both builds, so that the host tests check the very code DOS runs
// (memcpy, memmove and memset use REP MOVS/STOS in the DOS build and plain
// loops on the host).
//
// Near pointers only: DS = ES = SS is assumed, as everywhere in code built
// from C++. For other segments see rt/far.h.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/config.h>

#if RT_DOS
extern "C" {
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memchr(const void* s, int c, size_t n);
size_t strlen(const char* s);
size_t strnlen(const char* s, size_t max);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
}
#else
#include <string.h>
#endif

extern "C" {
void* rt_memcpy(void* dst, const void* src, size_t n);
void* rt_memmove(void* dst, const void* src, size_t n);
void* rt_memset(void* dst, int c, size_t n);
int rt_memcmp(const void* a, const void* b, size_t n);
void* rt_memchr(const void* s, int c, size_t n);
size_t rt_strlen(const char* s);
size_t rt_strnlen(const char* s, size_t max);
int rt_strcmp(const char* a, const char* b);
int rt_strncmp(const char* a, const char* b, size_t n);
char* rt_strchr(const char* s, int c);
char* rt_strrchr(const char* s, int c);
}

namespace rt {

// ASCII classification and case mapping (bytes >= 80h are left alone:
// code-page letters have no single upper case).
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_xdigit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_upper(char c) { return is_lower(c) ? char(c - 'a' + 'A') : c; }
constexpr char to_lower(char c) { return is_upper(c) ? char(c - 'A' + 'a') : c; }

// Case-insensitive (ASCII) comparisons, with the sign of strcmp: bytes are
// compared as unsigned after folding to upper case.
int str_icmp(const char* a, const char* b);
int str_nicmp(const char* a, const char* b, size_t n);
int mem_icmp(const void* a, const void* b, size_t n);

// Bounded copies. dst always ends with a NUL when size > 0, and nothing is
// written past dst[size - 1]. The result is the length the full result
// would have had, so `result >= size` means it was cut short.
//   str_copy:   copies src
//   str_copy_n: copies at most n characters of src (for fixed-width fields
//               that need not end with a NUL)
//   str_append: appends src to the string in dst (if dst holds no NUL
//               within size, nothing is written and size + strlen(src) is
//               returned)
size_t str_copy(char* dst, size_t size, const char* src);
size_t str_copy_n(char* dst, size_t size, const char* src, size_t n);
size_t str_append(char* dst, size_t size, const char* src);

}  // namespace rt
