/*
 * Turns the fields of a boot sector into sector and cluster counts, and decodes entries from raw
 * FAT sectors. The partition type first selects the FAT kind, which then decides how the layout is
 * computed and how wide an entry is. The layout in turn bounds the cluster count. Everything works
 * on bytes already in memory; nothing here reads a disk or keeps state.
 */
#include "fat.h"

namespace cloner {

namespace {

constexpr uint32_t kFat16MinClusters = 4085;   // fewer: a FAT12 volume
constexpr uint32_t kFat16MaxClusters = 65524;  // more: not a FAT16 volume
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5;

// Builds the value byte by byte, so p needs no alignment: F8h FFh gives FFF8h.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }

}  // namespace

bool FatKindOfType(uint8_t systemId, FatKind& kind) {
  if (common::IsFat16Type(systemId)) {
    kind = FatKind::kFat16;
    return true;
  }
  if (common::IsFat32Type(systemId)) {
    kind = FatKind::kFat32;
    return true;
  }
  return false;
}

// l is filled while the checks run, so after false it may hold a partial layout and must not be
// used.
bool FatLayoutOf(const common::FAT_BOOT_SECTOR& b, FatKind kind, FatLayout& l) {
  if (b.Signature_word != common::BOOT_SIGNATURE) return false;
  if (b.BPB_BytsPerSec != common::SECTOR_SIZE) return false;
  uint32_t spc = b.BPB_SecPerClus;
  if (spc == 0 || (spc & (spc - 1)) != 0) return false;
  if (b.BPB_RsvdSecCnt == 0 || b.BPB_NumFATs == 0) return false;
  l.kind = kind;
  l.reserved = b.BPB_RsvdSecCnt;
  l.fats = b.BPB_NumFATs;
  l.clusterSectors = spc;
  if (kind == FatKind::kFat16) {
    if (b.BPB_FATSz16 == 0) return false;
    l.fatSectors = b.BPB_FATSz16;
    // Rounds up to whole sectors: 512 entries of 32 bytes give 32 sectors, 513 give 33.
    l.rootSectors = (uint32_t(b.BPB_RootEntCnt) * 32 + common::SECTOR_SIZE - 1) / common::SECTOR_SIZE;
  } else {
    if (b.BPB_FATSz16 != 0 || b.fat32.BPB_FATSz32 == 0) return false;
    l.fatSectors = b.fat32.BPB_FATSz32;
    l.rootSectors = 0;
  }
  l.totalSectors = b.BPB_TotSec16 != 0 ? b.BPB_TotSec16 : b.BPB_TotSec32;
  if (l.totalSectors == 0) return false;
  // An overflowing sum sticks at FFFFFFFFh, which the next test refuses, as no 32-bit total
  // exceeds it; a wrapped sum could pass.
  l.dataStart = SatAdd(SatAdd(l.reserved, SatMul(l.fats, l.fatSectors)), l.rootSectors);
  if (l.dataStart >= l.totalSectors) return false;
  l.clusters = (l.totalSectors - l.dataStart) / spc;
  l.fatEntries = SatMul(l.fatSectors, FatEntriesPerSector(kind));
  // The FAT has at least one sector, hence 128 entries or more, so the subtraction cannot wrap.
  if (l.clusters == 0 || l.fatEntries - 2 < l.clusters) return false;
  if (kind == FatKind::kFat16 && (l.clusters < kFat16MinClusters || l.clusters > kFat16MaxClusters)) return false;
  if (kind == FatKind::kFat32 && l.clusters > kFat32MaxClusters) return false;
  return true;
}

uint32_t MaxClusters(const FatLayout& l) {
  uint32_t n = l.fatEntries - 2;
  uint32_t limit = l.kind == FatKind::kFat16 ? kFat16MaxClusters : kFat32MaxClusters;
  return n < limit ? n : limit;
}

bool FatHeadValid(const uint8_t* s, FatKind kind) {
  uint8_t media = s[0];
  if (media != 0xF0 && media < 0xF8) return false;
  if (kind == FatKind::kFat16) return Le16(s) == (0xFF00u | media) && (Le16(s + 2) | 0xC000u) == 0xFFFFu;
  return (Le32(s) & 0x0FFFFFFFu) == (0x0FFFFF00u | media) &&
         ((Le32(s + 4) | 0x0C000000u) & 0x0FFFFFFFu) == 0x0FFFFFFFu;
}

uint32_t FatEntry(const uint8_t* sector, FatKind kind, uint32_t i) {
  if (kind == FatKind::kFat16) return Le16(sector + 2 * i);
  return Le32(sector + 4 * i) & 0x0FFFFFFFu;
}

}  // namespace cloner
