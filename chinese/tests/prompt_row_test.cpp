// The prompt row (the row below the last character row, where the kernel
// writes the prompt line) drawn by VGA.DDV and HGC.DDV in the middle of
// the prompt area, between its upper and lower bands: the same cell as in
// row 0, from the first line of the text row on, with nothing above it.
#include <gtest/gtest.h>

#include <functional>

#include "jq_fixture.h"

namespace {

class JqPromptRow : public jqtest::DriverCalls {
 protected:
  // The cell at column 3 of row 0 and of the prompt row (row `rows`) drawn
  // with 'A'; `pixel` reads the screen, the prompt row's first line is
  // `top`, rows are `n` lines.
  void Expect(uint16_t mode, uint8_t rows, unsigned n, unsigned top, const std::function<int(unsigned, unsigned)>& pixel) {
    Call(0x0004, mode, 0, 0);
    ASSERT_EQ(machine().ax(), 0);
    Call(0x0006, 0x000F, 'A', 0x0003);
    Call(0x0006, 0x000F, 'A', uint16_t(rows << 8 | 3));
    bool drawn = false;
    for (unsigned y = 0; y < n; ++y)
      for (unsigned x = 24; x < 32; ++x) {
        ASSERT_EQ(pixel(x, top + y), pixel(x, y)) << "line " << y << " x " << x;
        drawn |= pixel(x, y) != 0;
      }
    EXPECT_TRUE(drawn);
    for (unsigned x = 24; x < 32; ++x) EXPECT_EQ(pixel(x, top - 1), 0) << x;
  }
};

// Mode 12h for text mode 3: 25 rows of 18 lines, a prompt area of 30
// lines (6 above the text row, 6 below).
TEST_F(JqPromptRow, Vga) {
  options().ext_kb = 0;
  Install();
  FindDriver();
  Expect(0x0003, 25, 18, 456, [this](unsigned x, unsigned y) { return pc().vga().pixel(x, y); });
}

// Text mode 7 on a Hercules adapter: 25 rows of 15 lines, a prompt area
// of 15 lines that is the text row itself.
TEST_F(JqPromptRow, Hercules) {
  options().ext_kb = 0;
  options().video = vpc::VideoAdapter::Hercules;
  Install();
  FindDriver();
  Expect(0x0007, 25, 15, 375, [this](unsigned x, unsigned y) { return pc().vga().hercules_pixel(x, y); });
}

}  // namespace
