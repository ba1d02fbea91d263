// The first hard disk as Tandrel uses it: its geometry (the INT 13h
// extensions when they are there, else the BIOS geometry of AH=08h), sector
// transfers over INT 13h with retries, and the 126-sector disk data block
// in the DOS memory that the packet-driver binding allocated.
#pragma once
#include <stdint.h>

#include <rt/far.h>

#include "cloner/logic/geometry.h"
#include "cloner/logic/io.h"

namespace tandrel {

class BiosDisk final : public cloner::SectorDevice {
 public:
  static constexpr uint8_t kDrive = 0x80;
  static constexpr int kTries = 3;

  // Finds the extensions and the geometry. False (and why in `why`) when
  // the BIOS reports nothing usable: no disk, no heads, no sectors or no
  // size; nothing is divided by a value that was not checked.
  bool Probe(cloner::GeometryCheck* why = nullptr);
  const cloner::DiskGeometry& geometry() const { return geo_; }
  bool extensions() const { return ext_; }

  bool ReadSectors(uint32_t lba, uint16_t count, void* buffer) override {
    return Transfer(false, lba, count, rt::far_of(buffer));
  }
  bool WriteSectors(uint32_t lba, uint16_t count, const void* buffer) override {
    return Transfer(true, lba, count, rt::far_of(buffer));
  }
  // count (1..127) sectors between the disk and a far buffer: the extended
  // form when present, else CHS with the BIOS geometry (a sector beyond
  // cylinder 1023 is refused). Each failed attempt is followed by a reset.
  bool Transfer(bool write, uint32_t lba, uint16_t count, rt::FarPtr buffer);

 private:
  bool ext_ = false;
  cloner::DiskGeometry geo_{};
  uint32_t chsHeads_ = 0, chsSectors_ = 0;  // AH=08h, for the CHS form
};

// The disk data block at wBlockSegment:0 (64,512 bytes).
class FarBlock final : public cloner::BlockStore {
 public:
  explicit FarBlock(BiosDisk& disk) : disk_(disk) {}
  // The second buffer for reading ahead (the sender's); without it the
  // block is read in turn. FreeAhead gives it back.
  bool AllocateAhead();
  void FreeAhead();
  bool ReadAhead(uint32_t lba, uint16_t count) override;
  void SwapAhead() override;
  bool ReadBlock(uint32_t lba, uint16_t count) override;
  bool WriteBlock(uint32_t lba, uint16_t count) override;
  void ClearBlock() override;
  void ClearPacket(uint8_t index) override;
  void GetPacket(uint8_t index, uint8_t* to1024) override;
  void GetSecondPacket(uint8_t index, uint8_t* to1024) override;
  void PutPacket(uint8_t index, const uint8_t* from1024) override;

 private:
  static rt::FarPtr At(uint8_t index);
  BiosDisk& disk_;
  uint16_t ahead_ = 0;  // the second buffer's segment (0: none)
};

}  // namespace tandrel
