// The console's drawing layer (kv/console.h). Part of the kernel code image:
// compiled without jump tables or library-call patterns, it calls only its
// own routines and CallInt, and keeps no code address as data.
#include "kv/console.h"

#include "kv/bios.h"
#include "kv/plat.h"

namespace kv {

extern "C" {
ConsoleState ScrState;
rt::FarPtr FarGlyphs;
uint16_t FarGlyphCount;
}

namespace {

// How the drawing layer keeps the VGA from each mode set on (VgaSetup):
// write mode 3, data rotate 0 with the replace function, bit mask FFh, and
// graphics-controller index 0, the set/reset register, selected. A byte
// written to video memory then draws its set bits in the set/reset colour
// and takes the other pixels from the latches. The video memory past the
// screen holds a solid byte per attribute (kSolidBytes + attribute: eight
// pixels of the attribute's background colour, written at the mode set),
// whose read loads the latches with that background. So one row of a cell
// is one store, the latches are loaded once per cell, and the only port
// write of a cell is the set/reset register's, when the foreground colour
// changes (the console remembers the register's value in
// ScrState.set_reset).
constexpr uint16_t kGcIndex = 0x3CE, kGcData = 0x3CF;
constexpr uint8_t kGcSetReset = 0x00, kGcRotate = 0x03, kGcMode = 0x05, kGcBitMask = 0x08;
constexpr uint16_t kSolidBytes = 0xFF00;  // 256 bytes, past the 38,400 of the screen
constexpr uint8_t kColourUnknown = 0xFF;  // in set_reset: the register's value is not known
constexpr uint16_t kRowBytes = 80, kCellBytes = kCellHeight * kRowBytes;
constexpr uint16_t kBar = 0x78A2;  // A2h 78h, the vertical bar

KV_INLINE ConsoleState& S() { return ScrState; }

KV_INLINE bool is_trail(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE); }
KV_INLINE bool is_lead(uint8_t c) { return c >= 0xA1 && c <= 0xFE; }

// Bytes whose ROM pattern continues into the four rows below it, so that
// double vertical lines join across the 19-pixel cells: B0h, B9h-BBh, C9h,
// CBh, CCh and CEh, as bits of their distance from B0h.
KV_INLINE bool extends_down(uint8_t c) {
  uint8_t d = uint8_t(c - 0xB0);
  return d < 32 && ((0x5A000E01u >> d) & 1);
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

// One graphics-controller register: its index and value in one word write.
KV_INLINE void gc_write(uint8_t index, uint8_t value) {
#if RT_DOS
  asm volatile("outw %w0, %w1" : : "a"(uint16_t(value << 8 | index)), "Nd"(kGcIndex) : "memory");
#else
  plat::port_out(kGcIndex, index);
  plat::port_out(kGcData, value);
#endif
}

// The set/reset register to colour (0-15), unless it holds it already.
KV_INLINE void use_colour(uint8_t colour) {
  if (S().set_reset == colour) return;
  S().set_reset = colour;
  gc_write(kGcSetReset, colour);
}

// The registers as the drawing layer keeps them (see above), after a mode
// set or a BIOS call that may have changed them; the set/reset value is
// then not known.
void VgaSetup() {
  plat::port_out(kGcIndex, kGcMode);
  uint8_t mode = plat::port_in(kGcData);
  gc_write(kGcMode, uint8_t((mode & 0xFC) | 0x03));
  gc_write(kGcRotate, 0);
  gc_write(kGcBitMask, 0xFF);
  S().set_reset = kColourUnknown;
}

// The solid bytes past the screen: in write mode 3 a write of FFh takes
// every pixel from set/reset.
void FillSolidBytes() {
  uint16_t attr = 0;
  do {
    use_colour(uint8_t(attr >> 4));
    plat::vram_write(uint16_t(kSolidBytes + attr), 0xFF);
  } while (++attr < 256);
}

// Loads the latches with eight pixels of attr's background colour.
#if !RT_DOS
KV_INLINE void latch_background(uint8_t attr) { plat::vram_read(uint16_t(kSolidBytes + attr)); }
#endif

// The 19 rows of ROM-font byte c's cell at video offset dst: pattern rows
// 0-14, then rows 11-14 again when down, else blank; the foreground from
// set/reset, the background attr's. Two pattern rows are one load.
#if RT_DOS
// DS is the font's segment from the LDS on: no memory operand of the data
// segment after it.
#define KV_ROM_ROWS(tail, ...)                                                     \
  asm volatile(                                                                    \
      "pushw %%es\n\t"                                                             \
      "pushw %%ds\n\t"                                                             \
      "movw $0xA000, %%ax\n\t"                                                     \
      "movw %%ax, %%es\n\t"                                                        \
      "movb %%es:%c[solid](%%bx), %%al\n\t"                                        \
      "ldsw %[font], %%si\n\t"                                                     \
      "addw %%dx, %%si\n\t"                                                        \
      ".irp row, 0, 2, 4, 6, 8, 10, 12\n\t"                                        \
      "lodsw\n\t"                                                                  \
      "movb %%al, %%es:\\row*80(%%di)\n\t"                                         \
      "movb %%ah, %%es:(\\row+1)*80(%%di)\n\t"                                     \
      ".endr\n\t"                                                                  \
      "lodsb\n\t"                                                                  \
      "movb %%al, %%es:14*80(%%di)\n\t" tail                                       \
      "popw %%ds\n\t"                                                              \
      "popw %%es"                                                                  \
      :                                                                            \
      : "D"(dst), "b"(uint16_t(attr)), "d"(uint16_t(c * 16u)),                     \
        [font] "m"(S().rom_font), [solid] "i"(kSolidBytes) __VA_ARGS__             \
      : "ax", "si", "memory", "cc")
// Rows 15-18 blank: the background alone.
#define KV_BLANK_TAIL                   \
  ".irp row, 15, 16, 17, 18\n\t"        \
  "movb $0, %%es:\\row*80(%%di)\n\t"    \
  ".endr\n\t"
#endif

KV_INLINE void rom_rows(uint8_t c, uint16_t dst, uint8_t attr, bool down) {
#if RT_DOS
  KV_ROM_ROWS(
      "testb %%cl, %%cl\n\t"
      "jz 1f\n\t"
      "movw -4(%%si), %%ax\n\t"
      "movb %%al, %%es:15*80(%%di)\n\t"
      "movb %%ah, %%es:16*80(%%di)\n\t"
      "movw -2(%%si), %%ax\n\t"
      "movb %%al, %%es:17*80(%%di)\n\t"
      "movb %%ah, %%es:18*80(%%di)\n\t"
      "jmp 2f\n"
      "1:\n\t" KV_BLANK_TAIL "2:\n\t",
      , "c"(uint8_t(down)));
#else
  latch_background(attr);
  uint16_t seg = uint16_t(S().rom_font >> 16), src = uint16_t(uint16_t(S().rom_font) + c * 16u);
  for (uint16_t r = 0; r < kCellHeight; ++r, dst = uint16_t(dst + kRowBytes)) {
    uint8_t pattern = r < 15 ? plat::far_read8(seg, uint16_t(src + r)) : down ? plat::far_read8(seg, uint16_t(src + r - 4)) : 0;
    plat::vram_write(dst, pattern);
  }
#endif
}

// The same for a byte whose pattern does not extend down.
KV_INLINE void rom_rows_blank_tail(uint8_t c, uint16_t dst, uint8_t attr) {
#if RT_DOS
  KV_ROM_ROWS(KV_BLANK_TAIL);
#else
  rom_rows(c, dst, attr, false);
#endif
}

// Glyph rows from the bitmap at bm (DS:SI) to dst: 15 rows of one word
// load and one store each (store: stosw for both halves, stosb for the low
// byte only; step: 80 less what the store moved on), then four stores of
// the tail.
#if RT_DOS
#define KV_GLYPH_ROWS(store, step)                                                   \
  asm volatile(                                                                      \
      "pushw %%es\n\t"                                                               \
      "movw $0xA000, %%ax\n\t"                                                       \
      "movw %%ax, %%es\n\t"                                                          \
      "movb %%es:%c[solid](%%bx), %%al\n\t"                                          \
      ".rept 15\n\t"                                                                 \
      "lodsw\n\t" store "\n\t"                                                       \
      "addw $" step ", %%di\n\t"                                                     \
      ".endr\n\t"                                                                    \
      "movw %%dx, %%ax\n\t"                                                          \
      ".rept 4\n\t" store "\n\t"                                                     \
      "addw $" step ", %%di\n\t"                                                     \
      ".endr\n\t"                                                                    \
      "popw %%es"                                                                    \
      : "+S"(bm), "+D"(dst)                                                          \
      : "b"(uint16_t(attr)), "d"(uint16_t(tail)), [solid] "i"(kSolidBytes)           \
      : "ax", "memory", "cc")
#endif

// Both halves of a glyph in one attribute, the right half in the byte after
// the left one: each row one word (left byte, right byte), then four rows
// of the word tail.
KV_INLINE void glyph_rows_pair(const uint8_t* bm, uint16_t dst, uint8_t attr, uint16_t tail) {
#if RT_DOS
  KV_GLYPH_ROWS("stosw", "78");
#else
  latch_background(attr);
  for (uint16_t r = 0; r < kCellHeight; ++r, dst = uint16_t(dst + kRowBytes)) {
    uint16_t w = r < 15 ? uint16_t(bm[2 * r] | bm[2 * r + 1] << 8) : tail;
    plat::vram_write(dst, uint8_t(w));
    plat::vram_write(uint16_t(dst + 1), uint8_t(w >> 8));
  }
#endif
}

// One half of a glyph: the bytes bm[0], bm[2] ... bm[28], then four rows of
// the byte tail. Each row loads a word of the bitmap and stores its low
// byte (the last load reads one byte past the right half's bitmap, still in
// the data segment).
__attribute__((noinline)) void glyph_rows_half(const uint8_t* bm, uint16_t dst, uint8_t attr, uint8_t tail) {
#if RT_DOS
  KV_GLYPH_ROWS("stosb", "79");
#else
  latch_background(attr);
  for (uint16_t r = 0; r < kCellHeight; ++r, dst = uint16_t(dst + kRowBytes))
    plat::vram_write(dst, r < 15 ? bm[2 * r] : tail);
#endif
}

// Video offset of the top row of cell (x, y).
KV_INLINE uint16_t cell_offset(int16_t x, int16_t y) { return uint16_t(uint16_t(y) * kCellBytes + uint16_t(x)); }

// Pixel rows 15-18 of the cursor's cell, the middle six pixels in colour;
// each row's latches are loaded from the row itself, so that its other
// pixels stay.
void DrawCursorBlock(uint8_t colour) {
  use_colour(uint8_t(colour & 0x0F));
  uint16_t off = uint16_t(cell_offset(S().x, S().y) + 15 * kRowBytes);
#if RT_DOS
  asm volatile(
      "pushw %%es\n\t"
      "movw $0xA000, %%ax\n\t"
      "movw %%ax, %%es\n\t"
      ".rept 4\n\t"
      "movb %%es:(%%di), %%al\n\t"
      "movb $0x7E, %%es:(%%di)\n\t"
      "addw $80, %%di\n\t"
      ".endr\n\t"
      "popw %%es"
      : "+D"(off)
      :
      : "ax", "memory", "cc");
#else
  for (int r = 0; r < 4; ++r, off = uint16_t(off + kRowBytes)) {
    plat::vram_read(off);
    plat::vram_write(off, 0x7E);
  }
#endif
}

// A byte of ScrPutCh's own: none of them extends down, since those that do
// are Big5 lead bytes, drawn alone only by DrawCell.
KV_INLINE void draw_plain_cell(uint8_t c, int16_t x, int16_t y, uint8_t attr) {
  use_colour(uint8_t(attr & 0x0F));
  rom_rows_blank_tail(c, cell_offset(x, y), attr);
}

// The cell after (x, y) as the cursor reaches it: column 80 is column 0 of
// the next row, and the last row stays the last.
KV_INLINE void next_cell(int16_t& x, int16_t& y) {
  if (++x >= kCols) {
    x = 0;
    if (y < kRows - 1) ++y;
  }
}

KV_INLINE const common::GlyphRecord* SearchGlyphs(const common::GlyphRecord* table, uint16_t count, uint16_t key) {
  int16_t low = 0, high = int16_t(count - 1);
  while (low <= high) {
    int16_t mid = int16_t(uint16_t(low + high) >> 1);  // low + high is not negative here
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

// The near slots of records found in the far table: the one that the
// cache's second entry (the former first) does not hold gets the new record.
common::GlyphRecord FarGlyphSlots[2];

// The record of key in the far table, copied into a free slot; null if none.
__attribute__((noinline)) const common::GlyphRecord* SearchFarGlyphs(uint16_t key) {
  constexpr uint16_t kSize = sizeof(common::GlyphRecord);
  int16_t low = 0, high = int16_t(FarGlyphCount - 1);
  while (low <= high) {
    int16_t mid = int16_t(uint16_t(low + high) >> 1);
    rt::FarPtr rec = FarGlyphs + uint16_t(uint16_t(mid) * kSize);
    uint16_t k = rt::far_read16(rec);
    if (key < k) {
      high = int16_t(mid - 1);
    } else if (key > k) {
      low = int16_t(mid + 1);
    } else {
      common::GlyphRecord* slot = from_ref(GlyphCache[0]) == &FarGlyphSlots[0] ? &FarGlyphSlots[1] : &FarGlyphSlots[0];
      uint8_t* d = reinterpret_cast<uint8_t*>(slot);
      for (uint16_t i = 0; i < kSize; ++i) d[i] = rt::far_read8(rec + i);
      return slot;
    }
  }
  return nullptr;
}

// FindGlyph for the key as a word.
KV_INLINE const uint8_t* find_glyph(uint16_t k) {
  for (int i = 0; i < 2; ++i) {
    const common::GlyphRecord* c = from_ref(GlyphCache[i]);
    if (c && c->key == k) return c->bitmap;
  }
  const common::GlyphRecord* g = SearchGlyphs(KernelGlyphs, KernelGlyphCount, k);
  if (!g && MainGlyphCount > 0) g = SearchGlyphs(MainGlyphs, MainGlyphCount, k);
  if (!g && FarGlyphCount > 0) g = SearchFarGlyphs(k);
  if (!g) return nullptr;
  GlyphCache[1] = GlyphCache[0];
  GlyphCache[0] = to_ref(g);
  return g->bitmap;
}

// DrawCell at video offset off.
__attribute__((noinline)) void CellAt(uint8_t c, uint16_t off, uint8_t attr) {
  use_colour(uint8_t(attr & 0x0F));
  rom_rows(c, off, attr, extends_down(c));
}

// DrawBig5 with its halves at video offsets left and right, their
// attributes in the low and the high byte of attrs.
__attribute__((noinline)) void PairAt(uint16_t key, uint16_t left, uint16_t right, uint16_t attrs) {
  uint8_t lead_attr = uint8_t(attrs), trail_attr = uint8_t(attrs >> 8);
  const uint8_t* bm = find_glyph(key);
  if (!bm) {
    CellAt(uint8_t(key), left, lead_attr);
    CellAt(uint8_t(key >> 8), right, trail_attr);
    return;
  }
  // Rows 15-18: blank, or the bar's last bitmap row again.
  uint16_t tail = key == kBar ? uint16_t(bm[28] | bm[29] << 8) : 0;
  use_colour(uint8_t(lead_attr & 0x0F));
  if (lead_attr == trail_attr && right == left + 1) {
    glyph_rows_pair(bm, left, lead_attr, tail);
    return;
  }
  glyph_rows_half(bm, left, lead_attr, uint8_t(tail));
  use_colour(uint8_t(trail_attr & 0x0F));
  glyph_rows_half(bm + 1, right, trail_attr, uint8_t(tail >> 8));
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
  VgaSetup();
  FillSolidBytes();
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
  S().set_reset = kColourUnknown;
  ScrSetAttr(7);
  S().graphics = 0;
}

void ScrSetAttr(uint8_t attr) { S().attr = attr; }
uint8_t ScrGetAttr() { return S().attr; }

void ShowCursor() {
  if (S().cursor_flags != kCursorEnabled) return;
  DrawCursorBlock(S().cursor_colour);
  S().cursor_flags = kCursorEnabled | kCursorDrawn;
}

// The block is drawn only while the cursor is enabled (EnableCursor hides
// it before it disables it), so "drawn" alone says that there is one.
void HideCursor() {
  if (!(S().cursor_flags & kCursorDrawn)) return;
  DrawCursorBlock(uint8_t(S().shadow[S().y * kCols + S().x] >> 12));
  S().cursor_flags = kCursorEnabled;
}

uint8_t CursorEnabled() { return S().cursor_flags & kCursorEnabled; }

void EnableCursor(uint8_t on) {
  if (on) {
    S().cursor_flags = uint8_t(S().cursor_flags | kCursorEnabled);
    ShowCursor();
  } else {
    HideCursor();
    S().cursor_flags = 0;
  }
}

void DrawCell(uint8_t c, int16_t x, int16_t y, uint8_t attr) { CellAt(c, cell_offset(x, y), attr); }

void DrawBig5(uint16_t key, int16_t x, int16_t y, uint8_t lead_attr, uint8_t trail_attr) {
  int16_t tx = x, ty = y;
  next_cell(tx, ty);
  PairAt(key, cell_offset(x, y), cell_offset(tx, ty), uint16_t(lead_attr | trail_attr << 8));
}

void ScrFlushLead() {
  if (!S().lead_pending) return;
  S().lead_pending = 0;
  CellAt(S().lead_byte, cell_offset(S().lead_x, S().lead_y), S().lead_attr);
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

}  // extern "C"

namespace {

// The end of ScrPutCh: the cursor to (x, y) (put_done), or to the cell
// after its own (put_next), as ScrGotoXY would move it there. No lead byte
// can then be pending anywhere but right before the new position, and x is
// at most one column past the row's end; the block is not drawn.
KV_INLINE void put_done(int16_t x, int16_t y) {
  if (x >= kCols) {
    x = 0;
    if (y < kRows - 1) ++y;
  }
  S().x = x;
  S().y = y;
  if (S().cursor_flags == kCursorEnabled) ShowCursor();
}
KV_INLINE void put_next() {
  int16_t x = int16_t(S().x + 1);
  if (x >= kCols) {
    x = 0;
    if (S().y < kRows - 1) ++S().y;
  }
  S().x = x;
  if (S().cursor_flags == kCursorEnabled) ShowCursor();
}

// ScrPutCh for the control bytes, and for a pending lead byte followed by a
// byte that is no trail byte (so no lead byte either).
__attribute__((noinline)) void PutChOther(uint8_t c) {
  int16_t x = S().x, y = S().y;
  uint8_t attr = S().attr;
  HideCursor();
  ScrFlushLead();
  if (c == 0x07) {
    int10(0x0E07, 0);
    VgaSetup();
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
  put_done(x, y);
}

}  // namespace

extern "C" {

// A byte drawn in the cursor's own cell (or a trail byte, whose pair covers
// the cursor's cell) covers the cursor block, which is then not erased
// first.
void ScrPutCh(uint8_t c) {
  int16_t x = S().x, y = S().y;
  uint8_t attr = S().attr;
  uint16_t* cell = &S().shadow[y * kCols + x];
  if (S().lead_pending) {
    if (!is_trail(c)) {
      PutChOther(c);
      return;
    }
    *cell = uint16_t(attr << 8 | c);
    S().cursor_flags = uint8_t(S().cursor_flags & ~kCursorDrawn);
    S().lead_pending = 0;
    // The cursor stands on the cell after the lead byte's.
    PairAt(uint16_t(S().lead_byte | c << 8), cell_offset(S().lead_x, S().lead_y), cell_offset(x, y),
           uint16_t(S().lead_attr | attr << 8));
  } else if (is_lead(c)) {
    HideCursor();
    *cell = uint16_t(attr << 8 | c);
    S().lead_pending = 1;
    S().lead_byte = c;
    S().lead_attr = attr;
    S().lead_x = x;
    S().lead_y = y;
  } else if (c <= 0x0D && ((1u << c) & (1u << 0x07 | 1u << 0x08 | 1u << 0x09 | 1u << 0x0A | 1u << 0x0D))) {
    PutChOther(c);
    return;
  } else {
    *cell = uint16_t(attr << 8 | c);
    S().cursor_flags = uint8_t(S().cursor_flags & ~kCursorDrawn);
    draw_plain_cell(c, x, y, attr);
  }
  put_next();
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

const uint8_t* FindGlyph(const uint8_t* key) { return find_glyph(uint16_t(key[0] | key[1] << 8)); }

}  // extern "C"

}  // namespace kv
