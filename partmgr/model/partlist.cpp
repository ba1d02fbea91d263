// The partition list model (kv/partlist.h).
#include "kv/partlist.h"

#include "kv/disk.h"
#include "kv/parttype.h"

namespace kv {

PartListState PartState;

namespace {

PartEntry& At(PartList* l, int i) { return l->e[i]; }

// Inserts a cleared free entry at index of the given part.
void InsertFree(PartList* list, int index, uint32_t s, uint32_t e, bool logicalPart) {
  PartListState& st = PartState;
  if (st.count >= MAX_PART_ENTRIES || index < 0 || index > st.count) return;
  for (int i = st.count; i > index; --i) list->e[i] = list->e[i - 1];
  PartEntry& f = At(list, index);
  ClearPartEntry(&f);
  f.startCyl = s;
  f.endCyl = e;
  ++st.count;
  if (logicalPart) {
    f.number = -1;
  } else {
    f.number = 0;
    ++st.primaryCount;
  }
}

bool Inside(uint32_t s, uint32_t e) {
  return PartState.extStart != NO_EXTENDED && s >= PartState.extStart && e <= PartState.extEnd;
}

// -1, 0, 1 by start cylinder.
int CompareByStart(const PartEntry& a, const PartEntry& b) {
  return a.startCyl < b.startCyl ? -1 : a.startCyl > b.startCyl ? 1 : 0;
}
// Used entries in number order, free ones behind them.
int CompareByNumber(const PartEntry& a, const PartEntry& b) {
  if (a.rawId == 0) return b.rawId == 0 ? 0 : 1;
  if (b.rawId == 0) return -1;
  return a.number - b.number;
}

// A stable insertion sort of [from, to).
void SortRange(PartList* list, int from, int to, int byNumber) {
  for (int i = from + 1; i < to; ++i) {
    PartEntry key = list->e[i];
    int j = i;
    while (j > from && (byNumber ? CompareByNumber(list->e[j - 1], key) : CompareByStart(list->e[j - 1], key)) > 0) {
      list->e[j] = list->e[j - 1];
      --j;
    }
    list->e[j] = key;
  }
}

}  // namespace

void ClearPartState() {
  PartListState& st = PartState;
  st.extStart = NO_EXTENDED;
  st.extEnd = NO_EXTENDED;
  st.hasLogicals = 0;
  st.highest = 0;
  st.count = 0;
  st.primaryCount = 0;
  st.primariesFound = 0;
  st.unsaved = 0;
  st.consistent = 1;
}

void ResetPartTool() { ClearPartState(); }

void ClearPartEntry(PartEntry* e) {
  *e = PartEntry{};
  e->startSector = 1;
}

void ResetPartList(PartList* list) {
  ClearPartState();
  for (int i = 0; i < MAX_PART_ENTRIES; ++i) ClearPartEntry(&list->e[i]);
  AddFreeEntries(list);
}

int CompactPartList(PartList* list) {
  PartListState& st = PartState;
  int out = 0, primaries = 0;
  for (int i = 0; i < st.count; ++i) {
    if (list->e[i].rawId == 0) continue;
    if (i < st.primaryCount) ++primaries;
    if (out != i) list->e[out] = list->e[i];
    ++out;
  }
  for (int i = out; i < st.count; ++i) ClearPartEntry(&list->e[i]);
  st.count = int16_t(out);
  st.primaryCount = int16_t(primaries);
  return out;
}

void InsertFreeEntry(PartList* list, int index, uint32_t s, uint32_t e) {
  InsertFree(list, index, s, e, Inside(s, e));
}

bool IsOutsideExtended(const PartEntry* e) { return !Inside(e->startCyl, e->endCyl); }

void AddFreeEntries(PartList* list) {
  PartListState& st = PartState;
  const DiskObject* d = WorkDisk();
  uint32_t lastCyl = d ? d->lastCylinder : 0;
  if (st.count >= MAX_PART_ENTRIES) return;
  bool anyPrimary = false;
  for (int i = 0; i < st.primaryCount; ++i) anyPrimary |= list->e[i].rawId != 0;
  if (!anyPrimary) {
    InsertFree(list, 0, 0, lastCyl, false);
    return;
  }
  const PartEntry& first = list->e[0];
  if (first.startCyl > 0 && (!IsExtendedType(first.rawId) || first.startCyl > 1))
    InsertFree(list, 0, 0, first.startCyl - 1, false);
  for (int i = 1; i < st.primaryCount; ++i) {
    const PartEntry& prev = list->e[i - 1];
    const PartEntry& cur = list->e[i];
    if (prev.endCyl < cur.startCyl && cur.startCyl - prev.endCyl > 1) {
      InsertFree(list, i, prev.endCyl + 1, cur.startCyl - 1, false);
      ++i;
    }
  }
  const PartEntry& last = list->e[st.primaryCount - 1];
  if (lastCyl > last.endCyl) InsertFree(list, st.primaryCount, last.endCyl + 1, lastCyl, false);

  if (st.extStart == NO_EXTENDED) return;
  if (st.count == st.primaryCount) {
    InsertFree(list, st.primaryCount, st.extStart, st.extEnd, true);
    return;
  }
  int lp = st.primaryCount;
  {
    const PartEntry& f = list->e[lp];
    if (!IsOutsideExtended(&f) && f.startCyl > st.extStart + 1) InsertFree(list, lp, st.extStart, f.startCyl - 1, true);
  }
  for (int i = lp + 1; i < st.count; ++i) {
    const PartEntry& prev = list->e[i - 1];
    const PartEntry& cur = list->e[i];
    if (!IsOutsideExtended(&prev) && !IsOutsideExtended(&cur) && prev.endCyl < cur.startCyl &&
        cur.startCyl - prev.endCyl > 1) {
      InsertFree(list, i, prev.endCyl + 1, cur.startCyl - 1, true);
      ++i;
    }
  }
  const PartEntry& l = list->e[st.count - 1];
  if (!IsOutsideExtended(&l) && l.endCyl < st.extEnd) InsertFree(list, st.count, l.endCyl + 1, st.extEnd, true);
}

int OverlapsLater(const PartList* list, int index, int last) {
  const PartEntry& e = list->e[index];
  for (int i = index + 1; i <= last; ++i)
    if (list->e[i].startCyl <= e.endCyl) return 1;
  return 0;
}

uint32_t EbrLbaOf(const PartList* list, const PartEntry* e) {
  const DiskObject* d = WorkDisk();
  if (e->number == 5) {
    int x = FindExtendedIndex(list);
    return x >= 0 ? PartStartLba(&list->e[x]) : ChsToLba(PartState.extStart, 0, 1, d);
  }
  uint32_t cyl = e->startCyl, head = e->startHead;
  if (head > 0) {
    --head;
  } else {
    head = d->lastHead;
    cyl = cyl ? cyl - 1 : 0;
  }
  return ChsToLba(cyl, head, e->startSector, d);
}

namespace {

// The save writes one table sector per logical drive. Each must lie inside
// the extended partition, before its own drive, outside every partition and
// apart from every other: a logical drive starting at head 0 right behind
// another one, or a renumbering that puts a drive other than the first at the
// extended partition's start, would otherwise have its table written over
// another drive's data or over another table sector.
bool EbrPlacementBad(const PartList* list, int idx, int ext) {
  const PartEntry& e = list->e[idx];
  uint32_t ebr = EbrLbaOf(list, &e);
  uint32_t start = PartStartLba(&e);
  if (ebr >= start) return true;
  if (ext < 0) return true;
  const PartEntry& x = list->e[ext];
  if (ebr < PartStartLba(&x) || ebr > PartEndLba(&x)) return true;
  for (int i = 0; i < PartState.count; ++i) {
    const PartEntry& o = list->e[i];
    if (o.rawId == 0 || i == ext) continue;
    if (ebr >= PartStartLba(&o) && ebr <= PartEndLba(&o)) return true;
    if (i != idx && i >= PartState.primaryCount && o.number >= 5 && EbrLbaOf(list, &o) == ebr) return true;
  }
  return false;
}

// Places no partition can have: one starting on sector 0 would hold the MBR
// itself (an entry of a type byte with start and size zero reads so, and a
// save would make it a whole cylinder over the MBR); and as a table entry
// holds 32-bit sector numbers, one whose end cylinder's last sector lies
// beyond 2^32 - 1 (an entry running past sector FFFFFFFFh as read, rounded
// up to its whole cylinder) cannot be written back: its size would wrap and
// describe another place on the disk.
bool OutsideTableReach(const PartEntry& e) {
  const DiskObject* d = WorkDisk();
  if (!d || e.rawId == 0) return false;
  return PartStartLba(&e) == 0 || (uint64_t(e.endCyl) + 1) * d->sectorsPerCylinder > 0x100000000ull;
}

}  // namespace

int MarkOverlaps(PartList* list) {
  PartListState& st = PartState;
  bool any = false;
  for (int i = 0; i < st.count; ++i) list->e[i].mark = 0;
  int ext = -1;
  for (int i = 0; i < st.primaryCount; ++i) {
    PartEntry& e = list->e[i];
    if (e.rawId == 0) continue;
    bool m = false;
    if (IsExtendedType(e.effId)) {
      if (ext >= 0) m = true;
      else ext = i;
    }
    if (e.startCyl > e.endCyl || OverlapsLater(list, i, st.primaryCount - 1) || OutsideTableReach(e)) m = true;
    if (m) e.mark = 1, any = true;
  }
  if (ext >= 0) {
    for (int i = st.primaryCount; i < st.count; ++i) {
      PartEntry& e = list->e[i];
      bool m = e.startCyl > e.endCyl || IsOutsideExtended(&e) || OverlapsLater(list, i, st.count - 1) ||
               IsExtendedType(e.effId) || OutsideTableReach(e);
      if (!m && e.rawId != 0 && e.number >= 5 && WorkDisk()) m = EbrPlacementBad(list, i, ext);
      if (m) e.mark = 1, any = true;
    }
  }
  st.consistent = any ? 0 : 1;
  return any ? 1 : 0;
}

void SortPartList(PartList* list, int byNumber) {
  SortRange(list, 0, PartState.primaryCount, byNumber);
  SortRange(list, PartState.primaryCount, PartState.count, byNumber);
}

int FindPartByNumber(const PartList* list, int n) {
  for (int i = 0; i < PartState.count; ++i)
    if (list->e[i].number == n) return i + 1;
  return 0;
}

int FindExtendedIndex(const PartList* list) {
  for (int i = 0; i < PartState.primaryCount; ++i)
    if (list->e[i].rawId != 0 && IsExtendedType(list->e[i].effId)) return i;
  return -1;
}

uint32_t PartCylinders(const PartEntry* e) {
  return (e->endCyl >= e->startCyl ? e->endCyl - e->startCyl : e->startCyl - e->endCyl) + 1;
}
uint32_t PartStartLba(const PartEntry* e) { return ChsToLba(e->startCyl, e->startHead, e->startSector, WorkDisk()); }
uint32_t PartEndLba(const PartEntry* e) {
  const DiskObject* d = WorkDisk();
  return ChsToLba(e->endCyl, d->lastHead, d->sectorsPerTrack, d);
}
uint32_t PartSectors(const PartEntry* e) {
  uint32_t s = PartStartLba(e), t = PartEndLba(e);
  return (t >= s ? t - s : s - t) + 1;
}
bool PartIsHidden(const PartEntry* e) { return IsAnyHiddenType(e->rawId); }

uint8_t PartScratch[512];

bool PartHasBootSignature(const PartEntry* e) {
  if (WorkReadChs(e->startHead, e->startCyl, e->startSector, 1, PartScratch)) return false;
  return PartScratch[510] == 0x55 && PartScratch[511] == 0xAA;
}

void PackChs(uint8_t out[2], uint32_t sector, uint32_t cylinder) {
  out[0] = uint8_t(((cylinder >> 8) & 3) << 6 | (sector & 0x3F));
  out[1] = uint8_t(cylinder);
}

void SwapBytes(void* a, void* b, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(a);
  uint8_t* q = static_cast<uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    uint8_t t = p[i];
    p[i] = q[i];
    q[i] = t;
  }
}

void MoveBytes(void* dst, const void* src, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d > s && d < s + n) {
    while (n--) d[n] = s[n];
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  }
}

const char* const SizeUnits[6] = {"KB", "MB", "GB", "TB", "PB", "EB"};

void ScaleSize(uint64_t sectors, uint64_t* hundredths, int* unit) {
  // value = sectors / 2 / 1024^k, divided further while it exceeds 1024.
  uint64_t div = 2;
  int k = 0;
  while (k < 5 && sectors > div * 1024) {
    div *= 1024;
    ++k;
  }
  // Rounded to the nearest hundredth, without overflow: the remainder is
  // below div (at most 2^51), so remainder x 100 fits.
  *hundredths = sectors / div * 100 + (sectors % div * 100 + div / 2) / div;
  *unit = k;
}

namespace {

char* PutU64(char* p, uint64_t v) {
  char digits[21];
  int n = 0;
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

}  // namespace

void FormatSize(uint64_t sectors, bool explain, char* out) {
  uint64_t h;
  int k;
  ScaleSize(sectors, &h, &k);
  char* p = PutU64(out, h / 100);
  *p++ = '.';
  *p++ = char('0' + h / 10 % 10);
  *p++ = char('0' + h % 10);
  *p++ = ' ';
  *p++ = SizeUnits[k][0];
  *p++ = 'B';
  if (explain) {
    static const char letters[] = " KMGTPE";
    const char* t = " (1";
    while (*t) *p++ = *t++;
    *p++ = letters[k + 1];
    t = "B = 1024";
    while (*t) *p++ = *t++;
    *p++ = letters[k];
    t = "Bytes)";
    while (*t) *p++ = *t++;
  }
  *p = 0;
}

}  // namespace kv
