// Text emulation in graphics modes: the kernel answers the BIOS text
// functions itself, keeps the cell shadow in the display driver's memory,
// pairs two-byte GB2312 characters, draws every changed cell through the
// display driver and watches the program's text buffer for direct writes.
//
// The text of the screen ("logical" cells) is the program's text buffer
// while the buffer is watched; otherwise the words of the cell shadow are
// the text themselves, and a written cell carries the redraw flag (80h)
// until it is drawn.
#include "kernel.h"

using rt::FarPtr;
using rt::Frame;

namespace jqk {

uint8_t display_state = 0;

namespace {

// The row table holds the largest text layout a display driver offers
// (80x50, 128x48) with room to spare; a driver reporting more rows than
// this is used for the rows the table holds.
constexpr unsigned kMaxRows = 64;

// CELL_SHADOW flags.
constexpr uint8_t kFirstHalf = 0x10, kSecondHalf = 0x20, kRedraw = 0x80;

uint16_t base_mode = 3;
uint8_t cols = 80, rows = 25;
uint16_t cells = 2000;
uint8_t row_height = 16;
uint16_t text_seg = 0xB800;
bool watching = false, watch_permitted = false;
uint16_t row_start[kMaxRows];
uint8_t pattern_carry_pending = 0;

uint16_t ShadowCap() { return Settings().shadow_cells; }
FarPtr FlagAt(uint16_t i) { return FarPtr(Settings().shadow_seg, i); }
FarPtr ShadowAt(uint16_t i) { return FarPtr(Settings().shadow_seg, uint16_t(ShadowCap() + i * 2)); }
FarPtr TextAt(uint16_t i) { return watching ? FarPtr(text_seg, uint16_t(i * 2)) : ShadowAt(i); }

uint16_t Text(uint16_t i) { return rt::far_read16(TextAt(i)); }
void SetText(uint16_t i, uint16_t w) {
  rt::far_write16(TextAt(i), w);
  if (!watching) rt::far_write8(FlagAt(i), uint8_t(rt::far_read8(FlagAt(i)) | kRedraw));
}

// Line joins of the code-page 437 pieces B0h-DFh: bit 0 left, 1 right,
// 2 up, 3 down; 40h double horizontal, 80h double vertical, 10h block or
// shade.
constexpr uint8_t kJoins[48] = {
    0xDF, 0xDF, 0xDF, 0x0C, 0x0D, 0x4D, 0x8D, 0x89, 0x49, 0xCD, 0x8C, 0xC9, 0xC5, 0x85, 0x45, 0x09,
    0x06, 0x07, 0x0B, 0x0E, 0x03, 0x0F, 0x4E, 0x8E, 0xC6, 0xCA, 0xC7, 0xCB, 0xCE, 0x43, 0xCF, 0x47,
    0x87, 0x4B, 0x8B, 0x86, 0x46, 0x4A, 0x8A, 0x8F, 0x4F, 0x05, 0x0A, 0xDF, 0xDB, 0x5D, 0x5E, 0xD7};
uint8_t JoinsOf(uint8_t ch) { return ch >= 0xB0 && ch <= 0xDF ? kJoins[ch - 0xB0] : 0; }

bool BoxPairAcross(uint8_t left, uint8_t right) {
  const uint8_t a = JoinsOf(left), b = JoinsOf(right);
  return (a & 0x02) && (b & 0x01) && ((a ^ b) & 0x70) == 0;
}
bool BoxPairDown(uint8_t upper, uint8_t lower) {
  const uint8_t a = JoinsOf(upper), b = JoinsOf(lower);
  return (a & 0x08) && (b & 0x04) && ((a ^ b) & 0xB0) == 0;
}

uint16_t Text(uint16_t i);

// A box-drawing piece joins one of its neighbours (recognised while the
// buffer is watched and ASCIITAB is on); it is drawn as a character of its
// own and never taken as half of a two-byte character.
bool IsBoxPiece(uint8_t row, uint8_t col, uint8_t ch);

uint16_t CursorPos() { return rt::far_read16(Bda(0x50)); }
void SetCursorPos(uint8_t row, uint8_t col) { rt::far_write16(Bda(0x50), uint16_t(row << 8 | col)); }

bool IsBoxPiece(uint8_t row, uint8_t col, uint8_t ch) {
  if (!JoinsOf(ch) || !watching || !Settings().ascii_tab) return false;
  const uint16_t i = uint16_t(row_start[row] + col);
  if (col > 0 && BoxPairAcross(uint8_t(Text(uint16_t(i - 1))), ch)) return true;
  if (col + 1 < cols && BoxPairAcross(ch, uint8_t(Text(uint16_t(i + 1))))) return true;
  if (row > 0 && BoxPairDown(uint8_t(Text(uint16_t(row_start[row - 1] + col))), ch)) return true;
  if (row + 1 < rows && BoxPairDown(ch, uint8_t(Text(uint16_t(row_start[row + 1] + col))))) return true;
  return false;
}

// Draws the cells of one row whose text differs from what was drawn, or
// whose pairing or redraw flag says so; two adjacent bytes above A0h are
// one two-byte character drawn over both cells.
void RefreshRow(uint8_t row) {
  if (row >= rows) return;
  const uint16_t first = row_start[row];
  uint8_t c = 0;
  while (c < cols) {
    const uint16_t i = uint16_t(first + c);
    const uint16_t w = Text(i);
    const uint8_t ch = uint8_t(w);
    if (ch > 0xA0 && c + 1 < cols && !IsBoxPiece(row, c, ch)) {
      const uint16_t w2 = Text(uint16_t(i + 1));
      if (uint8_t(w2) > 0xA0 && !IsBoxPiece(row, uint8_t(c + 1), uint8_t(w2))) {
        if (rt::far_read16(ShadowAt(i)) != w || rt::far_read16(ShadowAt(uint16_t(i + 1))) != w2 ||
            rt::far_read8(FlagAt(i)) != kFirstHalf || rt::far_read8(FlagAt(uint16_t(i + 1))) != kSecondHalf) {
          Driver(0x07, uint8_t(w >> 8), uint16_t(ch << 8 | uint8_t(w2)), uint16_t(row << 8 | c));
          rt::far_write16(ShadowAt(i), w);
          rt::far_write16(ShadowAt(uint16_t(i + 1)), w2);
          rt::far_write8(FlagAt(i), kFirstHalf);
          rt::far_write8(FlagAt(uint16_t(i + 1)), kSecondHalf);
        }
        c = uint8_t(c + 2);
        continue;
      }
    }
    if (rt::far_read16(ShadowAt(i)) != w || rt::far_read8(FlagAt(i)) != 0) {
      Driver(0x06, uint8_t(w >> 8), ch, uint16_t(row << 8 | c));
      rt::far_write16(ShadowAt(i), w);
      rt::far_write8(FlagAt(i), 0);
    }
    ++c;
  }
}

void RefreshAll() {
  for (uint8_t r = 0; r < rows; ++r) RefreshRow(r);
}

void MarkAll() {
  for (uint16_t i = 0; i < cells; ++i) rt::far_write8(FlagAt(i), kRedraw);
}

// Clears a rectangle of cells to blanks in attribute `attr`.
void ClearRect(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attr) {
  const uint16_t blank = uint16_t(attr << 8 | 0x20);
  if (bottom >= rows) bottom = uint8_t(rows - 1);
  if (right >= cols) right = uint8_t(cols - 1);
  for (unsigned r = top; r <= bottom; ++r)
    for (unsigned c = left; c <= right; ++c) {
      const uint16_t i = uint16_t(row_start[r] + c);
      rt::far_write16(TextAt(i), blank);
      rt::far_write16(ShadowAt(i), blank);
      rt::far_write8(FlagAt(i), 0);
    }
  Driver(0x05, uint16_t(attr << 8), uint16_t(top << 8 | left), uint16_t(bottom << 8 | right));
}

void MoveCell(uint16_t to, uint16_t from) {
  if (watching) rt::far_write16(TextAt(to), Text(from));
  rt::far_write16(ShadowAt(to), rt::far_read16(ShadowAt(from)));
  rt::far_write8(FlagAt(to), rt::far_read8(FlagAt(from)));
}

// AH=06h (up) and 07h (down): the text, the shadow and the flags move with
// the pixels, the uncovered rows are cleared.
void Scroll(bool up, uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attr) {
  if (bottom >= rows) bottom = uint8_t(rows - 1);
  if (right >= cols) right = uint8_t(cols - 1);
  if (top > bottom || left > right) return;
  const uint8_t height = uint8_t(bottom - top + 1);
  if (lines == 0 || lines >= height) {
    ClearRect(top, left, bottom, right, attr);
  } else {
    if (up) {
      for (uint8_t r = top; r + lines <= bottom; ++r)
        for (uint8_t c = left; c <= right; ++c) MoveCell(uint16_t(row_start[r] + c), uint16_t(row_start[r + lines] + c));
    } else {
      for (uint8_t r = bottom; r >= top + lines; --r)
        for (uint8_t c = left; c <= right; ++c) MoveCell(uint16_t(row_start[r] + c), uint16_t(row_start[r - lines] + c));
    }
    Driver(up ? 0x0A : 0x0B, uint16_t(attr << 8 | lines), uint16_t(top << 8 | left), uint16_t(bottom << 8 | right));
    if (up) ClearRect(uint8_t(bottom - lines + 1), left, bottom, right, attr);
    else ClearRect(top, left, uint8_t(top + lines - 1), right, attr);
  }
  if (watching) RefreshAll();
}

void ScrollScreenUp() { Scroll(true, 1, 0, 0, uint8_t(rows - 1), uint8_t(cols - 1), uint8_t(Text(row_start[rows - 1]) >> 8)); }

// One character through the teletype rules; `scroll` false while a string
// is written (AH=13h), which stays on the last row.
void Teletype(uint8_t ch, bool with_attr, uint8_t attr, bool scroll) {
  uint16_t pos = CursorPos();
  uint8_t row = uint8_t(pos >> 8), col = uint8_t(pos);
  if (row >= rows) row = uint8_t(rows - 1);
  if (col >= cols) col = uint8_t(cols - 1);
  bool newline = false;
  switch (ch) {
    case 0x07:
      break;
    case 0x08:
      if (col) --col;
      break;
    case 0x0A:
      newline = true;
      break;
    case 0x0D:
      col = 0;
      break;
    default: {
      const uint16_t i = uint16_t(row_start[row] + col);
      const uint8_t a = with_attr ? attr : uint8_t(Text(i) >> 8);
      SetText(i, uint16_t(a << 8 | ch));
      RefreshRow(row);
      if (++col >= cols) {
        col = 0;
        newline = true;
      }
    }
  }
  if (newline) {
    if (row + 1 < rows) ++row;
    else if (scroll) ScrollScreenUp();
  }
  SetCursorPos(row, col);
}

void BuildRowTable() {
  for (unsigned r = 0; r < kMaxRows; ++r) row_start[r] = uint16_t(r * cols);
}

// Sets `mode` through the display driver; false when the driver refuses
// it (the display is then off and the BIOS sets the mode).
bool SetVideoMode(uint16_t mode, bool keep) {
  if (!DisplayEntry() || !Settings().shadow_seg) return false;
  watching = false;
  rt::Regs r = NewRegs();
  r.bx = uint16_t(mode | (keep ? 0x80 : 0));
  r.dl = mode <= 7 ? Settings().direct_video : Settings().ex_direct_video;
  Driver(jq::kDisplaySetMode, r);
  if (r.ax != 0) {
    display_state = 0;
    return false;
  }
  base_mode = mode;
  rt::Regs p = NewRegs();
  p.dl = 0;
  Driver(jq::kDisplayInfo, p);
  const FarPtr params(p.ds, p.bx);
  text_seg = rt::far_read16(params + 0x04);
  if (!(text_seg & 0x0800)) text_seg = 0xB000;
  cols = rt::far_read8(params + 0x08);
  rows = rt::far_read8(params + 0x09);
  if (rows > kMaxRows) rows = kMaxRows;
  row_height = rt::far_read8(params + 0x1C);
  watching = watch_permitted = rt::far_read8(params + 0x1D) != 0;
  cells = uint16_t(cols * rows);
  if (cols && cells > ShadowCap()) {  // the shadow holds fewer cells: the rows that fit
    rows = uint8_t(ShadowCap() / cols);
    cells = uint16_t(cols * rows);
  }
  if (!cols || !rows) {  // no usable geometry or no shadow: the BIOS keeps the mode
    display_state = 0;
    return false;
  }
  BuildRowTable();
  display_state = 1;
  if (keep) {
    MarkAll();
    RefreshAll();
  } else {
    const uint16_t blank = 0x0720;
    for (uint16_t i = 0; i < cells; ++i) {
      rt::far_write16(TextAt(i), blank);
      rt::far_write16(ShadowAt(i), blank);
      rt::far_write8(FlagAt(i), 0);
    }
    Driver(0x05, 0x0700, 0, uint16_t((rows - 1) << 8 | (cols - 1)));
    for (unsigned pg = 0; pg < 8; ++pg) rt::far_write16(Bda(uint16_t(0x50 + pg * 2)), 0);
  }
  rt::far_write16(Bda(0x60), 0x0607);
  return true;
}

// AH=09h/0Ah: CX times the character from the cursor on, wrapping, the
// cursor unmoved.
void WriteRepeated(uint8_t ch, uint16_t count, bool with_attr, uint8_t attr) {
  const uint16_t pos = CursorPos();
  uint8_t row = uint8_t(pos >> 8), col = uint8_t(pos);
  if (row >= rows || col >= cols) return;
  uint16_t i = uint16_t(row_start[row] + col);
  const uint8_t first_row = row;
  uint8_t last_row = row;
  while (count--) {
    const uint8_t a = with_attr ? attr : uint8_t(Text(i) >> 8);
    SetText(i, uint16_t(a << 8 | ch));
    if (i + 1 < cells) ++i;
    last_row = uint8_t(i / cols);
  }
  for (uint8_t r = first_row; r <= last_row && r < rows; ++r) RefreshRow(r);
}

void WriteString(Frame* f) {
  const uint8_t mode = f->al;
  uint8_t row = f->dh, col = f->dl;
  if (row >= rows) row = uint8_t(rows - 1);
  if (col >= cols) col = uint8_t(cols - 1);
  const uint16_t saved = CursorPos();
  SetCursorPos(row, col);
  FarPtr s(f->es, f->bp);
  for (uint16_t n = f->cx; n; --n) {
    const uint8_t ch = rt::far_read8(s);
    s = s + 1;
    uint8_t attr = f->bl;
    if (mode & 2) {
      attr = rt::far_read8(s);
      s = s + 1;
    }
    Teletype(ch, true, attr, false);
  }
  if (!(mode & 1)) rt::far_write16(Bda(0x50), saved);
}

}  // namespace

uint8_t RowHeight() { return row_height; }

bool EmulateVideo(Frame* f) {
  // With the Chinese display off the BIOS serves everything, mode sets
  // included; it is switched on through DB18h (or the hot key).
  if (display_state != 1) return false;
  if (f->ah == 0x00) {
    if (f->al >= 0x08 && f->al <= 0x0C) return false;
    return SetVideoMode(uint16_t(f->al & 0x7F), (f->al & 0x80) != 0);
  }
  switch (f->ah) {
    case 0x01:
      rt::far_write16(Bda(0x60), f->cx);
      return true;
    case 0x02:
      if (f->bh < 8) rt::far_write16(Bda(uint16_t(0x50 + f->bh * 2)), f->dx);
      return true;
    case 0x03:
      f->dx = rt::far_read16(Bda(uint16_t(0x50 + (f->bh & 7) * 2)));
      f->cx = rt::far_read16(Bda(0x60));
      return true;
    case 0x05:
      return true;  // one text page is emulated
    case 0x06:
    case 0x07:
      Scroll(f->ah == 0x06, f->al, f->ch, f->cl, f->dh, f->dl, f->bh);
      return true;
    case 0x08: {
      const uint16_t pos = CursorPos();
      const uint8_t row = uint8_t(pos >> 8), col = uint8_t(pos);
      f->ax = row < rows && col < cols ? Text(uint16_t(row_start[row] + col)) : 0x0720;
      return true;
    }
    case 0x09:
    case 0x0A:
      WriteRepeated(f->al, f->cx, f->ah == 0x09, f->bl);
      return true;
    case 0x0C:
      Driver(0x10, f->al, f->cx, f->dx);
      return true;
    case 0x0D: {
      rt::Regs r = NewRegs();
      r.cx = f->cx;
      r.dx = f->dx;
      Driver(0x11, r);
      f->al = r.bl;
      return true;
    }
    case 0x0E:
      Teletype(f->al, false, 0, true);
      return true;
    case 0x0F:
      f->al = rt::far_read8(Bda(0x49));
      f->ah = cols;
      f->bh = rt::far_read8(Bda(0x62));
      return true;
    case 0x10:
      return f->al == 0x03;  // blinking is not emulated: the background keeps bit 7
    case 0x11:
      return f->al < 0x20;
    case 0x12:
      if (f->bl != 0x30) return false;
      f->al = 0x12;
      return true;
    case 0x13:
      WriteString(f);
      return true;
  }
  return false;
}

void SwitchChineseDisplay(bool on) {
  if (on == (display_state == 1) || !DisplayEntry() || !Settings().shadow_seg) return;
  if (on) {
    // The BIOS text screen becomes the emulated one.
    const uint16_t n = uint16_t(rt::far_read8(Bda(0x4A)) * (rt::far_read8(Bda(0x84)) + 1));
    const uint16_t bios_seg = rt::far_read8(Bda(0x49)) == 7 ? 0xB000 : 0xB800;
    const uint16_t take = n < ShadowCap() ? n : ShadowCap();
    for (uint16_t i = 0; i < take; ++i) rt::far_write16(ShadowAt(i), rt::far_read16(FarPtr(bios_seg, uint16_t(i * 2))));
    const uint16_t cursor = CursorPos();
    if (!SetVideoMode(base_mode, true)) return;
    for (uint16_t i = 0; i < cells && i < take; ++i) {
      if (watching) rt::far_write16(FarPtr(text_seg, uint16_t(i * 2)), rt::far_read16(ShadowAt(i)));
      rt::far_write8(FlagAt(i), kRedraw);
    }
    RefreshAll();
    rt::far_write16(Bda(0x50), cursor);
  } else {
    const uint16_t cursor = CursorPos();
    for (uint16_t i = 0; i < cells; ++i) rt::far_write16(ShadowAt(i), Text(i));
    watching = false;
    display_state = 0;
    rt::Regs r = NewRegs();
    r.ax = uint16_t(0x80 | (base_mode <= 7 ? base_mode : 3));
    CallOld(kOld10, r);
    const uint16_t seg = rt::far_read8(Bda(0x49)) == 7 ? 0xB000 : 0xB800;
    for (uint16_t i = 0; i < cells; ++i) rt::far_write16(FarPtr(seg, uint16_t(i * 2)), rt::far_read16(ShadowAt(i)));
    rt::far_write16(Bda(0x50), cursor);
  }
}

void TickWork() {
  if (display_state != 1) return;
  const bool carry = pattern & 1;
  pattern = uint16_t(pattern >> 1 | pattern << 15);
  if (carry && watching) RefreshAll();
  (void)pattern_carry_pending;
}

}  // namespace jqk
