// The geometry of the first hard disk as the BIOS reports it, checked before
// anything divides by it, and the CHS registers of a classic INT 13h
// transfer.
#pragma once
#include <stdint.h>

#include <common/disk.h>

namespace cloner {

struct DiskGeometry {
  uint32_t cylinders;
  uint32_t heads;            // 1..255
  uint32_t sectorsPerTrack;  // 1..63
  uint32_t totalSectors;     // > 0
};

enum class GeometryCheck : uint8_t {
  kOk,
  kCallFailed,   // carry set
  kBadHeads,     // 0 or above 255
  kBadSectors,   // sectors per track 0 or above 63
  kNoSize,       // total sectors 0, or beyond 32 bits
  kSectorSize,   // bytes per sector other than 512
};

// INT 13h AH=41h, BX = 55AAh: the extensions are usable when the carry is
// clear, BX came back as AA55h and CX bit 0 (the extended disk access
// calls 42h-44h, 47h, 48h) is set.
bool ExtensionsPresent(bool carry, uint16_t bx, uint16_t cx);

// INT 13h AH=48h into a DISK_SIZE_TYPE.
GeometryCheck GeometryFromExtParams(bool carry, const common::DISK_SIZE_TYPE& p, DiskGeometry& g);

// INT 13h AH=08h: CH, CL and DH of the result.
GeometryCheck GeometryFromAh08(bool carry, uint8_t ch, uint8_t cl, uint8_t dh, DiskGeometry& g);

// CX and DH of INT 13h AH=02h/03h for count (1..127) sectors from lba with
// the BIOS geometry heads x sectorsPerTrack. False when the geometry cannot
// be used, the count is 0 or too large, or any sector of the transfer lies
// beyond cylinder 1023 (it is refused, never wrapped onto a low cylinder).
bool ChsForTransfer(uint32_t lba, uint16_t count, uint32_t heads, uint32_t sectorsPerTrack, uint16_t& cx,
                    uint8_t& dh);

}  // namespace cloner
