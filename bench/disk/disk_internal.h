// What the disk sources share and nobody else sees.
#pragma once
#include "vpc/disk.h"

namespace vpc {

struct Disks::Drive {
  uint8_t number = 0;
  bool floppy = false;
  std::unique_ptr<DiskImage> img;
  Geometry chs;        // as the CHS calls address it
  Geometry reported;   // as AH=48h reports it
  bool chs_valid = true;
  bool extensions = true;
  bool all_cylinders = false;
  uint8_t type = 0;    // floppy drive type 1-5
  bool changed = false;
  DiskTiming timing{};
  uint64_t total() const { return img->sectors(); }
};

}  // namespace vpc
