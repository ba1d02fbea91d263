// Console output for the model proofs through DOS (AH=40h, handle 1), kept
// here so that the proofs need nothing but the start-up code.
#pragma once

namespace proof {

inline unsigned len(const char* s) {
  unsigned n = 0;
  while (s[n]) ++n;
  return n;
}

inline void put(const char* s) {
  unsigned short ax;
  asm volatile("int $0x21" : "=a"(ax) : "a"(0x4000), "b"(1), "c"(len(s)), "d"(s) : "memory", "cc");
}

// Decimal text of v into buf (at least 21 bytes); returns buf.
inline char* dec(unsigned long long v, char* buf) {
  char tmp[21];
  unsigned n = 0;
  do {
    // 64-bit division by 10 through two 32-bit steps, so that this helper
    // needs no runtime division routine of its own.
    unsigned hi = unsigned(v >> 32), lo = unsigned(v);
    unsigned qh = hi / 10, rh = hi % 10;
    unsigned long long mid = (static_cast<unsigned long long>(rh) << 32) | lo;
    unsigned ql, r;
    asm("divl %4" : "=a"(ql), "=d"(r) : "a"(unsigned(mid)), "d"(unsigned(mid >> 32)), "rm"(10u));
    tmp[n++] = char('0' + r);
    v = (static_cast<unsigned long long>(qh) << 32) | ql;
  } while (v);
  for (unsigned i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  buf[n] = 0;
  return buf;
}

}  // namespace proof
