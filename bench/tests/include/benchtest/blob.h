// A test's guest program or image, read whole from the file the build made.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace benchtest {

inline std::vector<uint8_t> read_blob(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace benchtest
