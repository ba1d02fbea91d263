// Host harness for the redirector's core: a CD-ROM driver over an image in
// memory, a DOS swappable data area, DTA and SFT in rt::host_memory(), and
// helpers that issue the redirector calls as DOS would.
#pragma once
#include <cdredir/cd.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "internal.h"

namespace cdtest {

// Host-memory layout (linear addresses; segment = address >> 4, offset 0).
constexpr uint32_t kSda = 0x1000, kDta = 0x2000, kSft = 0x3000, kCds = 0x3400, kUser = 0x4000;

struct FakeDrive {
  std::vector<uint8_t> image;
  uint32_t reads = 0;           // READ LONG requests
  uint32_t sectors = 0;         // sectors they asked for
  uint32_t ioctls = 0;
  uint8_t media_answer = 1;     // answer to the media-changed request
  uint16_t media_status = 0x0100;
  std::set<uint32_t> bad;       // sectors that fail
};
extern FakeDrive fake;
extern uint32_t ticks;

inline rt::FarPtr At(uint32_t lin) { return rt::FarPtr(uint16_t(lin >> 4), uint16_t(lin & 15)); }

// One drive E: (unit 0) over fake.image.
struct Rig {
  std::unique_ptr<uint8_t[]> buffer{new uint8_t[cd::kBlock]};
  cd::Drive drive{};
  cd::DirNode nodes[cd::kNodesPerDrive];
  Rig();
};

void SetPath(const std::string& path);  // "\\E.\A.\DIR\FILE" into the first-filename buffer
// A redirector call as DOS makes it, and whether it was handed on.
struct Answer : cd::Call {
  bool pass;
};
Answer Call11(uint8_t al, uint16_t cx = 0);

struct Found {
  std::string name11;
  uint8_t attr;
  uint16_t time, date;
  uint32_t size;
  bool operator<(const Found& o) const { return name11 < o.name11; }
};
// Find first / next over a directory ("" = root, "A\B"), every entry; error in *err.
std::vector<Found> List(const std::string& dir, uint8_t attr, uint16_t* err = nullptr);
// Opens a file into the SFT; 0 or the error.
uint16_t Open(const std::string& path);
// Reads the whole open file in chunks of `chunk`; false on an error.
bool ReadAll(uint16_t chunk, std::string& out);

}  // namespace cdtest
