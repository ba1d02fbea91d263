// FAT quick format (kv/format.h).
#include "kv/format.h"

#include "kv/codetext.h"

namespace kv {

namespace {

// Plans a fresh FAT volume and writes its system area. ChooseFatLayout turns a partition type and
// size into a FatLayout, trying cluster sizes through FatLayoutWith, which gets the FAT size from
// ComputeFatSize. WriteFatVolume then walks the system sectors front to back, lets SystemSector
// fill each one in the shared FatWorkArea, and hands the pieces to the caller's write function.
void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }
void Copy(uint8_t* d, const void* s, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(s);
  for (size_t i = 0; i < n; ++i) d[i] = p[i];
}
void ZeroBytes(uint8_t* d, size_t n) { for (size_t i = 0; i < n; ++i) d[i] = 0; }

// Each minimum is one above the next smaller kind's maximum, because FAT drivers tell the kind
// from the cluster count.
uint32_t MinClusters(int kind) {
  return kind == 12 ? 1 : kind == 16 ? FAT16_MIN_CLUSTERS : FAT32_MIN_CLUSTERS;
}
uint32_t MaxClusters(int kind) {
  return kind == 12 ? FAT12_MAX_CLUSTERS : kind == 16 ? FAT16_MAX_CLUSTERS : FAT32_MAX_CLUSTERS;
}

}  // namespace

uint8_t FatWorkArea[FORMAT_CHUNK * 512];

int FatKindForType(uint16_t effId, uint32_t sectors) {
  switch (effId) {
    case 0x04: case 0x06: return 16;
    case 0x0B: case 0x0C: return 32;
    case 0x0E: return sectors >= 32768 ? 16 : 12;
    default: return 12;
  }
}

// Only a starting point: ChooseFatLayout moves away from it when the count misses the kind's
// range. 204,800 sectors are 100 MB, so FAT16 starts at 4.
uint8_t DefaultSecPerClus(int kind, uint32_t sectors) {
  uint32_t mb = sectors / 2048;
  if (kind == 12) return 8;
  if (kind == 16) {
    return mb <= 32 ? 1 : mb <= 64 ? 2 : mb <= 127 ? 4 : mb <= 255 ? 8 : mb <= 511 ? 16 : mb <= 1023 ? 32 : 64;
  }
  return mb < 259 ? 1 : mb < 8192 ? 8 : mb < 16384 ? 16 : mb < 32768 ? 32 : 64;
}

uint32_t ComputeFatSize(int kind, uint32_t total, uint32_t reserved, uint32_t root, uint32_t perCluster) {
  if (total <= reserved + root || perCluster == 0) return 0;
  uint32_t avail = total - reserved - root;
  // Sectors left over from whole clusters go to the two FATs first, half each. For FAT16 with
  // 204,800 sectors and 4 per cluster, avail is 204,767: fat starts at 1, clusters at 51,193, and
  // 100 rounds end at 201 sectors.
  uint32_t fat = (avail % perCluster) / 2;
  uint32_t clusters = avail / perCluster + (kind == 32 ? 3 : 2);
  // Each round moves the FATs' share of one cluster (two for one-sector
  // clusters) from the data area into each FAT.
  uint32_t grow = perCluster > 1 ? perCluster / 2 : 1;
  uint32_t drop = perCluster > 1 ? 1 : 2;
  for (;;) {
    uint32_t entries = kind == 12 ? fat * 1024 / 3 : kind == 16 ? fat * 256 : fat * 128;
    if (entries >= clusters) return fat;
    fat += grow;
    // Stops before the unsigned count could wrap below zero.
    if (clusters <= drop) return fat;
    clusters -= drop;
  }
}

int FatLayoutWith(int kind, uint32_t sectors, uint8_t secPerClus, FatLayout* out) {
  FatLayout l{};
  l.kind = uint8_t(kind);
  l.secPerClus = secPerClus;
  l.reserved = kind == 32 ? 32 : 1;
  l.rootEntries = kind == 32 ? 0 : 512;
  l.rootSectors = kind == 32 ? secPerClus : 32;
  l.totalSectors = sectors;
  // Leaves room for one sector in each FAT and one of data, and keeps the subtraction below from
  // wrapping.
  if (sectors <= uint32_t(l.reserved) + l.rootSectors + 2) return FORMAT_TOO_SMALL;
  uint32_t avail = sectors - l.reserved - l.rootSectors;
  // Far past the kind's range: the FATs cannot bring it back (and the FAT
  // size need not be counted out).
  if (avail / secPerClus / 2 > MaxClusters(kind)) return FORMAT_TOO_LARGE;
  l.fatSectors = ComputeFatSize(kind, sectors, l.reserved, l.rootSectors, secPerClus);
  uint32_t system = l.reserved + 2 * l.fatSectors + l.rootSectors;
  if (l.fatSectors == 0 || system >= sectors) return FORMAT_TOO_SMALL;
  // FAT32's root directory cluster is cluster 2, part of the data area.
  uint32_t dataStart = kind == 32 ? system - l.rootSectors : system;
  // Rounds down, so a partial cluster at the end stays unused.
  l.clusters = (sectors - dataStart) / secPerClus;
  l.systemSectors = system;
  if (l.clusters < MinClusters(kind)) return FORMAT_TOO_SMALL;
  if (l.clusters > MaxClusters(kind)) return FORMAT_TOO_LARGE;
  // FAT16's size field is 16 bits.
  if (kind != 32 && l.fatSectors > 0xFFFF) return FORMAT_TOO_LARGE;
  *out = l;
  return FORMAT_OK;
}

// Searches in one direction only, doubling or halving from the table's size. It ends at the first
// size that no longer gives the same refusal, and out is filled only on success.
int ChooseFatLayout(uint16_t effId, uint32_t sectors, FatLayout* out) {
  int kind = FatKindForType(effId, sectors);
  uint8_t spc = DefaultSecPerClus(kind, sectors);
  int r = FatLayoutWith(kind, sectors, spc, out);
  if (r == FORMAT_TOO_LARGE) {
    while (r == FORMAT_TOO_LARGE && spc < FAT_MAX_SEC_PER_CLUS) r = FatLayoutWith(kind, sectors, spc *= 2, out);
  } else if (r == FORMAT_TOO_SMALL) {
    while (r == FORMAT_TOO_SMALL && spc > 1) r = FatLayoutWith(kind, sectors, spc /= 2, out);
  }
  return r;
}

void BuildFatBootSector(const FatLayout* l, const FatFormatTarget* t, uint8_t* s) {
  ZeroBytes(s, 512);
  bool f32 = l->kind == 32;
  s[0] = 0xEB;
  // The jump must land on the stub at tail + 26: 2 + 3Ch = 3Eh for FAT12/16, 2 + 58h = 5Ah for
  // FAT32.
  s[1] = f32 ? 0x58 : 0x3C;
  s[2] = 0x90;
  Copy(s + 3, "MSWIN4.1", 8);
  Put16(s + 0x0B, 512);
  s[0x0D] = l->secPerClus;
  Put16(s + 0x0E, l->reserved);
  s[0x10] = 2;
  Put16(s + 0x11, l->rootEntries);
  s[0x15] = 0xF8;
  // FAT32 keeps this 16-bit field zero and stores its FAT size at 24h instead.
  if (!f32) Put16(s + 0x16, l->fatSectors);
  Put16(s + 0x18, t->sectorsPerTrack);
  Put16(s + 0x1A, t->heads);
  Put32(s + 0x1C, t->hiddenSectors);
  Put32(s + 0x20, l->totalSectors);
  uint32_t tail = 0x24;
  if (f32) {
    Put32(s + 0x24, l->fatSectors);
    Put32(s + 0x2C, 2);
    // FSInfo in sector 1 and the backup boot sector in 6 must match where SystemSector puts them.
    Put16(s + 0x30, 1);
    Put16(s + 0x32, 6);
    tail = 0x40;
  }
  s[tail] = 0x80;
  s[tail + 2] = 0x29;
  Put32(s + tail + 3, t->volumeId);
  Copy(s + tail + 7, "NO NAME    ", 11);
  Copy(s + tail + 18, f32 ? "FAT32   " : "FAT16   ", 8);
  // Turns the 6 of "FAT16" into a 2.
  if (l->kind == 12) s[tail + 22] = '2';
  uint32_t code = tail + 26;
  CodeBytesTo(CodeSegment(), s + code, FatBootStub, FAT_BOOT_STUB_SIZE);
  s[code + FAT_BOOT_STUB_TEXT_OPERAND] = uint8_t(s[code + FAT_BOOT_STUB_TEXT_OPERAND] + code);
  s[510] = 0x55;
  s[511] = 0xAA;
}

void BuildFreshFsInfo(const FatLayout* l, uint8_t* s) {
  ZeroBytes(s, 512);
  Put32(s, 0x41615252u);
  Put32(s + 0x1E4, 0x61417272u);
  Put32(s + 0x1E8, l->clusters - 1);  // all but the root directory's cluster
  Put32(s + 0x1EC, 3);
  s[510] = 0x55;
  s[511] = 0xAA;
}

namespace {

// The content of system-area sector n (zeros unless set here).
void SystemSector(const FatLayout* l, const FatFormatTarget* t, uint32_t n, uint8_t* s) {
  uint32_t fat2 = l->reserved + l->fatSectors;
  if (n == l->reserved || n == fat2) {
    s[0] = 0xF8;
    s[1] = s[2] = 0xFF;
    // Two reserved entries fill three bytes in FAT12 but four in FAT16.
    if (l->kind == 16) s[3] = 0xFF;
    if (l->kind == 32) {
      Put32(s, 0x0FFFFFF8u);
      Put32(s + 4, 0x0FFFFFFFu);
      Put32(s + 8, 0x0FFFFFFFu);  // the root directory's cluster 2 ends its chain
    }
    return;
  }
  if (l->kind != 32) {
    if (n == 0) BuildFatBootSector(l, t, s);
    return;
  }
  // Sectors 0 to 5 and their backup at 6 to 11 share one pattern, so n % 6 picks the content:
  // sector 7 gets FSInfo like sector 1.
  if (n >= 12) return;
  uint32_t k = n % 6;
  if (k == 0) BuildFatBootSector(l, t, s);
  else if (k == 1) BuildFreshFsInfo(l, s);
  else if (k == 2) { s[510] = 0x55; s[511] = 0xAA; }
}

}  // namespace

int WriteFatVolume(const FatLayout* l, const FatFormatTarget* t, SectorWriteFn write, void* ctx,
                   uint32_t* written) {
  uint32_t done = 0;
  int r = 0;
  for (uint32_t n = 0; n < l->systemSectors; n += FORMAT_CHUNK) {
    uint32_t count = l->systemSectors - n < FORMAT_CHUNK ? l->systemSectors - n : FORMAT_CHUNK;
    // SystemSector sets only the nonzero bytes, so the previous piece must be cleared each time.
    ZeroBytes(FatWorkArea, sizeof FatWorkArea);
    for (uint32_t i = 0; i < count; ++i) SystemSector(l, t, n + i, FatWorkArea + i * 512);
    if (write(ctx, t->start + n, count, FatWorkArea)) { r = -1; break; }
    done += count;
  }
  if (written) *written = done;
  return r;
}

}  // namespace kv
