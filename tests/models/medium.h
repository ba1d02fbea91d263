// The medium-model proof: three code segments (MAIN, B, C) that call each
// other through gates. The functions below are declared as gates in
// CMakeLists.txt; everything else stays inside its segment.
#pragma once
#include <stdint.h>

extern "C" {
// Segment B
int32_t b_sum5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);  // 3 register + 2 stack arguments
uint64_t b_div(uint64_t n, uint64_t d);                                  // 64-bit divide in B
int32_t b_apply(int32_t (*f)(int32_t), int32_t x);                      // calls a callback
int32_t b_ping(int32_t n);                                               // B -> C -> B ... recursion
uint64_t b_mix(uint64_t v);                                              // B -> C, 64-bit result passed on

// Segment C
uint64_t c_mul64(uint64_t a, uint32_t b);   // 64-bit result in EDX:EAX
uint64_t c_div(uint64_t n, uint64_t d);     // 64-bit divide in C
int32_t c_pong(int32_t n);
int32_t c_twice(int32_t (*f)(int32_t), int32_t x);  // calls a callback twice
int32_t c_runtime(void);                    // calls the runtime (main segment) through its gate

// Segment MAIN
int32_t main_square(int32_t x);             // called back from B and C
int32_t main_count(void);                   // how often main_square ran
}

// The segment's own copy of the helpers: each segment divides 64-bit
// numbers (so each links __udivdi3), and uses an inline function (so each
// keeps its own copy of it).
__attribute__((noinline)) inline uint32_t mix32(uint32_t v) { return (v ^ (v >> 7)) * 2654435761u; }
