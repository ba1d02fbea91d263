// The sector editor's moves and its transfers between the disk and a file
// (kv/sectedit.h).
#include "kv/disk.h"
#include "kv/input.h"
#include "kv/sectedit.h"

namespace kv {

namespace {

constexpr int KEY_PGUP = 0x4900, KEY_PGDN = 0x5100;

// Stops at 0 where the unsigned subtraction would wrap: 10 back by 63 gives 0.
uint32_t Back(uint32_t lba, uint32_t n) { return lba > n ? lba - n : 0; }
// Compares the distance left, since lba + n could overflow; lba must not exceed last. From 950 by
// 63 with last 999, only 49 are left, so the result is 999.
uint32_t Forward(uint32_t lba, uint32_t n, uint32_t last) { return last - lba > n ? lba + n : last; }

// The number of sectors of the run from lba: at most count (all when 0),
// never past last.
uint32_t RunLength(uint32_t lba, uint32_t count, uint32_t last) {
  if (lba > last) return 0;
  uint32_t left = last - lba + 1;  // 0 only for a whole 2^32-sector disk
  // With lba 998, last 999 and count 5, left is 2 and the run is cut to 2.
  return count == 0 || (left && count > left) ? left : count;
}

}  // namespace

// Works on copies of the place, so a key that is no move leaves *p untouched.
bool MoveSectorPlace(int key, int view, const SectorBounds* b, SectorPlace* p) {
  uint32_t lba = p->lba;
  uint8_t half = p->half;
  bool hex = view == VIEW_HEX;
  switch (key) {
    case KEY_HOME: lba = 0, half = 0; break;
    case KEY_END: lba = b->last, half = hex ? 1 : 0; break;
    case KEY_UP:
      if (hex && half) half = 0;
      else if (lba > 0) lba = lba - 1, half = hex ? 1 : 0;
      break;
    case KEY_DOWN:
      if (hex && !half) half = 1;
      else if (lba < b->last) lba = lba + 1, half = 0;
      break;
    case KEY_LEFT: lba = Back(lba, b->perTrack); break;
    case KEY_RIGHT: lba = Forward(lba, b->perTrack, b->last); break;
    case KEY_PGUP: lba = Back(lba, b->perCylinder); break;
    case KEY_PGDN: lba = Forward(lba, b->perCylinder, b->last); break;
    case KEY_BACKSPACE: lba = p->previous; break;
    default: return false;
  }
  if (lba > b->last) lba = b->last;
  // A change of half alone does not count as a move. Backspace passes here too and so swaps the
  // two sectors: pressed twice, it returns.
  if (lba != p->lba) p->previous = p->lba;
  p->lba = lba;
  p->half = half;
  return true;
}

int SaveSectors(uint32_t lba, uint32_t count, uint32_t last, ByteSink sink, void* ctx, SectorProgress progress) {
  uint32_t n = RunLength(lba, count, last);
  int result = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (progress && i % 2048 == 0) progress(i, count);
    // The run goes on after a read error, so each later sector keeps its offset in the file.
    if (WorkReadLba(lba + i, 1, SectorEditCopy)) result = -1;
    if (sink(ctx, SectorEditCopy, 512) != 512) return -3;
  }
  return result;
}

int RestoreSectors(uint32_t lba, uint32_t count, uint32_t last, ByteSource source, void* ctx,
                   SectorProgress progress) {
  uint32_t n = RunLength(lba, count, last);
  for (uint32_t i = 0; i < n; ++i) {
    if (progress && i % 2048 == 0) progress(i, count);
    // A partial last sector is dropped, never written.
    if (source(ctx, SectorEditCopy, 512) != 512) break;
    if (WorkWriteLba(lba + i, 1, SectorEditCopy)) return -1;
  }
  return 0;
}

}  // namespace kv
