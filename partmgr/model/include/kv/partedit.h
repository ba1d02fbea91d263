// Editing the partition list in memory: create, delete, type, hide,
// activate, swap and move. Nothing reaches the disk here; after every
// structural change the list is compacted, checked and given its free
// entries again, and the unsaved-changes state is raised.
#pragma once
#include <stdint.h>

#include "kv/partlist.h"

namespace kv {

// After a structural change: compacted, checked, free entries again.
void RebuildPartList(PartList* list);

// InsertPartEntry kinds.
constexpr int PART_PRIMARY = 1, PART_EXTENDED = 2, PART_LOGICAL = 3;

// The type a new partition gets from its size and place: below 16 MB 01h,
// below 32 MB 04h, above 2000 MB (or above 511 MB with fat32) 0Bh, else 06h;
// a partition reaching beyond cylinder 1023 gets 0Ch for 0Bh and 0Eh for the
// others.
uint16_t NewPartitionType(uint32_t sectors, bool fat32, uint32_t startCyl, uint32_t endCyl);

// Turns free entry index into a partition of the kind; step 1 takes the
// lowest free primary number from 1 up, -1 the highest from 4 down.
void InsertPartEntry(PartList* list, int index, uint32_t startCyl, uint32_t endCyl, int kind, int step);

// What a cylinder prompt's text gives (CylinderInput::kind).
constexpr int CYL_BAD = -1;    // refused: ask again
constexpr int CYL_EMPTY = 0;   // the default
constexpr int CYL_NUMBER = 1;  // a cylinder within low..high
constexpr int CYL_SIZE = 2;    // "+SIZE" (MB): the end cylinder
struct CylinderInput {
  int kind;
  uint32_t value;
};
// "+SIZE" is SIZE x 2048 sectors, at most the area's, counted in whole
// cylinders from low (never beyond high); SIZE saturates rather than wraps.
// A plain number must lie within low..high; one of more than 32 bits, a
// minus sign or any other character is refused.
CylinderInput ParseCylinderText(const char* text, uint32_t low, uint32_t high, uint32_t areaSectors,
                                uint32_t sectorsPerCylinder);

void ToggleActive(PartList* list, PartEntry* e, bool allowClear);
void ToggleHidden(PartEntry* e);
void DeletePart(PartList* list, int index);
// The two entries exchange their numbers (MBR slots or chain places).
void SwapPartNumbers(PartList* list, int a, int b);

// SetSystemId results.
constexpr int SETID_DONE = 0;
constexpr int SETID_SAME = 1;           // nothing changed
constexpr int SETID_NOW_EXTENDED = 2;   // done; the entry became the extended partition
constexpr int SETID_EXT_EXISTS = -9;    // refused: an extended partition exists (message 9)
int SetSystemId(PartList* list, int index, uint16_t id);

// Moves used entry index against the free area before it (forward) or
// after it, keeping its length; an extended partition takes its logical
// drives along (they get the fix flag). The index of the moved entry, or -1
// when there is no free neighbour of the same area.
int MovePlace(PartList* list, int index, bool forward);

}  // namespace kv
