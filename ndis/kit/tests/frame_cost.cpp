// Frame cost of each kit driver: guest instructions executed inside the
// driver image per transmitted frame (on A) and per received frame (on B),
// for 60- and 1,514-byte frames, beside the instructions of one copy of the
// frame by the driver's copy routine (the transmit path copies the frame
// into its buffer once; the receive path lends the chip's buffer and copies
// nothing). A benchmark, not a test: run build/.../kit_frame_cost and read
// the table it prints.
#include <fstream>
#include <map>
#include <regex>

#include "rig.h"

namespace {

using namespace kittraffic;

struct Ranges {
  uint32_t begin = 0, end = 0, copyBegin = 0, copyEnd = 0;
};

Ranges ranges(vpc::Pc& pc, const Kit& k) {
  Ranges r;
  for (const auto& d : pc.dos().drivers())
    if (d.path.find(k.file) != std::string::npos) {
      r.begin = uint32_t(d.segment) * 16;
      r.end = r.begin + uint32_t(d.kept_paras) * 16;
    }
  std::ifstream map(k.map);
  const std::regex placed(R"(^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s)");
  for (std::string line; std::getline(map, line);) {
    if (line.find(" .text._ZN2rt11far_copy_in") != 0) continue;
    std::smatch m;
    if (std::getline(map, line) && std::regex_search(line, m, placed)) {
      r.copyBegin = r.begin + uint32_t(std::stoul(m[1], nullptr, 16));
      r.copyEnd = r.copyBegin + uint32_t(std::stoul(m[2], nullptr, 16));
    }
    break;
  }
  return r;
}

// The driver's code by component: contiguous runs of .text input sections.
struct Component {
  std::string name;
  uint32_t begin, end;
};
std::vector<Component> components(const Ranges& r, const Kit& k) {
  std::vector<Component> v;
  std::ifstream map(k.map);
  const std::regex placed(R"(^\s+(?:\.\S+\s+)?(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+\.(?:o|a)\S*))");
  bool inText = false;
  for (std::string line; std::getline(map, line);) {
    if (line.rfind(".text", 0) == 0) inText = true;
    else if (!line.empty() && line[0] == '.') inText = false;
    if (!inText) continue;
    std::smatch m;
    if (!std::regex_search(line, m, placed)) continue;
    const std::string obj = m[3];
    std::string name = obj.find("/upper.cpp") != std::string::npos        ? "upper"
                       : obj.find("/port_dos.cpp") != std::string::npos ||
                               obj.find("/entries.S") != std::string::npos ? "port"
                       : obj.find("/ndis/lib/") != std::string::npos     ? "ndis lib"
                       : obj.find("librt") != std::string::npos          ? "runtime"
                       : obj.find("/ndis/kit/") != std::string::npos     ? "chip"
                                                                         : "other";
    const uint32_t b = r.begin + uint32_t(std::stoul(m[1], nullptr, 16));
    const uint32_t e = b + uint32_t(std::stoul(m[2], nullptr, 16));
    if (e == b) continue;
    if (!v.empty() && v.back().name == name && v.back().end == b) v.back().end = e;
    else v.push_back(Component{name, b, e});
  }
  return v;
}

uint32_t bios_ticks(vpc::Pc& pc) {
  uint32_t t = 0;
  pc.machine().read(0x46C, &t, 4);
  return t;
}

struct Meter {
  vpc::Machine* m;
  std::vector<std::pair<std::string, int>> counters;
  int whole;
  Meter(vpc::Machine& mach, const Ranges& r, const Kit& k) : m(&mach) {
    whole = m->add_counter(r.begin, r.end);
    for (const Component& p : components(r, k)) counters.push_back({p.name, m->add_counter(p.begin, p.end)});
  }
  std::map<std::string, uint64_t> read() const {
    std::map<std::string, uint64_t> v;
    for (const auto& [n, id] : counters) v[n] += m->counter(id);
    v["driver"] = m->counter(whole);
    return v;
  }
};

class FrameCost : public ::testing::TestWithParam<size_t> {};

TEST_P(FrameCost, PerFrame) {
  const Kit& k = kits()[GetParam()];
  Rig rig(k);
  rig.nodes();
  auto& a = rig.a;
  auto& b = rig.b;
  b->tpctl("GEN 7 1");
  b->tpctl("VERDICT 1");
  const Ranges ra = ranges(*a->pc, k), rb = ranges(*b->pc, k);
  ASSERT_NE(ra.end, 0u);
  ASSERT_NE(ra.copyEnd, 0u) << "copy routine not found in " << k.map;
  Meter ma(a->pc->machine(), ra, k), mb(b->pc->machine(), rb, k);
  const int copyA = a->pc->machine().add_counter(ra.copyBegin, ra.copyEnd);

  // What the driver costs per timer tick while idle (subtracted below).
  a->put("NONE.BIN", "");
  auto a0 = ma.read(), b0 = mb.read();
  uint32_t t0 = bios_ticks(*a->pc), u0 = bios_ticks(*b->pc);
  rig.together("SENDFILE NONE.BIN 1 0 36", "WAIT 1 36");
  auto a1 = ma.read(), b1 = mb.read();
  std::map<std::string, double> idleA, idleB;
  for (auto& [n, v] : a1) idleA[n] = double(v - a0[n]) / double(bios_ticks(*a->pc) - t0);
  for (auto& [n, v] : b1) idleB[n] = double(v - b0[n]) / double(bios_ticks(*b->pc) - u0);

  std::printf("\n%s\n| frame | transmit (A) | receive (B) | one copy of the frame |\n|---|---|---|---|\n", k.name);
  std::string detail;
  constexpr unsigned kFrames = 16;
  for (size_t len : {60u, 1514u}) {
    std::vector<Bytes> fs;
    for (unsigned i = 0; i < kFrames; ++i) fs.push_back(frame(kMacB, kMacA, len, uint8_t(i)));
    a->put("COST.BIN", Rig::frames_file(fs));
    b->tpctl("FORGET");
    a0 = ma.read();
    b0 = mb.read();
    const uint64_t c0 = a->pc->machine().counter(copyA);
    t0 = bios_ticks(*a->pc);
    u0 = bios_ticks(*b->pc);
    rig.together("SENDFILE COST.BIN 1 0 1 1", "WAIT 16 36");
    a1 = ma.read();
    b1 = mb.read();
    const double ta = bios_ticks(*a->pc) - t0, tb = bios_ticks(*b->pc) - u0;
    auto per = [&](const std::string& n, std::map<std::string, uint64_t>& x0, std::map<std::string, uint64_t>& x1,
                   std::map<std::string, double>& idle, double ticks) {
      return (double(x1[n] - x0[n]) - idle[n] * ticks) / kFrames;
    };
    const double copy = double(a->pc->machine().counter(copyA) - c0) / kFrames;
    EXPECT_EQ(b->dump().frames, kFrames);
    std::printf("| %zu bytes | %.0f | %.0f | %.0f |\n", len, per("driver", a0, a1, idleA, ta),
                per("driver", b0, b1, idleB, tb), copy);
    char line[200];
    for (const char* n : {"upper", "chip", "port", "ndis lib", "runtime"}) {
      std::snprintf(line, sizeof line, "| %zu bytes | %s | %.0f | %.0f |\n", len, n, per(n, a0, a1, idleA, ta),
                    per(n, b0, b1, idleB, tb));
      detail += line;
    }
  }
  std::printf("\n| frame | component | transmit (A) | receive (B) |\n|---|---|---|---|\n%s", detail.c_str());
  std::printf("\nidle: %.0f (A) and %.0f (B) driver instructions per timer tick\n", idleA["driver"], idleB["driver"]);
}

std::string name(const ::testing::TestParamInfo<size_t>& i) { return kits()[i.param].name; }
INSTANTIATE_TEST_SUITE_P(Kit, FrameCost, ::testing::Range<size_t>(0, 3), name);

}  // namespace
