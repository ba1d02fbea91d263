// Benchmark (instruction counts, not timed): the guest instructions the
// kernel and the display driver spend on one emulated character cell and
// on a full-screen scroll, against the bytes of glyph lines that must be
// written to the planes for them (one byte per pixel line of a cell).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "kernel_fixture.h"

namespace {

class JqBenchmark : public jqtest::KernelTest {};

TEST_F(JqBenchmark, CellAndScrollCost) {
  put("JQ/MOLA.INI", "[SYSTEM]\r\nCURSOR=0\r\n");
  Install();
  DisplayOn();
  const unsigned lines = 18;  // pixel lines of a cell in the default layout
  auto cost = [&](const std::function<void()>& call) {
    const uint64_t before = machine().insns();
    call();
    return machine().insns() - before;
  };
  struct Row {
    const char* what;
    uint64_t insns;
    unsigned bytes;
  };
  for (unsigned i = 0; i < 24; ++i) Int(0x10, 0x0E0A);  // the cursor on the last row, the screen full of blanks
  const Row rows[] = {
      {"one cell, INT 10h AH=09h", cost([&] { Int(0x10, 0x0941, 0x0007, 1); }), lines},
      {"one cell, teletype", cost([&] { Int(0x10, 0x0E42); }), lines},
      {"two-byte character, teletype", cost([&] {
         Int(0x10, 0x0EB0);
         Int(0x10, 0x0EA1);
       }),
       2 * lines},
      {"80 cells, INT 10h AH=09h CX=80", cost([&] { Int(0x10, 0x0943, 0x0007, 80); }), 80 * lines},
      {"full-screen scroll, AX=0601h", cost([&] { Int(0x10, 0x0601, 0x0700, 0, 0x184F); }), 25 * 80 * lines},
  };
  std::printf("%-34s %12s %12s %10s\n", "operation", "instructions", "glyph bytes", "per byte");
  for (const Row& r : rows) {
    std::printf("%-34s %12llu %12u %10.1f\n", r.what, static_cast<unsigned long long>(r.insns), r.bytes,
                double(r.insns) / r.bytes);
    RecordProperty(r.what, std::to_string(r.insns));
    EXPECT_GT(r.insns, 0u);
  }
}

}  // namespace
