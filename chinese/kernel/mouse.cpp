// The mouse pointer over the emulated text screen, and the calls of the
// other Chinese system (INT 16h AH=21h-2Ah, INT 18h).
//
// While the Chinese display is on the real mouse driver would draw its
// pointer into a text buffer nobody sees: the kernel answers the pointer
// functions itself, keeps its own routine in the real driver and draws
// the pointer as an inverted cell; the program's own event routine is
// called from the kernel's.
#include "kernel.h"

using rt::FarPtr;
using rt::Frame;

namespace jqk {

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

uint8_t Style() { return K8(jq::kcfg::kCcMouse); }
bool Emulating() { return display_state == 1 && Style() != 0 && K8(jq::kcfg::kMousePresent); }

void CallDriver(rt::Regs& r) { CallOld(kOld33, r); }

// The cell of the pointer from the driver's coordinates (8 by 8 per cell
// in a text mode).
void PointerCell(uint8_t& row, uint8_t& col) {
  uint16_t x = mouse.x, y = mouse.y;
  col = uint8_t(x / 8 < Columns() ? x / 8 : Columns() - 1);
  row = uint8_t(y / 8 < TextRows() ? y / 8 : TextRows() - 1);
}

void Erase() {
  if (!drawn) return;
  drawn = 0;
  RedrawCell(drawn_row, drawn_col);
}

void Draw() {
  if (!Emulating() || mouse.shown != 0) return;
  uint8_t row, col;
  PointerCell(row, col);
  if (drawn && row == drawn_row && col == drawn_col) return;
  Erase();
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

}  // namespace

extern "C" void MouseEvent(Frame* f, const void*);
extern "C" uint8_t mouse_event_entry[];

// A cell under the pointer was drawn again: the pointer goes back over it.
void MouseRowDrawn(uint8_t row) {
  if (drawn && row == drawn_row) {
    drawn = 0;
    Draw();
  }
}

void MouseScreenChanged() {
  drawn = 0;
  if (mouse.shown == 0) Draw();
}

bool MouseService(Frame* f) {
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
    case 0x09:
    case 0x0A:
      return true;  // the kernel's pointer has its own shape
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
      f->bx = sizeof mouse;
      return true;
    case 0x16:
    case 0x17: {
      uint8_t* p = reinterpret_cast<uint8_t*>(&mouse);
      const FarPtr at(f->es, f->dx);
      if (f->al == 0x17) Hide();
      for (uint16_t i = 0; i < sizeof mouse; ++i) {
        if (f->al == 0x16) rt::far_write8(at + i, p[i]);
        else p[i] = rt::far_read8(at + i);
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

// The kernel's routine in the real driver: AX = condition mask, BX
// buttons, CX, DX position, SI, DI motion.
extern "C" void MouseEvent(Frame* f, const void*) {
  if (reentry) return;
  ++reentry;
  if (Emulating() && BaseMode() != 0x12 && mouse.shown == 0 && !(kernel_busy & 0x44)) {
    if (f->cx != mouse.x || f->dx != mouse.y) {
      kernel_busy |= 0x80;
      mouse.x = f->cx;
      mouse.y = f->dx;
      Draw();
      kernel_busy &= uint8_t(~0x80);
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

void MousePointerTick() {
  if (!Emulating() || mouse.shown != 0 || drawn) return;
  Draw();
}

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
