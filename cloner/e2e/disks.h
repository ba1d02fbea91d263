// Disk images for clone runs: the sender's disk made with sfdisk, mkfs.fat
// and mtools, and receivers' disks filled with a pattern of their sector
// numbers, so that any sector a receiver wrote by mistake shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vpc/disk.h"

namespace e2e {

// Runs a shell command with /usr/sbin on PATH and mtools' size check off;
// answers its standard output and error, status gets the exit status.
std::string Shell(const std::string& cmd, int* status = nullptr);
// True when sfdisk, mkfs.fat, fsck.fat and mtools are installed.
bool HaveDiskTools();

struct Partition {
  int number;      // as sfdisk numbers it: 1..4 primary, 5.. logical
  uint32_t start;  // LBA
  uint32_t size;   // sectors
  uint8_t type;
  bool fat;        // formatted with mkfs.fat
};

// A file put on a FAT partition, and where its bytes are on the host.
struct HostFile {
  int partition;         // Partition::number
  std::string dos_path;  // "::/SUB/A.BIN"
  std::string host_path;
};

struct SenderDisk {
  std::string path;
  uint32_t sectors = 0;
  vpc::Geometry geometry;
  std::vector<Partition> parts;
  std::vector<HostFile> files;
  std::string error;  // the command that failed, with its output; empty when made
  const Partition* part(int number) const;
};

// The layouts the tests use, on a disk of geometry.cylinders x heads x
// sectors (16 heads and 63 sectors per track unless changed).
enum class Layout {
  // A primary FAT32 at the start (34 MB), then an extended partition
  // holding a FAT16 logical drive (8 MB) and an unformatted (type 83h)
  // logical drive of one cylinder; 97 cylinders (47.7 MB).
  kFull,
  // One primary FAT16 of 5.9 MB on a 16-cylinder disk (7.9 MB): for the
  // cases that need a transfer but not every kind of partition.
  kSmall,
  // No primary partition: an extended partition over the 16-cylinder disk
  // whose first EBR lost its drive (only its link is left), and a FAT16
  // logical drive of 5.9 MB behind the second EBR.
  kLogical,
};

// Builds the sender's disk at dir/name with a few files of random bytes
// (kept in the folder dir/name.files). When a tool fails, error says which
// and path is empty.
SenderDisk MakeSenderDisk(const std::string& dir, const std::string& name, Layout layout, uint32_t seed = 1);

// The pattern every sector `lba` of a receiver's disk holds before a clone.
void PatternSector(uint64_t lba, uint8_t* out512);
// A receiver's disk of `sectors` sectors filled with the pattern.
bool MakePatternDisk(const std::string& path, uint64_t sectors);

// dir/sender.img: `mb` megabytes of random bytes in one partition of type
// 83h at sector 63 (copied whole by the range scan, so every data packet
// is full), on a disk one cylinder larger; its sectors and geometry.
std::string MakeRandomDisk(const std::string& dir, unsigned mb, uint32_t& sectors, vpc::Geometry& g);

// The geometry the standard disks are made for, with `cylinders`.
inline vpc::Geometry Chs(uint32_t cylinders, uint32_t heads = 16, uint32_t sectors = 63) {
  return vpc::Geometry{cylinders, heads, sectors};
}

}  // namespace e2e
