// The boot menu's contents as data: emptying it, checking a menu that
// comes from outside (a menu file, an installed kernel) before it is
// taken, the menu file's form, reading the menu of an installed kernel,
// and the item-list edits with the default item that follows them. No
// screen and no DOS here: the editor's dialogs and the file calls are
// built on top (kv/bootedit.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kv/bootmenu.h"
#include "kv/disk.h"

namespace kv {

// The menu file: the magic (16 characters and 1Ah 07h 44h 55h AAh), the
// version word 2000h and 01h, the header, 30 blanks, then the items in use.
constexpr size_t kMenuFileMagicSize = 21;
constexpr size_t kMenuFileHeadSize = 91;  // up to the first item
constexpr size_t kMenuFileMax = kMenuFileHeadSize + kMaxBootItems * sizeof(BootMenuItem);
extern const uint8_t MenuFileMagic[kMenuFileMagicSize];

// The installed kernel's loader sector: "KVN_Boot" at 03h, 55h AAh at 0Bh
// and a version word above A000h at 0Dh; the data sectors that follow it
// begin with KernelData's magic "Korvane." and NUL.
constexpr uint16_t kLoaderMinVersion = 0xA000;  // the version must be above it

// Every item and the header zeroed, no count-down (-1).
void ClearConfig(BootMenuConfig* c);

// The file's first 91 bytes for the menu; the items follow them.
void MenuFileHead(const BootMenuConfig* c, uint8_t head[kMenuFileHeadSize]);
// 91 + 106 x the item count.
size_t MenuFileSize(const BootMenuConfig* c);
// Takes a whole menu file: 0, or -3 when it is not a menu file (the magic,
// the item count, the length that must end with the last item) or its
// menu breaks the rules of CheckBootMenu (kv/bootmenu.h: counts, names,
// count-down, default item, sorted hidden lists); the menu is then empty.
// The three bytes behind the magic are not checked.
int ParseMenuFile(const uint8_t* file, size_t size, BootMenuConfig* c);

// Reads the menu of a kernel installed at the loader sector `lba` of the
// disk (sectors through its ReadLba). 0: the menu is taken; -1 a sector
// could not be read; -2 no installed kernel of this kind there, or its
// menu breaks the rules of CheckBootMenu. The menu is changed only on 0:
// the sectors go into `scratch` (kInstalledScratch bytes) first.
constexpr size_t kInstalledScratch = 4 * 512;  // the magic and the menu: 4 sectors
int ReadInstalledMenu(DiskObject* d, uint32_t lba, BootMenuConfig* c, uint8_t* scratch);

// ---- the item list (items 1-based) ----

// Removes item i; the items behind move up and the freed last slot is
// zeroed. The default item follows: remember-last on: 1; an item before
// the default: default - 1; the default itself: no default and a
// count-down of 0.
void RemoveItem(BootMenuConfig* c, int i);
// Makes room at position i (the items from there move down, the new slot
// is zeroed); the default follows as the items do (remember-last on: 1).
// False with 15 items already.
bool OpenItemSlot(BootMenuConfig* c, int i);
// Moves item from to position to, the others shift; the default follows
// its item (remember-last on: 1). False for an item outside the list.
bool MoveItemTo(BootMenuConfig* c, int from, int to);

// ---- an item's custom hidden list ----

int HiddenCount(const BootMenuItem* item);
// The pair's index, or -1.
int FindHiddenPair(const BootMenuItem* item, uint8_t drive, uint8_t partition);
// Inserts the pair at its sorted place; false when it is listed already,
// the list is full (20) or the drive is 0.
bool AddHiddenPair(BootMenuItem* item, uint8_t drive, uint8_t partition);
// Removes the pair, the rest moves down; false when it is not listed.
bool RemoveHiddenPair(BootMenuItem* item, uint8_t drive, uint8_t partition);
// Keeps the pairs for which keep(drive, partition) holds, in order; the
// rest of the 42 bytes is zeroed. Returns the pairs kept.
int CleanHiddenList(BootMenuItem* item, bool (*keep)(uint8_t drive, uint8_t partition));

}  // namespace kv
