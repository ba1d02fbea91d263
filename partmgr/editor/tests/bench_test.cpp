// EDTEST.EXE in the bench: the editor's tables, journal and MBR rebuild as
// DOS code over the BIOS disk driver, and KORVANE.EXE's /undo, /mbr and
// partition tool, on a 255-head disk whose image sfdisk reads afterwards.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "vpc/fixture.h"

namespace {

std::string Sh(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

class EdTest : public vpc::PcTest {
 protected:
  std::string image_;
  void Disk() {
    image_ = hard_disk("hd0.img", "", vpc::Geometry{1300, 255, 63});
    options().hard_disks.back().sectors = 1300ull * 255 * 63;
  }
  std::string Run(const std::string& args) {
    put_file("EDTEST.EXE", EDTEST_EXE);
    auto r = run("EDTEST.EXE", args);
    EXPECT_TRUE(r.ok()) << r.message;
    return out();
  }
  std::string Sectors(uint64_t lba, uint32_t n) {
    auto v = pc().disks().read_sectors(0x80, lba, n);
    return std::string(v.begin(), v.end());
  }
};

TEST_F(EdTest, LayoutSavedAndReadBack) {
  Disk();
  std::string o = Run("LAYOUT");
  // A blank disk: no signature (02h), then the layout saved.
  EXPECT_NE(o.find("read=02\r\nconsistent=1\r\nwrite=0\r\n"), std::string::npos) << o;
  const uint64_t spc = 255 * 63;
  std::string d = Sh("sfdisk -d " + image_);
  for (std::string part : {"start=          63, size=     1606437, type=b, bootable",
                           "start=     1606500, size=     1606500, type=26", "start=     3213000, size=    12852000, type=5",
                           "start=    16546950, size=     4337550, type=c", "start=     6426063, size=     1445787, type=26",
                           "start=     9639063, size=     1445787, type=b"})
    EXPECT_NE(d.find(part), std::string::npos) << part << "\n" << d;
  EXPECT_NE(Sh("sfdisk -V " + image_).find("No errors detected"), std::string::npos);
  // The hidden primary's and the hidden logical drive's types are kept.
  EXPECT_EQ(uint8_t(Sectors(0, 1)[0x1AD]), 0x83);
  EXPECT_EQ(uint8_t(Sectors(400 * spc, 1)[0x1AC]), 0x83);
  reset();
  o = Run("READ");
  EXPECT_NE(o.find("read=00\r\n1 0-99 0b 0b\r\n2 100-199 26 83\r\n3 200-999 05 05\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("4 1030-1299 0c 0c\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("7 400-489 26 83\r\n"), std::string::npos) << o;
}

// The save run twice with a journal open the first time: the first run
// writes nothing, the second writes; the restore gives back every byte.
TEST_F(EdTest, JournalledSaveUndone) {
  Disk();
  Run("LAYOUT");
  std::string before = Sectors(0, 1) + Sectors(200 * 255 * 63, 1) + Sectors(300 * 255 * 63, 1) +
                       Sectors(300 * 255 * 63 + 63, 1) + Sectors(400 * 255 * 63, 1);
  pc().disks().clear_writes();
  std::string o = Run("JOURNAL UNDO.DAT");
  EXPECT_NE(o.find("journal=0,0,0 writes=1\r\nsave=0\r\n"), std::string::npos) << o;
  std::string after = Sectors(0, 1) + Sectors(200 * 255 * 63, 1) + Sectors(300 * 255 * 63, 1) +
                      Sectors(300 * 255 * 63 + 63, 1) + Sectors(400 * 255 * 63, 1);
  EXPECT_NE(after, before);
  auto writes = pc().disks().writes();
  o = Run("UNDO UNDO.DAT");
  EXPECT_NE(o.find("undo=0\r\n"), std::string::npos) << o;
  std::string undone = Sectors(0, 1) + Sectors(200 * 255 * 63, 1) + Sectors(300 * 255 * 63, 1) +
                       Sectors(300 * 255 * 63 + 63, 1) + Sectors(400 * 255 * 63, 1);
  EXPECT_EQ(undone, before);
  // The restore wrote exactly what the save wrote, sector for sector.
  auto all = pc().disks().writes();
  ASSERT_EQ(all.size(), 2 * writes.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(all[writes.size() + i].lba, writes[i].lba);
    EXPECT_EQ(all[writes.size() + i].status, 0);
  }
  // A damaged journal writes nothing.
  std::string j = read_host(path("UNDO.DAT"));
  j[200] ^= 1;
  put("BAD.DAT", j);
  pc().disks().clear_writes();
  o = Run("UNDO BAD.DAT");
  EXPECT_NE(o.find("undo=-4\r\n"), std::string::npos) << o;
  EXPECT_TRUE(pc().disks().writes().empty());
}

TEST_F(EdTest, BackupRestoresOverAnotherTableAndMbrRebuild) {
  Disk();
  Run("LAYOUT");
  std::string o = Run("BACKUP ALL.DAT");
  EXPECT_NE(o.find("backup=0,0,0\r\n"), std::string::npos) << o;
  std::string dump = Sh("sfdisk -d " + image_);
  reset();  // the bench keeps its own view of the image: let sfdisk write between runs
  Sh("printf 'label: dos\\nstart=2048,size=20000,type=83\\n' | sfdisk -q --wipe never " + image_);
  ASSERT_NE(Sh("sfdisk -d " + image_), dump);
  o = Run("UNDO ALL.DAT");
  EXPECT_NE(o.find("undo=0\r\n"), std::string::npos) << o;
  EXPECT_EQ(Sh("sfdisk -d " + image_), dump);

  std::string mbr0 = Sectors(0, 1);
  o = Run("MBR");
  EXPECT_NE(o.find("mbr=0\r\n"), std::string::npos) << o;
  std::string mbr = Sectors(0, 1);
  std::ifstream f(KV_MBR_BIN, std::ios::binary);
  std::string code((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mbr.substr(0, 0x169), code);
  EXPECT_EQ(mbr.substr(0x169, 0x1A0 - 0x169), std::string(0x1A0 - 0x169, '\0'));
  EXPECT_EQ(mbr.substr(0x1A0), mbr0.substr(0x1A0));
}

// KORVANE.EXE's command line: /undo restores a journal EDTEST.EXE made of
// a save; /mbr rebuilds the MBR code and keeps the table and saved types.
TEST_F(EdTest, KorvaneUndoAndMbrOptions) {
  Disk();
  Run("LAYOUT");
  std::string before = Sectors(0, 1) + Sectors(300 * 255 * 63, 1) + Sectors(300 * 255 * 63 + 63, 1);
  Run("JOURNAL UNDO.DAT");
  ASSERT_NE(Sectors(0, 1) + Sectors(300 * 255 * 63, 1) + Sectors(300 * 255 * 63 + 63, 1), before);
  reset();
  put_file("KORVANE.EXE", KORVANE_EXE);
  keys("{wait 1s} ");  // closes the box that tells the outcome (after it flushed the keyboard)
  auto r = run("KORVANE.EXE", "/undo UNDO.DAT");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(Sectors(0, 1) + Sectors(300 * 255 * 63, 1) + Sectors(300 * 255 * 63 + 63, 1), before);

  std::string mbr0 = Sectors(0, 1);
  std::string dump = Sh("sfdisk -d " + image_);
  reset();
  put_file("KORVANE.EXE", KORVANE_EXE);
  keys("{wait 1s} ");
  r = run("KORVANE.EXE", "/mbr");
  ASSERT_TRUE(r.ok()) << r.message;
  std::string mbr = Sectors(0, 1);
  std::ifstream f(KV_MBR_BIN, std::ios::binary);
  std::string code((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(mbr.substr(0, 0x169), code);
  EXPECT_EQ(mbr.substr(0x1A0), mbr0.substr(0x1A0));
  EXPECT_EQ(Sh("sfdisk -d " + image_), dump);
}

// KORVANE.EXE's partition tool reached from the main screen with keys: a
// primary partition created on the blank disk, made active and saved; sfdisk
// reads the table back.
TEST_F(EdTest, KorvanePartitionToolFromTheMainScreen) {
  Disk();
  put_file("KORVANE.EXE", KORVANE_EXE);
  options().budget = 400'000'000;
  keys("{wait 1s} {wait 1s}"         // the about box
       "{enter}{wait 1s}"            // the main menu's first item: the partition tool
       "{enter}{wait 1s}"            // "the partition table is not valid" on the blank disk
       "{enter}11n{wait 500ms}"      // the free row's menu: a primary partition, no FAT32
       "{enter}{wait 500ms}"         // its start: the first free cylinder
       "+800{enter}{wait 1s}"        // its size in MB
       "{enter}2{wait 500ms}"        // the new partition's menu: active
       "{tab}9{wait 500ms}"          // the function menu: save
       "y{wait 500ms}y{wait 500ms}"  // the right disk; its partitions are rewritten
       "n{wait 500ms}"               // no undo journal
       "{enter}{wait 1s}"            // "saved"
       "{esc}{wait 1s}"              // back to the main screen
       "q{wait 1s} {wait 1s}");      // out of the program: the box on written tables
  auto r = run("KORVANE.EXE", "");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_NE(out().find("Bye Bye!"), std::string::npos) << out();
  std::string d = Sh("sfdisk -d " + image_);
  // "+800": whole cylinders from head 1 of cylinder 0; above 511 MB with
  // FAT32 on: type 0Bh, active.
  EXPECT_NE(d.find("start=          63, size=     " + std::to_string(103 * 255 * 63 - 63) + ", type=b, bootable"),
            std::string::npos)
      << d;
  EXPECT_NE(Sh("sfdisk -V " + image_).find("No errors detected"), std::string::npos);
}

}  // namespace
