// Test support for the network drivers' two-PC runs in the bench: frames
// and their files for TPCTL SENDFILE, the test protocol's DUMP record, and
// the frame-cost meter that counts a driver's instructions by component
// from its link map.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <vpc/machine.h>
#include <vpc/pc.h>

namespace netdrv {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline void write_all(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

inline std::string hex(const Bytes& a) {
  std::string s;
  char b[3];
  for (uint8_t c : a) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

// A frame to dst from src of len bytes, EtherType 88B5h, payload seeded.
inline Bytes frame(const Bytes& dst, const Bytes& src, size_t len, uint8_t seed) {
  Bytes f(len);
  for (size_t i = 0; i < len; ++i) f[i] = uint8_t(seed + i * 3);
  std::copy(dst.begin(), dst.end(), f.begin());
  std::copy(src.begin(), src.end(), f.begin() + 6);
  f[12] = 0x88;
  f[13] = 0xB5;
  return f;
}

// Frames compared with a short account of the first difference.
inline ::testing::AssertionResult same_frames(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i]) {
      size_t at = 0;
      while (at < got[i].size() && at < want[i].size() && got[i][at] == want[i][at]) ++at;
      return ::testing::AssertionFailure() << "frame " << i << ": " << got[i].size() << " bytes, want "
                                           << want[i].size() << ", first difference at " << at;
    }
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " frames, want " << want.size();
  return ::testing::AssertionSuccess();
}

// The frames as TPCTL SENDFILE reads them: {u16 length, bytes} each.
inline std::string frames_file(const std::vector<Bytes>& fs) {
  std::string s;
  for (const auto& f : fs) {
    s += char(f.size() & 0xFF);
    s += char(f.size() >> 8);
    s.append(f.begin(), f.end());
  }
  return s;
}

// What the test protocol recorded (TPCTL DUMP).
struct Dump {
  unsigned frames = 0, lost = 0, confirmCount = 0, confirmFaults = 0, reentered = 0, nestedComplete = 0;
  unsigned stackFaults = 0, registerFaults = 0, interruptFaults = 0;
  std::vector<unsigned> confirms;
  std::vector<Bytes> received;  // the bytes indicated (the lookahead)
  std::vector<unsigned> sizes;  // FrameSize of each
  bool sizesAgree = true;  // bytes stored == FrameSize for every frame
};

inline Dump parse(const std::string& d) {
  Dump r;
  auto u16 = [&](size_t at) { return at + 1 < d.size() ? unsigned(uint8_t(d[at]) | uint8_t(d[at + 1]) << 8) : 0u; };
  unsigned* head[] = {&r.frames, &r.lost, &r.confirmCount, &r.confirmFaults, &r.reentered, &r.nestedComplete,
                      &r.stackFaults, &r.registerFaults, &r.interruptFaults};
  for (size_t i = 0; i < 9; ++i) *head[i] = u16(2 * i);
  size_t at = 18;
  for (unsigned i = 0; i < r.confirmCount && i < 64; ++i, at += 2) r.confirms.push_back(u16(at));
  while (at + 4 <= d.size()) {
    const unsigned size = u16(at), avail = u16(at + 2);
    r.sizesAgree = r.sizesAgree && size == avail;
    r.sizes.push_back(size);
    r.received.emplace_back(d.begin() + long(at + 4), d.begin() + long(std::min(d.size(), at + 4 + avail)));
    at += 4 + avail;
  }
  return r;
}

// ---- frame cost ----

inline uint32_t bios_ticks(vpc::Pc& pc) {
  uint32_t t = 0;
  pc.machine().read(0x46C, &t, 4);
  return t;
}

// A range of the driver's code, as linear addresses.
struct Component {
  std::string name;
  uint32_t begin, end;
};

// The input section `section` (" .text.<symbol>") of the link map, placed
// in a driver loaded at linear `base`; end 0 when not found.
inline Component map_section(const std::string& map, const std::string& section, uint32_t base) {
  std::ifstream in(map);
  const std::regex placed(R"(^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s)");
  for (std::string line; std::getline(in, line);) {
    if (line.find(section) != 0) continue;
    std::smatch m;
    if (std::getline(in, line) && std::regex_search(line, m, placed)) {
      const uint32_t b = base + uint32_t(std::stoul(m[1], nullptr, 16));
      return Component{section, b, b + uint32_t(std::stoul(m[2], nullptr, 16))};
    }
    break;
  }
  return Component{section, 0, 0};
}

// Ranges renamed by `name`, with neighbours of one name that meet joined.
inline std::vector<Component> join_runs(const std::vector<Component>& ranges,
                                        const std::function<std::string(const Component&)>& name) {
  std::vector<Component> v;
  for (const Component& r : ranges) {
    std::string n = name(r);
    if (!v.empty() && v.back().name == n && v.back().end == r.begin) v.back().end = r.end;
    else v.push_back(Component{std::move(n), r.begin, r.end});
  }
  return v;
}

// The driver's code by component: contiguous runs of .text input sections
// of the link map, each named by `classify` from its object's path.
inline std::vector<Component> map_components(const std::string& map, uint32_t base,
                                             const std::function<std::string(const std::string&)>& classify) {
  std::vector<Component> v;
  std::ifstream in(map);
  const std::regex placed(R"(^\s+(?:\.\S+\s+)?(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+\.(?:o|a)\S*))");
  bool inText = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".text", 0) == 0) inText = true;
    else if (!line.empty() && line[0] == '.') inText = false;
    if (!inText) continue;
    std::smatch m;
    if (!std::regex_search(line, m, placed)) continue;
    const uint32_t b = base + uint32_t(std::stoul(m[1], nullptr, 16));
    const uint32_t e = b + uint32_t(std::stoul(m[2], nullptr, 16));
    if (e != b) v.push_back(Component{std::string(m[3]), b, e});
  }
  return join_runs(v, [&](const Component& c) { return classify(c.name); });
}

// Instructions per component (summed over its ranges) and in the whole
// driver image ("driver").
struct Meter {
  vpc::Machine* m;
  std::vector<std::pair<std::string, int>> counters;
  int whole;
  Meter(vpc::Machine& mach, uint32_t begin, uint32_t end, const std::vector<Component>& parts) : m(&mach) {
    whole = m->add_counter(begin, end);
    for (const Component& p : parts) counters.push_back({p.name, m->add_counter(p.begin, p.end)});
  }
  std::map<std::string, uint64_t> read() const {
    std::map<std::string, uint64_t> v;
    for (const auto& [n, id] : counters) v[n] += m->counter(id);
    v["driver"] = m->counter(whole);
    return v;
  }
};

}  // namespace netdrv
