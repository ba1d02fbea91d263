// The partition re-fit: adapts a partition table made for one disk geometry
// to another head and sector count. The extended entries go (their logical
// drives with them); the first other entry keeps its start and is made to
// end on a whole cylinder of the new geometry where there is room, and its
// FAT boot sector learns the new geometry and the size its FAT can cover.
// Used by a receiver whose head count differs from the sender's and by
// partfit.
#pragma once
#include <stdint.h>

#include <common/disk.h>

#include "fat.h"
#include "io.h"

namespace cloner {

struct RefitBuffers {
  Sector mbr;
  Sector boot;
  Sector backup;  // FAT32: the backup boot sector
  Sector info;    // FAT32: the FSInfo sector
};

enum class RefitResult : uint8_t {
  kDone,
  kBadGeometry,       // heads not 1..255, sectors not 1..63, or no disk size: nothing read or written
  kMbrReadFailed,     // nothing written
  kNoPartitionTable,  // no boot signature in the MBR: nothing written
  kBootReadFailed,    // a boot, backup or FSInfo sector could not be read: nothing written
  kMbrWriteFailed,
  kBootWriteFailed,   // the MBR was written, a boot-area sector was not
};

struct RefitReport {
  int8_t entry;            // the re-fitted entry (0..3), -1 when none
  uint32_t start;          // its first sector (unchanged)
  uint32_t oldCount;       // dwSectorCount before
  uint32_t newCount;       // and after
  uint32_t volumeSectors;  // the FAT volume's total after, 0 when its boot sector was left alone
  uint8_t removed;         // extended entries cleared
};

// Re-fits the table of the disk (diskSectors sectors) for heads x
// sectorsPerTrack. The entry never grows past the disk's end or into the
// next primary partition, and never shrinks; the volume never grows past
// what its FAT covers; BPB_TotSec16/BPB_TotSec32, BPB_SecPerTrk and
// BPB_NumHeads are set consistently (FAT32: in the backup boot sector too,
// and the FSInfo free count follows the added clusters). CHS fields beyond
// cylinder 1023 are written as the CHS maximum. All reads come first: a
// failed one leaves the disk untouched. Then the MBR is written, then the
// boot sectors.
RefitResult RefitPartition(SectorDevice& disk, uint32_t heads, uint32_t sectorsPerTrack, uint32_t diskSectors,
                           RefitBuffers& work, RefitReport* report = nullptr);

}  // namespace cloner
