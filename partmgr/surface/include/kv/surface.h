// The surface test of the partition tool: every track of a cylinder range
// of the work disk verified by the BIOS, its progress drawn as a block map,
// the bad tracks listed on screen and optionally in a text report, and, for
// a whole-disk test, a table of the largest runs of good cylinders (the
// safe areas) to place partitions in.
#pragma once
#include <stdint.h>

namespace kv {

// ---- logic (host-buildable) ----

struct SafeArea {
  uint32_t start;  // cylinder
  uint32_t count;  // cylinders; 0: the slot is unused
};
constexpr int SAFE_AREAS = 10;
struct SafeAreaTable {
  SafeArea a[SAFE_AREAS];
};
// The table of the last whole-disk test, kept for the program's run.
extern SafeAreaTable SafeAreas;

void ClearSafeAreas(SafeAreaTable* t);
int SafeAreaCount(const SafeAreaTable* t);
// A closed run of good cylinders enters the table by its count, largest
// first: before the first slot whose count is smaller (the slots below move
// down, the tenth drops out). A run not larger than all ten kept is dropped.
void AddSafeArea(SafeAreaTable* t, uint32_t start, uint32_t count);
// The used slots by start cylinder.
void SortSafeAreasByStart(SafeAreaTable* t);

// The open run of good cylinders while a test goes on.
struct SafeRun {
  bool open;
  uint32_t start;
};
// One tested cylinder: a good one opens a run when none is open; a bad
// one, or the last cylinder, closes the open run into the table (a bad
// cylinder is not part of it; the last one is when good).
void SafeRunStep(SafeRun* run, SafeAreaTable* t, uint32_t cylinder, bool bad, bool last);

// The block map: at most MAP_BLOCKS blocks. With at most that many tracks
// every block is one track; otherwise tracksPerBlock = ceil(tracks / 420)
// and blocks = tracks / tracksPerBlock (truncated).
constexpr uint32_t MAP_BLOCKS = 420;
struct BlockLayout {
  uint32_t tracksPerBlock;
  uint32_t blocks;
};
BlockLayout LayoutBlocks(uint64_t tracks);
// The block that track t (0-based, in test order) counts in. The tracks
// left over by the truncation count in the last block, so that no mark
// lands beyond the map.
uint32_t BlockOfTrack(const BlockLayout& l, uint64_t t);
// 1-based screen cell of a block: 30 to a row from (3,4), two cells each.
inline int BlockX(uint32_t b) { return int(3 + 2 * (b % 30)); }
inline int BlockY(uint32_t b) { return int(4 + b / 30); }

// ---- screens (DOS) ----

void SurfaceTestMenu(SafeAreaTable* table);
// The cylinders first..last of the work disk; table null: no safe areas.
void SurfaceTest(uint32_t first, uint32_t last, SafeAreaTable* table);
void ShowSafeAreas(const SafeAreaTable* table);

}  // namespace kv
