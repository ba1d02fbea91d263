// The partition tool's screen: the frame and header, the scrolling list of
// the work disk's partitions with its summary, the partition and function
// menus and the disk list.
#include <stdarg.h>

#include <rt/print.h>

#include "editor_internal.h"
#include "kv/app.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/editor.h"
#include "kv/fatscreens.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/partedit.h"
#include "kv/parttype.h"
#include "kv/region.h"
#include "kv/scan.h"
#include "kv/sectedit.h"
#include "kv/surface.h"
#include "kv/tables.h"
#include "kv/undo.h"

namespace kv {

// Runs the interactive partition screen over one shared list. PartitionTool picks and reads a work
// disk, then loops: PartListView returns a chosen entry, which goes to PartMenu, or a key, where
// Tab opens FuncMenu and Esc leaves after dealing with unsaved edits. The menus change the list
// and PartState, and the next round draws the result. The window position and the last menu
// choices live in file-level variables, so each menu opens where it was left.
PartList EditList;

namespace {

// With the one extra heading line for the logical area, 13 entries take at most 14 screen lines, 6
// to 19, inside the area PartListView clears.
constexpr int VISIBLE = 13;
// g_top is a zero-based entry index and g_row a one-based line in the window, so the bar stands on
// entry g_top + g_row - 1.
int g_top = 0, g_row = 1;  // the list window, kept between calls
int g_partItem = 1, g_funcItem = 1, g_disk = 1;

const char kHint[] = "[Esc]:回激活管理選單， [TAB]:功能選單， [\x18][\x19] \x11\xD9:處理分區";

bool LogicalArea(int index) { return index >= PartState.primaryCount; }

}  // namespace

void Fmt(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  rt::vsnprintf(buf, size, format, ap);
  va_end(ap);
}

// On success the caller owes a PopRect with the same corners. On false nothing was drawn or saved,
// and the caller must simply return.
bool OpenMenuWindow(int x1, int y1, int x2, int y2) {
  if (!PushRect(x1, y1, x2, y2)) return false;
  DrawWindow(x1, y1, x2, y2, nullptr);
  MenuEnd();
  MenuClearFlags(MENU_WRAP | MENU_STAY);
  MenuSetFlags(MENU_NOCASE | MENU_HOTKEY | MENU_ALWAYS);
  MenuSetColors(0x4F, 0x1E);
  return true;
}

// Callers count columns and rows from 1, the clearing routine from 0: (2, 3, 77, 20) becomes (1,
// 2, 76, 19).
void ClearArea(int x1, int y1, int x2, int y2) {
  ScrClearRect(int16_t(x1 - 1), int16_t(y1 - 1), int16_t(x2 - 1), int16_t(y2 - 1));
}

// ScaleSize delivers hundredths of the unit, so 12345 prints as 123.45, followed by at most two
// characters of the unit name.
void SizeColumns(uint64_t sectors, int width, char* out, size_t size) {
  uint64_t h;
  int unit;
  ScaleSize(sectors, &h, &unit);
  char num[24];
  Fmt(num, sizeof num, "%lu.%02lu", (unsigned long)(h / 100), (unsigned long)(h % 100));
  Fmt(out, size, "%*s%.2s", width, num, SizeUnits[unit]);
}

// Percentage with one decimal, rounded to nearest: 2 of 3 gives (2000 + 1) / 3 = 667, printed as
// 66.7. A zero whole gives 0.0, which covers a disk without an extended partition, and the result
// is capped at 100.0.
void Tenths(uint64_t part, uint64_t whole, char* out, size_t size) {
  uint64_t t = whole ? (part * 1000 + whole / 2) / whole : 0;
  if (t > 1000) t = 1000;
  Fmt(out, size, "%lu.%lu", (unsigned long)(t / 10), (unsigned long)(t % 10));
}

// Row filters for PartListView: a row that fails the filter is still shown but is added as a
// disabled item. Apart from AnyRow they reject free areas, and PrimaryRow also accepts the
// extended partition, which is numbered 1 to 4.
bool AnyRow(const PartList*, int) { return true; }
bool PrimaryRow(const PartList* l, int i) { return l->e[i].rawId && l->e[i].number >= 1 && l->e[i].number <= 4; }
bool LogicalRow(const PartList* l, int i) { return l->e[i].rawId && l->e[i].number > 4; }
bool UsedRow(const PartList* l, int i) { return l->e[i].rawId != 0; }

void DrawPartHeader(int showDisk) {
  c_textattr(0x1F);
  c_printfxy(3, 2, "硬盤機數：%2d", HardDiskCount());
  const DiskObject* d = WorkDisk();
  if (showDisk && d) {
    c_printf("   磁柱：%5lu  磁頭：%3lu  扇區：%3lu %24s", (unsigned long)(d->lastCylinder + 1),
             (unsigned long)(d->lastHead + 1), (unsigned long)d->sectorsPerTrack, "工作硬盤： ");
    // The disk number changes its background while edits are unsaved. BIOS drive 0x80 shows as
    // disk 1, 0x81 as disk 2.
    c_textattr(PartState.unsaved ? 0x5F : 0x2F);
    c_printf("%2d ", d->biosDrive - 0x7F);
    c_textattr(0x1F);
  } else {
    c_printf("%50s", "");
  }
  if (ExpertMode) {
    c_textattr(0xCF);
    c_printfxy(56, 2, "專家");
    c_textattr(0x1F);
  }
}

void DrawPartFrame(int showDisk) {
  static const int16_t rows[] = {3, 22, 0};
  c_textattr(0x1F);
  ScrBox(1, 1, 80, 24, rows);
  c_textattr(0x4F);
  c_printfxy(1, 25, "%-79s", "◎ Korvane 分 區 工 具 管 理 介 面  ");
  c_textattr(0x1F);
  c_printfxy(4, 23, "訊息列：");
  DrawPartHeader(showDisk);
}

void RedrawPartScreen(int showDisk) {
  c_textattr(0x1F);
  ClearArea(3, 4, 79, 21);
  DrawPartFrame(showDisk);
}

void PartListSummary(const PartList* list) {
  const DiskObject* d = WorkDisk();
  if (!d) return;
  c_textattr(0x1F);
  c_printfxy(4, 4, "  分區  啟動  啟始磁柱  結束磁柱   使用空間   系統ID       系統種類");
  c_gotoxy(4, 5);
  for (int i = 0; i < 74; ++i) c_putch('-');
  // Logical drives are summed apart from the primaries, because the extended partition that holds
  // them is already counted in the first sum.
  uint64_t used = 0, usedExt = 0;
  for (int i = 0; i < PartState.count; ++i) {
    const PartEntry& e = list->e[i];
    if (!e.rawId) continue;
    if (e.number >= 1 && e.number <= 4) {
      used += PartCylinders(&e);
      // An extended partition starting at cylinder 1 leaves cylinder 0 unusable for another
      // partition, so that cylinder is counted as allocated too. The logical area gets the same
      // correction below when its first entry starts one cylinder late.
      if (IsExtendedType(e.effId) && e.startCyl == 1) ++used;
    } else if (e.number > 4) {
      usedExt += PartCylinders(&e);
    }
  }
  bool ext = PartState.extStart != NO_EXTENDED;
  if (ext && PartState.count > PartState.primaryCount && list->e[PartState.primaryCount].startCyl == PartState.extStart + 1)
    ++usedExt;
  char size[24], pct[12];
  uint64_t cyls = uint64_t(d->lastCylinder) + 1;
  SizeColumns(cyls * d->sectorsPerCylinder, 0, size, sizeof size);
  // Cylinders 0 to 102 of 1300 give (103000 + 650) / 1300 = 79, shown as 7.9 percent.
  Tenths(used, cyls, pct, sizeof pct);
  c_printfxy(3, 21, "總容量：%s", size);
  c_printfxy(25, 21, "已分配：%%%-5s", pct);
  uint64_t extCyls = ext ? uint64_t(PartState.extEnd) - PartState.extStart + 1 : 0;
  SizeColumns(extCyls * d->sectorsPerCylinder, 0, size, sizeof size);
  Tenths(usedExt, extCyls, pct, sizeof pct);
  c_printf("│ 擴充分區：%s", size);
  c_printfxy(65, 21, "已分配：%%%-5s", pct);
}

namespace {

// Both formats put 30 columns after the size, 5+2+5+18 for a partition and 2+9+19 for a free area,
// so the rows stay equally wide under the selection bar. Keep the sums equal when changing a
// field.
void RowText(const PartList* list, int i, char* out, size_t n) {
  const PartEntry& e = list->e[i];
  char size[24];
  SizeColumns(PartSectors(&e), 10, size, sizeof size);
  if (e.rawId) {
    const char* name = PartTypeName(e.rawId & 0xFF);
    Fmt(out, n, "%4d %5c %8lu %9lu %s     %02x     %-18.15s", e.number, e.bootFlag == 0x80 ? 3 : ' ',
        (unsigned long)e.startCyl, (unsigned long)e.endCyl, size, e.rawId & 0xFF, name);
  } else {
    Fmt(out, n, " ??? %5c %8lu %9lu %s  %9c%-19s", e.bootFlag == 0x80 ? '*' : ' ', (unsigned long)e.startCyl,
        (unsigned long)e.endCyl, size, ' ', "<未配置>");
  }
}

}  // namespace

// Returns the one-based number of the chosen entry, or -1 for Tab and Esc, which the caller tells
// apart with MenuLastKey. A row of 0 keeps the previous window and bar.
int PartListView(PartList* list, int row, int flags, RowFilter filter) {
  if (!(flags & VIEW_NO_REDRAW)) RedrawPartScreen(1);
  PartListSummary(list);
  int count = PartState.count;
  if (row > 0) {
    if (row > count) row = count;
    // Near the end the window shows the last full page: row 20 of 30 gives g_top 17 and g_row 3.
    if (row <= 12) g_top = 0;
    else if (count - row < 14) g_top = count - VISIBLE;
    else g_top = row - 1;
    if (g_top < 0) g_top = 0;
    g_row = row - g_top;
  }
  // The list may have shrunk since the last call, by a deletion or a switch of disk, leaving the
  // window past its end.
  if (g_top >= count) g_top = 0, g_row = 1;
  for (;;) {
    c_textattr(0x1F);
    ClearArea(4, 6, 78, 20);
    MenuEnd();
    MenuClearFlags(MENU_WRAP | MENU_STAY | MENU_HOTKEY);
    MenuSetFlags(MENU_ALWAYS);
    MenuSetColors(0x1F, 0x2F);
    int drawn = 0, y = 6;
    bool shifted = false;
    for (int i = g_top; i < count && drawn < VISIBLE; ++i, ++drawn) {
      // One "[邏輯]" line where the logical area begins on the screen.
      if (!shifted && i > 0 && LogicalArea(i) && (i == g_top || list->e[i - 1].number < 5)) {
        c_textattr(0x1F);
        c_printfxy(5, y, "[邏輯]%65s", "");
        // The heading uses up a screen line but is not counted in drawn, so item numbers still
        // match entries.
        ++y;
        shifted = true;
      }
      const PartEntry& e = list->e[i];
      MenuSetItemAttr(uint16_t(e.rawId == 0 ? 0x1B : e.mark ? 0x1C : 0x1F));
      char* text = AllocSpace();
      RowText(list, i, text, M_ITEM_SIZE - 1);
      MenuAddItem(4, y++, text, filter(list, i) ? 1 : 0);
    }
    c_textattr(0x1B);
    c_printfxy(73, 4, g_top + drawn < count ? "[\x19]" : "   ");
    c_printf(g_top > 0 ? "[\x18]" : "   ");
    c_textattr(0x1F);
    if (g_row > drawn) g_row = drawn;
    if (g_row < 1) g_row = 1;
    int chosen = MenuRun(g_row);
    int key = MenuLastKey();
    if (chosen > 0) {
      g_row = chosen;
      // The bar moves down for the next call; the value returned below comes from chosen and is
      // not affected.
      if ((flags & VIEW_STEP_DOWN) && g_row < drawn) ++g_row;
      return g_top + chosen;
    }
    if (key == KEY_TAB || key == KEY_ESC) return -1;
    switch (key) {
      case KEY_UP:
      case KEY_LEFT:
        // An arrow that ends the menu scrolls the window by one entry and keeps the bar on the
        // edge line.
        g_row = 1;
        if (g_top > 0) --g_top;
        break;
      case KEY_DOWN:
      case KEY_RIGHT:
        g_row = drawn;
        if (g_top + drawn < count) ++g_top;
        break;
      case 0x4900:  // PgUp
        g_top = g_top > VISIBLE ? g_top - VISIBLE : 0;
        break;
      case 0x5100:  // PgDn
        // The last page is kept full: with 30 entries g_top goes from 0 to 13, then to 17 rather
        // than 26.
        if (count > VISIBLE) g_top = g_top + drawn + VISIBLE <= count ? g_top + drawn : count - VISIBLE;
        break;
      case KEY_CTRL_END:
        if (count >= VISIBLE) g_top = count - VISIBLE;
        break;
      case KEY_CTRL_HOME:
        g_top = 0, g_row = 1;
        break;
      default:
        break;
    }
  }
}

// With one choice or none it returns that count without asking. When the floppy is listed it takes
// row 1 and the hard disks move down by one, so a result of 3 means hard disk 2.
int SelectDisk(int withFloppy, int preselect) {
  int n = HardDiskCount() + (withFloppy ? 1 : 0);
  if (n <= 1) return n;
  if (preselect > 0) g_disk = preselect;
  PushScreen();
  RedrawPartScreen(0);
  bool dense = n > 14;
  int perColumn = dense ? 14 : 7;
  MenuEnd();
  MenuClearFlags(MENU_WRAP | MENU_HOTKEY);
  MenuSetFlags(MENU_STAY | MENU_ALWAYS);
  MenuSetColors(0x1F, 0x2F);
  for (int col = 0; col * perColumn < n && col < 2; ++col) {
    c_printfxy(5 + 40 * col, 4, "硬盤編號   總磁柱       容 量");
  }
  c_gotoxy(3, 5);
  for (int i = 0; i < 76; ++i) c_putch('-');
  for (int r = 1; r <= n && r <= 28; ++r) {
    // Nine disks use two columns of seven on every second line, so row 9 lands at x 45, y 9. Above
    // 14 disks the columns hold 14 on single lines, and at most 28 rows are listed.
    int col = (r - 1) / perColumn, line = (r - 1) % perColumn;
    int x = 5 + 40 * col, y = 7 + line * (dense ? 1 : 2);
    char* text = AllocSpace();
    bool ok;
    if (withFloppy && r == 1) {
      Fmt(text, M_ITEM_SIZE - 1, "  %2d.     第 一 部 軟 盤 機", r);
      ok = FloppyCount() > 0;
    } else {
      DiskObject* d = HardDisk(withFloppy ? r - 1 : r);
      ok = DiskIsValid(d);
      char size[24];
      if (ok) {
        SizeColumns(d->totalSectors, 10, size, sizeof size);
        Fmt(text, M_ITEM_SIZE - 1, "  %2d.  %8lu %s", r, (unsigned long)(d->lastCylinder + 1), size);
      } else {
        Fmt(text, M_ITEM_SIZE - 1, "  %2d.  %21s", r, "< 偵測失敗 >");
      }
    }
    MenuAddItem(x, y, text, ok ? 1 : 0);
  }
  int chosen = MenuRun(g_disk);
  PopScreen();
  if (chosen > 0) g_disk = chosen;
  return chosen;
}

int AskFat32() {
  RedrawPartScreen(0);
  PutCentered(11, "假如新創建的分區容量 ＞＝５１２ＭＢ 將設定為 FAT32 檔案系統");
  PutCentered(14, "但是較早期的 Windows 95、 NT 及 MS-DOS 或一些磁盤工具將不支援該分區");
  return ConfirmYN("要 使 用 FAT32 檔 案 系 統 嗎 ？ ");
}

// The index is zero-based, one less than what PartListView returns.
void PartMenu(PartList* list, int index) {
  PartEntry& e = list->e[index];
  bool used = e.rawId != 0;
  bool ext = used && IsExtendedType(e.effId);
  bool canHide = used && (ExpertMode || !ext);
  bool fat = used && PartTypeClass(e.effId, TYPE_FAT16 | TYPE_FAT32);
  // The MBR has four slots, so a free area outside the extended partition needs one left over; an
  // entry numbered -1 is exempt from that limit.
  bool canCreate = !used && (e.number == -1 || PartState.primariesFound < 4);
  if (!OpenMenuWindow(63, 2, 78, 22)) return;
  MenuAddItem(65, 3, "1. 創建分區", canCreate);
  MenuAddItem(65, 5, e.bootFlag == 0x80 ? "2. 取消活動" : "2. 設定活動", canHide && e.number >= 1 && e.number < 5);
  MenuAddItem(65, 7, "3. 系統ＩＤ", used);
  MenuAddItem(65, 9, "4. 刪除分區", used);
  MenuAddItem(65, 11, "5. 調整分區", used);
  MenuAddItem(65, 13, "6. 互換分區", used);
  // Testing and dumping work from cylinder positions alone, so they stay open for free areas as
  // well.
  MenuAddItem(65, 15, "7. 檢驗分區", 1);
  MenuAddItem(65, 17, "8. 傾印扇區", 1);
  MenuAddItem(65, 19, PartIsHidden(&e) ? "9. 解除隱藏" : "9. 隱藏分區", canHide);
  MenuAddItem(65, 21, "0. DOS 工具", fat);
  int item = MenuRun(g_partItem);
  PopRect(63, 2, 78, 22);
  if (item <= 0) return;
  g_partItem = item;
  switch (item) {
    case 1:
      CreatePartition(list, index);
      break;
    case 2:
      ToggleActive(list, &e, true);
      break;
    case 3:
      ChangeSystemId(list, index);
      RedrawPartScreen(1);
      break;
    case 4:
      if (AskYesNo(MSG_QUESTION, "確 定 要 刪 除 此 分 區 ？")) DeletePart(list, index);
      break;
    case 5:
      ResizeMenu(list, index);
      break;
    case 6:
      SwapPartitionDialog(list, index);
      break;
    case 7:
      // F5 is switched off for the length of the test and must be switched on again afterwards, as
      // around the other tools here.
      EnableHotkey(KEY_F5, 0);
      SurfaceTest(e.startCyl, e.endCyl, nullptr);
      EnableHotkey(KEY_F5, 1);
      break;
    case 8:
      SectorEditor(e.startCyl, e.startHead, e.startSector, VIEW_HEX);
      break;
    case 9:
      ToggleHidden(&e);
      break;
    // The item labelled 0 is the tenth one added, hence 10.
    case 10:
      EnableHotkey(KEY_F5, 0);
      FatToolsMenu(list, index);
      EnableHotkey(KEY_F5, 1);
      break;
  }
}

void FuncMenu(PartList* list) {
  if (!OpenMenuWindow(3, 2, 22, 22)) return;
  MenuAddItem(5, 3, "1. 傾印扇區內容", 1);
  MenuAddItem(5, 5, "2. 重置分區資料", 1);
  MenuAddItem(5, 7, "3. 硬盤表面測試", 1);
  MenuAddItem(5, 9, "4. 處理開機物件", 1);
  MenuAddItem(5, 11, "5. 專家模式切換", 1);
  MenuAddItem(5, 13, "6. 支 援 FAT32", 1);
  MenuAddItem(5, 15, "7. 重建 ＭＢＲ", 1);
  MenuAddItem(5, 17, "8. 備份及回存", 1);
  MenuAddItem(5, 19, "9. 儲 存 分 區", PartState.consistent ? 1 : 0);
  MenuAddItem(5, 21, "0. 切換工作硬盤", HardDiskCount() > 1);
  int item = MenuRun(g_funcItem);
  PopRect(3, 2, 22, 22);
  if (item <= 0) return;
  g_funcItem = item;
  switch (item) {
    case 1:
      SectorMenu();
      break;
    case 2:
      if (AskYesNo(MSG_QUESTION, "確 定 要 重 置 分 區 表 ？")) {
        ResetPartList(list);
        // The reset touches the list in memory; setting unsaved makes leaving or switching disks
        // offer to save it.
        PartState.unsaved = UNSAVED_RESET;
      }
      break;
    case 3:
      SurfaceTestMenu(&SafeAreas);
      break;
    case 4:
      EnableHotkey(KEY_F5, 0);
      BootObjectMenu(list);
      EnableHotkey(KEY_F5, 1);
      break;
    case 5:
      ExpertMode = ExpertMode ? 0 : 1;
      break;
    case 6:
      PartState.fat32 = uint16_t(AskFat32());
      break;
    case 7:
      // Unlike the edits to the list, this writes to the disk at once, without an undo journal and
      // without touching PartState.unsaved.
      if (!AskYesNo(MSG_NOTICE, "確定要重建目前工作盤的 ＭＢＲ ？")) {
        MsgCancelled();
      } else if (RebuildMbr(WorkDisk()) == 0) {
        InfoBox("重 製 完 成 ！");
      } else {
        ErrorMsg(6);
      }
      break;
    case 8:
      BackupMenu(list);
      break;
    case 9: {
      int r = SavePartitions(list);
      // Any result other than 0 keeps the edits marked as unsaved, so they can be saved again; a
      // cancelled save just wipes its questions off the screen.
      if (r == 0) PartState.unsaved = 0;
      else if (r == -1) ErrorMsg(6);
      else ClearArea(2, 3, 77, 20);
      break;
    }
    case 10:
      SwitchWorkDisk(list);
      break;
  }
}

// Returns SavePartitions' result, or 1 when the list is inconsistent or the user declines. Callers
// treat 1 as not saved rather than as an error.
int AskSaveChanges(PartList* list) {
  if (!PartState.consistent) {
    CheckPartState(0);
    return 1;
  }
  Beep();
  if (!AskYesNo(MSG_NOTICE, "是 否 儲 存 修 改 結 果 到 硬 盤 ？")) return 1;
  int r = SavePartitions(list);
  ClearArea(2, 3, 77, 20);
  if (r == -1) ErrorMsg(6);
  return r;
}

namespace {

// Ctrl-Break is ignored while tables are written and partitions moved.
void TablesBreak(int off) {
  if (off) CtrlBreakOff();
  else CtrlBreakOn();
}

}  // namespace

// Returns 0 when the user leaves, also from the first disk choice, and -1 when the sole disk
// cannot be used.
int PartitionTool(PartList* list) {
  TablesBreakHook = TablesBreak;
  PartState.fat32 = 1;
  // Cleared before SwitchWorkDisk, which would otherwise offer to save a list left from an earlier
  // call.
  PartState.unsaved = 0;
  int r = SwitchWorkDisk(list);
  if (r == 0x40) return 0;
  if (r == 0x80) return -1;
  for (;;) {
    StatusMsg("%s", kHint);
    RedrawPartScreen(1);
    int chosen = PartListView(list, 0, VIEW_NO_REDRAW, AnyRow);
    if (chosen > 0) {
      PartMenu(list, chosen - 1);
      continue;
    }
    int key = MenuLastKey();
    if (key == KEY_TAB) {
      FuncMenu(list);
      continue;
    }
    if (key != KEY_ESC) continue;
    if (PartState.unsaved) {
      // A successful save leaves at once. After a refusal or failure the user is asked again, and
      // yes abandons the edits.
      if (AskSaveChanges(list) == 0) return 0;
      if (!AskYesNo(MSG_QUESTION, "是 否 要 離 開 分 區 工 具 ？")) continue;
    }
    return 0;
  }
}

}  // namespace kv
