// The mouse pointer over the emulated text screen, and the calls of the
// other Chinese system (INT 16h AH=21h-2Ah, INT 18h).
//
// While the Chinese display is on the real mouse driver would draw its
// pointer into a text buffer nobody sees: the kernel answers the pointer
// functions itself, keeps its own routine in the real driver and draws
// the pointer; the program's own event routine is called from the
// kernel's. The text pointer is an inverted cell. The graphic pointer is a
// shape (the built-in arrow, or the program's from AX=0009h) drawn through
// the display driver's bitmap function over pixels saved with its
// rectangle functions; before the driver draws over those pixels the
// kernel puts them back, and the pointer is drawn again once the drawing
// is done. A driver without those functions gets the inverted cell.
//
// The pointer's height follows the layout's characters: 16 pixels over
// 16-dot characters (cells 8 pixels wide), 24 pixels in the layouts that
// draw 24-dot characters (the display driver reports cells 12 pixels
// wide). There the 16 by 16 shape, the built-in arrow or the program's,
// is drawn half as large again each way, 24 by 24: its odd rows and
// columns (counted from 0) are taken twice, the even ones once, so that
// pixel n of the shape covers pixels floor(3n/2) to floor(3(n+1)/2)-1,
// and the hot spot becomes the first pixel of the hot-spot pixel's run,
// floor(3h/2) (negative values too).
// Beside 24-dot characters the pointer thus keeps the size it has
// beside 16-dot ones.
//
// The text coordinates stay those of a text mode, 8 by 8 a cell; the
// pointer's pixel is the cell's pixel plus the eighths of the cell's
// width and height.
#include "kernel.h"

using rt::FarPtr;
using rt::Frame;

namespace jqk {

uint8_t pointer_on_screen = 0;
uint8_t pointer_visible = 0;

namespace {

constexpr uint16_t kDone = 0xFFFF;

struct MouseState {
  int8_t shown;            // 0 shown, below 0 hidden
  uint16_t x, y;           // last position the driver reported
  uint16_t min_x, max_x, min_y, max_y;
  uint16_t mask;           // the program's event mask
  uint32_t routine;        // the program's event routine
};
MouseState mouse = {-1, 0, 0, 0, 639, 0, 199, 0, 0};
uint8_t drawn = 0, drawn_row = 0, drawn_col = 0;
uint8_t reentry = 0;

// Busy bit held while the pointer is being drawn.
constexpr uint8_t kBusyPointer = 0x80;

// A graphic pointer shape as INT 33h AX=0009h gives it: the hot spot and
// 16 rows of screen mask and pointer mask (bit 15 the leftmost pixel).
// Each pixel becomes (screen AND screen mask) XOR pointer mask.
struct Shape {
  int16_t hot_x, hot_y;
  uint16_t screen[16], pointer[16];
};
const Shape kArrow = {0, 0,
                      {0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F, 0x003F, 0x001F, 0x01FF,
                       0x10FF, 0x30FF, 0xF87F, 0xF87F, 0xFC7F},
                      {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00, 0x7F80, 0x7C00, 0x6C00,
                       0x4600, 0x0600, 0x0300, 0x0300, 0x0000}};
Shape shape = kArrow;

// The driver's records for its bitmap (18h) and rectangle (1Ch/1Dh)
// functions: x, y, width, height, the colours of 1 and 0 bits (FFh: the
// pixel stays), data from offset 10h.
struct __attribute__((packed)) Record {
  uint16_t x, y, width, height;
  uint8_t on, off;
  uint8_t unused[6];
};
// The saved pixels under a pointer of up to 24 by 24: at most 24 bytes a
// line (a pixel a byte in a 256-colour mode; a planar mode keeps four
// bytes of each of its 4 planes).
constexpr uint8_t kLargest = 24;
struct SaveArea {
  Record head;
  uint8_t data[kLargest * kLargest];
} saved;
// The bitmap function's record: one row of the shape at a time.
struct BitmapArea {
  Record head;
  uint8_t row[3];
} bitmap;
int16_t drawn_x = 0, drawn_y = 0;  // the hot spot's pixel while on the screen
// The cells the saved rectangle touches: rows and columns, first and last.
uint8_t under[4];

uint8_t Style() { return K8(jq::kcfg::kCcMouse); }
bool Emulating() { return display_state == 1 && Style() != 0 && K8(jq::kcfg::kMousePresent); }
uint16_t Param(uint8_t off) { return rt::far_read16(driver_params + off); }
// The graphic style, when the driver draws bitmaps and keeps rectangles.
bool Graphic() { return Style() == 2 && driver_params.seg && Param(0x00) >= jq::kDisplayFunctions; }
// The layout's cell width: 8, or 12 where it draws 24-dot characters
// (8 when a driver leaves the field empty, so that it still gets the
// pointer of 8-pixel cells).
uint8_t CellWidth() {
  const uint8_t w = rt::far_read8(driver_params + 0x3A);
  return w ? w : 8;
}

void CallDriver(rt::Regs& r) { CallOld(kOld33, r); }

void DriverRecord(uint8_t fn, const void* rec, uint8_t bh = 0) {
  rt::Regs r = NewRegs();
  r.si = uint16_t(uintptr_t(rec));
  r.bh = bh;
  DriverCall(fn, r);
}

// The cell of the pointer and the eighths of it (the real driver's
// coordinates are 8 by 8 a cell, as in a text mode).
void PointerCell(uint8_t& row, uint8_t& col, uint8_t& fy, uint8_t& fx) {
  const uint16_t x = mouse.x, y = mouse.y;
  fx = uint8_t(x & 7), fy = uint8_t(y & 7);
  col = uint8_t(x / 8), row = uint8_t(y / 8);
  if (x / 8 >= Columns()) col = uint8_t(Columns() - 1), fx = 7;
  if (y / 8 >= TextRows()) row = uint8_t(TextRows() - 1), fy = 7;
}

// The saved pixels back on the screen (after the Chinese display went
// off the BIOS's mode set has taken them already).
void RestoreUnder() {
  if (!pointer_on_screen) return;
  pointer_on_screen = 0;
  if (display_state == 1 && saved.head.width) DriverRecord(0x1D, &saved);
}

// The shape through the bitmap function in two passes, the screen mask's
// 0 bits in black and then the pointer mask's 1 bits inverted in white,
// a row at a time from the first that is on the screen (at `y`), shifted
// for the screen's left edge; at the size `n` of 24 the odd rows and
// columns of the shape taken twice.
void ShapePasses(uint8_t n, uint16_t y, uint8_t skip_rows, uint8_t skip_cols) {
  const uint8_t wide = n > 16;
  const uint8_t bytes = uint8_t(unsigned(n - skip_cols + 7) >> 3);
  bitmap.head.width = uint16_t(n - skip_cols);
  bitmap.head.height = 1;
  bitmap.head.off = 0xFF;
  for (uint8_t pass = 0; pass < 2; ++pass) {
    const uint16_t* masks = pass ? shape.pointer : shape.screen;
    bitmap.head.on = pass ? uint8_t(Param(0x22) & 0x0F) : 0;
    bitmap.head.y = y;
    for (uint8_t j = skip_rows; j < n; ++j, ++bitmap.head.y) {
      const uint16_t m = uint16_t(masks[wide ? (2 * j + 1) / 3 : j] ^ (pass ? 0 : 0xFFFF));
      uint32_t row = 0;
      for (uint8_t i = 0; i < 16; ++i) {
        const uint32_t bit = m >> (15 - i) & 1;
        row = row << 1 | bit;
        if (i & wide) row = row << 1 | bit;
      }
      row <<= 32 - n + skip_cols;  // the leftmost pixel on the screen in bit 31
      for (uint8_t b = 0; b < bytes; ++b, row <<= 8) bitmap.row[b] = uint8_t(row >> 24);
      DriverRecord(0x18, &bitmap, pass ? 3 : 0);  // raster operations: replace, XOR
    }
  }
}

// The shape with its hot spot at the pointer's pixel: the screen under
// it saved, then (screen AND screen mask) XOR pointer mask.
void DrawShape() {
  uint8_t row, col, fy, fx;
  PointerCell(row, col, fy, fx);
  // The pointer's size: 16 pixels, 24 over 24-dot characters.
  const uint8_t h = RowHeight(), w = CellWidth(), n = w > 8 ? 24 : 16;
  const int16_t px = int16_t((col * 8 + fx) * w >> 3), py = int16_t(row * h + fy * h / 8);
  if (pointer_on_screen && px == drawn_x && py == drawn_y) return;
  RestoreUnder();
  drawn_x = px;
  drawn_y = py;
  pointer_on_screen = 1;
  int16_t left = int16_t(px - shape.hot_x), top = int16_t(py - shape.hot_y);
  if (n > 16) left = int16_t(left - (shape.hot_x >> 1)), top = int16_t(top - (shape.hot_y >> 1));
  const int16_t width = int16_t(Param(0x0A)), bottom = int16_t(Param(0x32));
  // The rectangle under the shape, clipped to the text area.
  const int16_t x0 = left < 0 ? 0 : left, y0 = top < 0 ? 0 : top;
  const int16_t x1 = left + n < width ? int16_t(left + n) : width;
  const int16_t y1 = top + n < bottom ? int16_t(top + n) : bottom;
  saved.head.width = 0;
  if (x0 >= x1 || y0 >= y1) return;
  saved.head.x = bitmap.head.x = uint16_t(x0);
  saved.head.y = uint16_t(y0);
  saved.head.width = uint16_t(x1 - x0);
  saved.head.height = uint16_t(y1 - y0);
  under[0] = uint8_t(y0 / h), under[1] = uint8_t((y1 - 1) / h);
  under[2] = uint8_t(x0 / w), under[3] = uint8_t((x1 - 1) / w);
  DriverRecord(0x1C, &saved);
  ShapePasses(n, uint16_t(y0), uint8_t(y0 - top), uint8_t(x0 - left));
}

// Set while the pointer is taken away: the cells redrawn meanwhile do
// not bring it back.
uint8_t erasing = 0;

void EraseCell() {
  if (!drawn) return;
  drawn = 0;
  erasing = 1;
  RedrawCell(drawn_row, drawn_col);
  erasing = 0;
}

void Erase() {
  EraseCell();
  RestoreUnder();
}

void Draw() {
  if (!Emulating() || mouse.shown != 0) return;
  const uint8_t busy = kernel_busy;
  kernel_busy |= kBusyPointer;
  if (Graphic()) {
    EraseCell();
    DrawShape();
    kernel_busy = busy;
    return;
  }
  RestoreUnder();
  uint8_t row, col, fy, fx;
  PointerCell(row, col, fy, fx);
  if (!(drawn && row == drawn_row && col == drawn_col)) {
    EraseCell();
    const uint16_t w = CellWord(row, col);
    const uint8_t a = uint8_t(w >> 8);
    const uint8_t inv = uint8_t((a << 4 | a >> 4) & 0x7F);
    uint8_t ch = uint8_t(w);
    if (CellClass(row, col)) ch = ' ';  // half of a two-byte character: the cell inverted blank
    DrawCellAt(row, col, uint16_t(inv << 8 | ch));
    drawn = 1;
    drawn_row = row;
    drawn_col = col;
  }
  kernel_busy = busy;
}

void Show() {
  if (mouse.shown < 0 && ++mouse.shown == 0) Draw();
}
void Hide() {
  if (mouse.shown == 0) Erase();
  if (mouse.shown > -127) --mouse.shown;
}

void ReadPosition() {
  rt::Regs r = NewRegs();
  r.ax = 0x0003;
  CallDriver(r);
  mouse.x = r.cx;
  mouse.y = r.dx;
}

// A call of the real driver with AX and DX (CX = 0).
void DriverCall(uint16_t ax, uint16_t dx = 0) {
  rt::Regs r = NewRegs();
  r.ax = ax;
  r.cx = 0;
  r.dx = dx;
  CallDriver(r);
}

// The real driver's ranges, and the kernel's record of them, become the
// text screen's, in the coordinates a text-mode program expects (eight
// per cell).
void DriverTextRanges() {
  mouse.min_x = mouse.min_y = 0;
  mouse.max_x = uint16_t(Columns() * 8 - 1);
  mouse.max_y = uint16_t(TextRows() * 8 - 1);
  DriverCall(0x0007, mouse.max_x);
  DriverCall(0x0008, mouse.max_y);
}

// Set while the real driver shows its own pointer for the kernel: the
// emulated pointer was shown when the Chinese display went off.
uint8_t driver_shown = 0;

// Whether a drawing function of the display driver reaches the pixels
// under the graphic pointer: the cells it draws against the cells the
// saved rectangle touches (a single cell taken with its right-hand
// neighbour; functions that move or redraw the whole screen always reach
// it; the prompt-line area lies below the text).
bool DrawReachesPointer(uint8_t fn, const rt::Regs& r) {
  if (fn == 0x12 || fn == 0x13 || !saved.head.width) return false;
  uint8_t top = r.dh, left = r.dl, right = uint8_t(r.dl + 1);
  if (fn == 0x05 || fn == 0x0A || fn == 0x0B || fn == 0x15) top = r.ch, left = r.cl, right = r.dl;
  else if (fn < 0x06 || (fn > 0x09 && fn != 0x0E && fn != 0x0F)) return true;
  return !(r.dh < under[0] || top > under[1] || right < under[2] || left > under[3]);
}

}  // namespace

// The driver is about to draw (function `fn`, registers r): a mode set
// leaves nothing of the pointer on the screen, a drawing over its pixels
// puts them back first (the pointer returns when the drawing is done).
void PointerBeforeDraw(uint8_t fn, const rt::Regs& r) {
  if (fn == jq::kDisplaySetMode) {
    pointer_on_screen = 0;
    return;
  }
  if (fn < jq::kDisplaySetMode || !DrawReachesPointer(fn, r)) return;
  const uint8_t busy = kernel_busy;
  kernel_busy |= kBusyPointer;
  RestoreUnder();
  kernel_busy = busy;
}

// A kernel service has drawn: the pointer where the mouse is now.
void MouseCatchUp() {
  if (!erasing && Emulating() && mouse.shown == 0) Draw();
}

extern "C" void MouseEvent(Frame* f, const void*);
extern "C" uint8_t mouse_event_entry[];

// A cell under the pointer was drawn again: the pointer goes back over it.
void MouseRowDrawn(uint8_t row) {
  if (!pointer_visible) return;
  if (drawn && row == drawn_row) drawn = 0;
  MouseCatchUp();
}

// After a mode set: nothing of the pointer is left on the screen.
void MouseScreenChanged() {
  drawn = 0;
  pointer_on_screen = 0;
  if (mouse.shown == 0) Draw();
}

// The Chinese display is about to be switched: the real driver's own
// pointer, shown for the text screen, goes (the emulated one takes over).
void MouseBeforeSwitch() {
  if (!driver_shown) return;
  driver_shown = 0;
  DriverCall(0x0002);
}

// The Chinese display was switched: the ranges become the new screen's,
// and a pointer that was shown is shown again, emulated over the Chinese
// display or by the real driver over the text screen.
void MouseAfterSwitch() {
  if (!K8(jq::kcfg::kMousePresent)) return;
  DriverTextRanges();
  ReadPosition();
  // The mode set of the switch on has drawn the pointer already; it
  // follows the position the new ranges left.
  if (display_state == 1) {
    Draw();
  } else if (Style() && mouse.shown == 0) {
    DriverCall(0x0001);
    driver_shown = 1;
  }
}

namespace {
bool PointerCall(Frame* f);
}

bool MouseService(Frame* f) {
  const bool answered = PointerCall(f);
  pointer_visible = mouse.shown == 0;
  return answered;
}

namespace {
bool PointerCall(Frame* f) {
  if (BaseMode() == 0x12) return false;
  if (f->ax == 0xDB11) {
    if (!K8(jq::kcfg::kMousePresent) || display_state != 1) {
      f->ax = 0;
      return true;
    }
    if (f->dh == 0) f->dl = uint8_t(mouse.shown);
    else if (f->dh == 1) {
      const bool visible = mouse.shown == 0;
      if (visible) Hide();
      K8(jq::kcfg::kCcMouse) = f->dl <= 2 ? f->dl : 0;
      if (visible) Show();
      f->dl = Style();
    } else if (f->dh == 2) {
      f->dl = Style();
    }
    f->ax = kDone;
    return true;
  }
  if (!Emulating()) return false;
  if (f->ah != 0 || (f->al > 0x17 && f->al != 0x21)) return false;
  switch (f->al) {
    case 0x00:
    case 0x21: {
      Hide();
      rt::Regs r = RegsOf(f);
      const uint8_t mode = rt::far_read8(Bda(0x49));
      const bool graphic = Style() == 2 && Watching();
      if (graphic) rt::far_write8(Bda(0x49), 0x12);
      CallDriver(r);
      if (graphic) rt::far_write8(Bda(0x49), mode);
      BackToFrame(r, f);
      // The driver took the reset for a graphics mode: its ranges become
      // the text screen's, in the coordinates a text-mode program expects.
      if (graphic) DriverTextRanges();
      shape = kArrow;
      rt::Regs e = NewRegs();
      e.ax = 0x000C;
      e.cx = 0x1F;
      e.es = rt::code_seg();
      e.dx = uint16_t(uintptr_t(mouse_event_entry));
      CallDriver(e);
      mouse.mask = 0;
      mouse.routine = 0;
      mouse.min_x = 0, mouse.max_x = 639, mouse.min_y = 0, mouse.max_y = 199;
      drawn = 0;
      mouse.shown = -1;
      ReadPosition();
      return true;
    }
    case 0x01:
      Show();
      return true;
    case 0x02:
      Hide();
      return true;
    case 0x04: {
      rt::Regs r = RegsOf(f);
      CallDriver(r);
      mouse.x = f->cx;
      mouse.y = f->dx;
      Draw();
      return true;
    }
    case 0x07:
    case 0x08: {
      rt::Regs r = RegsOf(f);
      CallDriver(r);
      const uint16_t lo = f->cx < f->dx ? f->cx : f->dx, hi = f->cx < f->dx ? f->dx : f->cx;
      if (f->al == 0x07) mouse.min_x = lo, mouse.max_x = hi;
      else mouse.min_y = lo, mouse.max_y = hi;
      return true;
    }
    case 0x09: {
      // The program's graphic shape: BX, CX hot spot, ES:DX 16 words of
      // screen mask and 16 of pointer mask.
      const bool visible = mouse.shown == 0;
      if (visible) Erase();
      shape.hot_x = int16_t(f->bx);
      shape.hot_y = int16_t(f->cx);
      const FarPtr at(f->es, f->dx);
      for (uint8_t i = 0; i < 16; ++i) {
        shape.screen[i] = rt::far_read16(at + uint16_t(i * 2));
        shape.pointer[i] = rt::far_read16(at + uint16_t(32 + i * 2));
      }
      if (visible) Draw();
      return true;
    }
    case 0x0A:
      return true;  // the text pointer is the inverted cell
    case 0x0C:
      mouse.mask = f->cx;
      mouse.routine = uint32_t(f->es) << 16 | f->dx;
      return true;
    case 0x10:
      Hide();
      return true;
    case 0x14: {
      const uint16_t mask = mouse.mask;
      const uint32_t routine = mouse.routine;
      mouse.mask = f->cx;
      mouse.routine = uint32_t(f->es) << 16 | f->dx;
      f->cx = mask;
      f->es = uint16_t(routine >> 16);
      f->dx = uint16_t(routine);
      return true;
    }
    case 0x15:
      f->bx = sizeof mouse + sizeof shape;
      return true;
    case 0x16:
    case 0x17: {
      // The state: the counter, position, ranges and event routine, then
      // the graphic shape.
      uint8_t* const blocks[2] = {reinterpret_cast<uint8_t*>(&mouse), reinterpret_cast<uint8_t*>(&shape)};
      const uint16_t sizes[2] = {sizeof mouse, sizeof shape};
      FarPtr at(f->es, f->dx);
      if (f->al == 0x17) Hide();
      for (uint8_t k = 0; k < 2; ++k)
        for (uint16_t i = 0; i < sizes[k]; ++i, at = at + 1) {
          if (f->al == 0x16) rt::far_write8(at, blocks[k][i]);
          else blocks[k][i] = rt::far_read8(at);
        }
      if (f->al == 0x17) {
        const int8_t want = mouse.shown;
        mouse.shown = -1;
        drawn = 0;
        if (want == 0) Show();
        else mouse.shown = want;
      }
      return true;
    }
  }
  return false;  // the other functions are the real driver's
}
}  // namespace

// The kernel's routine in the real driver: AX = condition mask, BX
// buttons, CX, DX position, SI, DI motion.
extern "C" void MouseEvent(Frame* f, const void*) {
  if (reentry) return;
  ++reentry;
  // The pointer is drawn here only while no kernel service is under way
  // (the driver is never entered twice); otherwise it follows when that
  // service or the next tick is done.
  if (Emulating() && BaseMode() != 0x12 && mouse.shown == 0 && !kernel_busy) {
    if (f->cx != mouse.x || f->dx != mouse.y) {
      mouse.x = f->cx;
      mouse.y = f->dx;
      Draw();
    }
  } else {
    mouse.x = f->cx;
    mouse.y = f->dx;
  }
  if ((mouse.mask & f->ax) && mouse.routine) {
    rt::Regs r = RegsOf(f);
    rt_far_call(mouse.routine, &r);
  }
  --reentry;
}

void MousePointerTick() { MouseCatchUp(); }

extern "C" int MouseHook(Frame* f) { return MouseService(f) ? 0 : 1; }

// ---- the other Chinese system ----

namespace {
uint8_t foreign_slot[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
bool PromptsOn() {
  return K8(jq::kcfg::kTranslateOff) != jq::kcfg::kSet && Settings().msg_language == 1;
}
}  // namespace

extern "C" uint8_t retf_here[];

bool CompatKeyService(Frame* f) {
  auto& s = Settings();
  switch (f->ah) {
    case 0x21:
      if (f->al == 0x02) {
        f->dh = s.spdos_major;
        f->dl = s.spdos_minor;
      } else {
        s.spdos_major = f->dh;
        s.spdos_minor = f->dl;
        s.spdos_kind = f->dh == '5' ? 2 : 3;
      }
      return true;
    case 0x23: {
      uint8_t slot = 0;
      if (f->al >= sizeof foreign_slot ||
          !RegisterInputMethod(uint32_t(f->ds) << 16 | f->bx, f->ds, f->dx, f->al, 10, 'W', 0, 0, slot)) {
        f->ax = 0;
        return true;
      }
      foreign_slot[f->al] = slot;
      f->ax = kDone;
      return true;
    }
    case 0x24:
      SetChineseInput(1);
      DrawPromptLine();
      return true;
    case 0x28:
      f->ah = s.spdos_major;
      f->al = s.spdos_minor;
      f->bx = 0xCEF7;
      f->cx = 0xC9BD;
      f->dh = s.spdos_kind;
      f->dl = 0;
      return true;
    case 0x2A: {
      uint32_t e = f->al < sizeof foreign_slot && foreign_slot[f->al] != 0xFF ? MethodEntry(foreign_slot[f->al]) : 0;
      if (!e) e = uint32_t(rt::code_seg()) << 16 | uint16_t(uintptr_t(retf_here));
      f->es = uint16_t(e >> 16);
      f->bx = uint16_t(e);
      return true;
    }
    case 0xDB:
      if (f->al == 0x00) {
        if (!PromptsOn() || display_state != 1 || f->cx != 1 || f->dx != 0) return false;
        rt::far_write16(FarPtr(f->es, uint16_t(f->bx + 0x14)), 0x03A8);
        f->ax = 0;
        f->dx = 0x58;
        return true;
      }
      if (f->al == 0x80) {
        if (PromptsOn()) {
          f->ax = 0;
          f->dx = 0x58;
        }
        return true;
      }
      return false;
  }
  return false;
}

}  // namespace jqk
