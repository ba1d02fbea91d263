// FAT volumes of the work disk (kv/fattools.h).
#include "kv/fattools.h"

#include "kv/disk.h"
#include "kv/tables.h"

namespace kv {

namespace {

constexpr uint32_t NO_SECTOR = 0xFFFFFFFFu;
// Code that fills FatSectorBuffer by another way, or writes FAT sectors to disk, must call
// FatCacheReset, or FatByte would answer from the wrong bytes.
uint32_t g_cached = NO_SECTOR;  // the LBA FatSectorBuffer holds

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Little-endian and read bytewise, so p needs no alignment: 78 56 34 12 gives 0x12345678.
uint32_t Get32(const uint8_t* p) { return Get16(p) | uint32_t(Get16(p + 2)) << 16; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
bool Same(const uint8_t* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != uint8_t(b[i])) return false;
  return true;
}
bool Signed(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

int ReadOne(uint32_t lba, uint8_t* buffer) { return WorkReadLba(lba, 1, buffer); }

// The FAT sector at lba into FatSectorBuffer: 0 or failure.
int LoadFatSector(uint32_t lba) {
  if (g_cached == lba) return 0;
  // Marked empty before the read, because a failed read may leave the buffer half overwritten.
  g_cached = NO_SECTOR;
  if (ReadOne(lba, FatSectorBuffer)) return -1;
  g_cached = lba;
  return 0;
}

// Byte off of FAT number fat (0 or 1) into *out; false when unreadable.
bool FatByte(const FatVolume* v, int fat, uint32_t off, uint8_t* out) {
  // The second FAT follows the first directly, so fat = 1 adds one whole FAT length.
  uint32_t lba = v->start + v->reserved + uint32_t(fat) * v->fatSectors + off / 512;
  if (LoadFatSector(lba)) return false;
  *out = FatSectorBuffer[off % 512];
  return true;
}

// The entry from FAT number fat; false when one of its sectors is unreadable.
bool EntryFrom(const FatVolume* v, int fat, uint32_t cluster, uint32_t* value) {
  uint32_t width = v->kind == 12 ? 0 : v->kind == 16 ? 2 : 4;
  // A FAT12 entry takes one and a half bytes: cluster 5 starts at byte 7.
  uint32_t off = v->kind == 12 ? cluster + cluster / 2 : cluster * width;
  uint8_t b[4];
  uint32_t n = v->kind == 32 ? 4 : 2;  // FAT12: the 16 bits at the offset
  // Fetched byte by byte because a FAT12 entry can straddle two sectors: cluster 341 lies at
  // offsets 511 and 512. Each byte goes through the cache, so the sector is not read again for its
  // neighbour.
  for (uint32_t i = 0; i < n; ++i)
    if (!FatByte(v, fat, off + i, &b[i])) return false;
  // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
  uint32_t x = n == 4 ? Get32(b) & 0x0FFFFFFFu : Get16(b);
  // Two FAT12 entries share the middle byte: an odd cluster owns the upper 12 of the 16 bits, an
  // even one the lower 12.
  if (v->kind == 12) x = cluster & 1 ? x >> 4 : x & 0xFFF;
  *value = x;
  return true;
}

// The first value of the kind's bad-cluster mark and end-of-chain range.
uint32_t ChainEndFrom(int kind) { return kind == 12 ? 0xFF7 : kind == 16 ? 0xFFF7 : 0x0FFFFFF7u; }

}  // namespace

void FatCacheReset() { g_cached = NO_SECTOR; }

// Turns the boot sector b into volume geometry. The sector fields of the result count from the
// volume's start, except start itself, which is an LBA. *v is written only on success, so a
// refused sector leaves the caller's copy as it was.
int FatVolumeOf(const uint8_t* b, uint32_t start, FatVolume* v) {
  int kind = Signed(b) ? FatKindOf(b) : 0;
  if (!kind) return -2;
  FatVolume r{};
  r.kind = uint8_t(kind);
  r.start = start;
  r.secPerClus = b[0x0D];
  r.reserved = Get16(b + 0x0E);
  r.numFats = b[0x10];
  uint32_t rootEntries = Get16(b + 0x11);
  // A zero 16-bit total means that the count is in the 32-bit field.
  r.totalSectors = Get16(b + 0x13) ? Get16(b + 0x13) : Get32(b + 0x20);
  r.fatSectors = kind == 32 ? Get32(b + 0x24) : Get16(b + 0x16);
  // Directory entries are 32 bytes, rounded up to whole sectors: 512 entries give 32. A FAT32 root
  // is an ordinary cluster chain, so it has no fixed area.
  r.rootSectors = kind == 32 ? 0 : (rootEntries * 32 + 511) / 512;
  r.rootCluster = kind == 32 ? Get32(b + 0x2C) : 0;
  if (Get16(b + 0x0B) != 512 || r.secPerClus == 0 || r.reserved == 0 || r.numFats == 0 || r.fatSectors == 0)
    return -2;
  // Summed in 64 bits so that absurd field values cannot wrap round and pass the test against
  // totalSectors.
  uint64_t data = uint64_t(r.reserved) + uint64_t(r.numFats) * r.fatSectors + r.rootSectors;
  if (data >= r.totalSectors) return -2;
  r.dataStart = uint32_t(data);
  r.clusters = (r.totalSectors - r.dataStart) / r.secPerClus;
  // The FAT holds entries for no more clusters than that.
  uint32_t entries = FatEntryCount(&r);
  if (entries < 2) return -2;
  // Entries 0 and 1 are reserved, so a one-sector FAT16 table of 256 entries serves at most 254
  // clusters, numbered 2 to 255.
  if (r.clusters > entries - 2) r.clusters = entries - 2;
  if (kind == 32 && (r.rootCluster < 2 || r.rootCluster > r.clusters + 1)) return -2;
  *v = r;
  return 0;
}

// Returns the kind (12, 16 or 32), -1 for a read error or -2 when the sector describes no usable
// FAT volume. The boot sector stays in buffer for callers that need more of its fields.
int ReadFatVolume(uint32_t start, uint8_t* buffer, FatVolume* v) {
  if (ReadOne(start, buffer)) return -1;
  if (FatVolumeOf(buffer, start, v)) return -2;
  return v->kind;
}

uint32_t FatEntryCount(const FatVolume* v) {
  // The FAT12 term is two entries for every three bytes: 9 sectors hold 3072. The result is capped
  // at 0x0FFFFFF7, where the FAT32 marks begin.
  uint64_t n = v->kind == 32 ? uint64_t(v->fatSectors) * 128
             : v->kind == 16 ? uint64_t(v->fatSectors) * 256
                             : uint64_t(v->fatSectors) * 1024 / 3;
  return n > 0x0FFFFFF7u ? 0x0FFFFFF7u : uint32_t(n);
}

// Numbers 0 and 1 stand for the root directory: the fixed area just before the data on FAT12 and
// FAT16, the root cluster on FAT32. Data starts at cluster 2, so with dataStart 100 and 4 sectors
// per cluster, cluster 5 is at sector 112. The caller adds v->start.
uint32_t ClusterToSector(const FatVolume* v, uint32_t cluster) {
  if (cluster < 2) {
    if (v->kind != 32) return v->dataStart - v->rootSectors;
    cluster = v->rootCluster;
  }
  return v->dataStart + (cluster - 2) * v->secPerClus;
}

// The fixed root area counts as one single piece, however many sectors it has.
uint32_t ClusterSpan(const FatVolume* v, uint32_t cluster) {
  return cluster < 2 && v->kind != 32 ? v->rootSectors : v->secPerClus;
}

// Tries the second FAT when the first cannot be read. Out-of-range clusters and unreadable entries
// give 0, the value of a free entry, which ChainNext takes as the end of the chain.
uint32_t FatEntry(const FatVolume* v, uint32_t cluster) {
  if (cluster < 2 || cluster >= FatEntryCount(v)) return 0;
  uint32_t value;
  if (EntryFrom(v, 0, cluster, &value)) return value;
  if (v->numFats > 1 && EntryFrom(v, 1, cluster, &value)) return value;
  return 0;
}

// The walk keeps the pointer v, so the volume must outlive it. The start cluster counts as the
// first step.
void ChainStart(ChainWalk* w, const FatVolume* v, uint32_t cluster) {
  w->v = v;
  w->cluster = cluster < 2 && v->kind == 32 ? v->rootCluster : cluster;
  w->steps = 1;
  FatCacheReset();
}

bool ChainNext(ChainWalk* w) {
  const FatVolume* v = w->v;
  // A chain cannot be longer than the volume has clusters, so the step limit ends one that loops.
  // A cluster below 2 here is the fixed root area, which has no chain.
  if (w->cluster < 2 || w->steps >= v->clusters) return false;
  uint32_t next = FatEntry(v, w->cluster);
  if (next < 2 || next >= ChainEndFrom(v->kind) || next > v->clusters + 1 || next == w->cluster) return false;
  w->cluster = next;
  ++w->steps;
  return true;
}

// Writes whole clusters, as a chain alone tells no file length. Returns -1 for a read error and -3
// when the sink takes less than a sector; what was written before stays with the sink.
int SaveClusterChain(const FatVolume* v, uint32_t cluster, ByteSink sink, void* ctx) {
  ChainWalk w;
  ChainStart(&w, v, cluster);
  do {
    uint32_t first = v->start + ClusterToSector(v, w.cluster);
    uint32_t span = ClusterSpan(v, w.cluster);
    for (uint32_t i = 0; i < span; ++i) {
      // The data goes through FatDataBuffer while ChainNext works in FatSectorBuffer, so the
      // cached FAT sector survives from one cluster to the next.
      if (ReadOne(first + i, FatDataBuffer)) return -1;
      if (sink(ctx, FatDataBuffer, 512) != 512) return -3;
    }
  } while (ChainNext(&w));
  return 0;
}

// The first cluster of a subdirectory opens with the entries "." and "..", 32 bytes apart. Its
// later clusters do not, and neither does a root directory, so both give false.
bool IsDirCluster(uint32_t lba) {
  if (ReadOne(lba, FatDataBuffer)) return false;
  return Same(FatDataBuffer, ".          ", 11) && Same(FatDataBuffer + 32, "..         ", 11);
}

bool IsBootSectorLike(const uint8_t* s, const void*) {
  if (!Signed(s) || !Get32(s) || !Get32(s + 4) || !Get32(s + 8)) return false;
  // A FAT32 FSInfo sector also ends in 55 AA; either of its two marks rules the sector out.
  return Get32(s) != 0x41615252u && Get32(s + 0x1E4) != 0x61417272u;
}

// F8 is the media byte of a hard disk, and a FAT begins with it followed by set bits.
bool IsFatSectorLike(const uint8_t* s, const void*) { return s[0] == 0xF8 && s[1] == 0xFF && s[2] == 0xFF; }

// Compares the name with the sixteen 32-byte entries of a sector; data must be the padded 11 bytes
// that MakeDirName makes.
bool HasDirName(const uint8_t* s, const void* data) {
  const char* name = static_cast<const char*>(data);
  for (int i = 0; i < 16; ++i)
    if (Same(s + 32 * i, name, 11)) return true;
  return false;
}

// Gives the name as a directory entry stores it, without a terminator: "readme.txt" becomes
// "README  TXT".
void MakeDirName(const char* name, char out[11]) {
  for (int i = 0; i < 11; ++i) out[i] = ' ';
  // Handled apart, since the loop below would take the first dot as the separator.
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
    out[0] = '.';
    if (name[1]) out[1] = '.';
    return;
  }
  int at = 0, limit = 8;
  bool trail = false;  // the byte after a Big5 lead byte
  for (const char* p = name; *p; ++p) {
    uint8_t c = uint8_t(*p);
    if (c == '.' && limit == 8 && !trail) {
      // Only the first dot separates; with limit at 11, a later one is stored like any other
      // character.
      at = 8, limit = 11;
      continue;
    }
    // A Big5 trail byte can fall in the range a to z, and raising it would change the character.
    if (!trail && c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
    trail = !trail && c >= 0x81 && c <= 0xFE;
    // Surplus characters are dropped: "longfilename.c" gives "LONGFILEC  ".
    if (at < limit) out[at++] = char(c);
  }
}

// Walks from lba by direction (1 or -1) and returns 0 for a hit, 1 when the range is used up and 2
// when poll asks to stop. Unreadable sectors are passed over. After 2, *found is a sector not yet
// tested, so a search can go on from it.
int SearchSectors(uint32_t lba, int direction, uint32_t first, uint32_t last, SectorTest test,
                  const void* data, uint8_t* buffer, uint32_t* found, int (*poll)(uint32_t left)) {
  for (uint32_t n = 0;; ++n) {
    if (lba < first || lba > last) return 1;
    uint32_t left = direction > 0 ? last - lba : lba - first;
    // Polled before the first read and then every 256 sectors.
    if (n % 256 == 0 && poll && poll(left)) {
      *found = lba;
      return 2;
    }
    if (ReadOne(lba, buffer) == 0 && test(buffer, data)) {
      *found = lba;
      return 0;
    }
    // Stepping back from LBA 0 wraps to 0xFFFFFFFF, which the range test at the top then catches
    // as above last.
    lba += uint32_t(direction);
  }
}

// Uses both shared buffers, hence the cache reset first. An unreadable sector counts as a
// difference.
int CompareSectors(uint32_t a, uint32_t b, uint32_t n) {
  FatCacheReset();
  for (uint32_t i = 0; i < n; ++i) {
    if (ReadOne(a + i, FatDataBuffer) || ReadOne(b + i, FatSectorBuffer)) return -1;
    for (int k = 0; k < 512; ++k)
      if (FatDataBuffer[k] != FatSectorBuffer[k]) return -1;
  }
  return 0;
}

// -2 and -3 tell that the first or second FAT is unreadable or does not begin like one; -4 that
// the two differ.
int CheckFats(const FatVolume* v) {
  uint32_t fat1 = v->start + v->reserved, fat2 = fat1 + v->fatSectors;
  if (ReadOne(fat1, FatDataBuffer) || !IsFatSectorLike(FatDataBuffer, nullptr)) return -2;
  if (ReadOne(fat2, FatDataBuffer) || !IsFatSectorLike(FatDataBuffer, nullptr)) return -3;
  return CompareSectors(fat1, fat2, v->fatSectors) ? -4 : 0;
}

int CopyFat(const FatVolume* v, int from, int to, uint32_t partSectors) {
  // Both FATs must lie inside the partition, or the copy would write beyond its end.
  if (v->numFats < 2 || uint64_t(v->reserved) + 2ull * v->fatSectors > partSectors) return -2;
  uint32_t fat1 = v->start + v->reserved;
  FatCacheReset();
  // from and to count from 1, so 1 adds nothing to fat1 and 2 adds one FAT length.
  int r = CopySectors(WorkDisk(), fat1 + uint32_t(from - 1) * v->fatSectors, fat1 + uint32_t(to - 1) * v->fatSectors,
                      v->fatSectors);
  return r ? -1 : 0;
}

// Needs no boot sector: it takes the first sector that begins like a FAT, then looks for the next
// identical one, where the second copy starts. Hits at sectors 32 and 232 give reserved 32 and
// fatSectors 200. Returns 1 when poll stops it and -2 when no pair turns up.
int FindFats(uint32_t start, uint32_t sectors, FatsFound* out, int (*poll)(uint32_t left)) {
  FatCacheReset();
  uint32_t limit = sectors / 2;
  uint32_t fat1 = 0;
  for (uint32_t n = 1; n <= limit; ++n) {
    if (n % 256 == 0 && poll && poll(limit - n)) return 1;
    if (ReadOne(start + n, FatDataBuffer)) continue;
    if (!fat1) {
      if (!IsFatSectorLike(FatDataBuffer, nullptr)) continue;
      fat1 = n;
      // The reference sector is kept in FatSectorBuffer, which is why the cache was dropped at the
      // start.
      for (int i = 0; i < 512; ++i) FatSectorBuffer[i] = FatDataBuffer[i];
      // FAT32's reserved entries: 0FFFFFF8h and an end-of-chain value, each
      // whole (FAT16's entries 2 and 3 may show the same first bytes).
      uint32_t e0 = Get32(FatDataBuffer), e1 = Get32(FatDataBuffer + 4);
      out->fat32 = n > 1 && e0 == 0x0FFFFFF8u && (e1 & 0x0FFFFFFFu) >= 0x0FFFFFF8u;
      continue;
    }
    bool same = true;
    for (int i = 0; i < 512 && same; ++i) same = FatDataBuffer[i] == FatSectorBuffer[i];
    if (same) {
      out->reserved = fat1;
      out->fatSectors = n - fat1;
      return 0;
    }
  }
  return -2;
}

namespace {

// Entries a FAT of fat sectors holds for the kind.
uint64_t Capacity(int kind, uint32_t fat) {
  return kind == 32 ? uint64_t(fat) * 128 : kind == 16 ? uint64_t(fat) * 256 : uint64_t(fat) * 1024 / 3;
}

// The smallest cluster size whose cluster count the FAT holds, if the count
// lies in the kind's range: 0 or -2.
int TryKind(int kind, uint32_t total, const FatsFound* f, FatLayout* out) {
  // FAT12 and FAT16 are taken to have 512 root entries, which fill 32 sectors.
  uint32_t root = kind == 32 ? 0 : 32;
  uint64_t system = uint64_t(f->reserved) + 2ull * f->fatSectors + root;
  if (system >= total) return -2;
  for (uint32_t spc = 1; spc <= 128; spc *= 2) {
    uint32_t clusters = uint32_t((total - system) / spc);
    // With 204400 data sectors and a 200-sector FAT16 table of 51200 entries, 1 and 2 sectors per
    // cluster give too many clusters; 4 gives 51100, which fits.
    if (clusters + 2ull > Capacity(kind, f->fatSectors)) continue;
    uint32_t low = kind == 12 ? 1 : kind == 16 ? FAT16_MIN_CLUSTERS : FAT32_MIN_CLUSTERS;
    uint32_t high = kind == 12 ? FAT12_MAX_CLUSTERS : kind == 16 ? FAT16_MAX_CLUSTERS : FAT32_MAX_CLUSTERS;
    if (clusters < low || clusters > high) return -2;
    FatLayout l{};
    l.kind = uint8_t(kind);
    l.secPerClus = uint8_t(spc);
    l.reserved = uint16_t(f->reserved);
    l.rootEntries = kind == 32 ? 0 : 512;
    l.totalSectors = total;
    l.fatSectors = f->fatSectors;
    l.rootSectors = kind == 32 ? spc : 32;
    l.clusters = clusters;
    // On FAT32 the root directory's one cluster is added to the system area, though it is also
    // counted in clusters.
    l.systemSectors = uint32_t(system) + (kind == 32 ? spc : 0);
    *out = l;
    return 0;
  }
  return -2;
}

}  // namespace

int LayoutFromFats(uint32_t total, const FatsFound* f, FatLayout* out) {
  if (f->fatSectors == 0 || f->reserved > 0xFFFF) return -2;
  // WriteRebuiltBoot fills sectors 0 to 8 of a FAT32 volume, so fewer than nine reserved sectors
  // would put them over the FAT.
  if (f->fat32) return f->reserved >= 9 ? TryKind(32, total, f, out) : -2;
  // FAT16 goes first; FAT12 is tried when the FAT16 count is out of range.
  if (TryKind(16, total, f, out) == 0) return 0;
  return TryKind(12, total, f, out);
}

// Builds a FAT32 FSInfo sector in s by counting the zero entries of the first FAT. s must not be
// FatSectorBuffer, which the count itself uses.
void RecountFsInfo(const FatVolume* v, uint8_t* s) {
  for (int i = 0; i < 512; ++i) s[i] = 0;
  Put32(s, 0x41615252u);
  Put32(s + 0x1E4, 0x61417272u);
  FatCacheReset();
  // All ones stays in next when no free cluster is found.
  uint32_t free = 0, next = 0xFFFFFFFFu;
  uint32_t fat1 = v->start + v->reserved;
  for (uint32_t c = 2; c < v->clusters + 2; ++c) {
    uint32_t lba = fat1 + c / 128;
    if (LoadFatSector(lba)) {
      // Moves to the sector's last entry, and the loop's ++c then enters the next sector: 128
      // becomes 255, then 256.
      c |= 127;  // the rest of that sector's entries count as used
      continue;
    }
    if ((Get32(FatSectorBuffer + (c % 128) * 4) & 0x0FFFFFFFu) == 0) {
      ++free;
      if (next == 0xFFFFFFFFu) next = c;
    }
  }
  Put32(s + 0x1E8, free);
  Put32(s + 0x1EC, next);
  s[510] = 0x55;
  s[511] = 0xAA;
}

// The new boot sector waits in FatDataBuffer until the last loop, so nothing in between may use
// that buffer; for this reason the FSInfo sector has its own array. FAT12 and FAT16 need the boot
// sector alone.
int WriteRebuiltBoot(const FatLayout* l, const FatFormatTarget* t) {
  FatCacheReset();
  BuildFatBootSector(l, t, FatDataBuffer);
  if (l->kind != 32) return WorkWriteLba(t->start, 1, FatDataBuffer) ? -1 : 0;
  if (FillSectors(WorkDisk(), t->start, l->reserved, 0)) return -1;
  FatVolume v;
  // Parsing the sector just built gives the recount its geometry, and refuses a layout that
  // FatVolumeOf would not accept.
  if (FatVolumeOf(FatDataBuffer, t->start, &v)) return -1;
  uint8_t info[512];
  RecountFsInfo(&v, info);
  FatCacheReset();
  uint8_t* empty = FatSectorBuffer;
  for (int i = 0; i < 510; ++i) empty[i] = 0;
  empty[510] = 0x55;
  empty[511] = 0xAA;
  // Two passes: sectors 0 to 2, then the backup set at 6 to 8.
  for (uint32_t base = 0; base <= 6; base += 6) {
    if (WorkWriteLba(t->start + base, 1, FatDataBuffer) || WorkWriteLba(t->start + base + 1, 1, info) ||
        WorkWriteLba(t->start + base + 2, 1, empty))
      return -1;
  }
  FatCacheReset();
  return 0;
}

}  // namespace kv
