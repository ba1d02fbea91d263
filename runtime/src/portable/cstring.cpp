// Memory and string functions (see rt/cstring.h).
#include <rt/cstring.h>

// The plain loops below must stay loops: g++ would otherwise turn a copy or
// fill loop into a call to memcpy or memset, which in the DOS build is the
// very function being defined.
#define RT_NO_PATTERNS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

#if RT_DOS

// 32-bit addressing (ESI, EDI, ECX): an offset past FFFFh faults on a real
// CPU instead of wrapping silently, and a full 64 KB count is possible.
void* rt_memcpy(void* dst, const void* src, size_t n) {
  // REP MOVSL copies n / 4 dwords and leaves ESI and EDI just past them, so the byte copy carries
  // on from there with the 0 to 3 bytes left: n = 11 takes two dwords and three bytes. REP with
  // ECX = 0 does nothing, so no size needs a special case.
  void* d = dst;
  size_t words = n >> 2;
  asm volatile("rep movsl (%%esi), %%es:(%%edi)" : "+D"(d), "+S"(src), "+c"(words) : : "memory");
  n &= 3;
  asm volatile("rep movsb (%%esi), %%es:(%%edi)" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

// The unsigned difference settles both directions in one test. With dst = src - 4 it wraps to a
// huge value, so the upward copy runs; with dst = src + 4 and n = 10 it is 4, and an upward copy
// would overwrite source bytes before reading them. n = 0 takes the first branch too, so n - 1
// below cannot wrap.
void* rt_memmove(void* dst, const void* src, size_t n) {
  if (uintptr_t(dst) - uintptr_t(src) >= n) return rt_memcpy(dst, src, n);
  // dst lies inside [src, src + n): copy from the top down.
  void* d = static_cast<char*>(dst) + n - 1;
  const void* s = static_cast<const char*>(src) + n - 1;
  // STD makes MOVSB step downward. CLD must follow at once, because compiled code and the other
  // string instructions here expect the direction flag to be clear.
  asm volatile("std\n\trep movsb (%%esi), %%es:(%%edi)\n\tcld"
               : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

void* rt_memset(void* dst, int c, size_t n) {
  void* d = dst;
  // The multiplication repeats the low byte of c in all four bytes, 41h giving 41414141h, so EAX
  // serves the dword fill and AL the remaining bytes.
  uint32_t v = uint8_t(c) * 0x01010101u;
  size_t words = n >> 2;
  asm volatile("rep stosl %%eax, %%es:(%%edi)" : "+D"(d), "+c"(words) : "a"(v) : "memory");
  n &= 3;
  asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(n) : "a"(v) : "memory");
  return dst;
}

#else

RT_NO_PATTERNS void* rt_memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  while (n--) *d++ = *s++;
  return dst;
}

// The same overlap test as in the DOS version. In the downward loop n has already been decremented
// when it is used as the index, so it runs from n - 1 to 0.
RT_NO_PATTERNS void* rt_memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  if (uintptr_t(d) - uintptr_t(s) >= n) {
    while (n--) *d++ = *s++;
  } else {
    while (n--) d[n] = s[n];
  }
  return dst;
}

RT_NO_PATTERNS void* rt_memset(void* dst, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  while (n--) *d++ = static_cast<unsigned char>(c);
  return dst;
}

#endif

// Bytes compare as unsigned values, so 80h ranks above 7Fh whether or not plain char is signed.
RT_NO_PATTERNS int rt_memcmp(const void* a, const void* b, size_t n) {
  auto* p = static_cast<const unsigned char*>(a);
  auto* q = static_cast<const unsigned char*>(b);
  for (; n; --n, ++p, ++q)
    if (*p != *q) return int(*p) - int(*q);
  return 0;
}

void* rt_memchr(const void* s, int c, size_t n) {
  auto* p = static_cast<const unsigned char*>(s);
  for (; n; --n, ++p)
    if (*p == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p);
  return nullptr;
}

size_t rt_strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return size_t(p - s);
}

// The bound is tested before s[n] is read, so the array needs no NUL within its first max bytes.
size_t rt_strnlen(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

// One end test is enough: if only one string ends here, the bytes differ and the line before it
// has already returned.
int rt_strcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = *a, y = *b;
    if (x != y) return int(x) - int(y);
    if (!x) return 0;
  }
}

int rt_strncmp(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    unsigned char x = *a, y = *b;
    if (x != y) return int(x) - int(y);
    if (!x) return 0;
  }
  return 0;
}

// The match is tested before the end, so searching for 0 returns the address of the terminator
// rather than null.
char* rt_strchr(const char* s, int c) {
  char ch = char(c);
  for (;; ++s) {
    if (*s == ch) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* rt_strrchr(const char* s, int c) {
  char ch = char(c);
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == ch) last = s;
    if (!*s) return const_cast<char*>(last);
  }
}

#if RT_DOS
// In the DOS build the standard names are further symbols for the same code, which also serves the
// calls g++ emits by itself for copies and fills.
void* memcpy(void*, const void*, size_t) __attribute__((alias("rt_memcpy")));
void* memmove(void*, const void*, size_t) __attribute__((alias("rt_memmove")));
void* memset(void*, int, size_t) __attribute__((alias("rt_memset")));
int memcmp(const void*, const void*, size_t) __attribute__((alias("rt_memcmp")));
void* memchr(const void*, int, size_t) __attribute__((alias("rt_memchr")));
size_t strlen(const char*) __attribute__((alias("rt_strlen")));
size_t strnlen(const char*, size_t) __attribute__((alias("rt_strnlen")));
int strcmp(const char*, const char*) __attribute__((alias("rt_strcmp")));
int strncmp(const char*, const char*, size_t) __attribute__((alias("rt_strncmp")));
char* strchr(const char*, int) __attribute__((alias("rt_strchr")));
char* strrchr(const char*, int) __attribute__((alias("rt_strrchr")));
#endif

}  // extern "C"

namespace rt {

int str_icmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = uint8_t(to_upper(*a)), y = uint8_t(to_upper(*b));
    if (x != y) return int(x) - int(y);
    if (!x) return 0;
  }
}

int str_nicmp(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    unsigned char x = uint8_t(to_upper(*a)), y = uint8_t(to_upper(*b));
    if (x != y) return int(x) - int(y);
    if (!x) return 0;
  }
  return 0;
}

// Unlike str_nicmp, a zero byte does not end the comparison; n alone does.
int mem_icmp(const void* a, const void* b, size_t n) {
  auto* p = static_cast<const char*>(a);
  auto* q = static_cast<const char*>(b);
  for (; n; --n, ++p, ++q) {
    unsigned char x = uint8_t(to_upper(*p)), y = uint8_t(to_upper(*q));
    if (x != y) return int(x) - int(y);
  }
  return 0;
}

// Returns the length of the source, limited to n, not the number of characters stored, so a result
// >= size means the text was cut. "hello" into size 4 stores "hel" and returns 5. With size 0
// nothing is written.
size_t str_copy_n(char* dst, size_t size, const char* src, size_t n) {
  size_t len = rt_strnlen(src, n);
  if (size) {
    size_t k = len < size - 1 ? len : size - 1;
    rt_memcpy(dst, src, k);
    dst[k] = 0;
  }
  return len;
}

size_t str_copy(char* dst, size_t size, const char* src) {
  return str_copy_n(dst, size, src, size_t(-1));
}

// Returns the length the joined text would need: "abc" plus "defghi" in size 8 leaves "abcdefg"
// and returns 9. If dst has no NUL within size bytes it is left unchanged, and the result is still
// at least size.
size_t str_append(char* dst, size_t size, const char* src) {
  size_t have = rt_strnlen(dst, size);
  if (have == size) return size + rt_strlen(src);
  return have + str_copy(dst + have, size - have, src);
}

}  // namespace rt
