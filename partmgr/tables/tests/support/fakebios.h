// A stand-in INT 13h for host tests of the partition editor: hard disks on
// sparse image files (so that sfdisk, fsck.fat and mtools can look at them
// afterwards) with a chosen geometry, the extensions on or off, failures at
// chosen sectors, and counts of what was asked.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakebios {

struct Disk {
  std::string path;           // the image file (created sparse when missing)
  uint32_t cylinders = 1024;  // physical
  uint32_t heads = 255;
  uint32_t sectorsPerTrack = 63;
  bool extensions = true;
  std::set<uint32_t> badReads, badWrites;  // LBAs that always fail
  int fd = -1;
  uint64_t sectors() const { return uint64_t(cylinders) * heads * sectorsPerTrack; }
};

struct Counts {
  uint64_t calls = 0;  // every INT 13h call
  uint64_t sectorsRead = 0, sectorsWritten = 0;
  uint64_t readCalls = 0, writeCalls = 0, resets = 0;
};

// The content each sector had before its first write since the last
// ClearStats (disk index, LBA): what a test compares against to see which
// bytes an operation changed.
std::map<std::pair<int, uint64_t>, std::vector<uint8_t>>& Before();

// Drops every disk (closing its file).
void Reset();
// Adds hard disk 80h + n (creating or opening its image); its index.
int AddDisk(const Disk& d);
Disk& DiskAt(int i);
Counts& Stats();
void ClearStats();
// Runs DetectDisks over the disks added so far.
void Detect();

// Whole-image helpers for tests.
std::vector<uint8_t> ReadSectors(int disk, uint64_t lba, uint32_t count);
void WriteSectors(int disk, uint64_t lba, const std::vector<uint8_t>& data);

}  // namespace fakebios
