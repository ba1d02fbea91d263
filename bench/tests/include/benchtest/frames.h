// Test frames for the chip-model and wire tests: destination, source, an
// Ethernet type, then bytes that differ by position and by `tag`, so that a
// frame cut short, shifted or mixed up with another shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vpc/wire.h"

namespace benchtest {

inline std::vector<uint8_t> test_frame(const vpc::MacAddr& dst, const vpc::MacAddr& src, size_t len, uint8_t tag = 0,
                                       uint16_t type = 0x0800) {
  std::vector<uint8_t> f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  f.push_back(uint8_t(type >> 8));
  f.push_back(uint8_t(type));
  for (size_t i = 14; i < len; ++i) f.push_back(uint8_t(tag * 7 + i));
  f.resize(len);
  return f;
}

}  // namespace benchtest
