// Medium model proof, segment B.
#include "medium.h"

extern "C" int32_t b_sum5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) { return a + b + c + d + e; }

extern "C" uint64_t b_div(uint64_t n, uint64_t d) { return n / d; }

// Calls the callback it was given: a gate address, valid in this segment.
extern "C" int32_t b_apply(int32_t (*f)(int32_t), int32_t x) { return f(x); }

extern "C" int32_t b_ping(int32_t n) { return n <= 0 ? 0 : n + c_pong(n - 1); }

extern "C" uint64_t b_mix(uint64_t v) { return c_mul64(0x123456789ull, uint32_t(v)) + mix32(uint32_t(v)); }
