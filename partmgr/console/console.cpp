// The console's drawing layer (kv/console.h). Part of the kernel code image:
// compiled without jump tables or library-call patterns, it calls only its
// own routines and CallInt, and keeps no code address as data.
#include "kv/console.h"

#include "kv/bios.h"
#include "kv/plat.h"

namespace kv {

extern "C" {
ConsoleState ScrState;
}

namespace {

constexpr uint16_t kGcIndex = 0x3CE, kGcData = 0x3CF;
constexpr uint8_t kGcMode = 0x05, kGcBitMask = 0x08;
constexpr uint16_t kBar = 0x78A2;  // A2h 78h, the vertical bar

KV_INLINE ConsoleState& S() { return ScrState; }

KV_INLINE bool is_trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }
KV_INLINE bool is_lead(uint8_t c) { return c >= 0xA1 && c <= 0xFE; }

// Bytes whose ROM pattern continues into the four rows below it, so that
// double vertical lines join across the 19-pixel cells.
KV_INLINE bool extends_down(uint8_t c) {
  return c == 0xB0 || c == 0xB9 || c == 0xBA || c == 0xBB || c == 0xC9 || c == 0xCB || c == 0xCC || c == 0xCE;
}

KV_INLINE void int10(uint16_t ax, uint16_t bx) {
  IntRegs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = 0;
  r.dx = 0;
  r.si = 0;
  r.di = 0;
  CallInt(0x10, &r, nullptr);
}

// Eight pixels at pixel column px (a multiple of 8) of pixel row py, in
// write mode 2 with the bit-mask register selected: the set bits of pattern
// in the foreground colour, the others in the background colour.
void PlotByte(int16_t px, int16_t py, uint8_t attr, uint8_t pattern) {
  uint16_t off = uint16_t(uint16_t(py) * 80u + uint16_t(px) / 8u);
  if (pattern) {
    plat::port_out(kGcData, pattern);
    plat::vram_latch_write(off, uint8_t(attr & 0x0F));
  }
  if (pattern != 0xFF) {
    plat::port_out(kGcData, uint8_t(~pattern));
    plat::vram_latch_write(off, uint8_t(attr >> 4));
  }
}

void DrawCursorBlock(uint8_t colour) {
  uint16_t off = uint16_t((S().y * kCellHeight + 15) * 80 + S().x);
  plat::port_out(kGcData, 0x7E);
  for (int r = 0; r < 4; ++r, off = uint16_t(off + 80)) plat::vram_latch_write(off, uint8_t(colour & 0x0F));
}

// The cell after (x, y) as the cursor reaches it: column 80 is column 0 of
// the next row, and the last row stays the last.
KV_INLINE void next_cell(int16_t& x, int16_t& y) {
  if (++x >= kCols) {
    x = 0;
    if (y < kRows - 1) ++y;
  }
}

const common::GlyphRecord* SearchGlyphs(const common::GlyphRecord* table, uint16_t count, uint16_t key) {
  int16_t low = 0, high = int16_t(count - 1);
  while (low <= high) {
    int16_t mid = int16_t((low + high) / 2);
    uint16_t k = table[mid].key;
    if (key < k)
      high = int16_t(mid - 1);
    else if (key > k)
      low = int16_t(mid + 1);
    else
      return &table[mid];
  }
  return nullptr;
}

KV_INLINE const common::GlyphRecord* from_ref(GlyphRef r) {
#if RT_DOS
  return reinterpret_cast<const common::GlyphRecord*>(uintptr_t(r));
#else
  return r;
#endif
}
KV_INLINE GlyphRef to_ref(const common::GlyphRecord* p) {
#if RT_DOS
  return GlyphRef(uintptr_t(p));
#else
  return p;
#endif
}

// Writes a line code: its low byte, then its high byte when not 0.
void PutCode(uint16_t code) {
  ScrPutCh(uint8_t(code));
  if (code >> 8) ScrPutCh(uint8_t(code >> 8));
}

KV_INLINE int16_t clip(int16_t v, int16_t lo, int16_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

extern "C" {

uint32_t GetRomFont() { return plat::rom_font(); }

void ScrGraphicsOn() {
  GlyphCache[0] = GlyphRef(0);
  GlyphCache[1] = GlyphRef(0);
  S().lead_pending = 0;
  S().rom_font = GetRomFont();
  int10(0x0012, 0);
  plat::port_out(kGcIndex, kGcMode);
  uint8_t mode = plat::port_in(kGcData);
  plat::port_out(kGcData, uint8_t((mode & 0xFC) | 0x02));
  plat::port_out(kGcIndex, kGcBitMask);
  S().graphics = 1;
  S().cursor_flags = 0;
  S().cursor_colour = 0x0E;
  S().x = 0;
  S().y = 0;
  ScrSetAttr(7);
  ScrClearRect(0, 0, kCols - 1, kRows - 1);
}

void ScrGraphicsOff() {
  int10(0x0003, 0);
  ScrSetAttr(7);
  S().graphics = 0;
}

void ScrSetAttr(uint8_t attr) { S().attr = attr; }
uint8_t ScrGetAttr() { return S().attr; }

void ShowCursor() {
  if (!(S().cursor_flags & kCursorEnabled) || (S().cursor_flags & kCursorDrawn)) return;
  DrawCursorBlock(S().cursor_colour);
  S().cursor_flags = uint8_t(S().cursor_flags | kCursorDrawn);
}

void HideCursor() {
  if (!(S().cursor_flags & kCursorEnabled) || !(S().cursor_flags & kCursorDrawn)) return;
  DrawCursorBlock(uint8_t(S().shadow[S().y * kCols + S().x] >> 12));
  S().cursor_flags = uint8_t(S().cursor_flags & ~kCursorDrawn);
}

uint8_t CursorEnabled() { return S().cursor_flags & kCursorEnabled; }

void EnableCursor(uint8_t on) {
  if (on) {
    S().cursor_flags = uint8_t(S().cursor_flags | kCursorEnabled);
    ShowCursor();
  } else {
    HideCursor();
    S().cursor_flags = uint8_t(S().cursor_flags & ~kCursorEnabled);
  }
}

void DrawCell(uint8_t c, int16_t x, int16_t y, uint8_t attr) {
  uint16_t seg = uint16_t(S().rom_font >> 16);
  uint16_t off = uint16_t(uint16_t(S().rom_font) + uint16_t(c) * 16u);
  int16_t px = int16_t(x * 8), py = int16_t(y * kCellHeight);
  for (int16_t r = 0; r < 15; ++r) PlotByte(px, int16_t(py + r), attr, plat::far_read8(seg, uint16_t(off + r)));
  bool down = extends_down(c);
  for (int16_t r = 15; r < kCellHeight; ++r)
    PlotByte(px, int16_t(py + r), attr, down ? plat::far_read8(seg, uint16_t(off + r - 4)) : 0);
}

void DrawBig5(uint16_t key, int16_t x, int16_t y, uint8_t lead_attr, uint8_t trail_attr) {
  uint8_t kb[2] = {uint8_t(key), uint8_t(key >> 8)};
  int16_t tx = x, ty = y;
  next_cell(tx, ty);
  const uint8_t* bm = FindGlyph(kb);
  if (!bm) {
    DrawCell(kb[0], x, y, lead_attr);
    DrawCell(kb[1], tx, ty, trail_attr);
    return;
  }
  int16_t lx = int16_t(x * 8), ly = int16_t(y * kCellHeight);
  int16_t rx = int16_t(tx * 8), ry = int16_t(ty * kCellHeight);
  for (int16_t r = 0; r < 15; ++r) {
    PlotByte(lx, int16_t(ly + r), lead_attr, bm[2 * r]);
    PlotByte(rx, int16_t(ry + r), trail_attr, bm[2 * r + 1]);
  }
  bool bar = key == kBar;
  for (int16_t r = 15; r < kCellHeight; ++r) {
    PlotByte(lx, int16_t(ly + r), lead_attr, bar ? bm[28] : 0);
    PlotByte(rx, int16_t(ry + r), trail_attr, bar ? bm[29] : 0);
  }
}

void ScrFlushLead() {
  if (!S().lead_pending) return;
  S().lead_pending = 0;
  DrawCell(S().lead_byte, S().lead_x, S().lead_y, S().lead_attr);
}

void ScrGotoXY(int16_t x, int16_t y) {
  HideCursor();
  if (S().lead_pending && !(x == S().lead_x + 1 && y == S().lead_y)) ScrFlushLead();
  if (x < 0) x = 0;
  if (x >= kCols) {
    y = int16_t(y + x / kCols);
    x = int16_t(x % kCols);
  }
  S().x = x;
  S().y = clip(y, 0, kRows - 1);
  ShowCursor();
}

void ScrGetXY(int16_t* x, int16_t* y) {
  *x = S().x;
  *y = S().y;
}

void ScrPutCh(uint8_t c) {
  HideCursor();
  int16_t x = S().x, y = S().y;
  uint8_t attr = S().attr;
  if (S().lead_pending && is_trail(c)) {
    S().lead_pending = 0;
    DrawBig5(uint16_t(S().lead_byte | c << 8), S().lead_x, S().lead_y, S().lead_attr, attr);
    S().shadow[y * kCols + x] = uint16_t(attr << 8 | c);
    ++x;
  } else {
    ScrFlushLead();
    if (is_lead(c)) {
      S().shadow[y * kCols + x] = uint16_t(attr << 8 | c);
      S().lead_pending = 1;
      S().lead_byte = c;
      S().lead_attr = attr;
      S().lead_x = x;
      S().lead_y = y;
      ++x;
    } else if (c == 0x07) {
      int10(0x0E07, 0);
    } else if (c == 0x08) {
      if (x > 0) --x;
    } else if (c == 0x09) {
      for (int16_t n = int16_t(8 - x % 8); n > 0; --n, ++x) {
        S().shadow[y * kCols + x] = uint16_t(attr << 8 | ' ');
        DrawCell(' ', x, y, attr);
      }
    } else if (c == 0x0A) {
      if (y < kRows - 1) ++y;
      x = 0;
    } else if (c == 0x0D) {
      x = 0;
    } else {
      S().shadow[y * kCols + x] = uint16_t(attr << 8 | c);
      DrawCell(c, x, y, attr);
      ++x;
    }
  }
  ScrGotoXY(x, y);
}

void ScrPutStr(const char* s) {
  while (*s) ScrPutCh(uint8_t(*s++));
}

void ScrPutChN(uint8_t c, uint16_t count) {
  while (count--) ScrPutCh(c);
}

void ScrPutNum(uint16_t value, uint16_t base) {
  if (base < 2 || base > 36) base = 10;
  if (value >= base) ScrPutNum(uint16_t(value / base), base);
  uint8_t d = uint8_t(value % base);
  ScrPutCh(uint8_t(d > 9 ? d + 55 : d + 48));
}

void ScrPutStrXY(int16_t x, int16_t y, const char* s) {
  ScrGotoXY(int16_t(x - 1), int16_t(y - 1));
  ScrPutStr(s);
}

void ScrClearRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  x1 = clip(x1, 0, kCols - 1);
  x2 = clip(x2, 0, kCols - 1);
  y1 = clip(y1, 0, kRows - 1);
  y2 = clip(y2, 0, kRows - 1);
  for (int16_t y = y1; y <= y2; ++y) {
    ScrGotoXY(x1, y);
    for (int16_t x = x1; x <= x2; ++x) ScrPutCh(' ');
  }
  ScrGotoXY(x1, y1);
}

void ScrHLine(int16_t x, int16_t y, int16_t width, uint16_t left, uint16_t middle, uint16_t right) {
  if (!(middle & 0xFF)) middle = left;
  if (!(right & 0xFF)) right = left;
  ScrGotoXY(int16_t(x - 1), int16_t(y - 1));
  PutCode(left);
  for (int16_t i = 0; i < width - 2; ++i) PutCode(middle);
  PutCode(right);
}

void ScrVLine(int16_t x, int16_t y, int16_t height, uint16_t first, uint16_t middle, uint16_t last) {
  if (!(middle & 0xFF)) middle = first;
  if (!(last & 0xFF)) last = first;
  if (height < 2) height = 2;
  for (int16_t i = 0; i < height; ++i) {
    ScrGotoXY(int16_t(x - 1), int16_t(y - 1 + i));
    PutCode(i == 0 ? first : i == height - 1 ? last : middle);
  }
}

void ScrBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const int16_t* rows) {
  int16_t w = int16_t(x2 - x1 + 1);
  ScrHLine(x1, y1, w, 0xC9, 0xCD, 0xBB);
  for (int16_t y = int16_t(y1 + 1); y < y2; ++y) {
    ScrGotoXY(int16_t(x1 - 1), int16_t(y - 1));
    ScrPutCh(0xBA);
    ScrGotoXY(int16_t(x2 - 1), int16_t(y - 1));
    ScrPutCh(0xBA);
  }
  if (y2 > y1) ScrHLine(x1, y2, w, 0xC8, 0xCD, 0xBC);
  if (rows)
    for (; *rows; ++rows) ScrHLine(x1, *rows, w, 0xCC, 0xCD, 0xB9);
}

const uint8_t* FindGlyph(const uint8_t* key) {
  uint16_t k = uint16_t(key[0] | key[1] << 8);
  for (int i = 0; i < 2; ++i) {
    const common::GlyphRecord* c = from_ref(GlyphCache[i]);
    if (c && c->key == k) return c->bitmap;
  }
  const common::GlyphRecord* g = SearchGlyphs(KernelGlyphs, KernelGlyphCount, k);
  if (!g && MainGlyphCount > 0) g = SearchGlyphs(MainGlyphs, MainGlyphCount, k);
  if (!g) return nullptr;
  GlyphCache[1] = GlyphCache[0];
  GlyphCache[0] = to_ref(g);
  return g->bitmap;
}

}  // extern "C"

}  // namespace kv
