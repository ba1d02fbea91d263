// The surface test's safe-area table and block map.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kv/surface.h"

using namespace kv;

namespace {

std::string Areas(const SafeAreaTable& t) {
  std::string s;
  for (int i = 0; i < SafeAreaCount(&t); ++i)
    s += std::to_string(t.a[i].start) + "-" + std::to_string(t.a[i].start + t.a[i].count - 1) + " ";
  return s;
}

// The table after a test of cylinders first..last with these bad ones.
SafeAreaTable Tested(uint32_t first, uint32_t last, const std::set<uint32_t>& bad) {
  SafeAreaTable t;
  ClearSafeAreas(&t);
  SafeRun run{false, 0};
  for (uint32_t c = first; c <= last; ++c) SafeRunStep(&run, &t, c, bad.count(c) > 0, c == last);
  SortSafeAreasByStart(&t);
  return t;
}

TEST(SafeAreas, RunsOfGoodCylinders) {
  struct Case {
    std::set<uint32_t> bad;
    const char* want;
  } cases[] = {
      {{}, "0-999 "},
      {{500}, "0-499 501-999 "},
      {{0}, "1-999 "},
      {{999}, "0-998 "},
      {{0, 1, 2, 998, 999}, "3-997 "},
      {{10, 11, 500}, "0-9 12-499 501-999 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Areas(Tested(0, 999, c.bad)), c.want);
  EXPECT_EQ(Areas(Tested(0, 2, {0, 1, 2})), "");
}

TEST(SafeAreas, TheTenLargestAreKept) {
  // Runs of 1..12 cylinders, then twelve of 2, each ended by a bad
  // cylinder: the ten longest stay, listed by start.
  std::set<uint32_t> bad;
  uint32_t c = 0;
  for (uint32_t len = 1; len <= 12; ++len) {
    c += len;
    bad.insert(c++);
  }
  for (int i = 0; i < 12; ++i) {
    c += 2;
    bad.insert(c++);
  }
  SafeAreaTable t = Tested(0, c, bad);
  ASSERT_EQ(SafeAreaCount(&t), 10);
  uint32_t lengths = 0;
  for (int i = 0; i < 10; ++i) lengths += t.a[i].count;
  for (int i = 1; i < 10; ++i) EXPECT_LT(t.a[i - 1].start, t.a[i].start);
  EXPECT_EQ(lengths, 3u + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12);

  // A run equal to the smallest kept does not push it out.
  SafeAreaTable u;
  ClearSafeAreas(&u);
  for (uint32_t i = 0; i < 10; ++i) AddSafeArea(&u, i * 100, 50 - i);
  AddSafeArea(&u, 5000, 41);
  EXPECT_EQ(u.a[9].start, 900u);
  AddSafeArea(&u, 6000, 45);  // goes before the first smaller one (44)
  EXPECT_EQ(u.a[6].start, 6000u);
  EXPECT_EQ(u.a[5].count, 45u);
  EXPECT_EQ(u.a[9].count, 42u);
}

TEST(BlockMap, LayoutAndBlocks) {
  struct Case {
    uint64_t tracks;
    uint32_t per, blocks;
  } cases[] = {
      {1, 1, 1}, {420, 1, 420}, {421, 2, 210}, {2550, 7, 364}, {840, 2, 420}, {841, 3, 280},
      {1024ull * 255, 622, 419},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracks);
    BlockLayout l = LayoutBlocks(c.tracks);
    EXPECT_EQ(l.tracksPerBlock, c.per);
    EXPECT_EQ(l.blocks, c.blocks);
    // Every track counts in a block of the map, in order, the last block
    // taking the tracks the truncation leaves over.
    EXPECT_EQ(BlockOfTrack(l, 0), 0u);
    EXPECT_EQ(BlockOfTrack(l, c.tracks - 1), c.blocks - 1);
    EXPECT_LE(BlockY(c.blocks - 1), 17);
  }
  BlockLayout l = LayoutBlocks(2550);
  EXPECT_EQ(BlockOfTrack(l, 6), 0u);
  EXPECT_EQ(BlockOfTrack(l, 7), 1u);
  EXPECT_EQ(BlockOfTrack(l, 2547), 363u);
  EXPECT_EQ(BlockOfTrack(l, 2549), 363u);
  EXPECT_EQ(BlockX(0), 3);
  EXPECT_EQ(BlockY(0), 4);
  EXPECT_EQ(BlockX(29), 61);
  EXPECT_EQ(BlockX(30), 3);
  EXPECT_EQ(BlockY(30), 5);
}

}  // namespace
