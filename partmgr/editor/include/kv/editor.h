// The partition tool: the work disk's partition list on screen with its
// summary, the partition and function menus, the disk list, the editing
// dialogs, the save road with its undo journal, the backup and restore
// menus, and the command-line MBR rebuild and restore.
#pragma once
#include <stdint.h>

#include "kv/partlist.h"

namespace kv {

// The program's one partition list (the work disk's).
extern PartList EditList;

// Names of the system IDs 00h-FFh and the pseudo IDs 100h-103h.
constexpr int PART_TYPE_NAMES = 260;
// The name of a system ID, in a text slot (kv/codetext.h): good until a
// few further texts are taken. An ID beyond the table names as unknown.
const char* PartTypeName(int id);
// Whether the table knows the ID.
bool PartTypeKnown(int id);

// Row filters of PartListView: whether row index (0-based) can be chosen.
using RowFilter = bool (*)(const PartList* list, int index);
bool AnyRow(const PartList* list, int index);
bool PrimaryRow(const PartList* list, int index);
bool LogicalRow(const PartList* list, int index);
bool UsedRow(const PartList* list, int index);

// PartListView flags.
constexpr int VIEW_NO_REDRAW = 0x02;
constexpr int VIEW_STEP_DOWN = 0x01;

int PartitionTool(PartList* list);  // 0, or -1 when the only hard disk cannot be used
int PartListView(PartList* list, int row, int flags, RowFilter filter);
void PartListSummary(const PartList* list);
int SelectDisk(int withFloppy, int preselect);
void PartMenu(PartList* list, int index);
void FuncMenu(PartList* list);
int AskSaveChanges(PartList* list);
int AskFat32();
void DrawPartHeader(int showDisk);
void DrawPartFrame(int showDisk);
void RedrawPartScreen(int showDisk);

// The editing dialogs.
void CreatePartition(PartList* list, int index);
void ChangeSystemId(PartList* list, int index);
void ShowTypeTable();
void SwapPartitionDialog(PartList* list, int index);
void ResizeMenu(PartList* list, int index);
void ResizePartition(PartList* list, int index);
void MovePartition(PartList* list, int index);
void AdjustStartHead(PartList* list, int index);

// The save road and the journal's dialogs.
int SavePartitions(PartList* list);  // 0 saved, 1 refused or cancelled, -1 the write failed
int OfferUndo(int (*action)(void*), void* argument, int ask);  // 0 go on, 1 stop
int SwitchWorkDisk(PartList* list);  // 0, 40h cancelled, 80h the only disk unusable, -1 save failed
void BackupMenu(PartList* list);
void RestoreUndoMenu(PartList* list);

// The command line: /undo name and /mbr (each shows its outcome).
void CommandLineUndo(const char* name);
void CommandLineMbr();

}  // namespace kv
