// Shared pieces of the disk tests: a flat guest memory, temporary image
// files whose sectors say which sector they are, and INT 13h call helpers.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vpc/disk.h"

namespace disktest {

namespace fs = std::filesystem;

struct FlatMemory : vpc::DiskMemory {
  std::vector<uint8_t> b = std::vector<uint8_t>(0x110000, 0);
  void read(uint32_t a, void* dst, size_t n) override {
    ASSERT_LE(a + n, b.size());
    std::memcpy(dst, b.data() + a, n);
  }
  void write(uint32_t a, const void* src, size_t n) override {
    ASSERT_LE(a + n, b.size());
    std::memcpy(b.data() + a, src, n);
  }
  uint32_t u32(uint32_t a) const { return b[a] | b[a + 1] << 8 | b[a + 2] << 16 | uint32_t(b[a + 3]) << 24; }
  uint16_t u16(uint32_t a) const { return uint16_t(b[a] | b[a + 1] << 8); }
};

// Sector n of a patterned image: its first 8 bytes hold n, the rest n & 0xFF ^ 0x5A.
inline void fill_sector(uint8_t* s, uint64_t n) {
  std::memset(s, int((n & 0xFF) ^ 0x5A), 512);
  for (int i = 0; i < 8; ++i) s[i] = uint8_t(n >> (8 * i));
}
inline uint64_t sector_id(const uint8_t* s) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t(s[i]) << (8 * i);
  return v;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vpc_disk_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  // A patterned image of `sectors` sectors (only the first `written` are
  // stored when given: the rest of the file is a hole that reads as zeros).
  std::string image(const std::string& name, uint64_t sectors) {
    std::string p = path_ + "/" + name;
    std::ofstream f(p, std::ios::binary);
    uint8_t s[512];
    for (uint64_t n = 0; n < sectors; ++n) {
      fill_sector(s, n);
      f.write(reinterpret_cast<char*>(s), 512);
    }
    return p;
  }
  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline vpc::DiskRegs regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  vpc::DiskRegs r;
  r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx;
  return r;
}

// CX as the CHS calls pack cylinder and sector.
inline uint16_t chs_cx(uint32_t cyl, uint32_t sector) {
  return uint16_t((cyl & 0xFF) << 8 | ((cyl >> 2) & 0xC0) | (sector & 0x3F));
}

}  // namespace disktest
