// The boot-menu editor: the item list on the left of the boot-manager
// screen, the dialogs that add, insert, modify, delete and move items, the
// advanced settings, and the menu files and installed menus that a menu is
// saved to and loaded from. All of it works on the one menu the program
// edits, the boot-menu configuration inside KernelData (the very bytes the
// installer writes and the preview shows). File access goes through the
// drive-swap file wrappers (kv/dosfile.h).
#pragma once
#include <stdint.h>

#include "kv/bootmenu.h"
#include "kv/partlist.h"

namespace kv {

// The menu being edited: the configuration in KernelData.
extern BootMenuConfig MenuConfig __asm__("BootMenuConfig");

extern "C" {

// Set by edits of the menu, cleared when it is loaded, saved or emptied.
extern int16_t MenuUnsaved;

// ClearBootMenu (kv/app.h, the start-up calls it) empties the menu: no
// unsaved changes, the frame redrawn.
// The settings summary at the top right and the 15 item rows.
void ShowMenuSummary();
// Item i's row (1-based); an item without a name only when forced.
void ShowItemRow(int i, int force);
// Lets the user pick an item with the bar: 1-based, 0 when left with Esc
// (or when the menu is empty).
int SelectItem(int start);
// Edits item index (1-based): its disk and partition, then its name. 0,
// or -1 when cancelled (the item unchanged).
int EditMenuItem(PartList* list, int index);
// 0 when something changed, else -1.
int ModifyItem(PartList* list);
int DeleteItem();
int InsertItem(PartList* list);
int MoveItem();

// The advanced settings. Each returns 1 when it changed the menu, else 0.
int SetTimer();
int SetVirtualKeys();
int SetPasswords();
int SetDriveSwapItem();
int SetHiddenList(PartList* list);
int SetHideSameType();
int SetKeepActive();

// The menu file dialogs. Save: 0, -1 the file could not be created or
// written whole, -2 no name or overwriting declined. Load: 0, -1 no name,
// -2 the file cannot be opened, -3 not a valid menu file (the menu is then
// empty).
int SaveMenuFile();
int LoadMenuFile();
// Where to load from (a type-20h partition, a hard disk's MBR track, a
// floppy, a file) and the load with its messages: 0 when a menu was
// loaded, nonzero otherwise.
int LoadBootMenu(PartList* list);

}  // extern "C"

}  // namespace kv
