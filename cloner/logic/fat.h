// FAT volume arithmetic shared by the copy-range scan and the re-fit: the
// layout a boot sector describes, refused when its fields contradict each
// other, and the reserved entries at the head of a FAT.
#pragma once
#include <stdint.h>

#include <common/disk.h>

namespace cloner {

// One sector as the logic reads it: bytes, a partition table or a boot
// sector.
union Sector {
  uint8_t b[common::SECTOR_SIZE];
  common::MBR mbr;
  common::FAT_BOOT_SECTOR boot;
};
static_assert(sizeof(Sector) == common::SECTOR_SIZE);

enum class FatKind : uint8_t { kFat16, kFat32 };

// The FAT kind a partition type promises, if any.
bool FatKindOfType(uint8_t systemId, FatKind& kind);

struct FatLayout {
  FatKind kind;
  uint32_t reserved;        // BPB_RsvdSecCnt
  uint32_t fatSectors;      // BPB_FATSz16 or BPB_FATSz32
  uint32_t fats;            // BPB_NumFATs
  uint32_t rootSectors;     // FAT16 root directory
  uint32_t clusterSectors;  // BPB_SecPerClus
  uint32_t totalSectors;    // BPB_TotSec16, else BPB_TotSec32
  uint32_t dataStart;       // first sector of cluster 2, from the volume's start
  uint32_t clusters;        // data clusters
  uint32_t fatEntries;      // entries the FAT holds (its sectors x 256 or 128)
};

// The layout of a boot sector for the kind its partition type promises.
// False for anything inconsistent: no boot signature, bytes per sector
// other than 512, sectors per cluster not a power of two, no reserved
// sectors, no FATs, a FAT size of 0 (or, for FAT32, a FAT16 size that is
// not 0), no total, a data area that starts beyond the total, a FAT too
// small for its clusters, or a cluster count outside the kind's range
// (a FAT16-typed partition holding a FAT12 volume is inconsistent too).
bool FatLayoutOf(const common::FAT_BOOT_SECTOR& b, FatKind kind, FatLayout& l);

// The most clusters the volume may have: what its FAT covers, within the
// kind's range.
uint32_t MaxClusters(const FatLayout& l);

// Whether the first FAT sector begins with the reserved entries: entry 0 a
// media byte (F0h, F8h-FFh) in its low byte and ones above it, entry 1 all
// ones except for the clean-shutdown and error bits (FAT16 bits 15 and 14,
// FAT32 bits 27 and 26); FAT32 entries are 28 bits wide.
bool FatHeadValid(const uint8_t* firstFatSector, FatKind kind);

// Entry i of a FAT sector, as a cluster value (FAT32: low 28 bits).
uint32_t FatEntry(const uint8_t* sector, FatKind kind, uint32_t i);
constexpr uint32_t FatEntriesPerSector(FatKind k) { return k == FatKind::kFat16 ? 256 : 128; }

// Saturating arithmetic for sector counts taken from disk records.
constexpr uint32_t SatAdd(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }
constexpr uint32_t SatMul(uint32_t a, uint32_t b) { return a != 0 && b > 0xFFFFFFFFu / a ? 0xFFFFFFFFu : a * b; }

}  // namespace cloner
