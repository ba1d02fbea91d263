// Quick format of a partition of the work disk (kv/format.h).
#include "kv/disk.h"
#include "kv/format.h"

namespace kv {

namespace {
int WorkWrite(void*, uint32_t lba, uint32_t count, const void* buffer) {
  return WorkWriteLba(lba, count, const_cast<void*>(buffer));
}
}  // namespace

int QuickFormat(PartList* list, int index, uint32_t volumeId) {
  PartEntry* e = &list->e[index];
  FatLayout l;
  int r = ChooseFatLayout(e->effId, PartSectors(e), &l);
  if (r) return r;
  DiskObject* d = WorkDisk();
  FatFormatTarget t;
  t.start = PartStartLba(e);
  t.hiddenSectors = t.start;  // absolute, for logical drives too
  t.sectorsPerTrack = uint16_t(d->sectorsPerTrack);
  t.heads = uint16_t(d->lastHead + 1);
  t.volumeId = volumeId;
  return WriteFatVolume(&l, &t, WorkWrite, nullptr, nullptr) ? -3 : 0;
}

}  // namespace kv
