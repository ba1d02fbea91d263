// The partition re-fit on disk images made by sfdisk, mkfs.fat and mtools,
// judged by sfdisk -d, minfo, fsck.fat -n on the re-fitted volume and files
// copied back out with mcopy.
#include <gtest/gtest.h>

#include <sstream>

#include "helpers.h"
#include "cloner/logic/refit.h"

using namespace cloner;
using namespace clonertest;

namespace {

// One partition as sfdisk reports it, in sectors. The slot number isn't kept, so a comparison
// shows the order of the partitions but not which table entry holds them.
struct Entry {
  uint32_t start, size;
  std::string type;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Entry& e) {
  return o << "{" << e.start << ", " << e.size << ", " << e.type << "}";
}

// A scratch image with a DOS partition table and two random files beside it. The constructor only
// partitions; Format must run before minfo or CheckVolume can find a volume.
class Disk {
 public:
  // lines: sfdisk partition lines, each beginning with its number ("1 : start=...").
  Disk(uint32_t sectors, const std::vector<std::string>& lines) : image(dir.file("disk.img")) {
    Must("truncate -s " + std::to_string(uint64_t(sectors) * 512) + " " + image);
    std::string script = "label: dos\nunit: sectors\n";
    // sfdisk takes the slot from the number after the image name, so a lone "2 : ..." line leaves
    // entry 1 empty.
    for (const auto& l : lines) script += image + l + "\n";
    Must("sfdisk -q --no-reread --no-tell-kernel " + image + " <<'EOF'\n" + script + "EOF");
    Must("cd " + dir.path() + " && head -c 150000 /dev/urandom > a && head -c 7000 /dev/urandom > c");
  }
  // mtools takes the offset behind @@ in bytes. The product needs 64 bits, since sector 8388608
  // already lies at byte 4294967296.
  std::string At(uint32_t lba) const { return image + "@@" + std::to_string(uint64_t(lba) * 512); }
  void Format(uint32_t start, uint32_t sectors, const std::string& options) {
    // mkfs.fat counts the volume in 1024-byte blocks but the offset and hidden sectors in sectors,
    // so 40000 sectors become 20000 blocks.
    Must("mkfs.fat " + options + " -h " + std::to_string(start) + " --offset " + std::to_string(start) + " " + image +
         " " + std::to_string(sectors / 2));
    Must("cd " + dir.path() + " && mcopy -i " + At(start) + " a c ::/");
  }
  std::vector<Entry> Table() const {
    std::string out = Must("sfdisk -d " + image);
    std::vector<Entry> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      unsigned start = 0, size = 0;
      char type[8] = {};
      size_t at = line.find("start=");
      // Header lines have no "start=" and are skipped. The width 7 leaves room for the terminating
      // zero in type.
      if (at != std::string::npos && sscanf(line.c_str() + at, "start= %u, size= %u, type=%7[0-9a-f]", &start, &size, type) == 3)
        v.push_back({start, size, type});
    }
    return v;
  }
  // fsck.fat -n on the partition's sectors, and the files read back.
  void CheckVolume(uint32_t start, uint32_t sectors) const {
    std::string part = dir.file("part.img");
    // With skip_bytes and count_bytes the offsets stay exact although the block size is 1 MiB. The
    // cut has the partition's length, so fsck.fat sees no sectors beyond it.
    Must("dd if=" + image + " of=" + part + " bs=1M iflag=skip_bytes,count_bytes skip=" +
         std::to_string(uint64_t(start) * 512) + " count=" + std::to_string(uint64_t(sectors) * 512) +
         " conv=sparse status=none");
    int st = 0;
    std::string out = Run("fsck.fat -n " + part, &st);
    EXPECT_EQ(st, 0) << out;
    // The text is searched besides the exit status: fsck.fat words a boot sector unlike its backup
    // as "differences" and a bad free cluster count as "wrong".
    EXPECT_EQ(out.find("differences"), std::string::npos) << out;
    EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
    // Old copies are removed first, so a failed mcopy can't pass on the files of an earlier call.
    Must("cd " + dir.path() + " && rm -f A C && mcopy -n -i " + At(start) + " ::/A ::/C . && cmp a A && cmp c C");
    Must("rm -f " + part);
  }

  // Must stay declared before image, whose initializer calls dir.file; members are constructed in
  // declaration order.
  ScratchDir dir;
  std::string image;
};

// What minfo tells of a volume.
struct Volume {
  uint32_t spc, reserved, fats, fatSize, rootSectors, total, small, heads, sectors;
  bool fat32;
  static Volume Of(const Disk& d, uint32_t start) {
    auto kv = Minfo(d.At(start));
    Volume v{};
    v.fat32 = kv.count("Big fatlen") != 0;
    v.spc = MinfoNumber(kv, "cluster size");
    v.reserved = MinfoNumber(kv, "reserved (boot) sectors");
    v.fats = MinfoNumber(kv, "fats");
    v.fatSize = MinfoNumber(kv, v.fat32 ? "Big fatlen" : "sectors per fat");
    // Directory slots take 32 bytes each, rounded up to whole sectors: 512 slots give 32 sectors,
    // and 0 slots give none.
    v.rootSectors = (MinfoNumber(kv, "max available root directory slots") * 32 + 511) / 512;
    v.small = MinfoNumber(kv, "small size");
    // The 16-bit total counts when it is nonzero; otherwise the 32-bit one is taken, or 0 if minfo
    // prints none.
    v.total = v.small ? v.small : (kv.count("big size") ? MinfoNumber(kv, "big size") : 0);
    v.heads = MinfoNumber(kv, "heads");
    v.sectors = MinfoNumber(kv, "sectors per track");
    return v;
  }
  // The most sectors the volume's FAT can describe.
  uint32_t Coverage() const {
    // A FAT sector holds 128 four-byte or 256 two-byte entries, and the first two entries stand
    // for no cluster. A 100-sector FAT16 table thus describes 25598 clusters.
    uint64_t clusters = uint64_t(fatSize) * (fat32 ? 128 : 256) - 2;
    // With more than 65524 clusters the volume would no longer count as FAT16, even if its FAT had
    // room, as 256 sectors would with 65534.
    if (!fat32 && clusters > 65524) clusters = 65524;
    return uint32_t(reserved + fats * fatSize + rootSectors + clusters * spc);
  }
};

struct Case {
  const char* what;
  uint32_t diskSectors;
  std::vector<std::string> lines;
  uint32_t fatStart, fatSectors;  // the volume to make (0: none)
  std::string mkfs;
  uint32_t heads, sectors;
  // The re-fitted partition must come first, because the test takes want[0] for its CHS and volume
  // checks.
  std::vector<Entry> want;  // sfdisk -d afterwards
  common::CHS_ADDRESS endChs;
  bool checkVolume;  // fsck.fat and mcopy (small volumes only)
};

// Each case builds a fresh disk, notes the volume's fields, re-fits, then compares table, CHS
// fields and boot sector. In the first case 63 + 300000 lies within cylinder 18 of 16065 sectors,
// so the end moves up to 19 * 16065 = 305235.
TEST(Refit, FitsTheFirstPartitionToTheNewGeometry) {
  const Case cases[] = {
      {"FAT32 at 63 for 255 heads: to the next whole cylinder", 320000, {"1 : start=63, size=300000, type=c"}, 63, 300000,
       "-F 32", 255, 63, {{63, 19 * 16065 - 63, "c"}}, {18, 254, 63}, true},
      {"FAT16 at 2048 for 16 heads; the extended partition goes", 50000,
       {"1 : start=2048, size=40000, type=6", "2 : start=42048, size=7000, type=5", "5 : start=44096, size=4000, type=83"},
       2048, 40000, "-F 16", 16, 63, {{2048, 42 * 1008 - 2048, "6"}}, {41, 15, 63}, true},
      {"FAT16 growing past 65535 sectors moves its total to BPB_TotSec32", 90000, {"1 : start=2048, size=65400, type=6"},
       2048, 65400, "-F 16 -s 1", 255, 63, {{2048, 5 * 16065 - 2048, "6"}}, {4, 254, 63}, true},
      {"the next primary partition stops the growth", 60000,
       {"1 : start=2048, size=40000, type=6", "2 : start=42048, size=10000, type=83"}, 2048, 40000, "-F 16", 255, 63,
       {{2048, 40000, "6"}, {42048, 10000, "83"}}, {2, 157, 27}, true},
      {"the disk's end stops the growth", 42100, {"1 : start=2048, size=40000, type=6"}, 2048, 40000, "-F 16", 255, 63,
       {{2048, 40000, "6"}}, {2, 157, 27}, true},
      {"entry 1 empty: entry 2 is the one re-fitted", 50000, {"2 : start=2048, size=40000, type=6"}, 2048, 40000,
       "-F 16", 16, 63, {{2048, 42 * 1008 - 2048, "6"}}, {41, 15, 63}, true},
      {"an end beyond cylinder 1023 is written as the CHS maximum", 1100000, {"1 : start=2048, size=1040000, type=83"},
       0, 0, "", 16, 63, {{2048, 1034 * 1008 - 2048, "83"}}, {1023, 15, 63}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disk d(c.diskSectors, c.lines);
    Volume before{};
    if (c.fatStart) {
      d.Format(c.fatStart, c.fatSectors, c.mkfs);
      // Read before the re-fit, as the growth limit below is worked out from the original FAT size
      // and total.
      before = Volume::Of(d, c.fatStart);
    }
    ImageDisk disk(d.image);
    RefitBuffers work;
    RefitReport r;
    ASSERT_EQ(RefitPartition(disk, c.heads, c.sectors, c.diskSectors, work, &r), RefitResult::kDone);
    EXPECT_EQ(d.Table(), c.want);

    const Entry& e = c.want[0];
    common::MBR mbr;
    auto bytes = ReadBytes(d.image, 0, 512);
    memcpy(&mbr, bytes.data(), 512);
    // r.entry indexes the table from 0, so it is 1 when entry 1 is empty and the second one is
    // re-fitted.
    const common::PARTITION_ENTRY& pe = mbr.PartitionTable[r.entry];
    EXPECT_EQ(common::EndChs(pe), c.endChs);
    common::CHS_ADDRESS start{};
    // The start sector stays, but its CHS form depends on the geometry: 2048 is cylinder 2, head
    // 0, sector 33 with 16 heads, and cylinder 0, head 32, sector 33 with 255.
    ASSERT_TRUE(common::AddressableChsOf(e.start, c.heads, c.sectors, start));
    EXPECT_EQ(common::StartChs(pe), start);

    if (!c.fatStart) {
      EXPECT_EQ(disk.writes, std::vector<uint32_t>{0});  // a non-FAT partition: the MBR alone
      continue;
    }
    Volume after = Volume::Of(d, e.start);
    EXPECT_EQ(after.heads, c.heads);
    EXPECT_EQ(after.sectors, c.sectors);
    // The volume grows to the smaller of partition size and FAT reach, and keeps its old total if
    // that is larger; it doesn't shrink.
    uint32_t want = std::max(before.total, std::min(e.size, before.Coverage()));
    EXPECT_EQ(after.total, want);
    EXPECT_EQ(r.volumeSectors, want);
    if (after.fat32 || want > 0xFFFF)
      EXPECT_EQ(after.small, 0u);
    else
      EXPECT_EQ(after.small, want);
    if (c.checkVolume) d.CheckVolume(e.start, e.size);
  }
}

// The edge case in numbers: 255 heads, 63 sectors, FAT32 at 63 with
// 2,000,000 sectors: the entry ends on cylinder 124, the volume grows only
// as far as its FAT reaches.
TEST(Refit, TwoMillionSectorsAt63) {
  // 2000063 lies within cylinder 124, so the end becomes 125 * 16065 = 2008125 and the size
  // 2008062. The disk is large enough not to limit this.
  Disk d(2100000, {"1 : start=63, size=2000000, type=c"});
  d.Format(63, 2000000, "-F 32");
  Volume before = Volume::Of(d, 63);
  ImageDisk disk(d.image);
  RefitBuffers work;
  RefitReport r;
  ASSERT_EQ(RefitPartition(disk, 255, 63, 2100000, work, &r), RefitResult::kDone);
  EXPECT_EQ(d.Table(), (std::vector<Entry>{{63, 2008062, "c"}}));
  auto mbr = ReadBytes(d.image, 0x1BE, 16);
  EXPECT_EQ(mbr[5], 254);  // end head
  EXPECT_EQ(mbr[6], 63);   // end sector, cylinder bits 8-9 zero
  EXPECT_EQ(mbr[7], 124);  // end cylinder
  Volume after = Volume::Of(d, 63);
  EXPECT_EQ(after.heads, 255u);
  EXPECT_EQ(after.total, std::min(2008062u, before.Coverage()));
  // Makes sure the FAT had entries to spare; without growth the check above could pass on an
  // unchanged volume.
  EXPECT_GT(after.total, before.total);
}

TEST(Refit, NothingIsWrittenAfterAFailedReadOrWithoutATable) {
  // All cases share this disk, which works only because none may write to it.
  Disk d(320000, {"1 : start=63, size=300000, type=c", "2 : start=300063, size=10000, type=5"});
  d.Format(63, 300000, "-F 32");
  auto original = ReadBytes(d.image, 0, 512);
  struct {
    const char* what;
    // ~0u lies far beyond the disk and so makes no read fail.
    uint32_t failRead, heads, sectors;
    bool noSignature;
    RefitResult want;
  } cases[] = {
      {"MBR read fails", 0, 255, 63, false, RefitResult::kMbrReadFailed},
      {"boot sector read fails", 63, 255, 63, false, RefitResult::kBootReadFailed},
      {"backup boot sector read fails", 63 + 6, 255, 63, false, RefitResult::kBootReadFailed},
      {"no boot signature in the MBR", ~0u, 255, 63, true, RefitResult::kNoPartitionTable},
      {"no heads", ~0u, 0, 63, false, RefitResult::kBadGeometry},
      {"256 heads", ~0u, 256, 63, false, RefitResult::kBadGeometry},
      {"64 sectors", ~0u, 255, 64, false, RefitResult::kBadGeometry},
      {"no sectors", ~0u, 255, 0, false, RefitResult::kBadGeometry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.noSignature) Patch<uint16_t>(d.image, 510, 0);
    ImageDisk disk(d.image);
    disk.failRead.insert(c.failRead);
    RefitBuffers work;
    EXPECT_EQ(RefitPartition(disk, c.heads, c.sectors, 320000, work), c.want);
    EXPECT_TRUE(disk.writes.empty());
    // Restores the signature, or later cases would stop at the missing table instead of their own
    // error.
    if (c.noSignature) WriteBytes(d.image, 0, original.data(), 512);
  }
  EXPECT_EQ(ReadBytes(d.image, 0, 512), original);

  // A failed MBR write: the boot sector is not written either.
  ImageDisk disk(d.image);
  disk.failWrite.insert(0);
  RefitBuffers work;
  EXPECT_EQ(RefitPartition(disk, 255, 63, 320000, work), RefitResult::kMbrWriteFailed);
  // The failed write is listed too, so {0} means the MBR was tried first and nothing after it.
  EXPECT_EQ(disk.writes, std::vector<uint32_t>{0});
}

}  // namespace
