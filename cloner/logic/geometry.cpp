/*
 * Accepts a disk geometry only after checking it, and turns sector numbers into CHS registers.
 * Both BIOS paths test the carry flag first, then share one check of heads and sectors. They write
 * the result only when everything has passed, so a refused call leaves the caller's geometry as it
 * was.
 */
#include "geometry.h"

namespace cloner {

namespace {

GeometryCheck CheckShape(uint32_t heads, uint32_t sectors) {
  if (heads < 1 || heads > 255) return GeometryCheck::kBadHeads;
  if (sectors < 1 || sectors > common::CHS_MAX_SECTORS) return GeometryCheck::kBadSectors;
  return GeometryCheck::kOk;
}

}  // namespace

bool ExtensionsPresent(bool carry, uint16_t bx, uint16_t cx) { return !carry && bx == 0xAA55 && (cx & 1) != 0; }

GeometryCheck GeometryFromExtParams(bool carry, const common::DISK_SIZE_TYPE& p, DiskGeometry& g) {
  if (carry) return GeometryCheck::kCallFailed;
  GeometryCheck c = CheckShape(p.dwHead, p.dwSectorPerTrack);
  if (c != GeometryCheck::kOk) return c;
  if (p.dwSectorLow == 0 || p.dwSectorHigh != 0) return GeometryCheck::kNoSize;
  if (p.wSector_Size != common::SECTOR_SIZE) return GeometryCheck::kSectorSize;
  g = DiskGeometry{p.dwCyln, p.dwHead, p.dwSectorPerTrack, p.dwSectorLow};
  return GeometryCheck::kOk;
}

GeometryCheck GeometryFromAh08(bool carry, uint8_t ch, uint8_t cl, uint8_t dh, DiskGeometry& g) {
  if (carry) return GeometryCheck::kCallFailed;
  common::BIOS_GEOMETRY b = common::DecodeAh08Geometry(ch, cl, dh);
  GeometryCheck c = CheckShape(b.dwHead, b.dwSectorPerTrack);
  if (c != GeometryCheck::kOk) return c;
  // At most 1,024 x 255 x 63 sectors: no overflow.
  g = DiskGeometry{b.dwCyln, b.dwHead, b.dwSectorPerTrack, b.dwCyln * b.dwHead * b.dwSectorPerTrack};
  return GeometryCheck::kOk;
}

bool ChsForTransfer(uint32_t lba, uint16_t count, uint32_t heads, uint32_t sectorsPerTrack, uint16_t& cx,
                    uint8_t& dh) {
  if (count == 0 || count > 127 || heads > 255) return false;
  // Keeps the last sector's number from wrapping: FFFFFFFFh with a count of 2 would end at sector
  // 0.
  if (lba > 0xFFFFFFFFu - (count - 1u)) return false;
  common::CHS_ADDRESS first{}, last{};
  if (!common::AddressableChsOf(lba, heads, sectorsPerTrack, first)) return false;
  // Cylinders grow with the sector number, so testing the last sector as well as the first covers
  // the whole transfer.
  if (!common::AddressableChsOf(lba + count - 1u, heads, sectorsPerTrack, last)) return false;
  cx = common::ChsToCx(first);
  dh = first.bHead;
  return true;
}

}  // namespace cloner
