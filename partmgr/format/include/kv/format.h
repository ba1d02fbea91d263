// FAT quick format: the layout of a fresh FAT12, FAT16 or FAT32 volume from
// a partition's type and size, its boot sector and FSInfo, and the writing
// of its system area (reserved sectors, FATs, root directory) through a
// sector-write function. Bad sectors are not checked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kv/partlist.h"

namespace kv {

// The geometry of a fresh volume. clusters is the number of data clusters
// (numbered 2 .. clusters + 1), always inside the range of kind.
struct FatLayout {
  uint8_t kind;           // 12, 16 or 32
  uint8_t secPerClus;
  uint16_t reserved;      // 1 (FAT12/16), 32 (FAT32)
  uint16_t rootEntries;   // 512 (FAT12/16), 0 (FAT32)
  uint32_t totalSectors;
  uint32_t fatSectors;    // one FAT
  uint32_t rootSectors;   // 32 (FAT12/16); one cluster for FAT32's root
  uint32_t clusters;
  uint32_t systemSectors; // reserved + 2 FATs + root directory
};

// Cluster counts each kind can hold.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;
constexpr uint32_t FAT16_MIN_CLUSTERS = 4085;
constexpr uint32_t FAT16_MAX_CLUSTERS = 65524;
constexpr uint32_t FAT32_MIN_CLUSTERS = 65525;
constexpr uint32_t FAT32_MAX_CLUSTERS = 0x0FFFFFF5u;
// Largest cluster the format makes: 32 KB.
constexpr uint8_t FAT_MAX_SEC_PER_CLUS = 64;

// The FAT kind of a partition's effective type: 01h FAT12; 04h, 06h FAT16;
// 0Bh, 0Ch FAT32; 0Eh FAT16 from 32,768 sectors on, else FAT12; any other
// type FAT12.
int FatKindForType(uint16_t effId, uint32_t sectors);
// The sectors per cluster the size table gives the kind.
uint8_t DefaultSecPerClus(int kind, uint32_t sectors);
// Sectors of one FAT, so that every cluster the volume then has gets an
// entry: avail = total - reserved - root (FAT32: root is one cluster) holds
// avail / perCluster clusters and 2 reserved entries (3 for FAT32, whose
// root cluster lies outside avail) before the FATs take their part.
uint32_t ComputeFatSize(int kind, uint32_t total, uint32_t reserved, uint32_t root,
                        uint32_t perCluster);

// ChooseFatLayout results.
constexpr int FORMAT_OK = 0;
constexpr int FORMAT_TOO_SMALL = -1;  // fewer clusters than the kind needs at any cluster size
constexpr int FORMAT_TOO_LARGE = -2;  // more clusters than the kind holds at 32 KB clusters
// The layout of a partition of the type and size: the size table's cluster
// size when its cluster count fits the kind, else the nearest cluster size
// (1 .. 64 sectors) whose count fits; refused when none does.
int ChooseFatLayout(uint16_t effId, uint32_t sectors, FatLayout* out);
// The layout of the kind with the cluster size given (FORMAT_TOO_SMALL or
// FORMAT_TOO_LARGE when the count falls outside the kind's range).
int FatLayoutWith(int kind, uint32_t sectors, uint8_t secPerClus, FatLayout* out);

// Where the volume goes: hiddenSectors is the volume's first sector as an
// LBA of the whole disk (for primary and logical drives alike).
struct FatFormatTarget {
  uint32_t start;  // first sector of the partition on the disk
  uint32_t hiddenSectors;
  uint16_t sectorsPerTrack;
  uint16_t heads;
  uint32_t volumeId;
};

// The 128-byte boot stub, placed at the boot-code offset of the sector; the
// low byte of its text pointer (stub offset 0Eh) gets the offset added.
constexpr size_t FAT_BOOT_STUB_SIZE = 128;
constexpr size_t FAT_BOOT_STUB_TEXT_OPERAND = 0x0E;
extern const uint8_t FatBootStub[FAT_BOOT_STUB_SIZE];

void BuildFatBootSector(const FatLayout* l, const FatFormatTarget* t, uint8_t* sector);
// The FSInfo sector of a fresh FAT32 volume: every cluster but the root
// directory's free, next free 3.
void BuildFreshFsInfo(const FatLayout* l, uint8_t* sector);

// Writes count sectors from buffer at lba of the disk: 0 or failure.
using SectorWriteFn = int (*)(void* ctx, uint32_t lba, uint32_t count, const void* buffer);

// Sectors written in one call.
constexpr uint32_t FORMAT_CHUNK = 2;
// The buffer the system area is written from. The FAT tools and the sector
// editor keep their sectors in it too (the program has one data segment):
// none of them is at work while a format writes.
extern uint8_t FatWorkArea[FORMAT_CHUNK * 512];

// Writes the whole system area once, front to back, in pieces of
// FORMAT_CHUNK sectors: boot sector (FAT32: with FSInfo, the sector after
// it and their backups at 6), zeros in every other reserved sector, each
// FAT with its reserved entries, and an empty root directory. 0, or -1 when
// a write failed (the sectors before it stay written). written (may be
// null) counts the sectors written.
int WriteFatVolume(const FatLayout* l, const FatFormatTarget* t, SectorWriteFn write, void* ctx,
                   uint32_t* written);

// Quick-formats the list's entry index on the work disk: 0, FORMAT_TOO_SMALL
// / FORMAT_TOO_LARGE when no layout fits (nothing written), -3 when a write
// failed. progress (may be null) hears the sectors written before each
// piece, out of the system area's.
using FormatProgressFn = void (*)(uint32_t done, uint32_t total);
int QuickFormat(PartList* list, int index, uint32_t volumeId, FormatProgressFn progress = nullptr);

}  // namespace kv
