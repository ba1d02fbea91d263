// Start-up, the options, the break and critical-error handlers and the exit.
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/print.h>
#include <rt/stdio.h>

#include "kv/codetext.h"
#include "kv/app.h"
#include "kv/bios.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/editor.h"
#include "kv/dosfile.h"
#include "kv/filtered.h"
#include "kv/image.h"
#include "kv/input.h"
#include "kv/region.h"

extern "C" {
void KvBreakEntry();
int KvBreakHandler();
// The program's glyph table and its count (glyphs.S).
extern rt::FarPtr ProgramGlyphsFar, ProgramGlyphCountFar;
}

namespace kv {

int16_t ScreenState = SCREEN_MAIN, PrevScreenState = SCREEN_MAIN;
int16_t ExpertMode = 0;
int16_t RedrawFlag = 0;

namespace {

const char kVersion[] = "2000-3t";
const char kFontNotice[] = "中文點陣字型取自自由字型，授權說明見 WQYFONT.TXT";

// Saved vectors: segment 0 when nothing is saved.
rt::FarPtr g_saved24, g_saved23;
// The video BIOS points INT 43h at its graphics font when mode 12h is set
// and leaves it there in text mode: the console puts it back.
rt::FarPtr g_saved43;
int16_t g_breakOn = 0;
int16_t g_exiting = 0;

rt::FarPtr here(void (*fn)()) { return rt::FarPtr(rt::code_seg(), uint16_t(uintptr_t(fn))); }

// The break handler's vector (CtrlBreakRelease puts the old one back: the
// DOS shell's child must not run into our handler).
void HookBreak() {
  if (g_saved23.seg == 0 && g_saved23.off == 0) {
    g_saved23 = rt::dos::get_vector(0x23);
    rt::dos::set_vector(0x23, here(KvBreakEntry));
  }
}

}  // namespace

extern "C" {

void ScreenTake() {
  g_saved43 = rt::dos::get_vector(0x43);
  ConsoleInit();
}

void ScreenGiveBack() {
  ConsoleDone();
  if (g_saved43.seg != 0 || g_saved43.off != 0) {
    rt::dos::set_vector(0x43, g_saved43);
    g_saved43 = rt::FarPtr();
  }
}

void CtrlBreakRelease() {
  if (g_saved23.seg != 0 || g_saved23.off != 0) {
    rt::dos::set_vector(0x23, g_saved23);
    g_saved23 = rt::FarPtr();
  }
}

void SetScreen(int16_t state) {
  PrevScreenState = ScreenState;
  ScreenState = state;
}

void CtrlBreakOn() {
  HookBreak();
  g_breakOn = 1;
}

void CtrlBreakOff() { g_breakOn = 0; }

void HookCriticalError() {
  if (g_saved24.seg == 0 && g_saved24.off == 0) {
    g_saved24 = rt::dos::get_vector(0x24);
    rt::dos::set_vector(0x24, here(CriticalErrorStub));
  }
}

void UnhookCriticalError() {
  if (g_saved24.seg != 0 || g_saved24.off != 0) {
    rt::dos::set_vector(0x24, g_saved24);
    g_saved24 = rt::FarPtr();
  }
}

int VideoExtProbe() {
  IntRegs r = {};
  r.ah = 0x91;
  CallInt(0x10, &r, nullptr);
  if (r.ah == 0x91) return 0;
  if (!(r.dh & 0x80)) rt::printf("%cIA", 0x1B);
  return 1;
}

int SystemInit() {
  KernelStateInit();
  // The program's glyph table, in its own segment (glyphs.S).
  FarGlyphs = ProgramGlyphsFar;
  FarGlyphCount = rt::far_read16(ProgramGlyphCountFar);
  VideoExtProbe();
  HookCriticalError();
  CtrlBreakOn();
  DriveSwapAtStart = int16_t(QueryDriveSwap());
  SetDriveSwap(0);
  ScreenTake();
  if (DetectDisks() != 0) {
    ErrorMsg(0);
    return -1;
  }
  OpenAllDisks();
  return 0;
}

void SystemShutdown() {
  CloseAllDisks();
  ScreenGiveBack();
  SetDriveSwap(1);
  rt::fcloseall();  // with the swap on again, as every file call has it
  UnhookCriticalError();
  CtrlBreakRelease();
}

void ExitProgram() {
  g_exiting = 1;
  if (TablesWritten) WarnBox(KV_TEXT("分區表有異動，請記得重新開機！"));
  SystemShutdown();
  rt::printf("Bye Bye!\n");
}

int StartUp() {
  ScreenState = PrevScreenState = SCREEN_MAIN;
  ExpertMode = 0;
  DiskUndoHook = nullptr;
  if (SystemInit() != 0) return 1;
  if (HardDiskCount() == 0) {
    if (FloppyCount() == 0) {
      ErrorMsg(3);
      return 1;
    }
    ExpertMode = 1;
    if (!AskYesNo(MSG_INFO, KV_TEXT("偵測不到硬盤設備，確定繼續使用？"))) return 1;
  }
  ClearBootMenu();
  ResetPartTool();
  RegisterHotkey(KEY_F5, DosShell, 1);
  SetWidgetFileAccess(d_fputc, d_access);
  return 0;
}

void HelpText() {
  c_textattr(0x1E);
  c_printf(KV_TEXT("◎ %s ！\n"), kFontNotice);
  c_textattr(0x07);
  c_printf(KV_TEXT("Korvane 是一套開機管理及硬盤分區的自由軟體\n"));
  c_printf(KV_TEXT("\n語法：  Korvane  [/參數]\n\n"));
  c_printf(KV_TEXT("    /mbr                重製 MBR，相當於 DOS 的 FDISK /mbr\n"));
  c_printf(KV_TEXT("    /undo [filename]    回存 Korvane 的備份檔或 UNDO 檔\n"));
  c_printf(KV_TEXT("    /?                  本求助畫面"));
  c_printf(KV_TEXT("\n\n詳細說明請看 USERGUID.TXT 檔案，版本 %s\n"), kVersion);
}

int ParseOptions(int argc, char** argv) {
  OptionScan s = ScanOptions(argc, argv);
  if (s.flags & (OPT_HELP | OPT_INVALID)) {
    HelpText();
    if (s.flags & OPT_INVALID) ErrorMsg(4);
    else GetKey();
    return 1;
  }
  if (s.flags & OPT_UNDO) {
    CommandLineUndo(s.undoName);
    return 1;
  }
  if (s.flags & OPT_MBR) {
    CommandLineMbr();
    return 1;
  }
  return 0;
}

void AboutBox() {
  static const int16_t rows[] = {11, 14, 0};
  c_textattr(0x1F);
  ScrBox(11, 9, 69, 17, rows);
  PutCentered(10, KV_TEXT("Korvane  開機管理及硬盤分區工具"));
  c_printfxy(13, 12, KV_TEXT("版本 %s，自由軟體，歡迎複製及散佈"), kVersion);
  c_textattr(0x1E);
  c_printfxy(13, 13, "%s", kFontNotice);
  c_textattr(0x1F);
  c_printfxy(13, 15, KV_TEXT("開機選單尚未完成，本畫面為暫時版本"));
  c_printfxy(13, 16, KV_TEXT("F5 暫時回到 DOS，Ctrl-C 結束程式，按任意鍵繼續"));
  GetKey();
}

}  // extern "C"

}  // namespace kv

// Runs on a break that DOS noticed (see breaks.S): 0 ignores it; else the
// program is taken down and DOS ends it.
extern "C" int KvBreakHandler() {
  if (!kv::g_breakOn || kv::g_exiting) return 0;
  kv::ExitProgram();
  return 1;
}
