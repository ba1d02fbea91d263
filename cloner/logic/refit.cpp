/*
 * Re-fits one primary partition of a disk to a new head and sector count, working on copies of the
 * sectors in memory and writing them back at the end. RefitPartition picks the entry and works out
 * its new end, with GrowthLimit as the ceiling. If the entry holds a FAT volume with a usable boot
 * sector, the volume size is derived from the partition size, and PatchBpb puts it into the boot
 * sector and its backup. The write flags gathered on the way decide which sectors follow the MBR
 * to the disk.
 */
#include "refit.h"

#include <rt/cstring.h>

namespace cloner {

namespace {

using common::PARTITION_ENTRY;

// FSInfo sector of FAT32 (fields by offset).
constexpr uint32_t kFsiLeadSig = 0x41615252;
constexpr uint32_t kFsiStrucSig = 0x61417272;
constexpr uint32_t kFsiTrailSig = 0xAA550000;
constexpr uint32_t kFsiFreeCount = 488;

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The boot sector fields the re-fit sets.
void PatchBpb(common::FAT_BOOT_SECTOR& b, FatKind kind, uint32_t total, uint32_t heads, uint32_t sectors) {
  // Only one of the two totals is nonzero: 65,535 sectors on FAT16 still go into the 16-bit field,
  // 65,536 need the 32-bit one. FAT32 takes the 32-bit field whatever the size.
  if (kind == FatKind::kFat16 && total <= 0xFFFF) {
    b.BPB_TotSec16 = uint16_t(total);
    b.BPB_TotSec32 = 0;
  } else {
    b.BPB_TotSec16 = 0;
    b.BPB_TotSec32 = total;
  }
  b.BPB_SecPerTrk = uint16_t(sectors);
  b.BPB_NumHeads = uint16_t(heads);
}

// The reserved-area sector at a FAT32 boot sector's field value, if any.
bool ReservedSector(uint16_t at, const FatLayout& l) { return at != 0 && at != 0xFFFF && at < l.reserved; }

// The sector behind the last one the entry at `target` may reach: the
// disk's end or the start of the nearest primary partition behind it.
uint32_t GrowthLimit(const PARTITION_ENTRY* t, int target, uint32_t diskSectors) {
  // Extended entries must already be cleared, or their start would still cap the growth.
  uint32_t start = t[target].dwStartSector, limit = diskSectors;
  for (int j = 0; j < 4; j++) {
    if (j == target || t[j].bSystemID == common::PART_EMPTY) continue;
    uint32_t s = t[j].dwStartSector;
    if (s > start && s < limit) limit = s;
  }
  return limit;
}

}  // namespace

RefitResult RefitPartition(SectorDevice& disk, uint32_t heads, uint32_t sectors, uint32_t diskSectors,
                           RefitBuffers& w, RefitReport* report) {
  RefitReport r{-1, 0, 0, 0, 0, 0};
  // An early return thus leaves the caller a report with entry -1, not stale values.
  if (report) *report = r;
  if (heads < 1 || heads > 255 || sectors < 1 || sectors > common::CHS_MAX_SECTORS || diskSectors == 0)
    return RefitResult::kBadGeometry;
  if (!disk.ReadSectors(0, 1, &w.mbr)) return RefitResult::kMbrReadFailed;
  if (!common::HasBootSignature(&w.mbr)) return RefitResult::kNoPartitionTable;

  PARTITION_ENTRY* t = w.mbr.mbr.PartitionTable;
  // The loop runs on after an entry is chosen, so that extended entries behind it are cleared too.
  for (int i = 0; i < 4; i++) {
    if (common::IsExtendedType(t[i].bSystemID)) {
      memset(&t[i], 0, sizeof t[i]);
      r.removed++;
    } else if (t[i].bSystemID != common::PART_EMPTY && r.entry < 0 && t[i].dwSectorCount != 0 &&
               t[i].dwStartSector != 0) {
      r.entry = int8_t(i);
    }
  }

  bool writeBoot = false, writeBackup = false, writeInfo = false;
  if (r.entry >= 0) {
    PARTITION_ENTRY& e = t[r.entry];
    const uint32_t start = e.dwStartSector;
    const uint32_t end = SatAdd(start, e.dwSectorCount);  // exclusive
    const uint32_t cylinder = heads * sectors;
    // With 255 heads and 63 sectors a cylinder has 16,065 sectors: an end of 1,000,063 rounds up
    // to 63 cylinders, 1,012,095. Were the limit 1,010,000, it would round down to 996,030, below
    // the old end, and the old end would stay.
    uint32_t newEnd = end % cylinder == 0 ? end : SatMul(end / cylinder + 1, cylinder);
    uint32_t limit = GrowthLimit(t, r.entry, diskSectors);
    if (newEnd > limit) newEnd = limit / cylinder * cylinder;
    if (newEnd < end) newEnd = end;  // no whole cylinder fits: keep the size
    r.start = start;
    r.oldCount = e.dwSectorCount;
    r.newCount = newEnd - start;

    FatKind kind;
    if (FatKindOfType(e.bSystemID, kind)) {
      if (!disk.ReadSectors(start, 1, &w.boot)) return RefitResult::kBootReadFailed;
      FatLayout l;
      if (FatLayoutOf(w.boot.boot, kind, l)) {
        // Example: data from sector 600, 8 sectors per cluster and room in the FAT for 10,000
        // clusters give 80,600; a partition of 70,000 caps that at 70,000. With 7,425 clusters
        // before, 1,250 are added.
        uint32_t total = SatAdd(l.dataStart, SatMul(MaxClusters(l), l.clusterSectors));
        if (total > r.newCount) total = r.newCount;
        if (total < l.totalSectors) total = l.totalSectors;  // never shrink the volume
        uint32_t added = (total - l.dataStart) / l.clusterSectors - l.clusters;
        if (kind == FatKind::kFat32) {
          uint16_t bk = w.boot.boot.fat32.BPB_BkBootSec;
          if (ReservedSector(bk, l)) {
            if (!disk.ReadSectors(SatAdd(start, bk), 1, &w.backup)) return RefitResult::kBootReadFailed;
            writeBackup = common::HasBootSignature(&w.backup);
          }
          uint16_t fsi = w.boot.boot.fat32.BPB_FSInfo;
          if (added != 0 && ReservedSector(fsi, l)) {
            if (!disk.ReadSectors(SatAdd(start, fsi), 1, &w.info)) return RefitResult::kBootReadFailed;
            const uint8_t* s = w.info.b;
            if (Get32(s) == kFsiLeadSig && Get32(s + 484) == kFsiStrucSig && Get32(s + 508) == kFsiTrailSig) {
              uint32_t free = Get32(s + kFsiFreeCount);
              // 0xFFFFFFFF means the free count is unknown and stays so. A count above the old
              // cluster total cannot be right, so it becomes unknown instead of being carried on.
              if (free != 0xFFFFFFFF) Put32(w.info.b + kFsiFreeCount, free <= l.clusters ? free + added : 0xFFFFFFFF);
              writeInfo = true;
            }
          }
        }
        PatchBpb(w.boot.boot, kind, total, heads, sectors);
        if (writeBackup) PatchBpb(w.backup.boot, kind, total, heads, sectors);
        writeBoot = true;
        r.volumeSectors = total;
      }
    }

    // The table entry last: every read above has succeeded.
    e.dwSectorCount = r.newCount;
    common::CHS_ADDRESS chs{};
    common::EntryChsOf(start, heads, sectors, chs);
    common::SetStartChs(e, chs);
    // newEnd is exclusive, while the table's end CHS names the last sector itself.
    common::EntryChsOf(newEnd - 1, heads, sectors, chs);
    common::SetEndChs(e, chs);
  }

  // Filled in before the writes, so a failed write still reports what was intended.
  if (report) *report = r;
  if (!disk.WriteSectors(0, 1, &w.mbr)) return RefitResult::kMbrWriteFailed;
  if (writeBoot && !disk.WriteSectors(r.start, 1, &w.boot)) return RefitResult::kBootWriteFailed;
  // PatchBpb leaves the backup and FSInfo sector numbers alone, so these writes hit the sectors
  // that were read.
  if (writeBackup && !disk.WriteSectors(SatAdd(r.start, w.boot.boot.fat32.BPB_BkBootSec), 1, &w.backup))
    return RefitResult::kBootWriteFailed;
  if (writeInfo && !disk.WriteSectors(SatAdd(r.start, w.boot.boot.fat32.BPB_FSInfo), 1, &w.info))
    return RefitResult::kBootWriteFailed;
  return RefitResult::kDone;
}

}  // namespace cloner
