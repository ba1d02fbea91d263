// The command line's restore (/undo name) and MBR rebuild (/mbr), each
// with its outcome on the screen.
#include "editor_internal.h"
#include "kv/conio.h"
#include "kv/disk.h"
#include "kv/editor.h"
#include "kv/region.h"
#include "kv/tables.h"
#include "kv/undo.h"

namespace kv {

void RestoreMessage(int r) {
  switch (r) {
    case UNDO_BAD_SUM:
      ErrorMsg(16);
      break;
    case UNDO_BAD_HEADER:
    case UNDO_SHORT:
    case UNDO_NOT_FITTING:
      ErrorMsg(10);
      break;
    case UNDO_NO_FILE:
      ErrorMsg(8);
      break;
    default:
      ErrorMsg(17);
  }
}

void CommandLineUndo(const char* name) {
  int r = RestoreUndoFile(name);
  if (r == UNDO_OK) {
    InfoBox("UNDO 檔 或 備 份 檔 回 存 完 畢 ！");
    return;
  }
  if (r == UNDO_NO_FILE) c_printf("filename: %s\n", name);
  RestoreMessage(r);
}

void CommandLineMbr() {
  DiskObject* d = HardDisk(1);
  if (!d) {
    ErrorBox("偵測不到硬盤設備，無法重製 MBR！");
    return;
  }
  if (RebuildMbr(d)) ErrorMsg(2);
  else InfoBox("Master Boot Record 重 製 完 畢 ！");
}

}  // namespace kv
