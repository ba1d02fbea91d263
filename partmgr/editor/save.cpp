// The save road, the undo journal's dialogs, the backup and restore menus,
// the switch of the work disk and the command line's restore and rebuild.
#include "editor_internal.h"
#include "kv/app.h"
#include "kv/conio.h"
#include "kv/disk.h"
#include "kv/dosfile.h"
#include "kv/editor.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/partedit.h"
#include "kv/parttype.h"
#include "kv/region.h"
#include "kv/tables.h"
#include "kv/undo.h"

namespace kv {

namespace {

// Leads the user through writing the edited partition list to disk and through making and
// restoring undo journals. SavePartitions checks the state, puts its questions, then hands the
// same choices first to OfferUndo for a recording pass and afterwards to WritePartTables for the
// real one. OfferUndo also serves the backup menu, with another action run between UndoCreate and
// UndoClose. SwitchWorkDisk and RestoreUndoMenu refill the list from disk, so both deal with
// unsaved edits first.
constexpr int NAME_WIDTH = 42;

// A journal name from the message line: false when empty or left with Esc.
// A DOS device is no file: such a name is refused and asked again.
bool AskJournalName(char* name) {
  // The buffer is emptied on each round, so a refused name does not come back in the prompt.
  // Callers supply NAME_WIDTH + 2 bytes.
  for (;;) {
    name[0] = 0;
    if (!InputFileName(name, NAME_WIDTH)) return false;
    if (!IsDosDeviceName(name)) return true;
    ErrorMsg(8);
  }
}

void Lines(int x, const int* rows, const char* const* texts, int n) {
  c_textattr(0x1F);
  ClearArea(2, 3, 77, 20);
  for (int i = 0; i < n; ++i) c_printfxy(x, rows[i], "%s", texts[i]);
}

int BackupAction(void*) { return BackupAllTables(); }

}  // namespace

// Returns 0 to go on and 1 to stop. With ask set, declining the journal gives 0, but leaving the
// name prompt gives 1 and so cancels the whole save.
int OfferUndo(int (*action)(void*), void* argument, int ask) {
  if (ask && !AskYesNo(MSG_QUESTION, "是 否 創 建 UNDO 檔 ？")) return 0;
  static char name[NAME_WIDTH + 2];
  for (;;) {
    if (!AskJournalName(name)) return 1;
    if (CanWriteFile(name)) break;
  }
  bool ok = UndoCreate(name) == 0;
  if (ok) {
    StatusMsg("正 在 創 建 UNDO 檔．．．");
    int r = action(argument);
    StatusMsg(nullptr);
    // The journal is closed even after a failed action, and a failure of either one discards the
    // file below.
    int c = UndoClose();
    ok = r == 0 && c == 0;
  }
  if (!ok) {
    UndoFileRemove(name);
    if (!ask) {
      InfoBox("檔 案 創 建 失 敗！");
      return 1;
    }
    // Answering no here returns 0, so the save goes on without an undo file.
    return AskYesNo(MSG_WARNING, "UNDO 檔 創 建 失 敗 ！\n是 否 要 停 止 進 行 ？") ? 1 : 0;
  }
  if (!ask) {
    InfoBox("檔 案 創 建 完 畢！");
    return 0;
  }
  return AskYesNo(MSG_QUESTION, "UNDO 檔 創 建 完 成 ！\n是 否 要 繼 續 進 行 ？") ? 0 : 1;
}

// Returns 0 when written, 1 when refused or cancelled, -1 when the write failed. Success leaves
// PartState.unsaved set; FuncMenu clears it.
int SavePartitions(PartList* list) {
  PartListState& st = PartState;
  if (!CheckPartState(st.consistent)) return 1;
  bool forced = false;
  if (st.unsaved == 0) {
    if (!AskYesNo(MSG_QUESTION, "分區表並沒有變動，仍要進行儲存嗎？")) return 1;
    forced = true;
    // In a forced save of an unchanged list, marking the FAT partitions makes the boot-sector
    // question below come up although nothing was edited.
    for (int i = 0; i < st.count; ++i)
      if (list->e[i].rawId && PartTypeClass(list->e[i].effId, TYPE_FAT16 | TYPE_FAT32)) list->e[i].fix = 1;
    st.unsaved = UNSAVED_CREATED;
  }
  bool noActive = false;
  if (WorkDisk()->biosDrive == 0x80) {
    noActive = true;
    // Primaries fill the first primaryCount entries, so an active flag on a logical drive would
    // not count here.
    for (int i = 0; i < st.primaryCount; ++i)
      if (list->e[i].rawId && list->e[i].bootFlag == 0x80) noActive = false;
    if (noActive && !AskYesNo(MSG_QUESTION, "尚未設定激活分區，仍確定要儲存嗎？")) return 1;
  }
  RedrawPartScreen(1);
  c_textattr(0x9F);
  c_printfxy(30, 11, "！！！ 請 注 意 ！！！");
  c_textattr(0x4F);
  c_printfxy(20, 14, "所 要 寫 入 的 目 的 磁 盤 是 第  %d  部 硬 盤", WorkDisk()->biosDrive - 0x7F);
  c_textattr(0x1F);
  if (!ConfirmYN("確 定 所 要 儲 存 的 硬 盤 正 確 嗎 (y/n)？ ")) return 1;
  int destructive = 1, fix = 0;
  if (st.unsaved > 0) {
    bool empty = st.count == 1 && list->e[0].number == 0 && list->e[0].rawId == 0;
    if (!forced && !empty) {
      static const int rows[] = {7, 9, 11, 13, 16, 18};
      static const char* const texts[] = {"若選用破壞性的儲存：",
                                          "    此選項相當於 DOS 的 FDISK， 所以會破壞該分區的引導扇區！",
                                          "若選用非破壞性儲存：",
                                          "    與使用 Linux 的 FDISK 一樣只會儲存分區表資料(救援用)！",
                                          "如果您創建的分區將要重新格式化，請務必選擇 'Y'",
                                          "這個選項只與新創建或刪除並重建的分區相關"};
      Lines(12, rows, texts, 6);
      destructive = ConfirmYN("要 選 用 破 壞 性 儲 存 嗎 (y/n)？ ");
    }
    bool askFix = false;
    // A new partition is left out under a destructive save: with fix and isNew both set, the
    // question comes up for destructive 0 but not for 1.
    for (int i = 0; i < st.count; ++i) {
      const PartEntry& e = list->e[i];
      if (e.rawId && e.fix && (!destructive || !e.isNew)) askFix = true;
    }
    if (askFix) {
      static const int rows[] = {11, 13, 15};
      static const char* const texts[] = {"發 現 有 分 區 被 調 整 或 重 建",
                                          "若 只 是 調 整 過 DOS 分 區 的 大 小， 請 選 擇 'Y'",
                                          "如 果 您 正 在 進 行 分 區 表 的 救 援， 請 選 擇 'N'"};
      Lines(15, rows, texts, 3);
      fix = ConfirmYN("是 否 修 正 DOS 分 區 的 引 導 扇 區 內 容 (y/n)？ ");
    }
  }
  c_textattr(0x1F);
  ClearArea(2, 3, 77, 20);
  StatusMsg(nullptr);
  static SaveTablesRecord rec;
  // The journal pass gets the same list and answers as WritePartTables below, so that it records
  // the sectors the real write will change.
  rec = SaveTablesRecord{list, destructive, fix};
  if (OfferUndo(SaveTablesAction, &rec, 1)) {
    MsgCancelled();
    return 1;
  }
  StatusMsg("儲 存 進 行 中， 請 稍 候．．．");
  if (WritePartTables(list, destructive, fix)) {
    StatusMsg(nullptr);
    return -1;
  }
  StatusMsg(nullptr);
  if (noActive) ErrorMsg(1);
  else InfoBox("分區表現在已儲存完畢！");
  return 0;
}

// Returns 0 when a list was read, 0x40 when no disk was chosen, 0x80 when the sole disk is bad,
// and -1 when saving the old list failed. Declining to save goes on and drops the edits.
int SwitchWorkDisk(PartList* list) {
  if (PartState.unsaved && AskSaveChanges(list) == -1) return -1;
  for (;;) {
    int choice = 1;
    if (HardDiskCount() > 1) {
      StatusMsg("切 換 到 那 一 部 硬 盤 ？");
      choice = SelectDisk(0, 0);
      StatusMsg(nullptr);
      if (choice < 1) return 0x40;
    }
    uint16_t flags = ReadPartTables(HardDisk(choice), list, 1);
    if (flags) ReportReadFlags(flags);
    if (!(flags & READ_BAD_DISK)) return 0;
    if (HardDiskCount() <= 1) return 0x80;
  }
}

void BackupMenu(PartList* list) {
  if (!OpenMenuWindow(23, 13, 58, 16)) return;
  MenuAddItem(25, 14, "1. 備份所有硬盤分區表及引導磁區 ", 1);
  MenuAddItem(25, 15, "2. 回存 UNDO 檔或備份檔到磁盤 ", 1);
  int item = MenuRun(1);
  PopRect(23, 13, 58, 16);
  if (item == 1) OfferUndo(BackupAction, nullptr, 0);
  else if (item == 2) RestoreUndoMenu(list);
}

void RestoreUndoMenu(PartList* list) {
  if (MustSaveFirst(PartState.unsaved)) return;
  static char name[NAME_WIDTH + 2];
  if (!AskJournalName(name)) return;
  if (d_access(name, 0) != 0) {
    ErrorMsg(8);
    return;
  }
  if (!AskYesNo(MSG_QUESTION, "確 定 要 回 存 UNDO 檔 ？")) {
    MsgCancelled();
    return;
  }
  StatusMsg("正 在 回 存 UNDO 檔 請 稍 候．．．");
  int r = RestoreUndoFile(name);
  StatusMsg(nullptr);
  if (r != UNDO_OK) {
    RestoreMessage(r);
    return;
  }
  InfoBox("回存完畢，按任意鍵重新讀取分區表！");
  // The list in memory still describes the tables from before the restore, so it is read again.
  uint16_t flags = ReadPartTables(WorkDisk(), list, 1);
  if (flags) ReportReadFlags(flags);
  if ((flags & READ_BAD_DISK) && HardDiskCount() == 1) ResetPartList(list);
}

}  // namespace kv
