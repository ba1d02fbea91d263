// The FAT tools' menu and dialogs (kv/fatscreens.h).
#include "kv/app.h"
#include "kv/bios.h"
#include "kv/codetext.h"
#include "kv/conio.h"
#include "kv/disk.h"
#include "kv/dosfile.h"
#include "kv/fatscreens.h"
#include "kv/fattools.h"
#include "kv/format.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/partedit.h"
#include "kv/region.h"
#include "kv/sectedit.h"
#include "kv/tables.h"

namespace kv {

namespace {

// The item last chosen, counted from 1; the menu opens on it again, even after it was closed.
int g_item = 1;

uint32_t StartOf(const PartEntry* e) { return PartStartLba(e); }

void SetType(PartEntry* e, uint16_t type) {
  e->rawId = e->effId = type;
  // A positive mark is already pending work and is kept.
  if (PartState.unsaved <= 0) PartState.unsaved = UNSAVED_CHANGED;
}

// ---- time, for a new volume's serial ----

uint32_t DaysFrom1970(uint32_t y, uint32_t m, uint32_t d) {
  static const uint16_t kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // (y - 1969) / 4 counts the leap days of past years, and the next line adds this year's once
  // February is over. For 1 March 2024: 19710 + 13 + 59 + 0 + 1 = 19783. Every fourth year is
  // taken as a leap year, which holds from 1970 to 2099.
  uint32_t days = (y - 1970) * 365 + (y - 1969) / 4 + kBefore[(m - 1) % 12] + d - 1;
  if (m > 2 && y % 4 == 0) ++days;
  return days;
}

// DOS function 2Ah gives the year in CX and month and day in DH and DL; 2Ch gives hours, minutes
// and seconds in CH, CL and DH. The result is in the clock's local time.
uint32_t SecondsNow() {
  IntRegs r{};
  r.ah = 0x2A;
  CallInt(0x21, &r, nullptr);
  uint32_t days = DaysFrom1970(r.cx, r.dh, r.dl);
  r = IntRegs{};
  r.ah = 0x2C;
  CallInt(0x21, &r, nullptr);
  return days * 86400u + r.ch * 3600u + r.cl * 60u + r.dh;
}

// ---- Esc and progress while the disk is walked ----

bool EscPressed() { return KeyReady() && GetKey() == KEY_ESC; }

// Shows the sectors left; a nonzero result makes SearchSectors stop. A waiting key other than Esc
// is taken and dropped.
int SearchPoll(uint32_t left) {
  c_textattr(0x1E);
  c_printfxy(13, 23, "%lu ", (unsigned long)left);
  c_textattr(0x1F);
  return EscPressed();
}

uint32_t g_scanned;
int RepairPoll(uint32_t left) {
  StatusMsg("%lu ", (unsigned long)left);
  // FindFats polls every 256 sectors, so the second display changes on every 16th call.
  // RepairBootSector sets the counter to 0 before each scan.
  if ((g_scanned += 256) % 4096 == 0) {
    c_textattr(0x1E);
    c_printfxy(13, 23, "%lu", (unsigned long)left);
    c_textattr(0x1F);
  }
  return EscPressed();
}

void FormatProgress(uint32_t done, uint32_t total) {
  // The text is four characters wide and the four backspaces put the cursor back on its start, so
  // the next call overwrites it. The product is made in 64 bits, and a total of 0 is not divided
  // by.
  c_printf("%3d%%\b\b\b\b", int(uint64_t(done) * 100 / (total ? total : 1)));
}

// ---- cluster chains ----

// The cluster to start from, on the message line: true when one up to the
// last data cluster was given (Esc or nothing: false).
bool AskCluster(const FatVolume* v, uint32_t* cluster) {
  // Entries past the last data cluster stand for no sectors of the volume.
  uint32_t count = FatEntryCount(v);
  // Clusters are numbered from 2, so the last one is clusters + 1 and the prompt shows count - 1.
  if (count > v->clusters + 2) count = v->clusters + 2;
  for (;;) {
    StatusMsg(KV_TEXT("請 輸 入 磁 簇 編 號(0-%lu)： "), (unsigned long)(count - 1));
    char text[11] = {};
    int key = InputLine(text, 10, IN_ESC | IN_DIGITS);
    StatusMsg(nullptr);
    if (key == KEY_ESC || !text[0]) return false;
    // Ten digits can exceed 32 bits, so the number is gathered in 64 and compared before it is
    // narrowed.
    uint64_t n = 0;
    for (const char* p = text; *p; ++p) n = n * 10 + uint32_t(*p - '0');
    // A number that is too large brings the prompt back. 0 and 1 are accepted and lead to the root
    // directory.
    if (n < count) {
      *cluster = uint32_t(n);
      return true;
    }
  }
}

// The ByteSink for files: ctx is the open file, and a count below size makes SaveClusterChain stop
// with -3.
uint32_t FileSink(void* ctx, const void* data, uint32_t size) {
  return uint32_t(d_fwrite(data, 1, size, static_cast<rt::File*>(ctx)));
}

// The volume of the entry and the chain's first cluster: 0, -1 read error,
// -4 not FAT, 1 no cluster given.
int OpenChain(PartEntry* e, FatVolume* v, uint32_t* cluster) {
  int k = ReadFatVolume(StartOf(e), FatDataBuffer, v);
  // Not FAT becomes -4 here, because SaveChainDialog uses -2 for a file that could not be created.
  if (k < 0) return k == -1 ? -1 : -4;
  return AskCluster(v, cluster) ? 0 : 1;
}

// 0, -1 read error, -2 file not created, -3 short write, -4 not FAT, 1 not asked.
int SaveChainDialog(PartEntry* e) {
  FatVolume v;
  uint32_t cluster;
  if (int k = OpenChain(e, &v, &cluster)) return k;
  char name[43] = {};
  // Asked before the file is opened, so backing out creates nothing; the menu shows no message for
  // 1.
  if (!InputFileName(name, 42) || !CanWriteFile(name)) return 1;
  rt::File* f = d_fopen(name, "wb");
  if (!f) return -2;
  int r = SaveClusterChain(&v, cluster, FileSink, f);
  // Closed after a failure too; the file then keeps the part written so far.
  d_fclose(f);
  return r;
}

// 0, -1 read error, -4 not FAT, 1 not asked.
int ShowClusterChain(PartEntry* e) {
  FatVolume v;
  uint32_t cluster;
  if (int k = OpenChain(e, &v, &cluster)) return k;
  ChainWalk w;
  ChainStart(&w, &v, cluster);
  for (;;) {
    uint32_t lba = v.start + ClusterToSector(&v, w.cluster);
    // cluster is the number the user gave: below 2, the whole walk is in the root directory. On
    // FAT32 the root can also be reached by its real number.
    bool root = cluster < 2 || (v.kind == 32 && w.cluster == v.rootCluster);
    // A later cluster of a subdirectory has no dot entries, so it opens in the hex view.
    SectorEditorAt(lba, root || IsDirCluster(lba) ? VIEW_DIRECTORY : VIEW_HEX);
    if (!ChainNext(&w)) break;
    if (!AskYesNo(MSG_QUESTION, KV_TEXT("繼 續 顯 示 下 一 個 磁 簇 鏈 結 ？"))) return 0;
  }
  InfoBox(KV_TEXT("後 方 已 無 鏈 結。"));
  return 0;
}

// area is 0 for the boot sector, 1 and 2 for the FATs and 3 for the root directory, in the order
// of menu items 3 to 6.
void ShowFatArea(int area, PartEntry* e) {
  FatVolume v;
  int k = ReadFatVolume(StartOf(e), FatDataBuffer, &v);
  if (k == -1) return ErrorMsg(23);
  if (k < 0) return ErrorMsg(21);
  uint32_t at = area == 0 ? 0 : area == 1 ? v.reserved : area == 2 ? v.reserved + v.fatSectors
                                                             : ClusterToSector(&v, 0);
  SectorEditorAt(v.start + at, area == 0 ? VIEW_BOOT : area == 3 ? VIEW_DIRECTORY : VIEW_HEX);
}

// ---- the partition search ----

// Q stop (0), N forward (1), P backward (-1).
int AskSearchDirection() {
  // The area under the box may fail to be saved; it is then not restored either.
  bool saved = PushRect(21, 9, 62, 16) != nullptr;
  DrawMsgBox(KV_TEXT("交  談"), KV_TEXT("[P]: 找上一個， [N]: 找下一個"), KV_TEXT("[ 按 Q 停 止 搜 尋 ]"));
  int r;
  for (;;) {
    int key = GetKey();
    if (key == 'q' || key == 'Q') { r = 0; break; }
    if (key == 'n' || key == 'N') { r = 1; break; }
    if (key == 'p' || key == 'P') { r = -1; break; }
  }
  if (saved) PopRect(21, 9, 62, 16);
  return r;
}

// Alternates between searching and showing: each hit opens in the sector editor, then the user
// picks a direction or stops. An Esc during the search skips the editor but asks the same
// question. Running off either end of the partition finishes the search.
void SearchPartition(PartEntry* e, SectorTest test, const void* data, int view) {
  uint32_t first = StartOf(e), last = PartEndLba(e), lba = first, found = first;
  int direction = 1;
  for (;;) {
    int r = SearchSectors(lba, direction, first, last, test, data, FatDataBuffer, &found, SearchPoll);
    if (r == 1) {
      InfoBox(KV_TEXT("搜 尋 完 畢 ！"));
      return;
    }
    if (r == 0) SectorEditorAt(found, view);
    direction = AskSearchDirection();
    if (!direction) return;
    // Past the sector found; an Esc goes on from where the walk stood.
    lba = r == 0 ? found + uint32_t(direction) : found;
  }
}

void SearchDirectory(PartEntry* e) {
  StatusMsg(KV_TEXT("請輸入一個存在於目錄下的檔名： "));
  char text[13] = {};
  int key = InputLine(text, 12, IN_ESC);
  StatusMsg(nullptr);
  if (key == KEY_ESC || !text[0]) return;
  static char name[11];
  // Brings the typed name into the padded form that HasDirName compares; the 11 bytes have no
  // terminator.
  MakeDirName(text, name);
  SearchPartition(e, HasDirName, name, VIEW_DIRECTORY);
}

// ---- FAT copy ----

void CopyFatDialog(PartEntry* e, int from, int to) {
  if (MustSaveFirst(PartState.unsaved)) return;
  if (!AskYesNo(MSG_NOTICE, KV_TEXT("您 確 定 要 進 行 FAT 複 製 ？"))) return;
  // Ctrl-Break is off while the FAT is written, so that it cannot cut the copy short. No path
  // returns before CtrlBreakOn.
  CtrlBreakOff();
  FatVolume v;
  int k = ReadFatVolume(StartOf(e), FatDataBuffer, &v);
  int r = k < 0 ? k : CopyFat(&v, from, to, PartSectors(e));
  CtrlBreakOn();
  if (r == -1) ErrorMsg(23);
  else if (k >= 0 && r == -2) ErrorMsg(26);
  else if (r) ErrorMsg(21);
  else InfoBox(KV_TEXT("拷貝完畢！"));
}

// Whether a partition type suits a FAT volume of the kind.
bool TypeFits(int kind, uint16_t id) {
  // FAT12 and FAT16 share one set, so a type meant for the one is accepted for the other.
  return kind == 32 ? id == 0x0B || id == 0x0C : id == 0x01 || id == 0x04 || id == 0x06 || id == 0x0E;
}

// The type a FAT volume of the kind gets on this entry.
uint16_t TypeFor(int kind, const PartEntry* e, uint32_t sectors) {
  // The partition table's CHS fields end at cylinder 1023; a partition numbered 1 to 4 that goes
  // beyond gets an LBA type, 0Ch or 0Eh.
  bool high = e->endCyl > 1023 && e->number >= 1 && e->number <= 4;
  if (kind == 32) return high ? 0x0C : 0x0B;
  if (high) return 0x0E;
  // 2048 sectors of 512 bytes are 1 MB, so 06h starts at 65536 sectors, and 65535 still gives 04h.
  return kind == 12 ? 0x01 : sectors / 2048 >= 32 ? 0x06 : 0x04;
}

// The label of menu item i (0-14) into buffer (M_ITEM_SIZE bytes).
void ItemLabel(int i, char* b) {
  switch (i) {
    case 0: KV_TEXT_TO(b, M_ITEM_SIZE, "1.  分 區 參 考 復 原  "); break;
    case 1: KV_TEXT_TO(b, M_ITEM_SIZE, "2.  快 速 格 式 化     "); break;
    case 2: KV_TEXT_TO(b, M_ITEM_SIZE, "3.  顯 示 引 導 扇 區  "); break;
    case 3: KV_TEXT_TO(b, M_ITEM_SIZE, "4.  顯 示 第 一 份 FAT "); break;
    case 4: KV_TEXT_TO(b, M_ITEM_SIZE, "5.  顯 示 第 二 份 FAT "); break;
    case 5: KV_TEXT_TO(b, M_ITEM_SIZE, "6.  顯 示 根 目 錄 區  "); break;
    case 6: KV_TEXT_TO(b, M_ITEM_SIZE, "7.  顯 示 磁 簇 內 容  "); break;
    case 7: KV_TEXT_TO(b, M_ITEM_SIZE, "8.  儲 存 磁 簇 鏈 結  "); break;
    case 8: KV_TEXT_TO(b, M_ITEM_SIZE, "9.  挽 救 引 導 扇 區  "); break;
    case 9: KV_TEXT_TO(b, M_ITEM_SIZE, "A.  檢 驗 引 導 扇 區  "); break;
    case 10: KV_TEXT_TO(b, M_ITEM_SIZE, "B.  搜 尋 引 導 扇 區  "); break;
    case 11: KV_TEXT_TO(b, M_ITEM_SIZE, "C.  搜 尋 目 錄 區     "); break;
    case 12: KV_TEXT_TO(b, M_ITEM_SIZE, "D.  搜 尋 疑 似 FAT 區 "); break;
    case 13: KV_TEXT_TO(b, M_ITEM_SIZE, "E.  拷 貝 FAT1 到 FAT2 "); break;
    case 14: KV_TEXT_TO(b, M_ITEM_SIZE, "F.  拷 貝 FAT2 至 FAT1 "); break;
  }
}

}  // namespace

// Takes the partition's size from its boot sector. The start stays, the end cylinder and type may
// change, and all of it happens in memory only. Returns 1 when something changed, otherwise 0.
int RestoreSizeFromBoot(PartList* list, int index) {
  PartEntry* e = &list->e[index];
  if (!AskYesNo(MSG_QUESTION, KV_TEXT("欲參考啟動磁區的內容來還原分區大小？\n如果不是 DOS 引導扇區此動作將無效！"))) return 0;
  DiskObject* d = WorkDisk();
  uint32_t start = StartOf(e);
  if (WorkReadLba(start, 1, FatDataBuffer)) return 0;
  int kind = FatDataBuffer[510] == 0x55 && FatDataBuffer[511] == 0xAA ? FatKindOf(FatDataBuffer) : 0;
  if (!kind) {
    ErrorMsg(21);
    return 0;
  }
  const uint8_t* b = FatDataBuffer;
  uint32_t size = uint32_t(b[0x13] | b[0x14] << 8);
  if (!size) size = uint32_t(b[0x20] | b[0x21] << 8 | b[0x22] << 16 | uint32_t(b[0x23]) << 24);
  uint64_t left = d->totalSectors - start;
  // The size in the boot sector is held to the end of the disk, and to at least one sector so that
  // the last sector is not before the first.
  if (size > left) size = uint32_t(left);
  if (size == 0) size = 1;
  uint32_t endCyl, h, s;
  // Only the end cylinder is kept and compared; head and sector are not used.
  LbaToUncappedChs(start + size - 1, &endCyl, &h, &s, d);
  bool changed = endCyl != e->endCyl;
  e->endCyl = endCyl;
  // Must follow the new endCyl, since TypeFor reads it to choose between the plain and LBA types.
  uint16_t type = TypeFor(kind, e, size);
  if (type != e->effId) {
    e->rawId = e->effId = type;
    changed = true;
  }
  if (!changed) {
    InfoBox(KV_TEXT("此分區容量已是正確的，不需調整！"));
    return 0;
  }
  // The new end can open gaps or run into a neighbour, so overlaps and free entries are worked out
  // again before the consistency flag is read.
  CompactPartList(list);
  MarkOverlaps(list);
  AddFreeEntries(list);
  if (PartState.consistent) InfoBox(KV_TEXT("分區調整完畢，但尚未儲存！"));
  else WarnBox(KV_TEXT("分區調整完畢，但發現有分區重疊！"));
  return 1;
}

// Returns 0 when formatted, 1 when declined, 2 when changes must be saved first, 3 when the size
// suits no FAT format and -2 for other failures. The menu adds no message for 2.
int ConfirmQuickFormat(PartList* list, int index) {
  if (MustSaveFirst(PartState.unsaved)) return 2;
  if (!AskYesNo(MSG_NOTICE, KV_TEXT("此 格 式 化 不 檢 查 損 壞 扇 區，\n您 確 定 要 進 行 格 式 化 ？"))) return 1;
  PartEntry* e = &list->e[index];
  // A boot signature suggests a file system is there already, so a second question is asked; a key
  // other than Y declines.
  if (WorkReadLba(StartOf(e), 1, FatDataBuffer) == 0 && FatDataBuffer[510] == 0x55 && FatDataBuffer[511] == 0xAA) {
    int key = MsgBox(KV_TEXT("危  險"), KV_TEXT("此 分 區 早 有 存 在 檔 案 系 統 ！\n仍 確 定 要 進 行 格 式 化 ？"), KV_TEXT("(Y)確定   (N)取消"), 1);
    if (key != 'y' && key != 'Y') return 1;
  }
  StatusMsg(KV_TEXT("正 在 進 行 格 式 化， 已 完 成  "));
  // Formatting rewrites the FATs, so a sector cached before would be out of date.
  FatCacheReset();
  int r = QuickFormat(list, index, SecondsNow(), FormatProgress);
  StatusMsg(nullptr);
  if (r == FORMAT_TOO_SMALL || r == FORMAT_TOO_LARGE) return 3;
  return r ? -2 : 0;
}

// More than a check: on FAT32 it may overwrite the backup boot sector with the main one, and it
// may correct the partition type in memory. Returns -1 when there is no readable FAT volume, the
// CheckFats codes, or -5 when the backup cannot be written.
int CheckBootSector(PartList* list, int index) {
  PartEntry* e = &list->e[index];
  FatVolume v;
  if (ReadFatVolume(StartOf(e), FatDataBuffer, &v) < 0) return -1;
  // Taken now, because CheckFats reuses FatDataBuffer. The field has this meaning on FAT32 alone,
  // where it is used below.
  uint32_t bk = uint32_t(FatDataBuffer[0x32] | FatDataBuffer[0x33] << 8);
  StatusMsg(KV_TEXT("比 較 兩 份 FAT 是 否 相 等．．．"));
  int result = CheckFats(&v);
  StatusMsg(nullptr);
  // When the FATs differ, it leaves before the backup or the type is touched.
  if (result == -4) return -4;
  if (v.kind == 32) {
    // The backup boot sector lies in the reserved sectors, as the size fix
    // writes it too: a field naming a sector beyond them (FAT or data) is
    // not followed.
    uint32_t backup = v.start + bk;
    // The main sector is read again, as CheckFats has overwritten it. A field of 0 means no
    // backup.
    if (bk && bk < v.reserved && WorkReadLba(v.start, 1, FatDataBuffer) == 0 &&
        WorkReadLba(backup, 1, FatSectorBuffer) == 0) {
      // FatSectorBuffer now holds the backup boot sector, not a FAT sector.
      FatCacheReset();
      bool same = true;
      for (int i = 0; i < 512 && same; ++i) same = FatDataBuffer[i] == FatSectorBuffer[i];
      if (!same && WorkWriteLba(backup, 1, FatDataBuffer)) return -5;
    }
  }
  if (!TypeFits(v.kind, e->effId)) {
    SetType(e, TypeFor(v.kind, e, PartSectors(e)));
    InfoBox(KV_TEXT("系統 ID 被修正，但尚未儲存 ！"));
  }
  return result;
}

// Rebuilds the boot sector from the places of the two FATs, using nothing of the old one. Returns
// 0 when written, 1 when stopped, -1 for a write error and -2 when no pair of FATs or no fitting
// layout is found.
int RepairBootSector(PartList* list, int index) {
  if (!CheckPartState(PartState.consistent)) return 1;
  PartEntry* e = &list->e[index];
  uint32_t start = StartOf(e), sectors = PartSectors(e);
  FatsFound f{};
  g_scanned = 0;
  int r = FindFats(start, sectors, &f, RepairPoll);
  StatusMsg(nullptr);
  if (r == 1) {
    MsgUserBreak();
    return 1;
  }
  FatLayout l;
  if (r || LayoutFromFats(sectors, &f, &l)) return -2;
  // A type of the volume's kind stays; another becomes the kind's.
  if (!TypeFits(l.kind, e->effId)) SetType(e, TypeFor(l.kind, e, sectors));
  // The partition tables go first, including a type that CheckBootSector has just corrected; if
  // they cannot be written, the boot sector is left alone.
  if (PartState.unsaved) {
    if (WritePartTables(list, 0, 0)) return -1;
    PartState.unsaved = 0;
  }
  DiskObject* d = WorkDisk();
  // lastHead counts from 0, so one more gives the number of heads. The clock supplies the volume's
  // serial.
  FatFormatTarget t{start, start, uint16_t(d->sectorsPerTrack), uint16_t(d->lastHead + 1), SecondsNow()};
  return WriteRebuiltBoot(&l, &t) ? -1 : 0;
}

void FatToolsMenu(PartList* list, int index) {
  static const int16_t kRows[] = {6, 13, 0};
  // Rows 6 and 13 are left out, as kRows names them for the window.
  static const uint8_t kY[15] = {4, 5, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20};
  PartEntry* e = &list->e[index];
  // One saved screen is held at the top of each turn of the loop; every way out pops it.
  if (!PushScreen()) return;
  for (;;) {
    DrawWindow(35, 3, 62, 21, kRows);
    MenuEnd();
    MenuClearFlags(MENU_WRAP | MENU_STAY);
    MenuSetFlags(MENU_NOCASE | MENU_HOTKEY | MENU_ALWAYS);
    MenuSetColors(0x4F, 0x1E);
    for (int i = 0; i < 15; ++i) {
      char* label = AllocSpace();
      ItemLabel(i, label);
      MenuAddItem(37, kY[i], label, 1);
    }
    int item = MenuRun(g_item);
    if (item <= 0 || item > 15) break;
    g_item = item;
    // The partition tool's screen under each action.
    PopScreen();
    // Saved again at once, so that the pop after the action brings back the screen without the
    // menu.
    PushScreen();
    int r;
    switch (item) {
      case 1:
        if (RestoreSizeFromBoot(list, index)) {
          // The list may have been rearranged, so the menu closes instead of going on with e and
          // index.
          PartState.unsaved = UNSAVED_CREATED;
          PopScreen();
          return;
        }
        break;
      case 2:
        r = ConfirmQuickFormat(list, index);
        if (r == 0) InfoBox(KV_TEXT("格 式 化 完 畢！"));
        else if (r == 1) MsgCancelled();
        else if (r == 3) ErrorBox(KV_TEXT("分 區 大 小 不 適 合 FAT 格 式 ！"));
        else if (r == -2) ErrorMsg(23);
        break;
      case 3: case 4: case 5: case 6:
        // Items 3 to 6 become areas 0 to 3.
        ShowFatArea(item - 3, e);
        break;
      case 7:
        r = ShowClusterChain(e);
        if (r == -1) ErrorMsg(7);
        else if (r < 0) ErrorMsg(21);
        break;
      case 8:
        r = SaveChainDialog(e);
        if (r == -1) ErrorMsg(7);
        else if (r == -2) ErrorMsg(8);
        else if (r == -3) ErrorMsg(18);
        else if (r == -4) ErrorMsg(21);
        break;
      case 9:
        if (MustSaveFirst(PartState.unsaved)) break;
        if (!AskYesNo(MSG_NOTICE, KV_TEXT("確 定 要 嘗 試 修 復 引 導 扇 區？"))) {
          MsgCancelled();
          break;
        }
        // Any result but 0 leads to the repair, even when just the FATs differ.
        if (CheckBootSector(list, index) == 0) {
          InfoBox(KV_TEXT("這 個 DOS 引 導 扇 區 是 正 確 的！"));
          break;
        }
        r = RepairBootSector(list, index);
        // A result of 1 has been explained to the user already and gets no message here.
        if (r == -1) ErrorMsg(23);
        else if (r == -2) ErrorMsg(26);
        else if (r == 0) InfoBox(KV_TEXT("嘗 試 修 復 完 畢！"));
        break;
      case 10:
        r = CheckBootSector(list, index);
        if (r == 0) InfoBox(KV_TEXT("這 個 DOS 引 導 扇 區 是 正 確 的！"));
        else if (r == -4) ErrorMsg(31);
        else if (r == -3 || r == -2) ErrorMsg(30);
        else if (r == -5) ErrorMsg(17);
        else ErrorMsg(26);
        break;
      case 11:
        SearchPartition(e, IsBootSectorLike, nullptr, VIEW_BOOT);
        break;
      case 12:
        SearchDirectory(e);
        break;
      case 13:
        SearchPartition(e, IsFatSectorLike, nullptr, VIEW_HEX);
        break;
      case 14: case 15:
        // Item 14 copies the first FAT over the second, item 15 the second over the first.
        CopyFatDialog(e, item == 14 ? 1 : 2, item == 14 ? 2 : 1);
        break;
    }
    PopScreen();
    PushScreen();
  }
  PopScreen();
}

}  // namespace kv
