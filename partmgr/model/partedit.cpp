// Editing the partition list (kv/partedit.h).
#include "kv/partedit.h"

#include "kv/disk.h"
#include "kv/parttype.h"

namespace kv {

namespace {

// Changes entries of the partition list and keeps PartState in step: the extended bounds, the
// highest number, the primary count and the unsaved state. Insert, delete and retype set the
// numbers and bounds first and then compact the list and add the gaps again, so an index held by
// the caller may name another entry afterwards. MovePlace puts the moved copy over the
// neighbouring gap and lets DeletePart clear the old place. A positive unsaved state outranks the
// others and is not lowered here.
void Changed() {
  if (PartState.unsaved <= 0) PartState.unsaved = UNSAVED_CHANGED;
}


// Free entries do not count, so the entry being inserted, whose rawId is still 0, cannot block a
// number.
bool PrimaryNumberUsed(const PartList* list, int n) {
  for (int i = 0; i < PartState.primaryCount; ++i)
    if (list->e[i].rawId != 0 && list->e[i].number == n) return true;
  return false;
}

// Shortening count cuts the logical part off without clearing its entries. With highest back at 4,
// the next logical drive gets number 5.
void DropLogicals() {
  PartState.count = PartState.primaryCount;
  PartState.hasLogicals = 0;
  PartState.highest = 4;
}

}  // namespace

// The old gaps are dropped first, so the check sees used partitions only and the new gaps do not
// come on top of old ones.
void RebuildPartList(PartList* list) {
  CompactPartList(list);
  MarkOverlaps(list);
  AddFreeEntries(list);
}

uint16_t NewPartitionType(uint32_t sectors, bool fat32, uint32_t startCyl, uint32_t endCyl) {
  // Rounds down: 65535 sectors count as 31 MB and still get 04h.
  uint32_t mb = sectors / 2048;
  uint16_t id;
  if (mb < 16) id = 0x01;
  else if (mb < 32) id = 0x04;
  else if (mb > 2000 || (mb > 511 && fat32)) id = 0x0B;
  else id = 0x06;
  if (startCyl > 1023 || endCyl > 1023) id = id == 0x0B ? 0x0C : 0x0E;
  return id;
}

void InsertPartEntry(PartList* list, int index, uint32_t startCyl, uint32_t endCyl, int kind, int step) {
  PartListState& st = PartState;
  PartEntry& e = list->e[index];
  e.startCyl = startCyl;
  e.endCyl = endCyl;
  e.isNew = 1;
  e.fix = 1;
  e.bootFlag = 0;
  e.startSector = 1;
  if (kind == PART_LOGICAL) {
    // Numbers 1-4 belong to the MBR slots, so logical drives count from 5 even when fewer
    // primaries exist.
    e.number = int16_t(st.highest < 4 ? 5 : st.highest + 1);
    st.highest = e.number;
    st.hasLogicals = 1;
  } else {
    // With slots 1 and 2 used, step 1 gives 3 and step -1 gives 4. The caller must know that a
    // slot is free.
    int n = step < 0 ? 4 : 1;
    while (n >= 1 && n <= 4 && PrimaryNumberUsed(list, n)) n += step < 0 ? -1 : 1;
    e.number = int16_t(n);
    ++st.primariesFound;
    if (st.highest < 4) st.highest = 4;
  }
  if (kind == PART_EXTENDED) {
    e.rawId = e.effId = endCyl > 1023 ? 0x0F : 0x05;
    e.startHead = 0;
    // At cylinder 0, head 0 its table sector would be the MBR itself.
    if (e.startCyl == 0) e.startCyl = 1;
    st.extStart = e.startCyl;
    st.extEnd = e.endCyl;
    st.highest = 4;
  } else {
    if (kind == PART_LOGICAL) {
      e.startHead = 1;
      // A later drive's table sector lies one track before it. At the extended start that is the
      // place of the first table sector, so the drive starts a cylinder further on.
      if (e.number != 5 && e.startCyl == st.extStart) {
        if (e.endCyl == e.startCyl) ++e.endCyl;
        ++e.startCyl;
      }
    } else {
      e.startHead = e.startCyl == 0 ? 1 : 0;
    }
    // Chosen last, because size and type depend on the start settled above.
    e.rawId = e.effId = NewPartitionType(PartSectors(&e), st.fat32 != 0, e.startCyl, e.endCyl);
  }
  CompactPartList(list);
  AddFreeEntries(list);
}

CylinderInput ParseCylinderText(const char* text, uint32_t low, uint32_t high, uint32_t areaSectors,
                                uint32_t spc) {
  CylinderInput r{CYL_BAD, 0};
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p == 0) {
    r.kind = CYL_EMPTY;
    return r;
  }
  bool plus = *p == '+';
  if (plus) ++p;
  if (*p < '0' || *p > '9') return r;
  uint64_t n = 0;
  bool big = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + uint64_t(*p - '0');
    // Clamping at each digit keeps n * 10 within 64 bits however long the text is; big remembers
    // it, so that a plain number is refused while a size is merely capped.
    if (n > 0xFFFFFFFFu) big = true, n = 0xFFFFFFFFu;
  }
  while (*p == ' ') ++p;
  if (*p) return r;
  if (plus) {
    if (spc == 0) return r;
    uint64_t sectors = n * 2048;  // n is at most 2^32 - 1: no overflow
    if (sectors > areaSectors) sectors = areaSectors;
    // For +100 from cylinder 10 with 16065 sectors each, 204800 / 16065 gives 12 and the end is
    // cylinder 22, if the area and high allow it.
    uint64_t v = uint64_t(low) + sectors / spc;
    r.kind = CYL_SIZE;
    r.value = v > high ? high : uint32_t(v);
    return r;
  }
  if (big || n < low || n > high) return r;
  r.kind = CYL_NUMBER;
  r.value = uint32_t(n);
  return r;
}

void ToggleActive(PartList* list, PartEntry* e, bool allowClear) {
  if (e->bootFlag == 0x80) {
    if (!allowClear) return;
    e->bootFlag = 0;
  } else {
    // Clearing the whole primary part first leaves at most one active entry there.
    for (int i = 0; i < PartState.primaryCount; ++i) list->e[i].bootFlag = 0;
    e->bootFlag = 0x80;
  }
  // Any other pending change already says more than a flag change, so it stays.
  if (PartState.unsaved == 0) PartState.unsaved = UNSAVED_BOOT_FLAGS;
}

// effId carries the real type while rawId is hidden: 06h becomes 16h, 83h becomes 26h with effId
// 83h. If effId is itself the marker, showing changes nothing and no change is raised.
void ToggleHidden(PartEntry* e) {
  uint16_t before = e->rawId;
  if (IsAnyHiddenType(e->rawId)) {
    e->rawId = e->effId;
  } else {
    e->effId = e->rawId;
    e->rawId = PartTypeClass(e->rawId, TYPE_FAT16 | TYPE_FAT32 | TYPE_NTFS) ? uint16_t(e->rawId | 0x10)
                                                                            : uint16_t(HIDDEN_MARKER);
  }
  if (e->rawId != before) Changed();
}

void DeletePart(PartList* list, int index) {
  PartListState& st = PartState;
  PartEntry& e = list->e[index];
  // MovePlace arrives with the entry already freed; numbers and counts then stay as they are,
  // since the partition lives on in its new place.
  if (e.rawId != 0) {
    if (e.number >= 5) {
      // Logical numbers stay without holes: deleting 6 of 5, 6, 7 turns 7 into 6.
      for (int i = st.primaryCount; i < st.count; ++i)
        if (list->e[i].rawId != 0 && list->e[i].number > e.number) --list->e[i].number;
      --st.highest;
    } else if (e.number >= 1) {
      --st.primariesFound;
      if (IsExtendedType(e.effId)) {
        DropLogicals();
        st.extStart = st.extEnd = NO_EXTENDED;
      }
    }
  }
  if (st.highest < 5) st.hasLogicals = 0;
  e.rawId = e.effId = 0;
  e.bootFlag = 0;
  // If another extended entry remains in the primary part, its range becomes the current one. The
  // deleted entry's types are cleared before this search.
  if (st.extStart == NO_EXTENDED) {
    int x = FindExtendedIndex(list);
    if (x >= 0) {
      st.extStart = list->e[x].startCyl;
      st.extEnd = list->e[x].endCyl;
    }
  }
  Changed();
  RebuildPartList(list);
}

void SwapPartNumbers(PartList* list, int a, int b) {
  int16_t t = list->e[a].number;
  list->e[a].number = list->e[b].number;
  list->e[b].number = t;
  Changed();
}

int SetSystemId(PartList* list, int index, uint16_t id) {
  PartListState& st = PartState;
  PartEntry& e = list->e[index];
  if (id == e.rawId) return SETID_SAME;
  if (id == 0) {
    DeletePart(list, index);
    return SETID_DONE;
  }
  bool wasExt = IsExtendedType(e.effId);
  // The type the entry takes once its hidden form is resolved: a hidden
  // FAT or NTFS type is no extended partition, the marker keeps the type
  // the entry has.
  uint16_t eff = IsHiddenType(id) ? uint16_t(id & 0x0F) : id == HIDDEN_MARKER ? e.effId : id;
  // Judged by the resolved type, so the marker 26h on a 05h entry leaves it extended and keeps its
  // logical drives.
  bool nowExt = IsExtendedType(eff);
  if (nowExt && !wasExt) {
    if (st.extStart != NO_EXTENDED) return SETID_EXT_EXISTS;
    if (e.startCyl == 0) e.startCyl = 1;
    st.extStart = e.startCyl;
    st.extEnd = e.endCyl;
    st.highest = 4;
  } else if (!nowExt && wasExt) {
    // Back to cylinder 0 a track in, as a new primary there starts: the
    // extended partition's head 0 there would be the MBR's own sector.
    if (e.startCyl == 1) e.startCyl = 0, e.startHead = 1;
    DropLogicals();
    st.extStart = st.extEnd = NO_EXTENDED;
  }
  e.rawId = id;
  e.effId = eff;
  Changed();
  RebuildPartList(list);
  return nowExt && !wasExt ? SETID_NOW_EXTENDED : SETID_DONE;
}

int MovePlace(PartList* list, int index, bool forward) {
  PartListState& st = PartState;
  if (index < 0 || index >= st.count || list->e[index].rawId == 0) return -1;
  bool logical = index >= st.primaryCount;
  int16_t freeNumber = logical ? -1 : 0;
  int n = forward ? index - 1 : index + 1;
  // The neighbour must lie in the same part, or a primary could move into the extended partition's
  // space.
  int partFirst = logical ? st.primaryCount : 0, partEnd = logical ? st.count : st.primaryCount;
  if (n < partFirst || n >= partEnd) return -1;
  const PartEntry& area = list->e[n];
  if (area.rawId != 0 || area.number != freeNumber) return -1;

  PartEntry moved = list->e[index];
  // One less than the cylinder count: 3..7 moved behind a gap 8..20 has len 4 and lands on 16..20.
  uint32_t len = moved.endCyl - moved.startCyl;
  uint32_t oldStart = moved.startCyl;
  if (forward) {
    moved.startCyl = area.startCyl;
  } else {
    moved.startCyl = area.endCyl - len;
  }
  moved.endCyl = moved.startCyl + len;
  bool ext = !logical && IsExtendedType(moved.effId);

  // Step 4's rule: a logical drive at the extended start, or a partition at
  // cylinder 0 that is extended or starts at head 0, moves up one cylinder
  // so that its table sector (or the MBR) keeps its own track.
  if ((logical && moved.startCyl == st.extStart) ||
      (moved.startCyl == 0 && (ext || moved.startHead == 0))) {
    ++moved.startCyl;
    ++moved.endCyl;
  }
  int64_t delta = int64_t(moved.startCyl) - int64_t(oldStart);
  // The step up can undo the move: a drive at 11..15 with the gap 10..10 at extended start 10 goes
  // to 10 and back to 11.
  if (delta == 0) return index;
  if (ext) {
    st.extStart = moved.startCyl;
    st.extEnd = moved.endCyl;
    // The gaps shift along with the drives, but only used entries need their boot sector fixed.
    for (int i = st.primaryCount; i < st.count; ++i) {
      PartEntry& l = list->e[i];
      l.startCyl = uint32_t(int64_t(l.startCyl) + delta);
      l.endCyl = uint32_t(int64_t(l.endCyl) + delta);
      if (l.rawId) l.fix = 1;
    }
  }
  list->e[n] = moved;
  // The old place becomes free; DeletePart compacts, checks and rebuilds.
  list->e[index].rawId = list->e[index].effId = 0;
  // Kept because the rebuild may shift indexes; the entry is found again by this number.
  int16_t number = moved.number;
  int16_t unsaved = st.unsaved;
  DeletePart(list, index);
  st.unsaved = unsaved > 0 ? unsaved : UNSAVED_CHANGED;
  MarkOverlaps(list);
  int found = FindPartByNumber(list, number);
  return found ? found - 1 : -1;
}

}  // namespace kv
