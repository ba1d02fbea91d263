// The VGA register model without a machine: the graphics controller's write
// and read paths, memory layouts of the chained modes, the register files
// behind the ports, the retrace timing and the picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "vpc/vga.h"

namespace vpc {
namespace {

void seq(VgaState& v, uint8_t i, uint8_t x) { v.io_write(0x3C4, i), v.io_write(0x3C5, x); }
void gc(VgaState& v, uint8_t i, uint8_t x) { v.io_write(0x3CE, i), v.io_write(0x3CF, x); }

// Mode 12h memory organisation, set through the ports.
VgaState planar() {
  VgaState v;
  v.misc = 0xE3;
  seq(v, 2, 0x0F);
  seq(v, 4, 0x06);
  for (uint8_t i = 0; i < 8; ++i) gc(v, i, 0);
  gc(v, 6, 0x05);
  gc(v, 8, 0xFF);
  return v;
}

constexpr uint32_t kLatchAt = 0xA0100, kTarget = 0xA0200;
constexpr uint8_t kLatch[4] = {0x0F, 0x33, 0x55, 0xF0};

struct WriteCase {
  const char* what;
  uint8_t mode, set_reset, enable_sr, rotate_func, bit_mask, map_mask, cpu;
  uint8_t expect[4];
};

// Latches hold kLatch (loaded from another address), the target holds AA
// in every plane, so each plane's result shows where every bit came from.
const WriteCase kWrites[] = {
    {"mode 0 plain", 0, 0x0, 0x0, 0x00, 0xFF, 0xF, 0x96, {0x96, 0x96, 0x96, 0x96}},
    {"mode 0 bit mask keeps latch bits", 0, 0x0, 0x0, 0x00, 0xF0, 0xF, 0x96, {0x9F, 0x93, 0x95, 0x90}},
    {"mode 0 enable set/reset", 0, 0x1, 0x5, 0x00, 0xFF, 0xF, 0x96, {0xFF, 0x96, 0x00, 0x96}},
    {"mode 0 set/reset without enable is ignored", 0, 0xF, 0x0, 0x00, 0xFF, 0xF, 0x96, {0x96, 0x96, 0x96, 0x96}},
    {"mode 0 rotate 3", 0, 0x0, 0x0, 0x03, 0xFF, 0xF, 0x96, {0xD2, 0xD2, 0xD2, 0xD2}},
    {"mode 0 and", 0, 0x0, 0x0, 0x08, 0xFF, 0xF, 0x96, {0x06, 0x12, 0x14, 0x90}},
    {"mode 0 or", 0, 0x0, 0x0, 0x10, 0xFF, 0xF, 0x96, {0x9F, 0xB7, 0xD7, 0xF6}},
    {"mode 0 xor", 0, 0x0, 0x0, 0x18, 0xFF, 0xF, 0x96, {0x99, 0xA5, 0xC3, 0x66}},
    {"mode 0 xor under bit mask", 0, 0x0, 0x0, 0x18, 0x0F, 0xF, 0x96, {0x09, 0x35, 0x53, 0xF6}},
    {"mode 0 set/reset then and", 0, 0x3, 0xF, 0x08, 0xFF, 0xF, 0x96, {0x0F, 0x33, 0x00, 0x00}},
    {"mode 0 rotate then xor", 0, 0x0, 0x0, 0x1C, 0xFF, 0xF, 0x0F, {0xFF, 0xC3, 0xA5, 0x00}},
    {"map mask leaves planes alone", 0, 0x0, 0x0, 0x00, 0xFF, 0x6, 0x96, {0xAA, 0x96, 0x96, 0xAA}},
    {"mode 1 writes the latches", 1, 0xF, 0xF, 0x1B, 0x0F, 0xF, 0x96, {0x0F, 0x33, 0x55, 0xF0}},
    {"mode 1 under map mask", 1, 0x0, 0x0, 0x00, 0xFF, 0x9, 0x00, {0x0F, 0xAA, 0xAA, 0xF0}},
    {"mode 2 colour", 2, 0x0, 0x0, 0x00, 0xFF, 0xF, 0x05, {0xFF, 0x00, 0xFF, 0x00}},
    {"mode 2 bit mask", 2, 0x0, 0x0, 0x00, 0x3C, 0xF, 0x05, {0x3F, 0x03, 0x7D, 0xC0}},
    {"mode 2 ignores rotate and set/reset", 2, 0x0, 0xF, 0x03, 0xFF, 0xF, 0x0A, {0x00, 0xFF, 0x00, 0xFF}},
    {"mode 2 and", 2, 0x0, 0x0, 0x08, 0xFF, 0xF, 0x03, {0x0F, 0x33, 0x00, 0x00}},
    {"mode 3 data masks set/reset", 3, 0x9, 0x0, 0x00, 0xFF, 0xF, 0xF0, {0xFF, 0x03, 0x05, 0xF0}},
    {"mode 3 rotate and bit mask", 3, 0x9, 0x0, 0x04, 0x3C, 0xF, 0x0F, {0x3F, 0x03, 0x45, 0xF0}},
    {"mode 3 or", 3, 0x9, 0x6, 0x10, 0xFF, 0xF, 0xFF, {0xFF, 0x33, 0x55, 0xFF}},
};

TEST(VgaModel, WriteModes) {
  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(c.what);
    VgaState v = planar();
    for (unsigned p = 0; p < 4; ++p) {
      v.planes[p][kLatchAt - 0xA0000] = kLatch[p];
      v.planes[p][kTarget - 0xA0000] = 0xAA;
    }
    v.mem_read(kLatchAt);
    gc(v, 0, c.set_reset);
    gc(v, 1, c.enable_sr);
    gc(v, 3, c.rotate_func);
    gc(v, 5, c.mode);
    gc(v, 8, c.bit_mask);
    seq(v, 2, c.map_mask);
    v.mem_write(kTarget, c.cpu);
    for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(v.planes[p][kTarget - 0xA0000], c.expect[p]) << "plane " << p;
  }
}

TEST(VgaModel, LatchesLoadOnReadsOnly) {
  VgaState v = planar();
  for (unsigned p = 0; p < 4; ++p) {
    v.planes[p][0x10] = uint8_t(0x10 + p);
    v.planes[p][0x20] = uint8_t(0x20 + p);
  }
  v.mem_read(0xA0010);
  v.mem_write(0xA0020, 0x77);  // a write does not reload the latches
  gc(v, 5, 0x09);              // write mode 1 with read mode 1: the read loads latches too
  v.mem_write(0xA0030, 0);
  for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(v.planes[p][0x30], 0x10 + p);
  for (unsigned p = 0; p < 4; ++p) v.planes[p][0x20] = uint8_t(0x40 + p);
  v.mem_read(0xA0020);
  v.mem_write(0xA0FFF, 0);
  for (unsigned p = 0; p < 4; ++p) EXPECT_EQ(v.planes[p][0xFFF], 0x40 + p);
}

TEST(VgaModel, ReadModes) {
  VgaState v = planar();
  for (unsigned p = 0; p < 4; ++p) v.planes[p][0x300] = kLatch[p];
  for (uint8_t map = 0; map < 4; ++map) {
    gc(v, 4, map);
    EXPECT_EQ(v.mem_read(0xA0300), kLatch[map]) << "read map " << int(map);
  }
  // The eight pixels at 300h, bit 7 first, are colours 8 C A E 1 5 3 7.
  struct {
    uint8_t compare, dont_care, expect;
  } cases[] = {
      {0x8, 0xF, 0x80}, {0x7, 0xF, 0x01}, {0xF, 0xF, 0x00}, {0x0, 0x0, 0xFF},
      {0x0, 0x8, 0x0F}, {0x1, 0x3, 0x0C}, {0xE, 0xE, 0x10}, {0x5, 0x5, 0x05},
  };
  gc(v, 5, 0x08);
  for (auto& c : cases) {
    gc(v, 2, c.compare);
    gc(v, 7, c.dont_care);
    EXPECT_EQ(v.mem_read(0xA0300), c.expect) << "compare " << int(c.compare) << " don't care " << int(c.dont_care);
  }
}

TEST(VgaModel, OddEvenTextLayout) {
  VgaState v;
  ASSERT_TRUE(vga_program_mode(v, 0x03));
  const uint8_t bytes[] = {'A', 0x1F, 'B', 0x2E};
  for (unsigned i = 0; i < 4; ++i) v.mem_write(0xB8000 + 160 + i, bytes[i]);  // row 1
  EXPECT_EQ(v.planes[0][160], 'A');
  EXPECT_EQ(v.planes[1][160], 0x1F);
  EXPECT_EQ(v.planes[0][162], 'B');
  EXPECT_EQ(v.planes[1][162], 0x2E);
  EXPECT_EQ(v.planes[2][160], rom_font(16).glyph(5)[0]);  // font plane untouched
  EXPECT_EQ(v.mem_read(0xB8000 + 161), 0x1F);
  EXPECT_EQ(v.mem_read(0xB8000 + 162), 'B');
  EXPECT_EQ(v.text_char(1, 0), 'A');
  EXPECT_EQ(v.text_attr(1, 1), 0x2E);
  EXPECT_EQ(v.mem_read(0xA0000), 0xFF);  // outside the B8000h window
  v.mem_write(0xB0000, 0x55);
  EXPECT_EQ(v.planes[0][0], 0x20);
  // The start address moves the screen by character cells.
  v.crtc[0x0D] = 80;
  EXPECT_EQ(v.text_char(0, 1), 'B');
  // Map mask 4 with odd/even: even addresses reach plane 2 (how fonts are loaded).
  seq(v, 2, 0x04);
  v.mem_write(0xB8000 + 0x40, 0x81);
  v.mem_write(0xB8000 + 0x41, 0x42);
  EXPECT_EQ(v.planes[2][0x40], 0x81);
  EXPECT_EQ(v.planes[3][0x40], 0x00);
}

TEST(VgaModel, Chain4Layout) {
  VgaState v;
  ASSERT_TRUE(vga_program_mode(v, 0x13));
  v.mem_write(0xA0000 + 320 * 3 + 6, 0x77);
  EXPECT_EQ(v.planes[2][320 * 3 + 4], 0x77);
  EXPECT_EQ(v.mem_read(0xA0000 + 320 * 3 + 6), 0x77);
  EXPECT_EQ(v.pixel(6, 3), 0x77);
  EXPECT_EQ(v.pixel(7, 3), 0);
  EXPECT_EQ(v.display().width, 320u);
  EXPECT_EQ(v.display().height, 200u);
}

TEST(VgaModel, AttributeFlipFlopAndPalette) {
  VgaState v;
  ASSERT_TRUE(vga_program_mode(v, 0x03));
  v.io_read(0x3DA);
  v.io_write(0x3C0, 0x05);
  v.io_write(0x3C0, 0x2A);
  EXPECT_EQ(v.attr[5], 0x2A);
  v.io_write(0x3C0, 0x06);  // index, then the flip-flop is reset before the data
  v.io_read(0x3DA);
  v.io_write(0x3C0, 0x27);  // taken as an index again: palette 7, display on
  v.io_write(0x3C0, 0x11);
  EXPECT_EQ(v.attr[6], 0x14);
  EXPECT_EQ(v.attr[7], 0x11);
  EXPECT_EQ(v.io_read(0x3C0), 0x27);
  EXPECT_EQ(v.io_read(0x3C1), 0x11);
  // Colour path: palette, then the DAC through the PEL mask.
  EXPECT_EQ(v.colour16(6), 0xAA5500u);   // brown
  EXPECT_EQ(v.colour16(15), 0xFFFFFFu);
  v.attr[0x10] |= 0x80;                  // bits 4-5 from colour select
  v.attr[0x14] = 0x01;
  EXPECT_EQ(v.colour16(15), v.dac_rgb(0x1F));
}

TEST(VgaModel, Dac) {
  VgaState v;
  v.io_write(0x3C8, 0xFE);
  const uint8_t rgb[] = {0x3F, 0x41, 0x00, 0x01, 0x02, 0x03};
  for (uint8_t c : rgb) v.io_write(0x3C9, c);
  EXPECT_EQ(v.dac[0xFE], (std::array<uint8_t, 3>{0x3F, 0x01, 0x00}));  // 6 bits kept
  EXPECT_EQ(v.dac[0xFF], (std::array<uint8_t, 3>{0x01, 0x02, 0x03}));
  EXPECT_EQ(v.io_read(0x3C8), 0x00);  // wrapped past FFh
  EXPECT_EQ(v.io_read(0x3C7), 0x00);
  v.io_write(0x3C7, 0xFF);
  EXPECT_EQ(v.io_read(0x3C7), 0x03);
  EXPECT_EQ(v.io_read(0x3C9), 0x01);
  EXPECT_EQ(v.io_read(0x3C9), 0x02);
  EXPECT_EQ(v.io_read(0x3C9), 0x03);
  EXPECT_EQ(v.io_read(0x3C9), v.dac[0][0]);  // on to entry 0
  EXPECT_EQ(v.dac_rgb(0xFE), 0xFF0400u);  // 6-bit levels widened to 8 bits
  v.io_write(0x3C6, 0x0F);
  EXPECT_EQ(v.io_read(0x3C6), 0x0F);
  EXPECT_EQ(v.dac_rgb(0xFF), v.dac_rgb(0x0F));
}

TEST(VgaModel, CrtcPortsAndProtection) {
  VgaState v;
  ASSERT_TRUE(vga_program_mode(v, 0x03));
  v.io_write(0x3D4, 0x0E);
  v.io_write(0x3D5, 0x12);
  EXPECT_EQ(v.crtc[0x0E], 0x12);
  EXPECT_EQ(v.io_read(0x3D5), 0x12);
  EXPECT_EQ(v.io_read(0x3B5), 0xFF);  // the mono address is off in colour modes
  v.io_write(0x3B4, 0x0F);
  v.io_write(0x3B5, 0x99);
  EXPECT_NE(v.crtc[0x0F], 0x99);
  // Register 11h bit 7 protects 0-7, but for the line compare bit of 7.
  const uint8_t r7 = v.crtc[7];
  v.io_write(0x3D4, 0x00);
  v.io_write(0x3D5, 0x12);
  v.io_write(0x3D4, 0x07);
  v.io_write(0x3D5, 0x00);
  EXPECT_EQ(v.crtc[0], 0x5F);
  EXPECT_EQ(v.crtc[7], r7 & ~0x10);
  v.misc &= ~1;  // mono addressing
  v.io_write(0x3B4, 0x0F);
  v.io_write(0x3B5, 0x99);
  EXPECT_EQ(v.crtc[0x0F], 0x99);
  EXPECT_EQ(v.io_read(0x3D5), 0xFF);
}

TEST(VgaModel, RetraceFollowsTime) {
  for (uint8_t mode : {0x03, 0x12}) {
    SCOPED_TRACE(int(mode));
    VgaState v;
    ASSERT_TRUE(vga_program_mode(v, mode));
    uint64_t now = 0;
    v.clock = [&] { return now; };
    // Scan two frames in 1 us steps: retrace starts once per frame and lasts
    // the two lines the CRTC sets.
    std::vector<uint64_t> starts;
    uint64_t in_retrace = 0, blank = 0;
    bool was = false;
    for (now = 0; now < 40'000'000; now += 1000) {
      const uint8_t s = v.io_read(0x3DA);
      const bool r = s & 8;
      if (r && !was) starts.push_back(now);
      in_retrace += r;
      blank += s & 1;
      was = r;
    }
    ASSERT_GE(starts.size(), 2u);
    const double frame_us = double(starts[1] - starts[0]) / 1000;
    EXPECT_NEAR(frame_us, mode == 0x03 ? 14268 : 16683, 2);  // 70 Hz and 60 Hz
    EXPECT_NEAR(double(in_retrace) / starts.size(), 63.6, 3);  // two lines of 31.8 us
    EXPECT_GT(blank, in_retrace);
  }
}

TEST(VgaModel, TextPictureFromPlanes) {
  VgaState v;
  ASSERT_TRUE(vga_program_mode(v, 0x03));
  const uint8_t text[] = {'H', 0x1E, 0xC4, 0x1E, 'i', 0x4F};
  for (unsigned i = 0; i < sizeof text; ++i) v.mem_write(0xB8000 + 2 * 80 * 3 + 2 * 10 + i, text[i]);
  Image img = v.render(false);
  ASSERT_EQ(img.width, 720u);
  ASSERT_EQ(img.height, 400u);
  const RomFont& f = rom_font(16);
  const uint32_t yellow = 0xFFFF55, blue = 0x0000AA, white = 0xFFFFFF, red = 0xAA0000, grey = 0xAAAAAA;
  struct {
    unsigned col;
    uint8_t ch;
    uint32_t fg, bg;
  } cells[] = {{10, 'H', yellow, blue}, {11, 0xC4, yellow, blue}, {12, 'i', white, red}, {13, ' ', grey, 0}};
  for (auto& c : cells)
    for (unsigned r = 0; r < 16; ++r)
      for (unsigned x = 0; x < 9; ++x) {
        // Column 9 repeats column 8 only for the line-drawing characters.
        const bool lit = x < 8 ? (f.glyph(c.ch)[r] >> (7 - x)) & 1 : (c.ch == 0xC4 && (f.glyph(c.ch)[r] & 1));
        ASSERT_EQ(img.at(c.col * 9 + x, 3 * 16 + r), lit ? c.fg : c.bg) << int(c.ch) << " row " << r << " x " << x;
      }
  // A font change in plane 2 shows at once.
  v.planes[2][('i' * 32) + 5] = 0xFF;
  EXPECT_EQ(v.render(false).at(12 * 9 + 7, 3 * 16 + 5), white);
  // The cursor (lines 13-14 of the cell at the CRTC cursor location).
  v.crtc[0x0E] = 0;
  v.crtc[0x0F] = 3 * 80 + 13;
  img = v.render(true);
  EXPECT_EQ(img.at(13 * 9 + 4, 3 * 16 + 13), grey);
  EXPECT_EQ(img.at(13 * 9 + 4, 3 * 16 + 12), 0u);
}

TEST(VgaModel, PlanarPicture) {
  VgaState v;
  ASSERT_TRUE(vga_program_mode(v, 0x12));
  gc(v, 5, 0x02);                      // write mode 2
  gc(v, 8, 0x81);                      // leftmost and rightmost pixel of the byte
  v.mem_read(0xA0000 + 80 * 479 + 79);
  v.mem_write(0xA0000 + 80 * 479 + 79, 0x0E);
  EXPECT_EQ(v.pixel(632, 479), 0x0E);
  EXPECT_EQ(v.pixel(633, 479), 0);
  EXPECT_EQ(v.pixel(639, 479), 0x0E);
  EXPECT_EQ(v.pixel(640, 479), -1);
  Image img = v.render();
  ASSERT_EQ(img.width, 640u);
  ASSERT_EQ(img.height, 480u);
  EXPECT_EQ(img.at(639, 479), 0xFFFF55u);
  EXPECT_EQ(img.at(638, 479), 0u);
  v.attr[0x12] = 0x03;  // colour plane enable hides planes 2 and 3
  EXPECT_EQ(v.render().at(639, 479), 0x00AA00u);
}

TEST(VgaModel, PngIsStable) {
  VgaState v;
  ASSERT_TRUE(vga_program_mode(v, 0x03));
  const std::string a = std::string(BUILD_DIR) + "/vga_model_a.png", b = std::string(BUILD_DIR) + "/vga_model_b.png";
  ASSERT_TRUE(save_png(v.render(), a));
  ASSERT_TRUE(save_png(v.render(), b));
  auto slurp = [](const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string da = slurp(a);
  EXPECT_EQ(da.substr(1, 3), "PNG");
  EXPECT_EQ(da, slurp(b));
  EXPECT_FALSE(save_png(v.render(), "/nonexistent-dir/x.png"));
  std::remove(a.c_str());
  std::remove(b.c_str());
}

// Glyphs whose shape is fixed by their code: they catch a font in the
// wrong code page or order.
TEST(VgaModel, RomFontsAreCp437) {
  for (unsigned h : {8u, 14u, 16u}) {
    SCOPED_TRACE(h);
    const RomFont& f = rom_font(h);
    EXPECT_EQ(f.height, h);
    auto rows = [&](uint8_t ch, auto pred) {
      for (unsigned r = 0; r < h; ++r)
        if (!pred(r, f.glyph(ch)[r])) return false;
      return true;
    };
    EXPECT_TRUE(rows(0x00, [](unsigned, uint8_t b) { return b == 0; }));
    EXPECT_TRUE(rows(0x20, [](unsigned, uint8_t b) { return b == 0; }));
    EXPECT_TRUE(rows(0xDB, [](unsigned, uint8_t b) { return b == 0xFF; }));  // full block
    EXPECT_TRUE(rows(0xDD, [](unsigned, uint8_t b) { return b == 0xF0; }));  // left half
    EXPECT_TRUE(rows(0xDE, [](unsigned, uint8_t b) { return b == 0x0F; }));  // right half
    // Upper half block: full rows, then empty ones; the lower half is its complement.
    EXPECT_TRUE(rows(0xDF, [&](unsigned r, uint8_t b) {
      return b == (r < h / 2 - 1 ? 0xFF : r >= h / 2 ? 0 : b) && (b == 0 || b == 0xFF);
    }));
    EXPECT_TRUE(rows(0xDC, [&](unsigned r, uint8_t b) { return b == uint8_t(~f.glyph(0xDF)[r]); }));
    EXPECT_TRUE(rows(0xB3, [](unsigned, uint8_t b) { return b == 0x18; }));  // vertical line
    EXPECT_TRUE(rows(0xBA, [](unsigned, uint8_t b) { return b == 0x36; }));  // double vertical
    for (uint8_t ch : {0x9B, 0x9D, 0xAF, 0xE0, 0xF0, 0x01}) {
      unsigned lit = 0;
      for (unsigned r = 0; r < h; ++r) lit |= f.glyph(ch)[r];
      EXPECT_NE(lit, 0u) << "glyph " << int(ch);
    }
  }
  EXPECT_THROW(rom_font(9), std::invalid_argument);
}

}  // namespace
}  // namespace vpc
