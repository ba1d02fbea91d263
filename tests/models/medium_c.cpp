// Medium model proof, segment C.
#include <rt/cstring.h>

#include "medium.h"

extern "C" uint64_t c_mul64(uint64_t a, uint32_t b) { return a * b; }

extern "C" uint64_t c_div(uint64_t n, uint64_t d) { return n / d; }

extern "C" int32_t c_pong(int32_t n) { return n <= 0 ? 0 : n + b_ping(n - 1); }

extern "C" int32_t c_twice(int32_t (*f)(int32_t), int32_t x) { return f(f(x)); }

// rt::str_icmp lives in the runtime, linked into the main segment; its gate
// is declared like any other.
extern "C" int32_t c_runtime(void) { return rt::str_icmp("Gate", "gATE") == 0 && rt::str_icmp("a", "b") < 0 ? 7 : 0; }
