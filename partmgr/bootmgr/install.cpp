// The boot manager's installer: writes the loader sector, the kernel's data
// (the menu being edited, in KernelData) and its code with the drive-swap
// hook to a type-20h partition, the MBR track of a hard disk or a floppy.
// The code image's bytes come from the image itself (KernelCodeByte); the
// loader's and the hook's lie in this code's segment (kv/codetext.h).
#include "common/disk.h"
#include "kv/bootmgr.h"
#include "kv/codetext.h"
#include "kv/conio.h"
#include "kv/editor.h"
#include "kv/image.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/partedit.h"
#include "kv/parttype.h"
#include "kv/region.h"
#include "kv/tables.h"

extern "C" uint8_t KernelData[];

namespace kv {

extern const uint8_t LoaderImage[512];
extern const uint8_t HookImage[kHookSize];

void (*InstallRedrawHook)(int phase) = nullptr;

namespace {

constexpr uint16_t kSector = 512;

uint16_t CodeImageSize() { return KernelCodeSize(); }

void Wr16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Wr32(uint8_t* p, uint32_t v) {
  Wr16(p, uint16_t(v));
  Wr16(p + 2, uint16_t(v >> 16));
}

// Code sector i: the code image, then the hook, then zeros.
void CodeSector(uint16_t i, uint8_t* out) {
  uint16_t size = CodeImageSize();
  uint32_t at = uint32_t(i) * kSector;
  for (uint16_t k = 0; k < kSector; ++k, ++at) {
    uint8_t b = 0;
    if (at < size) b = KernelCodeByte(uint16_t(at));
    else if (at < uint32_t(size) + kHookSize) CodeBytesTo(CodeSegment(), &b, &HookImage[at - size], 1);
    out[k] = b;
  }
}

uint8_t g_buffer[kSector];

// Type IDs of the disk overlays, whose code lives in track 0.
bool IsOverlayType(uint8_t t) { return t == 0x54 || t == 0x55; }

}  // namespace

extern "C" {

uint16_t KernelCodeSectors() { return uint16_t((CodeImageSize() + kHookSize + kSector - 1) / kSector); }
uint16_t KernelDataSectors() { return uint16_t((kKernelDataSize + kSector - 1) / kSector); }
uint16_t KernelSectors() { return uint16_t(1 + KernelDataSectors() + KernelCodeSectors()); }

}  // extern "C"

int CheckForeignLoader(const uint8_t* sector) {
  for (int at = 3; at <= 7; ++at) {
    const uint8_t* p = sector + at;
    if ((p[0] == 'L' && p[1] == 'I' && p[2] == 'L' && p[3] == 'O') ||
        (p[0] == 'G' && p[1] == 'R' && p[2] == 'U' && p[3] == 'B'))
      return 1;
  }
  return 0;
}

// Track 0 of a hard disk is free for the kernel when sector 0's table names
// no partition starting inside it and neither a protective entry nor a disk
// overlay, whose code or tables live there.
int MbrTrackFree(const uint8_t* mbr, uint32_t sectorsPerTrack) {
  for (int j = 0; j < 4; ++j) {
    const uint8_t* e = mbr + 0x1BE + 16 * j;
    uint8_t type = e[4];
    if (type == 0) continue;
    uint32_t start = uint32_t(e[8]) | uint32_t(e[9]) << 8 | uint32_t(e[10]) << 16 | uint32_t(e[11]) << 24;
    if (type == 0xEE || IsOverlayType(type) || start < sectorsPerTrack) return 0;
  }
  return 1;
}

int WriteKernelImage(InstallTarget* t) {
  uint16_t code = KernelCodeSectors(), data = KernelDataSectors();
  DiskObject* d = t->disk;
  SetWorkDisk(d);
  BootMenuHeader& h = reinterpret_cast<BootMenuConfig*>(KernelData + kMenuConfigOff)->header;
  bool hard = d->flags & DISK_HARD;
  h.boot_drive = uint8_t(d->biosDrive);
  h.place = t->place;
  WorkReset();
  uint32_t l = PartStartLba(&t->entry);
  if (t->place == kPlaceMbrTrack && KernelSectors() > d->sectorsPerTrack) return kInstallTrackShort;
  if (WorkReadLba(l, 1, g_buffer) != 0) return kInstallIoFailed;
  if (t->place == kPlaceMbrTrack && !MbrTrackFree(g_buffer, d->sectorsPerTrack)) return kInstallTrackShort;
  CodeBytesTo(CodeSegment(), g_buffer, LoaderImage, kLoaderImageSize);
  if (t->place != kPlaceMbrTrack)
    for (uint16_t i = kLoaderImageSize; i < kSector; ++i) g_buffer[i] = 0;
  g_buffer[0x1FE] = 0x55;
  g_buffer[0x1FF] = 0xAA;
  g_buffer[kLoaderCodeSectors] = uint8_t(code);
  g_buffer[kLoaderDataSectors] = uint8_t(data);
  h.code_sectors = uint8_t(code);
  h.data_sectors = uint8_t(data);
  g_buffer[kLoaderDrive] = hard ? uint8_t(d->biosDrive) : 0;
  // The CHS address of the first data sector (the sector after the
  // loader's, on the next head or cylinder when the loader ends a track).
  uint32_t cyl, head, sec;
  LbaToUncappedChs(l + 1, &cyl, &head, &sec, d);
  Wr16(g_buffer + kLoaderCylinder, cyl > 0xFFFF ? 0xFFFF : uint16_t(cyl));
  g_buffer[kLoaderHead] = uint8_t(head);
  g_buffer[kLoaderSector] = uint8_t(sec);
  Wr32(g_buffer + kLoaderDataLba, l + 1);
  h.data_lba = l + 1;
  h.code_lba = l + 1 + data;
  if (WorkWriteLba(l, 1, g_buffer) != 0) return kInstallIoFailed;
  if (t->entry.startCyl > common::CHS_MAX_CYLINDER && RebuildMbr(HardDisk(1)) != 0) return kInstallIoFailed;
  int left = code + data - 1;
  for (uint16_t i = 0; i < data; ++i, --left) {
    c_printf("%04d\b\b\b\b", left);
    for (uint16_t k = 0; k < kSector; ++k) g_buffer[k] = KernelData[i * kSector + k];
    if (WorkWriteLba(l + 1 + i, 1, g_buffer) != 0) return kInstallIoFailed;
  }
  for (uint16_t i = 0; i < code; ++i, --left) {
    c_printf("%04d\b\b\b\b", left);
    CodeSector(i, g_buffer);
    if (WorkWriteLba(l + 1 + data + i, 1, g_buffer) != 0) return kInstallIoFailed;
  }
  return kInstallOk;
}

int InstallAction(InstallTarget* t) {
  if (t->tablesChanged && WritePartTables(t->list, 0, 0) != 0) return kInstallTablesFailed;
  return WriteKernelImage(t);
}

// Callbacks of the partition tool's undo offer and list view: outside the
// unnamed namespace, so that a program may gate them when the installer
// lies in another code segment than the tool.
int InstallActionThunk(void* t) { return InstallAction(static_cast<InstallTarget*>(t)); }

// A candidate for the kernel: free primary space while fewer than four
// primaries exist, a type-20h partition, or a type-0Ah one.
bool CandidateRow(const PartList* l, int i) {
  const PartEntry& e = l->e[i];
  if (e.rawId == 0) return e.number == 0 && PartState.primariesFound < 4;
  return e.number >= 1 && e.number <= 4 && (e.rawId == 0x20 || e.rawId == 0x0A);
}

namespace {

InstallTarget g_target;

void TrackZeroEntry(PartEntry* e) {
  ClearPartEntry(e);
  e->startCyl = 0;
  e->startHead = 0;
  e->startSector = 1;
  e->endCyl = 0;
  e->rawId = 0x20;
  e->effId = 0x20;
}

// The partition target: the chosen candidate, made a type-20h active
// primary in the list. False when cancelled or not possible.
bool ChoosePartition(PartList* list, DiskObject* d, uint32_t* room) {
  uint16_t flags = ReadPartTables(d, list, 1);
  if (flags) {
    ReportReadFlags(flags);
    return false;
  }
  if (!CheckPartState(PartState.consistent)) return false;
  int found = 0;
  for (int i = 0; i < PartState.count; ++i) found |= CandidateRow(list, i);
  if (!found) {
    ErrorMsg(14);
    return false;
  }
  StatusMsg(KV_TEXT("安 裝 到 那 個 分 區 ？"));
  int row = PartListView(list, 1, 0, CandidateRow);
  StatusMsg(nullptr);
  if (row <= 0) return false;
  int index = row - 1;
  PartEntry* e = &list->e[index];
  uint32_t spc = d->sectorsPerCylinder;
  uint32_t needed = (KernelSectors() + spc - 1) / spc;
  *room = PartSectors(e);
  if (e->startCyl == 0 && e->startHead == 0) *room -= d->sectorsPerTrack - e->startSector + 1;
  if (KernelSectors() > *room) return true;  // the caller reports the room
  if (e->rawId == 0) {
    uint32_t cyls = e->endCyl - e->startCyl + 1;
    uint32_t from = e->startCyl;
    if (cyls != needed) {
      PushRect(26, 9, 52, 15);
      DrawWindow(26, 9, 52, 15, nullptr);
      MenuEnd();
      MenuSetFlags(MENU_STAY);
      MenuSetColors(0x4F, 0x2E);
      MenuAddItem(30, 11, "1) 向 前 方 貼 緊 ", 1);
      MenuAddItem(30, 13, "2) 向 後 後 貼 緊 ", 1);
      int choice = MenuRun(1);
      PopRect(26, 9, 52, 15);
      if (choice != 1 && choice != 2) {
        MsgCancelled();
        return false;
      }
      if (choice == 2) from = e->endCyl - needed + 1;
    }
    InsertPartEntry(list, row - 1, from, from + needed - 1, PART_PRIMARY, 1);
    PartState.unsaved = UNSAVED_CREATED;
    // The new entry: the one that starts at the chosen cylinder.
    for (int i = 0; i < PartState.count; ++i)
      if (list->e[i].rawId && list->e[i].startCyl == from) index = i;
    e = &list->e[index];
    *room = PartSectors(e);
  } else {
    PartState.unsaved = e->rawId == 0x0A ? UNSAVED_CHANGED : UNSAVED_BOOT_FLAGS;
  }
  if (!IsExtendedType(e->rawId)) {
    e->rawId = 0x20;
    e->effId = 0x20;
  }
  if (e->bootFlag != 0x80) ToggleActive(list, e, false);
  g_target.entry = *e;
  g_target.place = uint8_t(e->number);
  g_target.tablesChanged = 1;
  return true;
}

}  // namespace

extern "C" void InstallBootManager(BootMenuConfig*, PartList* list) {
  bool hasHard = HardDiskCount() > 0, hasFloppy = FloppyCount() > 0;
  StatusMsg(KV_TEXT("欲 安 裝 到 "));
  MenuEnd();
  MenuClearFlags(MENU_STAY | MENU_WRAP);
  MenuSetFlags(MENU_ALWAYS | MENU_HOTKEY | MENU_NOCASE);
  MenuSetColors(0x1F, 0x2E);
  MenuAddItem(27, 23, "1) 硬盤分區[ID20h]", hasHard);
  MenuAddItem(49, 23, "2) ＭＢＲ", hasHard);
  MenuAddItem(62, 23, "3) 軟盤", hasFloppy);
  int choice = MenuRun(hasHard ? 1 : 3);
  StatusMsg(nullptr);
  if (choice < 1) return;
  if (!PushRect(54, 9, 77, 21)) return;
  InstallTarget& t = g_target;
  t.list = list;
  t.tablesChanged = 0;
  TrackZeroEntry(&t.entry);
  uint32_t room = 0;
  int number = 0;
  if (choice == 3) {
    StatusMsg(KV_TEXT("安 裝 在 第 幾 部 軟 盤？ "));
    uint16_t n = 1;
    int key = InputShort(&n, 1, uint16_t(FloppyCount()), 2, 0);
    StatusMsg(nullptr);
    if (key == 27) {
      DropRect();
      return;
    }
    t.disk = FloppyDisk(n);
    t.place = kPlaceFloppy;
    room = uint32_t(t.disk->totalSectors);
    number = n;
  } else {
    StatusMsg(KV_TEXT("欲 安 裝 到 那 部 硬 盤 ？"));
    int n = SelectDisk(0, 0);
    StatusMsg(nullptr);
    if (n <= 0) {
      DropRect();
      return;
    }
    t.disk = HardDisk(n);
    number = n;
    if (choice == 2) {
      t.place = kPlaceMbrTrack;
      room = t.disk->sectorsPerTrack - 1;
      // A track 0 that holds a partition, a protective entry or a disk
      // overlay has no room for the kernel.
      SetWorkDisk(t.disk);
      if (WorkReadLba(0, 1, g_buffer) != 0) {
        DropRect();
        ErrorMsg(7);
        return;
      }
      if (!MbrTrackFree(g_buffer, t.disk->sectorsPerTrack)) room = 0;
    } else if (!ChoosePartition(list, t.disk, &room)) {
      DropRect();
      return;
    }
  }
  if (KernelSectors() > room) {
    DropRect();
    ErrorMsg(25);
    return;
  }
  if (InstallRedrawHook) InstallRedrawHook(0);
  PopRect(54, 9, 77, 21);
  if (InstallRedrawHook) InstallRedrawHook(1);
  const char* what = KV_TEXT("欲 安 裝 到 ");
  if (choice == 3) StatusMsg(KV_TEXT("%s　第 %d 部軟盤機"), what, number);
  else if (choice == 2) StatusMsg(KV_TEXT("%s　第 %d 部硬盤的 MBR"), what, number);
  else StatusMsg(KV_TEXT("%s　第 %d 部硬盤， 第 %d 個分區"), what, number, t.place);
  if (choice != 3) {
    SetWorkDisk(t.disk);
    if (WorkReadLba(PartStartLba(&t.entry), 1, g_buffer) == 0) {
      g_buffer[11] = 0;
      for (int i = 0; i < 11; ++i)
        if (g_buffer[i] >= 'a' && g_buffer[i] <= 'z') g_buffer[i] = uint8_t(g_buffer[i] - 32);
      if (CheckForeignLoader(g_buffer) && !AskYesNo(MSG_WARNING, KV_TEXT("發現疑似 LILO 程式在安裝區，繼續嗎？"))) {
        MsgCancelled();
        return;
      }
    }
    if (!AskYesNo(MSG_QUESTION, KV_TEXT("確 定 要 進 行 安 裝 ？")) || OfferUndo(InstallActionThunk, &t, 1) != 0) {
      MsgCancelled();
      return;
    }
  } else if (!AskYesNo(MSG_WARNING, KV_TEXT("這 張 磁 盤 的 資 料 將 被 破 壞 ！\n仍 確 定 要 進 行 安 裝 ？"))) {
    MsgCancelled();
    return;
  }
  StatusMsg(KV_TEXT("正 在 進 行 安 裝， 請 稍 候．．．"));
  int r = InstallAction(&t);
  StatusMsg(nullptr);
  if (r == kInstallTablesFailed) ErrorMsg(6);
  else if (r == kInstallIoFailed) ErrorMsg(7);
  else if (r == kInstallTrackShort) ErrorMsg(25);
  else InfoBox(KV_TEXT("啟 動 管 理 程 式 安 裝 完 畢 ！"));
}

}  // namespace kv
