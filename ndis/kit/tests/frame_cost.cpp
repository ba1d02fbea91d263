// Frame cost of each kit driver: guest instructions executed inside the
// driver image per transmitted frame (on A) and per received frame (on B),
// for 60- and 1,514-byte frames, beside the instructions of one copy of the
// frame by the driver's copy routine (the transmit path copies the frame
// into its buffer once; the receive path lends the chip's buffer and copies
// nothing). A benchmark, not a test: run build/.../kit_frame_cost and read
// the table it prints.
#include "rig.h"

namespace {

using namespace kittraffic;

using netdrv::bios_ticks;
using netdrv::Meter;

// The driver's load range and the copy routine's range, as linear addresses.
struct Ranges {
  uint32_t begin = 0, end = 0;
  netdrv::Component copy{};
};

Ranges ranges(vpc::Pc& pc, const Kit& k) {
  Ranges r;
  for (const auto& d : pc.dos().drivers())
    if (d.path.find(k.file) != std::string::npos) {
      r.begin = uint32_t(d.segment) * 16;
      r.end = r.begin + uint32_t(d.kept_paras) * 16;
    }
  r.copy = netdrv::map_section(k.map, " .text._ZN2rt11far_copy_in", r.begin);
  return r;
}

std::string component_of(const std::string& obj) {
  if (obj.find("/upper.cpp") != std::string::npos) return "upper";
  if (obj.find("/port_dos.cpp") != std::string::npos || obj.find("/entries.S") != std::string::npos) return "port";
  if (obj.find("/ndis/lib/") != std::string::npos) return "ndis lib";
  if (obj.find("librt") != std::string::npos) return "runtime";
  if (obj.find("/ndis/kit/") != std::string::npos) return "chip";
  return "other";
}

Meter meter(vpc::Machine& m, const Ranges& r, const Kit& k) {
  return Meter(m, r.begin, r.end, netdrv::map_components(k.map, r.begin, component_of));
}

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
  ASSERT_NE(ra.copy.end, 0u) << "copy routine not found in " << k.map;
  Meter ma = meter(a->pc->machine(), ra, k), mb = meter(b->pc->machine(), rb, k);
  const int copyA = a->pc->machine().add_counter(ra.copy.begin, ra.copy.end);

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
