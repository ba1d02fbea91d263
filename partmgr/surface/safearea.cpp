// The safe-area table and the block map's arithmetic of the surface test.
#include "kv/surface.h"

namespace kv {

// Turns the verify result of one cylinder after another into a table of the longest good runs, and
// spreads tracks over the blocks of a map. SafeRunStep hands a finished run to AddSafeArea, which
// relies on the table being ordered longest first. SortSafeAreasByStart breaks that order, so it
// belongs after the last insertion.
SafeAreaTable SafeAreas;

void ClearSafeAreas(SafeAreaTable* t) {
  for (SafeArea& s : t->a) s = SafeArea{0, 0};
}

int SafeAreaCount(const SafeAreaTable* t) {
  int n = 0;
  while (n < SAFE_AREAS && t->a[n].count) ++n;
  return n;
}

void AddSafeArea(SafeAreaTable* t, uint32_t start, uint32_t count) {
  if (!count) return;
  for (int i = 0; i < SAFE_AREAS; ++i) {
    // An equal count keeps its place ahead of the newcomer; a full table loses its last, shortest
    // entry.
    if (t->a[i].count >= count) continue;
    for (int j = SAFE_AREAS - 1; j > i; --j) t->a[j] = t->a[j - 1];
    t->a[i] = SafeArea{start, count};
    return;
  }
}

void SortSafeAreasByStart(SafeAreaTable* t) {
  int n = SafeAreaCount(t);
  for (int i = 1; i < n; ++i) {
    SafeArea v = t->a[i];
    int j = i;
    for (; j > 0 && t->a[j - 1].start > v.start; --j) t->a[j] = t->a[j - 1];
    t->a[j] = v;
  }
}

void SafeRunStep(SafeRun* run, SafeAreaTable* t, uint32_t cylinder, bool bad, bool last) {
  if (!bad && !run->open) {
    run->open = true;
    run->start = cylinder;
  }
  if (run->open && (bad || last)) {
    uint32_t end = bad ? cylinder : cylinder + 1;  // one past the run
    AddSafeArea(t, run->start, end - run->start);
    run->open = false;
  }
}

BlockLayout LayoutBlocks(uint64_t tracks) {
  if (tracks <= MAP_BLOCKS) return BlockLayout{1, uint32_t(tracks)};
  uint64_t per = (tracks + MAP_BLOCKS - 1) / MAP_BLOCKS;
  // 2550 tracks over 420 blocks give 7 per block and 364 blocks; BlockOfTrack puts the 2 left over
  // into block 363.
  return BlockLayout{uint32_t(per), uint32_t(tracks / per)};
}

uint32_t BlockOfTrack(const BlockLayout& l, uint64_t t) {
  uint64_t b = t / l.tracksPerBlock;
  return b >= l.blocks ? (l.blocks ? l.blocks - 1 : 0) : uint32_t(b);
}

}  // namespace kv
