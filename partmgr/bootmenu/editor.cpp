// The boot-menu editor's screens and dialogs: the item rows and the
// settings summary, picking an item, editing one (its disk, partition and
// name), adding, inserting, deleting and moving items, and the advanced
// settings.
#include <rt/bios.h>
#include <rt/cstring.h>
#include <rt/print.h>

#include "kv/app.h"
#include "kv/bootedit.h"
#include "kv/bootmgr.h"
#include "kv/codetext.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/editor.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/menucfg.h"
#include "kv/region.h"
#include "kv/tables.h"

namespace kv {

extern "C" {
// The dialogs below don't set this flag. They report a change through their return value, and
// ClearBootMenu and DeleteItem clear it here.
int16_t MenuUnsaved;
}

namespace {

// The BIOS code of Alt-Z: scan code 2Ch, character 0. SetVirtualKeys uses it as the end mark, so
// it cannot itself be recorded.
constexpr int KEY_ALT_Z = 0x2C00;
const char kFloppyName[] = "[第一部軟盤機]";
const char kWhichDisk[] = "所 要 激 活 的 是 第 幾 部 磁 盤？ ";
const char kWhichPartition[] = "所 要 激 活 的 是 那 一 個 分 區？ ";

BootMenuHeader& Header() { return MenuConfig.header; }
// Items count from 1 on the screen and in the header, so Item(1) is items[0]. The index is not
// checked: a 0 from SelectItem must be caught before it gets here.
BootMenuItem& Item(int i) { return MenuConfig.items[i - 1]; }

// A key byte of 0 means that no password is set, which is why RandomKey skips that value. A system
// password counts for every item.
bool HasPassword(const BootMenuItem& it) { return Header().password_key != 0 || it.password_key != 0; }
// With remember_last on, default_item is just a placeholder of 1, so it must not be shown as the
// user's choice.
bool FixedDefault(int i) { return !Header().remember_last && Header().default_item == i; }
// The password colour wins over the default's colour; DrawItemRow still shows a default item's
// numbers in 0x1B.
uint8_t ItemAttr(const BootMenuItem& it, int i) {
  return HasPassword(it) ? 0x1C : FixedDefault(i) ? 0x1B : 0x1F;
}

// Takes the item by reference rather than by number, so that EditMenuItem can show its unsaved
// copy on the row. Item 1 is on screen row 7.
void DrawItemRow(const BootMenuItem& it, int i, bool force) {
  c_gotoxy(8, int16_t(6 + i));
  if (!it.name[0] && !force) {
    c_textattr(0x1F);
    // 43 blanks cover the 40 columns that a filled row prints, so nothing of an earlier item
    // stays.
    c_printf("%43s", "");
    return;
  }
  c_textattr(ItemAttr(it, i));
  // The name starts at column 10, where SelectItem lays its bar and EditMenuItem its input field.
  // The star marks an item that does not hide partitions of the same kind.
  c_printf("%c %-*.*s ", it.hide_same_kind ? ' ' : '*', 15, 15, it.name);
  c_textattr(FixedDefault(i) ? 0x1B : 0x1F);
  // Hard disks show from 1 (0x80 - 127 = 1, 0x81 gives 2), while a floppy's 0 is printed as it is.
  // Two-digit numbers end up at columns 29 and 37, the places where TypeDiskAndPartition puts its
  // fields.
  c_printf("%5d %7d", it.drive >= 0x80 ? it.drive - 127 : it.drive, it.partition);
  if (it.key_count)
    c_printf("%9d", it.key_count);
  else
    c_printf("%9s", "");
  c_textattr(0x1F);
}

// The one-line menus of the message line: Esc or an unknown key leaves
// them (0).
int LineMenu(const char* const* labels, const int* columns, int n) {
  StatusMsg(nullptr);
  MenuEnd();
  // MENU_STAY is off just for this run and comes back below. MENU_HOTKEY and MENU_NOCASE stay set
  // afterwards, so SelectItem has to clear the hot keys for itself.
  MenuClearFlags(MENU_STAY);
  MenuSetFlags(MENU_HOTKEY | MENU_NOCASE | MENU_ALWAYS);
  MenuSetColors(0x1F, 0x2E);
  for (int i = 0; i < n; ++i) MenuAddItem(columns[i], 23, labels[i], 1);
  int r = MenuRun(1);
  MenuClearFlags(MENU_ALWAYS);
  MenuSetFlags(MENU_STAY);
  StatusMsg(nullptr);
  return r > 0 ? r : 0;
}

// Typed passwords do not stay in memory once they are checked or stored.
// (The form keeps no copy: its work line holds a field's text as it was
// when the field became current, empty for these.)
void Wipe(void* p, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores as dead, since
  // the buffers are not read again.
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

// The key byte of a stored password: 1-255, from a generator seeded from
// the time of day at its first use.
uint8_t RandomKey() {
  static uint32_t state;
  static bool seeded;
  if (!seeded) {
    state = rt::bios::bda_ticks() ^ 0x2545F491u;
    seeded = true;
  }
  uint8_t k;
  // A 0 would read as "no password", so it is drawn again. The byte comes from bits 16-23 because
  // the low bits of such a generator repeat after short periods.
  do {
    state = state * 1103515245u + 12345u;
    k = uint8_t(state >> 16);
  } while (k == 0);
  return k;
}

// An empty string gives true as well, because the loop finds no other character.
bool AllBlanks(const char* s) {
  for (; *s; ++s)
    if (*s != ' ') return false;
  return true;
}

// The disk and partition of the edited copy through the disk list and the
// partition list. -1 when cancelled.
int ChooseDiskAndPartition(PartList* list, BootMenuItem* copy, bool fresh) {
  StatusMsg("%s", kWhichDisk);
  // Row 1 of the disk list is the floppy and hard disks follow from row 2, so drive 0x80
  // preselects 0x80 - 0x7F + 1 = 2. A new item starts on the first hard disk.
  int pre = fresh ? 2 : copy->drive >= 0x80 ? copy->drive - 0x7F + 1 : 1;
  int row = SelectDisk(1, pre);
  if (row < 1) return -1;
  PartState.unsaved = UNSAVED_NONE;
  if (row == 1) {
    copy->drive = 0;
    copy->partition = 0;
    return 0;
  }
  int n = row - 1;
  uint16_t flags = ReadPartTables(HardDisk(n), list, 1);
  if (flags) ReportReadFlags(flags);
  // The flags named here end the choice; after any other flag the list is still offered once the
  // report has been shown.
  if (flags & (READ_BAD_MBR | READ_LIST_FULL | READ_BAD_DISK | READ_EBR_FAILED)) return -1;
  StatusMsg("%s", kWhichPartition);
  int start = 1;
  // The bar opens on the item's present partition, but only if the same disk was picked again; a
  // partition number means nothing on another disk.
  if (!fresh && copy->drive == 0x7F + n)
    for (int i = 0; i < PartState.count; ++i)
      if (list->e[i].rawId && list->e[i].number == copy->partition) start = i + 1;
  int chosen = PartListView(list, start, 0, UsedRow);
  if (chosen < 1) return -1;
  // The copy is written after both choices are made. The second hard disk is n = 2, which gives
  // 0x81; chosen counts from 1, hence the - 1 below.
  copy->drive = uint8_t(0x7F + n);
  copy->partition = uint8_t(list->e[chosen - 1].number);
  return 0;
}

// Expert mode: the disk and partition numbers typed on the item's row.
int TypeDiskAndPartition(BootMenuItem* copy, int index, bool fresh) {
  StatusMsg("%s(0 = %s)", kWhichDisk, kFloppyName);
  // The typed number is 1-based with 0 for the floppy: 0x80 is offered as 1. The limit of 99 keeps
  // 0x7F + disk within a byte (0xE2 at most). Whether such a disk is attached is not looked up.
  uint16_t disk = fresh ? 0 : uint16_t(copy->drive >= 0x80 ? copy->drive - 0x7F : 0);
  c_gotoxy(29, int16_t(6 + index));
  if (InputShort(&disk, 0, 99, 2, uint16_t(IN_ESC | (fresh ? 0 : IN_KEEP))) == KEY_ESC) return -1;
  if (disk == 0) {
    copy->drive = 0;
    copy->partition = 0;
    return 0;
  }
  StatusMsg("%s", kWhichPartition);
  // A floppy item has partition 0, which is outside the field's range of 1-99, so 1 is offered
  // when it is changed to a hard disk.
  uint16_t part = fresh || !copy->partition ? 1 : copy->partition;
  c_gotoxy(37, int16_t(6 + index));
  if (InputShort(&part, 1, 99, 2, uint16_t(IN_ESC | (fresh ? 0 : IN_KEEP))) == KEY_ESC) return -1;
  copy->drive = uint8_t(0x7F + disk);
  copy->partition = uint8_t(part);
  return 0;
}

// Asks for the seconds of the count-down; false on Esc.
bool AskSeconds(uint16_t* seconds) {
  StatusMsg(KV_TEXT("請 輸 入 開 機 等 待 秒 數 (0:不等待，1-99)？ "));
  *seconds = 0;
  // The field accepts 0-99 only, so the -1 for no count-down cannot be typed; SetTimer stores it
  // through its third choice.
  return InputShort(seconds, 0, 99, 2, IN_ESC) != KEY_ESC;
}

// A yes/no question about one item, stored into one of its bytes; 1 when
// the byte changed.
int AskItemFlag(const char* question, size_t offset, uint8_t yes, uint8_t no) {
  int i = SelectItem(1);
  if (!i) return 0;
  // The byte is addressed by its offset in the item, so that one dialog serves several settings.
  // The caller gives the values for yes and no, because never_swap has the opposite sense of its
  // question.
  uint8_t* b = reinterpret_cast<uint8_t*>(&Item(i)) + offset;
  uint8_t old = *b;
  *b = AskYesNo(MSG_QUESTION, question) ? yes : no;
  // Repeating the present answer leaves the byte as it was and is not reported as a change.
  return *b != old;
}

// The hidden-list dialog's state for its row filter.
const BootMenuItem* g_hideItem;
// BIOS number of the disk on show. SetHiddenList sets it before PartListView runs, since
// HiddenListRow is passed nothing but the list and an index.
uint8_t g_hideDrive;

// Hard disk `drive`'s tables, read at most once for a run of pairs.
PartList* g_checkList;
// The drive whose tables g_checkList holds. No drive byte equals -1, so that value forces a fresh
// read.
int g_checkDrive = -1;
bool g_checkReadable;

// The test that CleanHiddenList applies to the pairs. A pair on a disk that is not attached or
// cannot be read counts as gone, and so is dropped from the item.
bool PairExists(uint8_t drive, uint8_t partition) {
  int n = drive - 0x7F;
  if (drive < 0x80 || n > HardDiskCount() || !DiskIsValid(HardDisk(n))) return false;
  // The hidden list is sorted by drive, so pairs of one disk follow each other and share a single
  // read. This holds as long as nothing else refills the list or PartState in between.
  if (drive != g_checkDrive) {
    g_checkDrive = drive;
    uint16_t flags = ReadPartTables(HardDisk(n), g_checkList, 1);
    g_checkReadable = !(flags & (READ_BAD_MBR | READ_BAD_DISK | READ_EBR_FAILED));
  }
  if (!g_checkReadable) return false;
  for (int i = 0; i < PartState.count; ++i)
    if (g_checkList->e[i].rawId && g_checkList->e[i].number == partition) return true;
  return false;
}

void ShowHiddenCount(int n) {
  c_textattr(0x1E);
  if (n >= kMaxHiddenPairs)
    c_printfxy(69, 23, KV_TEXT("  數量已滿"));
  else
    c_printfxy(69, 23, KV_TEXT("  隱藏: %-2d"), n);
  c_textattr(0x1F);
}

}  // namespace

// The rows the hidden-list dialog offers: the work disk's partitions but
// the item's own, those listed always (choosing removes them), the others
// while fewer than 20 are listed.
bool HiddenListRow(const PartList* list, int index) {
  const PartEntry& e = list->e[index];
  if (!e.rawId || e.number < 1) return false;
  // Both numbers must match: partition 2 of another disk may be hidden although the item itself
  // starts partition 2 of its own.
  if (g_hideDrive == g_hideItem->drive && e.number == g_hideItem->partition) return false;
  return FindHiddenPair(g_hideItem, g_hideDrive, uint8_t(e.number)) >= 0 || HiddenCount(g_hideItem) < kMaxHiddenPairs;
}

extern "C" {

void ClearBootMenu() {
  ClearConfig(&MenuConfig);
  MenuUnsaved = 0;
  RedrawFlag = 1;
}

void ShowMenuSummary() {
  const BootMenuHeader& h = Header();
  char num[8];
  const char* value = KV_TEXT("尚未設定");
  // Tested first, because default_item is normally 1 in this mode and would otherwise be shown as
  // a fixed choice.
  if (h.remember_last) {
    value = KV_TEXT("前次選擇");
  } else if (h.default_item) {
    rt::snprintf(num, sizeof num, "%d", h.default_item);
    value = num;
  }
  c_textattr(0x1F);
  c_printfxy(53, 4, "%-16s%-11s", KV_TEXT("默認開機選項："), value);
  char secs[8];
  // wait may point to secs before the buffer is filled; the text is put there by the next line,
  // ahead of the printing.
  const char* wait = h.countdown < 0 ? KV_TEXT("不計時") : h.countdown == 0 ? KV_TEXT("不等待") : secs;
  rt::snprintf(secs, sizeof secs, "%d", h.countdown);
  c_printfxy(53, 5, "%-16s%-11s", KV_TEXT("開機數秒設定："), wait);
  c_printfxy(53, 6, KV_TEXT("軟式磁盤機數：%3d  部"), FloppyCount());
  c_printfxy(53, 7, KV_TEXT("硬式磁盤機數：%3d  部"), HardDiskCount());
  // Every row is drawn, including those past the last item, so that a deleted item's row goes
  // blank.
  for (int i = 1; i <= kMaxBootItems; ++i) ShowItemRow(i, 0);
}

void ShowItemRow(int i, int force) {
  if (i < 1 || i > kMaxBootItems) return;
  // Forcing works only within the list: with 3 items, row 4 stays blank whatever the caller asks.
  DrawItemRow(Item(i), i, force && i <= Header().item_count);
}

int SelectItem(int start) {
  int n = Header().item_count;
  if (n == 0) return 0;
  MenuEnd();
  MenuClearFlags(MENU_HOTKEY | MENU_STAY);
  // When MenuRun ends without a choice and the key was not Esc, the items are added again and the
  // menu goes on. Only Esc leads to 0 from here.
  for (;;) {
    for (int i = 1; i <= n; ++i) {
      MenuSetItemAttr(ItemAttr(Item(i), i));
      MenuAddItem(10, 6 + i, Item(i).name, 1);
    }
    MenuSetItemAttr(0x1F);
    int r = MenuRun(start);
    if (r > 0) return r;
    if (MenuLastKey() == KEY_ESC) return 0;
  }
}

int EditMenuItem(PartList* list, int index) {
  // All changes are made on this copy and stored by the one memcpy near the end, so each cancelled
  // path can simply return and the item stays as it was.
  BootMenuItem copy;
  memcpy(&copy, &Item(index), sizeof copy);
  // An empty name marks a slot that OpenItemSlot has just zeroed; its drive and partition are then
  // no choice of the user's.
  bool fresh = copy.name[0] == 0;
  if (!ExpertMode) {
    RedrawFlag = 1;
    // The frame is redrawn after the disk and partition lists, so this rectangle is saved first
    // and put back on top. It is popped only if the push succeeded.
    bool saved = PushRect(54, 9, 77, 21) != nullptr;
    int r = ChooseDiskAndPartition(list, &copy, fresh);
    DrawMainFrame(1);
    if (saved) PopRect(54, 9, 77, 21);
    ShowMenuSummary();
    // Shows the new disk and partition while the name is being typed. It is forced because a new
    // item has no name yet and would be drawn blank.
    DrawItemRow(copy, index, true);
    StatusMsg(nullptr);
    if (r < 0) {
      ShowItemRow(index, 0);
      return -1;
    }
  } else if (TypeDiskAndPartition(&copy, index, fresh) < 0) {
    ShowItemRow(index, 0);
    return -1;
  }
  // A new floppy item gets its fixed name without a question. In expert mode, or when an existing
  // item is changed, the name is asked for.
  if (fresh && !ExpertMode && copy.drive == 0) {
    memcpy(copy.name, kFloppyName, sizeof kFloppyName);
  } else {
    // Repeats until there is something besides blanks: an empty name would make the item look like
    // an unused slot.
    do {
      StatusMsg(KV_TEXT("請 輸 入 選 單 說 明(英文)， 按 [Esc] 取 消"));
      c_gotoxy(10, int16_t(6 + index));
      if (InputLine(copy.name, 15, IN_ESC | IN_BLANKS | IN_KEEP) == KEY_ESC) {
        StatusMsg(nullptr);
        ShowItemRow(index, 0);
        return -1;
      }
    } while (copy.name[0] == 0 || AllBlanks(copy.name));
    StatusMsg(nullptr);
  }
  memcpy(&Item(index), &copy, sizeof copy);
  ShowItemRow(index, 1);
  return 0;
}

int ModifyItem(PartList* list) {
  int i = SelectItem(1);
  return i ? EditMenuItem(list, i) : -1;
}

int DeleteItem() {
  int i = SelectItem(1);
  if (!i || !AskYesNo(MSG_QUESTION, KV_TEXT("確 定 要 刪 除 此 開 機 選 項 ？"))) return -1;
  RemoveItem(&MenuConfig, i);
  if (Header().item_count == 0) MenuUnsaved = 0;
  ShowMenuSummary();
  return 0;
}

int InsertItem(PartList* list) {
  // With no item or just one there is nothing to pick, and the new item goes to position 1, ahead
  // of the one present.
  int at = Header().item_count < 2 ? 1 : SelectItem(1);
  if (!at) return -1;
  BootMenuHeader before;
  // Opening and removing a slot both touch the default item, so the header is kept whole and a
  // cancelled insert restores it exactly.
  memcpy(&before, &Header(), sizeof before);
  if (!OpenItemSlot(&MenuConfig, at)) return -1;
  // The new slot is all zero, so this setting has to be switched on explicitly.
  Item(at).hide_same_kind = 1;
  ShowMenuSummary();
  if (EditMenuItem(list, at) == 0) {
    ShowMenuSummary();
    return 0;
  }
  // The slot must go before the header comes back: RemoveItem works with the count that includes
  // it, and the restored header already holds the smaller one.
  RemoveItem(&MenuConfig, at);
  memcpy(&Header(), &before, sizeof before);
  ShowMenuSummary();
  return -1;
}

int MoveItem() {
  StatusMsg(KV_TEXT("搬 移 那 一 個 選 項 ？"));
  int from = SelectItem(1);
  if (!from) return -1;
  StatusMsg(KV_TEXT("搬 移 到 那 一 個 選 項 位 置 ？"));
  int to = SelectItem(from);
  StatusMsg(nullptr);
  // Esc at the second question gives 0, which MoveItemTo refuses just as it refuses an unchanged
  // position, so no separate test is needed.
  if (!MoveItemTo(&MenuConfig, from, to)) return -1;
  ShowMenuSummary();
  return 0;
}

int SetTimer() {
  static const char* const labels[] = {"1) 固定默認 ", "2) 儲存上次開機 ", "3) 清除默認 "};
  static const int columns[] = {14, 28, 46};
  BootMenuHeader& h = Header();
  BootMenuHeader before;
  // The result comes from comparing the whole header, so choosing the settings already in force
  // returns 0.
  memcpy(&before, &h, sizeof before);
  uint16_t seconds;
  switch (LineMenu(labels, columns, 3)) {
    case 1: {
      StatusMsg(KV_TEXT("請 選 擇 默 認 開 機 選 項 (ESC:取消)"));
      int d = SelectItem(h.default_item ? h.default_item : 1);
      // Both answers are collected before the header is touched; Esc at either one leaves it as it
      // was.
      if (!d || !AskSeconds(&seconds)) break;
      h.default_item = uint8_t(d);
      h.remember_last = 0;
      h.countdown = int16_t(seconds);
      break;
    }
    case 2:
      if (!AskSeconds(&seconds)) break;
      // Item 1 is the placeholder default of this mode, the same value that RemoveItem,
      // OpenItemSlot and MoveItemTo keep while items remain.
      h.default_item = 1;
      h.remember_last = 1;
      h.countdown = int16_t(seconds);
      break;
    case 3:
      h.default_item = 0;
      h.countdown = -1;
      h.remember_last = 0;
      break;
    default:
      break;
  }
  StatusMsg(nullptr);
  ShowMenuSummary();
  return memcmp(&before, &h, sizeof before) != 0;
}

int SetVirtualKeys() {
  int i = SelectItem(1);
  if (!i) return 0;
  BootMenuItem& it = Item(i);
  // Zeroed because the whole array is stored, including the places behind the last key.
  uint16_t keys[kMaxVirtualKeys] = {};
  int n = 0;
  for (;;) {
    StatusMsg(KV_TEXT("現 在 請 開 始 輸 入 按 鍵 或 組 合 鍵 (Alt-Z:結束)： %d "), n);
    int key = BiosGetKey();
    // Alt-Z as the first key stores an empty list, which is the way to remove the keys. Esc does
    // not cancel here: it is recorded like other keys.
    if (key == KEY_ALT_Z) break;
    // Once the list is full, further keys are dropped with a beep, and the loop still waits for
    // Alt-Z.
    if (n < kMaxVirtualKeys)
      keys[n++] = uint16_t(key);
    else
      c_printf("\x07");  // the bell
  }
  StatusMsg(nullptr);
  it.key_count = uint16_t(n);
  memcpy(it.keys, keys, sizeof keys);
  ShowItemRow(i, 0);
  return 1;
}

int SetPasswords() {
  static const char* const labels[] = {"1)設定系統密碼", "2)清除系統密碼", "3)設定單項密碼", "4)清除單項密碼"};
  static const int columns[] = {14, 30, 46, 62};
  int choice = LineMenu(labels, columns, 4);
  if (!choice) return 0;
  // These two pointers lead to the header's password or, for choices 3 and 4, to an item's, so the
  // code below serves both.
  uint8_t* stored = Header().password;
  uint8_t* key = &Header().password_key;
  int i = 0;
  if (choice >= 3) {
    i = SelectItem(1);
    if (!i) return 0;
    stored = Item(i).password;
    key = &Item(i).password_key;
  }
  int changed = 0;
  if (choice == 2 || choice == 4) {
    if (*key) {
      *key = 0;
      // Clearing the key would be enough to switch the password off; the scrambled bytes are
      // zeroed too, so they don't go along into a saved menu.
      memset(stored, 0, kPasswordLength);
      changed = 1;
      InfoBox(KV_TEXT("完 成 解 除 通 行 碼 ！"));
    } else {
      InfoBox(KV_TEXT("尚 未 設 定 通 行 碼 ！"));
    }
  } else {
    char first[kPasswordLength + 1], second[kPasswordLength + 1];
    memset(first, 0, sizeof first);
    memset(second, 0, sizeof second);
    StatusMsg(KV_TEXT("請 輸 入 密 碼 ："));
    // An empty first entry counts as cancelled, so a password of no characters cannot be set.
    bool ok = InputLine(first, kPasswordLength, IN_PASSWORD | IN_ESC | IN_BLANKS) != KEY_ESC && first[0];
    if (ok) {
      StatusMsg(KV_TEXT("再 輸 入 一 次 ："));
      ok = InputLine(second, kPasswordLength, IN_PASSWORD | IN_ESC | IN_BLANKS) != KEY_ESC;
    }
    StatusMsg(nullptr);
    bool differ = ok && strcmp(first, second) != 0;
    uint8_t padded[kPasswordLength];
    // The password is padded with zeros to its full length, because ScramblePassword gets no
    // length and the stored field has a fixed size.
    memset(padded, 0, sizeof padded);
    if (ok && !differ) memcpy(padded, first, strlen(first));
    // Both entries are wiped before the error message can wait for the user, and on the cancelled
    // paths as well.
    Wipe(first, sizeof first);
    Wipe(second, sizeof second);
    if (differ) {
      ErrorMsg(15);
    } else if (ok) {
      *key = RandomKey();
      ScramblePassword(padded, *key, stored);
      changed = 1;
    }
    Wipe(padded, sizeof padded);
  }
  // A system password changes the colour of all items, so everything is redrawn; an item's own
  // password affects one row.
  if (i) ShowItemRow(i, 0);
  else ShowMenuSummary();
  return changed;
}

int SetDriveSwapItem() {
  // The byte has the opposite sense of the question, so yes stores 0 and no stores 1.
  return AskItemFlag("開機時設為第一部硬盤 (用INT 13h)？\nDOS、Windows 專用。", offsetof(BootMenuItem, never_swap), 0, 1);
}

int SetHideSameType() {
  int r = AskItemFlag("開 機 時 隱 藏 同 類 主 分 區 ？", offsetof(BootMenuItem, hide_same_kind), 1, 0);
  // The answer shows as the star in front of the name, which has to be redrawn.
  ShowMenuSummary();
  return r;
}

int SetKeepActive() {
  return AskItemFlag("保持活動分區在前次開機狀態？", offsetof(BootMenuItem, keep_active), 1, 0);
}

int SetHiddenList(PartList* list) {
  StatusMsg(KV_TEXT("請 選 擇 欲 設 定 之 選 項 (ESC:取消)"));
  int i = SelectItem(1);
  StatusMsg(nullptr);
  if (!i) return 0;
  RedrawFlag = 1;
  BootMenuItem& it = Item(i);
  int before = HiddenCount(&it);
  g_checkList = list;
  // Other dialogs may have refilled the list since the last use, so the remembered drive is
  // dropped.
  g_checkDrive = -1;
  // Pairs whose partition is gone are removed at once, and that alone is a change: 5 pairs cut to
  // 4 return 1 even if the user then leaves with Esc.
  int changed = CleanHiddenList(&it, PairExists) != before;
  g_hideItem = &it;
  bool done = false;
  while (!done) {
    int r = SwitchWorkDisk(list);
    if (r != 0) break;
    DiskObject* work = WorkDisk();
    if (!DiskIsValid(work)) continue;
    g_hideDrive = uint8_t(work->biosDrive);
    int row = 1;
    for (;;) {
      // The listed partitions stand out as marked rows while the list is up.
      uint8_t marks[MAX_PART_ENTRIES];
      // The marks of the list are borrowed to show which partitions are hidden. The real ones are
      // saved here and put back right after the view, before the choice is handled.
      for (int k = 0; k < PartState.count; ++k) {
        PartEntry& e = list->e[k];
        marks[k] = e.mark;
        if (e.rawId && e.number > 0) e.mark = FindHiddenPair(&it, g_hideDrive, uint8_t(e.number)) >= 0;
      }
      StatusMsg(KV_TEXT("[Esc]:結束， [TAB]:切換硬盤"));
      ShowHiddenCount(HiddenCount(&it));
      int chosen = PartListView(list, row, 0, HiddenListRow);
      for (int k = 0; k < PartState.count; ++k) list->e[k].mark = marks[k];
      if (chosen > 0) {
        row = chosen;
        uint8_t part = uint8_t(list->e[chosen - 1].number);
        // Choosing a row toggles it: if there was no pair to remove, it is added. HiddenListRow
        // offers no new rows when the list is full, so the add has room.
        if (!RemoveHiddenPair(&it, g_hideDrive, part)) AddHiddenPair(&it, g_hideDrive, part);
        changed = 1;
        continue;
      }
      // Esc ends the dialog. Any other key that closes the view leaves only the inner loop, and
      // SwitchWorkDisk is asked for a disk again.
      if (MenuLastKey() == KEY_ESC) done = true;
      break;
    }
  }
  StatusMsg(nullptr);
  return changed;
}

}  // extern "C"

}  // namespace kv
