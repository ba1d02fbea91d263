// The display-driver functions 00h-1Dh for the drivers written in C++
// (ddv.h): the call interface, the mode tables, the glyphs of one- and
// two-byte characters fitted to the row height, and drawing through the
// adapter's LineByte.
#include "ddv.h"

using rt::FarPtr;
using rt::Frame;

extern "C" {
uint32_t ddv_old10 = 0;
uint8_t ddv_bank_shift = 0;
void ddv_entry();
}

namespace ddv {

Handed handed;
const jq::ModeRecord* current = nullptr;

namespace {

constexpr uint16_t kRefused = 0x8080, kNotSupported = 0x8000;
constexpr uint8_t kBuiltinColours[16] = {0, 4, 2, 6, 1, 5, 3, 8, 7, 12, 10, 14, 9, 13, 11, 15};

bool inited = false;
bool window_mapped = false;
uint8_t translate = 0;
uint8_t colour_map[16];
uint8_t glyph_buf[72];  // a GLYPH16, or a 24-dot glyph
// Prompt-line colours (function 12h).
uint8_t face = 7, highlight = 15, shadow_colour = 8, dot_colour = 7;
uint8_t prompt_style = 0;

uint16_t Cols() { return current->cols; }
uint16_t Rows() { return uint16_t(current->rows_minus1 + 1); }
uint16_t RowLines() { return current->row_lines; }

void Refuse(Frame* f, uint16_t code) {
  f->ax = code;
  f->set_cf(true);
}
void Done(Frame* f) {
  f->ax = 0;
  f->set_cf(false);
}

uint8_t Translate(uint8_t c) { return translate && PixelFormat() != Format::kMono ? colour_map[c & 15] : c; }

// ---- glyphs ----

// The 24-line layouts: 12-pixel cells, every glyph from the 24-dot font
// driver.
bool Wide() { return current->font_height == 24; }
uint8_t CellWidth() { return ddv_params.char_width; }

// Fits h lines of a glyph to a row of `lines` (16-bit lines, bit 15 the
// leftmost pixel): a taller row gets lines above (half the difference,
// rounded down) and below, blank or repeating the glyph's first and last
// line; a shorter one takes the glyph's first lines.
void FitTaller(const uint16_t* src, uint8_t h, uint16_t* out, uint8_t lines, bool repeat_edges) {
  const uint8_t above = lines > h ? uint8_t((lines - h) / 2) : 0;
  for (uint8_t i = 0; i < lines; ++i) {
    if (i < above) out[i] = repeat_edges ? src[0] : 0;
    else if (i - above < h) out[i] = src[i - above];
    else out[i] = repeat_edges ? src[h - 1] : 0;
  }
}

// Fits the 16 lines of one half of a GLYPH16 to the row height.
void Fit16(const uint16_t* src, uint16_t* out, uint8_t lines, bool repeat_edges) {
  if (lines >= 16) return FitTaller(src, 16, out, lines, repeat_edges);
  for (uint8_t i = 0; i < lines; ++i) out[i] = 0;
  if (lines == 14) {
    uint8_t o = 0;
    for (uint8_t i = 0; i < 16; ++i) {
      if (i == 4 || i == 9) {
        out[o++] = uint16_t(src[i] | src[i + 1]);
        ++i;
      } else {
        out[o++] = src[i];
      }
    }
  } else {
    for (uint8_t i = 0; i < 8 && i < lines; ++i) out[i] = uint16_t(src[2 * i] | src[2 * i + 1]);
  }
}

// FONT_GET_GLYPH of the font driver at `entry` into glyph_buf; false: no
// glyph for that code.
bool FontGlyph(uint32_t entry, uint16_t code) {
  rt::Regs r = NewRegs();
  r.ax = 0x0003;
  r.dx = code;
  r.es = rt::data_seg();
  r.bx = uint16_t(uintptr_t(glyph_buf));
  rt_far_call(entry, &r);
  return r.ax == 0xFFFF;
}

// The 24-dot font driver's glyph of `code`, by the same call as for
// 16-dot drivers (AX=0003h, DX = code, ES:BX = the buffer, AX=FFFFh back
// with a glyph). Two-byte codes (DH above A0h) come as 24 lines of 3
// bytes (24 pixels, the first byte the left 8, bit 7 the leftmost pixel);
// one-byte characters are asked for with DH=0 and come as 24 lines of 2
// bytes (12 pixels from bit 7 of the first byte on; the low 4 bits of the
// second byte are unused).
bool Glyph24(uint16_t code) { return FontGlyph(handed.glyph24, code); }

// The cell lines of a one-byte character.
void AsciiLines(uint8_t ch, uint16_t* out) {
  const uint8_t lines = uint8_t(RowLines());
  for (uint8_t i = 0; i < lines; ++i) out[i] = 0;
  if (ch == 0x20) return;
  uint16_t src[24];
  uint8_t h = 0;
  if (Wide()) {
    if (!Glyph24(ch)) return;
    h = 24;
    for (uint8_t i = 0; i < h; ++i) src[i] = uint16_t((glyph_buf[2 * i] << 8 | glyph_buf[2 * i + 1]) & 0xFFF0);
  } else {
    const FarPtr g = AsciiGlyph(ch, h);
    for (uint8_t i = 0; i < h; ++i) src[i] = uint16_t(rt::far_read8(g + i) << 8);
  }
  FitTaller(src, h, out, lines, ch >= 0xB0 && ch <= 0xF5);
}

// The GLYPH16 of a two-byte code into glyph_buf; false: none.
bool HanziGlyph(uint16_t code) {
  const uint8_t row = uint8_t(code >> 8), col = uint8_t(code);
  if (row >= 0xF8 && row <= 0xFE && col > 0xA0 && col < 0xFF) {
    rt::Regs r = NewRegs();
    r.ax = 0xDB29;
    r.dl = uint8_t(row - 0xA0);
    rt::intr<0x10>(r);  // the kernel's registry of user rows
    if (r.es) {
      CopyIn(glyph_buf, FarPtr(r.es, uint16_t(r.bx + (col - 0xA1) * 32)), 32);
      return true;
    }
  }
  return FontGlyph(handed.glyph16, code);
}

// One half (one cell) of the two-byte character in glyph_buf.
void HanziLines(uint16_t code, bool have, uint8_t half, uint16_t* out) {
  const uint8_t row = uint8_t(code >> 8);
  const bool repeat = row == 0xA9 || row == 0xAE;
  if (Wide()) {
    uint16_t src[24];
    for (uint8_t i = 0; i < 24; ++i) {
      const uint32_t v = uint32_t(glyph_buf[3 * i]) << 16 | uint32_t(glyph_buf[3 * i + 1]) << 8 | glyph_buf[3 * i + 2];
      src[i] = have ? uint16_t((half ? v : v >> 12) << 4) : 0;
    }
    return FitTaller(src, 24, out, uint8_t(RowLines()), repeat);
  }
  uint16_t src[16];
  for (uint8_t i = 0; i < 16; ++i) src[i] = have ? uint16_t(glyph_buf[i * 2 + half] << 8) : 0;
  Fit16(src, out, uint8_t(RowLines()), repeat);
}

// The first pixel line of character row `row`; the row below the last is
// the prompt row, in the middle of the prompt area (between its upper and
// lower bands) when the area holds a row. False: no such row.
bool RowTop(uint8_t row, uint16_t& y) {
  const uint16_t n = RowLines();
  if (row < Rows()) {
    y = uint16_t(row * n);
    return true;
  }
  const uint16_t h = ddv_params.prompt_height;
  if (row != Rows() || h < n) return false;
  y = uint16_t(TextHeight() + (h - n) / 2);
  return true;
}

void DrawCell(uint8_t row, uint8_t col, uint16_t* lines, uint8_t attr) {
  uint16_t y0;
  if (col >= Cols() || !RowTop(row, y0)) return;
  const uint8_t n = uint8_t(RowLines()), w = CellWidth();
  uint8_t fg, bg;
  CellColours(attr, lines, n, fg, bg);
  fg = Translate(fg);
  bg = Translate(bg);
  const uint16_t x = uint16_t(col * w);
  for (uint8_t i = 0; i < n; ++i) PutRun(x, uint16_t(y0 + i), lines[i], w, fg, bg);
}

// ---- cells ----

struct Rect {
  uint8_t top, left, bottom, right;
};
Rect Clamp(uint16_t cx, uint16_t dx) {
  Rect r{uint8_t(cx >> 8), uint8_t(cx), uint8_t(dx >> 8), uint8_t(dx)};
  if (r.bottom >= Rows()) r.bottom = uint8_t(Rows() - 1);
  if (r.right >= Cols()) r.right = uint8_t(Cols() - 1);
  return r;
}

uint8_t Background(uint8_t attr) {
  uint16_t lines[1] = {0};
  uint8_t fg, bg;
  CellColours(attr, lines, 1, fg, bg);
  return Translate(lines[0] ? fg : bg);
}

// Cells in the attribute's background; reaching the last column in
// background 0, the fill goes on to the screen's right edge (the pixels
// right of the cells in the 24-line layouts).
void FillCells(const Rect& r, uint8_t attr) {
  if (r.top > r.bottom || r.left > r.right) return;
  const uint16_t n = RowLines(), w = CellWidth();
  const uint8_t c = Background(attr);
  const uint16_t x1 = r.right == Cols() - 1 && c == 0 ? uint16_t(ddv_params.width - 1) : uint16_t(r.right * w + w - 1);
  FillPixels(uint16_t(r.left * w), x1, uint16_t(r.top * n), uint16_t((r.bottom + 1) * n - 1), c);
}

void Scroll(const Rect& r, uint8_t count, uint8_t attr, bool up) {
  if (r.top > r.bottom || r.left > r.right) return;
  if (count == 0 || r.top == r.bottom) {
    FillCells(r, attr);
    return;
  }
  const uint16_t n = RowLines();
  const uint16_t height = uint16_t((r.bottom - r.top + 1) * n), shift = uint16_t(count * n);
  if (shift >= height) {
    FillCells(r, attr);
    return;
  }
  const uint16_t w = CellWidth();
  const uint16_t x0 = uint16_t(r.left * w), x1 = uint16_t(r.right * w + w - 1), top = uint16_t(r.top * n);
  const uint16_t moved = uint16_t(height - shift);
  for (uint16_t i = 0; i < moved; ++i) {
    if (up) CopyLine(uint16_t(top + i), uint16_t(top + shift + i), x0, x1);
    else CopyLine(uint16_t(top + height - 1 - i), uint16_t(top + height - 1 - shift - i), x0, x1);
  }
}

void Cursor(uint16_t dx, uint16_t bx) {
  uint8_t start = uint8_t(bx >> 8), end = uint8_t(bx);
  if (start >= 0x20) return;
  const uint8_t row = uint8_t(dx >> 8), col = uint8_t(dx);
  if (row >= Rows() || col >= Cols()) return;
  const uint8_t n = uint8_t(RowLines());
  if (!(rt::far_read8(FarPtr(0x40, 0x87)) & 1) && end < 8 && n > 8) {
    // The BIOS's cursor emulation: lines given for an 8-line cell.
    start = uint8_t(start * n / 8);
    end = uint8_t((end + 1) * n / 8 - 1);
  }
  if (end >= n) end = uint8_t(n - 1);
  const uint8_t w = CellWidth();
  for (uint8_t i = start; i <= end; ++i) XorBits(uint16_t(col * w), uint16_t(row * n + i), w);
}

// ---- the prompt line ----

void PromptOn(uint8_t style, uint8_t colour) {
  const uint16_t h = ddv_params.prompt_height;
  if (!h) return;
  prompt_style = style;
  if ((colour & 0x0F) == 0) {
    const uint8_t f = uint8_t(colour >> 4 & 7);
    face = f;
    highlight = f == 0 ? 0 : f == 1 ? 9 : f == 6 ? 7 : uint8_t(f + 8);
    shadow_colour = f == 7 ? 8 : 0;
    dot_colour = f <= 1 ? 7 : f;
  }
  const uint16_t top = TextHeight(), width = uint16_t(ddv_params.width - 1);
  const uint16_t bands = h > RowLines() ? uint16_t(h - RowLines()) : h;
  const uint16_t upper = uint16_t(bands / 2), lower = uint16_t(bands - upper);
  FillPixels(0, width, top, uint16_t(top + h - 1), 0);
  const uint8_t up_table[7] = {0, 0, 0, highlight, face, face, face};
  const uint8_t low_table[7] = {face, face, face, shadow_colour, 0, 0, 0};
  for (uint16_t i = 0; i < upper; ++i) {
    const uint16_t y = uint16_t(top + i);
    if (style == 0) {
      if (i == 1 || i == 2) HLine(y, 0, width, dot_colour, 0, i == 1 ? 0x55 : 0xAA, 0);
      continue;
    }
    const uint16_t k = h >= 8 && upper < 7 ? uint16_t(7 - upper + i) : i;
    uint8_t c = k < 7 ? up_table[k] : face;
    if (i == 0 && c == face) c = highlight;
    HLine(y, 0, width, c, c, 0xFF, 0);
  }
  for (uint16_t i = 0; i < lower; ++i) {
    const uint16_t y = uint16_t(top + h - lower + i);
    if (style == 0) continue;
    const uint8_t c = i < 7 ? low_table[i] : 0;
    HLine(y, 0, width, c, c, 0xFF, 0);
  }
  PromptShow(true);
}

void Mark(uint8_t bh, uint16_t cx, uint16_t dx) {
  if (kMarks && prompt_style != 0) MarkFrames(bh, cx, dx, highlight, shadow_colour);
}

// ---- functions 00h-04h ----

int FindMode(uint16_t mode) {
  for (uint8_t i = 0; i < kBiosModes; ++i)
    if (bios_modes[i] && bios_modes[i] == mode) return i;
  return -1;
}

const jq::ModeRecord* FindRecord(uint8_t id) {
  for (uint8_t i = 0; i < kRecords; ++i)
    if (records[i].id == id) return &records[i];
  return nullptr;
}

uint32_t Far(uint16_t seg, uint16_t off) { return uint32_t(seg) << 16 | off; }

void Init(Frame* f) {
  if (inited) return;  // once only: registers as they came
  handed.map_window = Far(f->bp, f->si);
  handed.glyph16 = Far(f->cx, f->dx);
  handed.glyph24 = Far(f->es, f->bx);
  handed.use_b000 = uint8_t(f->di >> 8);
  handed.hires = uint8_t(f->di);
  ddv_old10 = rt::far_read32(FarPtr(0, 0x40));
  if (!AdapterInit()) {
    Refuse(f, kNotSupported);
    return;
  }
  const uint16_t cs = rt::data_seg();
  ddv_params.bank1[1] = ddv_params.bank2[1] = cs;
  uint16_t cells = ShadowCells();
  uint16_t shadow_seg = uint16_t(cs + uintptr_t(ddv_load_size) / 16);
  uint16_t resident = uint16_t(uintptr_t(ddv_load_size));
  bool window = false;
  if (handed.use_b000 == 0x18 && kB000Window) {
    bool free_window = true;
    for (uint16_t s = 0xB000; s < 0xB800; s = uint16_t(s + 0x100))
      if (MemoryAt(s)) free_window = false;
    if (free_window) {
      rt::Regs r = NewRegs();
      r.ax = 0x1201;
      rt_far_call(handed.map_window, &r);
      window = !r.cf() && r.ax == 0;
    }
  }
  if (window) {
    shadow_seg = 0xB000;
  } else {
    resident = uint16_t(resident + cells * kCellBytes);
  }
  for (uint16_t i = 0; i < cells * kCellBytes; ++i) rt::far_write8(FarPtr(shadow_seg, i), 0);
  inited = true;
  f->es = cs;
  f->bx = uint16_t(uintptr_t(&ddv_entry));
  f->si = shadow_seg;
  f->dx = uint16_t((cells + 15) & ~15u);
  f->cx = resident;
  Done(f);
}

void Info(Frame* f) {
  switch (f->dl) {
    case 0:
      f->ds = rt::data_seg();
      f->bx = uint16_t(uintptr_t(&ddv_params));
      f->dh = current && HasHwScroll() ? 1 : 0;
      f->dl = uint8_t(ddv_params.prompt_height);
      Done(f);
      return;
    case 1:
      if (FindMode(f->bx) < 0) {
        Refuse(f, kRefused);
        return;
      }
      f->ds = rt::data_seg();
      f->bx = uint16_t(uintptr_t(bios_modes));
      f->dx = uint16_t(uintptr_t(chosen));
      f->cx = kBiosModes;
      Done(f);
      return;
    case 0x10:
    case 0x11:
      if (f->dh == 1) {
        if (f->dl == 0x10) CopyIn(colour_map, rt::far_of(kBuiltinColours), 16);
        else CopyIn(colour_map, FarPtr(f->ds, f->si), 16);
        translate = 1;
      } else if (f->dh == 0) {
        translate = 0;
      }
      f->dh = translate;
      Done(f);
      return;
    default:
      Refuse(f, kRefused);
      return;
  }
}

void Select(Frame* f) {
  const int i = FindMode(f->bx);
  if (i < 0 || !FindRecord(f->dl)) {
    Refuse(f, kNotSupported);
    return;
  }
  chosen[i] = f->dl;
  Done(f);
}

void SetMode(Frame* f) {
  const uint16_t mode = uint16_t(f->bx & ~0x80u);
  const bool keep = f->bl & 0x80;
  const int i = FindMode(mode);
  const jq::ModeRecord* r = nullptr;
  if (i >= 0 && (chosen[i] || mode == 3 || mode == 0x0E)) r = FindRecord(chosen[i]);
  if (!r || r->mode == 0 || !SetGraphicsMode(*r, mode, keep, f->dl == 1)) {
    Refuse(f, kRefused);
    return;
  }
  current = r;
  jq::DisplayParams& p = ddv_params;
  p.cols = r->cols;
  p.rows = uint8_t(r->rows_minus1 + 1);
  p.width = r->width;
  p.height = r->height;
  p.row_height = r->row_lines;
  p.line_bytes = r->line_bytes;
  const uint8_t cls = r->flags & 0x7F;
  p.colour_class = cls;
  p.colour_mask = cls == 3 ? 255 : cls == 2 ? 15 : 1;
  p.prompt_height = r->prompt_lines;
  p.text_height = uint16_t(r->height - r->prompt_lines);
  p.char_width = r->font_height == 24 ? 12 : 8;
  p.bios_mode = r->mode;
  uint8_t h = 0;
  AsciiGlyph('A', h);
  p.font_height = h;
  rt::far_write8(FarPtr(0x40, 0x49), uint8_t(mode == 6 || mode >= 0x100 ? r->mode : mode));
  rt::far_write16(FarPtr(0x40, 0x4A), r->cols);
  rt::far_write8(FarPtr(0x40, 0x84), r->rows_minus1);
  rt::far_write16(FarPtr(0x40, 0x85), h);
  rt::far_write8(FarPtr(0x40, 0x87), uint8_t(rt::far_read8(FarPtr(0x40, 0x87)) & ~1));
  Done(f);
}

void Release(Frame* f) {
  if (window_mapped) {
    rt::Regs r = NewRegs();
    r.ax = 0x0002;
    rt_far_call(handed.map_window, &r);
    window_mapped = false;
  }
  f->ax = 0;
}

}  // namespace

rt::Regs NewRegs() {
  rt::Regs r;
  r.ds = r.es = rt::data_seg();
  return r;
}

void Bios10(rt::Regs& r) { rt_call_handler(ddv_old10, &r); }

bool MemoryAt(uint16_t seg) {
  const FarPtr p(seg, 0);
  asm volatile("cli");
  const uint8_t v = rt::far_read8(p);
  rt::far_write8(p, uint8_t(v ^ 0x88));
  const bool there = rt::far_read8(p) == uint8_t(v ^ 0x88);
  rt::far_write8(p, v);
  asm volatile("sti");
  return there;
}

void ScrollTextUp() {
  const Rect all{0, 0, uint8_t(Rows() - 1), uint8_t(Cols() - 1)};
  Scroll(all, 1, 0x07, true);
  FillCells(Rect{all.bottom, 0, all.bottom, all.right}, 0x07);
}

void MapSecondWindow() {
  rt::Regs r = NewRegs();
  r.ax = 0x1203;
  rt_far_call(handed.map_window, &r);
  window_mapped = !r.cf() && r.ax == 0;
}

}  // namespace ddv

using namespace ddv;

extern "C" void DisplayCall(Frame* f, const void*) {
  const uint8_t fn = f->al;
  if (fn == 0x00) return Init(f);
  if (!inited) return;
  switch (fn) {
    case 0x01: return Release(f);
    case 0x02: return Info(f);
    case 0x03: return Select(f);
    case 0x04: return SetMode(f);
    default: break;
  }
  if (!current) return;
  uint16_t lines[32];
  switch (fn) {
    case 0x05: {  // fill
      Rect r = Clamp(f->cx, f->dx);
      FillCells(r, f->bh);
      break;
    }
    case 0x06:
      AsciiLines(f->cl, lines);
      DrawCell(f->dh, f->dl, lines, f->bl);
      break;
    case 0x07:
    case 0x08:
    case 0x09: {
      const bool have = Wide() ? Glyph24(f->cx) : HanziGlyph(f->cx);
      if (fn != 0x09) {
        HanziLines(f->cx, have, 0, lines);
        DrawCell(f->dh, f->dl, lines, f->bl);
      }
      if (fn != 0x08) {
        HanziLines(f->cx, have, 1, lines);
        DrawCell(f->dh, uint8_t(fn == 0x09 ? f->dl : f->dl + 1), lines, f->bl);
      }
      break;
    }
    case 0x0A:
    case 0x0B:
      Scroll(Clamp(f->cx, f->dx), f->bl, f->bh, fn == 0x0A);
      break;
    case 0x0C: HwScroll(); break;
    case 0x0D: SetStart(f->bh); break;
    case 0x0E:
    case 0x0F: Cursor(f->dx, f->bx); break;
    case 0x10:
      if (f->cx < ddv_params.width && f->dx < TextHeight())
        SetPixel(f->cx, f->dx, Translate(uint8_t(f->bl & 0x7F)), f->bl & 0x80 ? 3 : 0);
      break;
    case 0x11:
      f->bl = f->cx < ddv_params.width && f->dx < ddv_params.height ? GetPixel(f->cx, f->dx) : 0;
      break;
    case 0x12: PromptOn(f->bl, f->bh); break;
    case 0x13: PromptShow(f->bh != 0); break;
    case 0x14: FillPixels(0, uint16_t(ddv_params.width - 1), 0, uint16_t(TextHeight() - 1), 0); break;
    case 0x15: {
      const Rect r = Clamp(f->cx, f->dx);
      Scroll(r, f->bl, f->bh, true);
      FillCells(Rect{uint8_t(Rows() - 1), r.left, r.bottom, r.right}, f->bh);
      break;
    }
    case 0x16: HLine(f->bp, f->si, f->di, f->bl, f->bh, f->dh, f->dl); break;
    case 0x17: VLine(f->bp, f->si, f->di, f->bl, f->bh, f->dh, f->dl); break;
    case 0x18: Pointer(FarPtr(f->ds, f->si), f->bh); break;
    case 0x1C: SaveRestore(FarPtr(f->ds, f->si), true); break;
    case 0x1D: SaveRestore(FarPtr(f->ds, f->si), false); break;
    case 0x1A: CopyBlock(FarPtr(f->ds, f->si)); break;
    case 0x1B: Mark(f->bh, f->cx, f->dx); break;
    default: break;  // 19h: nothing
  }
}

