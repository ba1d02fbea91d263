// A second rendering of the cloner's drawing, straight into a 640 x 480
// array of colour values, for comparison with what the VGA shows. It reads
// the same glyph records but shares no code with cloner/vga.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cloner/vga/font.h"
#include "cloner/vga/messages.h"
#include "common/glyph.h"

namespace ref {

struct Picture {
  std::vector<uint8_t> px = std::vector<uint8_t>(640 * 480, 0);

  void set(int x, int y, uint8_t c) {
    if (x < 0 || y < 0 || x >= 640 || y >= 480) return;
    uint8_t& p = px[size_t(y) * 640 + size_t(x)];
    p = (c & 0x80) ? uint8_t(p ^ (c & 15)) : uint8_t(c & 15);
  }
  uint8_t at(int x, int y) const { return px[size_t(y) * 640 + size_t(x)]; }

  void hline(int x0, int x1, int y, uint8_t c) {  // x0..x1 included
    for (int x = x0; x <= x1; x++) set(x, y, c);
  }
  void vline(int x, int y0, int y1, uint8_t c) {
    for (int y = y0; y <= y1; y++) set(x, y, c);
  }
  void fill_bytes(int first_byte, int bytes, int top, int bottom, uint8_t c) {
    for (int y = top; y < bottom; y++)
      for (int x = first_byte * 8; x < (first_byte + bytes) * 8 && x < 640; x++) set(x, y, c);
  }
  void raised(int l, int t, int r, int b, uint16_t cw) {  // right and bottom exclusive
    hline(l, r - 1, t, uint8_t(cw >> 8));
    vline(l, t, b - 1, uint8_t(cw >> 8));
    hline(l, r - 1, b - 1, uint8_t(cw));
    vline(r - 1, t, b - 1, uint8_t(cw));
  }
  void dotted(int l, int t, int r, int b, uint16_t cw) {
    for (int x = l; x <= r - 1; x += 3) set(x, t, uint8_t(cw >> 8));
    for (int y = t; y <= b - 1; y += 3) set(l, y, uint8_t(cw >> 8));
    for (int x = l; x <= r - 1; x += 3) set(x, b - 1, uint8_t(cw));
    for (int y = t; y <= b - 1; y += 3) set(r - 1, y, uint8_t(cw));
  }

  // Every second pixel of each row, rows starting alternately at l and
  // l + 1; bounds included.
  void checker(int l, int t, int r, int b, uint8_t c) {
    for (int y = t; y <= b; y++)
      for (int x = l + ((y - t) & 1); x <= r; x += 2) set(x, y, c);
  }
  // Rows from the apex (x, y) to endY, each one pixel wider on both sides.
  void triangle(int x, int y, int endY, uint8_t c) {
    int step = endY >= y ? 1 : -1;
    for (int half = 0, row = y;; half++, row += step) {
      hline(x - half, x + half, row, c);
      if (row == endY) break;
    }
  }
  // Two diagonals two pixels thick from the upper corners, each pixel set
  // once per diagonal (so XOR where they cross cancels).
  void cross(int l, int t, int r, int b, uint8_t c) {
    for (int i = 0; t + i <= b && l + i <= r; i++) {
      set(l + i, t + i, c);
      if (l + i + 1 <= r) set(l + i + 1, t + i, c);
    }
    for (int i = 0; t + i <= b && r - i >= l; i++) {
      set(r - i, t + i, c);
      if (r - i - 1 >= l) set(r - i - 1, t + i, c);
    }
  }

  // A GB2312 glyph from the table, found by its own search.
  static const uint8_t* hz(uint8_t lead, uint8_t trail) {
    for (unsigned i = 0; i < cloner::hzk12_count; i++)
      if (cloner::hzk12[i].bCode[0] == lead && cloner::hzk12[i].bCode[1] == trail) return cloner::hzk12[i].bBitmap;
    return nullptr;
  }
  // Text: 15 pixels a Chinese character, 9 an ASCII one. Answers the end x.
  int text(int x, int y, const std::string& s, uint8_t c) {
    for (size_t i = 0; i < s.size(); i++) {
      uint8_t b = uint8_t(s[i]);
      if (b >= 0x80) {
        if (i + 1 >= s.size()) break;
        const uint8_t* g = hz(b, uint8_t(s[++i]));
        if (!g) continue;
        for (int r = 0; r < 12; r++)
          for (int k = 0; k < 12; k++)
            if (common::GlyphPixel(g, 12, unsigned(k), unsigned(r))) set(x + k, y + r, c);
        x += 15;
      } else if (b >= 0x20 && b <= 0x7E) {
        const uint8_t* g = cloner::asc12[b - 0x20].bBitmap;
        for (int r = 0; r < 12; r++)
          for (int k = 0; k < 6; k++)
            if (common::GlyphPixel(g, 6, unsigned(k), unsigned(r))) set(x + k, y + r, c);
        x += 9;
      }
    }
    return x;
  }
};

// The picture of scene::Draw.
inline Picture Scene() {
  using namespace cloner::msg;
  Picture p;
  p.fill_bytes(0, 80, 0, 480, 1);
  p.fill_bytes(12, 55, 40, 200, 7);
  p.raised(96, 40, 536, 200, 0x0F08);
  p.text(110, 60, szVision, 0);
  p.text(110, 80, szChoice, 15);
  p.text(110, 100, "5", 0);
  p.text(150, 100, "005", 0);
  p.text(200, 100, "4294967295", 2);
  p.fill_bytes(12, 13, 120, 140, 0x8F);
  p.set(300, 130, 0x8E);
  p.raised(110, 150, 200, 180, 0x080F);
  p.dotted(220, 150, 300, 180, 0x0F00);
  for (int y = 150; y <= 180; y++)
    for (int x = 320 + ((y - 150) & 1); x <= 360; x += 2) p.set(x, y, 8);
  for (int y = 150; y <= 170; y++) p.hline(400 - (y - 150), 400 + (y - 150), y, 2);
  for (int y = 180; y >= 160; y--) p.hline(440 - (180 - y), 440 + (180 - y), y, 14);
  for (int i = 0; i <= 30; i++) {
    p.set(480 + i, 150 + i, 4);
    p.set(481 + i, 150 + i, 4);
    p.set(520 - i, 150 + i, 4);
    p.set(519 - i, 150 + i, 4);
  }
  p.hline(100, 539, 220, 15);
  p.vline(100, 225, 299, 14);
  for (int x = 110; x <= 300; x += 3) p.set(x, 230, 15);
  for (int y = 230; y <= 290; y += 3) p.set(120, y, 15);
  p.text(110, 240, szSendedByte, 15);
  p.text(p.text(110, 260, szReByte, 14), 260, "1048576", 15);
  p.text(620, 300, szSend, 15);
  p.text(10, 470, szNoMemory, 14);
  p.fill_bytes(75, 5, 470, 480, 12);
  return p;
}

}  // namespace ref
