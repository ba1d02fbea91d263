// VGA.DDV drawing in mode 12h, called the way the kernel calls it, and
// compared pixel for pixel with a rendering of the same font files made
// here.
#include <gtest/gtest.h>

#include <string>

#include <jq/kernel_config.h>
#include "jq_fixture.h"

namespace {

using vpc::Far;

using jqtest::DriverCalls;

class JqVga : public DriverCalls {
 protected:
  void SetUp() override {
    JqFixture::SetUp();
    options().ext_kb = 0;
    Install();
    FindDriver();
    Call(0x0004, 0x0003, 0, 0);  // BIOS mode 3 as its chosen record (mode 12h, 80x25 in 18-line rows)
    ASSERT_EQ(machine().rd8(0x449), 3);
  }
  // Colour of the pixel of the 8x18 cell (row, col).
  int At(unsigned row, unsigned col, unsigned x, unsigned y) { return pc().vga().pixel(col * 8 + x, row * 18 + y); }
  // The cell as drawn from a column of 18 line bytes.
  void ExpectCell(unsigned row, unsigned col, const uint8_t lines[18], int fg, int bg) {
    for (unsigned y = 0; y < 18; ++y)
      for (unsigned x = 0; x < 8; ++x)
        ASSERT_EQ(At(row, col, x, y), (lines[y] >> (7 - x) & 1) ? fg : bg) << "line " << y << " x " << x;
  }
  // A GB2312 glyph from the font file, one half, with a blank line above and below.
  static void HanziColumn(uint16_t code, int half, uint8_t out[18]) {
    static const std::string font = read_host(JQ_FONT16);
    const size_t at = (size_t((code >> 8) - 0xA1) * 94 + size_t((code & 0xFF) - 0xA1)) * 32;
    out[0] = out[17] = 0;
    for (int y = 0; y < 16; ++y) out[y + 1] = uint8_t(font[at + size_t(y) * 2 + size_t(half)]);
  }
};

TEST_F(JqVga, HanziAndCharactersAsTheFontsHaveThem) {
  Call(0x0007, 0x001E, 0xD6D0, 0x020A);  // yellow on blue at row 2, columns 10-11
  uint8_t col[18];
  HanziColumn(0xD6D0, 0, col);
  ExpectCell(2, 10, col, 14, 1);
  HanziColumn(0xD6D0, 1, col);
  ExpectCell(2, 11, col, 14, 1);
  // Only the right half, placed on its own.
  Call(0x0009, 0x0007, 0xB0A1, 0x0500);
  HanziColumn(0xB0A1, 1, col);
  ExpectCell(5, 0, col, 7, 0);
  EXPECT_EQ(At(5, 1, 0, 0), 0);
  // A one-byte character from the ROM font, centred in the 18 lines.
  Call(0x0006, 0x004F, 'A', 0x0304);
  const Far rom = pc().vga().font_address(16);
  uint8_t a[18] = {};
  for (int y = 0; y < 16; ++y) a[y + 1] = machine().rd8(uint32_t(rom.seg) * 16 + rom.off + 'A' * 16 + unsigned(y));
  ExpectCell(3, 4, a, 15, 4);
  // A box-drawing character repeats its first and last lines.
  Call(0x0006, 0x0007, 0xB3, 0x0306);
  uint8_t box[18];
  for (int y = 0; y < 16; ++y) box[y + 1] = machine().rd8(uint32_t(rom.seg) * 16 + rom.off + 0xB3 * 16 + unsigned(y));
  box[0] = box[1];
  box[17] = box[16];
  ExpectCell(3, 6, box, 7, 0);
}

TEST_F(JqVga, FillAndScroll) {
  Call(0x0005, 0x2000, 0x0000, 0x0203);  // background 2 over rows 0-2, columns 0-3
  EXPECT_EQ(At(0, 0, 0, 0), 2);
  EXPECT_EQ(At(2, 3, 7, 17), 2);
  EXPECT_EQ(At(3, 0, 0, 0), 0);
  Call(0x0005, 0x5000, 0x0A4E, 0x0AFF);  // columns beyond the last are clamped
  EXPECT_EQ(At(10, 79, 7, 0), 5);
  // Row 4 takes row 5 within columns 0-3 when the rectangle rows 4-6 moves up by 1.
  Call(0x0006, 0x0007, 'X', 0x0500);
  Call(0x000A, 0x0001, 0x0400, 0x0603);
  uint8_t x[18] = {};
  const Far rom = pc().vga().font_address(16);
  for (int y = 0; y < 16; ++y) x[y + 1] = machine().rd8(uint32_t(rom.seg) * 16 + rom.off + 'X' * 16 + unsigned(y));
  ExpectCell(4, 0, x, 7, 0);
  // With BL=0 the rectangle is cleared instead.
  Call(0x000A, 0x3000, 0x0400, 0x0401);
  EXPECT_EQ(At(4, 0, 3, 9), 3);
  EXPECT_EQ(At(4, 2, 3, 9), 0);
}

// Text mode 3 with direct video: the display starts at E980h and wraps at
// line 71, so text that programs write at B800h never shows, and the
// drawing lands where the screen shows it.
TEST_F(JqVga, DirectVideoLayout) {
  Call(0x0004, 0x0003, 0, 0x0001);
  Call(0x0002, 0, 0, 0);  // DISPLAY_INFO
  const uint32_t p = uint32_t(uint16_t(machine().get(vpc::Reg::DS))) * 16 + machine().bx();
  EXPECT_EQ(machine().rd8(p + 0x1D), 1);     // direct video
  EXPECT_EQ(machine().rd8(p + 0x0E), 6);     // pages
  EXPECT_EQ(machine().rd32(p + 0x24), 0xE980u);
  EXPECT_EQ(machine().dh(), 0);              // no hardware scroll in this layout
  uint8_t col[18];
  for (unsigned row : {2u, 4u, 24u}) {       // before the wrap, right at it, the last row
    Call(0x0007, 0x001E, 0xD6D0, uint16_t(row << 8 | 20));
    HanziColumn(0xD6D0, 0, col);
    ExpectCell(row, 20, col, 14, 1);
  }
  // A program writes its text screen: nothing of it shows.
  for (uint32_t i = 0; i < 4000; ++i) machine().wr8(0xB8000 + i, uint8_t(i * 13 + 7));
  HanziColumn(0xD6D0, 0, col);
  ExpectCell(2, 20, col, 14, 1);
  ExpectCell(24, 20, col, 14, 1);
  uint8_t blank[18] = {};
  ExpectCell(10, 40, blank, 0, 0);
  EXPECT_EQ(machine().rd8(0xB8000 + 1234), uint8_t(1234 * 13 + 7));  // and reads back what it wrote
}

// The prompt-line area: 30 lines below the 450 of the text, as two bands
// of 6 lines around one text row.
TEST_F(JqVga, PromptLineBands) {
  Call(0x0012, 0x7001, 0, 0);  // 3-D, face 7
  const int want3d[30] = {0, 0, 15, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 0, 0};
  for (unsigned y = 0; y < 30; ++y) EXPECT_EQ(pc().vga().pixel(321, 450 + y), want3d[y]) << y;
  EXPECT_EQ(pc().vga().pixel(0, 449), 0);
  Call(0x0012, 0x1000, 0, 0);  // flat, face 1: dotted lines in colour 7
  for (unsigned x = 0; x < 8; ++x) {
    EXPECT_EQ(pc().vga().pixel(x, 451), (x & 1) ? 7 : 0) << x;
    EXPECT_EQ(pc().vga().pixel(x, 452), (x & 1) ? 0 : 7) << x;
  }
  EXPECT_EQ(pc().vga().pixel(3, 460), 0);
  // Hiding and showing move the vertical display end.
  const auto& crtc = pc().vga().state().crtc;
  Call(0x0013, 0x0000, 0, 0);
  EXPECT_EQ(crtc[0x12] | (crtc[7] & 0x02) << 7 | (crtc[7] & 0x40) << 3, 449);
  Call(0x0013, 0x0100, 0, 0);
  EXPECT_EQ(crtc[0x12] | (crtc[7] & 0x02) << 7 | (crtc[7] & 0x40) << 3, 479);
}

// Lines with a pattern and a raster operation, the pointer bitmap (FFh
// leaves a pixel), and a rectangle saved with all four planes and put back.
TEST_F(JqVga, LinesPointerAndSavedRectangles) {
  auto set = [&](vpc::Reg r, uint16_t v) { machine().set(r, v); };
  auto px = [&](unsigned x, unsigned y) { return pc().vga().pixel(x, y); };
  set(vpc::Reg::EBP, 100);
  set(vpc::Reg::ESI, 20);
  set(vpc::Reg::EDI, 3);
  Call(0x0016, 0x010C, 0, 0xF000);  // colour 12 for 1 bits, 1 for 0 bits, pattern F0h, replace
  for (unsigned x = 0; x < 24; ++x) ASSERT_EQ(px(x, 100), x < 3 || x > 20 ? 0 : (x & 4) ? 1 : 12) << x;
  set(vpc::Reg::EBP, 100);
  set(vpc::Reg::ESI, 0);
  set(vpc::Reg::EDI, 30);
  Call(0x0016, 0x0003, 0, 0xFF03);  // XOR colour 3
  EXPECT_EQ(px(5, 100), 1 ^ 3);
  EXPECT_EQ(px(8, 100), 12 ^ 3);
  EXPECT_EQ(px(25, 100), 3);
  set(vpc::Reg::EBP, 50);
  set(vpc::Reg::ESI, 470);
  set(vpc::Reg::EDI, 440);
  Call(0x0017, 0x000E, 0, 0xFF00);  // vertical, clipped to the 450 lines of text
  EXPECT_EQ(px(50, 440), 14);
  EXPECT_EQ(px(50, 449), 14);
  EXPECT_EQ(px(50, 450), 0);
  // A 10x2 pointer: 1 bits colour 15, 0 bits left as they are.
  const uint32_t rec = 0x7000 * 16;
  machine().wr16(rec + 0, 200);
  machine().wr16(rec + 2, 300);
  machine().wr16(rec + 4, 10);
  machine().wr16(rec + 6, 2);
  machine().wr16(rec + 8, 0xFF0F);
  machine().wr8(rec + 0x10, 0xA5), machine().wr8(rec + 0x11, 0xC0);
  machine().wr8(rec + 0x12, 0xFF), machine().wr8(rec + 0x13, 0xFF);
  Call(0x0004, 0x0003, 0, 0);  // a fresh screen
  Call(0x0005, 0x2000, 0x1000, 0x1130);  // background 2 under the pointer
  set(vpc::Reg::DS, 0x7000);
  set(vpc::Reg::ESI, 0);
  Call(0x0018, 0x0000, 0, 0);
  const uint16_t bits0 = 0xA5C0;
  for (unsigned x = 0; x < 10; ++x) {
    EXPECT_EQ(px(200 + x, 300), (bits0 >> (15 - x) & 1) ? 15 : 2) << x;
    EXPECT_EQ(px(200 + x, 301), 15) << x;
  }
  // Save the pixels around it, clear the text area, put them back.
  const uint32_t save = 0x7100 * 16;
  machine().wr16(save + 0, 196);
  machine().wr16(save + 2, 299);
  machine().wr16(save + 4, 20);
  machine().wr16(save + 6, 4);
  set(vpc::Reg::DS, 0x7100);
  set(vpc::Reg::ESI, 0);
  Call(0x001C, 0, 0, 0);
  Call(0x0014, 0, 0, 0);
  EXPECT_EQ(px(200, 301), 0);
  set(vpc::Reg::DS, 0x7100);
  set(vpc::Reg::ESI, 0);
  Call(0x001D, 0, 0, 0);
  for (unsigned x = 0; x < 10; ++x) EXPECT_EQ(px(200 + x, 301), 15) << x;
  EXPECT_EQ(px(200, 300), 15);
  EXPECT_EQ(px(201, 300), 2);
}

// Function 1Bh: nothing after a flat prompt line; in the 3-D style (face 7:
// highlight 15, shadow 8) a raised frame around rows 1-2, columns 1-2, a
// sunken one, and the prompt area's edges.
TEST_F(JqVga, FramesOfThe3DPromptStyle) {
  auto px = [&](unsigned x, unsigned y) { return pc().vga().pixel(x, y); };
  Call(0x0012, 0x7000, 0, 0);
  Call(0x001B, 0x0100, 0x0101, 0x0202);
  EXPECT_EQ(px(8, 18), 0);
  Call(0x0012, 0x7001, 0, 0);
  Call(0x001B, 0x0100, 0x0101, 0x0202);
  EXPECT_EQ(px(8, 18), 15);
  EXPECT_EQ(px(8, 52), 15);
  EXPECT_EQ(px(23, 53), 8);
  EXPECT_EQ(px(23, 19), 8);
  Call(0x001B, 0x0000, 0x0101, 0x0202);
  EXPECT_EQ(px(8, 18), 8);
  EXPECT_EQ(px(23, 53), 15);
  Call(0x001B, 0x0300, 0, 0);
  EXPECT_EQ(px(0, 460), 15);
  EXPECT_EQ(px(639, 460), 8);
}

TEST_F(JqVga, FunctionsPastTheLastChangeNothing) {
  machine().set_ax(0x001E);
  machine().set_bx(0x1234);
  machine().set_cx(0x5678);
  machine().set_dx(0x9ABC);
  ASSERT_EQ(machine().call_far(entry_), vpc::Stop::Returned);
  EXPECT_EQ(machine().ax(), 0x001E);
  EXPECT_EQ(machine().bx(), 0x1234);
  EXPECT_EQ(machine().cx(), 0x5678);
  EXPECT_EQ(machine().dx(), 0x9ABC);
  // A BIOS mode the driver does not emulate.
  machine().set_ax(0x0004);
  machine().set_bx(0x0013);
  ASSERT_EQ(machine().call_far(entry_), vpc::Stop::Returned);
  EXPECT_EQ(machine().ax(), 0x8080);
}

}  // namespace

namespace {

// EGA.DDV (chosen by VIDEODRV=EGA) on the same adapter: text mode 3 as
// mode 10h in 13-line rows, two-byte characters with three pairs of lines
// ORed.
class JqEga : public DriverCalls {
 protected:
  void SetUp() override {
    JqFixture::SetUp();
    options().ext_kb = 0;
    put("JQ/MOLA.INI", "[VIDEO]\r\nVIDEODRV=EGA\r\n");
    Install();
    const uint32_t k = uint32_t(KernelSeg()) * 16;
    EXPECT_EQ(machine().rd8(k + jq::kcfg::kDisplayKind), 1);
    FindDriver();
  }
};

TEST_F(JqEga, ThirteenLineRows) {
  Call(0x0004, 0x0003, 0, 0);
  EXPECT_EQ(machine().ax(), 0);
  EXPECT_EQ(pc().vga().mode(), 3);  // the BIOS data area names the emulated mode
  Call(0x0007, 0x001F, 0xD6D0, 0x0100);
  static const std::string font = read_host(JQ_FONT16);
  const size_t at = (size_t(0xD6 - 0xA1) * 94 + size_t(0xD0 - 0xA1)) * 32;
  std::vector<uint8_t> left;
  for (int y = 0; y < 16; ++y) {
    uint8_t b = uint8_t(font[at + size_t(y) * 2]);
    if (y == 2 || y == 7 || y == 11) {
      b |= uint8_t(font[at + size_t(y + 1) * 2]);
      ++y;
    }
    left.push_back(b);
  }
  ASSERT_EQ(left.size(), 13u);
  for (unsigned y = 0; y < 13; ++y)
    for (unsigned x = 0; x < 8; ++x)
      ASSERT_EQ(pc().vga().pixel(x, 13 + y), (left[y] >> (7 - x) & 1) ? 15 : 1) << y << " " << x;
  // One-byte characters come from the 8x14 ROM font, cut to the row.
  Call(0x0006, 0x0007, 'A', 0x0200);
  const Far rom = pc().vga().font_address(14);
  for (unsigned y = 0; y < 13; ++y) {
    const uint8_t b = machine().rd8(uint32_t(rom.seg) * 16 + rom.off + 'A' * 14 + y);
    for (unsigned x = 0; x < 8; ++x) ASSERT_EQ(pc().vga().pixel(x, 26 + y), (b >> (7 - x) & 1) ? 7 : 0);
  }
}

}  // namespace
