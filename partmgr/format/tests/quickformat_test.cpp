// Quick format of partitions of the work disk, as the editor lists them:
// the boot sector's geometry and hidden sectors (the volume's absolute
// start, for a logical drive too), and fsck.fat and mtools on the volume.
#include <gtest/gtest.h>

#include <string>

#include "edit_fixture.h"
#include "kv/format.h"

using editfx::EditorTest;

namespace {

int IndexOf(const kv::PartList& list, int number) {
  for (int i = 0; i < kv::MAX_PART_ENTRIES; ++i)
    if (list.e[i].number == number && list.e[i].rawId) return i;
  return -1;
}

}  // namespace

TEST_F(EditorTest, QuickFormatOfPrimaryAndLogicalDrives) {
  AddDisk(300, 16, 63);
  const uint32_t cyl = 16 * 63;
  std::vector<uint8_t> mbr(512, 0);
  // A 66-cylinder FAT16 primary: one sector per cluster would give it more
  // clusters than FAT16 holds.
  editfx::PutEntry(mbr, 0, 0x80, 0x06, 63, 66 * cyl - 63);
  editfx::PutEntry(mbr, 1, 0x00, 0x05, 100 * cyl, 200 * cyl);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  fakebios::WriteSectors(0, 0, mbr);
  std::vector<uint8_t> ebr(512, 0);
  editfx::PutEntry(ebr, 0, 0, 0x0E, 63, 100 * cyl - 63, 16, 63, 100 * cyl);
  ebr[510] = 0x55;
  ebr[511] = 0xAA;
  fakebios::WriteSectors(0, 100 * cyl, ebr);
  ASSERT_EQ(Read(), 0);

  struct Want { int number; uint32_t start, sectors; int kind, spc; };
  for (const Want& w : {Want{1, 63, 66 * cyl - 63, 16, 2}, Want{5, 100 * cyl + 63, 100 * cyl - 63, 16, 2}}) {
    int i = IndexOf(list, w.number);
    ASSERT_GE(i, 0);
    ASSERT_EQ(kv::QuickFormat(&list, i, 0xC0FFEE00u + w.number), 0);
    auto boot = fakebios::ReadSectors(0, w.start, 1);
    EXPECT_EQ(editfx::Rd32(&boot[0x1C]), w.start) << w.number;  // hidden sectors
    EXPECT_EQ(editfx::Rd32(&boot[0x20]), w.sectors);
    EXPECT_EQ(boot[0x18] | boot[0x19] << 8, 63);
    EXPECT_EQ(boot[0x1A] | boot[0x1B] << 8, 16);
    EXPECT_EQ(boot[0x0D], w.spc);

    std::string vol = (dir / ("vol" + std::to_string(w.number) + ".img")).string();
    auto r = editfx::Sh("dd if=" + Image(0).string() + " of=" + vol + " bs=512 skip=" + std::to_string(w.start) +
                        " count=" + std::to_string(w.sectors) + " status=none");
    ASSERT_EQ(r.status, 0) << r.out;
    r = editfx::Sh("fsck.fat -n -v " + vol);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("arning"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("16 bit entries"), std::string::npos) << r.out;
  }
  // The tables are as they were.
  EXPECT_EQ(fakebios::ReadSectors(0, 0, 1), mbr);
  EXPECT_EQ(fakebios::ReadSectors(0, 100 * cyl, 1), ebr);
}
