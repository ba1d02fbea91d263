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
rt::FarPtr driver_params;
uint8_t ticks_since_write = 0;
uint8_t char_map_on = 0;
// One-byte characters as they are drawn while char_map_on is set: the
// control characters that programs use as line pieces become the pieces.
uint8_t char_map[256];
uint8_t char_map_ready = 0;
uint8_t clock_stopped = 0;

void InitCharMap() {
  if (char_map_ready) return;
  for (unsigned i = 0; i < 256; ++i) char_map[i] = uint8_t(i);
  static const uint8_t kPieces[6] = {0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xC4};
  for (unsigned i = 0; i < 6; ++i) char_map[1 + i] = kPieces[i];
  char_map[0x10] = 0xC5;
  char_map[0x15] = 0xC1;
  char_map[0x16] = 0xC2;
  char_map[0x17] = 0xB4;
  char_map[0x19] = 0xC3;
  char_map_ready = 1;
}

void MouseRowDrawn(uint8_t row);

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
uint16_t prompt_height = 0;

// The emulated cursor: drawn by inverting lines of its cell (display-driver
// functions 0Eh/0Fh), its cell and shape while it is on the screen.
uint8_t cursor_enabled = 0, cursor_drawn = 0, cursor_count = 0;
uint16_t cursor_cell = 0, cursor_shape = 0x0607;
// Attribute bit 7 blinks (INT 10h AX=1003h) instead of brightening the background.
uint8_t blink_mode = 0, blink_phase = 0, blink_divider = 0;
uint8_t tick_count = 0;
uint8_t clock_step = 0;
uint8_t frozen = 0;

inline __attribute__((always_inline)) uint16_t ShadowCap() { return Settings().shadow_cells; }
inline __attribute__((always_inline)) FarPtr FlagAt(uint16_t i) { return FarPtr(Settings().shadow_seg, i); }
inline __attribute__((always_inline)) FarPtr ShadowAt(uint16_t i) { return FarPtr(Settings().shadow_seg, uint16_t(ShadowCap() + i * 2)); }
inline __attribute__((always_inline)) FarPtr TextAt(uint16_t i) { return watching ? FarPtr(text_seg, uint16_t(i * 2)) : ShadowAt(i); }

inline __attribute__((always_inline)) uint16_t Text(uint16_t i) { return rt::far_read16(TextAt(i)); }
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


// A box-drawing piece joins one of its neighbours (recognised while the
// buffer is watched and ASCIITAB is on); it is drawn as a character of its
// own and never taken as half of a two-byte character.
bool IsBoxPiece(uint8_t row, uint8_t col, uint8_t ch);

// The CRTC's cursor location follows the BIOS position of the active page,
// as the BIOS keeps it; the emulated cursor reads it back every tick.
void WriteCrtcCursor(uint16_t pos) {
  const uint16_t port = rt::far_read16(Bda(0x63));
  const uint16_t cell = uint16_t((pos >> 8) * cols + uint8_t(pos));
  rt::outb(port, 0x0E);
  rt::outb(uint16_t(port + 1), uint8_t(cell >> 8));
  rt::outb(port, 0x0F);
  rt::outb(uint16_t(port + 1), uint8_t(cell));
}
void SetCursorPos(uint8_t row, uint8_t col) {
  rt::far_write16(Bda(0x50), uint16_t(row << 8 | col));
  WriteCrtcCursor(uint16_t(row << 8 | col));
}

void CursorXor(uint16_t cell) {
  if (!cols) return;
  const uint8_t top = uint8_t(cursor_shape >> 8), bottom = uint8_t(cursor_shape);
  Driver(0x0E, uint16_t(top << 8 | bottom), 0, uint16_t((cell / cols) << 8 | (cell % cols)));
}

// Drawn cells that cover the cursor's cell get the cursor back over them.
void CellDrawn(uint16_t first, uint8_t n) {
  if (cursor_drawn && cursor_cell >= first && cursor_cell < first + n) CursorXor(cursor_cell);
}

uint8_t DrawAttr(uint8_t a) { return blink_mode ? uint8_t(a & 0x7F) : a; }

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
// Columns `from` to `to` of a row, and as much around them as pairing can
// change: from the start of the run of bytes above A0h the span begins in
// to the end of the run it ends in, and the cell behind that run while it
// is still drawn as the second half of a character whose first byte has
// changed.
void RefreshSpan(uint8_t row, uint8_t from, uint8_t to) {
  if (row >= rows || frozen) return;
  const uint16_t first = row_start[row];
  uint8_t c = from;
  while (c > 0 && uint8_t(Text(uint16_t(first + c - 1))) > 0xA0) --c;
  bool drew = false;
  while (c < cols) {
    if (c > to && uint8_t(Text(uint16_t(first + c - 1))) <= 0xA0 &&
        !(rt::far_read8(FlagAt(uint16_t(first + c))) & kSecondHalf))
      break;
    const uint16_t i = uint16_t(first + c);
    const uint16_t w = Text(i);
    const uint8_t ch = uint8_t(w);
    if (ch > 0xA0 && c + 1 < cols && !IsBoxPiece(row, c, ch)) {
      const uint16_t w2 = Text(uint16_t(i + 1));
      if (uint8_t(w2) > 0xA0 && !IsBoxPiece(row, uint8_t(c + 1), uint8_t(w2))) {
        if (rt::far_read16(ShadowAt(i)) != w || rt::far_read16(ShadowAt(uint16_t(i + 1))) != w2 ||
            rt::far_read8(FlagAt(i)) != kFirstHalf || rt::far_read8(FlagAt(uint16_t(i + 1))) != kSecondHalf) {
          const bool blank = blink_mode && blink_phase && (w & 0x8000);
          if (blank) Driver(0x06, DrawAttr(uint8_t(w >> 8)), ' ', uint16_t(row << 8 | c)), Driver(0x06, DrawAttr(uint8_t(w2 >> 8)), ' ', uint16_t(row << 8 | (c + 1)));
          else Driver(0x07, DrawAttr(uint8_t(w >> 8)), uint16_t(ch << 8 | uint8_t(w2)), uint16_t(row << 8 | c));
          CellDrawn(i, 2);
          drew = true;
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
      const bool blank = blink_mode && blink_phase && (w & 0x8000);
      Driver(0x06, DrawAttr(uint8_t(w >> 8)), blank ? ' ' : char_map_on ? char_map[ch] : ch, uint16_t(row << 8 | c));
      CellDrawn(i, 1);
      drew = true;
      rt::far_write16(ShadowAt(i), w);
      rt::far_write8(FlagAt(i), 0);
    }
    ++c;
  }
  if (drew) {
    MouseRowDrawn(row);
    if (row + 1 == rows && !SeparatePromptArea()) PromptCovered();
  }
}

void RefreshRow(uint8_t row) { RefreshSpan(row, 0, uint8_t(cols - 1)); }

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
  if (!frozen) Driver(0x05, uint16_t(attr << 8), uint16_t(top << 8 | left), uint16_t(bottom << 8 | right));
  if (cursor_drawn) {
    const uint8_t r = uint8_t(cursor_cell / cols), c = uint8_t(cursor_cell % cols);
    if (r >= top && r <= bottom && c >= left && c <= right) cursor_drawn = 0;
  }
  for (unsigned r = top; r <= bottom; ++r) MouseRowDrawn(uint8_t(r));
}

// `n` bytes from one far address to another (no overlap), one string move.
void FarMove(FarPtr to, FarPtr from, uint16_t n) {
  uint16_t si = from.off, di = to.off;
  asm volatile(
      "push %%ds\n\tpush %%es\n\tmov %w[fs], %%ds\n\tmov %w[ts], %%es\n\tcld\n\trep movsb\n\tpop %%es\n\tpop %%ds"
      : "+S"(si), "+D"(di), "+c"(n)
      : [fs] "r"(from.seg), [ts] "r"(to.seg)
      : "memory", "cc");
}

// `n` cells of one row to another row: the text (while watching), the
// shadow and the flags, each one block (the rows never overlap).
void MoveCells(uint16_t to, uint16_t from, uint8_t n) {
  if (watching) FarMove(FarPtr(text_seg, uint16_t(to * 2)), FarPtr(text_seg, uint16_t(from * 2)), uint16_t(n * 2));
  FarMove(ShadowAt(to), ShadowAt(from), uint16_t(n * 2));
  FarMove(FlagAt(to), FlagAt(from), n);
}

// AH=06h (up) and 07h (down): the text, the shadow and the flags move with
// the pixels, the uncovered rows are cleared.
void Scroll(bool up, uint8_t lines, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attr) {
  if (bottom >= rows) bottom = uint8_t(rows - 1);
  if (right >= cols) right = uint8_t(cols - 1);
  if (top > bottom || left > right) return;
  RemoveCursor();  // the pixels move: the cursor's inverted lines must not go with them
  const uint8_t height = uint8_t(bottom - top + 1);
  if (lines == 0 || lines >= height) {
    ClearRect(top, left, bottom, right, attr);
  } else {
    const uint8_t n = uint8_t(right - left + 1);
    if (up) {
      for (uint8_t r = top; r + lines <= bottom; ++r) MoveCells(uint16_t(row_start[r] + left), uint16_t(row_start[r + lines] + left), n);
    } else {
      for (uint8_t r = bottom; r >= top + lines; --r) MoveCells(uint16_t(row_start[r] + left), uint16_t(row_start[r - lines] + left), n);
    }
    if (!frozen) Driver(up ? 0x0A : 0x0B, uint16_t(attr << 8 | lines), uint16_t(top << 8 | left), uint16_t(bottom << 8 | right));
    if (up) ClearRect(uint8_t(bottom - lines + 1), left, bottom, right, attr);
    else ClearRect(top, left, uint8_t(top + lines - 1), right, attr);
  }
  if (watching) {
    RefreshAll();
  } else if (left > 0 || right + 1 < cols) {
    // A window narrower than the screen: at its edges the moved or cleared
    // cells pair differently with the cells beside them.
    for (uint8_t r = top; r <= bottom; ++r) RefreshSpan(r, left, right);
  }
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
      RefreshSpan(row, col, col);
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
  ticks_since_write = 0;
}

void BuildRowTable() {
  for (unsigned r = 0; r < kMaxRows; ++r) row_start[r] = uint16_t(r * cols);
}

// Sets `mode` through the display driver; false when the driver refuses
// it (the display is then off and the BIOS sets the mode).
bool SetVideoMode(uint16_t mode, bool keep) {
  if (!DisplayEntry() || !Settings().shadow_seg) return false;
  InitCharMap();
  watching = false;
  RemapTextWindow1();
  rt::Regs r = NewRegs();
  r.bx = uint16_t(mode | (keep ? 0x80 : 0));
  r.dl = mode <= 7 ? Settings().direct_video : Settings().ex_direct_video;
  Driver(jq::kDisplaySetMode, r);
  if (r.ax != 0) {
    display_state = 0;
    LeaveTextWindows(mode);
    return false;
  }
  frozen = 0;
  base_mode = mode;
  rt::Regs p = NewRegs();
  p.dl = 0;
  Driver(jq::kDisplayInfo, p);
  const FarPtr params(p.ds, p.bx);
  driver_params = params;
  text_seg = rt::far_read16(params + 0x04);
  if (!(text_seg & 0x0800)) text_seg = 0xB000;
  cols = rt::far_read8(params + 0x08);
  rows = rt::far_read8(params + 0x09);
  if (rows > kMaxRows) rows = kMaxRows;
  row_height = rt::far_read8(params + 0x1C);
  prompt_height = rt::far_read16(params + 0x34);
  watching = watch_permitted = rt::far_read8(params + 0x1D) != 0;
  cells = uint16_t(cols * rows);
  if (cols && cells > ShadowCap()) {  // the shadow holds fewer cells: the rows that fit
    rows = uint8_t(ShadowCap() / cols);
    cells = uint16_t(cols * rows);
  }
  if (!cols || !rows) {  // no usable geometry or no shadow: the BIOS keeps the mode
    display_state = 0;
    LeaveTextWindows(mode);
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
  cursor_shape = 0x0607;
  cursor_drawn = 0;
  cursor_enabled = 1;
  blink_mode = 0;
  InputAfterModeSet();
  MouseScreenChanged();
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
  if (first_row == last_row) RefreshSpan(first_row, uint8_t(pos), uint8_t(i % cols));
  else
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
uint8_t Columns() { return cols; }
uint8_t TextRows() { return rows; }
uint16_t BaseMode() { return base_mode; }
bool Watching() { return watching; }
uint16_t CursorPos() { return rt::far_read16(Bda(0x50)); }
bool SeparatePromptArea() { return prompt_height >= 8; }
uint8_t PromptRow() { return SeparatePromptArea() ? rows : uint8_t(rows - 1); }

uint16_t CellWord(uint8_t row, uint8_t col) {
  if (row >= rows || col >= cols) return 0x0720;
  return Text(uint16_t(row_start[row] + col));
}
uint8_t CellClass(uint8_t row, uint8_t col) {
  if (row >= rows || col >= cols) return 0;
  const uint8_t ch = uint8_t(CellWord(row, col));
  if (ch <= 0xA0 || IsBoxPiece(row, col, ch)) return 0;
  // A run of bytes above A0h pairs from its start.
  uint8_t start = col;
  while (start > 0) {
    const uint8_t p = uint8_t(CellWord(row, uint8_t(start - 1)));
    if (p <= 0xA0 || IsBoxPiece(row, uint8_t(start - 1), p)) break;
    --start;
  }
  if ((col - start) & 1) return 0x20;
  if (col + 1 < cols) {
    const uint8_t n = uint8_t(CellWord(row, uint8_t(col + 1)));
    if (n > 0xA0 && !IsBoxPiece(row, uint8_t(col + 1), n)) return 0x10;
  }
  return 0;
}

void RepaintScreen() {
  if (display_state != 1) return;
  MarkAll();
  RefreshAll();
}

void RedrawCell(uint8_t row, uint8_t col) {
  if (display_state != 1 || row >= rows || col >= cols) return;
  const uint16_t i = uint16_t(row_start[row] + col);
  rt::far_write8(FlagAt(i), kRedraw);
  if (col > 0) rt::far_write8(FlagAt(uint16_t(i - 1)), uint8_t(rt::far_read8(FlagAt(uint16_t(i - 1))) | kRedraw));
  if (col + 1 < cols) rt::far_write8(FlagAt(uint16_t(i + 1)), uint8_t(rt::far_read8(FlagAt(uint16_t(i + 1))) | kRedraw));
  RefreshRow(row);
}

void SetFreeze(uint8_t on) {
  frozen = on;
  if (!on) RepaintScreen();
}
uint8_t Frozen() { return frozen; }

void RedrawRect(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  if (display_state != 1) return;
  if (bottom >= rows) bottom = uint8_t(rows - 1);
  if (right >= cols) right = uint8_t(cols - 1);
  for (unsigned r = top; r <= bottom; ++r) {
    for (unsigned c = left; c <= right; ++c) rt::far_write8(FlagAt(uint16_t(row_start[r] + c)), kRedraw);
    RefreshRow(uint8_t(r));
  }
}

void SetWatching(uint8_t on) {
  if (on == uint8_t(watching) || (on && !watch_permitted) || display_state != 1) return;
  // The text moves between the program's buffer and the shadow.
  for (uint16_t i = 0; i < cells; ++i) {
    if (on) rt::far_write16(FarPtr(text_seg, uint16_t(i * 2)), rt::far_read16(ShadowAt(i)));
    else rt::far_write16(ShadowAt(i), rt::far_read16(FarPtr(text_seg, uint16_t(i * 2))));
  }
  watching = on;
}

void CursorOn(uint8_t on) {
  if (!on) RemoveCursor();
  cursor_enabled = on;
}
uint8_t CursorEnabled() { return cursor_enabled; }

void RemoveCursor() {
  if (cursor_drawn) CursorXor(cursor_cell);
  cursor_drawn = 0;
}

void ResetBlink() {
  blink_mode = 0;
  blink_phase = 0;
}

void DrawCellAt(uint8_t row, uint8_t col, uint16_t word) {
  if (display_state != 1) return;
  Driver(0x06, uint8_t(word >> 8), uint8_t(word), uint16_t(row << 8 | col));
}
void DrawPairAt(uint8_t row, uint8_t col, uint16_t first, uint16_t second) {
  if (display_state != 1) return;
  Driver(0x07, uint8_t(first >> 8), uint16_t(uint8_t(first) << 8 | uint8_t(second)), uint16_t(row << 8 | col));
}

bool EmulateVideo(Frame* f) {
  // With the Chinese display off the BIOS serves everything, mode sets
  // included; it is switched on through DB18h (or the hot key), in the
  // mode the program asked for last.
  if (display_state != 1) {
    if (f->ah == 0x00) base_mode = uint16_t(f->al & 0x7F);
    return false;
  }
  if (f->ah == 0x00) {
    if (f->al >= 0x08 && f->al <= 0x0C) return false;
    return SetVideoMode(uint16_t(f->al & 0x7F), (f->al & 0x80) != 0);
  }
  switch (f->ah) {
    case 0x01: {
      rt::Regs r = RegsOf(f);
      CallOld(kOld10, r);
      if (f->cx != rt::far_read16(Bda(0x60))) RemoveCursor();
      rt::far_write16(Bda(0x60), f->cx);
      cursor_shape = f->cx;
      if (f->cx == 0x0607) cursor_enabled = 1;
      if (f->ch & 0x20) cursor_enabled = 0;
      return true;
    }
    case 0x02:
      if (f->bh < 8) {
        if (rt::far_read16(Bda(uint16_t(0x50 + f->bh * 2))) != f->dx) RemoveCursor();
        rt::far_write16(Bda(uint16_t(0x50 + f->bh * 2)), f->dx);
        if (f->bh == rt::far_read8(Bda(0x62))) WriteCrtcCursor(f->dx);
      }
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
      if (f->al != 0x03) return false;
      blink_mode = uint8_t((f->bl & 1) & Settings().char_blink);
      MarkAll();
      RefreshAll();
      return true;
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
  MouseBeforeSwitch();
  if (on) {
    // The BIOS text screen becomes the emulated one.
    const uint16_t n = uint16_t(rt::far_read8(Bda(0x4A)) * (rt::far_read8(Bda(0x84)) + 1));
    const uint16_t bios_seg = rt::far_read8(Bda(0x49)) == 7 ? 0xB000 : 0xB800;
    const uint16_t take = n < ShadowCap() ? n : ShadowCap();
    for (uint16_t i = 0; i < take; ++i) rt::far_write16(ShadowAt(i), rt::far_read16(FarPtr(bios_seg, uint16_t(i * 2))));
    const uint16_t cursor = CursorPos();
    if (!SetVideoMode(base_mode, true)) {
      MouseAfterSwitch();
      return;
    }
    for (uint16_t i = 0; i < cells && i < take; ++i) {
      if (watching) rt::far_write16(FarPtr(text_seg, uint16_t(i * 2)), rt::far_read16(ShadowAt(i)));
      rt::far_write8(FlagAt(i), kRedraw);
    }
    RefreshAll();
    rt::far_write16(Bda(0x50), cursor);
    VxdNotify(1);
  } else {
    const uint16_t cursor = CursorPos();
    for (uint16_t i = 0; i < cells; ++i) rt::far_write16(ShadowAt(i), Text(i));
    watching = false;
    display_state = 0;
    LeaveTextWindows(base_mode <= 7 ? base_mode : 3);
    rt::Regs r = NewRegs();
    r.ax = uint16_t(0x80 | (base_mode <= 7 ? base_mode : 3));
    CallOld(kOld10, r);
    const uint16_t seg = rt::far_read8(Bda(0x49)) == 7 ? 0xB000 : 0xB800;
    for (uint16_t i = 0; i < cells; ++i) rt::far_write16(FarPtr(seg, uint16_t(i * 2)), rt::far_read16(ShadowAt(i)));
    rt::far_write16(Bda(0x50), cursor);
    VxdNotify(2);
  }
  MouseAfterSwitch();
}

namespace {

// The cursor follows the CRTC's cursor location; CURSOR ticks per blink
// (18: steady).
void CursorTick() {
  const auto& s = Settings();
  if (!cursor_enabled || !s.cursor || !(watching || base_mode <= 7 || s.graph_cursor)) return;
  const uint16_t port = rt::far_read16(Bda(0x63));
  rt::outb(port, 0x0E);
  uint16_t cell = uint16_t(rt::inb(uint16_t(port + 1)) << 8);
  rt::outb(port, 0x0F);
  cell = uint16_t(cell | rt::inb(uint16_t(port + 1)));
  if (cell >= cells) cell = uint16_t(cells - 1);
  if (cell != cursor_cell) {
    RemoveCursor();
    cursor_cell = cell;
    CursorXor(cell);
    cursor_drawn = 1;
    cursor_count = 0;
    return;
  }
  if (s.cursor == 18) {
    if (!cursor_drawn) {
      CursorXor(cell);
      cursor_drawn = 1;
    }
    return;
  }
  if (++cursor_count >= s.cursor) {
    cursor_count = 0;
    CursorXor(cell);
    cursor_drawn ^= 1;
  }
}

void BlinkChars() {
  if (!blink_mode || ++blink_divider < 4) return;
  blink_divider = 0;
  blink_phase ^= 1;
  for (uint16_t i = 0; i < cells; ++i)
    if (Text(i) & 0x8000) rt::far_write8(FlagAt(i), uint8_t(rt::far_read8(FlagAt(i)) | kRedraw));
  RefreshAll();
}

// Eight characters on the prompt line: the time, the date or the stamp.
void ShowClock() {
  static const char kDigits[] = "0123456789";
  char text[9] = "MOLA 3.2";
  clock_step = uint8_t(clock_step % 6 + 1);
  rt::Regs r = NewRegs();
  if (clock_step == 3 || clock_step != 6) {
    r.ah = clock_step == 3 ? 0x04 : 0x02;
    rt_call_handler(rt::far_read32(FarPtr(0, 0x1A * 4)), &r);
    const uint8_t a = clock_step == 3 ? r.cl : r.ch, b = clock_step == 3 ? r.dh : r.cl, c = clock_step == 3 ? r.dl : r.dh;
    const char sep = clock_step == 3 ? '.' : ':';
    const uint8_t v[3] = {a, b, c};
    for (unsigned k = 0; k < 3; ++k) {
      text[k * 3] = kDigits[((v[k] >> 4) & 15) % 10];
      text[k * 3 + 1] = kDigits[(v[k] & 15) % 10];
      if (k < 2) text[k * 3 + 2] = sep;
    }
  }
  const uint8_t attr = uint8_t((Settings().norm_color & 15) | Settings().back_color << 4);
  PromptText(uint8_t(cols - 9), text, attr);
  PromptFlush();
}

}  // namespace

void TickWork() {
  const auto& s = Settings();
  if (ticks_since_write < 255) ++ticks_since_write;
  if (++tick_count >= 20) {
    tick_count = 0;
    if (s.clock && !clock_stopped && cursor_enabled && kernel_busy == kBusyTick && chinese_input_on && display_state == 1 &&
        current_method == ascii_slot)
      ShowClock();
  }
  if (display_state != 1) return;
  // A prompt line over the last text row comes back once the writing pauses.
  if (chinese_input_on && ticks_since_write >= 4) PromptUncover();
  const bool carry = pattern & 1;
  pattern = uint16_t(pattern >> 1 | pattern << 15);
  if (carry) {
    if (watching) RefreshAll();
    BlinkChars();
  }
  CursorTick();
  MousePointerTick();
}

}  // namespace jqk
