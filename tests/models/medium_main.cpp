// Medium model proof, main segment: drives the calls across the segments and
// prints one line per case; the exit code is the number of failed cases.
#include "dosio.h"
#include "medium.h"

static int32_t squares;

extern "C" int32_t main_square(int32_t x) {
  ++squares;
  return x * x;
}

extern "C" int32_t main_count(void) { return squares; }

extern "C" uint32_t regs_probe(void);  // medium_regs.S

namespace {

int failures = 0;

void report(const char* what, unsigned long long got, unsigned long long want) {
  char buf[24];
  proof::put(what);
  proof::put(" = ");
  proof::put(proof::dec(got, buf));
  if (got != want) {
    proof::put(" (want ");
    proof::put(proof::dec(want, buf));
    proof::put(")");
    ++failures;
  }
  proof::put("\r\n");
}

// Locals the optimiser cannot fold.
template <typename T>
T opaque(T v) {
  asm volatile("" : "+r"(v));
  return v;
}

}  // namespace

extern "C" int dos_main(char*) {
  report("sum5", uint32_t(b_sum5(1, 20, 300, 4000, 50000)), 54321);
  report("mul64", c_mul64(0x123456789ull, 1000), 0x123456789ull * 1000);
  report("div main", opaque(10000000000000ull) / opaque(7ull), 10000000000000ull / 7);
  report("div B", b_div(10000000000000ull, 13), 10000000000000ull / 13);
  report("div C", c_div(0xfedcba9876543210ull, 0x12345ull), 0xfedcba9876543210ull / 0x12345ull);
  report("apply", uint32_t(b_apply(main_square, 12)), 144);
  report("twice", uint32_t(c_twice(main_square, 3)), 81);
  report("ping", uint32_t(b_ping(10)), 55);
  report("mix", b_mix(5), 0x123456789ull * 5 + mix32(5));
  report("mix32 main", mix32(opaque(7u)), (7u ^ 0u) * 2654435761u);
  report("squares", uint32_t(main_count()), 3);
  report("runtime", uint32_t(c_runtime()), 7);
  report("registers", regs_probe(), 0);
  return failures;
}
