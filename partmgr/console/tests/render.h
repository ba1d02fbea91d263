// An independent rendering of the console for the tests: a screen of 80x25
// cells described by hand (a ROM-font byte, or the left or right half of a
// Big5 glyph, each with its attribute) turned into the 640x480 colours that
// mode 12h must show. Glyphs come from the generated tables' .bin files, the
// 8x16 font from the bench.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kvtest {

// The records of a glyph table file: 33-byte records, then a count word.
inline std::map<uint16_t, std::vector<uint8_t>> load_glyphs(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::map<uint16_t, std::vector<uint8_t>> out;
  if (d.size() < 2) return out;
  size_t n = uint8_t(d[d.size() - 2]) | uint8_t(d[d.size() - 1]) << 8;
  if (n * 33 + 2 != d.size()) return {};
  for (size_t i = 0; i < n; ++i) {
    const char* r = d.data() + i * 33;
    out[uint16_t(uint8_t(r[0]) | uint8_t(r[1]) << 8)] = std::vector<uint8_t>(r + 3, r + 33);
  }
  return out;
}

struct Cell {
  enum Kind { kRom, kLeft, kRight } kind = kRom;
  uint16_t code = ' ';  // the byte, or the Big5 key (lead | trail << 8)
  uint8_t attr = 0x07;
};

struct Screen {
  Cell cell[25][80];
  const std::map<uint16_t, std::vector<uint8_t>>* glyphs = nullptr;

  // Bytes drawn from the ROM font from (x, y) on.
  void text(int x, int y, const std::string& s, uint8_t attr) {
    for (unsigned char c : s) cell[y][x++] = Cell{Cell::kRom, c, attr};
  }
  // A Big5 glyph: the left half at (x, y), the right half at the next cell
  // (the first cell of the next row after column 79).
  void big5(int x, int y, uint8_t lead, uint8_t trail, uint8_t lead_attr, uint8_t trail_attr) {
    uint16_t key = uint16_t(lead | trail << 8);
    cell[y][x] = Cell{Cell::kLeft, key, lead_attr};
    if (++x == 80) x = 0, ++y;
    cell[y][x] = Cell{Cell::kRight, key, trail_attr};
  }

  // The pattern byte of pixel row r (0-18) of a cell.
  uint8_t row_bits(const Cell& c, int r, const uint8_t* font16) const {
    if (c.kind == Cell::kRom) {
      static const uint8_t kDown[] = {0xB0, 0xB9, 0xBA, 0xBB, 0xC9, 0xCB, 0xCC, 0xCE};
      bool down = false;
      for (uint8_t d : kDown) down |= c.code == d;
      if (r < 15) return font16[c.code * 16 + r];
      return down ? font16[c.code * 16 + r - 4] : 0;
    }
    const std::vector<uint8_t>& g = glyphs->at(c.code);
    int half = c.kind == Cell::kRight;
    if (r < 15) return g[r * 2 + half];
    return c.code == 0x78A2 ? g[28 + half] : 0;
  }

  // 640x480 colours, row-major; rows 475-479 stay 0.
  std::vector<int> pixels(const uint8_t* font16) const {
    std::vector<int> px(640 * 480, 0);
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x) {
        const Cell& c = cell[y][x];
        for (int r = 0; r < 19; ++r) {
          uint8_t bits = row_bits(c, r, font16);
          for (int b = 0; b < 8; ++b)
            px[(y * 19 + r) * 640 + x * 8 + b] = (bits >> (7 - b)) & 1 ? c.attr & 15 : c.attr >> 4;
        }
      }
    return px;
  }
};

// The ROM-font cells of DrawDemoCells (democells.h): the pair with no glyph
// as two cells, the lead byte drawn alone, the frame with its rule and the
// numbers line `total` in it.
inline void demo_cells(Screen& s, const std::string& total) {
  s.text(39, 3, "\xFE\x40!", 0x03);
  s.text(50, 3, "\xB3", 0x03);
  s.text(4, 5, "\xC9" + std::string(24, '\xCD') + "\xBB", 0x1F);
  for (int y = 6; y <= 8; ++y) {
    s.text(4, y, "\xBA", 0x1F);
    s.text(29, y, "\xBA", 0x1F);
  }
  s.text(4, 7, "\xCC" + std::string(24, '\xCD') + "\xB9", 0x1F);
  s.text(4, 9, "\xC8" + std::string(24, '\xCD') + "\xBC", 0x1F);
  s.text(6, 6, total, 0x1F);
}

// The colour number of an RGB pixel of a screen dump in mode 12h's default
// palette: the nearest of the 16, or -1 when none is near.
inline int colour_index(const uint8_t* rgb) {
  static const uint8_t pal[16][3] = {{0, 0, 0},       {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                     {170, 0, 0},     {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                     {85, 85, 85},    {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                     {255, 85, 85},   {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
  int best = -1, dist = 1 << 30;
  for (int i = 0; i < 16; ++i) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += (int(rgb[c]) - pal[i][c]) * (int(rgb[c]) - pal[i][c]);
    if (d < dist) dist = d, best = i;
  }
  return dist < 3 * 16 * 16 ? best : -1;
}

// The first cell whose pixels differ, as a message; empty when all match.
inline std::string first_difference(const std::vector<int>& want, const std::vector<int>& got) {
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (want[y * 640 + x] != got[y * 640 + x]) {
        std::ostringstream m;
        m << "pixel (" << x << ", " << y << ") of cell (" << x / 8 << ", " << y / 19 << ") row " << y % 19
          << ": want colour " << want[y * 640 + x] << ", got " << got[y * 640 + x];
        return m.str();
      }
  return "";
}

}  // namespace kvtest
