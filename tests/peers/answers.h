// The probes' answer format: one line per question, a tag and then blank-
// separated fields ("41 0 3000 AA55 0007 0080"). Tests compare two sets of
// answers field by field, choosing per tag which fields must agree.
#pragma once
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace peers {

using Answers = std::map<std::string, std::vector<std::string>>;

inline Answers parse_answers(const std::string& text) {
  Answers a;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream f(line);
    std::string tag, v;
    if (!(f >> tag)) continue;
    auto& fields = a[tag];
    while (f >> v) fields.push_back(v);
  }
  return a;
}

inline uint32_t hex(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }

// Bytes `first`..`first+n-1` of a hex byte string, as a little-endian number.
inline uint64_t le(const std::string& bytes, size_t first, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(hex(bytes.substr((first + i) * 2, 2))) << (8 * i);
  return v;
}

}  // namespace peers
