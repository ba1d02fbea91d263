// Moves with data: the partition's sectors are copied to the new place and
// the tables written at once. Checked with fsck.fat on the moved volume,
// files copied out with mtools, and the boot sector's hidden-sectors field.
#include <gtest/gtest.h>

#include <fstream>

#include "edit_fixture.h"
#include "kv/partedit.h"
#include "kv/tables.h"

using namespace kv;
using editfx::Sh;

namespace {

class MoveTest : public editfx::EditorTest {
 protected:
  const uint32_t spc = 16 * 63;
  void SetUp() override {
    EditorTest::SetUp();
    if (!editfx::Have("mkfs.fat") || !editfx::Have("mcopy")) GTEST_SKIP() << "dosfstools and mtools needed";
    AddDisk(400, 16, 63);
    Read();
  }
  int FreeAt(uint32_t cyl) {
    for (int i = 0; i < PartState.count; ++i)
      if (list.e[i].rawId == 0 && list.e[i].startCyl <= cyl && cyl <= list.e[i].endCyl) return i;
    return -1;
  }
  PartEntry& Number(int n) { return list.e[FindPartByNumber(&list, n) - 1]; }
  // A FAT16 volume with two files over the partition numbered n.
  void Format(int n, const std::string& tag) {
    const PartEntry& e = Number(n);
    uint32_t start = PartStartLba(&e), sectors = PartSectors(&e);
    uint32_t perCluster = 1;
    while (sectors / perCluster > 60000) perCluster *= 2;
    auto r = Sh("mkfs.fat -F 16 -S 512 -s " + std::to_string(perCluster) + " --offset=" + std::to_string(start) + " -h " + std::to_string(start) +
                " -n " + tag + " " + Image(0).string() + " " + std::to_string(sectors / 2));
    ASSERT_EQ(r.status, 0) << r.out;
    std::ofstream(dir / ("a_" + tag + ".txt")) << "first file of " << tag << "\n";
    std::string big;
    for (int i = 0; i < 40000; ++i) big += std::to_string(i * 7919 % 10007) + (i % 13 ? " " : "\n");
    std::ofstream(dir / ("b_" + tag + ".txt")) << big;
    r = Sh("mcopy -i " + Image(0).string() + "@@" + std::to_string(uint64_t(start) * 512) + " " +
           (dir / ("a_" + tag + ".txt")).string() + " " + (dir / ("b_" + tag + ".txt")).string() + " ::/");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  // The volume of partition n: fsck.fat -n clean on a copy of its sectors,
  // both files the same, hidden sectors = its start LBA; a moved one (fixed)
  // counts the partition's sectors in its 32-bit total.
  void Check(int n, const std::string& tag, bool fixed = true) {
    const PartEntry& e = Number(n);
    uint32_t start = PartStartLba(&e), sectors = PartSectors(&e);
    auto vol = dir / ("vol_" + tag + ".img");
    auto r = Sh("dd if=" + Image(0).string() + " of=" + vol.string() + " bs=512 skip=" + std::to_string(start) +
                " count=" + std::to_string(sectors) + " status=none");
    ASSERT_EQ(r.status, 0) << r.out;
    r = Sh("fsck.fat -n " + vol.string());
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* f : {"a_", "b_"}) {
      auto out = dir / (std::string("out_") + f + tag + ".txt");
      r = Sh("mcopy -n -i " + vol.string() + " ::/" + f + tag + ".txt " + out.string());
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(Sh("cmp " + out.string() + " " + (dir / (f + tag + ".txt")).string()).status, 0) << f << tag;
    }
    auto boot = fakebios::ReadSectors(0, start, 1);
    EXPECT_EQ(editfx::Rd32(&boot[0x1C]), start);
    if (fixed) {
      EXPECT_EQ(boot[0x13] | boot[0x14] << 8, 0);
      EXPECT_EQ(editfx::Rd32(&boot[0x20]), sectors);
    }
  }
  void Save() {
    PartState.unsaved = UNSAVED_CREATED;
    ASSERT_EQ(WritePartTables(&list, 1, 0), 0);
    ASSERT_EQ(Read(), 0);
  }
};

struct MoveCase {
  const char* name;
  uint32_t freeEnd;  // a free area from cylinder 10 to here; the partition behind it
  uint32_t length;   // cylinders of the partition
  bool forward;
  uint32_t newStart;
};

class MoveCases : public MoveTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveCases, DataFollowsThePartition) {
  const MoveCase& c = GetParam();
  InsertPartEntry(&list, 0, 0, 9, PART_PRIMARY, 1);
  InsertPartEntry(&list, FreeAt(c.freeEnd + 1), c.freeEnd + 1, c.freeEnd + c.length, PART_PRIMARY, 1);
  Save();
  Format(2, "P2");
  Format(1, "P1");
  int idx = FindPartByNumber(&list, 2) - 1;
  if (!c.forward) {
    // Backward: against the free area behind it.
    ASSERT_EQ(MovePartitionWithData(&list, idx, true), 0);
    idx = FindPartByNumber(&list, 2) - 1;
  }
  ASSERT_EQ(MovePartitionWithData(&list, idx, c.forward), 0);
  EXPECT_EQ(Number(2).startCyl, c.newStart);
  EXPECT_EQ(PartState.unsaved, 0);
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(Number(2).startCyl, c.newStart);
  Check(2, "P2");
  Check(1, "P1", false);
  auto v = Sh("sfdisk -V " + Image(0).string());
  EXPECT_NE(v.out.find("No errors detected"), std::string::npos) << v.out;
}

INSTANTIATE_TEST_SUITE_P(Moves, MoveCases,
                         ::testing::Values(MoveCase{"ForwardApart", 59, 50, true, 10},
                                           MoveCase{"ForwardOverlapping", 39, 60, true, 10},
                                           MoveCase{"BackwardApart", 59, 50, false, 350},
                                           MoveCase{"BackwardOverlapping", 339, 60, false, 340}),
                         [](const auto& info) { return std::string(info.param.name); });

// An extended partition moved forward takes its logical FAT drives along;
// their boot sectors get the new hidden-sector counts.
TEST_F(MoveTest, ExtendedPartitionWithLogicalDrives) {
  InsertPartEntry(&list, 0, 0, 49, PART_PRIMARY, 1);
  InsertPartEntry(&list, FreeAt(120), 120, 399, PART_EXTENDED, 1);
  InsertPartEntry(&list, FreeAt(120), 120, 169, PART_LOGICAL, 1);
  InsertPartEntry(&list, FreeAt(170), 171, 230, PART_LOGICAL, 1);
  Save();
  Format(5, "L5");
  Format(6, "L6");
  int idx = FindExtendedIndex(&list);
  ASSERT_EQ(MovePartitionWithData(&list, idx, true), 0);
  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(PartState.extStart, 50u);
  EXPECT_EQ(Number(5).startCyl, 50u);
  EXPECT_EQ(Number(6).startCyl, 101u);
  Check(5, "L5");
  Check(6, "L6");
}

// A read error in the middle of the copy: the tables on the disk still
// describe the old place, whose volume is untouched, and so does the list.
TEST_F(MoveTest, ReadErrorMidCopyKeepsTheOldTable) {
  InsertPartEntry(&list, 0, 0, 9, PART_PRIMARY, 1);
  InsertPartEntry(&list, FreeAt(200), 200, 259, PART_PRIMARY, 1);
  Save();
  Format(2, "P2");
  auto dump = editfx::SfdiskDump(Image(0));
  auto mbr = fakebios::ReadSectors(0, 0, 1);
  std::string layout = Layout();
  fakebios::DiskAt(0).badReads.insert(230 * spc + 5);
  EXPECT_EQ(MovePartitionWithData(&list, FindPartByNumber(&list, 2) - 1, true), -1);
  EXPECT_EQ(Layout(), layout);
  EXPECT_EQ(fakebios::ReadSectors(0, 0, 1), mbr);
  EXPECT_EQ(editfx::SfdiskDump(Image(0)), dump);
  fakebios::DiskAt(0).badReads.clear();
  ASSERT_EQ(Read(), 0);
  Check(2, "P2", false);
}

// What a move of N MB costs against the least it needs: every sector read
// once and written once, in 10-sector calls, plus the table sectors.
TEST_F(MoveTest, SectorsAndCallsOfAMove) {
  InsertPartEntry(&list, 0, 0, 9, PART_PRIMARY, 1);
  InsertPartEntry(&list, FreeAt(100), 100, 199, PART_PRIMARY, 1);
  Save();
  uint32_t sectors = PartSectors(&Number(2));
  fakebios::ClearStats();
  ASSERT_EQ(MovePartitionWithData(&list, FindPartByNumber(&list, 2) - 1, true), 0);
  auto& s = fakebios::Stats();
  std::cout << "[ benchmark ] move of " << sectors / 2048 << " MB: " << s.sectorsRead << " sectors read, "
            << s.sectorsWritten << " written, " << s.calls << " BIOS calls (minimum " << sectors << " + " << sectors
            << " sectors)\n";
  EXPECT_GE(s.sectorsRead, sectors);
  EXPECT_LE(s.sectorsRead, uint64_t(sectors) + 4);
  EXPECT_LE(s.sectorsWritten, uint64_t(sectors) + 4);
}

}  // namespace

namespace {

// The same over an overlapping move, forward and backward: the blocks
// already copied go back, so the old place is whole again.
class OverlapFailure : public MoveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OverlapFailure, OldPlaceIsWholeAgain) {
  bool forward = GetParam();
  InsertPartEntry(&list, 0, 0, 9, PART_PRIMARY, 1);
  if (forward) InsertPartEntry(&list, FreeAt(40), 40, 99, PART_PRIMARY, 1);
  else InsertPartEntry(&list, FreeAt(300), 300, 359, PART_PRIMARY, 1);
  Save();
  Format(2, "P2");
  std::string layout = Layout();
  auto dump = editfx::SfdiskDump(Image(0));
  const PartEntry& p2 = Number(2);
  uint32_t start = PartStartLba(&p2), sectors = PartSectors(&p2);
  auto old = fakebios::ReadSectors(0, start, sectors);
  // Fail a read after the copy has written over the old place (backwards:
  // in the last block, where the volume's first sectors lie).
  fakebios::DiskAt(0).badReads.insert((forward ? 90 : 300) * spc + 3);
  int idx = FindPartByNumber(&list, 2) - 1;
  EXPECT_EQ(MovePartitionWithData(&list, idx, forward), -1);
  EXPECT_EQ(Layout(), layout);
  EXPECT_EQ(editfx::SfdiskDump(Image(0)), dump);
  fakebios::DiskAt(0).badReads.clear();
  EXPECT_TRUE(fakebios::ReadSectors(0, start, sectors) == old);
  ASSERT_EQ(Read(), 0);
  Check(2, "P2", false);
}

INSTANTIATE_TEST_SUITE_P(Directions, OverlapFailure, ::testing::Bool());

}  // namespace

namespace {

// Partitions shrunk in the list get their boot sectors fixed by the save:
// the FAT16 total, and for FAT32 also the backup boot sector and both
// FSInfo sectors with a recounted free-cluster number.
TEST_F(MoveTest, ShrunkFatVolumesGetTheirSizeFixedAtTheSave) {
  InsertPartEntry(&list, 0, 0, 59, PART_PRIMARY, 1);
  InsertPartEntry(&list, FreeAt(100), 100, 199, PART_PRIMARY, 1);
  Save();
  Format(1, "F16");
  {
    const PartEntry& e = Number(2);
    uint32_t start = PartStartLba(&e);
    auto r = Sh("mkfs.fat -F 32 -S 512 -s 1 --offset=" + std::to_string(start) + " -h " + std::to_string(start) +
                " -n F32 " + Image(0).string() + " " + std::to_string(PartSectors(&e) / 2));
    ASSERT_EQ(r.status, 0) << r.out;
    std::ofstream(dir / "a_F32.txt") << "a FAT32 file\n";
    std::ofstream(dir / "b_F32.txt") << std::string(300000, 'x');
    r = Sh("mcopy -i " + Image(0).string() + "@@" + std::to_string(uint64_t(start) * 512) + " " +
           (dir / "a_F32.txt").string() + " " + (dir / "b_F32.txt").string() + " ::/");
    ASSERT_EQ(r.status, 0) << r.out;
  }
  Number(1).endCyl = 49;
  Number(1).fix = 1;
  Number(2).endCyl = 189;
  Number(2).fix = 1;
  RebuildPartList(&list);
  PartState.unsaved = UNSAVED_CREATED;
  ASSERT_EQ(WritePartTables(&list, 0, 1), 0);
  EXPECT_EQ(Number(1).fix, 0);
  ASSERT_EQ(Read(), 0);
  Check(1, "F16");
  Check(2, "F32");
  uint32_t start = PartStartLba(&Number(2));
  auto boot = fakebios::ReadSectors(0, start, 1);
  auto backup = fakebios::ReadSectors(0, start + 6, 1);
  EXPECT_EQ(boot, backup);
  auto info = fakebios::ReadSectors(0, start + 1, 1), info2 = fakebios::ReadSectors(0, start + 7, 1);
  EXPECT_EQ(info, info2);
  EXPECT_EQ(editfx::Rd32(&info[0]), 0x41615252u);
}

}  // namespace

namespace {

// A boot-sector fix whose write fails makes the save report the failure.
TEST_F(MoveTest, AFailedBootSectorFixFailsTheSave) {
  InsertPartEntry(&list, 0, 0, 59, PART_PRIMARY, 1);
  Save();
  Format(1, "F16");
  Number(1).endCyl = 49;
  Number(1).fix = 1;
  RebuildPartList(&list);
  PartState.unsaved = UNSAVED_CREATED;
  fakebios::DiskAt(0).badWrites.insert(PartStartLba(&Number(1)));
  EXPECT_EQ(WritePartTables(&list, 0, 1), -1);
  EXPECT_NE(PartState.unsaved, 0);
}

}  // namespace
