// The DOS shell behind F5: the program's screen is kept in a save of its
// own (not on the region stack, which may be full at any dialogue depth),
// the console and the handlers are taken down, the command interpreter that
// COMSPEC names runs, and everything comes back as it was.
#include <rt/cstring.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/print.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "kv/app.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/dosfile.h"
#include "kv/region.h"

namespace kv {

namespace {

int16_t g_inShell = 0;
uint16_t g_screen[kCols * kRows];  // the whole screen, as SaveRect keeps it

struct __attribute__((packed)) ExecBlock {
  uint16_t env;  // 0: a copy of ours
  uint16_t tail_off, tail_seg;
  uint16_t fcb1_off, fcb1_seg;
  uint16_t fcb2_off, fcb2_seg;
};
static_assert(sizeof(ExecBlock) == 14);

// The value of COMSPEC from our environment into out; false when absent
// or too long.
bool ComSpec(char* out, uint16_t size) {
  uint16_t env = rt::far_read16(rt::FarPtr(_rt_psp, 0x2C));
  if (env == 0) return false;
  static const char kName[] = "COMSPEC=";
  uint16_t off = 0;
  while (off < 0x7FFF && rt::far_read8(rt::FarPtr(env, off)) != 0) {
    uint16_t k = 0;
    while (kName[k] && rt::to_upper(char(rt::far_read8(rt::FarPtr(env, uint16_t(off + k))))) == kName[k]) ++k;
    if (kName[k] == 0) {
      uint16_t n = 0;
      for (;;) {
        char c = char(rt::far_read8(rt::FarPtr(env, uint16_t(off + k + n))));
        if (c == 0) break;
        if (n + 1 >= size) return false;
        out[n++] = c;
      }
      out[n] = 0;
      return n > 0;
    }
    while (rt::far_read8(rt::FarPtr(env, off)) != 0) ++off;
    ++off;
  }
  return false;
}

// EXEC AX=4B00h of the interpreter with an empty command tail: 0, or the
// DOS error (2 when there is no COMSPEC).
uint16_t RunInterpreter() {
  static char path[80];
  static char tail[2] = {0, '\r'};
  static ExecBlock block;
  if (!ComSpec(path, sizeof path)) return 2;
  uint16_t ds = rt::data_seg();
  block.env = 0;
  block.tail_off = uint16_t(uintptr_t(tail));
  block.tail_seg = ds;
  block.fcb1_off = 0x5C;
  block.fcb1_seg = _rt_psp;
  block.fcb2_off = 0x6C;
  block.fcb2_seg = _rt_psp;
  rt::Regs r;
  r.ax = 0x4B00;
  r.dx = uint16_t(uintptr_t(path));
  r.bx = uint16_t(uintptr_t(&block));
  rt::intr<0x21>(r);
  return r.cf() ? r.ax : 0;
}

}  // namespace

int DosShell() {
  if (g_inShell) return 0;
  g_inShell = 1;
  uint8_t attr = uint8_t(c_getattr());
  SaveRect(1, 1, kCols, kRows, g_screen);
  if (!AskYesNo(MSG_QUESTION, "確 定 要 暫 時 回 到 DOS ？\n您 可 以 執 行 'EXIT' 返 回 程 式。")) {
    RestoreRect(1, 1, kCols, kRows, g_screen);
    c_textattr(attr);
    g_inShell = 0;
    return 0;
  }
  ScreenGiveBack();
  SetDriveSwap(1);
  UnhookCriticalError();
  CtrlBreakRelease();
  rt::printf("type 'EXIT' back to Korvane");

  int result = RunInterpreter();

  VideoExtProbe();
  HookCriticalError();
  CtrlBreakOn();
  SetDriveSwap(0);
  ScreenTake();
  RestoreRect(1, 1, kCols, kRows, g_screen);
  c_textattr(attr);
  g_inShell = 0;
  return result;
}

}  // namespace kv
