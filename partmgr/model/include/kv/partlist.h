// The partition list of the work disk, in memory: up to 99 entries, each a
// partition or a gap of free cylinders, in two parts kept and sorted apart:
// the primary part (used primary slots and free entries of number 0) and the
// logical part behind it (logical drives and free entries of number -1).
// Every entry covers whole cylinders at its end: it ends at the last head and
// last sector of its end cylinder. Beside the list lives one PartListState.
//
// Nothing here touches the disk but PartHasBootSignature; the geometry is
// the work disk's (kv/disk.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace kv {

constexpr int MAX_PART_ENTRIES = 99;
constexpr uint32_t NO_EXTENDED = 0xFFFFFFFFu;

struct PartEntry {
  uint8_t bootFlag;  // 80h active
  uint8_t mark;      // 1: breaks a layout rule (MarkOverlaps)
  int16_t number;    // 1-4 primary slot, 5.. logical in chain order, 0 free
                     // primary area, -1 free inside the extended partition
  uint16_t rawId;    // the type byte as it stands in the table; 0 free
  uint16_t effId;    // the type with its hidden form resolved
  uint16_t isNew;    // created since the read: a destructive save clears it
  uint16_t fix;      // its FAT boot sector's size is to be fixed at the save
  uint32_t startCyl;
  uint32_t endCyl;
  uint32_t startHead;
  uint32_t startSector;  // 1-based
};

struct PartList {
  PartEntry e[MAX_PART_ENTRIES];
};

// PartListState::unsaved
constexpr int16_t UNSAVED_NONE = 0;
constexpr int16_t UNSAVED_BOOT_FLAGS = -2;  // only active flags changed
constexpr int16_t UNSAVED_CHANGED = -1;     // delete, type, hide, swap, move
constexpr int16_t UNSAVED_CREATED = 1;      // created, resized, re-read
constexpr int16_t UNSAVED_RESET = 2;

struct PartListState {
  uint32_t extStart;  // cylinders; NO_EXTENDED without an extended partition
  uint32_t extEnd;
  uint16_t hasLogicals;
  int16_t highest;         // highest partition number in use
  int16_t count;           // all entries
  int16_t primaryCount;    // entries of the primary part
  int16_t primariesFound;  // used primary slots
  int16_t unsaved;
  uint16_t fat32;       // new partitions of 512 MB and up get FAT32
  uint16_t consistent;  // 1: the list may be saved
};

extern PartListState PartState;

void ClearPartState();
// The same at start-up (C linkage: the program's start-up declares it).
extern "C" void ResetPartTool();
void ClearPartEntry(PartEntry* e);
// The disk as one free area.
void ResetPartList(PartList* list);
// Drops every entry of raw ID 0, keeping order: the entry count.
int CompactPartList(PartList* list);
void AddFreeEntries(PartList* list);
void InsertFreeEntry(PartList* list, int index, uint32_t startCyl, uint32_t endCyl);
bool IsOutsideExtended(const PartEntry* e);
// Marks every entry that breaks a layout rule; 1 when any was marked. The
// consistent flag becomes the negation.
int MarkOverlaps(PartList* list);
// 1 when an entry behind index (up to last, inclusive) starts at or before
// its end cylinder.
int OverlapsLater(const PartList* list, int index, int last);
// Both parts by start cylinder (byNumber 0) or by number, used entries first.
void SortPartList(PartList* list, int byNumber);
int FindPartByNumber(const PartList* list, int n);  // 1-based index, or 0
int FindExtendedIndex(const PartList* list);        // primary part; or -1

uint32_t PartCylinders(const PartEntry* e);
uint32_t PartStartLba(const PartEntry* e);
uint32_t PartEndLba(const PartEntry* e);
uint32_t PartSectors(const PartEntry* e);
bool PartIsHidden(const PartEntry* e);
bool PartHasBootSignature(const PartEntry* e);

// One sector of scratch space that the editor's parts share for single
// sectors they read and drop (never held across a call into another part).
extern uint8_t PartScratch[512];

// Where the save writes the table sector that describes logical entry e
// (number 5 and up): the first one at the extended partition's first sector,
// every other one a track before its drive (start head one less).
uint32_t EbrLbaOf(const PartList* list, const PartEntry* e);

// The CHS bytes of a table entry: (cylinder bits 8-9) << 6 | sector, then
// cylinder bits 0-7.
void PackChs(uint8_t out[2], uint32_t sector, uint32_t cylinder);

void SwapBytes(void* a, void* b, size_t n);
void MoveBytes(void* dst, const void* src, size_t n);

// The size of a sector count with two decimals and a unit, "%.2f %s" as
// 1024-steps from KB up to EB, in integer arithmetic (rounded to the
// nearest hundredth). With explain, " (1MB = 1024KBytes)" with the unit's
// letters follows. out holds at least 48 bytes.
void FormatSize(uint64_t sectors, bool explain, char* out);
// The value and unit alone: hundredths of the scaled value and the unit
// index (0 KB .. 5 EB), for the list's own column format.
void ScaleSize(uint64_t sectors, uint64_t* hundredths, int* unit);
extern const char* const SizeUnits[6];

}  // namespace kv
