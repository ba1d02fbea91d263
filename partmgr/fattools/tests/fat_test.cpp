// The FAT tools' logic on volumes that mkfs.fat made and mtools filled, at
// LBA 63 of an image disk behind the stand-in INT 13h: cluster chains saved
// to a file, the FAT check and copy, the rebuild of a zeroed boot sector;
// fsck.fat and mtools judge the results.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "edit_fixture.h"
#include "kv/fattools.h"
#include "testfiles.h"

namespace {

using fattest::Pattern;
using fattest::ReadAll;
using fattest::WriteAll;

constexpr uint32_t kStart = 63;

uint32_t SinkToString(void* ctx, const void* data, uint32_t size) {
  static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
  return size;
}

struct Volume {
  const char* name;
  const char* mkfs;   // mkfs.fat's options
  uint32_t sectors;   // the volume's size
  uint32_t filler;    // bytes of the file that pushes the fragmented one up
  int kind;
};

class FatVolumeTest : public editfx::EditorTest, public ::testing::WithParamInterface<Volume> {
 protected:
  std::string img, mt;  // the disk image; mtools' name of the volume in it
  std::string small = Pattern(1000, 1), frag;

  void SetUp() override {
    EditorTest::SetUp();
    const Volume& v = GetParam();
    AddDisk((v.sectors + kStart) / (16 * 63) + 2, 16, 63);
    img = Image(0).string();
    mt = "-i " + img + "@@" + std::to_string(kStart * 512) + " ";
    auto r = editfx::Sh("mkfs.fat " + std::string(v.mkfs) + " -M 0xF8 -h 63 --offset " + std::to_string(kStart) +
                        " " + img + " " + std::to_string(v.sectors / 2));
    ASSERT_EQ(r.status, 0) << r.out;
    // A file whose chain leaves the clusters of a deleted one for the far
    // side of a large one.
    std::string d = dir.string() + "/";
    WriteAll(d + "a.bin", Pattern(5000, 2));
    WriteAll(d + "filler.bin", Pattern(v.filler, 3));
    frag = Pattern(v.filler / 8 + 9000, 4);
    WriteAll(d + "frag.bin", frag);
    WriteAll(d + "small.txt", small);
    r = editfx::Sh("mcopy " + mt + d + "small.txt " + d + "a.bin " + d + "filler.bin ::/ && mdel " + mt +
                   "::/a.bin && mmd " + mt + "::/SUB && mcopy " + mt + d + "frag.bin ::/SUB/");
    ASSERT_EQ(r.status, 0) << r.out;
    kv::FatCacheReset();
  }

  kv::FatVolume Open() {
    kv::FatVolume v{};
    EXPECT_EQ(kv::ReadFatVolume(kStart, kv::FatDataBuffer, &v), GetParam().kind);
    return v;
  }

  // The start cluster of an entry of the directory chain from cluster dir.
  uint32_t StartCluster(const kv::FatVolume& v, uint32_t dir, const char* name) {
    char want[11];
    kv::MakeDirName(name, want);
    kv::ChainWalk w;
    kv::ChainStart(&w, &v, dir);
    do {
      for (uint32_t s = 0; s < kv::ClusterSpan(&v, w.cluster); ++s) {
        auto sec = fakebios::ReadSectors(0, kStart + kv::ClusterToSector(&v, w.cluster) + s, 1);
        for (int i = 0; i < 16; ++i)
          if (std::equal(want, want + 11, sec.begin() + 32 * i))
            return (sec[32 * i + 20] | sec[32 * i + 21] << 8) << 16 | sec[32 * i + 26] | sec[32 * i + 27] << 8;
      }
    } while (kv::ChainNext(&w));
    ADD_FAILURE() << name << " not found";
    return 0;
  }

  std::string Saved(const kv::FatVolume& v, uint32_t cluster) {
    std::string out;
    EXPECT_EQ(kv::SaveClusterChain(&v, cluster, SinkToString, &out), 0);
    return out;
  }

  editfx::Run Fsck() {
    std::string vol = dir.string() + "/vol.img";
    editfx::Sh("dd if=" + img + " of=" + vol + " bs=512 skip=" + std::to_string(kStart) + " count=" +
               std::to_string(GetParam().sectors) + " status=none");
    return editfx::Sh("fsck.fat -n -v " + vol);
  }

  void ExpectClean() {
    auto r = Fsck();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("arning"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("summary wrong"), std::string::npos) << r.out;
  }

  void ExpectFilesIntact() {
    std::string out = dir.string() + "/out.bin";
    auto r = editfx::Sh("mcopy -n " + mt + "::/SUB/frag.bin " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadAll(out) == frag);
    r = editfx::Sh("mcopy -n " + mt + "::/small.txt " + out);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ReadAll(out) == small);
  }
};

// A chain saved to a file is the file's content padded to whole clusters;
// the fragmented file's chain runs through the FAT's far sectors.
TEST_P(FatVolumeTest, SavedChainIsTheFilePaddedToClusters) {
  kv::FatVolume v = Open();
  uint32_t cluster = uint32_t(v.secPerClus) * 512;
  uint32_t sub = StartCluster(v, 0, "SUB");
  uint32_t first = StartCluster(v, sub, "FRAG.BIN");
  std::string got = Saved(v, first);
  ASSERT_EQ(got.size(), (frag.size() + cluster - 1) / cluster * cluster);
  EXPECT_TRUE(got.compare(0, frag.size(), frag) == 0);
  got = Saved(v, StartCluster(v, 0, "SMALL.TXT"));
  ASSERT_EQ(got.size(), (small.size() + cluster - 1) / cluster * cluster);
  EXPECT_TRUE(got.compare(0, small.size(), small) == 0);
  // The chain left the deleted file's clusters for ones beyond the filler.
  kv::ChainWalk w;
  kv::ChainStart(&w, &v, first);
  uint32_t highest = 0;
  do highest = std::max(highest, w.cluster);
  while (kv::ChainNext(&w));
  EXPECT_GT(highest, GetParam().filler / cluster);
  // Cluster 0 stands for the root directory (FAT32: its chain).
  got = Saved(v, 0);
  if (v.kind == 32)
    EXPECT_EQ(got, Saved(v, v.rootCluster));
  else
    EXPECT_EQ(got.size(), v.rootSectors * 512u);
  EXPECT_EQ(got.compare(0, 11, "SMALL   TXT"), 0);
}

// A corrupted second FAT is found by the check; the first copied over it
// leaves the volume clean.
TEST_P(FatVolumeTest, FirstFatCopiedOverACorruptedSecond) {
  kv::FatVolume v = Open();
  ASSERT_EQ(kv::CheckFats(&v), 0);
  uint32_t fat2 = kStart + v.reserved + v.fatSectors;
  auto sec = fakebios::ReadSectors(0, fat2, 1);
  sec[100] ^= 0x5A;
  fakebios::WriteSectors(0, fat2, sec);
  EXPECT_EQ(kv::CheckFats(&v), -4);
  EXPECT_NE(Fsck().status, 0);
  ASSERT_EQ(kv::CopyFat(&v, 1, 2, GetParam().sectors), 0);
  EXPECT_EQ(kv::CheckFats(&v), 0);
  ExpectClean();
  ExpectFilesIntact();
  // A second FAT that lost its media byte.
  sec = fakebios::ReadSectors(0, fat2, 1);
  sec[0] = 0;
  fakebios::WriteSectors(0, fat2, sec);
  EXPECT_EQ(kv::CheckFats(&v), -3);
}

// The copy writes nothing where no second FAT lies in the partition: a
// boot sector left from a larger volume in a smaller partition (its FATs
// would reach into what follows), or one that names a single FAT (the
// second one's place is the root directory or data).
TEST_P(FatVolumeTest, FatCopyRefusedWhereNoSecondFatLies) {
  kv::FatVolume v = Open();
  const uint32_t both = v.reserved + 2 * v.fatSectors;
  kv::FatVolume single = v;
  single.numFats = 1;
  struct Case {
    const kv::FatVolume* v;
    uint32_t partSectors;
    int result;
  } cases[] = {
      {&v, both - 1, -2},
      {&v, 2u * v.reserved, -2},
      {&single, GetParam().sectors, -2},
      {&v, both, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.v->numFats) << " FATs, " << c.partSectors << " sectors");
    fakebios::ClearStats();
    EXPECT_EQ(kv::CopyFat(c.v, 2, 1, c.partSectors), c.result);
    if (c.result) EXPECT_EQ(fakebios::Stats().sectorsWritten, 0u);
    else EXPECT_EQ(fakebios::Stats().sectorsWritten, v.fatSectors);
  }
  ExpectClean();
}

// A zeroed boot sector is rebuilt from the FATs found on the disk: the
// reserved sectors, the FAT size, then kind and cluster size from them.
TEST_P(FatVolumeTest, ZeroedBootSectorRebuilt) {
  kv::FatVolume before = Open();
  fakebios::WriteSectors(0, kStart, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(kv::ReadFatVolume(kStart, kv::FatDataBuffer, &before) , -2);
  before = {};
  kv::FatsFound f{};
  ASSERT_EQ(kv::FindFats(kStart, GetParam().sectors, &f, nullptr), 0);
  kv::FatLayout l{};
  ASSERT_EQ(kv::LayoutFromFats(GetParam().sectors, &f, &l), 0);
  EXPECT_EQ(l.kind, GetParam().kind);
  kv::FatFormatTarget t{kStart, kStart, 63, 16, 0x12345678u};
  ASSERT_EQ(kv::WriteRebuiltBoot(&l, &t), 0);
  ExpectClean();
  ExpectFilesIntact();
}

// The partition search finds the boot sector, the first FAT sector and the
// directory sector holding a name, forwards and backwards.
TEST_P(FatVolumeTest, SearchFindsBootFatAndDirectory) {
  kv::FatVolume v = Open();
  const uint32_t last = kStart + GetParam().sectors - 1;
  uint8_t buffer[512];
  uint32_t found = 0;
  ASSERT_EQ(kv::SearchSectors(kStart, 1, kStart, last, kv::IsBootSectorLike, nullptr, buffer, &found, nullptr), 0);
  EXPECT_EQ(found, kStart);
  ASSERT_EQ(kv::SearchSectors(kStart, 1, kStart, last, kv::IsFatSectorLike, nullptr, buffer, &found, nullptr), 0);
  EXPECT_EQ(found, kStart + v.reserved);
  char name[11];
  kv::MakeDirName("frag.bin", name);
  uint32_t sub = kStart + kv::ClusterToSector(&v, StartCluster(v, 0, "SUB"));
  ASSERT_EQ(kv::SearchSectors(kStart, 1, kStart, last, kv::HasDirName, name, buffer, &found, nullptr), 0);
  EXPECT_EQ(found, sub);
  // Backwards from the end of the volume; then past its start.
  ASSERT_EQ(kv::SearchSectors(last, -1, kStart, last, kv::HasDirName, name, buffer, &found, nullptr), 0);
  EXPECT_EQ(found, sub);
  ASSERT_EQ(kv::SearchSectors(kStart + 1, -1, kStart, last, kv::IsBootSectorLike, nullptr, buffer, &found, nullptr), 0);
  EXPECT_EQ(found, kStart);  // FAT32's FSInfo sector between is no boot sector
  EXPECT_EQ(kv::SearchSectors(kStart - 1, -1, kStart, last, kv::IsBootSectorLike, nullptr, buffer, &found, nullptr), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FatVolumeTest,
    ::testing::Values(Volume{"fat12", "-F 12 -s 4 -r 512", 16384, 800 * 1024, 12},
                      Volume{"fat16reserved", "-F 16 -s 2 -R 4 -r 512", 65536, 300 * 1024, 16},
                      // 65,399 clusters: a FAT of 256 sectors; the filler
                      // takes the fragmented file past cluster 32,768.
                      Volume{"fat16big", "-F 16 -s 4 -r 512", 262144, 70 * 1024 * 1024, 16},
                      Volume{"fat32", "-F 32 -s 1", 163840, 200 * 1024, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// Chains the FAT makes endless or points out of the volume stop.
using editfx::EditorTest;
TEST_F(EditorTest, BrokenChainsStop) {
  AddDisk(40, 16, 63);
  std::string img = Image(0).string();
  ASSERT_EQ(editfx::Sh("mkfs.fat -F 16 -s 1 -M 0xF8 --offset 63 " + img + " 16384").status, 0);
  kv::FatVolume v{};
  ASSERT_EQ(kv::ReadFatVolume(63, kv::FatDataBuffer, &v), 16);
  auto fat = fakebios::ReadSectors(0, 63 + v.reserved, 1);
  auto set = [&](uint32_t c, uint16_t x) { fat[c * 2] = uint8_t(x), fat[c * 2 + 1] = uint8_t(x >> 8); };
  set(3, 4), set(4, 5), set(5, 3);         // a loop
  set(6, 6);                               // its own cluster
  set(7, uint16_t(v.clusters + 2));        // past the last data cluster
  set(8, 0xFFF7);                          // the bad-cluster mark
  set(9, 10), set(10, 0xFFF8);             // an end-of-chain value
  fakebios::WriteSectors(0, 63 + v.reserved, fat);
  struct Case { uint32_t start; uint32_t clusters; };
  for (Case c : {Case{3, v.clusters}, Case{6, 1}, Case{7, 1}, Case{8, 1}, Case{9, 2}}) {
    kv::ChainWalk w;
    kv::ChainStart(&w, &v, c.start);
    uint32_t n = 1;
    while (kv::ChainNext(&w)) ++n;
    EXPECT_EQ(n, c.clusters) << c.start;
  }
  // FAT12 entries: cluster 2 of F8 FF FF 03 40 00 reads 003h, cluster 3 004h,
  // and an entry at byte 511 of a FAT sector takes its second byte from the
  // next sector.
  v.kind = 12;
  v.clusters = 4000;
  std::vector<uint8_t> fat12(1024, 0);
  uint8_t head[] = {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00};
  std::copy(head, head + 6, fat12.begin());
  fat12[511] = 0xBC, fat12[512] = 0x0A;  // cluster 341's entry at 511-512 (odd: high 12 bits)
  fakebios::WriteSectors(0, 63 + v.reserved, fat12);
  kv::FatCacheReset();
  EXPECT_EQ(kv::FatEntry(&v, 2), 0x003u);
  EXPECT_EQ(kv::FatEntry(&v, 3), 0x004u);
  EXPECT_EQ(kv::FatEntry(&v, 341), 0x0ABu);
}

// A FAT16 volume whose first two files take one cluster each begins its
// FAT with F8 FF FF FF FF FF FF FF: FAT32's reserved entries only in part.
// The rebuild still finds FAT16 (and the volume's cluster size).
TEST_F(EditorTest, Fat16WithEndMarksFirstIsNoFat32) {
  AddDisk(80, 16, 63);
  std::string img = Image(0).string(), mt = "-i " + img + "@@" + std::to_string(63 * 512) + " ";
  ASSERT_EQ(editfx::Sh("mkfs.fat -F 16 -s 4 -r 512 -M 0xF8 --offset 63 " + img + " 32768").status, 0);
  std::string f = dir.string() + "/one.txt";
  ASSERT_EQ(editfx::Sh("echo one > " + f + " && mcopy " + mt + f + " ::/A.TXT && mcopy " + mt + f + " ::/B.TXT").status, 0);
  kv::FatVolume v{};
  ASSERT_EQ(kv::ReadFatVolume(63, kv::FatDataBuffer, &v), 16);
  auto fat = fakebios::ReadSectors(0, 63 + v.reserved, 1);
  ASSERT_EQ(std::vector<uint8_t>(fat.begin(), fat.begin() + 8),
            (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  fakebios::WriteSectors(0, 63, std::vector<uint8_t>(512, 0));
  kv::FatsFound found{};
  ASSERT_EQ(kv::FindFats(63, 65536, &found, nullptr), 0);
  EXPECT_FALSE(found.fat32);
  EXPECT_EQ(found.reserved, v.reserved);
  EXPECT_EQ(found.fatSectors, v.fatSectors);
  kv::FatLayout l{};
  ASSERT_EQ(kv::LayoutFromFats(65536, &found, &l), 0);
  EXPECT_EQ(l.kind, 16);
  EXPECT_EQ(l.secPerClus, 4);
}

// The search for lost FATs stops when asked (Esc), and says so: neither
// found nor missing.
TEST_F(EditorTest, FatSearchStoppedByTheUser) {
  AddDisk(40, 16, 63);
  int polls = 0;
  static int* count;
  count = &polls;
  kv::FatsFound f{};
  EXPECT_EQ(kv::FindFats(63, 40 * 16 * 63 - 63, &f, [](uint32_t) { return ++*count == 3 ? 1 : 0; }), 1);
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(kv::FindFats(63, 40 * 16 * 63 - 63, &f, nullptr), -2);  // a blank partition
}

// The name a directory search looks for: eight and three characters.
TEST(FatNames, SplitIntoEightAndThree) {
  struct Case { const char* in; const char* out; };
  for (Case c : {Case{"command.com", "COMMAND COM"}, Case{".", ".          "}, Case{"..", "..         "},
                 Case{"verylongname.text", "VERYLONGTEX"}, Case{"a.b.c", "A       B.C"}, Case{"noext", "NOEXT      "}}) {
    char out[11];
    kv::MakeDirName(c.in, out);
    EXPECT_EQ(std::string(out, 11), c.out) << c.in;
  }
}

}  // namespace
