// Test helpers for screens read back from a program: SNAP.COM's picture
// file, the console's shadow screen rendered independently, and where the
// shadow lies in a program's data segment.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "x86elf/elf32.h"
#include "kv/console.h"
#include "render.h"

namespace kvtest {

inline std::string hex(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

// The data-segment offset of ScrState (the console state), from an image's
// ELF file; 0 when it cannot be read.
inline uint16_t state_offset(const std::string& image_elf) {
  auto f = elf32::File::load(image_elf);
  if (!f) return 0;
  const elf32::Symbol* s = f->find_symbol("ScrState");
  return s ? uint16_t(s->value) : 0;
}

// The console state as a program's memory holds it (kv::ConsoleState; the
// layout is the same in the DOS build).
struct ConsoleView {
  std::vector<uint16_t> shadow;
  int x = 0, y = 0;
  uint8_t cursor_colour = 0, cursor_flags = 0;
  uint16_t graphics = 0;

  static ConsoleView parse(const uint8_t* p) {
    kv::ConsoleState st;
    std::memcpy(&st, p, sizeof st);
    ConsoleView v;
    v.shadow.assign(st.shadow, st.shadow + 2000);
    v.x = st.x;
    v.y = st.y;
    v.cursor_colour = st.cursor_colour;
    v.cursor_flags = st.cursor_flags;
    v.graphics = st.graphics;
    return v;
  }
};
static_assert(sizeof(kv::ConsoleState) <= 4096);

// SNAP.BIN: "SNAP", four planes of 38,400 bytes, the 4,096-byte ROM font,
// 16 bytes at DS:0271h, 4,096 bytes of the console state.
struct Snapshot {
  std::vector<uint8_t> planes[4];
  std::vector<uint8_t> font;
  std::string kernel_data;
  ConsoleView console;
  std::vector<uint16_t> shadow;

  static std::optional<Snapshot> parse(const std::string& b) {
    if (b.size() != 4 + 4 * 38400 + 4096 + 16 + 4096 || b.compare(0, 4, "SNAP") != 0) return std::nullopt;
    Snapshot s;
    const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + 4;
    for (auto& pl : s.planes) pl.assign(p, p + 38400), p += 38400;
    s.font.assign(p, p + 4096);
    p += 4096;
    s.kernel_data.assign(reinterpret_cast<const char*>(p), 16);
    p += 16;
    s.console = ConsoleView::parse(p);
    s.shadow = s.console.shadow;
    return s;
  }
  // Colours of the 640x480 pixels from the planes.
  std::vector<int> pixels() const {
    std::vector<int> px(640 * 480);
    for (unsigned y = 0; y < 480; ++y)
      for (unsigned x = 0; x < 640; ++x) {
        unsigned o = y * 80 + x / 8, bit = 7 - x % 8;
        int c = 0;
        for (int i = 0; i < 4; ++i) c |= ((planes[i][o] >> bit) & 1) << i;
        px[y * 640 + x] = c;
      }
    return px;
  }
};

// The screen that a shadow of attribute/character words shows: a lead byte
// (A1h-FEh) followed by a trail byte (40h-7Eh, A1h-FEh) whose pair has a
// glyph is one Big5 glyph over the two cells (a lead on column 79 pairs with
// column 0 of the next row); every other byte is a ROM-font cell.
inline Screen from_shadow(const std::vector<uint16_t>& sh, const std::map<uint16_t, std::vector<uint8_t>>& glyphs) {
  Screen s;
  s.glyphs = &glyphs;
  auto lead = [](uint8_t c) { return c >= 0xA1 && c <= 0xFE; };
  auto trail = [](uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); };
  for (size_t i = 0; i < sh.size() && i < 2000; ++i) {
    uint8_t c = uint8_t(sh[i]), a = uint8_t(sh[i] >> 8);
    if (lead(c) && i + 1 < 2000 && trail(uint8_t(sh[i + 1])) && glyphs.count(uint16_t(c | (sh[i + 1] & 0xFF) << 8))) {
      s.big5(int(i % 80), int(i / 80), c, uint8_t(sh[i + 1]), a, uint8_t(sh[i + 1] >> 8));
      ++i;
      continue;
    }
    s.cell[i / 80][i % 80] = Cell{Cell::kRom, c, a};
  }
  return s;
}

// What a console state must show: its shadow rendered, and the cursor
// block (pixel rows 15-18 of the cursor's cell, its middle six pixels) in
// the cursor colour when it is drawn.
inline std::vector<int> console_pixels(const ConsoleView& v, const std::map<uint16_t, std::vector<uint8_t>>& glyphs,
                                       const uint8_t* font16) {
  std::vector<int> px = from_shadow(v.shadow, glyphs).pixels(font16);
  if ((v.cursor_flags & 0x03) == 0x03 && v.x >= 0 && v.x < 80 && v.y >= 0 && v.y < 25)
    for (int r = 15; r < 19; ++r)
      for (int b = 1; b < 7; ++b) px[(v.y * 19 + r) * 640 + v.x * 8 + b] = v.cursor_colour & 15;
  return px;
}

}  // namespace kvtest
