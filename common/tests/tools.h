// Helpers of the record tests: run an outside tool and read its output,
// scratch folders, and sectors of image files.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace testtools {

// Runs a shell command with the system folders on PATH (sfdisk and mkfs.fat
// live in /usr/sbin) and answers its standard output; status gets the exit
// status.
inline std::string Run(const std::string& cmd, int* status = nullptr) {
  std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + cmd;
  std::string out;
  FILE* p = popen(full.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A fresh folder under the test temp folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = testing::TempDir() + "common_records_XXXXXX";
    char* p = mkdtemp(tmpl.data());
    if (p) path_ = p;
  }
  ~ScratchDir() {
    if (!path_.empty()) Run("rm -rf '" + path_ + "'");
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Reads one 512-byte sector of an image file into a record.
template <typename T>
bool ReadSector(const std::string& image, uint32_t lba, T& rec) {
  static_assert(sizeof(T) == 512);
  std::ifstream f(image, std::ios::binary);
  f.seekg(std::streamoff(lba) * 512);
  f.read(reinterpret_cast<char*>(&rec), sizeof rec);
  return bool(f);
}

}  // namespace testtools
