// Disk records of the PC platform, shared by the cloner, the partition
// manager and the boot manager: the partition-table sector (MBR, EBR) with
// its 16-byte entries, the FAT boot sector, the drive-parameter record of
// the INT 13h extensions and their disk address packet, and the CHS
// address of the classic INT 13h calls.
//
// Every multi-byte field is little-endian; a sector is 512 bytes. The
// helpers here are the arithmetic that belongs to the formats themselves
// (CHS packing, the EBR chain's bases, the boot signature); what a program
// does with the records lives with the program.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace common {

constexpr uint32_t SECTOR_SIZE = 512;

// ---------------------------------------------------------------------------
// Partition tables

struct __attribute__((packed)) PARTITION_ENTRY {
  uint8_t bBootFlag;       // 80h active, 00h not active
  uint8_t bStartHead;
  uint8_t bStartSector;    // bits 0-5 sector (1-63), bits 6-7 cylinder bits 8-9
  uint8_t bStartCyln;      // cylinder bits 0-7
  uint8_t bSystemID;       // partition type
  uint8_t bEndHead;
  uint8_t bEndSector;
  uint8_t bEndCyln;
  uint32_t dwStartSector;  // first sector, relative to the table's base (below)
  uint32_t dwSectorCount;
};
static_assert(sizeof(PARTITION_ENTRY) == 16);
static_assert(offsetof(PARTITION_ENTRY, bBootFlag) == 0);
static_assert(offsetof(PARTITION_ENTRY, bStartHead) == 1);
static_assert(offsetof(PARTITION_ENTRY, bStartSector) == 2);
static_assert(offsetof(PARTITION_ENTRY, bStartCyln) == 3);
static_assert(offsetof(PARTITION_ENTRY, bSystemID) == 4);
static_assert(offsetof(PARTITION_ENTRY, bEndHead) == 5);
static_assert(offsetof(PARTITION_ENTRY, bEndSector) == 6);
static_assert(offsetof(PARTITION_ENTRY, bEndCyln) == 7);
static_assert(offsetof(PARTITION_ENTRY, dwStartSector) == 8);
static_assert(offsetof(PARTITION_ENTRY, dwSectorCount) == 12);

constexpr uint8_t BOOT_FLAG_ACTIVE = 0x80;

// The boot signature: bytes 55h AAh at offset 510, read as a word.
constexpr uint16_t BOOT_SIGNATURE = 0xAA55;
constexpr size_t BOOT_SIGNATURE_OFFSET = 510;

// MBR: sector 0 of a hard disk. An EBR (the table sector at the head of each
// logical drive) has the same layout: entry 1 the logical drive, entry 2 the
// link to the next EBR (type 05h or 0Fh; 00h ends the chain), entries 3 and 4
// unused.
struct __attribute__((packed)) MBR {
  uint8_t bBootCode[446];
  PARTITION_ENTRY PartitionTable[4];  // entry 1 first
  uint16_t wSignature;                // BOOT_SIGNATURE
};
static_assert(sizeof(MBR) == SECTOR_SIZE);
static_assert(offsetof(MBR, PartitionTable) == 0x1BE);
static_assert(offsetof(MBR, wSignature) == BOOT_SIGNATURE_OFFSET);
using EBR = MBR;

// The partition manager keeps the former type byte of an entry it hides (as
// type 26h) in the same table sector at 1ACh + entry index (0-3); 1A0h + index
// is read as a fallback.
constexpr size_t SAVED_TYPE_OFFSET = 0x1AC;
constexpr size_t SAVED_TYPE_FALLBACK_OFFSET = 0x1A0;

inline bool HasBootSignature(const void* sector) {
  const uint8_t* p = static_cast<const uint8_t*>(sector);
  return p[BOOT_SIGNATURE_OFFSET] == 0x55 && p[BOOT_SIGNATURE_OFFSET + 1] == 0xAA;
}

// Partition types the cloner tells apart (the partition manager's full list
// is its own).
constexpr uint8_t PART_EMPTY = 0x00;
constexpr uint8_t PART_FAT16_SMALL = 0x04;
constexpr uint8_t PART_EXTENDED = 0x05;
constexpr uint8_t PART_FAT16 = 0x06;
constexpr uint8_t PART_FAT32 = 0x0B;
constexpr uint8_t PART_FAT32_LBA = 0x0C;
constexpr uint8_t PART_EXTENDED_LBA = 0x0F;

constexpr bool IsExtendedType(uint8_t id) { return id == PART_EXTENDED || id == PART_EXTENDED_LBA; }
constexpr bool IsFat16Type(uint8_t id) { return id == PART_FAT16_SMALL || id == PART_FAT16; }
constexpr bool IsFat32Type(uint8_t id) { return id == PART_FAT32 || id == PART_FAT32_LBA; }

// Bases of dwStartSector along an extended-partition chain:
// - in the MBR: absolute;
// - entry 1 of an EBR (the logical drive): relative to that EBR;
// - entry 2 of an EBR (the link): relative to the first EBR of the chain,
//   which lies at the MBR's extended entry's start.
// Both answer false when the sum passes 2^32 - 1 (a damaged table), instead
// of wrapping onto the start of the disk.
inline bool LogicalDriveLba(uint32_t ebrLba, const PARTITION_ENTRY& drive, uint32_t& lba) {
  uint32_t rel = drive.dwStartSector;
  if (rel > 0xFFFFFFFFu - ebrLba) return false;
  lba = ebrLba + rel;
  return true;
}
inline bool NextEbrLba(uint32_t firstEbrLba, const PARTITION_ENTRY& link, uint32_t& lba) {
  uint32_t rel = link.dwStartSector;
  if (rel > 0xFFFFFFFFu - firstEbrLba) return false;
  lba = firstEbrLba + rel;
  return true;
}

// ---------------------------------------------------------------------------
// CHS addresses

// An unpacked CHS address: cylinder 0-1023, head 0-255, sector 1-63.
struct CHS_ADDRESS {
  uint16_t wCyln;
  uint8_t bHead;
  uint8_t bSector;
  constexpr bool operator==(const CHS_ADDRESS&) const = default;
};

constexpr uint16_t CHS_MAX_CYLINDER = 1023;
constexpr uint32_t CHS_MAX_HEADS = 256;
constexpr uint32_t CHS_MAX_SECTORS = 63;

// A geometry that CHS addressing can express (and divide by).
constexpr bool ChsGeometryValid(uint32_t heads, uint32_t sectorsPerTrack) {
  return heads >= 1 && heads <= CHS_MAX_HEADS && sectorsPerTrack >= 1 && sectorsPerTrack <= CHS_MAX_SECTORS;
}

// The CHS address of a sector when CHS can address it (cylinder at most
// 1023), with heads H and sectors per track S: sector = lba mod S + 1,
// head = (lba div S) mod H, cylinder = lba div (S x H). Answers false, and
// leaves chs alone, for a geometry CHS cannot express or a cylinder above
// 1023: such a sector has no CHS address (it is never wrapped onto a low
// cylinder).
constexpr bool AddressableChsOf(uint32_t lba, uint32_t heads, uint32_t sectorsPerTrack, CHS_ADDRESS& chs) {
  if (!ChsGeometryValid(heads, sectorsPerTrack)) return false;
  uint32_t track = lba / sectorsPerTrack;
  uint32_t cyl = track / heads;
  if (cyl > CHS_MAX_CYLINDER) return false;
  chs.wCyln = uint16_t(cyl);
  chs.bHead = uint8_t(track % heads);
  chs.bSector = uint8_t(lba % sectorsPerTrack + 1);
  return true;
}

constexpr uint32_t ChsToLba(const CHS_ADDRESS& chs, uint32_t heads, uint32_t sectorsPerTrack) {
  return (uint32_t(chs.wCyln) * heads + chs.bHead) * sectorsPerTrack + chs.bSector - 1;
}

// The highest CHS address of a geometry: what a partition entry holds for a
// sector beyond cylinder 1023.
constexpr CHS_ADDRESS ChsMaximum(uint32_t heads, uint32_t sectorsPerTrack) {
  return CHS_ADDRESS{CHS_MAX_CYLINDER, uint8_t(heads - 1), uint8_t(sectorsPerTrack)};
}

// The CHS address a partition entry records for a sector: its own address,
// or the maximum when it lies beyond cylinder 1023. False for a geometry CHS
// cannot express.
constexpr bool EntryChsOf(uint32_t lba, uint32_t heads, uint32_t sectorsPerTrack, CHS_ADDRESS& chs) {
  if (!ChsGeometryValid(heads, sectorsPerTrack)) return false;
  if (!AddressableChsOf(lba, heads, sectorsPerTrack, chs)) chs = ChsMaximum(heads, sectorsPerTrack);
  return true;
}

// The three CHS bytes of a partition entry (head, sector with cylinder bits
// 8-9 in bits 6-7, cylinder bits 0-7). A cylinder above 1023 is stored as
// 1023, never as its low 10 bits.
constexpr void PackChs(const CHS_ADDRESS& chs, uint8_t& head, uint8_t& sector, uint8_t& cyln) {
  uint16_t c = chs.wCyln > CHS_MAX_CYLINDER ? CHS_MAX_CYLINDER : chs.wCyln;
  head = chs.bHead;
  sector = uint8_t((chs.bSector & 0x3F) | ((c >> 8) << 6));
  cyln = uint8_t(c);
}
constexpr CHS_ADDRESS UnpackChs(uint8_t head, uint8_t sector, uint8_t cyln) {
  return CHS_ADDRESS{uint16_t((sector & 0xC0) << 2 | cyln), head, uint8_t(sector & 0x3F)};
}

constexpr CHS_ADDRESS StartChs(const PARTITION_ENTRY& e) { return UnpackChs(e.bStartHead, e.bStartSector, e.bStartCyln); }
constexpr CHS_ADDRESS EndChs(const PARTITION_ENTRY& e) { return UnpackChs(e.bEndHead, e.bEndSector, e.bEndCyln); }
constexpr void SetStartChs(PARTITION_ENTRY& e, const CHS_ADDRESS& chs) {
  uint8_t h = 0, s = 0, c = 0;
  PackChs(chs, h, s, c);
  e.bStartHead = h;
  e.bStartSector = s;
  e.bStartCyln = c;
}
constexpr void SetEndChs(PARTITION_ENTRY& e, const CHS_ADDRESS& chs) {
  uint8_t h = 0, s = 0, c = 0;
  PackChs(chs, h, s, c);
  e.bEndHead = h;
  e.bEndSector = s;
  e.bEndCyln = c;
}

// CX of INT 13h AH=02h/03h: CH = cylinder bits 0-7, CL bits 0-5 = sector,
// CL bits 6-7 = cylinder bits 8-9 (DH = head, DL = drive). The address must
// come from AddressableChsOf (cylinder at most 1023).
constexpr uint16_t ChsToCx(const CHS_ADDRESS& chs) {
  return uint16_t((chs.wCyln & 0xFF) << 8 | (chs.wCyln >> 8 & 3) << 6 | (chs.bSector & 0x3F));
}

// The geometry in the result of INT 13h AH=08h: CH and CL bits 6-7 the
// highest cylinder, CL bits 0-5 the highest sector (= sectors per track), DH
// the highest head. Counts, not highest numbers; a BIOS answering sector 0
// gives sectors 0, which ChsGeometryValid refuses.
struct BIOS_GEOMETRY {
  uint32_t dwCyln;
  uint32_t dwHead;
  uint32_t dwSectorPerTrack;
};
constexpr BIOS_GEOMETRY DecodeAh08Geometry(uint8_t ch, uint8_t cl, uint8_t dh) {
  return BIOS_GEOMETRY{(uint32_t(cl & 0xC0) << 2 | ch) + 1u, uint32_t(dh) + 1u, uint32_t(cl & 0x3F)};
}

// ---------------------------------------------------------------------------
// FAT boot sector, under the names of the published FAT file-system
// documentation. Offsets 0-35 are common to FAT12/16/32; from 24h on the
// FAT12/16 and the FAT32 forms differ.

struct __attribute__((packed)) FAT16_BOOT_TAIL {  // at 24h
  uint8_t BS_DrvNum;         // 24h
  uint8_t BS_Reserved1;      // 25h
  uint8_t BS_BootSig;        // 26h: 29h when the next three fields are present
  uint32_t BS_VolID;         // 27h
  char BS_VolLab[11];        // 2Bh
  char BS_FilSysType[8];     // 36h
  uint8_t BS_BootCode[448];  // 3Eh
};
static_assert(sizeof(FAT16_BOOT_TAIL) == 510 - 0x24);
static_assert(offsetof(FAT16_BOOT_TAIL, BS_VolID) == 0x27 - 0x24);
static_assert(offsetof(FAT16_BOOT_TAIL, BS_VolLab) == 0x2B - 0x24);
static_assert(offsetof(FAT16_BOOT_TAIL, BS_FilSysType) == 0x36 - 0x24);
static_assert(offsetof(FAT16_BOOT_TAIL, BS_BootCode) == 0x3E - 0x24);

struct __attribute__((packed)) FAT32_BOOT_TAIL {  // at 24h
  uint32_t BPB_FATSz32;      // 24h: all 32 bits count
  uint16_t BPB_ExtFlags;     // 28h
  uint16_t BPB_FSVer;        // 2Ah
  uint32_t BPB_RootClus;     // 2Ch
  uint16_t BPB_FSInfo;       // 30h
  uint16_t BPB_BkBootSec;    // 32h
  uint8_t BPB_Reserved[12];  // 34h
  uint8_t BS_DrvNum;         // 40h
  uint8_t BS_Reserved1;      // 41h
  uint8_t BS_BootSig;        // 42h
  uint32_t BS_VolID;         // 43h
  char BS_VolLab[11];        // 47h
  char BS_FilSysType[8];     // 52h
  uint8_t BS_BootCode[420];  // 5Ah
};
static_assert(sizeof(FAT32_BOOT_TAIL) == 510 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BPB_ExtFlags) == 0x28 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BPB_FSVer) == 0x2A - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BPB_RootClus) == 0x2C - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BPB_FSInfo) == 0x30 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BPB_BkBootSec) == 0x32 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BS_DrvNum) == 0x40 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BS_BootSig) == 0x42 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BS_VolID) == 0x43 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BS_VolLab) == 0x47 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BS_FilSysType) == 0x52 - 0x24);
static_assert(offsetof(FAT32_BOOT_TAIL, BS_BootCode) == 0x5A - 0x24);

struct __attribute__((packed)) FAT_BOOT_SECTOR {
  uint8_t BS_jmpBoot[3];    // 00h
  char BS_OEMName[8];       // 03h
  uint16_t BPB_BytsPerSec;  // 0Bh
  uint8_t BPB_SecPerClus;   // 0Dh
  uint16_t BPB_RsvdSecCnt;  // 0Eh
  uint8_t BPB_NumFATs;      // 10h
  uint16_t BPB_RootEntCnt;  // 11h: FAT12/16 root entries, 32 bytes each
  uint16_t BPB_TotSec16;    // 13h
  uint8_t BPB_Media;        // 15h
  uint16_t BPB_FATSz16;     // 16h
  uint16_t BPB_SecPerTrk;   // 18h
  uint16_t BPB_NumHeads;    // 1Ah
  uint32_t BPB_HiddSec;     // 1Ch
  uint32_t BPB_TotSec32;    // 20h
  union {
    FAT16_BOOT_TAIL fat16;  // FAT12 and FAT16
    FAT32_BOOT_TAIL fat32;
  };
  uint16_t Signature_word;  // 1FEh: BOOT_SIGNATURE
};
static_assert(sizeof(FAT_BOOT_SECTOR) == SECTOR_SIZE);
static_assert(offsetof(FAT_BOOT_SECTOR, BS_OEMName) == 0x03);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_BytsPerSec) == 0x0B);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_SecPerClus) == 0x0D);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_RsvdSecCnt) == 0x0E);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_NumFATs) == 0x10);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_RootEntCnt) == 0x11);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_TotSec16) == 0x13);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_Media) == 0x15);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_FATSz16) == 0x16);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_SecPerTrk) == 0x18);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_NumHeads) == 0x1A);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_HiddSec) == 0x1C);
static_assert(offsetof(FAT_BOOT_SECTOR, BPB_TotSec32) == 0x20);
static_assert(offsetof(FAT_BOOT_SECTOR, fat16) == 0x24);
static_assert(offsetof(FAT_BOOT_SECTOR, fat32) == 0x24);
static_assert(offsetof(FAT_BOOT_SECTOR, Signature_word) == BOOT_SIGNATURE_OFFSET);

constexpr uint8_t FAT_EXT_BOOT_SIG = 0x29;

// Reserved entries at the head of the first FAT: FAT16 begins with the u32
// FFFFFFF8h (0FFFFFF8h is accepted too), FAT32 with 0FFFFFF8h, 0FFFFFFFh
// (or FFFFFFF8h, FFFFFFFFh). Entry n describes cluster n; 0 is free.
constexpr uint32_t FAT16_HEAD = 0xFFFFFFF8u;
constexpr uint32_t FAT16_HEAD_ALT = 0x0FFFFFF8u;
constexpr uint32_t FAT32_HEAD0 = 0x0FFFFFF8u;
constexpr uint32_t FAT32_HEAD1 = 0x0FFFFFFFu;
constexpr uint32_t FAT32_HEAD0_ALT = 0xFFFFFFF8u;
constexpr uint32_t FAT32_HEAD1_ALT = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// INT 13h extensions

// Drive parameters of AH=48h (DL = drive, DS:SI = record). The caller
// presets wInfo_Size with the size it offers: 26 here.
struct __attribute__((packed)) DISK_SIZE_TYPE {
  uint16_t wInfo_Size = 26;
  uint16_t wFlags = 0;
  uint32_t dwCyln = 0;             // a count
  uint32_t dwHead = 0;             // a count
  uint32_t dwSectorPerTrack = 0;
  uint32_t dwSectorLow = 0;        // total sectors, low 32 bits (the only half used)
  uint32_t dwSectorHigh = 0;
  uint16_t wSector_Size = 0;       // bytes per sector
};
static_assert(sizeof(DISK_SIZE_TYPE) == 26);
static_assert(offsetof(DISK_SIZE_TYPE, wFlags) == 2);
static_assert(offsetof(DISK_SIZE_TYPE, dwCyln) == 4);
static_assert(offsetof(DISK_SIZE_TYPE, dwHead) == 8);
static_assert(offsetof(DISK_SIZE_TYPE, dwSectorPerTrack) == 12);
static_assert(offsetof(DISK_SIZE_TYPE, dwSectorLow) == 16);
static_assert(offsetof(DISK_SIZE_TYPE, dwSectorHigh) == 20);
static_assert(offsetof(DISK_SIZE_TYPE, wSector_Size) == 24);

// The 30-byte form (preset 1Eh): four more bytes after wSector_Size, which
// nothing in the system interprets.
struct __attribute__((packed)) DISK_SIZE_TYPE_30 {
  DISK_SIZE_TYPE base{30};
  uint8_t bExtra[4] = {0, 0, 0, 0};
};
static_assert(sizeof(DISK_SIZE_TYPE_30) == 30);
static_assert(offsetof(DISK_SIZE_TYPE_30, bExtra) == 26);

// Disk address packet of AH=42h (read) and AH=43h (write, AL = 0), DS:SI.
struct __attribute__((packed)) DISK_ADDRESS_PACKET {
  uint8_t bPacketSize = 0x10;
  uint8_t bReserved = 0;
  uint16_t wBlockCount = 0;
  uint16_t wBufferOff = 0;
  uint16_t wBufferSeg = 0;
  uint32_t dwLbaLow = 0;
  uint32_t dwLbaHigh = 0;  // always 0 in this system
};
static_assert(sizeof(DISK_ADDRESS_PACKET) == 16);
static_assert(offsetof(DISK_ADDRESS_PACKET, bReserved) == 1);
static_assert(offsetof(DISK_ADDRESS_PACKET, wBlockCount) == 2);
static_assert(offsetof(DISK_ADDRESS_PACKET, wBufferOff) == 4);
static_assert(offsetof(DISK_ADDRESS_PACKET, wBufferSeg) == 6);
static_assert(offsetof(DISK_ADDRESS_PACKET, dwLbaLow) == 8);
static_assert(offsetof(DISK_ADDRESS_PACKET, dwLbaHigh) == 12);

}  // namespace common
