// The kernel's front-end handlers (entered through the frames of resident.S),
// its service interface on INT 10h AH=DBh, the glyph service and unload.
#include "kernel.h"

using rt::FarPtr;
using rt::Frame;
namespace kcfg = jq::kcfg;

namespace jqk {

namespace {

constexpr uint16_t kDone = 0xFFFF, kUnknown = 0x8080;

uint8_t mode_set_pass = 0;     // INT 10h AH=00h calls still handed to the BIOS
uint8_t saved_timer_refresh = 1;
uint16_t b000_mapped = 0;      // FFFFh while DB11h has RAM behind B000h
uint8_t unload_pending = 0;    // the frees wait for DOS to be idle
uint8_t driver_option = 0;     // DB2Eh
uint16_t indos_off = 0, indos_seg = 0;
uint8_t indos_asked = 0;

// Far pointers and settings the kernel keeps for its callers.
uint32_t user_hook = 0;
uint8_t user_hook_state = 0xFF;  // FCh registered, FFh cleared
uint32_t extra_entry = 0;
uint8_t extra_entry_set = 0;     // 18h registered
uint32_t user_rows[7];           // glyph tables of the user rows F8h-FEh

struct NotifySlot {
  uint16_t off, seg;
  uint16_t cx;
  uint8_t dl;
  uint8_t id;     // index while in use, FFh free
  uint16_t next;  // index of the next slot, FFFFh ends the list
};
constexpr unsigned kNotifySlots = 12;
NotifySlot notify[kNotifySlots];
uint16_t notify_head = 0xFFFF;
bool notify_ready = false;

void InitNotify() {
  if (notify_ready) return;
  for (auto& n : notify) {
    n.seg = 0;
    n.id = 0xFF;
    n.next = 0xFFFF;
  }
  notify_ready = true;
}

// ES:DI <- the NUL-terminated directory at kernel offset `at`; DI left at the NUL.
void CopyDir(Frame* f, uint16_t at) {
  for (;;) {
    const uint8_t c = kernel_front[at++];
    rt::far_write8(FarPtr(f->es, f->di), c);
    if (!c) break;
    ++f->di;
  }
  f->ax = kDone;
}

// The 16 rows of the one-byte character `c` from the display driver's ROM
// font (far pointer at driver offset 2Ch) to `dst`.
void BuildAsciiGlyph(uint8_t c, FarPtr dst) {
  const auto& s = Settings();
  if (!s.display_entry[1]) return;
  const FarPtr rom(rt::far_read16(FarPtr(s.display_entry[1], 0x2E)), rt::far_read16(FarPtr(s.display_entry[1], 0x2C)));
  if (K8(kcfg::kDisplayKind) == 1) {  // EGA: a 14-row font between a blank first and last row
    rt::far_write8(dst, 0);
    for (unsigned y = 0; y < 14; ++y) rt::far_write8(dst + uint16_t(1 + y), rt::far_read8(rom + uint16_t(c * 14 + y)));
    rt::far_write8(dst + 15, 0);
    return;
  }
  for (unsigned y = 0; y < 16; ++y) rt::far_write8(dst + uint16_t(y), rt::far_read8(rom + uint16_t(c * 16 + y)));
}

void Font16Glyph(uint16_t code, FarPtr dst) {
  rt::Regs r = NewRegs();
  r.ax = 0x0003;
  r.dx = code;
  r.es = dst.seg;
  r.bx = dst.off;
  rt_far_call(K32(kcfg::kFont16Entry), &r);
}

// A DOS memory block the kernel was given, freed only while it still is
// the kernel's: never segment 0, and only when its arena header is intact
// and names the block itself as owner (the loader made it a PSP of its own).
void FreeOwnBlock(uint16_t seg) {
  if (seg == 0) return;
  const FarPtr mcb(uint16_t(seg - 1), 0);
  const uint8_t sig = rt::far_read8(mcb);
  if ((sig != 'M' && sig != 'Z') || rt::far_read16(mcb + 1) != seg) return;
  rt::Regs r = NewRegs();
  r.ah = 0x49;
  r.es = seg;
  Dos(r);
}

bool WindowsEnhanced(uint16_t& answer) {
  if (K8(kcfg::kInWindows) == kcfg::kSet) return false;
  rt::Regs r = NewRegs();
  r.ax = 0x1600;
  CallOld(kOld2F, r);
  answer = r.ax;
  return (r.al & 0x7F) != 0;
}

void CallNotify(NotifySlot& n) {
  rt::Regs r = NewRegs();
  r.cx = n.cx;
  r.dl = n.dl;
  r.bx = n.id;
  rt_far_call(uint32_t(n.seg) << 16 | n.off, &r);
}

bool RemoveNotify(uint16_t id) {
  uint16_t* link = &notify_head;
  while (*link != 0xFFFF) {
    NotifySlot& n = notify[*link];
    if (n.id == id) {
      if (!n.seg) return true;  // a slot without a routine stays as it is
      CallNotify(n);
      *link = n.next;
      n.seg = 0;
      n.id = 0xFF;
      n.next = 0xFFFF;
      return true;
    }
    link = &n.next;
  }
  return false;
}

// Every vector still ours: no program has hooked one of them after us.
bool VectorsStillOurs() {
  const uint16_t cs = rt::code_seg();
  for (unsigned i = 0; i < kcfg::kHooks; ++i) {
    const uint16_t v = uint16_t(K8(uint16_t(kcfg::kHookVectors + i)) * 4);
    if (rt::far_read16(FarPtr(0, v)) != K16(uint16_t(kcfg::kHookHandlers + i * 2)) ||
        rt::far_read16(FarPtr(0, uint16_t(v + 2))) != cs)
      return false;
  }
  return true;
}

void FreeBlocks() {
  const uint16_t umb = K16(kcfg::kUmbSeg);
  if (umb) {
    if (K8(kcfg::kUmbProvider) == 2) {
      rt::Regs r = NewRegs();
      r.ah = 0x11;
      r.dx = umb;
      rt_far_call(K32(kcfg::kXmsEntry), &r);
    } else {
      FreeOwnBlock(umb);
    }
  }
  FreeOwnBlock(K16(kcfg::kLowPsp));
}

void UnloadKernel() {
  // Resident programs below us in the INT 16h chain hear of it.
  static const uint16_t kFarewell[2] = {0x5155, 0x5020};
  for (uint16_t ax : kFarewell) {
    rt::Regs r = NewRegs();
    r.ax = ax;
    CallOld(kOld16, r);
  }
  const bool idle = DosIdle();
  if (idle) FreeForeignMethods();
  const uint8_t vxd = K8(kcfg::kVxdKind);
  if (vxd == 1 || vxd == 2) {
    rt::Regs r = NewRegs();
    r.ax = vxd == 1 ? 0 : 3;
    r.dh = vxd == 1 ? 1 : 0;
    r.es = 0;
    r.bx = 0;
    rt_far_call(K32(kcfg::kVxdEntry), &r);
  }
  if (DisplayEntry()) Driver(jq::kDisplayRelease);
  SwitchChineseDisplay(false);
  if (window_state[0] == kcfg::kSet) MapTextWindow(0);
  // The vectors, set directly with interrupts off (no DOS call needed).
  // While DOS is busy (a quit from the menu inside a DOS read) the timer
  // stays ours until DOS is idle, and gives back the memory then.
  const uint16_t flags = SaveFlagsCli();
  for (unsigned i = 0; i < kcfg::kHooks; ++i) {
    if (!idle && i == kOld08) continue;
    const uint16_t v = uint16_t(K8(uint16_t(kcfg::kHookVectors + i)) * 4);
    rt::far_write32(FarPtr(0, v), old_vectors[i]);
  }
  RestoreFlags(flags);
  KeysUnloaded();
  if (K8(kcfg::kFont24Present) == kcfg::kSet) {
    rt::Regs r = NewRegs();
    r.ax = 0x0101;
    rt_far_call(K32(kcfg::kFont24Entry), &r);
  }
  if (K8(kcfg::kFont16Present) == kcfg::kSet) {
    rt::Regs r = NewRegs();
    r.ax = 0x0101;
    rt_far_call(K32(kcfg::kFont16Entry), &r);
  }
  if (K8(kcfg::kXmsPresent) && K16(kcfg::kXmsHandle)) {
    static const uint8_t kUnlockFree[2] = {0x0D, 0x0A};  // the mapping block is locked
    for (uint8_t fn : kUnlockFree) {
      rt::Regs r = NewRegs();
      r.ah = fn;
      r.dx = K16(kcfg::kXmsHandle);
      rt_far_call(K32(kcfg::kXmsEntry), &r);
    }
  }
  if (idle) FreeBlocks();
  else unload_pending = 1;
}

void Unload(Frame* f) {
  uint16_t answer = 0;
  if (WindowsEnhanced(answer)) {
    f->ax = answer;
    return;
  }
  if (!VectorsStillOurs()) {
    f->ax = 0;
    return;
  }
  InitNotify();
  while (notify_head != 0xFFFF) {
    NotifySlot& n = notify[notify_head];
    if (n.seg) {
      RemoveNotify(n.id);
    } else {
      notify_head = n.next;
      n.id = 0xFF;
    }
  }
  UnloadKernel();
  f->ax = kDone;
}

void Api(Frame* f);

// A function of the slot ranges, by its AL.
void ApiSlot(Frame* f, uint8_t al) {
  auto& s = Settings();
  switch (al) {
    case 0x10:  // installed
      f->ax = kDone;
      f->dx = 0x0301;
      f->bh = K8(kcfg::kDisplayKind);
      f->bl = K8(kcfg::kZero162);
      return;
    case 0x13:
      Unload(f);
      return;
    case 0x11:  // RAM behind the B000h text window
      if (f->dh == 0) {
        if (window_state[0] == kcfg::kSet || display_state != 1) {
          f->ax = 0;
          return;
        }
        // Refused when anything writable answers in B000h-B7FFh already.
        const uint16_t fl = SaveFlagsCli();
        bool ram = false;
        for (uint16_t seg = 0xB000; seg < 0xB800 && !ram; seg = uint16_t(seg + 0x100)) {
          const FarPtr p(seg, 0);
          const uint8_t v = rt::far_read8(p);
          rt::far_write8(p, uint8_t(v ^ 0x88));
          ram = rt::far_read8(p) == uint8_t(v ^ 0x88);
          rt::far_write8(p, v);
        }
        RestoreFlags(fl);
        if (ram) {
          f->ax = 0;
          return;
        }
        const uint16_t res = MapTextWindow(1);
        f->ax = uint16_t(~res);
        f->bx = 0xB000;
        b000_mapped = res ? 0 : 0xFFFF;
      } else if (f->dh == 1) {
        if (b000_mapped != 0xFFFF) {
          f->ax = 0xFFFD;
          return;
        }
        f->ax = uint16_t(~MapTextWindow(0));
        b000_mapped = 0;
      } else {
        f->ax = 0;
      }
      return;
    case 0x19:  // Chinese input: DL=0 on, 1 off, 2 query, as DB18h
      if (f->dl > 2) {
        f->ax = 0;
        return;
      }
      if (f->dl < 2) SetChineseInput(f->dl == 0 ? 1 : 0, f);
      f->dl = uint8_t(chinese_input_on ^ 1);
      f->ax = kDone;
      return;
    case 0x40:  // watching the program's text buffer
    case 0x43:  // ASCIITAB
    case 0x46: {  // the text cursor
      uint8_t& v = al == 0x43 ? s.ascii_tab : al == 0x46 ? s.cursor : s.direct_video;
      if (f->dl < 2) {
        if (al == 0x46 && f->dl == 0) RemoveCursor();
        if (al == 0x40) SetWatching(f->dl);
        else if (al == 0x46) CursorOn(f->dl);
        else v = f->dl;
        if (al == 0x43) RepaintScreen();
      } else if (f->dl != 2) {
        f->ax = 0;
        return;
      }
      f->dl = al == 0x40 ? uint8_t(Watching()) : al == 0x46 ? CursorEnabled() : v;
      f->ax = kDone;
      return;
    }
    case 0x1D:  // freeze the screen
      if (display_state != 1 || f->bh > 2) {
        f->ax = 0;
        return;
      }
      if (f->bh < 2) SetFreeze(f->bh);
      f->bl = Frozen();
      f->ax = kDone;
      return;
    case 0x2B:
      RedrawRect(f->ch, f->cl, f->dh, f->dl);
      f->ax = kDone;
      return;
    case 0x2C:  // clock updates by the tick work
      clock_stopped = f->dl & 1;
      if (f->dl & 1) return;
      f->ax = kDone;
      return;
    case 0x2D:
    case 0x4F: {  // CLOCK, GRAPHCURSOR
      uint8_t& v = al == 0x2D ? s.clock : s.graph_cursor;
      if (f->dl < 2) {
        if (al == 0x4F) RemoveCursor();
        v = f->dl;
      } else if (f->dl != 2) {
        f->ax = 0;
        return;
      }
      f->dl = v;
      f->ax = kDone;
      return;
    }
    case 0x2E:  // a setting of the display driver's, kept here
      if (f->dl < 2) {
        driver_option = f->dl;
        if (DisplayEntry()) Driver(jq::kDisplayInfo, 0, 0, uint16_t(f->dl << 8 | 0x10));
      } else if (f->dl != 2) {
        f->ax = 0;
        return;
      }
      f->dl = driver_option;
      f->ax = kDone;
      return;
    case 0x44:
      InitCharMap();
      f->es = rt::code_seg();
      f->bx = uint16_t(uintptr_t(char_map));
      f->ax = kDone;
      return;
    case 0x45:
      if (f->bl < 2) {
        char_map_on = f->bl;
        RepaintScreen();
      } else if (f->bl != 2) {
        f->ax = 0;
        return;
      }
      f->bl = char_map_on;
      f->ax = kDone;
      return;
    case 0x4C:
    case 0x4D:
      InitCharMap();
      for (unsigned i = 0; i < 256; ++i) {
        if (al == 0x4C) rt::far_write8(FarPtr(f->es, uint16_t(f->di + i)), char_map[i]);
        else char_map[i] = rt::far_read8(FarPtr(f->ds, uint16_t(f->si + i)));
      }
      if (al == 0x4D) RepaintScreen();
      f->ax = kDone;
      return;
    case 0x4E:  // SCROLL: DL 0, 1, 3, 4 set 0, 1, 2, 3
      if (f->dl != 2) {
        if (f->dl > 4) {
          f->ax = 0;
          return;
        }
        s.scroll = f->dl < 2 ? f->dl : uint8_t(f->dl - 1);
      }
      f->dl = s.scroll;
      f->ax = kDone;
      return;
    case 0x41:
      if (display_state == 1 && Watching()) {
        RepaintScreen();
        f->ax = kDone;
      } else {
        f->ax = 0;
      }
      return;
    case 0x14: {  // register a notify callback (a routine at segment 0 is none)
      InitNotify();
      if (!f->es) {
        f->ax = 0;
        return;
      }
      for (uint8_t i = 0; i < kNotifySlots; ++i) {
        NotifySlot& n = notify[i];
        if (n.id != 0xFF) continue;
        n.off = f->bx;
        n.seg = f->es;
        n.cx = f->cx;
        n.dl = f->dl;
        n.id = i;
        n.next = notify_head;
        notify_head = i;
        f->bx = i;
        f->ax = kDone;
        return;
      }
      f->ax = 12;
      return;
    }
    case 0x15:  // read a notify slot
      InitNotify();
      if (f->bx >= kNotifySlots) {
        f->es = f->bx = f->cx = 0;
        f->ax = 0;
        return;
      } else {
        const NotifySlot& n = notify[f->bx];
        f->es = n.seg;
        f->bx = n.off;
        f->cx = n.cx;
        f->dl = n.dl;
        f->ax = kDone;
      }
      return;
    case 0x16:
      InitNotify();
      f->ax = f->bx < kNotifySlots && RemoveNotify(f->bx) ? kDone : 0;
      return;
    case 0x17:
      CopyDir(f, kcfg::kProgDir);
      return;
    case 0x18:
    case 0x42:  // Chinese display on, off, query
      if (f->dl == 0xFF) {
        uint8_t& v = f->bh ? s.ex_direct_video : s.direct_video;
        if (f->bl < 2) v = f->bl;
        else if (f->bl == 2) f->bl = v;
        else { f->ax = 0; return; }
        f->ax = kDone;
        return;
      }
      if (f->dl > 2) {
        f->ax = 0;
        return;
      }
      if (f->dl < 2) SwitchChineseDisplay(f->dl == 0);
      f->dl = uint8_t((display_state == 1 ? 1 : 0) ^ 1);
      f->ax = kDone;
      return;
    case 0x1E: {  // mode records
      if (f->dh > 1 || !DisplayEntry()) {
        f->ax = 0;
        return;
      }
      rt::Regs r = RegsOf(f);
      Driver(f->dh == 0 ? jq::kDisplayInfo : jq::kDisplaySelect, r);
      BackToFrame(r, f);
      f->ax = uint16_t(~r.ax);
      return;
    }
    case 0x1F:
      CopyDir(f, kcfg::kWorkDir);
      f->dl = K8(kcfg::kDirsDiffer);
      return;
    case 0x20:  // a user font row's glyph table
      if (f->dl >= 0x58 && f->dl <= 0x5E) {
        user_rows[f->dl - 0x58] = uint32_t(f->es) << 16 | f->bx;
        if (s.highest_user_row < f->dl) s.highest_user_row = f->dl;
        f->ax = kDone;
      } else {
        f->ax = 0;
      }
      return;
    case 0x21:  // glyph to ES:DI
      if (f->bh) Font16Glyph(f->bx, FarPtr(f->es, f->di));
      else BuildAsciiGlyph(f->bl, FarPtr(f->es, f->di));
      f->ax = kDone;
      return;
    case 0x22:
      BuildAsciiGlyph(f->bl, FarPtr(f->es, f->di));
      f->ax = kDone;
      return;
    case 0x24:
      f->cx = RowHeight();
      f->ax = kDone;
      return;
    case 0x25:
      if (!f->es && !f->bx) {
        f->ax = 0;
        return;
      }
      user_hook = uint32_t(f->es) << 16 | f->bx;
      user_hook_state = 0xFC;
      f->ax = kDone;
      return;
    case 0x26:
      f->es = uint16_t(user_hook >> 16);
      f->bx = uint16_t(user_hook);
      f->ax = kDone;
      return;
    case 0x27:
      user_hook = 0;
      user_hook_state = 0xFF;
      f->ax = kDone;
      return;
    case 0x28:
      if (user_hook_state == 0xFC && user_hook) {
        rt::Regs r = RegsOf(f);
        rt_far_call(user_hook, &r);
        f->ax = kDone;
      } else {
        f->ax = 0;
      }
      return;
    case 0x29:  // a user row's table, ES=0 when none
      if (f->dl >= 0x58 && f->dl <= 0x5E) {
        f->es = uint16_t(user_rows[f->dl - 0x58] >> 16);
        f->bx = uint16_t(user_rows[f->dl - 0x58]);
        f->ax = kDone;
      } else {
        f->es = f->bx = 0;
        f->ax = 0;
      }
      return;
    case 0x2A: {  // driver entries
      uint32_t e = 0;
      if (f->dh == 0 && K8(kcfg::kFont16Present) == kcfg::kSet) e = K32(kcfg::kFont16Entry);
      else if (f->dh == 1 && K8(kcfg::kFont24Present) == kcfg::kSet) e = K32(kcfg::kFont24Entry);
      else if (f->dh == 0x80 && f->dl == 0) e = DisplayEntry();
      else if (f->dh == 0x80 && f->dl == 1 && extra_entry_set == kcfg::kSet) e = extra_entry;
      f->es = uint16_t(e >> 16);
      f->bx = uint16_t(e);
      f->ax = e ? kDone : 0;
      return;
    }
    case 0x61:  // ExtraEntry
      if (extra_entry_set == kcfg::kSet) {
        f->ax = 0;
        return;
      }
      extra_entry = uint32_t(f->es) << 16 | f->bx;
      extra_entry_set = kcfg::kSet;
      f->ax = kDone;
      return;
    case 0x62:
      extra_entry = 0;
      extra_entry_set = 0;
      f->ax = kDone;
      return;
    default:
      f->ax = 0;  // a slot that does nothing
      return;
  }
}

void Api(Frame* f) {
  const uint8_t al = f->al;
  if (f->ah == 0xFF) {
    if (al == 0x10) {  // the prompt service with its function in BL
      const uint8_t fn = f->bl == 1 ? 3 : f->bl;
      f->bl = f->bh;
      PromptService(f, fn, false);
      return;
    }
    if (al == 0x03) {
      f->al = display_state;
      return;
    }
    rt::Regs r = RegsOf(f);
    CallOld(kOld10, r);
    BackToFrame(r, f);
    return;
  }
  if (al < 0x10) {  // display-driver functions 14h-23h while the display is on
    if (display_state != 1 || !DisplayEntry()) {
      f->ax = kUnknown;
      return;
    }
    rt::Regs r = RegsOf(f);
    Driver(uint8_t(al + 0x14), r);
    BackToFrame(r, f);
    return;
  }
  if (al <= 0x2F || (al >= 0x40 && al <= 0x4F) || (al >= 0x60 && al <= 0x62)) return ApiSlot(f, al);
  if (al >= 0x50 && al <= 0x5F) {
    PromptService(f, uint8_t(al & 0x0F), false);
    return;
  }
  f->ax = kUnknown;
}

}  // namespace

void DriverCall(uint8_t fn, rt::Regs& r) {
  const uint8_t busy = kernel_busy;
  kernel_busy = uint8_t(busy | kBusyDriver);
  r.al = fn;
  rt_far_call(DisplayEntry(), &r);
  kernel_busy = uint8_t(kernel_busy & ~kBusyDriver) | (busy & kBusyDriver);
}

void Driver(uint8_t fn, rt::Regs& r) {
  if (pointer_on_screen) PointerBeforeDraw(fn, r);
  DriverCall(fn, r);
}

uint16_t Driver(uint8_t fn, uint16_t bx, uint16_t cx, uint16_t dx) {
  rt::Regs r = NewRegs();
  r.ah = 0;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  Driver(fn, r);
  return r.ax;
}

rt::Regs RegsOf(const Frame* f) {
  rt::Regs r{};
  r.eax = f->eax;
  r.ebx = f->ebx;
  r.ecx = f->ecx;
  r.edx = f->edx;
  r.esi = f->esi;
  r.edi = f->edi;
  r.ebp = f->ebp;
  r.ds = f->ds;
  r.es = f->es;
  r.fs = f->fs;
  r.gs = f->gs;
  return r;
}

void BackToFrame(const rt::Regs& r, Frame* f) {
  f->eax = r.eax;
  f->ebx = r.ebx;
  f->ecx = r.ecx;
  f->edx = r.edx;
  f->esi = r.esi;
  f->edi = r.edi;
  f->ebp = r.ebp;
  f->ds = r.ds;
  f->es = r.es;
  f->flags = uint16_t((f->flags & ~0x08D5) | (r.flags & 0x08D5));  // the arithmetic flags
}

// ---- the front-end handlers ----

// Tick work on the kernel's stack, never while any busy bit is set.
static void RunTickWork() {
  if (kernel_busy) return;
  last_tick = rt::far_read16(Bda(0x6C));
  kernel_busy |= kBusyTick;
  EnableInterrupts();
  TickWork();
  DisableInterrupts();
  kernel_busy &= uint8_t(~kBusyTick);
}

extern "C" int TimerHook(Frame*) {
  {
    rt::Regs r = NewRegs();
    CallOld(kOld08, r);
  }
  EnableInterrupts();
  if (unload_pending) {  // unloaded while DOS was busy: the rest once it is idle
    if (!DosIdle() || (kernel_busy & ~kBusyTick)) return 0;
    unload_pending = 0;
    const uint16_t fl = SaveFlagsCli();
    rt::far_write32(FarPtr(0, 0x08 * 4), old_vectors[kOld08]);
    RestoreFlags(fl);
    FreeForeignMethods();
    FreeBlocks();
    return 0;
  }
  if (K8(kcfg::kTimerRefresh) != 1) return 0;
  // The master PIC's in-service register, then back to reading IRR.
  const uint16_t flags = SaveFlagsCli();
  rt::outb(0x20, 0x0B);
  const uint8_t isr = rt::inb(0x20);
  rt::outb(0x20, 0x0A);
  RestoreFlags(flags);
  if (isr & 0x18) {  // a serial port is busy: the screen work only every fourth tick
    serial_quiet = 0xB4;
    pattern = 0x8888;
    return 0;
  }
  if (isr & 0xE6) return 0;  // inside another interrupt: no tick work
  if (serial_quiet && --serial_quiet == 0) pattern = 0xFFFF;
  RunTickWork();
  return 0;
}

bool DosIdle() {
  if (!indos_seg) return true;  // DOS gave no flag: nothing to wait for
  const FarPtr p(indos_seg, indos_off);
  return rt::far_read8(p) == 0 && rt::far_read8(FarPtr(indos_seg, uint16_t(indos_off - 1))) == 0;
}

void NoteDosFlags() {
  if (indos_asked) return;
  indos_asked = 1;
  rt::Regs r = NewRegs();
  r.ah = 0x34;
  r.es = 0;
  r.bx = 0;
  Dos(r);
  if (r.es) {
    indos_seg = r.es;
    indos_off = r.bx;
  }
}

uint16_t OldKey(uint8_t ah, uint16_t cx, bool* none) {
  rt::Regs r = NewRegs();
  r.ah = ah;
  r.cx = cx;
  CallOld(kOld16, r);
  if (none) *none = (r.flags & rt::flags::ZF) != 0;
  return r.ax;
}

void Beep(uint16_t divisor, uint8_t units) {
  rt::outb(0x43, 0xB6);
  rt::outb(0x42, uint8_t(divisor));
  rt::outb(0x42, uint8_t(divisor >> 8));
  const uint8_t was = rt::inb(0x61);
  rt::outb(0x61, uint8_t(was | 3));
  for (uint16_t n = uint16_t(units) * 2000; n; --n) (void)rt::inb(0x61);
  rt::outb(0x61, was);
}

uint16_t UnloadRequest() {
  rt::Frame f{};
  f.ax = 0xDB13;
  Unload(&f);
  return f.ax;
}

// The tick work when the timer does not run it: once per new BIOS tick.
void PollTickWork() {
  if (kernel_busy) return;
  const uint16_t t = rt::far_read16(Bda(0x6C));
  if (t == last_tick) return;
  RunTickWork();
}

static int VideoService(Frame* f) {
  if (f->ah == 0xDB || f->ah == 0xFF) {
    Api(f);
    return 0;
  }
  if (f->ah == 0x14 || f->ah == 0x20) {
    PromptService(f, f->al >= 0x40 ? f->al : uint8_t(f->al & 7), f->ah == 0x14);
    return 0;
  }
  if (f->ah == 0x00 && mode_set_pass) {
    if (--mode_set_pass) {
      rt::Regs r = RegsOf(f);
      CallOld(kOld10, r);
      BackToFrame(r, f);
      return 0;
    }
  }
  if (!EmulateVideo(f)) {
    rt::Regs r = RegsOf(f);
    CallOld(kOld10, r);
    BackToFrame(r, f);
  }
  return 0;
}

extern "C" int VideoHook(Frame* f) {
  EnableInterrupts();
  // Bit 2 belongs to the outermost video call: a nested one (a driver or
  // the BIOS calling INT 10h again) leaves it as it found it.
  const uint8_t outer = kernel_busy & kBusyVideo;
  kernel_busy |= kBusyVideo;
  VideoService(f);
  if (!outer) {
    if (pointer_visible) MouseCatchUp();
    kernel_busy &= uint8_t(~kBusyVideo);
  }
  return 0;
}

extern "C" int KeyServiceHook(Frame* f);

// DESQview's presence answer for the programs that draw better when they
// think it runs (their names in the kernel's list).
bool DesqviewAnswer(Frame* f) {
  static const char* const kNames[8] = {"\\NCC.", "\\NCD.", "\\MSAV.", "\\CPAV.", "\\NORTON.", "\\PCSHELL.", "\\MSBACKUP.", "\\CPBACKUP."};
  if (f->cx != 0x4445 || f->dx != 0x5351 || display_state != 1) return false;
  rt::Regs r = NewRegs();
  r.ah = 0x62;
  Dos(r);
  const uint16_t env = rt::far_read16(FarPtr(r.bx, 0x2C));
  if (!env) return false;
  uint16_t i = 0;
  while (i < 0x7FFF && (rt::far_read8(FarPtr(env, i)) || rt::far_read8(FarPtr(env, uint16_t(i + 1))))) ++i;
  i = uint16_t(i + 4);  // the double NUL and the string count
  uint16_t end = i;
  while (end < 0x7FFF && rt::far_read8(FarPtr(env, end))) ++end;
  if (end == i) return false;
  uint16_t slash = end;
  while (slash > i && rt::far_read8(FarPtr(env, uint16_t(slash - 1))) != '\\') --slash;
  if (slash == i) return false;
  --slash;
  for (const char* name : kNames) {
    uint16_t k = 0;
    while (name[k] && rt::far_read8(FarPtr(env, uint16_t(slash + k))) == uint8_t(name[k])) ++k;
    if (!name[k]) {
      f->bx = 0x0101;
      f->al = 0x43;
      return true;
    }
  }
  return false;
}

extern "C" int DosHook(Frame* f) {
  EnableInterrupts();
  NoteDosFlags();
  if (f->ax == 0x2B01) return DesqviewAnswer(f) ? 0 : 1;
  if (K8(kcfg::kTranslateOff) != kcfg::kSet && Settings().msg_language == 1 && display_state != 0 &&
      (f->ah == 0x02 || f->ah == 0x09 || f->ah == 0x40))
    return TranslateDos(f) ? 0 : 1;
  return 1;
}

extern "C" int MultiplexHook(Frame* f) {
  switch (f->ax) {
    case 0x1605:  // Windows enhanced mode starts
      if (window_state[0] != kcfg::kSet) {
        saved_timer_refresh = K8(kcfg::kTimerRefresh);
        SwitchChineseDisplay(false);
        K8(kcfg::kTimerRefresh) = 0;
        mode_set_pass = 3;
      }
      return 1;
    case 0x1606:  // ... and ends
      K8(kcfg::kTimerRefresh) = saved_timer_refresh;
      return 1;
    case 0xC7F0:
      f->ax = 0xC7F3;
      return 0;
    case 0xC7F3:
      f->es = rt::code_seg();
      f->bx = uint16_t(uintptr_t(iret_here));
      return 0;
  }
  return 1;
}


extern "C" int CompatHook(Frame* f) {
  EnableInterrupts();
  switch (f->ah) {
    case 0x20:
      return VideoHook(f);
    case 0x23:
    case 0x24:
    case 0x28:
    case 0x2A:
      if (KeyServiceHook(f)) {
        rt::Regs r = RegsOf(f);
        CallOld(kOld16, r);
        BackToFrame(r, f);
      }
      return 0;
  }
  f->ax = 0x8102;
  return 0;
}

// INT 7Fh: the glyph of DX at kernel segment:0000; DX = kernel segment.
extern "C" int GlyphService(Frame* f) {
  const FarPtr buf(rt::code_seg(), 0);
  if (f->dh) Font16Glyph(f->dx, buf);
  else BuildAsciiGlyph(f->dl, buf);
  f->dx = rt::code_seg();
  return 0;
}

}  // namespace jqk

// Plain memory helpers the compiler may call.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* d, int c, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(d);
  while (n--) *p++ = uint8_t(c);
  return d;
}
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* d, const void* s, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(d);
  const uint8_t* q = static_cast<const uint8_t*>(s);
  while (n--) *p++ = *q++;
  return d;
}
