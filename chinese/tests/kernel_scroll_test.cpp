// Scrolled windows (INT 10h AH=06h/07h) inside the emulated screen: the
// text moves as the BIOS would move it, and the pixels the scroll leaves
// equal a fresh drawing of that text.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_fixture.h"

namespace {

class JqScroll : public jqtest::KernelTest {};

TEST_F(JqScroll, WindowsUpAndDown) {
  put("JQ/MOLA.INI", "[SYSTEM]\r\nCURSOR=0\r\n");
  Install();
  DisplayOn();
  uint16_t model[25][80];
  for (unsigned r = 0; r < 25; ++r)
    for (unsigned c = 0; c < 80; ++c) {
      model[r][c] = uint16_t((0x07 + (r + c) % 7) << 8 | (33 + (r * 7 + c) % 90));
      Int(0x10, 0x0200, 0, 0, uint16_t(r << 8 | c));
      Int(0x10, uint16_t(0x0900 | (model[r][c] & 0xFF)), model[r][c] >> 8, 1);
    }
  struct Window {
    bool up;
    uint8_t lines, top, left, bottom, right, attr;
  };
  const Window windows[] = {{true, 2, 5, 10, 15, 40, 0x1E}, {false, 3, 2, 0, 20, 79, 0x70}, {true, 1, 0, 79, 24, 79, 0x07},
                            {false, 30, 22, 5, 24, 9, 0x4F}};
  for (const Window& w : windows) {
    const uint16_t ax = uint16_t((w.up ? 0x0600 : 0x0700) | w.lines);
    Int(0x10, ax, uint16_t(w.attr << 8), uint16_t(w.top << 8 | w.left), uint16_t(w.bottom << 8 | w.right));
    const unsigned height = w.bottom - w.top + 1u;
    for (unsigned k = 0; k < height; ++k) {
      const unsigned r = w.up ? w.top + k : w.bottom - k;
      const unsigned from = w.up ? r + w.lines : r - w.lines;
      const bool moved = w.lines < height && k + w.lines < height;
      for (unsigned c = w.left; c <= w.right; ++c) model[r][c] = moved ? model[from][c] : uint16_t(w.attr << 8 | ' ');
    }
  }
  std::vector<unsigned> wrong;
  for (unsigned r = 0; r < 25; ++r)
    for (unsigned c = 0; c < 80; ++c) {
      Int(0x10, 0x0200, 0, 0, uint16_t(r << 8 | c));
      Int(0x10, 0x0800);
      if (machine().ax() != model[r][c]) wrong.push_back(r * 100 + c);
    }
  EXPECT_EQ(wrong, std::vector<unsigned>{});
  const std::vector<uint8_t> scrolled = Pixels();
  Int(0x10, 0xDB18, 0, 0, 1);
  Int(0x10, 0xDB18, 0, 0, 0);
  EXPECT_EQ(Changed(scrolled, Pixels()), std::vector<unsigned>{});
}

// A two-byte character cut by a write over one of its bytes, or by the
// edge of a cleared or scrolled window, leaves no half of its glyph: the
// cells beside the cut are drawn again as the text now pairs them, the
// pixels equal a fresh drawing of the text. The program's text buffer is
// not watched: the kernel's cell shadow alone says what is on the screen.
TEST_F(JqScroll, CharactersCutByAWriteOrAWindowEdgeAreDrawnAgain) {
  put("JQ/MOLA.INI", "[SYSTEM]\r\nCURSOR=0\r\nDIRECTVIDEO=0\r\n");
  Install();
  DisplayOn();
  struct Call {
    uint16_t ax, bx, cx, dx;
  };
  auto at = [](uint8_t row, uint8_t col) { return Call{0x0200, 0, 0, uint16_t(row << 8 | col)}; };
  auto tty = [](uint8_t ch) { return Call{uint16_t(0x0E00 | ch), 0, 0, 0}; };
  struct Case {
    const char* what;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      {"a one-byte character over the first byte", {at(3, 10), tty(0xB0), tty(0xA1), at(3, 10), tty('x')}},
      {"a one-byte character over the first byte of the second of two",
       {at(3, 10), tty(0xBA), tty(0xBA), tty(0xD7), tty(0xD6), at(3, 12), tty('x')}},
      {"a window cleared from the second byte on",
       {at(5, 9), tty(0xB0), tty(0xA1), tty(0xB0), tty(0xA1), {0x0600, 0x0700, 0x050A, 0x0514}}},
      {"a window cleared up to the first byte", {at(7, 20), tty(0xB0), tty(0xA1), {0x0600, 0x0700, 0x0700, 0x0714}}},
      {"a window scrolled up past a character across its left edge",
       {at(9, 30), tty(0xB0), tty(0xA1), at(10, 30), tty('a'), tty(0xB0), tty(0xA1), {0x0601, 0x0700, 0x091F, 0x0A28}}},
  };
  for (const Case& c : cases) {
    Int(0x10, 0x0003);
    for (const Call& k : c.calls) Int(0x10, k.ax, k.bx, k.cx, k.dx);
    const std::vector<uint8_t> drawn = Pixels();
    Int(0x10, 0xDB18, 0, 0, 1);
    Int(0x10, 0xDB18, 0, 0, 0);
    EXPECT_EQ(Changed(drawn, Pixels()), std::vector<unsigned>{}) << c.what;
  }
}

}  // namespace
