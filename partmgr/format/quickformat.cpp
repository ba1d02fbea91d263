// Quick format of a partition of the work disk (kv/format.h).
#include "kv/disk.h"
#include "kv/format.h"

namespace kv {

namespace {

// Formats a partition of the work disk by joining the layout choice to the disk's write call.
// QuickFormat passes a Progress through WriteFatVolume as the context, and WorkWrite reports from
// it before each piece.
struct Progress {
  FormatProgressFn show;
  uint32_t start, total;
};

int WorkWrite(void* ctx, uint32_t lba, uint32_t count, const void* buffer) {
  const Progress* p = static_cast<const Progress*>(ctx);
  if (p->show) p->show(lba - p->start, p->total);
  return WorkWriteLba(lba, count, const_cast<void*>(buffer));
}

}  // namespace

int QuickFormat(PartList* list, int index, uint32_t volumeId, FormatProgressFn progress) {
  PartEntry* e = &list->e[index];
  FatLayout l;
  int r = ChooseFatLayout(e->effId, PartSectors(e), &l);
  if (r) return r;
  DiskObject* d = WorkDisk();
  FatFormatTarget t;
  t.start = PartStartLba(e);
  t.hiddenSectors = t.start;  // absolute, for logical drives too
  t.sectorsPerTrack = uint16_t(d->sectorsPerTrack);
  // lastHead counts from zero, so 15 means 16 heads.
  t.heads = uint16_t(d->lastHead + 1);
  t.volumeId = volumeId;
  Progress p{progress, t.start, l.systemSectors};
  // The Progress lives on this stack frame, which outlasts the writes.
  return WriteFatVolume(&l, &t, WorkWrite, &p, nullptr) ? -3 : 0;
}

}  // namespace kv
