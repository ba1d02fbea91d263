// The undo journal (kv/undo.h).
#include "kv/undo.h"

#include "kv/partlist.h"
#include "kv/parttype.h"

namespace kv {

namespace {

UndoFile* g_file = nullptr;
uint16_t g_savedWrites = 1;
uint8_t g_buf[512];

constexpr int MAX_PARTS = 99;

void Wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void MakeHeader(uint8_t* h) {
  static const char magic[] = "Korvane UndoFile";
  for (size_t i = 0; i < UNDO_HEADER_SIZE; ++i) h[i] = 0;
  for (int i = 0; magic[i]; ++i) h[i] = uint8_t(magic[i]);
  h[17] = 0x45, h[18] = 0x23;
  h[19] = 0x55, h[20] = 0xAA;
  h[21] = 0x00, h[22] = 0x20;
  h[23] = 1;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

int JournalHook(DiskObject* d, uint32_t c, uint32_t h, uint32_t s, uint32_t n) { return UndoAppend(d, c, h, s, n); }

// The 8-bit sum of the file from offset 53 to its end; -1 on a read error.
int SumFrom53(UndoFile* f, uint8_t* sum) {
  if (UndoFileSeek(f, UNDO_HEADER_SIZE)) return -1;
  uint8_t s = 0;
  size_t n;
  while ((n = UndoFileRead(f, g_buf, sizeof g_buf)) > 0)
    for (size_t i = 0; i < n; ++i) s = uint8_t(s + g_buf[i]);
  *sum = s;
  return 0;
}

}  // namespace

bool IsDosDeviceName(const char* name) {
  // The base name: behind the last path separator or drive colon, a colon
  // that ends the name ("PRN:") left out.
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || (*p == ':' && p[1])) base = p + 1;
  char b[9];
  int n = 0;
  while (base[n] && base[n] != '.' && base[n] != ':' && n < 8) {
    b[n] = Upper(base[n]);
    ++n;
  }
  if (base[n] && base[n] != '.' && base[n] != ':') return false;
  while (n > 0 && b[n - 1] == ' ') --n;
  b[n] = 0;
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",
                                        "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* dev : devices) {
    int i = 0;
    while (dev[i] && dev[i] == b[i]) ++i;
    if (!dev[i] && !b[i]) return true;
  }
  return false;
}

bool UndoIsOpen() { return g_file != nullptr; }

int UndoCreate(const char* name) {
  if (g_file || !name || !*name || IsDosDeviceName(name)) return -1;
  UndoFile* f = UndoFileOpen(name, "wb+");
  if (!f) return -1;
  uint8_t h[UNDO_HEADER_SIZE];
  MakeHeader(h);
  if (UndoFileWrite(f, h, sizeof h) != sizeof h) {
    UndoFileClose(f);
    return -1;
  }
  g_file = f;
  g_savedWrites = DiskWritesEnabled;
  DiskWritesEnabled = 0;
  DiskUndoHook = JournalHook;
  return 0;
}

int UndoAppend(DiskObject* d, uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t count) {
  if (!g_file || !d) return -1;
  uint32_t lba = ChsToLba(cylinder, head, sector, d);
  // One record holds at most FFFFh sectors; a longer write takes several.
  while (count > 0) {
    uint32_t n = count > 0xFFFF ? 0xFFFF : count;
    uint8_t rec[UNDO_RECORD_HEAD];
    rec[0] = uint8_t(d->biosDrive);
    Wr32(rec + 1, lba);
    rec[5] = uint8_t(n);
    rec[6] = uint8_t(n >> 8);
    if (UndoFileWrite(g_file, rec, sizeof rec) != sizeof rec) return -1;
    for (uint32_t i = 0; i < n; ++i) {
      if (d->ops->ReadLba(d, lba + i, 1, g_buf)) return -2;
      if (UndoFileWrite(g_file, g_buf, 512) != 512) return -1;
    }
    lba += n;
    count -= n;
  }
  return 0;
}

int UndoClose() {
  if (!g_file) return 0;
  UndoFile* f = g_file;
  g_file = nullptr;
  DiskUndoHook = nullptr;
  DiskWritesEnabled = g_savedWrites;
  int r = 0;
  uint8_t sum = 0;
  if (SumFrom53(f, &sum) || UndoFileSeek(f, 52) || UndoFileWrite(f, &sum, 1) != 1) r = -1;
  if (UndoFileClose(f)) r = -1;
  return r;
}

void UndoAbandon(const char* name) {
  UndoClose();
  UndoFileRemove(name);
}

int ReplayUndoFile(const char* name, int write) {
  if (!name || IsDosDeviceName(name)) return UNDO_NO_FILE;
  UndoFile* f = UndoFileOpen(name, "rb");
  if (!f) return UNDO_NO_FILE;
  uint8_t h[UNDO_HEADER_SIZE];
  int result = UNDO_OK;
  uint8_t sum = 0;
  if (UndoFileRead(f, h, sizeof h) != sizeof h) {
    result = UNDO_SHORT;
  } else if (Rd16(h + 19) != 0xAA55 || Rd16(h + 17) != 0x2345 || Rd16(h + 21) < 0x2000) {
    result = UNDO_BAD_HEADER;
  } else if (SumFrom53(f, &sum) || sum != h[52]) {
    result = UNDO_BAD_SUM;
  } else if (UndoFileSeek(f, UNDO_HEADER_SIZE)) {
    result = UNDO_SHORT;
  }
  while (result == UNDO_OK) {
    uint8_t rec[UNDO_RECORD_HEAD];
    size_t got = UndoFileRead(f, rec, sizeof rec);
    if (got == 0) break;
    if (got != sizeof rec) {
      result = UNDO_SHORT;
      break;
    }
    uint8_t drive = rec[0];
    uint32_t lba = Rd32(rec + 1);
    uint32_t count = Rd16(rec + 5);
    DiskObject* d = drive >= 0x80 ? HardDisk(drive - 0x7F) : nullptr;
    // Every record must fit a disk of this machine before anything is
    // written: the drive exists and every sector lies within it.
    if (!DiskIsValid(d) || uint64_t(lba) + count > d->totalSectors) {
      result = UNDO_NOT_FITTING;
      break;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (UndoFileRead(f, g_buf, 512) != 512) {
        result = UNDO_SHORT;
        break;
      }
      if (write && d->ops->WriteLba(d, lba + i, 1, g_buf)) {
        result = UNDO_WRITE_FAILED;
        break;
      }
    }
  }
  UndoFileClose(f);
  return result;
}

int RestoreUndoFile(const char* name) {
  if (UndoIsOpen()) return UNDO_NO_FILE;
  uint16_t saved = DiskWritesEnabled;
  DiskWritesEnabled = 0;
  int r = ReplayUndoFile(name, 0);
  DiskWritesEnabled = saved;
  if (r != UNDO_OK) return r;
  return ReplayUndoFile(name, 1);
}

namespace {

// The table sector being walked (the shared scratch sector: nothing else
// of the editor runs during a backup).
uint8_t* const g_table = PartScratch;

// Records one sector by writing it back unchanged (the journal takes it).
// 0, 1 when it cannot be read (skipped), -1 when recording failed.
int RecordSector(DiskObject* d, uint32_t lba) {
  if (d->ops->ReadLba(d, lba, 1, g_buf)) return 1;
  return d->ops->WriteLba(d, lba, 1, g_buf) ? -1 : 0;
}

int BackupDisk(DiskObject* d) {
  if (!DiskIsValid(d)) return 0;
  if (d->ops->ReadLba(d, 0, 1, g_table)) return 0;
  if (d->ops->WriteLba(d, 0, 1, g_table)) return -1;
  if (g_table[510] != 0x55 || g_table[511] != 0xAA) return 0;
  uint32_t ext = 0;
  bool haveExt = false;
  uint8_t mbr[64];
  for (int i = 0; i < 64; ++i) mbr[i] = g_table[0x1BE + i];
  for (int slot = 0; slot < 4; ++slot) {
    const uint8_t* p = mbr + 16 * slot;
    if (p[4] == 0) continue;
    if (RecordSector(d, Rd32(p + 8)) < 0) return -1;
    // The first extended slot, as the partition list reads it.
    if (!haveExt && IsExtendedType(EffectiveSlotType(g_table, slot))) {
      haveExt = true;
      ext = Rd32(p + 8);
    }
  }
  if (!haveExt) return 0;
  // The chain: at most one EBR per possible logical drive, none twice.
  uint32_t seen[MAX_PARTS];
  int nseen = 0;
  uint32_t ebr = ext;
  for (;;) {
    for (int i = 0; i < nseen; ++i)
      if (seen[i] == ebr) return 0;
    if (nseen >= MAX_PARTS - 4) return 0;
    seen[nseen++] = ebr;
    if (d->ops->ReadLba(d, ebr, 1, g_table)) return 0;
    if (ebr != ext && d->ops->WriteLba(d, ebr, 1, g_table)) return -1;  // the first one is recorded above
    if (g_table[510] != 0x55 || g_table[511] != 0xAA) return 0;
    uint8_t e[32];
    for (int i = 0; i < 32; ++i) e[i] = g_table[0x1BE + i];
    uint32_t rel = Rd32(e + 8);
    if (e[4] != 0 && rel <= 0xFFFFFFFFu - ebr && RecordSector(d, ebr + rel) < 0) return -1;
    if (!IsExtendedType(e[16 + 4])) return 0;
    uint32_t link = Rd32(e + 16 + 8);
    if (link > 0xFFFFFFFFu - ext) return 0;
    ebr = ext + link;
  }
}

}  // namespace

int BackupAllTables() {
  if (!UndoIsOpen()) return -1;
  for (int n = 1; n <= HardDiskCount(); ++n)
    if (BackupDisk(HardDisk(n))) return -1;
  return 0;
}

}  // namespace kv
