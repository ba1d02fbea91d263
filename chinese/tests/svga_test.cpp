// The generic SVGA and VESA driver on a video BIOS with VESA modes and a
// banked window: the modes it finds, 256-colour and 16-colour drawing
// across banks compared with the font file, and the block copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <jq/kernel_config.h>
#include "jq_fixture.h"

namespace {

using vpc::Far;

class JqSvga : public jqtest::DriverCalls {
 protected:
  void Start(const std::vector<uint16_t>& vesa) {
    options().ext_kb = 0;
    options().vesa_modes = vesa;
    put("JQ/MOLA.INI", "[VIDEO]\r\nVIDEODRV=SVGA\r\n");
    Install();
    FindDriver();
    ASSERT_EQ(DriverText(24), "Quilvane KDS SVGA driver");
  }
  // The BIOS-mode list and the chosen ids (function 02h, DL=1).
  std::vector<uint16_t> Modes() {
    Call(0x0002, 0x0003, 0, 0x0001);
    std::vector<uint16_t> v;
    const uint32_t list = uint32_t(machine().get(vpc::Reg::DS)) * 16 + machine().bx();
    for (unsigned i = 0; i < machine().cx(); ++i) v.push_back(machine().rd16(list + 2 * i));
    return v;
  }
  // Text mode 3 drawn in the record `id`.
  void TextModeIn(uint8_t id) {
    Call(0x0003, 0x0003, 0, id);
    ASSERT_EQ(machine().ax(), 0);
    Call(0x0004, 0x0003, 0, 0);
    ASSERT_EQ(machine().ax(), 0);
  }
  // Every pixel of the VESA screen, row by row.
  std::vector<int> Screen(unsigned w, unsigned h) {
    std::vector<int> v;
    v.reserve(size_t(w) * h);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) v.push_back(pc().vga().vesa_pixel(x, y));
    return v;
  }
  // One half of a GLYPH16 from the font file as drawn in a row of `lines`
  // (blank lines split above and below), foreground fg on bg.
  void ExpectHanzi(uint16_t code, unsigned x0, unsigned y0, unsigned lines, int fg, int bg) {
    static const std::string font = read_host(JQ_FONT16);
    const size_t at = (size_t((code >> 8) - 0xA1) * 94 + size_t((code & 0xFF) - 0xA1)) * 32;
    const unsigned above = (lines - 16) / 2;
    for (unsigned y = 0; y < lines; ++y)
      for (unsigned x = 0; x < 16; ++x) {
        int want = bg;
        if (y >= above && y < above + 16) {
          const uint8_t b = uint8_t(font[at + (y - above) * 2 + x / 8]);
          if (b >> (7 - x % 8) & 1) want = fg;
        }
        ASSERT_EQ(pc().vga().vesa_pixel(x0 + x, y0 + y), want) << "line " << y << " x " << x;
      }
  }
};

TEST_F(JqSvga, VesaModesJoinTheListByTheChipsNumbers) {
  Start({0x100, 0x101, 0x103, 0x105});
  const std::vector<uint16_t> want = {0x02, 0x03, 0x06, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x6A, 0x5C,
                                      0x5D, 0x00, 0x5F, 0x00, 0x61, 0x100, 0x101, 0, 0x103, 0, 0x105};
  EXPECT_EQ(Modes(), want);
  EXPECT_EQ(pc().vga().vesa_mode(), 0);  // the probing left a text mode
}

TEST_F(JqSvga, OnlyVesa101) {
  Start({0x101});
  const std::vector<uint16_t> modes = Modes();
  ASSERT_EQ(modes.size(), 22u);
  EXPECT_EQ(std::vector<uint16_t>(modes.begin() + 10, modes.end()),
            (std::vector<uint16_t>{0, 0x5D, 0, 0, 0, 0, 0, 0x101, 0, 0, 0, 0}));
  // Neither 100h nor BIOS mode 0 is emulated; 101h is.
  Call(0x0004, 0x0100, 0, 0);
  EXPECT_EQ(machine().ax(), 0x8080);
  Call(0x0004, 0x0000, 0, 0);
  EXPECT_EQ(machine().ax(), 0x8080);
  Call(0x0004, 0x0101, 0, 0);
  EXPECT_EQ(machine().ax(), 0);
  EXPECT_EQ(pc().vga().vesa_mode(), 0x101);
  EXPECT_EQ(machine().rd8(0x449), 0x5D);  // a VESA mode: the BIOS data area names the chip's mode
}

// 1024x768 in 256 colours: 64 lines a bank, characters in 16-line rows on
// both sides of the first boundary, and a scroll that copies across it.
TEST_F(JqSvga, CharactersInEveryBankOf1024x768) {
  Start({0x100, 0x101, 0x103, 0x105});
  TextModeIn(0x15);
  EXPECT_EQ(pc().vga().vesa_mode(), 0x105);
  EXPECT_EQ(machine().rd8(0x449), 3);
  const uint32_t p = uint32_t(entry_.seg) * 16 + 0x30;
  EXPECT_EQ(machine().rd8(p + 0x08), 128);
  EXPECT_EQ(machine().rd8(p + 0x09), 48);
  EXPECT_EQ(machine().rd8(p + 0x3E), 3);
  Call(0x0007, 0x001E, 0xD6D0, 0x030A);  // yellow on blue, lines 48-63 (bank 0)
  Call(0x0007, 0x0021, 0xCEC4, 0x0400);  // green on red, lines 64-79 (bank 1)
  Call(0x0007, 0x004F, 0xB0A1, 0x2F7E);  // the last row and columns (bank 11)
  ExpectHanzi(0xD6D0, 80, 48, 16, 14, 1);
  ExpectHanzi(0xCEC4, 0, 64, 16, 1, 2);
  ExpectHanzi(0xB0A1, 1008, 752, 16, 15, 4);
  // Rows 3-4 up by one: row 3 gets row 4 from the next bank.
  Call(0x000A, 0x0701, 0x0300, 0x047F);
  ExpectHanzi(0xCEC4, 0, 48, 16, 1, 2);
  ExpectHanzi(0xCEC4, 0, 64, 16, 1, 2);  // the row that became free is kept
  // A one-byte character from the 8x16 ROM font.
  Call(0x0006, 0x0007, 'A', 0x0001);
  const vpc::RomFont& rom = vpc::rom_font(16);
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 8; ++x)
      ASSERT_EQ(pc().vga().vesa_pixel(8 + x, y), (rom.glyph('A')[y] >> (7 - x) & 1) ? 7 : 0) << y;
}

// 640x480 in 256 colours: the bank boundary (65,536 bytes) falls in line
// 102 at x = 256, inside a character at columns 31-32 of row 5.
TEST_F(JqSvga, GlyphAcrossABankBoundary) {
  Start({0x101});
  TextModeIn(0x12);
  EXPECT_EQ(pc().vga().vesa_mode(), 0x101);
  Call(0x0007, 0x001E, 0xD6D0, 0x051F);
  ExpectHanzi(0xD6D0, 248, 90, 18, 14, 1);
  const std::vector<uint8_t>& vram = pc().vga().video_memory();
  EXPECT_NE(vram[65535], 0);  // both sides of the boundary belong to the cell
  EXPECT_NE(vram[65536], 0);
}

// The planar layout of text mode 3 (mode 12h, 80x25 in 18-line rows): the
// prompt line is hidden and shown by the vertical display end.
TEST_F(JqSvga, PlanarPromptLineSwitch) {
  Start({0x101});
  Call(0x0004, 0x0003, 0, 0);
  ASSERT_EQ(machine().ax(), 0);
  EXPECT_EQ(pc().vga().vesa_mode(), 0);
  EXPECT_EQ(machine().rd8(0x449), 3);
  Call(0x0002, 0, 0, 0);
  EXPECT_EQ(machine().get(vpc::Reg::EDX) & 0xFFFF, 0x011Eu);  // hardware scroll, 30 prompt lines
  const auto& crtc = pc().vga().state().crtc;
  Call(0x0013, 0x0000, 0, 0);
  EXPECT_EQ(crtc[0x12] | (crtc[7] & 0x02) << 7 | (crtc[7] & 0x40) << 3, 449);
  Call(0x0013, 0x0100, 0, 0);
  EXPECT_EQ(crtc[0x12] | (crtc[7] & 0x02) << 7 | (crtc[7] & 0x40) << 3, 479);
  // The 3-D prompt style (face 7: highlight 15, shadow 8) and a raised
  // frame around the cells of rows 1-2, columns 1-2; the prompt area's edges.
  Call(0x0012, 0x7001, 0, 0);
  Call(0x001B, 0x0100, 0x0101, 0x0202);
  EXPECT_EQ(pc().vga().pixel(8, 18), 15);
  EXPECT_EQ(pc().vga().pixel(8, 52), 15);
  EXPECT_EQ(pc().vga().pixel(8, 53), 8);  // the bottom edge is drawn last
  EXPECT_EQ(pc().vga().pixel(23, 53), 8);
  EXPECT_EQ(pc().vga().pixel(23, 18), 8);
  Call(0x001B, 0x0200, 0, 0);
  EXPECT_EQ(pc().vga().pixel(0, 460), 15);
  EXPECT_EQ(pc().vga().pixel(639, 460), 8);
  // Characters in the planes as in VGA.DDV.
  Call(0x0007, 0x001E, 0xD6D0, 0x0000);
  static const std::string font = read_host(JQ_FONT16);
  const size_t at = (size_t(0xD6 - 0xA1) * 94 + size_t(0xD0 - 0xA1)) * 32;
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 16; ++x)
      ASSERT_EQ(pc().vga().pixel(x, 1 + y), (uint8_t(font[at + y * 2 + x / 8]) >> (7 - x % 8) & 1) ? 14 : 1) << y;
}

// Text mode 3 with direct video on a VGA without RAM at B800h: the planes
// shown from E980h on (line compare 71), 6 pages, no hardware scroll; the
// characters drawn there are what the screen shows.
TEST_F(JqSvga, DirectVideoLayout) {
  Start({0x101});
  Call(0x0004, 0x0003, 0, 0x0001);
  ASSERT_EQ(machine().ax(), 0);
  const uint32_t p = uint32_t(entry_.seg) * 16 + 0x30;
  EXPECT_EQ(machine().rd8(p + 0x0E), 6);
  EXPECT_EQ(machine().rd8(p + 0x1D), 1);
  EXPECT_EQ(machine().rd32(p + 0x24), 0xE980u);
  const auto& st = pc().vga().state();
  EXPECT_EQ(st.crtc[0x0C] << 8 | st.crtc[0x0D], 0xE980);
  EXPECT_EQ(st.crtc[0x18], 71);
  EXPECT_EQ(st.gc[6] & 0x0C, 0x00);  // the 128 KB map
  Call(0x0002, 0, 0, 0);
  EXPECT_EQ(machine().get(vpc::Reg::EDX) >> 8 & 0xFF, 0u);  // no hardware scroll
  Call(0x0007, 0x001E, 0xD6D0, 0x0A00);  // row 10: lines 180-197, past the wrap at line 72
  static const std::string font = read_host(JQ_FONT16);
  const size_t at = (size_t(0xD6 - 0xA1) * 94 + size_t(0xD0 - 0xA1)) * 32;
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 16; ++x)
      ASSERT_EQ(pc().vga().pixel(x, 181 + y), (uint8_t(font[at + y * 2 + x / 8]) >> (7 - x % 8) & 1) ? 14 : 1) << y;
}

// Function 02h answers AX=0 (and refuses a DL it does not know): the
// loader's check of direct video reads the answer, and a layout without
// direct video (256 colours, no RAM at B800h) gets its warning at install.
TEST_F(JqSvga, InfoAnswersAndTheDirectVideoWarning) {
  options().ext_kb = 0;
  options().vesa_modes = {0x101};
  put("JQ/MOLA.INI", "[VIDEO]\r\nVIDEODRV=SVGA\r\nTEXTMODE=101\r\n");
  Install();
  EXPECT_NE(out().find("\a\n注意: 此状态下系统不支持直接写屏.\n"), std::string::npos) << out();
  FindDriver();
  Call(0x0002, 0, 0, 0);
  EXPECT_EQ(machine().ax(), 0);
  Call(0x0002, 0, 0, 0x0005);
  EXPECT_EQ(machine().ax(), 0x8080);
}

// Function 1Ah in 1024x768x256: the record (source x, y, width, height,
// then destination x, y) copies a block of the screen; overlapping blocks
// come out as if read whole first, and blocks are cut to the screen.
TEST_F(JqSvga, BlockCopy) {
  Start({0x105});
  TextModeIn(0x15);
  const uint16_t codes[] = {0xD6D0, 0xCEC4, 0xB0A1, 0xB1B1};
  for (unsigned i = 0; i < 12; ++i)  // rows 2-5 (lines 32-95, across the first bank boundary)
    Call(0x0007, uint16_t(0x10 + i), codes[i % 4], uint16_t((2 + i % 4) << 8 | (i * 5)));
  for (unsigned x = 0; x < 1024; x += 3) {
    Call(0x0010, uint16_t(x & 0xFF), uint16_t(x), uint16_t(600 + x % 150));
  }
  struct Case {
    uint16_t x, y, w, h, to_x, to_y;
  } cases[] = {
      {0, 30, 100, 70, 500, 300},   // not overlapping
      {0, 30, 200, 60, 9, 41},      // overlapping, down and right
      {20, 60, 150, 50, 3, 33},     // overlapping, up and left
      {40, 62, 120, 3, 70, 62},     // the same lines, to the right
      {1000, 700, 100, 100, 10, 10},  // cut to 24 x 68 by the screen
      {0, 0, 50, 50, 1024, 0},      // a destination off the screen: nothing
  };
  const uint32_t rec = 0x7000 * 16;
  for (const Case& c : cases) {
    std::vector<int> want = Screen(1024, 768);
    const std::vector<int> before = want;
    if (c.to_x < 1024) {
      const unsigned w = std::min<unsigned>(c.w, 1024 - std::max(c.x, c.to_x));
      const unsigned h = std::min<unsigned>(c.h, 768 - std::max(c.y, c.to_y));
      for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
          want[size_t(c.to_y + y) * 1024 + c.to_x + x] = before[size_t(c.y + y) * 1024 + c.x + x];
    }
    const uint16_t words[] = {c.x, c.y, c.w, c.h, c.to_x, c.to_y};
    for (unsigned i = 0; i < 6; ++i) machine().wr16(rec + 2 * i, words[i]);
    Set(vpc::Reg::DS, 0x7000);
    Set(vpc::Reg::ESI, 0);
    Call(0x001A, 0, 0, 0);
    const std::vector<int> got = Screen(1024, 768);
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i) bad += got[i] != want[i];
    EXPECT_EQ(bad, 0u) << "block " << c.x << "," << c.y << " to " << c.to_x << "," << c.to_y;
  }
}

// The 16-colour VESA modes: 800x600 (100x32 characters in 18-line rows,
// one plane bank) and 1024x768 (128x48 in 16-line rows; each plane's
// first bank ends at line 512, between rows 31 and 32), drawn through the
// graphics controller in four planes behind the banked window.
TEST_F(JqSvga, SixteenColourVesaModes) {
  Start({0x102, 0x104});
  TextModeIn(0x0E);
  EXPECT_EQ(pc().vga().vesa_mode(), 0x102);
  const uint32_t p = uint32_t(entry_.seg) * 16 + 0x30;
  EXPECT_EQ(machine().rd8(p + 0x3E), 2);
  EXPECT_EQ(machine().rd16(p + 0x20), 100);
  Call(0x0007, 0x001E, 0xD6D0, 0x0000);
  Call(0x0007, 0x00C5, 0xB0A1, 0x1F62);  // the last row and columns
  ExpectHanzi(0xD6D0, 0, 0, 18, 14, 1);
  ExpectHanzi(0xB0A1, 784, 558, 18, 5, 12);
  TextModeIn(0x0F);
  EXPECT_EQ(pc().vga().vesa_mode(), 0x104);
  EXPECT_EQ(machine().rd8(0x449), 3);
  Call(0x0007, 0x001E, 0xD6D0, 0x1F0A);  // lines 496-511 (bank 0)
  Call(0x0007, 0x0021, 0xCEC4, 0x2000);  // lines 512-527 (bank 1)
  Call(0x0007, 0x004F, 0xB1B1, 0x2F7E);  // the last row and columns
  ExpectHanzi(0xD6D0, 80, 496, 16, 14, 1);
  ExpectHanzi(0xCEC4, 0, 512, 16, 1, 2);
  ExpectHanzi(0xB1B1, 1008, 752, 16, 15, 4);
  // Rows 31-32 up by one: row 31 gets row 32 from the next bank.
  Call(0x000A, 0x0701, 0x1F00, 0x207F);
  ExpectHanzi(0xCEC4, 0, 496, 16, 1, 2);
  Call(0x0006, 0x0007, 'A', 0x0001);
  const vpc::RomFont& rom = vpc::rom_font(16);
  for (unsigned y = 0; y < 16; ++y)
    for (unsigned x = 0; x < 8; ++x)
      ASSERT_EQ(pc().vga().vesa_pixel(8 + x, y), (rom.glyph('A')[y] >> (7 - x) & 1) ? 7 : 0) << y;
  // The block copy is for 256 colours only: nothing changes here.
  const std::vector<int> before = Screen(1024, 768);
  const uint16_t words[] = {0, 0, 64, 64, 300, 300};
  for (unsigned i = 0; i < 6; ++i) machine().wr16(0x70000 + 2 * i, words[i]);
  Set(vpc::Reg::DS, 0x7000);
  Set(vpc::Reg::ESI, 0);
  Call(0x001A, 0, 0, 0);
  EXPECT_TRUE(Screen(1024, 768) == before);
}

}  // namespace
