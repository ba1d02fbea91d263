// The SVGA driver's 24-line layouts: JQ.EXE with SVGA.DDV and the test's
// 24-dot font driver (SYNTH24.FDV), text mode 3 in 1024x768 as 80x25
// characters of 12x29 pixels, in 256 colours (id 16h) and in 16 colours
// (id 10h). What a program writes through the BIOS is compared pixel for
// pixel with a rendering made here from the synthetic font's own file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jq/kernel_config.h>
#include "kernel_fixture.h"

namespace {

constexpr unsigned kCols = 80, kRows = 25, kCellW = 12, kRowH = 29, kWidth = 1024;

// The 12 pixels (bits 11-0, 11 the leftmost) of line `y` (0-23) of a glyph
// of the synthetic font: one-byte characters 20h-7Eh, then rows A1h, A9h,
// B0h, B1h, BAh, D7h of 94 two-byte characters; `half` 0 or 1 of a
// two-byte one.
// Other codes have no glyph: a blank cell.
unsigned FontLine(uint16_t code, unsigned half, unsigned y) {
  static const std::string font = [] {
    std::ifstream f(SYNTH24_BIN, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  auto byte = [](size_t at) { return unsigned(uint8_t(font.at(at))); };
  if (code < 0x100) {
    if (code < 0x20 || code > 0x7E) return 0;
    const size_t at = size_t(code - 0x20) * 48 + y * 2;
    return (byte(at) << 8 | byte(at + 1)) >> 4;
  }
  const uint8_t rows[] = {0xA1, 0xA9, 0xB0, 0xB1, 0xBA, 0xD7};
  size_t r = 0;
  while (r < 6 && rows[r] != code >> 8) ++r;
  if (r == 6) return 0;
  const size_t at = 95 * 48 + (r * 94 + (code & 0xFF) - 0xA1) * 72 + y * 3;
  const unsigned v = byte(at) << 16 | byte(at + 1) << 8 | byte(at + 2);
  return half ? v & 0xFFF : v >> 12;
}

// The 80x25 screen as the test means it: each cell a one-byte character
// or one half of a two-byte character, with its attribute.
struct Screen {
  struct Cell {
    uint16_t code = 0x20;
    uint8_t half = 0, attr = 0x07;
  } cell[kRows][kCols];
  void Text(unsigned row, unsigned col, const std::string& s, uint8_t attr) {
    for (size_t i = 0; i < s.size(); ++i) cell[row][col + i] = Cell{uint8_t(s[i]), 0, attr};
  }
  void Hanzi(unsigned row, unsigned col, uint16_t code, uint8_t attr) {
    cell[row][col] = Cell{code, 0, attr};
    cell[row][col + 1] = Cell{code, 1, attr};
  }
  // The colour of pixel (x, y) of the text area: 2 blank lines above the
  // 24 of a glyph and 3 below (repeating the glyph's edges in row A9h, box
  // drawing), black right of the cells.
  int Pixel(unsigned x, unsigned y) const {
    if (x >= kCols * kCellW) return 0;
    const Cell& c = cell[y / kRowH][x / kCellW];
    const unsigned line = y % kRowH;
    unsigned bits = 0;
    if (c.code != 0x20) {
      const bool edges = c.code >> 8 == 0xA9;
      if (line >= 2 && line < 26) bits = FontLine(c.code, c.half, line - 2);
      else if (edges) bits = FontLine(c.code, c.half, line < 2 ? 0 : 23);
    }
    return bits >> (11 - x % kCellW) & 1 ? c.attr & 15 : c.attr >> 4;
  }
};

class JqSvgaWide : public jqtest::KernelTest {
 protected:
  void Start(uint16_t vesa, uint8_t id) {
    options().vesa_modes = {vesa};
    put_file("JQ/SYNTH24.FDV", SYNTH24_FDV);
    put("JQ/MOLA.INI", "[SYSTEM]\r\nCURSOR=0\r\n[VIDEO]\r\nVIDEODRV=SVGA\r\n[FONT]\r\nSYS24DRV=SYNTH24.FDV\r\n");
    Install();
    Int(0x10, 0xDB1E, 3, 0, uint16_t(0x0100 | id));  // the record for text mode 3
    ASSERT_EQ(machine().ax(), 0xFFFF);
    DisplayOn();
    ASSERT_EQ(pc().vga().vesa_mode(), vesa);
  }
  // Characters and attributes written at the cursor (INT 10h AH=09h).
  void Write(unsigned row, unsigned col, const std::string& bytes, uint8_t attr) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      Int(0x10, 0x0200, 0, 0, uint16_t(row << 8 | (col + i)));
      Int(0x10, uint16_t(0x0900 | uint8_t(bytes[i])), attr, 1);
    }
  }
  // The pixels of the text area that differ from the rendering.
  void ExpectScreen(const Screen& s) {
    size_t bad = 0;
    std::string first;
    for (unsigned y = 0; y < kRows * kRowH; ++y)
      for (unsigned x = 0; x < kWidth; ++x) {
        const int got = pc().vga().vesa_pixel(x, y), want = s.Pixel(x, y);
        if (got != want && !bad++) first = "first at " + std::to_string(x) + "," + std::to_string(y);
      }
    EXPECT_EQ(bad, 0u) << first;
  }
  // The display driver's entry, as the kernel calls it.
  vpc::Far Driver() {
    const uint32_t e = uint32_t(KernelSeg()) * 16 + jq::kcfg::kSettings + 69;
    return vpc::Far{machine().rd16(e + 2), machine().rd16(e)};
  }
  // Text in every kind of cell: one-byte characters, characters of each
  // GB2312 row of the font (A9h repeating its edges), the last columns and
  // the last row, colours on both sides.
  void WriteScreen(Screen& s) {
    Write(0, 0, "Ab~!", 0x1E);
    s.Text(0, 0, "Ab~!", 0x1E);
    Write(3, 7, "\xB0\xA1\xB1\xFE", 0x4F);
    s.Hanzi(3, 7, 0xB0A1, 0x4F);
    s.Hanzi(3, 9, 0xB1FE, 0x4F);
    Write(6, 11, "\xA9\xA4\xA9\xA4z", 0x70);
    s.Hanzi(6, 11, 0xA9A4, 0x70);
    s.Hanzi(6, 13, 0xA9A4, 0x70);
    s.Text(6, 15, "z", 0x70);
    Write(12, 20, "x\xA1\xA2y", 0x2C);
    s.Text(12, 20, "x", 0x2C);
    s.Hanzi(12, 21, 0xA1A2, 0x2C);
    s.Text(12, 23, "y", 0x2C);
    Write(24, 76, "Q\xB0\xB0", 0x07);
    s.Text(24, 76, "Q", 0x07);
    s.Hanzi(24, 77, 0xB0B0, 0x07);
    Write(24, 79, "W", 0x5A);
    s.Text(24, 79, "W", 0x5A);
    Write(15, 40, "\x80\xB2\xA1", 0x1F);  // codes the font lacks
    s.Text(15, 40, "\x80", 0x1F);
    s.Hanzi(15, 41, 0xB2A1, 0x1F);
  }
};

// 256 colours (VESA 105h): every cell 12 pixels wide from the 24-dot font;
// the prompt row lies between the prompt area's bands.
TEST_F(JqSvgaWide, Layout16hIn256Colours) {
  Start(0x105, 0x16);
  const vpc::Far d = Driver();
  const uint32_t p = uint32_t(d.seg) * 16 + 0x30;
  EXPECT_EQ(machine().rd8(p + 0x08), kCols);
  EXPECT_EQ(machine().rd8(p + 0x09), kRows);
  EXPECT_EQ(machine().rd8(p + 0x1C), kRowH);
  EXPECT_EQ(machine().rd8(p + 0x3A), kCellW);
  EXPECT_EQ(machine().rd16(p + 0x34), 43);
  Screen s;
  WriteScreen(s);
  ExpectScreen(s);
  // A character in the prompt row (row 25): lines 725 + 7 (the upper band) on.
  machine().set_ax(0x0006);
  machine().set_bx(0x001F);
  machine().set_cx('A');
  machine().set_dx(0x1902);
  ASSERT_EQ(machine().call_far(d), vpc::Stop::Returned);
  for (unsigned y = 0; y < kRowH; ++y)
    for (unsigned x = 0; x < kCellW; ++x) {
      const unsigned bits = y >= 2 && y < 26 ? FontLine('A', 0, y - 2) : 0;
      ASSERT_EQ(pc().vga().vesa_pixel(24 + x, 732 + y), bits >> (11 - x) & 1 ? 15 : 1) << y;
    }
}

// 16 colours (VESA 104h, planar): cells start in the middle of a byte
// every other column; a scroll of a window whose edges lie inside bytes
// keeps the pixels beside it.
TEST_F(JqSvgaWide, Layout10hIn16Colours) {
  Start(0x104, 0x10);
  Screen s;
  WriteScreen(s);
  Write(8, 5, "Hi\xB1\xA3", 0x3E);  // inside the window scrolled below
  s.Text(8, 5, "Hi", 0x3E);
  s.Hanzi(8, 7, 0xB1A3, 0x3E);
  Write(5, 4, "L", 0x1F);  // beside the window, sharing bytes with its edges
  s.Text(5, 4, "L", 0x1F);
  Write(9, 31, "R", 0x2E);
  s.Text(9, 31, "R", 0x2E);
  ExpectScreen(s);
  // The text cursor at column 1 (function 0Eh; lines 6-7 of an 8-line cell
  // are lines 21-28 of 29) inverts the 12 pixels of each of its lines;
  // function 0Fh takes it away.
  const vpc::Far d = Driver();
  auto cursor = [&](uint16_t fn) {
    machine().set_ax(fn);
    machine().set_bx(0x0607);
    machine().set_dx(0x0001);
    ASSERT_EQ(machine().call_far(d), vpc::Stop::Returned);
  };
  cursor(0x000E);
  for (unsigned y = 0; y < kRowH; ++y)
    for (unsigned x = 0; x < 3 * kCellW; ++x) {
      const bool on = x >= 12 && x < 24 && y >= 21 && y <= 28;
      ASSERT_EQ(pc().vga().vesa_pixel(x, y), s.Pixel(x, y) ^ (on ? 15 : 0)) << x << "," << y;
    }
  cursor(0x000F);
  ExpectScreen(s);
  // Rows 3-12, columns 5-30 up by one (INT 10h AH=06h), the freed row in 6xh.
  Int(0x10, 0x0601, 0x6000, 0x0305, 0x0C1E);
  for (unsigned r = 3; r < 12; ++r)
    for (unsigned c = 5; c <= 30; ++c) s.cell[r][c] = s.cell[r + 1][c];
  for (unsigned c = 5; c <= 30; ++c) s.cell[12][c] = Screen::Cell{0x20, 0, 0x60};
  ExpectScreen(s);
}

// Without a 24-dot font driver the two layouts cannot be used.
TEST_F(JqSvgaWide, NotWithoutA24DotDriver) {
  options().vesa_modes = {0x104, 0x105};
  put("JQ/MOLA.INI", "[VIDEO]\r\nVIDEODRV=SVGA\r\n");
  Install();
  Int(0x10, 0xDB1E, 3, 0, 0x0116);
  DisplayOn();
  EXPECT_EQ(pc().vga().vesa_mode(), 0);
}

}  // namespace
