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

#include "testsupport/shell.h"

namespace testtools {

using testsupport::Run;
using testsupport::ScratchDir;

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
