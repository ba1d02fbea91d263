// Partition-table reading and writing (kv/tables.h).
#include "kv/tables.h"

#include "kv/codetext.h"
#include "kv/partedit.h"
#include "kv/parttype.h"

namespace kv {

void (*TablesBreakHook)(int off) = nullptr;

namespace {

constexpr int ENTRY = 0x1BE;
constexpr int SAVED = 0x1AC;
constexpr int MAX_EBRS = MAX_PART_ENTRIES;

uint8_t g_sector[512];  // the MBR while reading or writing
uint8_t g_ebr[512];     // the EBR being read or built

// The EBRs of the chain as the last read of a disk's tables found them.
const DiskObject* g_chainDisk = nullptr;
uint32_t g_chain[MAX_EBRS];
int g_chainCount = 0;

uint32_t Rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void Wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void Wr16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
bool Signed(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }
void Zero(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

void BreakOff() {
  if (TablesBreakHook) TablesBreakHook(1);
}
void BreakOn() {
  if (TablesBreakHook) TablesBreakHook(0);
}

// Side effects on the list belong to the pass that really writes: not to
// the recording pass of an undo journal, nor to a dry run.
bool RealPass() { return DiskWritesEnabled && !DiskUndoHook; }

}  // namespace

void FillPartEntry(uint32_t lba, PartEntry* e, const uint8_t* sector, int slot) {
  const uint8_t* p = sector + ENTRY + 16 * (slot - 1);
  e->isNew = 0;
  e->fix = 0;
  e->startCyl = e->endCyl = 0;
  e->bootFlag = p[0];
  e->rawId = p[4];
  if (p[4] == 0) {
    e->effId = 0;
    return;
  }
  e->effId = EffectiveSlotType(sector, slot - 1);
  uint32_t size = Rd32(p + 12);
  uint64_t last = uint64_t(lba) + size - (size ? 1 : 0);
  if (last > 0xFFFFFFFFu) last = 0xFFFFFFFFu;
  const DiskObject* d = WorkDisk();
  LbaToUncappedChs(uint32_t(last), &e->endCyl, nullptr, nullptr, d);
  LbaToUncappedChs(lba, &e->startCyl, &e->startHead, &e->startSector, d);
  // A partition of no sectors ends before it starts: MarkOverlaps marks it.
  if (size == 0 && e->endCyl == e->startCyl) e->endCyl = e->startCyl ? e->startCyl - 1 : 0;
}

uint16_t ReadEbrChain(PartList* list, const PartEntry* ext) {
  PartListState& st = PartState;
  uint32_t extLba = PartStartLba(ext);
  g_chainDisk = WorkDisk();
  g_chainCount = 0;
  if (WorkReadLba(extLba, 1, g_ebr)) return READ_EBR_FAILED;
  // An extended partition without logical drives: the F6h fill this program
  // writes, or an empty first EBR that links nowhere.
  if (Rd16(g_ebr + ENTRY) == 0xF6F6 && Rd16(g_ebr + ENTRY + 2) == 0xF6F6) return 0;
  uint16_t flags = 0;
  int n = st.count;
  int number = 5;
  uint32_t ebr = extLba;
  uint32_t* seen = g_chain;
  int& nseen = g_chainCount;
  seen[nseen++] = ebr;
  for (;;) {
    if (n > MAX_PART_ENTRIES - 1) {
      flags |= READ_LIST_FULL;
      break;
    }
    if (!Signed(g_ebr)) {
      // The first EBR without a signature and without a drive holds no
      // logical drives; any later one breaks the chain.
      if (ebr != extLba || g_ebr[ENTRY + 4] != 0) flags |= READ_CHAIN_CUT;
      break;
    }
    // An EBR whose drive entry is empty adds no drive, but its link is still
    // followed: the drives behind it are not lost.
    if (g_ebr[ENTRY + 4] != 0) {
      uint32_t lba;
      uint32_t rel = Rd32(g_ebr + ENTRY + 8);
      if (rel > 0xFFFFFFFFu - ebr) {
        flags |= READ_CHAIN_CUT;
        break;
      }
      lba = ebr + rel;
      FillPartEntry(lba, &list->e[n], g_ebr, 1);
      list->e[n].number = int16_t(number++);
      list->e[n].mark = 0;
      ++n;
    }
    const uint8_t* link = g_ebr + ENTRY + 16;
    if ((link[4] == 0 && link[5] == 0 && link[6] == 0 && link[7] == 0) || !IsExtendedType(link[4])) break;
    uint32_t rel = Rd32(link + 8);
    if (rel > 0xFFFFFFFFu - extLba) {
      flags |= READ_CHAIN_CUT;
      break;
    }
    uint32_t next = extLba + rel;
    bool loop = false;
    for (int i = 0; i < nseen; ++i) loop |= seen[i] == next;
    if (loop || nseen >= MAX_EBRS) {
      flags |= READ_CHAIN_CUT;
      break;
    }
    seen[nseen++] = next;
    ebr = next;
    if (WorkReadLba(ebr, 1, g_ebr)) {
      flags |= READ_EBR_FAILED;
      break;
    }
  }
  if (n > st.count) {
    st.hasLogicals = 1;
    st.highest = int16_t(number - 1);
    st.count = int16_t(n);
  }
  return flags;
}

uint16_t ReadMbrTable(PartList* list, const uint8_t* sector) {
  PartListState& st = PartState;
  uint16_t flags = 0;
  g_chainCount = 0;
  if (!Signed(sector)) {
    flags = READ_BAD_MBR;
  } else {
    int ext = -1;
    for (int slot = 1; slot <= 4; ++slot) {
      const uint8_t* p = sector + ENTRY + 16 * (slot - 1);
      if (p[4] == 0) continue;
      PartEntry& e = list->e[st.primariesFound];
      FillPartEntry(Rd32(p + 8), &e, sector, slot);
      e.number = int16_t(slot);
      e.mark = 0;
      // Only the first extended slot is followed (the whole program, the
      // backup included, takes the first one).
      if (ext < 0 && IsExtendedType(e.effId)) ext = st.primariesFound;
      ++st.primariesFound;
      st.highest = 4;
    }
    st.count = st.primaryCount = st.primariesFound;
    if (ext >= 0) {
      st.extStart = list->e[ext].startCyl;
      st.extEnd = list->e[ext].endCyl;
      PartEntry x = list->e[ext];
      flags |= ReadEbrChain(list, &x);
    }
  }
  SortPartList(list, 0);
  st.unsaved = 0;
  return flags;
}

bool IsChainEbrAsRead(const DiskObject* d, uint32_t lba) {
  if (d != g_chainDisk) return false;
  for (int i = 0; i < g_chainCount; ++i)
    if (g_chain[i] == lba) return true;
  return false;
}

uint16_t ReadPartTables(DiskObject* d, PartList* list, int strict) {
  ClearPartState();
  if (!DiskIsValid(d)) return READ_BAD_DISK;
  SetWorkDisk(d);
  for (int i = 0; i < MAX_PART_ENTRIES; ++i) ClearPartEntry(&list->e[i]);
  if (WorkReadLba(0, 1, g_sector)) Zero(g_sector, sizeof g_sector);  // read as unsigned
  uint16_t flags = ReadMbrTable(list, g_sector);
  if (MarkOverlaps(list)) flags |= READ_OVERLAPS;
  // A list that was cut (a broken or looping chain, an unreadable EBR, more
  // than 99 entries) cannot be saved as it stands: saving it would cut the
  // drives behind the break from the disk for good. The next change the user
  // makes is checked again.
  if (strict && (flags & (READ_CHAIN_CUT | READ_LIST_FULL | READ_EBR_FAILED))) PartState.consistent = 0;
  AddFreeEntries(list);
  return flags;
}

int ClearBootSectors(const PartEntry* e) {
  uint32_t start = PartStartLba(e);
  int r = FillSectors(WorkDisk(), start, 1, 0xF6) ? -1 : 0;
  for (uint32_t i = 1; i <= 8; ++i) {
    if (WorkReadLba(start + i, 1, PartScratch)) {
      r = -1;
      continue;
    }
    if (Signed(PartScratch) && FillSectors(WorkDisk(), start + i, 1, 0xF6)) r = -1;
  }
  return r;
}

int BuildTableEntry(uint8_t out[16], PartEntry* e, uint32_t base, int fixBoot) {
  Zero(out, 16);
  if (e->rawId == 0) return 0;
  const DiskObject* d = WorkDisk();
  out[0] = e->bootFlag;
  out[1] = uint8_t(e->startHead);
  out[4] = uint8_t(e->rawId);
  out[5] = uint8_t(d->lastHead);
  Wr32(out + 8, PartStartLba(e) - base);
  Wr32(out + 12, PartSectors(e));
  // CHS fields hold at most cylinder 1023, in the MBR and in the chain
  // alike: a wrapped cylinder would name another place on the disk.
  uint32_t sc = e->startCyl > 1023 ? 1023 : e->startCyl;
  uint32_t ec = e->endCyl > 1023 ? 1023 : e->endCyl;
  PackChs(out + 2, e->startSector, sc);
  PackChs(out + 6, d->sectorsPerTrack, ec);
  int r = 0;
  if (fixBoot && e->fix) {
    r = FixBootSectorSize(e) < 0 ? -1 : 0;
    // The recording pass and the real pass both fix the boot sector.
    if (!DiskUndoHook) e->fix = 0;
  }
  return r;
}

int WriteEbrChain(PartList* list, uint32_t extLba, int destructive, int fixBoot) {
  PartListState& st = PartState;
  uint32_t cur = extLba;
  int result = 0;
  int first = st.primaryCount;
  int last = first;
  while (last < st.count && list->e[last].rawId != 0 && list->e[last].number >= 5) ++last;
  for (int i = first; i < last; ++i) {
    PartEntry& l = list->e[i];
    Zero(g_ebr, 512);
    g_ebr[510] = 0x55;
    g_ebr[511] = 0xAA;
    if (BuildTableEntry(g_ebr + ENTRY, &l, cur, fixBoot)) result = -1;
    g_ebr[SAVED] = uint8_t(l.effId);
    if (l.isNew && destructive && ClearBootSectors(&l)) result = -1;
    uint32_t next = 0;
    if (i + 1 < last) {
      PartEntry link = list->e[i + 1];
      link.rawId = link.effId = 0x05;
      link.fix = 0;
      next = EbrLbaOf(list, &list->e[i + 1]);
      LbaToUncappedChs(next, &link.startCyl, &link.startHead, &link.startSector, WorkDisk());
      BuildTableEntry(g_ebr + ENTRY + 16, &link, extLba, 0);
    }
    if (WorkWriteLba(cur, 1, g_ebr)) return -1;
    if (RealPass()) l.isNew = 0;
    cur = next;
  }
  return result;
}

namespace {

// Every table sector the chain will get, before anything is written: inside
// the extended partition, before its own drive, outside every partition and
// apart from each other (MarkOverlaps marks the same entries; the writer
// checks again so that no caller can write a list that breaks the rule).
bool ChainPlacementGood(const PartList* list) {
  int ext = FindExtendedIndex(list);
  if (ext < 0) return true;
  PartList* l = const_cast<PartList*>(list);
  uint8_t marks[MAX_PART_ENTRIES];
  uint16_t consistent = PartState.consistent;
  for (int i = 0; i < PartState.count; ++i) marks[i] = list->e[i].mark;
  MarkOverlaps(l);
  bool good = true;
  for (int i = PartState.primaryCount; i < PartState.count; ++i)
    if (list->e[i].rawId && list->e[i].mark) good = false;
  for (int i = 0; i < PartState.count; ++i) l->e[i].mark = marks[i];
  PartState.consistent = consistent;
  return good;
}

}  // namespace

int WritePartTables(PartList* list, int destructive, int fixBoot) {
  PartListState& st = PartState;
  BreakOff();
  if (WorkReadLba(0, 1, g_sector)) {
    BreakOn();
    return -1;
  }
  if (st.unsaved != UNSAVED_BOOT_FLAGS && !ChainPlacementGood(list)) {
    BreakOn();
    return -1;
  }
  SortPartList(list, 1);
  int result = 0;
  if (st.unsaved == UNSAVED_BOOT_FLAGS) {
    for (int slot = 1; slot <= 4; ++slot) {
      int idx = FindPartByNumber(list, slot);
      g_sector[ENTRY + 16 * (slot - 1)] = idx && idx <= st.primaryCount ? list->e[idx - 1].bootFlag : 0;
    }
  } else {
    if (RealPass()) TablesWritten = 1;
    if (!Signed(g_sector)) {
      MbrCode(g_sector);
      g_sector[510] = 0x55;
      g_sector[511] = 0xAA;
    }
    uint32_t ext = 0;
    for (int slot = 1; slot <= 4; ++slot) {
      PartEntry* e = nullptr;
      for (int i = 0; i < st.primaryCount; ++i)
        if (list->e[i].rawId != 0 && list->e[i].number == slot) e = &list->e[i];
      uint8_t* out = g_sector + ENTRY + 16 * (slot - 1);
      if (!e) {
        g_sector[SAVED + slot - 1] = 0;
        Zero(out, 16);
        continue;
      }
      if (BuildTableEntry(out, e, 0, fixBoot)) result = -1;
      g_sector[SAVED + slot - 1] = uint8_t(e->effId);
      if (IsExtendedType(e->effId)) {
        if (!ext) ext = PartStartLba(e);
      } else if (e->isNew && destructive && ClearBootSectors(e)) {
        result = -1;
      }
      if (RealPass()) e->isNew = 0;
    }
    if (ext) {
      bool logicals = st.count > st.primaryCount && list->e[st.primaryCount].rawId != 0;
      int r = logicals ? WriteEbrChain(list, ext, destructive, fixBoot) : FillSectors(WorkDisk(), ext, 1, 0xF6);
      if (r) result = -1;
    }
  }
  if (WorkWriteLba(0, 1, g_sector)) result = -1;
  SortPartList(list, 0);
  if (result == 0 && RealPass()) st.unsaved = 0;
  BreakOn();
  return result;
}

int SaveTablesAction(void* record) {
  SaveTablesRecord* r = static_cast<SaveTablesRecord*>(record);
  return WritePartTables(r->list, r->destructive, r->fix);
}

int FatKindOf(const uint8_t* b) {
  uint16_t bps = Rd16(b + 0x0B);
  uint8_t spc = b[0x0D];
  uint16_t rsvd = Rd16(b + 0x0E);
  uint8_t nfats = b[0x10];
  if (bps != 512 || spc == 0 || (spc & (spc - 1)) || rsvd == 0 || nfats == 0) return 0;
  uint32_t tot = Rd16(b + 0x13) ? Rd16(b + 0x13) : Rd32(b + 0x20);
  uint32_t fatsz = Rd16(b + 0x16) ? Rd16(b + 0x16) : Rd32(b + 0x24);
  uint32_t root = (uint32_t(Rd16(b + 0x11)) * 32 + 511) / 512;
  uint64_t meta = uint64_t(rsvd) + uint64_t(nfats) * fatsz + root;
  if (fatsz == 0 || meta >= tot) return 0;
  uint32_t clusters = uint32_t((tot - meta) / spc);
  if (clusters < 4085) return 12;
  if (clusters < 65525) return 16;
  return Rd16(b + 0x16) == 0 ? 32 : 0;
}

namespace {

// The FSInfo sector of a FAT32 volume whose boot sector is b, starting at
// start, with the free clusters counted in its first FAT, into out (which
// also serves to read the FAT).
int BuildFsInfo(const uint8_t* b, uint32_t start, uint8_t* out) {
  uint32_t rsvd = Rd16(b + 0x0E), fatsz = Rd32(b + 0x24), tot = Rd32(b + 0x20);
  uint32_t spc = b[0x0D];
  uint32_t data = rsvd + uint32_t(b[0x10]) * fatsz;
  uint32_t clusters = tot > data ? (tot - data) / spc : 0;
  if (clusters > fatsz * 128 - 2) clusters = fatsz * 128 - 2;
  uint32_t freeCount = 0;
  uint32_t sectorNo = 0xFFFFFFFFu;
  for (uint32_t c = 2; c < clusters + 2; ++c) {
    uint32_t s = c / 128;
    if (s != sectorNo) {
      if (WorkReadLba(start + rsvd + s, 1, out)) return -1;
      sectorNo = s;
    }
    if ((Rd32(out + (c % 128) * 4) & 0x0FFFFFFFu) == 0) ++freeCount;
  }
  Zero(out, 512);
  Wr32(out, 0x41615252u);
  Wr32(out + 484, 0x61417272u);
  Wr32(out + 488, freeCount);
  Wr32(out + 492, 0xFFFFFFFFu);
  Wr32(out + 508, 0xAA550000u);
  return 0;
}

uint8_t g_boot[512];

}  // namespace

int FixBootSectorSize(const PartEntry* e) {
  uint32_t start = PartStartLba(e);
  if (WorkReadLba(start, 1, g_boot)) return -1;
  int kind = FatKindOf(g_boot);
  if (!kind || !Signed(g_boot)) return 1;
  Wr16(g_boot + 0x13, 0);
  // Hidden sectors: the volume's first sector as an LBA of the whole disk,
  // for primary and logical drives alike (boot code adds it to the volume's
  // own sector numbers to reach the disk).
  Wr32(g_boot + 0x1C, start);
  Wr32(g_boot + 0x20, PartSectors(e));
  int r = 0;
  if (WorkWriteLba(start, 1, g_boot)) r = -1;
  if (kind == 32) {
    uint32_t bk = Rd16(g_boot + 0x32), info = Rd16(g_boot + 0x30);
    uint32_t rsvd = Rd16(g_boot + 0x0E);
    if (bk && bk < rsvd && WorkWriteLba(start + bk, 1, g_boot)) r = -1;
    if (info && info < rsvd) {
      if (BuildFsInfo(g_boot, start, PartScratch)) return -1;
      if (WorkWriteLba(start + info, 1, PartScratch)) r = -1;
      if (bk && bk + info < rsvd && WorkWriteLba(start + bk + info, 1, PartScratch)) r = -1;
    }
  }
  return r;
}

// The MBR code's bytes (partmgr/mbr, generated from the blob), in this
// code's segment.
extern const uint8_t MbrImage[0x169];

size_t MbrCode(uint8_t* buffer) {
  CodeBytesTo(CodeSegment(), buffer, MbrImage, 0x169);
  for (size_t i = 0x169; i < 0x1A0; ++i) buffer[i] = 0;
  return 0x169;
}

int RebuildMbr(DiskObject* d) {
  if (!d || d->ops->ReadChs(d, 0, 0, 1, 1, g_sector)) return -1;
  MbrCode(g_sector);
  return d->ops->WriteChs(d, 0, 0, 1, 1, g_sector);
}

namespace {

constexpr uint32_t MOVE_BLOCK = 10;

// Copies count sectors in blocks of 10 (each through CopySectors), in the
// direction that keeps an overlapping source intact, with the progress of
// the whole copy. When a block fails and the two places overlap, the blocks
// already copied are copied back in the opposite order: the old place then
// holds its data again, as the old table (which the move keeps) expects.
// 0, or 1 when the copy failed.
int CopyForMove(DiskObject* d, uint32_t source, uint32_t target, uint32_t count) {
  DiskProgressHook progress = CopyProgressHook;
  CopyProgressHook = nullptr;
  bool backwards = source < target;
  uint32_t remaining = count, offset = backwards ? count : 0;
  int failed = 0;
  while (remaining > 0) {
    uint32_t n = remaining > MOVE_BLOCK ? MOVE_BLOCK : remaining;
    if (remaining > MOVE_BLOCK && remaining % 256 == 0 && progress) progress(count - remaining, count);
    uint32_t at = backwards ? offset - n : offset;
    if (CopySectors(d, source + at, target + at, n)) {
      failed = 1;
      break;
    }
    if (backwards) offset -= n;
    else offset += n;
    remaining -= n;
  }
  if (!failed) {
    if (progress) progress(count, count);
  } else if (uint64_t(source) < uint64_t(target) + count && uint64_t(target) < uint64_t(source) + count) {
    // Copied so far: [offset, count) going backwards, [0, offset) forwards.
    if (backwards) {
      for (uint32_t at = offset; at < count; at += MOVE_BLOCK)
        CopySectors(d, target + at, source + at, count - at < MOVE_BLOCK ? count - at : MOVE_BLOCK);
    } else {
      for (uint32_t done = offset; done > 0;) {
        uint32_t n = done % MOVE_BLOCK ? done % MOVE_BLOCK : MOVE_BLOCK;
        done -= n;
        CopySectors(d, target + done, source + done, n);
      }
    }
  }
  CopyProgressHook = progress;
  return failed;
}

}  // namespace

int MoveData(uint32_t fromCyl, PartList* list, int index) {
  const PartEntry& e = list->e[index];
  uint32_t source = ChsToLba(fromCyl, e.startHead, e.startSector, WorkDisk());
  uint32_t target = PartStartLba(&e);
  if (source == target) return 0;
  if (CopyForMove(WorkDisk(), source, target, PartSectors(&e))) return 1;
  return FixBootSectorSize(&e) < 0 ? 2 : 0;
}

namespace {

// What a move changed, to put the list back when its copy fails: the moved
// entry (found by its number) went delta cylinders; an extended partition
// took its logical drives and bounds along and set their fix flags.
struct MoveUndo {
  int16_t number;
  int16_t unsaved;
  uint16_t consistent;
  bool extended;
  int64_t delta;
  uint32_t extStart, extEnd;
  uint8_t fix[MAX_PART_ENTRIES];  // the logical drives' fix flags, by number - 5
};

void Shift(PartEntry& e, int64_t delta) {
  e.startCyl = uint32_t(int64_t(e.startCyl) - delta);
  e.endCyl = uint32_t(int64_t(e.endCyl) - delta);
}

void UndoMove(PartList* list, const MoveUndo& u) {
  PartListState& st = PartState;
  for (int i = 0; i < st.count; ++i) {
    PartEntry& e = list->e[i];
    if (!e.rawId) continue;
    if (e.number == u.number) Shift(e, u.delta);
    if (u.extended && i >= st.primaryCount) {
      Shift(e, u.delta);
      if (e.number >= 5) e.fix = u.fix[e.number - 5];
    }
  }
  st.extStart = u.extStart;
  st.extEnd = u.extEnd;
  CompactPartList(list);
  SortPartList(list, 0);
  AddFreeEntries(list);
  MarkOverlaps(list);
  st.unsaved = u.unsaved;
  st.consistent = u.consistent;
}

}  // namespace

int MovePartitionWithData(PartList* list, int index, bool forward,
                          void (*beforeCopy)(const PartEntry* moved, uint32_t fromCyl)) {
  PartListState& st = PartState;
  static MoveUndo u;
  const PartEntry& old = list->e[index];
  u.number = old.number;
  u.unsaved = st.unsaved;
  u.consistent = st.consistent;
  u.extended = index < st.primaryCount && IsExtendedType(old.effId);
  u.extStart = st.extStart;
  u.extEnd = st.extEnd;
  for (int i = st.primaryCount; i < st.count; ++i)
    if (list->e[i].rawId && list->e[i].number >= 5) u.fix[list->e[i].number - 5] = uint8_t(list->e[i].fix);
  uint32_t from = old.startCyl;
  int moved = MovePlace(list, index, forward);
  if (moved < 0 || !st.consistent) return 1;
  u.delta = int64_t(list->e[moved].startCyl) - int64_t(from);
  BreakOff();
  if (beforeCopy) beforeCopy(&list->e[moved], from);
  int r = MoveData(from, list, moved);
  if (r == 1) {
    // The copy stopped: the disk's table still describes the old place.
    UndoMove(list, u);
    BreakOn();
    return -1;
  }
  int w = WritePartTables(list, 0, 1);
  BreakOn();
  if (w || r) {
    st.unsaved = UNSAVED_CREATED;
    return -2;
  }
  st.unsaved = 0;
  return 0;
}

}  // namespace kv
