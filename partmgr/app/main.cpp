// KORVANE.EXE's entry and the main screen loop.
#include <rt/cmdline.h>

#include "kv/app.h"
#include "kv/bootedit.h"
#include "kv/conio.h"
#include "kv/editor.h"
#include "kv/menu.h"
#include "kv/region.h"

namespace kv {
namespace {

// Each pass: the frame when it is to be redrawn, the menu's summary and
// item rows, then the menu of the screen state (or the partition tool).
// Coming back from the menu of another state starts on the item that led
// there.
void ScreenLoop() {
  int start = 1;
  for (;;) {
    if (RedrawFlag) {
      DrawMainFrame(1);
      RedrawFlag = 0;
    }
    ShowMenuSummary();
    StatusMsg("使 用 上 下 鍵 移 動 光 棒 選 擇 ！");
    MenuSetFlags(0x0F);
    MenuClearFlags(0x10);
    MenuSetColors(0x1F, 0x2E);
    int next;
    switch (ScreenState) {
      case SCREEN_MAIN:
        next = MainMenu(start);
        if (next != -1 && ScreenState != SCREEN_MAIN) next = 2;
        break;
      case SCREEN_EDIT_MENU:
        next = EditMenuScreen(start);
        if (next != -1 && ScreenState == SCREEN_MAIN) next = 3;
        break;
      case SCREEN_ADVANCED:
        next = AdvancedMenu(start);
        if (next != -1 && ScreenState == SCREEN_MAIN) next = 4;
        break;
      default:
        PartitionTool(&EditList);
        SetScreen(PrevScreenState);
        RedrawFlag = 1;
        next = start;
        break;
    }
    if (next == -1) break;
    start = next;
  }
}

int Main(int argc, char** argv) {
  if (StartUp() != 0 || ParseOptions(argc, argv)) {
    SystemShutdown();
    return 0;
  }
  c_textattr(0x1F);
  c_clrscr();
  DrawTitle(0);
  AboutBox();
  ScreenLoop();
  ExitProgram();
  return 0;
}

}  // namespace
}  // namespace kv

extern "C" int dos_main(char* tail) {
  // The tail holds at most 127 characters, so 64 arguments; split_args
  // counts the ones it had no room for too, and only stored ones are read.
  constexpr int kMaxArgs = 64;
  static char* argv[1 + kMaxArgs];
  argv[0] = const_cast<char*>("KORVANE");
  int n = rt::split_args(tail, argv + 1, kMaxArgs);
  return kv::Main(1 + (n < kMaxArgs ? n : kMaxArgs), argv);
}
