// The boot menu saved to a file and loaded from one, or from the disk of an
// installed kernel (a type-20h partition, a hard disk's MBR track, a
// floppy).
#include <rt/cstring.h>

#include "kv/app.h"
#include "kv/bootedit.h"
#include "kv/disk.h"
#include "kv/dosfile.h"
#include "kv/editor.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/menucfg.h"
#include "kv/region.h"
#include "kv/tables.h"

namespace kv {

namespace {

constexpr int kNameWidth = 42;

}  // namespace

extern "C" {

int SaveMenuFile() {
  char name[kNameWidth + 2];
  memset(name, 0, sizeof name);
  // Both refusals come before the file is opened for writing, which would truncate an existing
  // one.
  if (!InputFileName(name, kNameWidth) || !CanWriteFile(name)) return -2;
  rt::File* f = d_fopen(name, "wb");
  if (!f) return -1;
  uint8_t head[kMenuFileHeadSize];
  MenuFileHead(&MenuConfig, head);
  size_t n = MenuConfig.header.item_count;
  bool ok = d_fwrite(head, 1, sizeof head, f) == sizeof head;
  // Only the items in use are written; an empty menu gives a file of just the 91-byte head.
  if (ok && n) ok = d_fwrite(MenuConfig.items, sizeof(BootMenuItem), n, f) == n;
  // Closed even after a failed write. An error here counts too, because buffered data may reach
  // the disk only at this point.
  if (d_fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

int LoadMenuFile() {
  char name[kNameWidth + 2];
  memset(name, 0, sizeof name);
  if (!InputFileName(name, kNameWidth)) return -1;
  rt::File* f = d_fopen(name, "rb");
  if (!f) return -2;
  // One byte more than the largest menu file: a longer file is no menu.
  uint8_t file[kMenuFileMax + 1];
  size_t n = d_fread(file, 1, sizeof file, f);
  d_fclose(f);
  // ParseMenuFile empties the menu when it refuses the file, whereas the returns above leave the
  // menu untouched.
  return ParseMenuFile(file, n, &MenuConfig);
}

int LoadBootMenu(PartList* list) {
  static const char* const labels[] = {"1) 硬碟分區[ID20h]", "2) ＭＢＲ", "3) 軟盤", "4) 檔案"};
  static const int columns[] = {26, 45, 55, 63};
  bool hard = HardDiskCount() > 0, floppy = FloppyCount() > 0;
  StatusMsg("讀 取 來 源 ");
  MenuEnd();
  MenuClearFlags(MENU_STAY);
  MenuSetFlags(MENU_HOTKEY | MENU_NOCASE | MENU_ALWAYS);
  // The hard disk sources need a hard disk and the third needs a floppy drive; the file can always
  // be chosen. The bar starts on the first source that is available.
  for (int i = 0; i < 4; ++i) MenuAddItem(columns[i], 23, labels[i], i < 2 ? hard : i == 2 ? floppy : 1);
  int choice = MenuRun(hard ? 1 : floppy ? 3 : 4);
  MenuClearFlags(MENU_ALWAYS);
  MenuSetFlags(MENU_STAY);
  StatusMsg(nullptr);
  if (choice < 1) return 1;
  if (choice == 4) {
    int r = LoadMenuFile();
    // -1 means that no name was given, which is the user's own doing and needs no message.
    if (r == -2) ErrorMsg(8);
    else if (r == -3) ErrorMsg(10);
    return r;
  }
  DiskObject* disk;
  // Stays 0 for the MBR track and the floppy, whose loader is in the first sector; a partition
  // sets its own start below.
  uint32_t lba = 0;
  if (choice == 3) {
    StatusMsg("讀 取 第 幾 部 軟 盤？ ");
    uint16_t n = 1;
    int key = InputShort(&n, 1, uint16_t(FloppyCount()), 2, IN_ESC);
    StatusMsg(nullptr);
    if (key == KEY_ESC) return 1;
    disk = FloppyDisk(n);
  } else {
    RedrawFlag = 1;
    StatusMsg("讀 取 那 部 硬 盤 ？");
    int n = SelectDisk(0, 0);
    if (n < 1) return 1;
    disk = HardDisk(n);
    if (choice == 1) {
      uint16_t flags = ReadPartTables(disk, list, 1);
      if (flags) ReportReadFlags(flags);
      if (flags & (READ_BAD_MBR | READ_BAD_DISK | READ_EBR_FAILED)) return -1;
      StatusMsg("讀 取 那 個 分 區 ？");
      // The partition's type is not tested in this function. If no kernel is installed there,
      // ReadInstalledMenu finds no loader mark and returns -2.
      int row = PartListView(list, 1, 0, UsedRow);
      StatusMsg(nullptr);
      if (row < 1) return 1;
      lba = PartStartLba(&list->e[row - 1]);
    }
  }
  uint8_t scratch[kInstalledScratch];
  // An invalid disk is treated like a failed read. The sectors pass through scratch, so the
  // present menu survives any error.
  int r = DiskIsValid(disk) ? ReadInstalledMenu(disk, lba, &MenuConfig, scratch) : -1;
  if (r == -1) ErrorMsg(7);
  else if (r == -2) ErrorMsg(27);
  return r;
}

}  // extern "C"

}  // namespace kv
