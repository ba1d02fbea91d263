// The frame-cost benchmark of a network driver on its chip's register
// model: guest instructions executed inside the driver image per
// transmitted frame (on A) and per received frame (on B), for 60- and
// 1,514-byte frames, by component of the driver (from its link map), beside
// the instructions of one copy of the frame by the runtime's far copy (the
// transmit path's gather of the protocol's frame). The cost of an idle
// timer tick is measured first and taken off. Prints markdown tables.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include <testsupport/tworig.h>

namespace netdrv {

// The driver's load range and its copy routine's range, as linear addresses.
struct DriverRanges {
  uint32_t begin = 0, end = 0;
  Component copy{};
};

inline DriverRanges driver_ranges(vpc::Pc& pc, const char* file, const char* map) {
  DriverRanges r;
  for (const auto& d : pc.dos().drivers())
    if (d.path.find(file) != std::string::npos) {
      r.begin = uint32_t(d.segment) * 16;
      r.end = r.begin + uint32_t(d.kept_paras) * 16;
    }
  r.copy = map_section(map, " .text._ZN2rt11far_copy_in", r.begin);
  return r;
}

// Runs the benchmark on a rig whose nodes() have been made: `classify`
// names the component of an object file of the driver, `components` are
// the names to print.
template <class Nic>
void frame_cost(Rig<Nic>& rig, const std::function<std::string(const std::string&)>& classify,
                const std::vector<std::string>& components) {
  const DriverOn<Nic>& k = rig.drv;
  auto& a = rig.a;
  auto& b = rig.b;
  b->tpctl("GEN 7 1");
  b->tpctl("VERDICT 1");
  const DriverRanges ra = driver_ranges(*a->pc, k.file, k.map), rb = driver_ranges(*b->pc, k.file, k.map);
  ASSERT_NE(ra.end, 0u);
  ASSERT_NE(ra.copy.end, 0u) << "copy routine not found in " << k.map;
  Meter ma(a->pc->machine(), ra.begin, ra.end, map_components(k.map, ra.begin, classify));
  Meter mb(b->pc->machine(), rb.begin, rb.end, map_components(k.map, rb.begin, classify));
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
    a->put("COST.BIN", frames_file(fs));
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
    for (const std::string& n : components) {
      std::snprintf(line, sizeof line, "| %zu bytes | %s | %.0f | %.0f |\n", len, n.c_str(),
                    per(n, a0, a1, idleA, ta), per(n, b0, b1, idleB, tb));
      detail += line;
    }
  }
  std::printf("\n| frame | component | transmit (A) | receive (B) |\n|---|---|---|---|\n%s", detail.c_str());
  std::printf("\nidle: %.0f (A) and %.0f (B) driver instructions per timer tick\n", idleA["driver"], idleB["driver"]);
}

}  // namespace netdrv
