// Volumes written into sparse image files, checked with fsck.fat (no
// changes, no warnings), minfo and an mtools copy in and out.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "edit_fixture.h"
#include "kv/format.h"

using namespace kv;

namespace {

struct Image {
  FILE* f;
  uint32_t writes = 0;
};

// The cast to off_t comes before the multiplication: in 32 bits, lba * 512 would wrap from sector
// 8388608 (4 GiB) on, and the 8 GiB case has sectors beyond that.
int WriteImage(void* ctx, uint32_t lba, uint32_t count, const void* buffer) {
  Image* im = static_cast<Image*>(ctx);
  ++im->writes;
  if (fseeko(im->f, off_t(lba) * 512, SEEK_SET)) return -1;
  return fwrite(buffer, 512, count, im->f) == count ? 0 : -1;
}

// Stores nothing and looks only at the first sector of a call: a run that starts below the limit
// in ctx succeeds even if it crosses it.
int FailAt(void* ctx, uint32_t lba, uint32_t, const void*) {
  return lba >= *static_cast<uint32_t*>(ctx) ? -1 : 0;
}

std::string Shell(const std::string& cmd, int* rc) {
  editfx::Run r = editfx::Sh(cmd);
  *rc = r.status;
  return r.out;
}

struct Case {
  const char* name;
  uint16_t id;
  uint32_t sectors;
  // Goes into the boot sector only; the image holds the volume alone, from its sector 0.
  uint32_t hidden;
  int kind;
  int spc;
};

class FormatVolume : public ::testing::TestWithParam<Case> {};

TEST_P(FormatVolume, FsckCleanAndFilesRoundTrip) {
  const Case& c = GetParam();
  std::string img = ::testing::TempDir() + "kvformat_" + c.name + ".img";
  FILE* f = fopen(img.c_str(), "w+b");
  ASSERT_TRUE(f);
  // Gives the file its full size without writing the data area, so even the 8 GiB image takes
  // little room on disk.
  ASSERT_EQ(ftruncate(fileno(f), off_t(c.sectors) * 512), 0);
  FatLayout l;
  ASSERT_EQ(ChooseFatLayout(c.id, c.sectors, &l), FORMAT_OK);
  ASSERT_EQ(l.kind, c.kind);
  ASSERT_EQ(l.secPerClus, c.spc);
  FatFormatTarget t{0, c.hidden, 63, 255, 0x1234ABCDu};
  Image im{f};
  uint32_t written = 0;
  ASSERT_EQ(WriteFatVolume(&l, &t, WriteImage, &im, &written), 0);
  fclose(f);
  // Reserved sectors, both FATs and the root directory's sectors. The equality below fails on a
  // skipped sector as well as on one written needlessly.
  uint32_t minimum = l.reserved + 2 * l.fatSectors + l.rootSectors;
  EXPECT_EQ(written, minimum);
  printf("[ bench ] quick format %s: %u sectors written, minimum %u, %u write calls\n", c.name, written,
         minimum, im.writes);

  int rc;
  std::string fsck = Shell("fsck.fat -n -v " + img, &rc);
  EXPECT_EQ(rc, 0) << fsck;
  // Without its first letter the word matches both "Warning" and "warning".
  EXPECT_EQ(fsck.find("arning"), std::string::npos) << fsck;
  EXPECT_EQ(fsck.find("differ"), std::string::npos) << fsck;
  EXPECT_NE(fsck.find(std::to_string(c.kind) + " bit entries"), std::string::npos) << fsck;
  EXPECT_NE(fsck.find(std::to_string(l.clusters) + " data clusters"), std::string::npos) << fsck;

  std::string info = Shell("minfo -i " + img + " ::", &rc);
  ASSERT_EQ(rc, 0) << info;
  EXPECT_NE(info.find("cluster size: " + std::to_string(c.spc) + " sectors"), std::string::npos) << info;
  EXPECT_NE(info.find("hidden sectors: " + std::to_string(c.hidden)), std::string::npos) << info;
  EXPECT_NE(info.find("serial number: 1234ABCD"), std::string::npos) << info;
  // The type field is eight characters wide, so "FAT16" is followed by three spaces.
  EXPECT_NE(info.find("disk type=\"FAT" + std::to_string(c.kind) + "   \""), std::string::npos) << info;
  // The 32-bit total is expected in every case, even for 20480 sectors, which would fit the 16-bit
  // field.
  EXPECT_NE(info.find("big size: " + std::to_string(c.sectors) + " sectors"), std::string::npos) << info;

  std::string src = ::testing::TempDir() + "kvformat_" + c.name + ".src";
  std::string back = src + ".back";
  {
    std::ofstream o(src, std::ios::binary);
    // i * 7 alone repeats every 256 bytes and would make all sectors alike. i / 251 shifts the
    // pattern: byte 0 is 0 but byte 512 is 2, so cmp notices swapped sectors.
    for (int i = 0; i < 300000; ++i) o.put(char(i * 7 + i / 251));
  }
  Shell("mcopy -o -i " + img + " " + src + " ::/DATA.BIN", &rc);
  ASSERT_EQ(rc, 0);
  Shell("mmd -i " + img + " ::/SUB", &rc);
  ASSERT_EQ(rc, 0);
  Shell("mcopy -o -i " + img + " " + src + " ::/SUB/COPY.BIN", &rc);
  ASSERT_EQ(rc, 0);
  // Reads back the second copy, which depends on the new directory and on clusters allocated after
  // the first file's.
  Shell("mcopy -o -i " + img + " ::/SUB/COPY.BIN " + back, &rc);
  ASSERT_EQ(rc, 0);
  Shell("cmp " + src + " " + back, &rc);
  EXPECT_EQ(rc, 0);
  // Checks again now that mtools has allocated clusters and changed the FATs and directories.
  fsck = Shell("fsck.fat -n -v " + img, &rc);
  EXPECT_EQ(rc, 0) << fsck;
  EXPECT_EQ(fsck.find("arning"), std::string::npos) << fsck;
  unlink(img.c_str());
  unlink(src.c_str());
  unlink(back.c_str());
}

// Cluster sizes keep the counts in each kind's range: 204800 sectors at 4 per cluster give at most
// 51200 clusters, while 2 would give over 100000, too many for FAT16. The logical drive's 1028223
// is 64 cylinders of 255 * 63 sectors plus 63.
INSTANTIATE_TEST_SUITE_P(Kinds, FormatVolume,
                         ::testing::Values(Case{"fat12_10mb", 0x01, 20480, 63, 12, 8},
                                           Case{"fat16_100mb", 0x06, 204800, 63, 16, 4},
                                           Case{"fat16_20mb_logical", 0x0E, 40960, 1028223, 16, 1},
                                           Case{"fat32_2000mb", 0x0B, 4096000, 2048, 32, 8},
                                           Case{"fat32_8gib", 0x0C, 16777216, 63, 32, 16}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(FormatVolumeWrite, FailedWriteStopsAndReports) {
  FatLayout l;
  ASSERT_EQ(ChooseFatLayout(0x06, 204800, &l), FORMAT_OK);
  FatFormatTarget t{1000, 1000, 63, 16, 1};
  // The volume starts at sector 1000 and writing is refused from 1040 on, so exactly 40 sectors
  // count as written when the -1 comes back.
  uint32_t failAt = 1000 + 40, written = 0;
  EXPECT_EQ(WriteFatVolume(&l, &t, FailAt, &failAt, &written), -1);
  EXPECT_EQ(written, 40u);
}

}  // namespace
