// The boot-manager screen: its frame and title row, and the three menus at
// the bottom right (main menu, edit-boot-menu menu, advanced settings) from
// which every function of the program is reached.
#include "kv/codetext.h"
#include "kv/app.h"
#include "kv/bootedit.h"
#include "kv/bootmgr.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/editor.h"
#include "kv/image.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/menucfg.h"
#include "kv/region.h"

#include <rt/cstring.h>

namespace kv {

// The boot-manager screen drawn anew for the installer once its disk and
// partition lists are done (InstallRedrawHook, set around its run): the
// frame (phase 0), then, with the installer's saved region back, the
// menu's rows (phase 1).
void RedrawBootScreen(int phase) {
  if (phase == 0) DrawMainFrame(1);
  else ShowMenuSummary();
}

namespace {

// Two cells inside the cleared menu area, which starts at column 52, just right of the divider at
// column 51.
constexpr int kMenuColumn = 54;
const char kDiscard[] = "確 定 放 棄 目 前 的 激 活 設 定 ？";
const char kPartTool[] = "P.  硬 盤 分 區 工 具";
const char kAddItem[] = "A.  新 增 激 活 選 項";
const char kExpert[] = "E.  專 家 模 示 切 換";
const char kClear[] = "U.  清 除 選 單 設 定";
const char kBack[] = "B.  回 主 選 單";

// A table's order is its numbering: the menu functions switch on index + 1, so moving a line means
// moving its case and its enabled entry too. The row is an absolute screen row; gaps between rows
// separate groups.
struct MenuLine {
  const char* label;
  int8_t row;
};

// Runs the menu from start: item 1 in 1Eh, item 2 of the main and edit
// menus in 1Bh, the others in 1Fh; enabled[i] for item i + 1.
int RunMenu(const MenuLine* lines, int n, const bool* enabled, bool second_cyan, int start) {
  MenuEnd();
  for (int i = 0; i < n; ++i) {
    MenuSetItemAttr(uint16_t(i == 0 ? 0x1E : i == 1 && second_cyan ? 0x1B : 0x1F));
    // Disabled items are added too, so the numbers that MenuRun returns keep matching the case
    // labels.
    MenuAddItem(kMenuColumn, lines[i].row, lines[i].label, enabled[i] ? 1 : 0);
  }
  MenuSetItemAttr(0x1F);
  return MenuRun(start);
}

// The menus' area at the bottom right, inside the frame.
void ClearMenuArea() {
  c_textattr(0x1F);
  // An empty string padded to 28 blanks columns 52 to 79, between the divider at 51 and the
  // frame's edge at 80. Rows 9 to 21 lie between the lines on rows 8 and 22.
  for (int y = 9; y <= 21; ++y) c_printfxy(52, int16_t(y), "%28s", "");
}

int ItemCount() { return MenuConfig.header.item_count; }

// A new last item: cancelled, the count drops back.
void AddItem() {
  int n = ItemCount();
  if (n >= kMaxBootItems) return;
  // The count goes up before the dialogue, so the new item is already part of the menu while it is
  // edited: with 3 items, item 4 lives in items[3].
  MenuConfig.header.item_count = uint8_t(n + 1);
  if (EditMenuItem(&EditList, n + 1) == 0) {
    MenuUnsaved = 1;
    return;
  }
  // Zeroes the slot so that nothing entered before the cancel stays behind the last item.
  memset(&MenuConfig.items[n], 0, sizeof(BootMenuItem));
  MenuConfig.header.item_count = uint8_t(n);
  ShowMenuSummary();
}

void EmptyMenu() {
  if (!AskYesNo(MSG_QUESTION, kDiscard)) return;
  MenuUnsaved = 0;
  ClearConfig(&MenuConfig);
  ShowMenuSummary();
}

void ToggleExpert() {
  ExpertMode = ExpertMode ? 0 : 1;
  DrawTitle(1);
}

// The frame is not redrawn here, so the old menu has to be blanked: the main menu has an item on
// row 9, while the edit menu starts on row 10.
void Leave(int16_t state) {
  SetScreen(state);
  ClearMenuArea();
}

}  // namespace

extern "C" {

// Mode 0 writes the bottom line, other modes just the expert mark on row 4. Both leave the colour
// at 1Fh for what is drawn next.
void DrawTitle(int mode) {
  if (mode == 0) {
    c_textattr(0x4F);
    c_gotoxy(1, 25);
    c_printf("%-79s", KV_TEXT(" Korvane  開機管理及硬盤分區工具   版本 2000-3t"));
    c_textattr(0x1F);
    return;
  }
  if (ExpertMode) {
    c_textattr(0xCF);
    c_printfxy(3, 4, KV_TEXT("專家"));
  } else {
    // Four blanks cover the mark's two double-width characters.
    c_printfxy(3, 4, "    ");
  }
  c_textattr(0x1F);
}

void DrawMainFrame(int clear) {
  static const int16_t rows[] = {3, 22, 0};
  c_textattr(0x1F);
  if (clear) c_clrscr();
  DrawTitle(0);
  ScrBox(1, 1, 80, 24, rows);
  // From row 3, 20 cells reach row 22 (3 + 20 - 1), so both end pieces are tees that join the
  // frame's cross lines.
  ScrVLine(51, 3, 20, 0xCB, 0xBA, 0xCA);
  ScrHLine(51, 8, 30, 0xCC, 0xCD, 0xB9);
  // Numbers below 10 start one column further right, so the dots line up in column 6.
  for (int i = 1; i <= kMaxBootItems; ++i) c_printfxy(int16_t(i < 10 ? 5 : 4), int16_t(6 + i), "%d.", i);
  c_printfxy(22, 2, KV_TEXT("Korvane  開機管理及硬盤分區工具"));
  c_printfxy(10, 4, KV_TEXT("選 單 說 明       硬 盤   分 區   虛擬鍵"));
  c_gotoxy(3, 5);
  // 24 pairs of dashes fill columns 3 to 50, up to the divider.
  for (int i = 0; i < 24; ++i) c_printf("--");
  c_printfxy(4, 23, KV_TEXT("訊息列："));
  DrawTitle(1);
}

// Returns -1 to end the program, else the item the bar starts on next; ScreenLoop replaces that
// item when the screen state has changed.
int MainMenu(int start) {
  static const MenuLine lines[] = {
      {kPartTool, 9},
      {kAddItem, 11},
      {"M.  編 輯 激 活 選 單", 12},
      {"O.  進 階 設 定 (非必要)", 13},
      {"G.  進 行 安 裝", 14},
      {"S.  儲 存 檔 案", 16},
      {"L.  載 入 激 活 選 單", 17},
      {kExpert, 18},
      {kClear, 20},
      {"Q.  結 束 離 開", 21},
  };
  MenuLine shown[10];
  memcpy(shown, lines, sizeof shown);
  int n = ItemCount();
  bool any = n > 0, hard = HardDiskCount() > 0;
  if (!any) shown[1].label = "A.  創 建 激 活 選 單";
  // Same order as the lines. Items 3 to 6 and 9 need at least one boot item, and the partition
  // tool needs a hard disk.
  const bool enabled[10] = {hard, n < kMaxBootItems, any, any, any, any, true, true, any, true};
  int item = RunMenu(shown, 10, enabled, true, start);
  switch (item) {
    case 1:
      SetScreen(SCREEN_PART_TOOL);
      break;
    case 2:
      AddItem();
      break;
    case 3:
      Leave(SCREEN_EDIT_MENU);
      break;
    case 4:
      Leave(SCREEN_ADVANCED);
      break;
    case 5:
      BootMode = 1;
      InstallRedrawHook = RedrawBootScreen;
      InstallBootManager(&MenuConfig, &EditList);
      InstallRedrawHook = nullptr;
      BootMode = 0;
      RedrawFlag = 1;
      break;
    case 6: {
      int r = SaveMenuFile();
      if (r == -1) ErrorMsg(8);
      else if (r == 0) MenuUnsaved = 0;
      break;
    }
    case 7:
      if (MenuUnsaved && !AskYesNo(MSG_QUESTION, kDiscard)) break;
      // F5 opens the DOS shell, so it is off while a menu loads. It must come back on whether or
      // not the load succeeds; a refusal above leaves before it is touched.
      EnableHotkey(KEY_F5, 0);
      if (LoadBootMenu(&EditList) == 0) MenuUnsaved = 0;
      EnableHotkey(KEY_F5, 1);
      break;
    case 8:
      ToggleExpert();
      break;
    case 9:
      EmptyMenu();
      break;
    case 10:
      if (!MenuUnsaved || AskYesNo(MSG_QUESTION, kDiscard)) return -1;
      // Staying in the program puts the bar on item 6, which saves the menu.
      return 6;
    default:
      // Esc does not leave at once: it moves the bar to item 10, which must then be chosen.
      return MenuLastKey() == KEY_ESC ? 10 : start;
  }
  return item;
}

int EditMenuScreen(int start) {
  static const MenuLine lines[] = {
      {kPartTool, 10},
      {kAddItem, 12},
      {"M.  修 改 ...", 13},
      {"D.  刪 除 ...", 14},
      {"I.  插 入 ...", 15},
      {"Z.  搬 移 ...", 16},
      {"V.  預 覽 ...", 17},
      {kClear, 19},
      {kExpert, 20},
      {kBack, 21},
  };
  int n = ItemCount();
  bool any = n > 0, two = n > 1, room = n < kMaxBootItems;
  // Inserting needs both an existing item and room for another; moving and previewing need two
  // items.
  const bool enabled[10] = {HardDiskCount() > 0, room, any, any, any && room, two, two, any, true, true};
  int item = RunMenu(lines, 10, enabled, true, start);
  switch (item) {
    case 1:
      SetScreen(SCREEN_PART_TOOL);
      break;
    case 2:
      AddItem();
      break;
    case 3:
      if (ModifyItem(&EditList) == 0) MenuUnsaved = 1;
      break;
    case 4:
      // Deleting the last item leaves an empty menu, which counts as nothing to save.
      if (DeleteItem() == 0) MenuUnsaved = ItemCount() ? 1 : 0;
      break;
    case 5:
      if (InsertItem(&EditList) == 0) MenuUnsaved = 1;
      break;
    case 6:
      if (MoveItem() == 0) MenuUnsaved = 1;
      break;
    case 7:
      KernelMain();
      RedrawFlag = 1;
      break;
    case 8:
      EmptyMenu();
      break;
    case 9:
      ToggleExpert();
      break;
    case 10:
      Leave(SCREEN_MAIN);
      break;
    default:
      // Although start is returned, ScreenLoop sees the main state and puts the bar on item 3,
      // which led here.
      if (MenuLastKey() == KEY_ESC) Leave(SCREEN_MAIN);
      return start;
  }
  return item;
}

int AdvancedMenu(int start) {
  static const MenuLine lines[] = {
      {kPartTool, 10},
      {"T.  設 定 計 時 開 機", 12},
      {"K.  設 定 虛 擬 按 鍵", 13},
      {"W.  設 定 通 行 密 碼", 14},
      {"S.  磁 盤 置 換 開 關", 16},
      {"N.  自 定 隱 藏 分 割", 17},
      {"H.  (解)隱藏同類主分割", 18},
      {"V.  保持前次活動旗號", 20},
      {kBack, 21},
  };
  bool hard = HardDiskCount() > 0;
  // Without a hard disk, items 1 and 6 cannot be chosen.
  const bool enabled[9] = {hard, true, true, true, true, hard, true, true, true};
  int item = RunMenu(lines, 9, enabled, false, start);
  // A setting that changed the menu makes it unsaved.
  int changed = 0;
  switch (item) {
    case 1:
      SetScreen(SCREEN_PART_TOOL);
      break;
    case 2:
      changed = SetTimer();
      break;
    case 3:
      changed = SetVirtualKeys();
      break;
    case 4:
      changed = SetPasswords();
      break;
    case 5:
      changed = SetDriveSwapItem();
      break;
    case 6:
      changed = SetHiddenList(&EditList);
      break;
    case 7:
      changed = SetHideSameType();
      break;
    case 8:
      changed = SetKeepActive();
      break;
    case 9:
      Leave(SCREEN_MAIN);
      break;
    default:
      if (MenuLastKey() == KEY_ESC) Leave(SCREEN_MAIN);
      return start;
  }
  if (changed) MenuUnsaved = 1;
  return item;
}

}  // extern "C"

}  // namespace kv
