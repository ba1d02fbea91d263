// Helpers of the partition editor's host tests: a scratch folder, image
// disks behind the stand-in INT 13h, the tools that check the results.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fakebios.h"
#include "kv/disk.h"
#include "kv/partlist.h"
#include "kv/tables.h"

namespace editfx {

namespace fs = std::filesystem;

// Runs a shell command; its exit status and output (stdout and stderr).
struct Run {
  int status;
  std::string out;
};
Run Sh(const std::string& command);
bool Have(const std::string& program);

// Byte helpers.
uint32_t Rd32(const uint8_t* p);
void Wr32(uint8_t* p, uint32_t v);
// A table entry in a sector image (slot 0-3).
void PutEntry(std::vector<uint8_t>& sector, int slot, uint8_t boot, uint8_t type, uint32_t start, uint32_t size,
              uint32_t heads = 16, uint32_t spt = 63, uint32_t base = 0);

// sfdisk -d of an image: "start size type [*]" per partition, in its order.
std::vector<std::string> SfdiskDump(const fs::path& image);

class EditorTest : public ::testing::Test {
 protected:
  fs::path dir;
  kv::PartList list{};
  void SetUp() override;
  void TearDown() override;
  // Adds hard disk 80h + n (sparse image "disk<n>.img"), detects all disks
  // and makes the first the work disk.
  int AddDisk(uint32_t cylinders, uint32_t heads, uint32_t spt, bool extensions = true);
  fs::path Image(int disk) const;
  kv::DiskObject* Disk(int n = 0) { return kv::HardDisk(n + 1); }
  // Reads the work disk's tables into list (strict).
  uint16_t Read(int disk = 0);
  // Sectors whose bytes differ from before their first write since
  // fakebios::ClearStats: (LBA, offsets that changed).
  std::vector<std::pair<uint64_t, std::vector<int>>> Changed(int disk = 0);
  std::string Layout();
};

}  // namespace editfx
