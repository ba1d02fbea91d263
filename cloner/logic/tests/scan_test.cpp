// The copy-range scan over a disk image made by sfdisk, mkfs.fat and
// mtools: a FAT32 primary, an empty entry, an extended partition holding a
// FAT16, a type 83 and an unformatted FAT16 logical drive, and a type 07
// primary. The expected ends come from minfo's boot sector fields and the
// highest cluster that mshowfat reports, not from our own FAT reading.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "helpers.h"
#include "cloner/logic/rangescan.h"

using namespace cloner;
using namespace clonertest;

namespace {

constexpr uint32_t kDiskSectors = 256000;
constexpr uint32_t kFat32 = 2048, kFat32Size = 139264;
constexpr uint32_t kExt = 143360, kExtSize = 100000;
constexpr uint32_t kFat16 = 145408, kFat16Size = 40960;  // EBR at kExt
constexpr uint32_t kEbr2 = 186368, kLinux = 188416, kLinuxSize = 8192;
constexpr uint32_t kEbr3 = 196608, kBlank = 198656, kBlankSize = 8192;
constexpr uint32_t kNtfs = 245760, kNtfsSize = 8192;

struct Sample {
  ScratchDir dir;
  std::string image;
  uint32_t fat32Count = 0, fat16Count = 0;  // sectors to send, from the outside tools
};

std::string At(const std::string& image, uint32_t lba) { return image + "@@" + std::to_string(uint64_t(lba) * 512); }

// Sectors to send of a FAT volume: every FAT entry up to the last used
// cluster, in clusters, behind the reserved sectors, the FATs and the root
// directory.
uint32_t ExpectedCount(const std::string& at, const std::vector<std::string>& paths, bool fat32) {
  auto kv = Minfo(at);
  uint32_t spc = MinfoNumber(kv, "cluster size");
  uint32_t reserved = MinfoNumber(kv, "reserved (boot) sectors");
  uint32_t fats = MinfoNumber(kv, "fats");
  uint32_t fatSize = MinfoNumber(kv, fat32 ? "Big fatlen" : "sectors per fat");
  uint32_t root = (MinfoNumber(kv, "max available root directory slots") * 32 + 511) / 512;
  uint32_t last = HighestCluster(at, paths);
  EXPECT_GT(last, 2u);
  return (last + 1) * spc + fats * fatSize + reserved + root;
}

const Sample& TheSample() {
  static std::unique_ptr<Sample> s;
  if (s) return *s;
  s = std::make_unique<Sample>();
  const std::string& d = s->dir.path();
  s->image = s->dir.file("disk.img");
  const std::string& img = s->image;
  Must("truncate -s " + std::to_string(uint64_t(kDiskSectors) * 512) + " " + img);
  Must("sfdisk -q --no-reread --no-tell-kernel " + img + " <<'EOF'\nlabel: dos\nunit: sectors\n" +  //
       img + "1 : start=2048, size=139264, type=c\n" +                 // entry 2 stays empty
       img + "3 : start=143360, size=100000, type=5\n" +               //
       img + "4 : start=245760, size=8192, type=7\n" +                 //
       img + "5 : start=145408, size=40960, type=6\n" +                //
       img + "6 : start=188416, size=8192, type=83\n" +                //
       img + "7 : start=198656, size=8192, type=6\nEOF");
  Must("mkfs.fat -F 32 -s 1 -h 2048 --offset 2048 " + img + " 69632");
  Must("mkfs.fat -F 16 -s 2 -h 2048 --offset 145408 " + img + " 20480");
  // Files in, one deleted: the last used cluster lies behind a hole.
  Must("cd " + d + " && head -c 300000 /dev/urandom > a && head -c 2000000 /dev/urandom > b && head -c 5000 /dev/urandom > c");
  std::string v32 = At(img, kFat32), v16 = At(img, kFat16);
  Must("cd " + d + " && mmd -i " + v32 + " ::/SUB && mcopy -i " + v32 + " a b ::/ && mcopy -i " + v32 +
       " c ::/SUB/ && mdel -i " + v32 + " ::/B");
  Must("cd " + d + " && mcopy -i " + v16 + " b a ::/ && mdel -i " + v16 + " ::/A && mcopy -i " + v16 + " c ::/");
  s->fat32Count = ExpectedCount(v32, {"::/", "::/A", "::/SUB", "::/SUB/C"}, true);
  s->fat16Count = ExpectedCount(v16, {"::/B", "::/C"}, false);
  return *s;
}

// A private copy of the sample to damage.
struct Copy {
  explicit Copy(const Sample& s) : image(dir.file("disk.img")) { Must("cp --sparse=always " + s.image + " " + image); }
  ScratchDir dir;
  std::string image;
};

std::vector<std::pair<uint32_t, uint32_t>> Table(const RANGE_TABLE& t) {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  for (uint8_t i = 0; i < RangeCount(t); i++) v.push_back({t.rec[i].PartitionStartSector, t.rec[i].PartitionEndSector});
  return v;
}

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// The ranges of the sample with the FAT32 and FAT16 volumes sending n32 and
// n16 sectors.
Ranges SampleRanges(uint32_t n32, uint32_t n16) {
  return {
      {1, 1 + kFat32 + n32},
      {kExt + 1, kFat16 + 1 + n16},
      {kEbr2 + 1, kLinux + 1 + kLinuxSize},  // type 83: all of it
      {kEbr3 + 1, kBlank + 1},               // FAT16 without a boot sector: the table sector and gap only
      {1, kNtfs + 1 + kNtfsSize},            // type 07: all of it
  };
}

TEST(RangeScan, SampleDiskFromTheOutsideTools) {
  const Sample& s = TheSample();
  ImageDisk disk(s.image);
  RANGE_TABLE t;
  ScanBuffers work;
  ASSERT_EQ(ScanCopyRanges(disk, kDiskSectors, t, work), ScanResult::kOk);
  EXPECT_EQ(Table(t), SampleRanges(s.fat32Count, s.fat16Count));
  // Each partition's data area begins behind its FATs: the counts cover
  // data, and are far below the partitions' sizes.
  EXPECT_LT(s.fat32Count, kFat32Size / 10);
  EXPECT_LT(s.fat16Count, kFat16Size / 2);
}

TEST(RangeScan, DamagedPartitionsAreSentWholeOrNotAtAll) {
  const Sample& s = TheSample();
  const uint32_t fat16Whole = kFat16Size, fat32Whole = kFat32Size;
  struct Case {
    const char* what;
    uint32_t lba;  // sector to patch (or whose read fails)
    size_t offset;
    std::vector<uint8_t> bytes;  // empty: the read fails instead
    Ranges want;
  };
  auto with16 = [&](uint32_t n16) { return SampleRanges(s.fat32Count, n16); };
  auto fat16Fat = [&]() {  // first sector of the FAT16 volume's first FAT
    auto kv = Minfo(At(s.image, kFat16));
    return kFat16 + MinfoNumber(kv, "reserved (boot) sectors");
  };
  // BPB_TotSec32 and BPB_FATSz32 of a FAT32 boot sector that claims a
  // volume far larger than its partition: its first FAT reaches past the
  // partition's end into the gap behind it, and the volume has as many
  // clusters as that FAT has entries.
  auto fat32Oversized = [&]() {
    auto kv = Minfo(At(s.image, kFat32));
    const uint32_t fatSize = 139920, clusters = fatSize * 128 - 2;
    const uint32_t total = MinfoNumber(kv, "reserved (boot) sectors") + 2 * fatSize + clusters;
    std::vector<uint8_t> b(8);
    memcpy(b.data(), &total, 4);
    memcpy(b.data() + 4, &fatSize, 4);
    return b;
  };
  Case cases[] = {
      {"bytes per sector 1024", kFat16, 0x0B, {0x00, 0x04}, with16(fat16Whole)},
      {"3 sectors per cluster", kFat16, 0x0D, {3}, with16(fat16Whole)},
      {"0 sectors per cluster", kFat16, 0x0D, {0}, with16(fat16Whole)},
      {"no reserved sectors", kFat16, 0x0E, {0, 0}, with16(fat16Whole)},
      {"no FATs", kFat16, 0x10, {0}, with16(fat16Whole)},
      {"BPB_FATSz16 0", kFat16, 0x16, {0, 0}, with16(fat16Whole)},
      {"a FAT too small for its clusters", kFat16, 0x16, {2, 0}, with16(fat16Whole)},
      {"no total sectors", kFat16, 0x13, {0, 0}, with16(fat16Whole)},  // BPB_TotSec32 is 0 already
      {"FAT32 with BPB_FATSz32 0", kFat32, 0x24, {0, 0, 0, 0}, SampleRanges(fat32Whole, s.fat16Count)},
      {"FAT32 volume larger than its partition", kFat32, 0x20, fat32Oversized(),
       SampleRanges(fat32Whole, s.fat16Count)},
      {"boot sector read fails", kFat16, 0, {}, with16(fat16Whole)},
      {"first FAT sector read fails", fat16Fat(), 0, {}, with16(fat16Whole)},
      {"FAT without its reserved entries", fat16Fat(), 0, {0, 0, 0, 0}, with16(0)},
      {"FAT16 marked dirty (entry 1 = 7FFFh)", fat16Fat(), 2, {0xFF, 0x7F}, with16(s.fat16Count)},
      {"FAT16 without boot signature", kFat16, 510, {0, 0}, with16(0)},
      {"type 83 without boot signature: still all of it", kLinux, 510, {0, 0}, with16(s.fat16Count)},
  };
  for (const Case& c : cases) {
    Copy copy(s);
    ImageDisk disk(copy.image);
    if (c.bytes.empty())
      disk.failRead.insert(c.lba);
    else
      WriteBytes(copy.image, uint64_t(c.lba) * 512 + c.offset, c.bytes.data(), c.bytes.size());
    RANGE_TABLE t;
    ScanBuffers work;
    ASSERT_EQ(ScanCopyRanges(disk, kDiskSectors, t, work), ScanResult::kOk) << c.what;
    EXPECT_EQ(Table(t), c.want) << c.what;
    // Nothing behind a partition is taken for its FAT: the gap between the
    // FAT32 partition and the extended one is never read.
    size_t gapReads = 0;
    for (uint32_t lba : disk.reads) gapReads += lba >= kFat32 + kFat32Size && lba < kExt;
    EXPECT_EQ(gapReads, 0u) << c.what;
  }
}

TEST(RangeScan, FailedTableReads) {
  const Sample& s = TheSample();
  RANGE_TABLE t;
  ScanBuffers work;
  {
    ImageDisk disk(s.image);
    disk.failRead.insert(kEbr2);  // the rest of the chain is unknown: the rest of the extended partition
    ASSERT_EQ(ScanCopyRanges(disk, kDiskSectors, t, work), ScanResult::kOk);
    Ranges want = SampleRanges(s.fat32Count, s.fat16Count);
    want[2] = {kEbr2 + 1, kExt + kExtSize + 1};
    want.erase(want.begin() + 3);
    EXPECT_EQ(Table(t), want);
  }
  {
    ImageDisk disk(s.image);
    disk.failRead.insert(0);
    EXPECT_EQ(ScanCopyRanges(disk, kDiskSectors, t, work), ScanResult::kMbrReadFailed);
    EXPECT_EQ(RangeCount(t), 0);
  }
  {
    Copy copy(s);
    Patch<uint16_t>(copy.image, 510, 0);
    ImageDisk disk(copy.image);
    EXPECT_EQ(ScanCopyRanges(disk, kDiskSectors, t, work), ScanResult::kNoPartitionTable);
    EXPECT_EQ(RangeCount(t), 0);
  }
}

TEST(RangeScan, EmptyAndZeroLengthEntriesAddNothing) {
  const Sample& s = TheSample();
  Copy copy(s);
  // Entry 1 empty, entry 2 a type 83 of no sectors at sector 0: neither
  // gives a range, and the entries behind them are still scanned.
  common::PARTITION_ENTRY e{};
  WriteBytes(copy.image, 0x1BE, &e, sizeof e);
  e.bSystemID = 0x83;
  WriteBytes(copy.image, 0x1BE + 16, &e, sizeof e);
  ImageDisk disk(copy.image);
  RANGE_TABLE t;
  ScanBuffers work;
  ASSERT_EQ(ScanCopyRanges(disk, kDiskSectors, t, work), ScanResult::kOk);
  Ranges want = SampleRanges(s.fat32Count, s.fat16Count);
  want.erase(want.begin());
  EXPECT_EQ(Table(t), want);
  for (auto& r : Table(t)) EXPECT_LT(r.first, r.second);
}

// Without a primary partition no range would begin at the MBR: the clone
// would leave each receiver its own partition table, and the logical drives
// sent would not be reached. The MBR and the gap behind it go as a range of
// their own.
TEST(RangeScan, TheMbrIsSentWhenOnlyAnExtendedPartitionHoldsDrives) {
  const Sample& s = TheSample();
  Copy copy(s);
  common::PARTITION_ENTRY e{};
  WriteBytes(copy.image, 0x1BE, &e, sizeof e);       // the FAT32 primary
  WriteBytes(copy.image, 0x1BE + 48, &e, sizeof e);  // the type 07 primary
  ImageDisk disk(copy.image);
  RANGE_TABLE t;
  ScanBuffers work;
  ASSERT_EQ(ScanCopyRanges(disk, kDiskSectors, t, work), ScanResult::kOk);
  Ranges want = SampleRanges(s.fat32Count, s.fat16Count);
  want.erase(want.begin() + 4);
  want.erase(want.begin());
  want.push_back({1, kExt + 1});
  EXPECT_EQ(Table(t), want);
}

// An EBR that only links on (the first EBR stays when its logical drive is
// deleted) holds the chain together: it goes as a range of its own, without
// the free space behind it.
TEST(RangeScan, AnEbrWithoutADriveIsSentForTheDrivesBehindIt) {
  const Sample& s = TheSample();
  Copy copy(s);
  common::PARTITION_ENTRY e{};
  WriteBytes(copy.image, uint64_t(kExt) * 512 + 0x1BE, &e, sizeof e);  // the FAT16 logical drive
  ImageDisk disk(copy.image);
  RANGE_TABLE t;
  ScanBuffers work;
  ASSERT_EQ(ScanCopyRanges(disk, kDiskSectors, t, work), ScanResult::kOk);
  Ranges want = SampleRanges(s.fat32Count, s.fat16Count);
  want[1] = {kExt + 1, kExt + 2};
  EXPECT_EQ(Table(t), want);
}

TEST(RangeScan, PartitionBeyondTheDiskIsCutAtItsEnd) {
  const Sample& s = TheSample();
  ImageDisk disk(s.image);
  RANGE_TABLE t;
  ScanBuffers work;
  ASSERT_EQ(ScanCopyRanges(disk, kNtfs + 100, t, work), ScanResult::kOk);  // a disk that ends inside the type 07
  ASSERT_EQ(RangeCount(t), 5);
  EXPECT_EQ(t.rec[4].PartitionEndSector, kNtfs + 101);
}

TEST(RangeScan, AddRangeKeepsEndsApartAndNeverDropsARange) {
  RANGE_TABLE t{};
  AddRange(t, 5, 5);  // empty
  EXPECT_EQ(RangeCount(t), 0);
  AddRange(t, 100, 200);
  AddRange(t, 50, 200);  // the same end: one range covering both
  ASSERT_EQ(RangeCount(t), 1);
  EXPECT_EQ(t.rec[0].PartitionStartSector, 50u);
  for (uint32_t i = 1; i < 30; i++) AddRange(t, 1000 * i, 1000 * i + 10);
  ASSERT_EQ(RangeCount(t), 24);
  // The 24th record took every range from the 23rd on.
  EXPECT_EQ(t.rec[23].PartitionStartSector, 23000u);
  EXPECT_EQ(t.rec[23].PartitionEndSector, 29010u);
}

}  // namespace
