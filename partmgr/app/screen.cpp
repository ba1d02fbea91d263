// The main screen as far as the program goes so far: a frame like the
// boot manager's with a menu of what works, and plain words on what does
// not yet. The boot-menu editor replaces the start-up hook below with its
// own.
#include "kv/app.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/dosfile.h"
#include "kv/menu.h"
#include "kv/region.h"

namespace kv {

extern "C" {

void ClearBootMenu() { RedrawFlag = 1; }

void DrawTitle(int mode) {
  if (mode == 0) {
    c_textattr(0x4F);
    c_gotoxy(1, 25);
    c_printf("%-79s", " Korvane  開機管理及硬盤分區工具   版本 2000-3t");
    c_textattr(0x1F);
    return;
  }
  if (ExpertMode) {
    c_textattr(0xCF);
    c_printfxy(3, 4, "專家");
  } else {
    c_printfxy(3, 4, "    ");
  }
  c_textattr(0x1F);
}

void ProvisionalFrame() {
  static const int16_t rows[] = {3, 22, 0};
  c_textattr(0x1F);
  c_clrscr();
  DrawTitle(0);
  ScrBox(1, 1, 80, 24, rows);
  c_printfxy(22, 2, "Korvane  開機管理及硬盤分區工具  (暫時主畫面)");
  c_printfxy(53, 6, "軟式磁盤機數：%3d  部", FloppyCount());
  c_printfxy(53, 7, "硬式磁盤機數：%3d  部", HardDiskCount());
  c_printfxy(8, 14, "尚未完成的功能：");
  c_printfxy(10, 15, "編輯開機選單、進階設定");
  c_printfxy(4, 23, "訊息列：");
  DrawTitle(1);
}

int ProvisionalMenu(int start) {
  MenuAddItem(8, 6, "1. 分區工具", 1);
  MenuAddItem(8, 7, "2. 編輯開機選單      (尚未完成)", 0);
  MenuAddItem(8, 8, "3. 進階設定          (尚未完成)", 0);
  MenuAddItem(8, 9, "4. 暫時回到 DOS      (F5)", 1);
  MenuAddItem(8, 10, "5. 結束程式", 1);
  // Disabled items cannot be chosen, so the bar starts on an enabled one.
  int item = MenuRun(start == 1 || start >= 4 ? start : 1);
  switch (item) {
    case 1:
      SetScreen(SCREEN_PART_TOOL);
      return 1;
    case 4:
      DosShell();
      return 4;
    case 5:
    case -1:
      return -1;
    default:
      return start;
  }
}

}  // extern "C"

}  // namespace kv
