// The 386 text windows and the Windows devices.
//
// Under a V86 host the kernel can put RAM behind the text windows B000h
// and B800h by rewriting eight of the host's page-table entries (the
// addresses and the entries were found by the loader). The host owns
// those tables: before writing, the kernel reads the entries again and
// writes only when they still are what it expects (the entries found at
// install for a mapping, its own for an unmapping).
#include "kernel.h"

using rt::FarPtr;
using rt::Frame;

namespace jqk {

uint8_t window_state[2] = {0, 0};

namespace {
// Window 1 unmapped by the kernel for a BIOS mode that needs the real
// B000h memory; mapped again at the next mode set.
uint8_t window1_lent = 0;
}  // namespace

void LeaveTextWindows(uint16_t mode) {
  if (mode == 7 && window_state[0] == jq::kcfg::kSet && MapTextWindow(0) == 0) window1_lent = 1;
  if (window_state[1] == jq::kcfg::kSet) MapTextWindow(2);
}

void RemapTextWindow1() {
  if (window1_lent && MapTextWindow(1) == 0) window1_lent = 0;
}

namespace {

uint8_t in_windows_box = 0;

jq::MapBlock& Map() { return *reinterpret_cast<jq::MapBlock*>(kernel_front + jq::kcfg::kMapBlock); }

// INT 15h AH=87h through the kernel's descriptor table: `bytes` from the
// linear address `src` to `dst`.
bool ExtMemMove(uint32_t src, uint32_t dst, uint16_t bytes) {
  uint8_t* d = Map().gdt;
  for (unsigned at = 0x10; at <= 0x18; at += 8) {
    const uint32_t base = at == 0x10 ? src : dst;
    d[at + 0] = 0xFF;
    d[at + 1] = 0xFF;
    d[at + 2] = uint8_t(base);
    d[at + 3] = uint8_t(base >> 8);
    d[at + 4] = uint8_t(base >> 16);
    d[at + 5] = 0x93;
    d[at + 6] = 0;
    d[at + 7] = uint8_t(base >> 24);
  }
  rt::Regs r = NewRegs();
  r.ah = 0x87;
  r.cx = uint16_t(bytes / 2);
  r.es = rt::code_seg();
  r.si = uint16_t(uintptr_t(d));
  rt_call_handler(rt::far_read32(FarPtr(0, 0x15 * 4)), &r);
  return !(r.flags & rt::flags::CF) && r.ah == 0;
}

uint32_t Linear(const void* p) { return (uint32_t(rt::code_seg()) << 4) + uint16_t(uintptr_t(p)); }

bool WindowsEnhancedNow() {
  rt::Regs r = NewRegs();
  r.ax = 0x1600;
  CallOld(kOld2F, r);
  return (r.al & 0x7F) != 0;
}

}  // namespace

uint16_t MapTextWindow(uint8_t al) {
  if (al > 3) return 0x8000;
  const uint8_t w = (al >> 1) & 1, map = al & 1;
  if (WindowsEnhancedNow()) {
    if (K8(jq::kcfg::kVxdKind) != 2) return 0x8000;
    rt::Regs r = NewRegs();
    r.ax = 2;
    r.dl = map;
    r.dh = uint8_t(~w);
    rt_far_call(K32(jq::kcfg::kVxdEntry), &r);
    if (r.ax) return r.ax;
    window_state[w] = map ? jq::kcfg::kSet : 0;
    return 0;
  }
  jq::MapBlock& m = Map();
  if (m.ready != jq::kcfg::kSet || !m.pte_b000) return 0x8000;
  const uint32_t at = w ? m.pte_b800 : m.pte_b000;
  const uint32_t* want = map ? m.replacement + w * 8 : m.found + w * 8;
  const uint32_t* expect = map ? m.found + w * 8 : m.replacement + w * 8;
  uint32_t now[8];
  const uint16_t fl = SaveFlagsCli();
  bool ok = ExtMemMove(at, Linear(now), sizeof now);
  for (unsigned i = 0; ok && i < 8; ++i) ok = now[i] == expect[i];
  if (ok) ok = ExtMemMove(Linear(want), at, sizeof now);
  if (ok) {
    // The processor takes the new entries once each page is touched again.
    for (uint16_t seg = 0; seg < 0x4000; seg = uint16_t(seg + 0x100)) (void)rt::far_read16(FarPtr(seg, 0));
  }
  RestoreFlags(fl);
  if (!ok) return 0x8000;
  window_state[w] = map ? jq::kcfg::kSet : 0;
  return 0;
}

// The far routine handed to display drivers.
extern "C" void MapTextWindowEntry(Frame* f, const void*) {
  const uint16_t ax = MapTextWindow(f->al);
  f->ax = ax;
  f->set_cf(ax != 0);
}

void VxdNotify(uint16_t ax) {
  if (K8(jq::kcfg::kVxdKind) != 1) return;
  rt::Regs r = NewRegs();
  r.ax = ax;
  rt_far_call(K32(jq::kcfg::kVxdEntry), &r);
}

// Called by the Windows device when the DOS box becomes windowed (0) or
// full screen (1); registers and flags are kept.
extern "C" void VxdCallback(Frame* f, const void*) {
  const uint16_t dx = K8(jq::kcfg::kVxdKind) == 2 ? uint16_t(f->ax ^ 1) : f->ax;
  kernel_busy |= 0x20;
  if (dx == 0) {
    if (BaseMode() == 3 && display_state == 1) {
      SwitchChineseDisplay(false);
      display_state = 2;
      // The program now runs on the BIOS's text screen: the prompt line
      // stays, written into its last row.
      ResetWholeChar();
      ClearInputState();
      DrawPromptLine();
    }
    in_windows_box = 1;
  } else if (dx == 1) {
    in_windows_box = 0;
    PromptOffText();
    if (BaseMode() == 3) {
      rt::Regs r = NewRegs();
      r.ah = 0x03;
      r.bh = rt::far_read8(Bda(0x62));
      CallOld(kOld10, r);
      const uint16_t pos = r.dx;
      SwitchChineseDisplay(true);
      rt::Regs s = NewRegs();
      s.ah = 0x02;
      s.bh = rt::far_read8(Bda(0x62));
      s.dx = pos;
      CallOld(kOld10, s);
      rt::far_write16(Bda(0x50), pos);
    }
  }
  kernel_busy &= uint8_t(~0x20);
}

}  // namespace jqk
