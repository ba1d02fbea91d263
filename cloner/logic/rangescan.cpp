#include "rangescan.h"

#include <rt/cstring.h>

namespace cloner {

namespace {

using common::PARTITION_ENTRY;

// Links followed along one extended chain before the rest of the extended
// partition is sent whole.
constexpr uint16_t kMaxChainLinks = 255;

uint32_t Whole(const PARTITION_ENTRY& e, CopyReason r, CopyReason* why) {
  if (why) *why = r;
  return e.dwSectorCount;
}

uint32_t Nothing(CopyReason r, CopyReason* why) {
  if (why) *why = r;
  return 0;
}

class Scan {
 public:
  Scan(SectorDevice& disk, uint32_t diskSectors, RANGE_TABLE& table, ScanBuffers& work)
      : disk_(disk), table_(table), work_(work) {
    if (diskSectors > 0xFFFFFFFEu) diskSectors = 0xFFFFFFFEu;
    limitEnd_ = diskSectors + 1;
  }

  // A range clamped to the disk.
  void Add(uint32_t start, uint32_t end) {
    if (start >= limitEnd_) return;
    if (end > limitEnd_) end = limitEnd_;
    AddRange(table_, start, end);
  }

  // Whether a range of the table holds sector number n (1-based).
  bool Covered(uint32_t n) const {
    for (uint8_t i = 0; i < RangeCount(table_); i++)
      if (table_.rec[i].PartitionStartSector <= n && n < table_.rec[i].PartitionEndSector) return true;
    return false;
  }

  // The partition of entry e of the table sector at tableLba: the table
  // sector, the gap behind it and the piece of the partition to send.
  void Partition(uint32_t tableLba, const PARTITION_ENTRY& e) {
    uint32_t partLba = 0;
    if (!common::LogicalDriveLba(tableLba, e, partLba)) return;  // beyond 32 bits: no such sector
    uint32_t count = e.dwSectorCount == 0 ? 0 : PartitionCopyLength(disk_, partLba, e, work_);
    Add(tableLba + 1, SatAdd(partLba + 1, count));
  }

  void Chain(const PARTITION_ENTRY& ext) {
    uint32_t first = ext.dwStartSector;
    uint32_t extEnd = SatAdd(first, ext.dwSectorCount);  // exclusive LBA
    uint32_t ebr = first;
    for (uint16_t links = 0;; links++) {
      if (ebr < first || ebr >= extEnd) return;  // a link out of its partition cannot be followed
      if (links == kMaxChainLinks || !disk_.ReadSectors(ebr, 1, &work_.table)) {
        // The rest of the chain cannot be known: send the rest of the
        // extended partition whole.
        Add(ebr + 1, SatAdd(extEnd, 1));
        return;
      }
      if (!common::HasBootSignature(&work_.table)) return;  // the chain ends here
      PARTITION_ENTRY entries[4];
      memcpy(entries, work_.table.mbr.PartitionTable, sizeof entries);
      bool linked = false;
      uint32_t next = 0;
      for (const PARTITION_ENTRY& e : entries) {
        if (e.bSystemID == common::PART_EMPTY) continue;
        if (common::IsExtendedType(e.bSystemID)) {
          if (!linked) linked = common::NextEbrLba(first, e, next);
        } else {
          Partition(ebr, e);
        }
      }
      // An EBR without a drive of its own (the first EBR keeps its place
      // when its drive is deleted) still holds the chain together: its
      // sector goes alone.
      if (!Covered(ebr + 1)) Add(ebr + 1, SatAdd(ebr, 2));
      if (!linked || next == ebr) return;
      ebr = next;
    }
  }

  ScanResult Run() {
    memset(&table_, 0, sizeof table_);
    if (!disk_.ReadSectors(0, 1, &work_.table)) return ScanResult::kMbrReadFailed;
    if (!common::HasBootSignature(&work_.table)) return ScanResult::kNoPartitionTable;
    PARTITION_ENTRY entries[4];
    memcpy(entries, work_.table.mbr.PartitionTable, sizeof entries);
    for (const PARTITION_ENTRY& e : entries) {
      if (e.bSystemID == common::PART_EMPTY) continue;
      if (common::IsExtendedType(e.bSystemID))
        Chain(e);
      else
        Partition(0, e);
    }
    // A primary partition's range begins at the MBR. Without one, the MBR
    // and the sectors before the first range go as a range of their own:
    // the receivers need the table that leads to the logical drives sent.
    uint32_t first = 0;
    for (uint8_t i = 0; i < RangeCount(table_); i++)
      if (first == 0 || table_.rec[i].PartitionStartSector < first) first = table_.rec[i].PartitionStartSector;
    if (first > 1) Add(1, first);
    return ScanResult::kOk;
  }

 private:
  SectorDevice& disk_;
  RANGE_TABLE& table_;
  ScanBuffers& work_;
  uint32_t limitEnd_;
};

}  // namespace

uint32_t PartitionCopyLength(SectorDevice& disk, uint32_t partLba, const PARTITION_ENTRY& e, ScanBuffers& work,
                             CopyReason* why) {
  FatKind kind;
  if (!FatKindOfType(e.bSystemID, kind)) return Whole(e, CopyReason::kWholeOtherType, why);
  if (!disk.ReadSectors(partLba, 1, &work.boot)) return Whole(e, CopyReason::kWholeReadFailed, why);
  if (!common::HasBootSignature(&work.boot)) return Nothing(CopyReason::kNoBootSector, why);
  FatLayout l;
  if (!FatLayoutOf(work.boot.boot, kind, l)) return Whole(e, CopyReason::kWholeBadBpb, why);
  uint32_t fatLba = SatAdd(partLba, l.reserved);
  if (!disk.ReadSectors(fatLba, 1, &work.fat)) return Whole(e, CopyReason::kWholeReadFailed, why);
  if (!FatHeadValid(work.fat.b, kind)) return Nothing(CopyReason::kNoFat, why);

  // The last used cluster: walk the first FAT from the end of its clusters
  // backwards to the first sector holding a used entry. Entries past the
  // last cluster describe nothing and are not looked at, and neither are
  // those of clusters that begin behind the partition's end: they are not
  // sent, and a boot sector claiming a volume larger than its partition
  // would otherwise have the walk take whatever lies behind the partition
  // for its FAT (up to two million sectors, read one at a time).
  uint32_t clusters = l.clusters;
  const uint32_t count = e.dwSectorCount;
  const uint32_t inside = count > l.dataStart ? (count - l.dataStart - 1) / l.clusterSectors + 1 : 0;
  if (inside < clusters) clusters = inside;
  const uint32_t entries = clusters + 2;
  const uint32_t perSector = FatEntriesPerSector(kind);
  const uint32_t lastSector = (entries - 1) / perSector;
  uint32_t used = 2;  // entries 0 and 1 are the reserved ones
  for (uint32_t s = lastSector + 1; s-- > 0;) {
    bool inBuffer = s == 0 && lastSector == 0;  // the first FAT sector, read above
    if (!inBuffer && !disk.ReadSectors(SatAdd(fatLba, s), 1, &work.fat)) return Whole(e, CopyReason::kWholeReadFailed, why);
    uint32_t base = s * perSector;
    uint32_t n = entries - base < perSector ? entries - base : perSector;
    uint32_t i = n;
    while (i-- > 0 && FatEntry(work.fat.b, kind, i) == 0) {
    }
    if (i < n) {
      used = base + i + 1;
      break;
    }
  }
  // All entries up to the last used one (the reserved ones included), in
  // clusters, behind the reserved sectors, the FATs and the root directory.
  uint32_t send = SatAdd(SatMul(used, l.clusterSectors), l.dataStart);
  if (why) *why = CopyReason::kUsedClusters;
  return send < count ? send : count;
}

void AddRange(RANGE_TABLE& t, uint32_t start, uint32_t end) {
  if (start == 0) start = 1;
  if (end <= start) return;
  uint8_t n = RangeCount(t);
  for (uint8_t i = 0; i < n; i++) {
    PARTITIONRECODE& r = t.rec[i];
    if (r.PartitionEndSector == end) {
      if (start < r.PartitionStartSector) r.PartitionStartSector = start;
      return;
    }
  }
  if (n < RANGE_LIMIT) {
    t.rec[n].PartitionStartSector = start;
    t.rec[n].PartitionEndSector = end;
    return;
  }
  PARTITIONRECODE& last = t.rec[RANGE_LIMIT - 1];
  if (start < last.PartitionStartSector) last.PartitionStartSector = start;
  if (end > last.PartitionEndSector) last.PartitionEndSector = end;
}

ScanResult ScanCopyRanges(SectorDevice& disk, uint32_t diskSectors, RANGE_TABLE& table, ScanBuffers& work) {
  return Scan(disk, diskSectors, table, work).Run();
}

}  // namespace cloner
