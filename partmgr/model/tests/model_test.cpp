// The partition list model, its type rules and its editing operations, on a
// disk object of a chosen geometry (no disk access).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kv/disk.h"
#include "kv/partedit.h"
#include "kv/partlist.h"
#include "kv/parttype.h"

using namespace kv;

namespace {

struct TypeCase {
  uint16_t id;
  uint16_t mask;
  uint16_t cls;
};

TEST(TypeRules, ClassesAndHiddenForms) {
  const TypeCase cases[] = {
      {0x05, 0x01, 0x01}, {0x0F, 0x01, 0x01}, {0x85, 0x01, 0x01}, {0x15, 0x8F, 0x00},  // extended never 1xh
      {0x06, 0x0F, 0x02}, {0x0E, 0x0F, 0x04}, {0x0E, 0x02, 0x00}, {0x07, 0x0F, 0x08},
      {0x16, 0x8E, 0x82}, {0x1C, 0x8E, 0x84}, {0x17, 0x8E, 0x88}, {0x26, 0x80, 0x80},
      {0x26, 0x8E, 0x00}, {0x83, 0x0F, 0x00}, {0x1B, 0x84, 0x84}, {0x1B, 0x82, 0x00},
  };
  for (auto& c : cases) EXPECT_EQ(PartTypeClass(c.id, c.mask), c.cls) << std::hex << c.id << " " << c.mask;
  EXPECT_TRUE(IsExtendedType(0x85));
  EXPECT_FALSE(IsExtendedType(0x26));
  EXPECT_TRUE(IsAnyHiddenType(0x26));
  EXPECT_TRUE(IsAnyHiddenType(0x1C));
  EXPECT_FALSE(IsHiddenType(0x26));
}

TEST(TypeRules, HideAndUnhideKeepTheSavedTypeInTheSpareBytes) {
  uint8_t s[512] = {};
  s[0x1BE + 16 * 2 + 4] = 0x83;
  EXPECT_EQ(HideMbrEntry(s, 2), 0x83);
  EXPECT_EQ(s[0x1BE + 32 + 4], 0x26);
  EXPECT_EQ(s[0x1AC + 2], 0x83);
  EXPECT_EQ(HideMbrEntry(s, 2), 0);  // already hidden: nothing changes
  EXPECT_EQ(s[0x1AC + 2], 0x83);
  EXPECT_EQ(EffectiveSlotType(s, 2), 0x83);
  EXPECT_EQ(UnhideMbrEntry(s, 2), 0x83);
  EXPECT_EQ(s[0x1BE + 32 + 4], 0x83);

  s[0x1BE + 4] = 0x0C;
  EXPECT_EQ(HideMbrEntry(s, 0), 0x0C);
  EXPECT_EQ(s[0x1BE + 4], 0x1C);
  s[0x1BE + 16 + 4] = 0x05;
  EXPECT_EQ(HideMbrEntry(s, 1), 0x05);
  EXPECT_EQ(s[0x1BE + 16 + 4], 0x26);
  EXPECT_EQ(s[0x1AD], 0x05);

  // A marker with no saved type stays; the older place 1A0h+i is read.
  uint8_t t[512] = {};
  t[0x1BE + 16 * 3 + 4] = 0x26;
  EXPECT_EQ(UnhideMbrEntry(t, 3), 0);
  EXPECT_EQ(t[0x1BE + 48 + 4], 0x26);
  EXPECT_EQ(EffectiveSlotType(t, 3), 0x26);
  t[0x1A3] = 0x07;
  EXPECT_EQ(EffectiveSlotType(t, 3), 0x07);
  EXPECT_EQ(UnhideMbrEntry(t, 3), 0x07);
  // A saved type that is itself a 10h form comes back plain.
  uint8_t u[512] = {};
  u[0x1BE + 4] = 0x26;
  u[0x1AC] = 0x16;
  EXPECT_EQ(UnhideMbrEntry(u, 0), 0x06);
}

TEST(SizeText, ScalesBy1024WithTwoDecimals) {
  char b[64];
  struct {
    uint64_t sectors;
    const char* text;
  } cases[] = {{1, "0.50 KB"},          {2048, "1024.00 KB"},       {2049, "1.00 MB"},
               {16065, "7.84 MB"},      {2097152, "1024.00 MB"},     {4294967295ull, "2.00 TB"},
               {1ull << 62, "2048.00 EB"}};
  for (auto& c : cases) {
    FormatSize(c.sectors, false, b);
    EXPECT_STREQ(b, c.text) << c.sectors;
  }
  FormatSize(16065, true, b);
  EXPECT_STREQ(b, "7.84 MB (1MB = 1024KBytes)");
  FormatSize(3, true, b);
  EXPECT_STREQ(b, "1.50 KB (1KB = 1024 Bytes)");
}

// A list on a 255-head, 63-sector disk of `cyls` cylinders.
class ListTest : public ::testing::Test {
 protected:
  DiskObject disk{};
  PartList list{};
  void SetUp() override { Geometry(2000, 254, 63); }
  void Geometry(uint32_t cyls, uint32_t lastHead, uint32_t spt) {
    disk = DiskObject{};
    disk.flags = DISK_GEOMETRY_VALID | DISK_HARD | DISK_EXTENSIONS;
    disk.lastHead = lastHead;
    disk.sectorsPerTrack = spt;
    disk.sectorsPerCylinder = (lastHead + 1) * spt;
    disk.lastCylinder = cyls - 1;
    disk.totalSectors = uint64_t(cyls) * disk.sectorsPerCylinder;
    disk.ops = &BiosDiskOps;
    disk.biosDrive = 0x80;
    SetWorkDisk(&disk);
    ResetPartList(&list);
    PartState.fat32 = 1;
  }
  // Adds a used entry to the group it belongs in (primaries before logicals).
  PartEntry& Add(int number, uint16_t id, uint32_t s, uint32_t e, uint32_t head = 1) {
    PartEntry p{};
    p.number = int16_t(number);
    p.rawId = p.effId = id;
    p.startCyl = s;
    p.endCyl = e;
    p.startHead = head;
    p.startSector = 1;
    int at = number <= 4 ? PartState.primaryCount : PartState.count;
    for (int i = PartState.count; i > at; --i) list.e[i] = list.e[i - 1];
    list.e[at] = p;
    ++PartState.count;
    if (number <= 4) {
      ++PartState.primaryCount;
      ++PartState.primariesFound;
      if (PartState.highest < 4) PartState.highest = 4;
      if (IsExtendedType(id) && PartState.extStart == NO_EXTENDED) PartState.extStart = s, PartState.extEnd = e;
    } else {
      PartState.hasLogicals = 1;
      if (number > PartState.highest) PartState.highest = int16_t(number);
    }
    return list.e[at];
  }
  void Fresh() {
    ClearPartState();
    for (auto& e : list.e) ClearPartEntry(&e);
    PartState.fat32 = 1;
  }
  void Settle() {
    CompactPartList(&list);
    SortPartList(&list, 0);
    MarkOverlaps(&list);
    AddFreeEntries(&list);
  }
  std::string Layout() {
    std::string s;
    for (int i = 0; i < PartState.count; ++i) {
      const PartEntry& e = list.e[i];
      if (i == PartState.primaryCount) s += "| ";
      s += (e.rawId ? std::to_string(e.number) : e.number == 0 ? std::string("free") : std::string("lfree")) + ":" +
           std::to_string(e.startCyl) + "-" + std::to_string(e.endCyl) + (e.mark ? "!" : "") + " ";
    }
    return s;
  }
};

TEST_F(ListTest, EmptyDiskIsOneFreeArea) {
  EXPECT_EQ(Layout(), "free:0-1999 ");
  EXPECT_EQ(PartState.consistent, 1);
}

TEST_F(ListTest, FreeEntriesFillTheGaps) {
  Fresh();
  Add(1, 0x06, 1, 99, 0);
  Add(2, 0x05, 300, 1999, 0);
  Add(5, 0x0B, 300, 499);
  Add(6, 0x83, 700, 999);
  Settle();
  EXPECT_EQ(Layout(), "free:0-0 1:1-99 free:100-299 2:300-1999 | 5:300-499 lfree:500-699 6:700-999 lfree:1000-1999 ");
  // An extended partition at cylinder 1 leaves cylinder 0 without a free entry.
  Fresh();
  Add(1, 0x05, 1, 1999, 0);
  Settle();
  EXPECT_EQ(Layout(), "1:1-1999 | lfree:1-1999 ");
  // A first logical at extended start + 1 gets no free entry before it.
  Fresh();
  Add(1, 0x05, 10, 1999, 0);
  Add(5, 0x06, 11, 20);
  Settle();
  EXPECT_EQ(Layout(), "free:0-9 1:10-1999 | 5:11-20 lfree:21-1999 ");
}

TEST_F(ListTest, SharedCylindersAndSecondExtendedAreMarked) {
  Fresh();
  Add(1, 0x06, 0, 100);
  Add(2, 0x06, 100, 200, 0);
  Settle();
  EXPECT_EQ(Layout(), "1:0-100! 2:100-200 free:201-1999 ");
  EXPECT_EQ(PartState.consistent, 0);
  Fresh();
  Add(1, 0x06, 0, 99);
  Add(2, 0x06, 100, 200, 0);
  Settle();
  EXPECT_EQ(PartState.consistent, 1);
  Fresh();
  Add(1, 0x05, 1, 99, 0);
  Add(2, 0x0F, 100, 200, 0);
  Add(5, 0x05, 2, 50);  // an extended type inside the chain
  Settle();
  EXPECT_EQ(Layout(), "1:1-99 2:100-200! free:201-1999 | 5:2-50! lfree:51-99 ");
}

TEST_F(ListTest, ChainTableSectorsThatWouldLandWrongAreMarked) {
  // Logical 6 starts at head 0 right behind logical 5: its table sector
  // would go to the last track of logical 5.
  Fresh();
  Add(1, 0x05, 1, 1999, 0);
  Add(5, 0x06, 1, 99);
  Add(6, 0x06, 100, 199, 0);
  Settle();
  EXPECT_EQ(Layout(), "1:1-1999 | 5:1-99 6:100-199! lfree:200-1999 ");
  // With a free cylinder between, the track before it is free: fine.
  Fresh();
  Add(1, 0x05, 1, 1999, 0);
  Add(5, 0x06, 1, 99);
  Add(6, 0x06, 101, 199, 0);
  Settle();
  EXPECT_EQ(PartState.consistent, 1);
  // Numbers swapped so that drive 6 sits at the extended start: its table
  // sector would be the first one's.
  Fresh();
  Add(1, 0x05, 1, 1999, 0);
  Add(6, 0x06, 1, 99);
  Add(5, 0x06, 200, 299);
  Settle();
  EXPECT_EQ(PartState.consistent, 0);
}

TEST_F(ListTest, NinetyNineEntriesGetNoFreeEntry) {
  Fresh();
  Add(1, 0x05, 1, 1999, 0);
  for (int i = 0; i < 98; ++i) Add(5 + i, 0x06, 2 + 10 * uint32_t(i), 2 + 10 * uint32_t(i) + 5);
  ASSERT_EQ(PartState.count, 99);
  AddFreeEntries(&list);
  EXPECT_EQ(PartState.count, 99);
}

TEST(NewType, BySizeAndPlace) {
  struct {
    uint32_t mb;
    bool fat32;
    uint32_t endCyl;
    uint16_t id;
  } cases[] = {{15, true, 10, 0x01},   {20, true, 10, 0x04},   {511, true, 10, 0x06},  {512, true, 10, 0x0B},
               {2000, false, 10, 0x06}, {2001, false, 10, 0x0B}, {20, true, 1024, 0x0E}, {600, true, 1500, 0x0C}};
  for (auto& c : cases) EXPECT_EQ(NewPartitionType(c.mb * 2048, c.fat32, 0, c.endCyl), c.id) << c.mb;
}

TEST_F(ListTest, CreateTakesTheLowestFreeSlotAndTypesBySize) {
  Fresh();
  Add(1, 0x06, 0, 99);
  Add(3, 0x06, 500, 599, 0);
  Settle();
  int idx = 1;  // free:100-499
  ASSERT_EQ(list.e[idx].rawId, 0);
  InsertPartEntry(&list, idx, 100, 499, PART_PRIMARY, 1);
  EXPECT_EQ(list.e[1].number, 2);
  EXPECT_EQ(list.e[1].startHead, 0u);
  EXPECT_EQ(list.e[1].isNew, 1);
  EXPECT_EQ(list.e[1].rawId, 0x0B);  // 400 cylinders: 3.1 GB
  // An extended partition, then logicals in it.
  int free = PartState.count - 1;
  InsertPartEntry(&list, free, 600, 1999, PART_EXTENDED, 1);
  EXPECT_EQ(PartState.extStart, 600u);
  EXPECT_EQ(Layout(), "1:0-99 2:100-499 3:500-599 4:600-1999 | lfree:600-1999 ");
  EXPECT_EQ(list.e[3].rawId, 0x0F);
  InsertPartEntry(&list, 4, 600, 609, PART_LOGICAL, 1);
  InsertPartEntry(&list, 5, 610, 619, PART_LOGICAL, 1);
  EXPECT_EQ(Layout(), "1:0-99 2:100-499 3:500-599 4:600-1999 | 5:600-609 6:610-619 lfree:620-1999 ");
  EXPECT_EQ(list.e[4].startHead, 1u);
  EXPECT_EQ(list.e[4].rawId, 0x06);  // 78 MB
  MarkOverlaps(&list);
  EXPECT_EQ(PartState.consistent, 1);
}

TEST_F(ListTest, DeleteRenumbersLogicalsAndTypeChangeDropsThem) {
  Fresh();
  Add(1, 0x05, 1, 1999, 0);
  for (int n = 5; n <= 8; ++n) Add(n, 0x06, uint32_t(1 + (n - 5) * 100), uint32_t(1 + (n - 5) * 100 + 50));
  Settle();
  int idx = FindPartByNumber(&list, 6) - 1;
  DeletePart(&list, idx);
  EXPECT_EQ(Layout(), "1:1-1999 | 5:1-51 lfree:52-200 6:201-251 lfree:252-300 7:301-351 lfree:352-1999 ");
  EXPECT_EQ(PartState.highest, 7);
  EXPECT_EQ(PartState.unsaved, UNSAVED_CHANGED);
  EXPECT_EQ(SetSystemId(&list, 0, 0x83), SETID_DONE);
  EXPECT_EQ(Layout(), "1:0-1999 ");  // back to cylinder 0, a track in (not over the MBR)
  EXPECT_EQ(list.e[0].startHead, 1u);
  EXPECT_EQ(PartState.extStart, NO_EXTENDED);
  EXPECT_EQ(PartState.hasLogicals, 0);
  // And back: it becomes the extended partition again (from cylinder 1).
  EXPECT_EQ(SetSystemId(&list, FindPartByNumber(&list, 1) - 1, 0x05), SETID_NOW_EXTENDED);
  EXPECT_EQ(Layout(), "1:1-1999 | lfree:1-1999 ");
  // A second one is refused.
  Fresh();
  Add(1, 0x05, 1, 999, 0);
  Add(2, 0x06, 1000, 1999, 0);
  Settle();
  EXPECT_EQ(SetSystemId(&list, 1, 0x0F), SETID_EXT_EXISTS);
  EXPECT_EQ(list.e[1].rawId, 0x06);
}

// The extended partition given a type that is no extended partition once
// its hidden form is resolved (a hidden FAT type as well as a plain one)
// drops its logical drives, as the save does; the hidden marker keeps the
// extended partition and its drives.
TEST_F(ListTest, TypeChangeOfTheExtendedToAHiddenTypeDropsTheLogicalsToo) {
  struct Case {
    uint16_t id;
    const char* layout;
  } cases[] = {
      {0x1C, "1:0-1999 "},
      {0x16, "1:0-1999 "},
      {HIDDEN_MARKER, "free:0-0 1:1-1999 | 5:1-51 lfree:52-200 6:201-251 lfree:252-1999 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Fresh();
    Add(1, 0x05, 1, 1999, 0);
    Add(5, 0x06, 1, 51);
    Add(6, 0x06, 201, 251);
    Settle();
    EXPECT_EQ(SetSystemId(&list, 0, c.id), SETID_DONE);
    EXPECT_EQ(Layout(), c.layout);
    EXPECT_EQ(PartState.consistent, 1);
    EXPECT_EQ(PartState.extStart == NO_EXTENDED, c.id != HIDDEN_MARKER);
  }
}

TEST_F(ListTest, HideActivateSwap) {
  Fresh();
  Add(1, 0x83, 0, 99);
  Add(2, 0x06, 100, 199, 0);
  Settle();
  ToggleActive(&list, &list.e[0], true);
  EXPECT_EQ(PartState.unsaved, UNSAVED_BOOT_FLAGS);
  ToggleActive(&list, &list.e[1], true);
  EXPECT_EQ(list.e[0].bootFlag, 0);
  EXPECT_EQ(list.e[1].bootFlag, 0x80);
  ToggleActive(&list, &list.e[1], false);  // not cleared without allowClear
  EXPECT_EQ(list.e[1].bootFlag, 0x80);
  ToggleHidden(&list.e[0]);
  EXPECT_EQ(list.e[0].rawId, 0x26);
  EXPECT_EQ(list.e[0].effId, 0x83);
  EXPECT_EQ(PartState.unsaved, UNSAVED_CHANGED);
  ToggleHidden(&list.e[0]);
  EXPECT_EQ(list.e[0].rawId, 0x83);
  ToggleHidden(&list.e[1]);
  EXPECT_EQ(list.e[1].rawId, 0x16);
  SwapPartNumbers(&list, 0, 1);
  EXPECT_EQ(list.e[0].number, 2);
  EXPECT_EQ(list.e[1].number, 1);
}

TEST_F(ListTest, CylinderPrompt) {
  const uint32_t spc = 16065;
  auto p = ParseCylinderText("+100", 200, 1199, 1000 * spc, spc);
  EXPECT_EQ(p.kind, CYL_SIZE);
  EXPECT_EQ(p.value, 212u);  // 100 MB: 13 cylinders counted from 200
  EXPECT_EQ(ParseCylinderText("", 0, 9, 1, spc).kind, CYL_EMPTY);
  EXPECT_EQ(ParseCylinderText("-5", 0, 9, 1, spc).kind, CYL_BAD);
  EXPECT_EQ(ParseCylinderText("12x", 0, 99, 1, spc).kind, CYL_BAD);
  EXPECT_EQ(ParseCylinderText("100", 0, 99, 1, spc).kind, CYL_BAD);
  p = ParseCylinderText("99", 0, 99, 1, spc);
  EXPECT_EQ(p.kind, CYL_NUMBER);
  EXPECT_EQ(p.value, 99u);
  // Beyond 32 bits: a cylinder is refused, a size saturates at the area.
  EXPECT_EQ(ParseCylinderText("4294967296", 0, 0xFFFFFFFFu, 1, spc).kind, CYL_BAD);
  p = ParseCylinderText("+99999999999999999999", 200, 1199, 1000 * spc, spc);
  EXPECT_EQ(p.kind, CYL_SIZE);
  EXPECT_EQ(p.value, 1199u);
  p = ParseCylinderText("+4294967295", 0, 0xFFFFFFF0u, 0xFFFFFFFFu, 1);
  EXPECT_EQ(p.value, 0xFFFFFFF0u);
}

TEST_F(ListTest, MoveAgainstAFreeNeighbour) {
  Fresh();
  Add(1, 0x06, 0, 99);
  Add(2, 0x06, 300, 399, 0);
  Settle();
  int idx = FindPartByNumber(&list, 2) - 1;
  int m = MovePlace(&list, idx, true);
  ASSERT_GE(m, 0);
  EXPECT_EQ(Layout(), "1:0-99 2:100-199 free:200-1999 ");
  m = MovePlace(&list, m, false);
  EXPECT_EQ(Layout(), "1:0-99 free:100-1899 2:1900-1999 ");
  EXPECT_EQ(MovePlace(&list, 0, true), -1);  // nothing free before it
  // The only logical drive moved to the front of the extended partition
  // lands one cylinder after its start; an extended partition takes its
  // drives along.
  Fresh();
  Add(1, 0x05, 100, 1999, 0);
  Add(5, 0x06, 500, 599);
  Settle();
  m = MovePlace(&list, FindPartByNumber(&list, 5) - 1, true);
  EXPECT_EQ(Layout(), "free:0-99 1:100-1999 | 5:101-200 lfree:201-1999 ");
  Fresh();
  Add(1, 0x06, 0, 99);
  Add(2, 0x05, 500, 999, 0);
  Add(5, 0x06, 500, 599);
  Settle();
  m = MovePlace(&list, FindPartByNumber(&list, 2) - 1, true);
  EXPECT_EQ(Layout(), "1:0-99 2:100-599 free:600-1999 | 5:100-199 lfree:200-599 ");
  EXPECT_EQ(list.e[FindPartByNumber(&list, 5) - 1].fix, 1);
}

}  // namespace
