// EDTEST.EXE: the partition list model, the table reader and writer, the
// undo journal and the MBR rebuild as DOS code over the BIOS disk driver,
// for the bench. One command a run, on hard disk 1:
//   READ            the list, one line per entry
//   LAYOUT          primaries 1 and 2 (2 hidden), the extended partition
//                   with five logical drives (the third hidden), primary 3
//                   beyond cylinder 1023; a destructive save
//   JOURNAL name    logical 6 deleted and made again, primary 1 activated;
//                   the save run twice: recorded into the journal, then for real
//   UNDO name       the journal restored
//   BACKUP name     every table and boot sector into a journal
//   MBR             the MBR rebuilt
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/print.h>

#include "kv/disk.h"
#include "kv/partedit.h"
#include "kv/partlist.h"
#include "kv/tables.h"
#include "kv/undo.h"

using namespace kv;

namespace {

PartList g_list;

int FreeAt(uint32_t cyl) {
  for (int i = 0; i < PartState.count; ++i)
    if (g_list.e[i].rawId == 0 && g_list.e[i].startCyl <= cyl && cyl <= g_list.e[i].endCyl) return i;
  return -1;
}

PartEntry& Number(int n) { return g_list.e[FindPartByNumber(&g_list, n) - 1]; }

void Show() {
  for (int i = 0; i < PartState.count; ++i) {
    const PartEntry& e = g_list.e[i];
    rt::printf("%d %lu-%lu %02x %02x%s\n", e.number, (unsigned long)e.startCyl, (unsigned long)e.endCyl, e.rawId,
               e.effId, e.mark ? " !" : "");
  }
}

void Layout() {
  ResetPartList(&g_list);
  PartState.fat32 = 1;
  InsertPartEntry(&g_list, FreeAt(0), 0, 99, PART_PRIMARY, 1);
  InsertPartEntry(&g_list, FreeAt(100), 100, 199, PART_PRIMARY, 1);
  InsertPartEntry(&g_list, FreeAt(200), 200, 999, PART_EXTENDED, 1);
  InsertPartEntry(&g_list, FreeAt(1030), 1030, 1299, PART_PRIMARY, 1);
  for (uint32_t c = 200; c < 700; c += 100) InsertPartEntry(&g_list, FreeAt(c), c, c + 89, PART_LOGICAL, 1);
  SetSystemId(&g_list, FindPartByNumber(&g_list, 2) - 1, 0x83);
  ToggleHidden(&Number(2));
  SetSystemId(&g_list, FindPartByNumber(&g_list, 7) - 1, 0x83);
  ToggleHidden(&Number(7));
  ToggleActive(&g_list, &Number(1), true);
  PartState.unsaved = UNSAVED_CREATED;
  MarkOverlaps(&g_list);
  rt::printf("consistent=%d\n", PartState.consistent);
}

}  // namespace

extern "C" int dos_main(char* tail) {
  char* argv[4];
  int argc = rt::split_args(tail, argv, 4);
  DetectDisks();
  DiskObject* d = HardDisk(1);
  if (argc < 1 || !d) return 1;
  const char* cmd = argv[0];
  if (!rt::str_icmp(cmd, "MBR")) {
    rt::printf("mbr=%d\n", RebuildMbr(d));
    return 0;
  }
  if (!rt::str_icmp(cmd, "UNDO") && argc > 1) {
    rt::printf("undo=%d\n", RestoreUndoFile(argv[1]));
    return 0;
  }
  if (!rt::str_icmp(cmd, "BACKUP") && argc > 1) {
    int c = UndoCreate(argv[1]);
    int b = c ? -9 : BackupAllTables();
    rt::printf("backup=%d,%d,%d\n", c, b, UndoClose());
    return 0;
  }
  rt::printf("read=%02x\n", ReadPartTables(d, &g_list, 1));
  if (!rt::str_icmp(cmd, "READ")) {
    Show();
  } else if (!rt::str_icmp(cmd, "LAYOUT")) {
    Layout();
    rt::printf("write=%d\n", WritePartTables(&g_list, 1, 0));
  } else if (!rt::str_icmp(cmd, "JOURNAL") && argc > 1) {
    int six = FindPartByNumber(&g_list, 6) - 1;
    uint32_t s = g_list.e[six].startCyl, e = g_list.e[six].endCyl;
    DeletePart(&g_list, six);
    InsertPartEntry(&g_list, FreeAt(s), s, e, PART_LOGICAL, 1);
    ToggleActive(&g_list, &Number(3), true);
    PartState.unsaved = UNSAVED_CREATED;
    MarkOverlaps(&g_list);
    SaveTablesRecord rec{&g_list, 1, 0};
    int c = UndoCreate(argv[1]);
    int first = c ? -9 : SaveTablesAction(&rec);
    int closed = UndoClose();
    rt::printf("journal=%d,%d,%d writes=%d\n", c, first, closed, DiskWritesEnabled);
    rt::printf("save=%d\n", SaveTablesAction(&rec));
  }
  return 0;
}
