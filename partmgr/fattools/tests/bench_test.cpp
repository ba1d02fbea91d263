// KORVANE.EXE in the bench, driven by key scripts from its main screen to
// the partition menu's FAT tools and sector editor, on a disk whose FAT16
// primary mkfs.fat made and mtools filled; fsck.fat, mtools and dd judge
// what the program did.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "edit_fixture.h"
#include "testfiles.h"
#include "vpc/fixture.h"

namespace {

using fattest::Pattern;
using fattest::ReadAll;

constexpr uint32_t kHeads = 16, kSpt = 63, kCyl = kHeads * kSpt;
constexpr uint32_t kStart = 63;
constexpr uint32_t kSectors = 260 * kCyl - kStart;  // the partition: cylinders 0-259
constexpr uint32_t kVolume = 262016;                // the volume in it (65,399 clusters, a FAT of 256 sectors)

editfx::Run Sh(const std::string& c) { return editfx::Sh(c); }

class FatToolsBench : public vpc::PcTest {
 protected:
  std::string img, mt, frag = Pattern(30000, 4), small = Pattern(1000, 1);

  // The disk with its primary (type 06h unless given); format: a FAT16
  // volume in it; fill: files on that.
  void Disk(bool format, bool fill, const std::string& type = "6", uint32_t sectors = kSectors) {
    img = hard_disk("hd0.img", "", vpc::Geometry{300, kHeads, kSpt});
    options().hard_disks.back().sectors = 300ull * kCyl;
    options().budget = 2'000'000'000;
    mt = "-i " + img + "@@" + std::to_string(kStart * 512) + " ";
    auto r = Sh("truncate -s " + std::to_string(300ull * kCyl * 512) + " " + img + " && echo '" +
                std::to_string(kStart) + "," + std::to_string(sectors) + "," + type + ",*' | sfdisk -q " + img);
    ASSERT_EQ(r.status, 0) << r.out;
    if (!format) return;
    r = Sh("mkfs.fat -F 16 -s 4 -r 512 -M 0xF8 -h 63 --offset " + std::to_string(kStart) + " " + img + " " +
           std::to_string(kVolume / 2));
    ASSERT_EQ(r.status, 0) << r.out;
    if (!fill) return;
    std::string d = temp().string() + "/";
    std::ofstream(d + "a.bin", std::ios::binary) << Pattern(5000, 2);
    std::ofstream(d + "filler.bin", std::ios::binary) << Pattern(70u << 20, 3);
    std::ofstream(d + "frag.bin", std::ios::binary) << frag;
    std::ofstream(d + "small.txt", std::ios::binary) << small;
    r = Sh("mcopy " + mt + d + "small.txt " + d + "a.bin " + d + "filler.bin ::/ && mdel " + mt +
           "::/a.bin && mcopy " + mt + d + "frag.bin ::/");
    ASSERT_EQ(r.status, 0) << r.out;
  }

  // From the main screen into the partition tool, the partition's menu and
  // its FAT tools; script; then all the way out.
  void RunFatTools(const std::string& script) {
    put_file("KORVANE.EXE", KORVANE_EXE);
    keys("{wait 1s} {wait 1s}"  // the about box
         "{enter}{wait 1s}"     // the main menu's first item: the partition tool
         "{enter}{wait 500ms}"  // the partition's menu
         "0{wait 500ms}" +      // its FAT tools
         script +
         "{esc}{wait 500ms}"    // out of the FAT tools
         "{esc}{wait 1s}"       // out of the partition tool
         "q{wait 1s} {wait 1s}");  // out of the program from the main menu
    auto r = run("KORVANE.EXE", "");
    ASSERT_TRUE(r.ok()) << r.message << "\n" << screen();
    EXPECT_NE(out().find("Bye Bye!"), std::string::npos) << screen();
  }

  editfx::Run Fsck(uint32_t sectors = kVolume) {
    std::string vol = temp().string() + "/vol.img";
    Sh("dd if=" + img + " of=" + vol + " bs=512 skip=" + std::to_string(kStart) + " count=" +
       std::to_string(sectors) + " status=none");
    return Sh("fsck.fat -n -v " + vol);
  }

  void ExpectClean(uint32_t sectors = kVolume) {
    auto r = Fsck(sectors);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("arning"), std::string::npos) << r.out;
  }

  void ExpectFilesIntact() {
    std::string out = temp().string() + "/out.bin";
    auto r = Sh("mcopy -n " + mt + "::/frag.bin " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadAll(out) == frag);
    r = Sh("mcopy -n " + mt + "::/small.txt " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadAll(out) == small);
  }

  // Sectors of the disk image as the program left them.
  std::string Slice(uint64_t lba, uint32_t n) {
    std::ifstream f(img, std::ios::binary);
    f.seekg(std::streamoff(lba * 512));
    std::string s(n * 512, 0);
    f.read(s.data(), std::streamsize(s.size()));
    return s;
  }
};

// The fragmented file's chain, saved by cluster number through the menu,
// is mcopy's content padded to whole clusters; its FAT entries lie beyond
// the FAT's 256th sector.
TEST_F(FatToolsBench, ClusterChainSavedToAFile) {
  Disk(true, true);
  auto r = Sh("mshowfat " + mt + "::/frag.bin");
  ASSERT_EQ(r.status, 0) << r.out;
  // "::/frag.bin <first-last> <first-last>"
  size_t lt = r.out.find('<');
  ASSERT_NE(lt, std::string::npos) << r.out;
  uint32_t first = uint32_t(std::stoul(r.out.substr(lt + 1)));
  ASSERT_NE(r.out.find('<', lt + 1), std::string::npos) << r.out;  // two runs
  RunFatTools("8{wait 500ms}" + std::to_string(first) + "{enter}{wait 500ms}CHAIN.BIN{enter}{wait 2s}");
  ASSERT_TRUE(exists("CHAIN.BIN")) << screen();
  std::string got = get("CHAIN.BIN");
  EXPECT_EQ(got.size(), (frag.size() + 2047) / 2048 * 2048);
  EXPECT_TRUE(got.compare(0, frag.size(), frag) == 0);
}

// FAT1 copied over a corrupted FAT2 from the menu, after its question:
// fsck.fat finds the volume clean and the files read back.
TEST_F(FatToolsBench, FirstFatCopiedOverTheSecond) {
  Disk(true, true);
  std::string boot = Slice(kStart, 1);
  uint64_t fat2 = kStart + (uint8_t(boot[0x0E]) | uint8_t(boot[0x0F]) << 8) + 256;
  auto r = Sh("printf '\\x12\\x34\\x56' | dd of=" + img + " bs=1 seek=" + std::to_string(fat2 * 512 + 40) +
              " conv=notrunc status=none");
  ASSERT_EQ(r.status, 0);
  ASSERT_NE(Fsck().status, 0);
  RunFatTools("e{wait 500ms}y{wait 2s} {wait 500ms}");
  ExpectClean();
  ExpectFilesIntact();
}

// A zeroed boot sector rebuilt through the menu (its question, then the
// check that finds no boot sector and the rebuild from the FATs).
TEST_F(FatToolsBench, ZeroedBootSectorRepaired) {
  Disk(true, true);
  auto r = Sh("dd if=/dev/zero of=" + img + " bs=512 seek=" + std::to_string(kStart) +
              " count=1 conv=notrunc status=none");
  ASSERT_EQ(r.status, 0);
  RunFatTools("9{wait 500ms}y{wait 3s} {wait 500ms}");
  EXPECT_EQ(uint8_t(Slice(kStart, 1)[510]), 0x55) << screen();
  ExpectClean();
  ExpectFilesIntact();
}

// The views and searches walk the volume without writing to it: boot
// sector, both FATs, the root directory, a cluster chain, the searches for
// a name, for boot sectors and for FAT sectors, each left with Esc or Q.
TEST_F(FatToolsBench, ViewsAndSearchesLeaveTheDiskAlone) {
  Disk(true, true);
  std::string before = Sh("md5sum < " + img).out;
  RunFatTools("3{wait 300ms}{esc}{wait 300ms}4{wait 300ms}{esc}{wait 300ms}5{wait 300ms}{esc}{wait 300ms}"
              "6{wait 300ms}{pgdn}{wait 300ms}{esc}{wait 300ms}"
              "7{wait 300ms}2{enter}{wait 500ms}{esc}{wait 300ms} {wait 300ms}"          // one cluster: the end box
              "c{wait 300ms}frag.bin{enter}{wait 1s}{esc}{wait 300ms}q{wait 300ms}"   // found in the root
              "b{wait 500ms}{esc}{wait 300ms}n{wait 2s}{esc}{wait 300ms}q{wait 300ms}"
              "d{wait 500ms}{esc}{wait 300ms}p{wait 1s}{esc}{wait 300ms}q{wait 300ms}");
  EXPECT_EQ(Sh("md5sum < " + img).out, before);
}

// A FAT16 volume in a partition of FAT32's type: its zeroed boot sector
// rebuilt, and the partition's type set to the volume's kind and written.
TEST_F(FatToolsBench, RepairSetsTheTypeOfTheKindFound) {
  Disk(true, true, "b");
  auto r = Sh("dd if=/dev/zero of=" + img + " bs=512 seek=" + std::to_string(kStart) +
              " count=1 conv=notrunc status=none");
  ASSERT_EQ(r.status, 0);
  RunFatTools("9{wait 500ms}y{wait 3s} {wait 500ms}");
  ExpectClean();
  ExpectFilesIntact();
  r = Sh("sfdisk -d " + img);
  EXPECT_NE(r.out.find("size=      " + std::to_string(kSectors) + ", type=6, bootable"), std::string::npos) << r.out;
}

// The boot sector's check on a FAT32 volume refreshes the backup boot
// sector only inside the reserved sectors: a backup field that names a
// sector beyond them (here one of FAT 1's) leaves that sector alone.
TEST_F(FatToolsBench, BootSectorCheckWritesNoBackupBeyondTheReservedSectors) {
  Disk(false, false, "c");
  auto r = Sh("mkfs.fat -F 32 -s 1 -b 6 -M 0xF8 -h 63 --offset " + std::to_string(kStart) + " " + img + " " +
              std::to_string(kVolume / 2));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string boot = Slice(kStart, 1);
  uint32_t reserved = uint8_t(boot[0x0E]) | uint8_t(boot[0x0F]) << 8;
  const uint32_t bk = reserved + 40;  // inside FAT 1
  char field[16];
  std::snprintf(field, sizeof field, "\\%03o\\%03o", bk & 0xFF, bk >> 8);
  r = Sh(std::string("printf '") + field + "' | dd of=" + img + " bs=1 seek=" + std::to_string(kStart * 512 + 0x32) +
         " conv=notrunc status=none");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(uint8_t(Slice(kStart, 1)[0x32]), bk & 0xFF);
  std::string before = Slice(kStart, bk + 1);
  RunFatTools("a{wait 2s} {wait 500ms}");
  EXPECT_TRUE(Slice(kStart, bk + 1) == before) << screen();
}

// A partition too small for its type's FAT kind is refused: nothing written.
TEST_F(FatToolsBench, QuickFormatRefusesAPartitionTooSmallForItsKind) {
  Disk(false, false, "b", kCyl - kStart);
  RunFatTools("2{wait 500ms}y{wait 1s} {wait 500ms}");
  EXPECT_EQ(Slice(kStart, kCyl - kStart), std::string((kCyl - kStart) * 512, 0));
}

// Quick format from the menu: its question, then (a file system being
// there) the danger box, declined once: nothing written; accepted: a
// volume fsck.fat and mtools accept.
TEST_F(FatToolsBench, QuickFormatThroughItsQuestions) {
  Disk(false, false);
  RunFatTools("2{wait 500ms}y{wait 3s} {wait 500ms}");
  ExpectClean(kSectors);
  auto r = Sh("minfo " + mt);
  EXPECT_NE(r.out.find("cluster size: 4 sectors"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("hidden sectors: 63"), std::string::npos) << r.out;
  std::string d = temp().string() + "/";
  std::ofstream(d + "in.bin", std::ios::binary) << frag;
  r = Sh("mcopy " + mt + d + "in.bin ::/ && mcopy -n " + mt + "::/in.bin " + d + "back.bin");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ReadAll(d + "back.bin") == frag);
  std::string before = Slice(kStart, 1);
  reset();
  RunFatTools("2{wait 500ms}y{wait 500ms}n{wait 500ms} {wait 500ms}");
  EXPECT_EQ(Slice(kStart, 1), before);
  reset();
  RunFatTools("2{wait 500ms}y{wait 500ms}y{wait 3s} {wait 500ms}");
  EXPECT_NE(Slice(kStart, 1), before);  // a new serial
}

// The sector editor from the partition menu: 40 sectors from the
// partition's first saved to a file are dd's slice; a file's sectors from
// its byte 512 restored one cylinder further on; a cylinder further, a
// byte edited and saved, and the three sectors after it filled.
TEST_F(FatToolsBench, SectorEditorDumpAndRestore) {
  Disk(true, false);
  std::string rst = Pattern(1536, 9);
  put("RST.BIN", rst);
  put_file("KORVANE.EXE", KORVANE_EXE);
  keys("{wait 1s} {wait 1s}{enter}{wait 1s}{enter}{wait 500ms}"
       "8{wait 500ms}"                                            // the editor at the partition's start
       "s{wait 300ms}DUMP.BIN{enter}{wait 300ms}40{enter}{wait 1s}"
       "{pgdn}{wait 300ms}"                                       // one cylinder on
       "r{wait 300ms}RST.BIN{enter}{wait 300ms}512{enter}{wait 300ms}y{wait 300ms}0{enter}{wait 1s}"
       "{pgdn}{wait 300ms}e{wait 300ms}AB{esc}{wait 300ms}y{wait 300ms}"  // a byte edited in place
       "{down}{down}{wait 300ms}f{wait 300ms}5A{enter}{wait 300ms}3{enter}{wait 300ms}y{wait 1s}"  // 3 sectors filled
       "{esc}{wait 500ms}{esc}{wait 1s}q{wait 1s} {wait 1s}");
  auto r = run("KORVANE.EXE", "");
  ASSERT_TRUE(r.ok()) << r.message << "\n" << screen();
  ASSERT_TRUE(exists("DUMP.BIN")) << screen();
  auto dd = Sh("dd if=" + img + " bs=512 skip=" + std::to_string(kStart) + " count=40 status=none | cmp - " +
               path("DUMP.BIN"));
  EXPECT_EQ(dd.status, 0) << dd.out;
  EXPECT_TRUE(Slice(kStart + kCyl, 2) == rst.substr(512));
  std::string edited = Slice(kStart + 2 * kCyl, 4);
  EXPECT_EQ(uint8_t(edited[0]), 0xAB);
  EXPECT_EQ(edited.substr(512), std::string(3 * 512, '\x5A'));
}

}  // namespace
