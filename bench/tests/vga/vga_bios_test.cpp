// The video BIOS on a machine: INT 10h functions, the BIOS data area video
// fields, the ROM font pointers, screenshots, and a guest that drives the
// VGA's ports and memory itself.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "vpc/bios.h"
#include "vpc/machine.h"
#include "vpc/vga.h"

namespace vpc {
namespace {

struct VgaBios : ::testing::Test {
  Machine m;
  Bios bios{m};
  Vga vga{m};

  struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, es = 0, bp = 0;
  };
  // INT 10h from the host, as a guest would call it.
  Regs int10(Regs in) {
    m.set(Reg::EAX, in.ax);
    m.set(Reg::EBX, in.bx);
    m.set(Reg::ECX, in.cx);
    m.set(Reg::EDX, in.dx);
    m.set(Reg::ES, in.es);
    m.set(Reg::EBP, in.bp);
    m.set(Reg::SS, 0x9000);
    m.set(Reg::ESP, 0xFFF0);
    EXPECT_EQ(m.call_int(0x10), Stop::Returned) << m.fault_report();
    return {m.ax(), m.bx(), m.cx(), m.dx(), uint16_t(m.get(Reg::ES)), uint16_t(m.get(Reg::EBP))};
  }
  void tty(const std::string& s, uint8_t colour = 0) {
    for (char c : s) int10({uint16_t(0x0E00 | uint8_t(c)), colour});
  }
  uint8_t bda(unsigned off) { return m.rd8(0x400 + off); }
  uint16_t bda16(unsigned off) { return m.rd16(0x400 + off); }
};

TEST_F(VgaBios, PowerOnIsMode3WithFontVectors) {
  EXPECT_EQ(vga.mode(), 3);
  EXPECT_EQ(vga.text_row(0), "");
  EXPECT_EQ(vga.text_attr(24, 79), 0x07);
  EXPECT_EQ(m.vector(0x43), vga.font_address(8));
  EXPECT_EQ(m.vector(0x1F).linear(), vga.font_address(8).linear() + 128 * 8);
  EXPECT_EQ(bda(0x88), 0x09);
  EXPECT_EQ(bda(0x89), 0x51);
}

TEST_F(VgaBios, ModeSetFillsBiosDataArea) {
  struct {
    uint8_t mode;
    uint16_t cols, page_size, crtc;
    uint8_t rows1, char_height;
    bool graphics;
  } cases[] = {
      {0x03, 80, 0x1000, 0x3D4, 24, 16, false}, {0x07, 80, 0x1000, 0x3B4, 24, 16, false},
      {0x01, 40, 0x0800, 0x3D4, 24, 16, false}, {0x0D, 40, 0x2000, 0x3D4, 24, 8, true},
      {0x0E, 80, 0x4000, 0x3D4, 24, 8, true},   {0x10, 80, 0x8000, 0x3D4, 24, 14, true},
      {0x11, 80, 0xA000, 0x3D4, 29, 16, true},  {0x12, 80, 0xA000, 0x3D4, 29, 16, true},
      {0x13, 40, 0x2000, 0x3D4, 24, 8, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    int10({0x0200, 0x0000, 0, 0x0505});  // a cursor to be reset
    int10({0x0500});
    int10({c.mode});
    EXPECT_EQ(vga.mode(), c.mode);
    EXPECT_EQ(bda(0x49), c.mode);
    EXPECT_EQ(bda16(0x4A), c.cols);
    EXPECT_EQ(bda16(0x4C), c.page_size);
    EXPECT_EQ(bda16(0x4E), 0);
    EXPECT_EQ(bda16(0x50), 0);
    EXPECT_EQ(bda16(0x60), 0x0607);
    EXPECT_EQ(bda(0x62), 0);
    EXPECT_EQ(bda16(0x63), c.crtc);
    EXPECT_EQ(bda(0x84), c.rows1);
    EXPECT_EQ(bda16(0x85), c.char_height);
    EXPECT_EQ(bda(0x87), 0x60);
    const Regs q = int10({0x0F00});
    EXPECT_EQ(q.ax, c.cols << 8 | c.mode);
    EXPECT_EQ(q.bx >> 8, 0);
    EXPECT_EQ(vga.state().display().graphics, c.graphics);
    if (c.graphics) EXPECT_EQ(m.vector(0x43), vga.font_address(c.char_height));
  }
  // Bit 7 keeps video memory and shows in AH=0Fh and 0040:0087.
  int10({0x0003});
  tty("kept");
  int10({0x0083});
  EXPECT_EQ(vga.text_row(0), "kept");
  EXPECT_EQ(int10({0x0F00}).ax, 0x5083);
  EXPECT_EQ(bda(0x87), 0xE0);
  int10({0x0003});
  EXPECT_EQ(vga.text_row(0), "");
  // A mode this VGA lacks changes nothing.
  tty("x");
  int10({0x0004});
  EXPECT_EQ(vga.mode(), 3);
  EXPECT_EQ(vga.text_row(0), "x");
}

TEST_F(VgaBios, TeletypeScrollsAndControls) {
  for (int i = 0; i < 30; ++i) tty("Line " + std::to_string(i) + "\r\n");
  for (int r = 0; r < 24; ++r) EXPECT_EQ(vga.text_row(r), "Line " + std::to_string(r + 6));
  EXPECT_EQ(vga.text_row(24), "");
  EXPECT_EQ(int10({0x0300}).dx, 24 << 8);
  tty("ab\bc\a");  // backspace moves back without erasing, bell prints nothing
  EXPECT_EQ(vga.text_row(24), "ac");
  EXPECT_EQ(int10({0x0300}).dx, 24 << 8 | 2);
  // The new line takes the attribute of the cell under the cursor.
  int10({0x0200, 0, 0, 0x1800});
  int10({0x0920, 0x001F, 80});
  tty("\n");
  EXPECT_EQ(vga.text_row(24), "");
  for (unsigned c = 0; c < 80; ++c) ASSERT_EQ(vga.text_attr(24, c), 0x1F);
  tty(std::string(81, '-'));  // wraps after 80 and scrolls
  EXPECT_EQ(vga.text_row(23), std::string(80, '-'));
  EXPECT_EQ(vga.text_row(24), "-");
  EXPECT_EQ(vga.text_row(21), "Line 29");
  // The CRTC cursor follows.
  const VgaState& st = vga.state();
  EXPECT_EQ(st.crtc[0x0E] << 8 | st.crtc[0x0F], 24 * 80 + 1);
}

TEST_F(VgaBios, CursorPagesAndScrollWindows) {
  int10({0x0200, 0x0000, 0, 0x0A14});  // row 10, col 20
  const VgaState& st = vga.state();
  EXPECT_EQ(st.crtc[0x0E] << 8 | st.crtc[0x0F], 10 * 80 + 20);
  int10({0x0200, 0x0100, 0, 0x0203});  // page 1: BIOS only
  EXPECT_EQ(st.crtc[0x0E] << 8 | st.crtc[0x0F], 10 * 80 + 20);
  EXPECT_EQ(int10({0x0300, 0x0100}).dx, 0x0203);
  int10({0x0501});
  EXPECT_EQ(bda(0x62), 1);
  EXPECT_EQ(bda16(0x4E), 0x1000);
  EXPECT_EQ(st.crtc[0x0C] << 8 | st.crtc[0x0D], 0x800);
  EXPECT_EQ(st.crtc[0x0E] << 8 | st.crtc[0x0F], 0x800 + 2 * 80 + 3);
  tty("page one");
  EXPECT_EQ(vga.text_row(2), "   page one");
  EXPECT_EQ(m.rd8(0xB8000 + 0x1000 + (2 * 80 + 3) * 2), 'p');
  int10({0x0500});
  EXPECT_EQ(vga.text_row(2), "");
  // Shapes in CGA lines scale to the 16-line cell; bit 5 hides the cursor.
  struct {
    uint16_t cx, crtc;
  } shapes[] = {{0x0607, 0x0D0E}, {0x0007, 0x000E}, {0x0407, 0x080E}, {0x000F, 0x000F}, {0x2000, 0x2000}};
  for (auto& s : shapes) {
    int10({0x0100, 0, s.cx});
    EXPECT_EQ((st.crtc[0x0A] & 0x3F) << 8 | (st.crtc[0x0B] & 0x1F), s.crtc) << std::hex << s.cx;
    EXPECT_EQ(int10({0x0300}).cx, s.cx);
  }
  // Scroll a window up and down; other cells stay.
  for (int r = 0; r < 5; ++r) {
    int10({0x0200, 0, 0, uint16_t(r << 8)});
    tty("ABCDEFGH");
  }
  int10({0x0602, 0x4E00, 0x0102, 0x0305});  // rows 1-3, cols 2-5, up 2, attr 4Eh
  EXPECT_EQ(vga.text_row(1), "AB" "CDEF" "GH");
  EXPECT_EQ(vga.text_row(2), "AB    GH");
  EXPECT_EQ(vga.text_attr(3, 5), 0x4E);
  EXPECT_EQ(vga.text_attr(3, 6), 0x07);
  int10({0x0701, 0x1700, 0x0000, 0x0101});  // rows 0-1, cols 0-1, down 1
  EXPECT_EQ(vga.text_row(0), "  CDEFGH");
  EXPECT_EQ(vga.text_row(1), "ABCDEFGH");
  int10({0x0600, 0x0700, 0x0000, 0x184F});  // whole screen cleared
  for (int r = 0; r < 25; ++r) EXPECT_EQ(vga.text_row(r), "");
}

TEST_F(VgaBios, WriteAndReadCharacters) {
  int10({0x0200, 0, 0, 0x0105});
  int10({0x0941, 0x002F, 3});  // 'A' x3, white on green
  int10({0x0A42, 0x00FF, 1});  // 'B', keeps the attribute
  EXPECT_EQ(vga.text_row(1), "     BAA");
  EXPECT_EQ(vga.text_attr(1, 5), 0x2F);
  EXPECT_EQ(int10({0x0800}).ax, 0x2F42);
  EXPECT_EQ(int10({0x0300}).dx, 0x0105);  // the cursor does not move
  // Graphics: the glyph of INT 43h in the colour of BL, read back by shape.
  int10({0x0012});
  int10({0x0200, 0, 0, 0x0203});
  int10({0x0947, 0x000C, 1});
  const uint8_t* g = rom_font(16).glyph('G');
  for (unsigned r = 0; r < 16; ++r)
    for (unsigned x = 0; x < 8; ++x)
      ASSERT_EQ(vga.pixel(3 * 8 + x, 2 * 16 + r), (g[r] >> (7 - x) & 1) ? 0x0C : 0) << r << "," << x;
  EXPECT_EQ(int10({0x0800}).ax & 0xFF, 'G');
  int10({0x0E0D});
  tty("Hi", 0x0A);
  EXPECT_EQ(vga.pixel(0 + 3, 2 * 16 + 5), (rom_font(16).glyph('H')[5] >> 4 & 1) ? 0x0A : 0);
}

TEST_F(VgaBios, PixelsInMode12hAnd13h) {
  int10({0x0012});
  struct {
    uint16_t x, y;
    uint8_t al, expect;
  } px[] = {{0, 0, 0x0F, 0x0F}, {639, 479, 0x05, 0x05}, {100, 200, 0x0A, 0x0A}, {100, 200, 0x83, 0x09}, {101, 200, 0x0E, 0x0E}};
  for (auto& p : px) {
    int10({uint16_t(0x0C00 | p.al), 0, p.x, p.y});
    EXPECT_EQ(int10({0x0D00, 0, p.x, p.y}).ax & 0xFF, p.expect);
    EXPECT_EQ(vga.pixel(p.x, p.y), p.expect);
  }
  EXPECT_EQ(vga.plane(0)[200 * 80 + 12], 0x08);  // x=100 is bit 3, x=101 bit 2: colours 9 and E
  EXPECT_EQ(vga.plane(3)[200 * 80 + 12], 0x0C);
  // The guest reads the same pixels through the graphics controller.
  m.io_write(0x3CE, 1, 4);
  m.io_write(0x3CF, 1, 3);
  EXPECT_EQ(m.rd8(0xA0000 + 479 * 80 + 79), 0x00);
  m.io_write(0x3CF, 1, 2);
  EXPECT_EQ(m.rd8(0xA0000 + 479 * 80 + 79), 0x01);
  int10({0x0013});
  int10({0x0CC8, 0, 319, 199});
  EXPECT_EQ(vga.pixel(319, 199), 0xC8);
  EXPECT_EQ(m.rd8(0xA0000 + 199 * 320 + 319), 0xC8);
  EXPECT_EQ(int10({0x0D00, 0, 319, 199}).ax & 0xFF, 0xC8);
  const Image img = vga.screenshot();
  EXPECT_EQ(img.width, 320u);
  EXPECT_EQ(img.height, 200u);
  EXPECT_EQ(img.at(319, 199), vga.state().dac_rgb(0xC8));
}

// A guest that mixes its own graphics controller programming with BIOS
// pixel and character calls finds the registers and latches as a VGA BIOS
// (and the DOSBox peer) leaves them.
TEST_F(VgaBios, GraphicsCallsLeaveControllerDefaults) {
  int10({0x0012});
  VgaState& st = vga.state();
  auto gc = [&](uint8_t i, uint8_t v) { m.io_write(0x3CE, 1, i), m.io_write(0x3CF, 1, v); };
  m.wr8(0xA0010, 0x5A);
  m.wr8(0xA0000 + 100 * 80 + 37, 0x33);
  gc(8, 0x0F);
  gc(3, 0x07);
  gc(4, 0x01);
  m.io_write(0x3C4, 2, 0x0902);  // map mask 9
  m.rd8(0xA0010);                // latches 5Ah
  int10({0x0D00, 0, 300, 100});
  EXPECT_EQ(st.gc[4], 3);
  EXPECT_EQ(st.gc[8], 0x0F);
  EXPECT_EQ(st.latch, (std::array<uint8_t, 4>{0x33, 0x33, 0x33, 0x33}));
  int10({0x0C0F, 0, 301, 100});  // same byte, bit 2
  EXPECT_EQ(st.latch, (std::array<uint8_t, 4>{0x33, 0x33, 0x33, 0x33}));
  EXPECT_EQ((std::array<uint8_t, 4>{st.gc[0], st.gc[1], st.gc[3], st.gc[8]}),
            (std::array<uint8_t, 4>{0x0F, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(st.seq[2], 0x09);
  for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(vga.plane(p)[100 * 80 + 37], 0x37);  // every plane, despite the map mask
  gc(8, 0x0F);
  int10({0x0E41, 0x000C});
  EXPECT_EQ(st.seq[2], 0x0F);
  EXPECT_EQ(st.gc[8], 0xFF);
}

TEST_F(VgaBios, FontPointers) {
  struct {
    uint8_t bh;
    unsigned height, first, count;
  } cases[] = {{2, 14, 0, 256}, {3, 8, 0, 256}, {4, 8, 128, 128}, {6, 16, 0, 256}, {0, 8, 128, 128}, {1, 8, 0, 256}};
  for (auto& c : cases) {
    SCOPED_TRACE(int(c.bh));
    const Regs r = int10({0x1130, uint16_t(c.bh << 8)});
    EXPECT_EQ(r.cx, 16);  // the current mode's character height and rows
    EXPECT_EQ(r.dx & 0xFF, 24);
    std::vector<uint8_t> got(c.count * c.height);
    m.read(linear(r.es, r.bp), got.data(), got.size());
    const RomFont& f = rom_font(c.height);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), f.glyph(uint8_t(c.first))));
  }
  int10({0x0012});
  const Regs r = int10({0x1130, 0x0100});
  EXPECT_EQ(r.cx, 16);
  EXPECT_EQ(r.dx & 0xFF, 29);
  EXPECT_EQ(linear(r.es, r.bp), vga.font_address(16).linear());
}

TEST_F(VgaBios, FontLoads) {
  int10({0x1112});  // ROM 8x8 into block 0, 50 rows
  EXPECT_EQ(bda(0x84), 49);
  EXPECT_EQ(bda16(0x85), 8);
  EXPECT_EQ(vga.state().display().rows, 50u);
  EXPECT_EQ(int10({0x1130}).dx & 0xFF, 49);
  int10({0x0200, 0, 0, 0x3100});
  tty("bottom");
  EXPECT_EQ(vga.text_row(49), "bottom");
  const Image img = vga.screenshot(false);
  EXPECT_EQ(img.height, 400u);
  for (unsigned r = 0; r < 8; ++r)
    for (unsigned x = 0; x < 8; ++x)
      EXPECT_EQ(img.at(x, 49 * 8 + r) != 0, bool(rom_font(8).glyph('b')[r] >> (7 - x) & 1));
  // A user glyph for 'b' from ES:BP.
  const uint8_t glyph[8] = {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF};
  m.write(linear(0x2000, 0x10), glyph, 8);
  int10({0x1100, 0x0800, 1, 'b', 0x2000, 0x10});
  EXPECT_EQ(vga.plane(2)['b' * 32 + 1], 0x81);
  EXPECT_NE(vga.screenshot(false).at(7, 49 * 8 + 3), 0u);
}

TEST_F(VgaBios, PaletteAndDac) {
  int10({0x1010, 0x0005, 0x0102, 0x3F00});  // DAC 5 = (3F, 01, 02)
  EXPECT_EQ(vga.state().dac[5], (std::array<uint8_t, 3>{0x3F, 0x01, 0x02}));
  const Regs r = int10({0x1015, 0x0005});
  EXPECT_EQ(r.dx >> 8, 0x3F);
  EXPECT_EQ(r.cx, 0x0102);
  int10({0x1000, 0x2A03});  // palette register 3 = 2Ah
  EXPECT_EQ(int10({0x1007, 0x0003}).bx >> 8, 0x2A);
  const uint8_t block[6] = {1, 2, 3, 4, 5, 6};
  m.write(linear(0x2000, 0), block, 6);
  int10({0x1012, 0x00FE, 2, 0, 0x2000, 0});
  int10({0x1017, 0x00FE, 2, 0x0010, 0x2000, 0});
  uint8_t back[6];
  m.read(linear(0x2000, 0x10), back, 6);
  EXPECT_TRUE(std::equal(back, back + 6, block));
  int10({0x1003, 0x0000});  // intensity instead of blink
  EXPECT_EQ(vga.state().attr[0x10] & 0x08, 0);
}

TEST_F(VgaBios, InformationAndUnknownFunctions) {
  Regs r = int10({0x1A00});
  EXPECT_EQ(r.ax & 0xFF, 0x1A);
  EXPECT_EQ(r.bx, 0x0008);
  r = int10({0x1200, 0x0010});
  EXPECT_EQ(r.bx, 0x0003);
  EXPECT_EQ(r.cx, 0x0009);
  for (uint16_t ax : {0x9100, 0x4F00, 0x1B00, 0xFF12}) {
    r = int10({ax, 0x1234, 0x5678, 0x9ABC});
    EXPECT_EQ(r.ax, ax);
    EXPECT_EQ(r.bx, 0x1234);
    EXPECT_EQ(r.cx, 0x5678);
    EXPECT_EQ(r.dx, 0x9ABC);
  }
}

TEST_F(VgaBios, ScreenshotOfTextMatchesFont) {
  int10({0x0100, 0, 0x2000});  // cursor off
  int10({0x0200, 0, 0, 0x0C20});
  const std::string s = "Bench \xB0\xC4\xDB";
  for (char c : s) {
    int10({uint16_t(0x0900 | uint8_t(c)), 0x001E, 1});
    tty(std::string(1, c));
  }
  const std::string path = std::string(BUILD_DIR) + "/vga_text_shot.png";
  ASSERT_TRUE(vga.save_png(path));
  std::ifstream f(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}).substr(0, 4), "\x89PNG");
  std::remove(path.c_str());
  const Image img = vga.screenshot();
  ASSERT_EQ(img.width, 720u);
  ASSERT_EQ(img.height, 400u);
  const RomFont& font = rom_font(16);
  for (unsigned i = 0; i < s.size(); ++i) {
    const uint8_t ch = uint8_t(s[i]);
    for (unsigned r = 0; r < 16; ++r)
      for (unsigned x = 0; x < 9; ++x) {
        const bool lit = x < 8 ? (font.glyph(ch)[r] >> (7 - x) & 1) : (ch >= 0xC0 && ch <= 0xDF && (font.glyph(ch)[r] & 1));
        ASSERT_EQ(img.at((0x20 + i) * 9 + x, 12 * 16 + r), lit ? 0xFFFF55u : 0x0000AAu) << i << " " << r << " " << x;
      }
  }
  EXPECT_EQ(vga.screenshot(), img);  // the same screen twice
}

TEST_F(VgaBios, GuestDrivesTheVgaDirectly) {
  std::ifstream f(BLOB_DIRECT, std::ios::binary);
  const std::vector<uint8_t> code{std::istreambuf_iterator<char>(f), {}};
  ASSERT_FALSE(code.empty());
  m.write(linear(0x1000, 0), code.data(), code.size());
  for (Reg r : {Reg::DS, Reg::ES, Reg::SS}) m.set(r, 0x1000);
  m.set(Reg::ESP, 0xFFFE);
  m.jump({0x1000, 0});
  ASSERT_EQ(m.run(), Stop::Exited) << m.fault_report();
  EXPECT_EQ(m.rd32(linear(0x1000, 0x200)), 0x3C3C3C3Cu);
  for (unsigned p = 0; p < 4; ++p)
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(vga.plane(p)[i], 0x3C);
  EXPECT_EQ(vga.plane(0)[4], 0);
  // Two retrace waits took one to two frames of virtual time.
  EXPECT_GT(m.now_ns(), 14'000'000u);
  EXPECT_LT(m.now_ns(), 40'000'000u);
  EXPECT_EQ(vga.mode(), 0x12);
}

TEST_F(VgaBios, GuestTextShowsInMode3) {
  // Text written straight to B800h by the guest (here through the Machine's
  // memory path) lands in planes 0 and 1.
  for (unsigned i = 0; i < 5; ++i) m.wr16(0xB8000 + 160 * 7 + 2 * i, uint16_t(0x1E00 | "Hello"[i]));
  EXPECT_EQ(vga.text_row(7), "Hello");
  EXPECT_EQ(vga.text_attr(7, 4), 0x1E);
  EXPECT_EQ(vga.plane(0)[160 * 7 + 8], 'o');
  EXPECT_EQ(vga.plane(1)[160 * 7 + 8], 0x1E);
  EXPECT_EQ(m.rd16(0xB8000 + 160 * 7), 0x1E48);
}

}  // namespace
}  // namespace vpc
