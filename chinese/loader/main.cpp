// JQ.EXE: the installer of the Chinese display system, and the
// command-line client of a resident copy.
#include <jq/display.h>
#include <jq/probe.h>
#include <rt/cmdline.h>
#include <rt/dos.h>
#include <rt/start.h>

#include "loader.h"

namespace jq {

namespace {

constexpr size_t kArgMax = 11;  // the argument buffer: 11 characters and the NUL
constexpr int kMaxArgs = 16;

// Room for one text page: 80 x 25 cells of character and attribute, 4000 bytes. SaveScreen fills
// it.
char g_screen[4000];

// argv[0]: the program's path behind the environment's double NUL.
void ProgramPath(char* out, size_t cap) {
  out[0] = '\0';
  // The word at PSP:2Ch is the environment's segment; with none, the path stays empty.
  const uint16_t env = rt::far_read16(rt::FarPtr(rt::dos::psp(), 0x2C));
  if (!env) return;
  uint16_t at = 0;
  // Stops at the first of two adjacent NULs. For an environment of "A=1" that is offset 3, and
  // adding 4 gives 7, where the path begins.
  while (at < 0x7FF0 && (rt::far_read8(rt::FarPtr(env, at)) || rt::far_read8(rt::FarPtr(env, uint16_t(at + 1)))))
    ++at;
  at = uint16_t(at + 4);  // the two NULs and the string count
  size_t n = 0;
  for (;; ++n) {
    const char c = char(rt::far_read8(rt::FarPtr(env, uint16_t(at + n))));
    if (!c) break;
    // Leaves one byte for the NUL.
    if (n + 1 >= cap) {
      out[0] = '\0';  // longer than a DOS path: no program path
      return;
    }
    out[n] = UpperAscii(c);
  }
  out[n] = '\0';
}

// Keeps everything through the last backslash, so C:\JQ\JQ.EXE gives C:\JQ\. A path without a
// backslash gives an empty directory.
void SetProgramDir() {
  CopyStr(g.prog_dir, sizeof g.prog_dir, g.prog_path);
  size_t cut = 0;
  for (size_t i = 0; g.prog_dir[i]; ++i)
    if (g.prog_dir[i] == '\\') cut = i + 1;
  g.prog_dir[cut] = '\0';
  CopyStr(g.work_dir, sizeof g.work_dir, g.prog_dir);
}

void SaveScreen() {
  rt::Regs r;
  r.ah = 0x03;
  r.bh = 0;
  rt::intr<0x10>(r);
  g.saved_cursor = r.dx;
  rt::far_copy_in(g_screen, rt::FarPtr(0xB800, 0), sizeof g_screen);
}

void QueryResident() {
  g.start_mode = CurrentMode();
  g.language = ResidentState();
}

// With no resident copy there is nothing to remove, and the exit code is still 0. A resident that
// refuses gives 255.
[[noreturn]] void RequestUnload() {
  if (g.language == 0) Exit(0);
  rt::Regs r;
  r.ax = 0xDB13;
  rt::intr<0x10>(r);
  if (r.ax == 0xFFFF) {
    Print("\r\nQuilvane KDS successfully removed.\r\n");
    Exit(0);
  }
  Print(g.language == 1 ? "此状态下不能退出 !\r\n" : "Can't Quit Quilvane KDS !\r\n");
  Exit(255);
}

// The answer gives a segment with two parallel tables: mode words at BX and record numbers, one
// byte each, at DX, CX entries long. The number beside the configured text mode goes back in DL
// with DH = 1. If no entry matches, the current choice stands.
void SelectTextRecord() {
  rt::Regs r;
  r.ax = 0xDB1E;
  r.bx = 3;
  r.dx = 1;
  rt::intr<0x10>(r);
  if (r.ax != 0xFFFF) return;
  const uint16_t seg = r.ds, modes = r.bx, ids = r.dx, n = r.cx;
  for (uint16_t i = 0; i < n; ++i) {
    if (rt::far_read16(rt::FarPtr(seg, uint16_t(modes + 2 * i))) != g.set.text_mode) continue;
    rt::Regs c;
    c.ax = 0xDB1E;
    c.bx = 3;
    c.dh = 1;
    c.dl = rt::far_read8(rt::FarPtr(seg, uint16_t(ids + i)));
    rt::intr<0x10>(c);
    return;
  }
}

void RestoreScreen() {
  RestoreTextMode();
  if (g.start_mode == 3 || g.start_mode == 7)
    rt::far_copy_out(rt::FarPtr(g.start_mode == 7 ? 0xB000 : 0xB800, 0), g_screen, sizeof g_screen);
  rt::Regs r;
  r.ah = 0x02;
  r.bh = 0;
  r.dx = g.saved_cursor;
  rt::intr<0x10>(r);
}

void CheckDirectVideo() {
  rt::Regs r;
  r.ax = 0xDB1E;
  r.dx = 0;
  rt::intr<0x10>(r);
  if (r.ax != 0xFFFF) return;
  if (rt::far_read8(rt::FarPtr(r.ds, uint16_t(r.bx + 0x1D))) == 0)
    Print("\a\n注意: 此状态下系统不支持直接写屏.\n");
}

// The switch table, searched in order.
struct Switch {
  // One or two ASCII characters, the first in the high byte: "16" is 3136h, a lone "?" is 003Fh.
  uint16_t code;
  uint8_t action;
};
enum : uint8_t {
  kHelp, kList, kQuit, kVideo, kFont16, kFont24, kCheck, kReport, kGraphCursor, kWindows,
  kKeyRefresh, kNo386, kNoDirect, kNoHigh, kNoPrompt, kNoScroll, kNoWindows, kSpdos, kVersion,
};
// The bound equals the number of entries. A larger one would add zeroed entries, which would read
// as kHelp for code 0.
const Switch kSwitches[23] = {
    {0x003F, kHelp}, {0x0048, kHelp}, {0x004C, kList}, {0x0051, kQuit}, {0x0055, kQuit},
    {0x0056, kVideo}, {0x0058, kQuit}, {0x3136, kFont16}, {0x3234, kFont24}, {0x434B, kCheck},
    {0x4445, kReport}, {0x4743, kGraphCursor}, {0x4957, kWindows}, {0x4B53, kKeyRefresh},
    {0x4E33, kNo386}, {0x4E44, kNoDirect}, {0x4E48, kNoHigh}, {0x4E4D, kNo386},
    {0x4E50, kNoPrompt}, {0x4E53, kNoScroll}, {0x4E57, kNoWindows}, {0x5350, kSpdos},
    {0x5645, kVersion},
};

// Commands end the program here; options just store a value in g and return, so the scan of the
// command line goes on. The cases without a break rely on Exit and RequestUnload not returning.
void RunSwitch(uint16_t code, const char* second) {
  for (const Switch& s : kSwitches) {
    if (s.code != code) continue;
    switch (s.action) {
      case kHelp: ShowBanner(g.language); ShowUsage(g.language); Exit(1);
      case kList: ListModesCommand(); Exit(0);
      case kQuit: RequestUnload();
      case kVideo: VideoModeCommand(second); Exit(0);
      case kFont16: FontSizeCommand(16); Exit(0);
      case kFont24: FontSizeCommand(24); Exit(0);
      case kCheck: ReportSystem(); Exit(0);
      case kReport: g.report = 1; return;
      case kGraphCursor: g.graph_cursor_override = 1; return;
      case kWindows: InstallWindowsDriver(second); Exit(0);
      case kKeyRefresh: g.timer_refresh = 0; return;
      case kNo386: g.allow_386 = 0; return;
      case kNoDirect: g.direct_video_override = 0; return;
      case kNoHigh: g.allow_high = 0; return;
      case kNoPrompt: g.prompt_at_mode_set = 0; return;
      case kNoScroll: g.hard_scroll_override = 0; return;
      // Clears what ProbeDos found, so the probes have to run before the switches are read.
      case kNoWindows: g.probe.vxd_kind = 0; return;
      case kSpdos: SpdosVersionCommand(second); Exit(0);
      case kVersion: {
        ShowSplash();
        rt::Regs r;
        r.ax = 0xDB41;
        rt::intr<0x10>(r);
        r = rt::Regs();
        r.ah = 0x01;
        r.cx = 0x0607;
        rt::intr<0x10>(r);
        Exit(0);
      }
    }
  }
  ShowBadOption(g.language);
  Exit(255);
}

}  // namespace

}  // namespace jq

// Saves the screen before anything is printed, then learns the resident state and probes the
// machine, because the switches read and change those results. Commands exit inside the loop; a
// line with just options or a driver name goes on to installation.
extern "C" int dos_main(char* tail) {
  using namespace jq;
  char* argv[kMaxArgs];
  int argc = rt::split_args(tail, argv, kMaxArgs);
  // Keeps the loop inside argv when the line holds more words than it has room for.
  if (argc > kMaxArgs) argc = kMaxArgs;
  SaveScreen();
  QueryResident();
  ProgramPath(g.prog_path, sizeof g.prog_path);
  SetProgramDir();
  ProbeSystem();
  // Commands with an operand take the second word of the line: "JQ /V 3" passes "3".
  const char* second = argc >= 2 ? argv[1] : "";
  for (int i = 0; i < argc; ++i) {
    char arg[kPathMax];
    if (!CopyStr(arg, sizeof arg, argv[i])) {
      ShowBadOption(g.language);  // longer than any path or switch: refused
      Exit(255);
    }
    for (char* p = arg; *p; ++p) *p = UpperAscii(*p);
    if (arg[0] == '/' || arg[0] == '-') {
      if (StrLen(arg) > kArgMax) {
        ShowBadOption(g.language);
        Exit(255);
      }
      // The initial blank marks the name as not yet given, so the first plain word is kept and
      // later ones are ignored.
      RunSwitch(SwitchCode(arg), second);
    } else if (g.driver_arg[0] == ' ') {
      CopyStr(g.driver_arg, sizeof g.driver_arg, arg);
    }
  }
  // A leading digit means a video mode, so "JQ 12" acts like "JQ /V 12".
  if (g.driver_arg[0] >= '0' && g.driver_arg[0] <= '9') {
    VideoModeCommand(g.driver_arg);
    Exit(0);
  }
  // Options alone reach this point even with a copy resident; a second installation is refused.
  if (g.language != 0) {
    ShowRunning(g.language);
    Exit(255);
  }
  SetProgramDir();
  ShowSplash();
  ProbeMouse();
  InstallSystem();
  SelectTextRecord();
  RestoreScreen();
  ShowBanner(1);
  CheckDirectVideo();
  if (g.report) ReportLoad();
  StayResident();
  return 0;
}
