// Partition tables written by the editor, read back by sfdisk; tables
// sfdisk or a hand-made fixture wrote, read by the editor; the MBR rebuild.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "edit_fixture.h"
#include "kv/partedit.h"
#include "kv/parttype.h"
#include "kv/tables.h"

using namespace kv;
using editfx::EditorTest;

namespace {

std::string Str(const std::vector<std::string>& v) {
  std::string s;
  for (auto& x : v) s += x + "\n";
  return s;
}

// The layout of the sfdisk test: on a 255-head disk of 1300 cylinders,
// primaries 1 (0-99, active), 2 (100-199, type 83h hidden), the extended
// partition 200-999 with five logical drives (the third one hidden), and
// primary 3 at 1030-1299, beyond cylinder 1023.
void BuildLayout(PartList* list) {
  ResetPartList(list);
  PartState.fat32 = 1;
  auto freeAt = [&](uint32_t cyl) {
    for (int i = 0; i < PartState.count; ++i)
      if (list->e[i].rawId == 0 && list->e[i].startCyl <= cyl && cyl <= list->e[i].endCyl) return i;
    return -1;
  };
  InsertPartEntry(list, freeAt(0), 0, 99, PART_PRIMARY, 1);
  InsertPartEntry(list, freeAt(100), 100, 199, PART_PRIMARY, 1);
  InsertPartEntry(list, freeAt(200), 200, 999, PART_EXTENDED, 1);
  InsertPartEntry(list, freeAt(1030), 1030, 1299, PART_PRIMARY, 1);
  for (uint32_t c = 200; c < 700; c += 100) {
    int i = freeAt(c);
    ASSERT_GE(i, PartState.primaryCount);
    InsertPartEntry(list, i, c, c + 89, PART_LOGICAL, 1);
  }
  int p2 = FindPartByNumber(list, 2) - 1;
  SetSystemId(list, p2, 0x83);
  ToggleHidden(&list->e[p2]);
  SetSystemId(list, FindPartByNumber(list, 7) - 1, 0x83);
  ToggleHidden(&list->e[FindPartByNumber(list, 7) - 1]);
  ToggleActive(list, &list->e[FindPartByNumber(list, 1) - 1], true);
  PartState.unsaved = UNSAVED_CREATED;
  MarkOverlaps(list);
}

TEST_F(EditorTest, WrittenTablesReadBackBySfdisk) {
  AddDisk(1300, 255, 63);
  Read();
  BuildLayout(&list);
  ASSERT_EQ(PartState.consistent, 1) << Layout();
  fakebios::ClearStats();
  ASSERT_EQ(WritePartTables(&list, 1, 0), 0);
  auto& st = fakebios::Stats();
  // The least a destructive save of this list needs: the MBR read and
  // written, one EBR written per logical drive, and for each of the eight
  // new partitions its first sector cleared and eight more sectors read.
  std::cout << "[ benchmark ] save of 4 primaries and 5 logical drives: " << st.sectorsRead << " sectors read, "
            << st.sectorsWritten << " written, " << st.calls << " BIOS calls (minimum 1 + 64 read, 1 + 5 + 8 written)\n";
  EXPECT_EQ(PartState.unsaved, 0);
  EXPECT_EQ(TablesWritten, 1);

  const uint32_t spc = 255 * 63;
  // sfdisk sees what the list says; -V finds nothing wrong.
  auto dump = editfx::SfdiskDump(Image(0));
  std::vector<std::string> want = {
      "63 " + std::to_string(100 * spc - 63) + " b *",  // 1: 784 MB, from head 1
      std::to_string(100 * spc) + " " + std::to_string(100 * spc) + " 26",
      std::to_string(200 * spc) + " " + std::to_string(800 * spc) + " 5",
      std::to_string(1030 * spc) + " " + std::to_string(270 * spc) + " c",
  };
  for (uint32_t c = 200; c < 700; c += 100)
    want.push_back(std::to_string(c * spc + 63) + " " + std::to_string(90 * spc - 63) + (c == 400 ? " 26" : " b"));
  EXPECT_EQ(Str(dump), Str(want));
  // (sfdisk -V reports its findings in its output; its exit status stays 0.)
  auto v = editfx::Sh("sfdisk -V " + Image(0).string());
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_NE(v.out.find("No errors detected"), std::string::npos) << v.out;

  // The sector bytes the format fixes: saved types at 1ACh + slot, CHS capped
  // at cylinder 1023, the chain's links one track before their drive.
  auto mbr = fakebios::ReadSectors(0, 0, 1);
  // The blank disk's sector 0 had no signature: it got the MBR code.
  {
    std::ifstream f(KV_MBR_BIN, std::ios::binary);
    std::vector<uint8_t> code((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(code.size(), 0x169u);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), mbr.begin()));
  }
  EXPECT_EQ(mbr[0x1AC], 0x0B);
  EXPECT_EQ(mbr[0x1AD], 0x83);
  EXPECT_EQ(mbr[0x1AE], 0x05);
  EXPECT_EQ(mbr[0x1AF], 0x0C);
  const uint8_t* p3 = &mbr[0x1BE + 48];
  EXPECT_EQ(p3[1], 0);           // start head
  EXPECT_EQ(p3[2], 0xC0 | 1);    // cylinder 1023, sector 1
  EXPECT_EQ(p3[3], 0xFF);
  EXPECT_EQ(p3[5], 254);         // end head
  EXPECT_EQ(p3[6], 0xC0 | 63);
  EXPECT_EQ(p3[7], 0xFF);
  auto ebr3 = fakebios::ReadSectors(0, 400 * spc, 1);
  EXPECT_EQ(ebr3[0x1BE + 4], 0x26);
  EXPECT_EQ(ebr3[0x1AC], 0x83);
  EXPECT_EQ(editfx::Rd32(&ebr3[0x1BE + 16 + 8]), 300 * spc);  // link: relative to the extended start

  // And the editor reads its own tables back the same.
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(Layout(), "1:0-99 2:100-199 3:200-999 free:1000-1029 4:1030-1299 | "
                      "5:200-289 lfree:290-299 6:300-389 lfree:390-399 7:400-489 lfree:490-499 8:500-589 lfree:590-599 "
                      "9:600-689 lfree:690-999 ");
}

// A disk the editor wrote, read and saved again unchanged: no byte moves.
TEST_F(EditorTest, ReadThenSaveOfAnUnchangedDiskChangesNothing) {
  AddDisk(1100, 16, 63);
  Read();
  BuildLayout(&list);
  ASSERT_EQ(WritePartTables(&list, 1, 0), 0);
  ASSERT_EQ(Read(), 0);
  fakebios::ClearStats();
  PartState.unsaved = UNSAVED_CREATED;
  ASSERT_EQ(WritePartTables(&list, 1, 1), 0);
  EXPECT_TRUE(Changed().empty());
  EXPECT_EQ(fakebios::Before().size(), 6u);  // the MBR and the five EBRs were written
}

// A disk whose tables another program wrote (cylinder-aligned, an older
// saved type at 1A0h + i, MBR code of its own, EBRs without saved types):
// the save changes the saved-type bytes at 1ACh + i and nothing else.
TEST_F(EditorTest, ForeignTablesKeepAllButTheSavedTypeBytes) {
  AddDisk(1100, 16, 63);
  const uint32_t spc = 16 * 63;
  std::vector<uint8_t> mbr(512, 0);
  for (int i = 0; i < 0x1A0; ++i) mbr[size_t(i)] = uint8_t(i * 7 + 1);  // foreign code
  editfx::PutEntry(mbr, 0, 0x80, 0x06, 63, 100 * spc - 63);
  editfx::PutEntry(mbr, 1, 0x00, 0x26, 100 * spc, 100 * spc);  // hidden, saved at the older place
  mbr[0x1A1] = 0x83;
  editfx::PutEntry(mbr, 2, 0x00, 0x05, 200 * spc, 400 * spc);
  fakebios::WriteSectors(0, 0, mbr);
  std::vector<uint8_t> e1(512, 0), e2(512, 0);
  editfx::PutEntry(e1, 0, 0, 0x0B, 63, 100 * spc - 63, 16, 63, 200 * spc);
  editfx::PutEntry(e1, 1, 0, 0x05, 150 * spc - 63, 100 * spc + 63, 16, 63, 200 * spc);
  editfx::PutEntry(e2, 0, 0, 0x83, 63, 100 * spc, 16, 63, 350 * spc - 63);
  fakebios::WriteSectors(0, 200 * spc, e1);
  fakebios::WriteSectors(0, 350 * spc - 63, e2);
  auto before = editfx::SfdiskDump(Image(0));
  ASSERT_EQ(before.size(), 5u);

  ASSERT_EQ(Read(), 0);
  EXPECT_EQ(Layout(), "1:0-99 2:100-199 3:200-599 free:600-1099 | 5:200-299 lfree:300-349 6:350-449 lfree:450-599 ");
  EXPECT_EQ(list.e[1].rawId, 0x26);
  EXPECT_EQ(list.e[1].effId, 0x83);
  fakebios::ClearStats();
  PartState.unsaved = UNSAVED_CREATED;
  ASSERT_EQ(WritePartTables(&list, 0, 0), 0);
  auto changed = Changed();
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].first, 0u);
  EXPECT_EQ(changed[0].second, (std::vector<int>{0x1AC, 0x1AD, 0x1AE}));
  EXPECT_EQ(changed[1].first, 200u * spc);
  EXPECT_EQ(changed[1].second, std::vector<int>{0x1AC});
  EXPECT_EQ(changed[2].first, 350u * spc - 63);
  EXPECT_EQ(changed[2].second, std::vector<int>{0x1AC});
  auto m = fakebios::ReadSectors(0, 0, 1);
  EXPECT_EQ(m[0x1AD], 0x83);
  EXPECT_EQ(m[0x1A1], 0x83);  // the older place is read, never written
  EXPECT_EQ(editfx::SfdiskDump(Image(0)), before);
}

TEST_F(EditorTest, OnlyActiveFlagsChangedRewritesTheFourStatusBytes) {
  AddDisk(1100, 16, 63);
  Read();
  BuildLayout(&list);
  ASSERT_EQ(WritePartTables(&list, 1, 0), 0);
  Read();
  fakebios::ClearStats();
  ToggleActive(&list, &list.e[FindPartByNumber(&list, 4) - 1], true);
  ASSERT_EQ(PartState.unsaved, UNSAVED_BOOT_FLAGS);
  ASSERT_EQ(WritePartTables(&list, 1, 1), 0);
  auto changed = Changed();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].first, 0u);
  EXPECT_EQ(changed[0].second, (std::vector<int>{0x1BE, 0x1EE}));
  EXPECT_EQ(fakebios::Before().size(), 1u);
}

TEST_F(EditorTest, ExtendedWithoutLogicalsIsMarkedWithF6) {
  AddDisk(1100, 16, 63);
  Read();
  InsertPartEntry(&list, 0, 0, 1099, PART_EXTENDED, 1);
  PartState.unsaved = UNSAVED_CREATED;
  ASSERT_EQ(WritePartTables(&list, 1, 0), 0);
  auto s = fakebios::ReadSectors(0, 16 * 63, 1);
  EXPECT_EQ(s, std::vector<uint8_t>(512, 0xF6));
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(Layout(), "1:1-1099 | lfree:1-1099 ");
  EXPECT_EQ(PartState.hasLogicals, 0);
}

// Chains another program left: an empty first EBR that links on is followed;
// a link of another type ends the chain quietly; a loop, a missing signature
// or an unreadable EBR cut the list, which then cannot be saved.
TEST_F(EditorTest, ChainReadingFollowsEmptyHeadsAndStopsOnBreaks) {
  AddDisk(1100, 16, 63);
  const uint32_t spc = 16 * 63, ext = 100 * spc;
  std::vector<uint8_t> mbr(512, 0);
  editfx::PutEntry(mbr, 0, 0, 0x05, ext, 500 * spc);
  fakebios::WriteSectors(0, 0, mbr);
  auto chain = [&](bool emptyHead, uint8_t lastLink, uint32_t loopTo) {
    std::vector<uint8_t> e1(512, 0), e2(512, 0), e3(512, 0);
    if (!emptyHead) editfx::PutEntry(e1, 0, 0, 0x06, 63, 50 * spc - 63);
    editfx::PutEntry(e1, 1, 0, 0x05, 100 * spc, 100 * spc);
    e1[510] = 0x55, e1[511] = 0xAA;
    editfx::PutEntry(e2, 0, 0, 0x06, 63, 50 * spc - 63);
    editfx::PutEntry(e2, 1, 0, 0x05, 200 * spc, 100 * spc);
    editfx::PutEntry(e3, 0, 0, 0x83, 63, 50 * spc - 63);
    editfx::PutEntry(e3, 1, 0, lastLink, loopTo, 100 * spc);
    fakebios::WriteSectors(0, ext, e1);
    fakebios::WriteSectors(0, ext + 100 * spc, e2);
    fakebios::WriteSectors(0, ext + 200 * spc, e3);
  };
  chain(true, 0x83, 300 * spc);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(Layout(), "free:0-99 1:100-599 free:600-1099 | lfree:100-199 5:200-249 lfree:250-299 6:300-349 lfree:350-599 ");
  EXPECT_EQ(PartState.consistent, 1);

  chain(false, 0x05, 100 * spc);  // the third links back to the second
  EXPECT_EQ(Read(), READ_CHAIN_CUT);
  EXPECT_EQ(PartState.highest, 7);
  EXPECT_EQ(PartState.consistent, 0);

  chain(false, 0x05, 300 * spc);
  std::vector<uint8_t> bad(512, 0);
  fakebios::WriteSectors(0, ext + 300 * spc, bad);  // the fourth lacks 55AAh
  EXPECT_EQ(Read(), READ_CHAIN_CUT);
  EXPECT_EQ(PartState.consistent, 0);

  fakebios::DiskAt(0).badReads.insert(ext + 200 * spc);
  EXPECT_EQ(Read(), READ_EBR_FAILED);
  EXPECT_EQ(PartState.highest, 6);
  EXPECT_EQ(PartState.consistent, 0);
  fakebios::DiskAt(0).badReads.clear();

  // An MBR without a signature: one free area, flag 02h.
  std::vector<uint8_t> zero(512, 0);
  fakebios::WriteSectors(0, 0, zero);
  EXPECT_EQ(Read(), READ_BAD_MBR);
  EXPECT_EQ(Layout(), "free:0-1099 ");
}

// Places no partition can have are marked and the list cannot be saved: an
// entry starting on the MBR's own sector (a type byte with start and size
// zero reads so; the save would make it a cylinder over the MBR), and one
// whose whole end cylinder runs past sector FFFFFFFFh (a table entry's
// sectors are 32-bit numbers: its size would wrap). An entry that merely
// runs past the disk's end is kept as it stands.
TEST_F(EditorTest, EntriesATableCannotHoldAreMarked) {
  AddDisk(600, 16, 63);
  const uint32_t spc = 16 * 63;
  struct Case {
    uint8_t type;
    uint32_t start, size;
    bool marked;
  } cases[] = {
      {0x06, 0, 0, true},                      // a type byte alone
      {0x0F, 0, 0, true},                      // an extended partition alike
      {0x06, 0, 50 * spc, true},               // over the MBR
      {0x83, 1073772064u, 3389002672u, true},  // its last sector lies beyond FFFFFFFFh
      {0x07, 2134911045u, 3646361853u, true},
      {0x06, 4000000000u, 294967296u, true},   // ends at FFFFFFFFh, its cylinder beyond
      {0x05, 4000000000u, 294967296u, true},   // an extended partition alike
      {0x83, 1000 * spc, 2000 * spc, false},   // past the disk's end only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.type) << " " << c.start << "+" << c.size);
    std::vector<uint8_t> mbr(512, 0);
    editfx::PutEntry(mbr, 0, 0, 0x06, 100 * spc, 100 * spc);
    editfx::PutEntry(mbr, 1, 0, c.type, c.start, c.size);
    fakebios::WriteSectors(0, 0, mbr);
    uint16_t flags = Read();
    int i = FindPartByNumber(&list, 2) - 1;
    ASSERT_GE(i, 0);
    EXPECT_EQ(list.e[i].mark, c.marked ? 1 : 0);
    EXPECT_EQ(list.e[FindPartByNumber(&list, 1) - 1].mark, 0);
    EXPECT_EQ(flags & READ_OVERLAPS, c.marked ? READ_OVERLAPS : 0);
    EXPECT_EQ(PartState.consistent, c.marked ? 0 : 1);
    if (c.marked) continue;
    // The entry that can be written back reads back the same after a save.
    PartState.unsaved = UNSAVED_CHANGED;
    ASSERT_EQ(WritePartTables(&list, 0, 0), 0);
    auto sector = fakebios::ReadSectors(0, 0, 1);
    EXPECT_EQ(editfx::Rd32(&sector[0x1CE + 8]), c.start);
    EXPECT_EQ(editfx::Rd32(&sector[0x1CE + 12]), c.size);
  }
}

TEST_F(EditorTest, NinetyNineEntriesCutTheChain) {
  AddDisk(1100, 16, 63);
  const uint32_t spc = 16 * 63, ext = 1 * spc;
  std::vector<uint8_t> mbr(512, 0);
  editfx::PutEntry(mbr, 0, 0, 0x05, ext, 1000 * spc);
  fakebios::WriteSectors(0, 0, mbr);
  for (uint32_t k = 0; k < 100; ++k) {
    std::vector<uint8_t> e(512, 0);
    editfx::PutEntry(e, 0, 0, 0x06, 63, 5 * spc - 63);
    editfx::PutEntry(e, 1, 0, 0x05, (k + 1) * 10 * spc, 5 * spc);
    fakebios::WriteSectors(0, ext + k * 10 * spc, e);
  }
  EXPECT_EQ(Read(), READ_LIST_FULL);
  EXPECT_EQ(PartState.count, 99);
  EXPECT_EQ(PartState.consistent, 0);
}

// A destructive save clears the first sector of a new partition and every
// signed sector among the next eight; a failed clear is reported.
TEST_F(EditorTest, DestructiveSaveClearsNewBootSectorsAndReportsFailures) {
  AddDisk(1100, 16, 63);
  Read();
  const uint32_t spc = 16 * 63;
  std::vector<uint8_t> old(512, 0x11);
  old[510] = 0x55, old[511] = 0xAA;
  fakebios::WriteSectors(0, 100 * spc, old);
  fakebios::WriteSectors(0, 100 * spc + 6, old);
  InsertPartEntry(&list, 0, 100, 199, PART_PRIMARY, 1);
  PartState.unsaved = UNSAVED_CREATED;
  SaveTablesRecord rec{&list, 1, 0};
  ASSERT_EQ(SaveTablesAction(&rec), 0);
  EXPECT_EQ(fakebios::ReadSectors(0, 100 * spc, 1), std::vector<uint8_t>(512, 0xF6));
  EXPECT_EQ(fakebios::ReadSectors(0, 100 * spc + 6, 1), std::vector<uint8_t>(512, 0xF6));
  EXPECT_EQ(list.e[FindPartByNumber(&list, 1) - 1].isNew, 0);

  Read();
  InsertPartEntry(&list, FindPartByNumber(&list, 1), 200, 299, PART_PRIMARY, 1);
  PartState.unsaved = UNSAVED_CREATED;
  fakebios::DiskAt(0).badWrites.insert(200 * spc);
  EXPECT_EQ(WritePartTables(&list, 1, 0), -1);
}

// A list whose chain sectors would land inside a drive is never written.
TEST_F(EditorTest, ChainPlacementIsCheckedBeforeAnyWrite) {
  AddDisk(1100, 16, 63);
  Read();
  InsertPartEntry(&list, 0, 0, 1099, PART_EXTENDED, 1);
  InsertPartEntry(&list, PartState.primaryCount, 1, 100, PART_LOGICAL, 1);
  InsertPartEntry(&list, PartState.count - 1, 101, 200, PART_LOGICAL, 1);
  PartEntry& six = list.e[FindPartByNumber(&list, 6) - 1];
  six.startHead = 0;  // its table sector would be logical 5's last track
  PartState.unsaved = UNSAVED_CREATED;
  fakebios::ClearStats();
  EXPECT_EQ(WritePartTables(&list, 1, 0), -1);
  EXPECT_TRUE(fakebios::Before().empty());
}

TEST_F(EditorTest, MbrRebuildKeepsTheTableAndSavedTypes) {
  AddDisk(1100, 16, 63);
  Read();
  BuildLayout(&list);
  ASSERT_EQ(WritePartTables(&list, 1, 0), 0);
  auto mbr = fakebios::ReadSectors(0, 0, 1);
  for (int i = 0; i < 0x1A0; ++i) mbr[size_t(i)] = 0xE5;
  fakebios::WriteSectors(0, 0, mbr);
  auto dump = editfx::SfdiskDump(Image(0));
  ASSERT_EQ(RebuildMbr(Disk()), 0);
  auto now = fakebios::ReadSectors(0, 0, 1);
  std::ifstream f(KV_MBR_BIN, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(image.size(), 0x169u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), now.begin()));
  for (int i = 0x169; i < 0x1A0; ++i) EXPECT_EQ(now[size_t(i)], 0) << i;
  EXPECT_TRUE(std::equal(mbr.begin() + 0x1A0, mbr.end(), now.begin() + 0x1A0));
  EXPECT_EQ(editfx::SfdiskDump(Image(0)), dump);
  EXPECT_EQ(std::string(now.begin() + 0x15A, now.begin() + 0x169), "Made in Korvane");
}

}  // namespace
