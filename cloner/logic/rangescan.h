// The copy-range scan: from the partition tables and the FATs of the
// sender's disk, the ranges of sectors worth sending. One range per
// partition, from the table sector that describes it to the partition's
// end; a FAT16 or FAT32 volume ends after its last used cluster instead.
#pragma once
#include <stdint.h>

#include <common/disk.h>

#include "fat.h"
#include "frame.h"
#include "io.h"

namespace cloner {

// Scratch sectors of the scan (1,536 bytes; on DOS a static buffer, not
// the stack).
struct ScanBuffers {
  Sector table;
  Sector boot;
  Sector fat;
};

// How much of one partition the scan sends, and why.
enum class CopyReason : uint8_t {
  kUsedClusters,    // a FAT volume up to its last used cluster
  kWholeOtherType,  // not a FAT type: all of it
  kWholeBadBpb,     // FAT-typed, but its boot sector contradicts itself
  kWholeReadFailed, // a read of its boot sector or FAT failed
  kNoBootSector,    // FAT-typed without the boot signature: nothing
  kNoFat,           // FAT-typed, but its FAT lacks the reserved entries: nothing
};

// Sectors to send of the partition whose first sector is partLba, counted
// from that sector, at most its dwSectorCount.
uint32_t PartitionCopyLength(SectorDevice& disk, uint32_t partLba, const common::PARTITION_ENTRY& e,
                             ScanBuffers& work, CopyReason* why = nullptr);

enum class ScanResult : uint8_t {
  kOk,
  kNoPartitionTable,  // the MBR lacks the boot signature: no ranges
  kMbrReadFailed,     // nothing can be sent
};

// Builds the range table of a disk of diskSectors sectors. Every MBR entry
// is visited (empty ones skipped); an extended entry is followed along its
// chain of EBRs, all four entries of each. An EBR that no range holds
// (it has no drive of its own) goes as a range of its one sector; when no
// primary partition's range brings the MBR along, the MBR and the sectors
// up to the first range go as a range of their own. No range has length 0
// or passes the disk's end; two ranges never share an end (the end tells
// the ranges apart on the wire), and once 24 ranges are in the table a
// further one widens the last so that nothing is left out.
ScanResult ScanCopyRanges(SectorDevice& disk, uint32_t diskSectors, RANGE_TABLE& table, ScanBuffers& work);

// Adds the range [start, end) (1-based, end exclusive) under the rules above.
void AddRange(RANGE_TABLE& table, uint32_t start, uint32_t end);

}  // namespace cloner
