// Helpers of the cloner logic tests: outside tools, scratch folders, and a
// sector device over a disk image file with failures on chosen sectors.
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/shell.h"

#include "cloner/logic/io.h"

namespace clonertest {

// Runs a shell command and answers its standard output and error.
inline std::string Run(const std::string& cmd, int* status = nullptr) { return testsupport::Run(cmd, status, true); }

// Runs a command that must succeed.
inline std::string Must(const std::string& cmd) {
  int st = 0;
  std::string out = Run(cmd, &st);
  EXPECT_EQ(st, 0) << cmd << "\n" << out;
  return out;
}

using testsupport::ScratchDir;

// Sectors of an image file; reads or writes of chosen sectors fail.
class ImageDisk final : public cloner::SectorDevice {
 public:
  explicit ImageDisk(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) { EXPECT_GE(fd_, 0) << path; }
  ~ImageDisk() {
    if (fd_ >= 0) close(fd_);
  }
  ImageDisk(const ImageDisk&) = delete;
  ImageDisk& operator=(const ImageDisk&) = delete;

  bool ReadSectors(uint32_t lba, uint16_t count, void* buffer) override {
    EXPECT_GT(count, 0);
    reads.push_back(lba);
    for (uint32_t i = 0; i < count; i++)
      if (failRead.count(lba + i)) return false;
    return pread(fd_, buffer, size_t(count) * 512, off_t(lba) * 512) == ssize_t(count) * 512;
  }
  bool WriteSectors(uint32_t lba, uint16_t count, const void* buffer) override {
    EXPECT_GT(count, 0);
    writes.push_back(lba);  // every attempt
    for (uint32_t i = 0; i < count; i++)
      if (failWrite.count(lba + i)) return false;
    return pwrite(fd_, buffer, size_t(count) * 512, off_t(lba) * 512) == ssize_t(count) * 512;
  }

  std::set<uint32_t> failRead, failWrite;
  std::vector<uint32_t> reads, writes;

 private:
  int fd_;
};

// Bytes of an image file.
inline std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t n) {
  std::vector<uint8_t> v(n);
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pread(fd, v.data(), n, off_t(offset)), ssize_t(n));
  close(fd);
  return v;
}
inline void WriteBytes(const std::string& path, uint64_t offset, const void* p, size_t n) {
  int fd = open(path.c_str(), O_RDWR);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, p, n, off_t(offset)), ssize_t(n));
  close(fd);
}
template <typename T>
void Patch(const std::string& path, uint64_t offset, T value) {
  WriteBytes(path, offset, &value, sizeof value);
}

// minfo's boot sector lines "key: value" / "key=value".
inline std::map<std::string, std::string> Minfo(const std::string& imageAt) {
  std::string text = Must("minfo -i '" + imageAt + "'");
  std::map<std::string, std::string> kv;
  size_t from = text.find("bootsector information");
  std::istringstream in(from == std::string::npos ? text : text.substr(from));
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find_first_of(":=");
    if (at == std::string::npos) continue;
    std::string value = line.substr(at + 1);
    value.erase(0, value.find_first_not_of(' '));
    kv[line.substr(0, at)] = value;
  }
  return kv;
}
inline uint32_t MinfoNumber(const std::map<std::string, std::string>& kv, const std::string& key) {
  auto it = kv.find(key);
  EXPECT_NE(it, kv.end()) << key;
  return it == kv.end() ? 0 : uint32_t(strtoul(it->second.c_str(), nullptr, 0));
}

// The highest cluster that mshowfat reports for the given paths, e.g.
// "::/F1 <4-589>" and "::/SUB <3>, <9-12>".
inline uint32_t HighestCluster(const std::string& imageAt, const std::vector<std::string>& paths) {
  std::string cmd = "mshowfat -i '" + imageAt + "'";
  for (const auto& p : paths) cmd += " '" + p + "'";
  std::string out = Must(cmd);
  uint32_t best = 0;
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i] != '<' && out[i] != '-') continue;
    uint32_t v = uint32_t(strtoul(out.c_str() + i + 1, nullptr, 10));
    if (v > best) best = v;
  }
  return best;
}

}  // namespace clonertest
