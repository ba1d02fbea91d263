// The partition tool's editing dialogs: create, system ID, swap, resize,
// move and the start head.
#include "editor_internal.h"
#include "kv/codetext.h"
#include "kv/app.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/editor.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/partedit.h"
#include "kv/parttype.h"
#include "kv/region.h"
#include "kv/scan.h"
#include "kv/tables.h"

namespace kv {

namespace {

// A cylinder prompt: false on Esc; plus tells a "+SIZE" answer (the end).
bool InputCylinderRange(int x, int y, const char* label, uint32_t areaSectors, uint32_t def, uint32_t low,
                        uint32_t high, uint32_t* value, bool* plus) {
  StatusMsg(KV_TEXT("直 接 按 [ENTER] 取 用  %lu  ！"), (unsigned long)def);
  *plus = false;
  for (;;) {
    c_textattr(0x1F);
    c_printfxy(x, y, "%s(%lu - %lu): ", label, (unsigned long)low, (unsigned long)high);
    // The buffer is cleared on every round, so a rejected answer is not carried into the next try;
    // 11 characters and the terminating zero fill its 12 bytes.
    char text[12] = {0};
    int key = InputLine(text, 11, IN_ESC);
    if (key == KEY_ESC) return false;
    CylinderInput in = ParseCylinderText(text, low, high, areaSectors, WorkDisk()->sectorsPerCylinder);
    switch (in.kind) {
      case CYL_EMPTY:
        // Nothing was typed, so the default is printed after the prompt to show which value was
        // taken.
        c_printf("%ld", (long)def);
        *value = def;
        return true;
      case CYL_SIZE:
        *plus = true;
        *value = in.value;
        return true;
      case CYL_NUMBER:
        *value = in.value;
        return true;
      default:
        // An answer the parser rejects leaves value untouched and asks again; only Esc or an
        // accepted answer ends the loop.
        Beep();
    }
  }
}

void ShowSize(int x, int y, const char* prefix, uint64_t sectors) {
  char size[48];
  FormatSize(sectors, true, size);
  c_printfxy(x, y, "%s%s", prefix, size);
}

}  // namespace

// Works only on a free area and changes the list only at InsertPartEntry, so every earlier return
// (a closed menu, Esc at a prompt) leaves the list as it was.
void CreatePartition(PartList* list, int index) {
  PartEntry area = list->e[index];
  if (area.rawId != 0) return;
  const DiskObject* d = WorkDisk();
  int kind = PART_LOGICAL;
  // A free area numbered -1 lies inside the extended partition, where only a logical partition can
  // go, so the menu is left out and kind stays PART_LOGICAL.
  if (area.number != -1) {
    if (!OpenMenuWindow(31, 5, 62, 8)) return;
    MenuAddItem(33, 6, "1.   創  建  主  分  區    ", 1);
    // The second item can be chosen only while there is no extended partition, which keeps the
    // list to one.
    MenuAddItem(33, 7, "2.   創  建  擴  充  分  區", PartState.extStart == NO_EXTENDED);
    int item = MenuRun(1);
    PopRect(31, 5, 62, 8);
    if (item <= 0) return;
    kind = item == 2 ? PART_EXTENDED : PART_PRIMARY;
  }
  uint32_t areaSectors = PartSectors(&area);
  uint32_t start = area.startCyl, end = area.endCyl;
  // The question is skipped, and the whole area taken, when it is a single cylinder and cannot be
  // divided, or when the list already holds more than 98 entries.
  bool whole = area.startCyl == area.endCyl || PartState.count > 98 ||
               AskYesNo(MSG_QUESTION, KV_TEXT("是 否 配 置 整 塊 區 域 ？"));
  if (!whole) {
    StatusMsg(nullptr);
    RedrawPartScreen(1);
    c_textattr(0x1E);
    c_printfxy(4, 5, KV_TEXT("您 可 使 用 +SIZE 的 格 式 輸 入 大 小 (單位： Mbyte)"));
    c_textattr(0x1F);
    ShowSize(4, 7, KV_TEXT("每 磁 柱 大 小： "), d->sectorsPerCylinder);
    ShowSize(4, 8, KV_TEXT("此 塊 區 域 容 量 為 "), areaSectors);
    uint32_t v;
    bool plus;
    if (!InputCylinderRange(4, 9, "輸 入 啟 始 磁 柱", areaSectors, area.startCyl, area.startCyl, area.endCyl, &v,
                            &plus))
      return;
    if (plus) {
      // A size fixes the end and leaves start at the area's first cylinder, so the second prompt
      // is not needed.
      end = v;
    } else {
      start = v;
      // The area's first cylinder is not lost to a start typed one above it.
      if (start == 1 && area.startCyl == 0) start = 0;
      // The same rounding down applies at the front of the extended partition: if it begins at
      // cylinder 100 along with this area, a typed 101 becomes 100.
      if (PartState.extStart != NO_EXTENDED && area.startCyl == PartState.extStart && start == PartState.extStart + 1)
        start = PartState.extStart;
      // The product is formed in 64 bits because it can pass 32: 300000 cylinders of 16065 sectors
      // are 4819500000. The prompt takes a 32-bit count, so a larger one is cut to FFFFFFFFh
      // there.
      uint64_t left = uint64_t(area.endCyl - start + 1) * d->sectorsPerCylinder;
      ShowSize(4, 12, KV_TEXT("此 塊 區 域 容 量 為 "), left);
      if (!InputCylinderRange(4, 13, "輸 入 結 束 磁 柱", uint32_t(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left), area.endCyl,
                              start == 0 ? 1 : start, area.endCyl, &end, &plus))
        return;
    }
  }
  // This only warns and the partition is still made. Logical and extended partitions are not
  // checked.
  if (kind == PART_PRIMARY && start > 1023)
    WarnBox(KV_TEXT("此 分 區 啟 始 磁 柱 超 過 1023 ，\n有 些 作 業 系 統 可 能 無 法 激 活"));
  InsertPartEntry(list, index, start, end, kind, 1);
  MarkOverlaps(list);
  PartState.unsaved = UNSAVED_CREATED;
  // Only a new extended partition has follow-up work. This return also ends the recursion below,
  // since the nested call on a logical area stops here.
  if (kind != PART_EXTENDED) return;
  // An old chain where the new extended partition begins may be loaded.
  int x = FindExtendedIndex(list);
  // Rows from primaryCount on are the logical ones, so the nested call starts at the first row
  // inside the new extended partition; if that row is not free, the call returns at once.
  if (x >= 0 && AskLoadLeftoverChain(&list->e[x])) ReloadLogicals(list);
  else if (AskYesNo(MSG_QUESTION, KV_TEXT("是 否 繼 續 創 建 邏 輯 分 區 ？"))) CreatePartition(list, PartState.primaryCount);
}

void ShowTypeTable() {
  c_textattr(0x1F);
  ScrClearRect(0, 0, 79, 23);
  int k = 0;
  // Stops at FFh, so the pseudo IDs from 100h on are not listed.
  for (int id = 0; id < 256; ++id) {
    if (!PartTypeKnown(id)) continue;
    // k counts the known IDs only, so unknown ones leave no gaps. Four columns of 19 characters: k
    // = 5 lands at x = 23, y = 3.
    int x = 4 + 19 * (k % 4), y = 2 + k / 4;
    c_textattr(0x1E);
    c_printfxy(x, y, "%02x ", id);
    c_textattr(0x1F);
    c_printf("%s", PartTypeName(id));
    ++k;
  }
}

void ChangeSystemId(PartList* list, int index) {
  ShowTypeTable();
  char text[4];
  // The field starts with the current ID. The mask keeps it to two digits, matching the input
  // length of 2 below.
  Fmt(text, sizeof text, "%02X", list->e[index].rawId & 0xFF);
  for (;;) {
    c_textattr(0x1F);
    c_printfxy(3, 24, KV_TEXT("輸 入 系 統 ＩＤ 代 碼： "));
    int key = InputLine(text, 2, IN_ESC | IN_HEX | IN_KEEP);
    if (key == KEY_ESC) return;
    if (!text[0]) continue;
    uint16_t id = 0;
    for (const char* p = text; *p; ++p) {
      char c = *p;
      // Setting bit 20h folds capitals to small letters, so one subtraction serves both: "A5"
      // gives 10, then 10 * 16 + 5 = 165. This relies on the input holding hex digits only.
      id = uint16_t(id * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
    }
    int r = SetSystemId(list, index, id);
    if (r == SETID_EXT_EXISTS) ErrorMsg(9);
    // The extended entry is searched for only when this change has just made one; in the other
    // cases x stays -1 and no old chain is offered.
    int x = r == SETID_NOW_EXTENDED ? FindExtendedIndex(list) : -1;
    if (x >= 0 && AskLoadLeftoverChain(&list->e[x])) ReloadLogicals(list);
    return;
  }
}

namespace {

// True for logical partition 5 when it begins in the extended partition's first cylinder at head 0
// or 1 and carries a boot signature. The signature is tested last, only once the position matches.
bool RiskySwap(const PartList* list, int i) {
  const PartEntry& e = list->e[i];
  return e.number == 5 && e.startCyl == PartState.extStart && e.startHead < 2 && PartHasBootSignature(&e);
}

}  // namespace

void SwapPartitionDialog(PartList* list, int index) {
  const char* risk = "置換此分區於儲存時會有危險，您確定要進行？";
  if (RiskySwap(list, index) && !AskYesNo(MSG_WARNING, risk)) return;
  // Numbers up to 4 may be exchanged only with primary rows and higher ones only with logical
  // rows; the row filter below enforces this.
  bool primary = list->e[index].number <= 4;
  RedrawPartScreen(1);
  StatusMsg(KV_TEXT("編 號 %d 分 區 欲 和 那 個 分 區 互 換 ？"), list->e[index].number);
  int other = PartListView(list, 0, VIEW_NO_REDRAW, primary ? PrimaryRow : LogicalRow);
  StatusMsg(nullptr);
  // The list view answers with a 1-based row. A value below 1, or the partition's own row, counts
  // as cancelling.
  if (other < 1 || other - 1 == index) {
    MsgCancelled();
    return;
  }
  // The swap affects both partitions, so the chosen partner gets the same test as the first one.
  if (RiskySwap(list, other - 1) && !AskYesNo(MSG_WARNING, risk)) return;
  SwapPartNumbers(list, index, other - 1);
  // The chain's table sectors follow the numbers: check them again.
  MarkOverlaps(list);
}

void ResizeMenu(PartList* list, int index) {
  const PartEntry& e = list->e[index];
  bool ext = IsExtendedType(e.effId) && e.number <= 4;
  if (!OpenMenuWindow(41, 12, 62, 16)) return;
  // A one-cylinder partition has nothing to give up, so this is disabled for it; an extended one
  // keeps the choice because it may grow into a free neighbour.
  MenuAddItem(43, 13, "1.  調  整  容  量", ext || e.endCyl > e.startCyl);
  MenuAddItem(43, 14, "2.  移  動  位  置", 1);
  MenuAddItem(43, 15, "3.  調 整 啟 始 面", !ext);
  int item = MenuRun(1);
  PopRect(41, 12, 62, 16);
  if (item == 1) ResizePartition(list, index);
  else if (item == 2) MovePartition(list, index);
  else if (item == 3) AdjustStartHead(list, index);
}

void ResizePartition(PartList* list, int index) {
  // The keys edit this copy. The list is written only on Enter, so Esc can simply return.
  PartEntry c = list->e[index];
  bool ext = IsExtendedType(c.effId) && c.number <= 4;
  // By default neither bound can move outward, so the partition can only shrink.
  uint32_t maxEnd = c.endCyl, minStart = c.startCyl;
  if (ext) {
    // An extended partition may also take over a free area directly behind or before it. With its
    // end at 500 and a free row reaching 800, the end may go up to 800.
    if (index + 1 < PartState.primaryCount && list->e[index + 1].rawId == 0) maxEnd = list->e[index + 1].endCyl;
    if (index > 0 && list->e[index - 1].rawId == 0) minStart = list->e[index - 1].startCyl;
  } else {
    // The first logical partition may have its start moved back as far as the extended partition's
    // first cylinder.
    if (c.number == 5 && PartState.extStart != 1 && c.startCyl > PartState.extStart) minStart = PartState.extStart;
    RedrawPartScreen(1);
    PutCentered(11, KV_TEXT("為 了 防 止 分 區 內 資 料 被 切 掉"));
    PutCentered(13, KV_TEXT("請 務 必 先 執 行 完 全 的 磁 盤 重 整 程 序"));
    StatusMsg(KV_TEXT("按 任 意 鍵 繼 續．．．．．"));
    GetKey();
  }
  c_textattr(0x1F);
  ClearArea(2, 3, 77, 20);
  StatusMsg(KV_TEXT("[←][→]:調整  [Home]:到磁柱頭  [End]:到磁柱尾  [Enter]:確認"));
  c_printfxy(16, 10, KV_TEXT("啟始磁柱： %lu"), (unsigned long)c.startCyl);
  c_printfxy(16, 14, KV_TEXT("結束磁柱： %lu"), (unsigned long)c.endCyl);
  c_textattr(0x9F);
  PutCentered(20, KV_TEXT(" ◎ 按 [Esc] 取消調整，專家模式下可按 [TAB] 調整啟始磁柱 ◎ "));
  bool editStart = false;
  for (;;) {
    uint32_t* v = editStart ? &c.startCyl : &c.endCyl;
    // Each edge is limited by the other, so the start cannot pass the end and at least one
    // cylinder remains.
    uint32_t lower = editStart ? minStart : c.startCyl, upper = editStart ? c.endCyl : maxEnd;
    c_textattr(editStart ? 0x3F : 0x3F);
    // The padding to ten places wipes digits left over from a longer number.
    c_printfxy(27, 14, "%-10lu", (unsigned long)c.endCyl);
    c_textattr(ExpertMode ? 0x3F : 0x37);
    c_printfxy(27, 10, "%-10lu", (unsigned long)c.startCyl);
    c_textattr(0x1F);
    c_printfxy(41, 14, KV_TEXT("此分區大小： "));
    char size[48];
    FormatSize(PartSectors(&c), false, size);
    c_textattr(0x3F);
    c_printf("%-16s", size);
    c_textattr(0x1F);
    int key = GetKey();
    switch (key) {
      case KEY_TAB:
        // Outside expert mode the key does nothing and only the end can be edited.
        if (ExpertMode) editStart = !editStart;
        break;
      case KEY_LEFT:
        if (*v > lower && *v > 1) --*v;
        break;
      case KEY_RIGHT:
        if (*v < upper) ++*v;
        break;
      case KEY_UP:
        // Steps back ten but not below the lower bound, and a result of 0 becomes 1. With lower 5,
        // 20 goes to 10 and 14 goes to 5; with lower 0, 10 goes to 1.
        if (*v >= lower + 10) *v = *v - 10 ? *v - 10 : 1;
        else *v = lower ? lower : 1;
        break;
      // The sum is made in 64 bits so it cannot wrap near the top of the range. With upper 1020,
      // 1015 goes to 1020.
      case KEY_DOWN:
        *v = uint64_t(*v) + 10 <= upper ? *v + 10 : upper;
        break;
      case KEY_HOME:
        *v = lower ? lower : 1;
        break;
      case KEY_END:
        *v = upper;
        break;
      case KEY_ENTER: {
        PartEntry& e = list->e[index];
        // Enter without a change leaves the list alone and does not mark it unsaved.
        if (c.startCyl != e.startCyl || c.endCyl != e.endCyl) {
          e.startCyl = c.startCyl;
          e.endCyl = c.endCyl;
          e.fix = 1;
          // PartState holds its own copy of the extended bounds, which must match the entry before
          // the list is rebuilt.
          if (ext) PartState.extStart = e.startCyl, PartState.extEnd = e.endCyl;
          RebuildPartList(list);
          PartState.unsaved = UNSAVED_CREATED;
        }
        return;
      }
      case KEY_ESC:
        return;
    }
    if (*v < lower) *v = lower;
  }
}

void AdjustStartHead(PartList* list, int index) {
  WarnBox(KV_TEXT("請 確 定 有 此 需 要 時 再 使 用 ！"));
  PartEntry& e = list->e[index];
  uint32_t last = WorkDisk()->lastHead, head = e.startHead;
  for (;;) {
    StatusMsg(KV_TEXT("按 [Esc]:取消/[+]:調大/[-]:調大/[Enter]:確認： %ld "), (long)head);
    int key = GetKey();
    if (key == '+') {
      // The head wraps at both ends: with a last head of 254, plus goes from 254 to 0 and minus
      // from 0 to 254.
      head = head >= last ? 0 : head + 1;
    } else if (key == '-') {
      head = head == 0 ? last : head - 1;
    } else if (key == KEY_ENTER) {
      if (head != e.startHead) {
        e.startHead = head;
        PartState.unsaved = UNSAVED_CREATED;
        // A new start head moves the partition's first sector, so overlaps are worked out again.
        MarkOverlaps(list);
      }
      StatusMsg(nullptr);
      return;
    } else if (key == KEY_ESC) {
      StatusMsg(nullptr);
      MsgCancelled();
      return;
    }
  }
}

// The move's screen and its progress callback (outside the unnamed
// namespace, so that a program may gate them when the dialogs lie in
// another code segment than the copy).
void ShowCopyProgress(uint32_t done, uint32_t total) {
  char pct[8];
  FormatPercent(done, total, pct);
  c_textattr(0x1E);
  c_printfxy(27, 23, "%s%%", pct);
  c_textattr(0x1F);
}

// Expects moved to hold the new place already; the old start comes separately in fromCyl.
void MoveScreen(const PartEntry* moved, uint32_t fromCyl) {
  RedrawPartScreen(1);
  PutCentered(9, KV_TEXT("．．．現 在 正 進 行 分 區 資 料 搬 移 中．．．"));
  c_textattr(0x4F);
  PutCentered(12, KV_TEXT("警 告！ 請 絕 對 不 要 重 新 開 機 或 關 閉 電 源"));
  c_textattr(0x1F);
  c_printfxy(10, 18, KV_TEXT("＜ 磁 柱  %05lu 移 至 磁 柱  %05lu， 計 有  %05lu  個 磁 柱 ＞"), (unsigned long)fromCyl,
             (unsigned long)moved->startCyl, (unsigned long)PartCylinders(moved));
  StatusMsg(KV_TEXT("已 完 成 --->"));
  // Hooked up only after the screen is drawn, so the percentage lands behind the finished status
  // text. MovePartition takes the hook out again.
  CopyProgressHook = ShowCopyProgress;
}

void MovePartition(PartList* list, int index) {
  bool logical = index >= PartState.primaryCount;
  // Free areas carry number -1 among the logical rows and 0 among the primary ones.
  int16_t freeNumber = logical ? -1 : 0;
  int first = logical ? PartState.primaryCount : 0, end = logical ? PartState.count : PartState.primaryCount;
  // A neighbour counts only if it is free and in the same group of rows, so a move cannot cross
  // between primary and logical space.
  bool before = index - 1 >= first && list->e[index - 1].rawId == 0 && list->e[index - 1].number == freeNumber;
  bool after = index + 1 < end && list->e[index + 1].rawId == 0 && list->e[index + 1].number == freeNumber;
  if (!OpenMenuWindow(7, 14, 38, 17)) return;
  MenuAddItem(9, 15, "1.  向 前 方 的 分 區 貼 緊", before);
  MenuAddItem(9, 16, "2.  向 後 方 的 分 區 貼 緊", after);
  // The bar starts on the first item when there is room before the partition, otherwise on the
  // second.
  int item = MenuRun(before ? 1 : 2);
  PopRect(7, 14, 38, 17);
  if (item != 1 && item != 2) return;
  bool forward = item == 1;
  bool withData = AskYesNo(MSG_QUESTION, KV_TEXT("分區內的資料也要跟著移動嗎？ "));
  // Moving the data needs a second consent; refusing it cancels the whole move rather than falling
  // back to moving the entry alone.
  if (withData && !AskYesNo(MSG_NOTICE, KV_TEXT("您 確 定 要 進 行 分 區 搬 移？"))) {
    MsgCancelled();
    return;
  }
  if (!withData) {
    MovePlace(list, index, forward);
    return;
  }
  int r = MovePartitionWithData(list, index, forward, MoveScreen);
  // Cleared whatever the result, or a later copy would draw its percentage over an unrelated
  // screen.
  CopyProgressHook = nullptr;
  StatusMsg(nullptr);
  if (r == 1) {
    CheckPartState(0);  // the list keeps the new place; nothing was copied
  } else if (r == -1) {
    ErrorMsg(7);  // the copy stopped: the disk keeps the old table, and so does the list
  } else if (r == -2) {
    ErrorMsg(6);
  }
}

}  // namespace kv
