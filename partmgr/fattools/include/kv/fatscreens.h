// The FAT tools' screens: the menu of the partition menu's "DOS 工具" and
// the dialogs behind its items, for one partition of the work disk.
#pragma once
#include "kv/partlist.h"

namespace kv {

void FatToolsMenu(PartList* list, int index);
// 1 when the entry took the size its boot sector gives, else 0.
int RestoreSizeFromBoot(PartList* list, int index);
// 0 formatted, 1 not done, 2 refused because of unsaved changes, 3 no FAT
// layout fits the partition (nothing written), -2 the format failed.
int ConfirmQuickFormat(PartList* list, int index);
// 0 all well, -1 no readable FAT boot sector (or its backup could not be
// written), -2 / -3 FAT 1 / FAT 2 has no media entry, -4 the FATs differ.
int CheckBootSector(PartList* list, int index);
// 0 rebuilt, 1 stopped by the user, -1 a write failed, -2 no FATs found.
int RepairBootSector(PartList* list, int index);

}  // namespace kv
