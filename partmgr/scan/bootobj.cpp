// The boot-object search's tests of a sector, the removal's guard and the
// reload of the logical chain.
#include "kv/disk.h"
#include "kv/parttype.h"
#include "kv/scan.h"
#include "kv/tables.h"

namespace kv {

namespace {

constexpr int ENTRY1 = 0x1BE, ENTRY2 = 0x1CE, ENTRY3 = 0x1DE;

uint32_t Rd32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool Signed(const uint8_t* s) { return s[0x1FE] == 0x55 && s[0x1FF] == 0xAA; }

}  // namespace

int IsEbrLikeSector(const uint8_t* s) {
  if (!Signed(s) || s[ENTRY1] != 0 || s[ENTRY2] != 0) return 0;
  for (int i = ENTRY3; i < 0x1FE; ++i)
    if (s[i]) return 0;
  for (int i = 0; i < 16; i += 4)
    if (Rd32(s + ENTRY1 + i) == 0) return 0;
  bool empty = true;
  for (int i = 0; i < 16; ++i) empty &= s[ENTRY2 + i] == 0;
  return empty || IsExtendedType(s[ENTRY2 + 4]) ? 1 : 0;
}

int ClassifyBootObject(const uint8_t* s, uint32_t cylinder, uint32_t head) {
  if (!Signed(s)) return OBJECT_NONE;
  return (cylinder == 0 && head == 0) || IsEbrLikeSector(s) ? OBJECT_TABLE : OBJECT_BOOT;
}

void OemNameText(const uint8_t* s, char out[9]) {
  for (int i = 0; i < 8; ++i) {
    uint8_t c = s[3 + i];
    out[i] = char(c < 0x20 || c > 0x80 ? '.' : c);
  }
  out[8] = 0;
}

bool RemovalProtects(const PartList* list, uint32_t cylinder, uint32_t head) {
  if (cylinder == 0) return true;
  const DiskObject* d = WorkDisk();
  uint32_t lba = d ? ChsToLba(cylinder, head, 1, d) : 0;
  // The chain's EBRs where the tables were read from, even where a save
  // would not put them: clearing one would cut the chain on the disk.
  if (d && IsChainEbrAsRead(d, lba)) return true;
  for (int i = 0; i < PartState.count; ++i) {
    const PartEntry& e = list->e[i];
    if (e.startCyl == cylinder) return true;
    if (e.rawId && e.number > 4 && d && EbrLbaOf(list, &e) == lba) return true;
    bool container = e.number >= 1 && e.number <= 4 && IsExtendedType(e.effId);
    if (e.rawId && !container && cylinder >= e.startCyl && cylinder <= e.endCyl) return true;
  }
  return false;
}

int LogicalCount(const PartList* list) {
  int n = 0;
  for (int i = PartState.primaryCount; i < PartState.count; ++i) n += list->e[i].rawId != 0 && list->e[i].number > 4;
  return n;
}

uint16_t ReloadChain(PartList* list) {
  PartListState& st = PartState;
  int x = FindExtendedIndex(list);
  if (st.extStart == NO_EXTENDED || x < 0) return 0;
  // The logical part goes; the primary part keeps its used entries.
  st.highest = 4;
  st.count = st.primaryCount;
  st.hasLogicals = 0;
  for (int i = st.count; i < MAX_PART_ENTRIES; ++i) ClearPartEntry(&list->e[i]);
  CompactPartList(list);
  PartEntry ext = list->e[FindExtendedIndex(list)];
  uint16_t flags = ReadEbrChain(list, &ext);
  // The chain comes in chain order; the list keeps each part by cylinder.
  SortPartList(list, 0);
  if (MarkOverlaps(list)) flags |= READ_OVERLAPS;
  // A list cut short cannot be saved as it stands: the drives behind the
  // break would be cut from the disk for good.
  if (flags & (READ_CHAIN_CUT | READ_LIST_FULL | READ_EBR_FAILED | READ_OVERLAPS)) st.consistent = 0;
  AddFreeEntries(list);
  st.unsaved = UNSAVED_CREATED;
  return flags;
}

}  // namespace kv
