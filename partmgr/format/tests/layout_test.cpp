// The quick format's layout: the documented sizes, and over the partition
// sizes the format can be given, a volume whose cluster count fits its
// kind and whose FATs have an entry for every cluster, or a refusal.
#include <gtest/gtest.h>

#include "kv/format.h"

using namespace kv;

namespace {

uint32_t EntriesPerFat(const FatLayout& l) {
  uint64_t bits = uint64_t(l.fatSectors) * 512 * 8;
  return uint32_t(bits / (l.kind == 12 ? 12 : l.kind == 16 ? 16 : 32));
}

bool InRange(const FatLayout& l) {
  if (l.kind == 12) return l.clusters >= 1 && l.clusters <= FAT12_MAX_CLUSTERS;
  if (l.kind == 16) return l.clusters >= FAT16_MIN_CLUSTERS && l.clusters <= FAT16_MAX_CLUSTERS;
  return l.clusters >= FAT32_MIN_CLUSTERS && l.clusters <= FAT32_MAX_CLUSTERS;
}

// Checks one size; returns the result code.
int Check(uint16_t id, uint32_t sectors) {
  FatLayout l;
  int r = ChooseFatLayout(id, sectors, &l);
  if (r != FORMAT_OK) {
    EXPECT_TRUE(r == FORMAT_TOO_SMALL || r == FORMAT_TOO_LARGE) << sectors;
    return r;
  }
  EXPECT_EQ(l.kind, FatKindForType(id, sectors));
  EXPECT_TRUE(InRange(l)) << "type " << id << " size " << sectors << " clusters " << l.clusters;
  EXPECT_GE(EntriesPerFat(l), l.clusters + 2) << sectors;
  uint32_t dataStart = l.reserved + 2 * l.fatSectors + (l.kind == 32 ? 0 : l.rootSectors);
  EXPECT_LE(uint64_t(dataStart) + uint64_t(l.clusters) * l.secPerClus, sectors);
  EXPECT_GT(uint64_t(dataStart) + uint64_t(l.clusters + 1) * l.secPerClus, sectors);
  EXPECT_EQ(l.secPerClus & (l.secPerClus - 1), 0);
  EXPECT_LE(l.secPerClus, FAT_MAX_SEC_PER_CLUS);
  return r;
}

}  // namespace

TEST(FormatLayout, DocumentedSizes) {
  struct Case { uint16_t id; uint32_t sectors; int kind; int spc; uint32_t fat; };
  const Case cases[] = {
      {0x06, 204800, 16, 4, 201},    {0x01, 20480, 12, 8, 11},  {0x0B, 4096000, 32, 8, 3996},
      {0x0E, 40960, 16, 1, 0},       {0x0E, 20480, 12, 8, 11},
  };
  for (const Case& c : cases) {
    FatLayout l;
    ASSERT_EQ(ChooseFatLayout(c.id, c.sectors, &l), FORMAT_OK) << c.sectors;
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.secPerClus, c.spc) << c.sectors;
    if (c.fat) {
      EXPECT_EQ(l.fatSectors, c.fat) << c.sectors;
    }
  }
}

TEST(FormatLayout, FatHasAnEntryForEveryClusterOn8GiBFat32) {
  FatLayout l;
  ASSERT_EQ(ChooseFatLayout(0x0C, 16777216, &l), FORMAT_OK);
  EXPECT_EQ(l.secPerClus, 16);
  EXPECT_GE(EntriesPerFat(l), l.clusters + 2);
}

TEST(FormatLayout, ClusterSizeMovesIntoTheKindsRangeOrRefuses) {
  // 66 cylinders x 16 heads x 63 sectors: at the table's one sector per
  // cluster FAT16 would get more than 65,524 clusters.
  FatLayout l;
  ASSERT_EQ(ChooseFatLayout(0x06, 66 * 16 * 63, &l), FORMAT_OK);
  EXPECT_EQ(l.secPerClus, 2);
  EXPECT_TRUE(InRange(l));
  // A FAT12 type too large for 32 KB clusters, a FAT16 type too small for
  // 4,085 clusters, a FAT32 type below 65,525.
  EXPECT_EQ(ChooseFatLayout(0x01, 4000000, &l), FORMAT_TOO_LARGE);
  EXPECT_EQ(ChooseFatLayout(0x06, 4000, &l), FORMAT_TOO_SMALL);
  EXPECT_EQ(ChooseFatLayout(0x0B, 60000, &l), FORMAT_TOO_SMALL);
  EXPECT_EQ(ChooseFatLayout(0x06, 8000000, &l), FORMAT_TOO_LARGE);
  EXPECT_EQ(ChooseFatLayout(0x01, 20, &l), FORMAT_TOO_SMALL);
}

TEST(FormatLayout, EveryPartitionSize) {
  const uint16_t ids[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x07};
  for (uint16_t id : ids) {
    // Every size up to 160,000 sectors (past every FAT12 and small-FAT16
    // boundary), then the sizes round every cluster-size step and every
    // kind boundary, then a geometric sweep to the top of the 32-bit range.
    for (uint32_t s = 0; s <= 160000; ++s) Check(id, s);
    for (uint32_t mb : {32u, 64u, 127u, 128u, 255u, 256u, 259u, 511u, 512u, 1023u, 1024u, 2047u, 2048u,
                        4095u, 4096u, 8191u, 8192u, 16383u, 16384u, 32767u, 32768u})
      for (int64_t d = -4096; d <= 4096; ++d) Check(id, uint32_t(int64_t(mb) * 2048 + d));
    for (uint32_t k : {4085u, 65525u})
      for (uint32_t spc = 1; spc <= 64; spc *= 2)
        for (int64_t d = -2048; d <= 2048; ++d) Check(id, uint32_t(int64_t(k) * spc + d));
    for (uint64_t s = 160000; s <= 0xFFFFFFFFull; s = s * 1001 / 1000 + 1) Check(id, uint32_t(s));
    Check(id, 0xFFFFFFFFu);
  }
}
