// The boot-object tests of a sector, the removal's guard and the chain
// reload, over disks that sfdisk laid out behind the editor's stand-in BIOS.
#include <gtest/gtest.h>

#include <vector>

#include "edit_fixture.h"
#include "kv/partedit.h"
#include "kv/scan.h"
#include "kv/tables.h"

using namespace kv;
using editfx::EditorTest;

namespace {

constexpr uint32_t SPC = 16 * 63;

// An EBR-like sector: entry 1 a logical drive, entry 2 the link (type given).
std::vector<uint8_t> Ebr(uint8_t linkType) {
  std::vector<uint8_t> s(512, 0);
  editfx::PutEntry(s, 0, 0, 0x06, 63, 30177);
  if (linkType) editfx::PutEntry(s, 1, 0, linkType, 30240, 30240);
  s[510] = 0x55, s[511] = 0xAA;
  return s;
}

TEST(BootObject, EbrLikeSectors) {
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    uint8_t link;
    int ebr;
  } cases[] = {
      {"entry 2 links to an extended type", nullptr, 0x05, 1},
      {"entry 2 links with type 0Fh", nullptr, 0x0F, 1},
      {"entry 2 empty (the last EBR)", nullptr, 0, 1},
      {"entry 2 of type 83h: a boot sector", nullptr, 0x83, 0},
      {"no signature", [](std::vector<uint8_t>& s) { s[511] = 0; }, 0x05, 0},
      {"entry 1 active", [](std::vector<uint8_t>& s) { s[0x1BE] = 0x80; }, 0x05, 0},
      {"entry 2 active", [](std::vector<uint8_t>& s) { s[0x1CE] = 0x80; }, 0x05, 0},
      {"a byte of entry 3", [](std::vector<uint8_t>& s) { s[0x1E5] = 1; }, 0x05, 0},
      {"the last byte of entry 4", [](std::vector<uint8_t>& s) { s[0x1FD] = 1; }, 0x05, 0},
      {"entry 1's CHS start zero", [](std::vector<uint8_t>& s) { std::fill(&s[0x1BE], &s[0x1C2], 0); }, 0x05, 0},
      {"entry 1's CHS end zero", [](std::vector<uint8_t>& s) { std::fill(&s[0x1C2], &s[0x1C6], 0); }, 0x05, 0},
      {"entry 1's start zero", [](std::vector<uint8_t>& s) { std::fill(&s[0x1C6], &s[0x1CA], 0); }, 0x05, 0},
      {"entry 1's size zero", [](std::vector<uint8_t>& s) { std::fill(&s[0x1CA], &s[0x1CE], 0); }, 0x05, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Ebr(c.link);
    if (c.change) c.change(s);
    EXPECT_EQ(IsEbrLikeSector(s.data()), c.ebr);
    // Off cylinder 0 head 0 the same test decides table or boot sector.
    int kind = s[511] == 0xAA ? (c.ebr ? OBJECT_TABLE : OBJECT_BOOT) : OBJECT_NONE;
    EXPECT_EQ(ClassifyBootObject(s.data(), 40, 0), kind);
    // Any signed sector at cylinder 0 head 0 is the MBR.
    EXPECT_EQ(ClassifyBootObject(s.data(), 0, 0), s[511] == 0xAA ? OBJECT_TABLE : OBJECT_NONE);
  }
}

TEST(BootObject, OemNameShowsPrintableBytesOnly) {
  std::vector<uint8_t> s(512, 0);
  const uint8_t name[8] = {'m', 'k', 'f', 's', 0x1F, 0x80, 0x81, ' '};
  std::copy(name, name + 8, &s[3]);
  char out[9];
  OemNameText(s.data(), out);
  EXPECT_STREQ(out, "mkfs.\x80. ");
}

class ScanTest : public EditorTest {
 protected:
  // Primary 1 at 0-19, the extended partition 20-119 with logical drives
  // 20-49, 50-79 and 80-99, free 120-199; as sfdisk lays it out.
  void SfdiskLayout() {
    AddDisk(200, 16, 63);
    auto r = editfx::Sh("sfdisk -q --wipe never " + Image(0).string() +
                        " <<'EOF'\nlabel: dos\nunit: sectors\nstart=63, size=20097, type=6\n"
                        "start=20160, size=100800, type=5\nstart=20223, size=30177, type=6\n"
                        "start=50463, size=30177, type=b\nstart=80703, size=20097, type=83\nEOF\n");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(Read(), 0);
    ASSERT_EQ(Layout(), "1:0-19 2:20-119 free:120-199 | 5:20-49 6:50-79 7:80-99 lfree:100-119 ");
  }
};

TEST_F(ScanTest, RemovalLeavesTablesAndPartitionsInUseAlone) {
  SfdiskLayout();
  // Protected: cylinder 0, where an entry begins (used or free), inside a
  // primary or logical drive in use.
  for (uint32_t c : {0u, 10u, 19u, 20u, 35u, 50u, 99u, 100u, 120u})
    for (uint32_t h : {0u, 1u}) EXPECT_TRUE(RemovalProtects(&list, c, h)) << c << "," << h;
  // Free space: inside the extended partition behind its drives, and the
  // primary area's free space.
  for (uint32_t c : {101u, 119u, 121u, 199u})
    for (uint32_t h : {0u, 1u, 2u}) EXPECT_FALSE(RemovalProtects(&list, c, h)) << c << "," << h;
}

// A chain another program laid out with an EBR far before its drive (at
// cylinder 120 head 0 for the drive at 150-169, where a save would not put
// it): the removal leaves that EBR alone, and the free space around it is
// still cleared.
TEST_F(ScanTest, RemovalLeavesAnEbrWhereTheTablesWereReadFrom) {
  AddDisk(200, 16, 63);
  std::vector<uint8_t> mbr(512, 0), ebr5(512, 0), ebr6(512, 0);
  editfx::PutEntry(mbr, 0, 0, 0x06, 63, 20 * SPC - 63);
  editfx::PutEntry(mbr, 1, 0, 0x05, 20 * SPC, 180 * SPC);
  editfx::PutEntry(ebr5, 0, 0, 0x06, 63, 30 * SPC - 63, 16, 63, 20 * SPC);
  editfx::PutEntry(ebr5, 1, 0, 0x05, 100 * SPC, 50 * SPC, 16, 63, 20 * SPC);
  editfx::PutEntry(ebr6, 0, 0, 0x0B, 30 * SPC, 20 * SPC, 16, 63, 120 * SPC);
  fakebios::WriteSectors(0, 0, mbr);
  fakebios::WriteSectors(0, 20 * SPC, ebr5);
  fakebios::WriteSectors(0, 120 * SPC, ebr6);
  ASSERT_EQ(Read(), 0);
  ASSERT_EQ(Layout(), "1:0-19 2:20-199 | 5:20-49 lfree:50-149 6:150-169 lfree:170-199 ");
  EXPECT_TRUE(RemovalProtects(&list, 120, 0));
  for (uint32_t c : {119u, 121u, 140u, 180u}) EXPECT_FALSE(RemovalProtects(&list, c, 0)) << c;
  EXPECT_FALSE(RemovalProtects(&list, 120, 1));
}

TEST_F(ScanTest, ChainReloadGivesTheDrivesBack) {
  SfdiskLayout();
  // The drives dropped from the list (as a reset of the logical area does)
  // come back from the chain on disk.
  DeletePart(&list, FindPartByNumber(&list, 7) - 1);
  DeletePart(&list, FindPartByNumber(&list, 5) - 1);
  ASSERT_EQ(LogicalCount(&list), 1);
  PartState.unsaved = 0;
  EXPECT_EQ(ReloadChain(&list), 0);
  EXPECT_EQ(Layout(), "1:0-19 2:20-119 free:120-199 | 5:20-49 6:50-79 7:80-99 lfree:100-119 ");
  EXPECT_EQ(PartState.unsaved, UNSAVED_CREATED);
  EXPECT_EQ(PartState.consistent, 1);
  EXPECT_EQ(PartState.highest, 7);
  EXPECT_EQ(LogicalCount(&list), 3);

  // A chain that loops back: the drives before the loop, the list no longer
  // consistent.
  auto ebr6 = fakebios::ReadSectors(0, 50462, 1);
  editfx::Wr32(&ebr6[0x1CE + 8], 0);  // the link points at the first EBR again
  fakebios::WriteSectors(0, 50462, ebr6);
  EXPECT_EQ(ReloadChain(&list), READ_CHAIN_CUT);
  EXPECT_EQ(LogicalCount(&list), 2);
  EXPECT_EQ(PartState.consistent, 0);
}

TEST_F(ScanTest, ReloadWithoutExtendedPartitionDoesNothing) {
  AddDisk(200, 16, 63);
  auto r = editfx::Sh("printf 'label: dos\\nstart=63,size=20097,type=6\\n' | sfdisk -q --wipe never " +
                      Image(0).string());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Read(), 0);
  std::string before = Layout();
  EXPECT_EQ(ReloadChain(&list), 0);
  EXPECT_EQ(Layout(), before);
  EXPECT_EQ(PartState.unsaved, 0);
}

}  // namespace
