// The frame-cost benchmark of a network driver on its chip's register
// model: guest instructions executed inside the driver image per
// transmitted frame (on A) and per received frame (on B), for 60- and
// 1,514-byte frames, by component of the driver (from its link map or its
// symbols), beside the instructions of one copy of the frame by the
// driver's copy routine (by default the runtime's far copy, the transmit
// path's gather of the protocol's frame). The cost of an idle timer tick
// is measured first and taken off. Prints markdown tables.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

inline DriverRanges driver_ranges(vpc::Pc& pc, const char* file, const char* map,
                                  const std::string& copySection = " .text._ZN2rt11far_copy_in") {
  DriverRanges r;
  for (const auto& d : pc.dos().drivers())
    if (d.path.find(file) != std::string::npos) {
      r.begin = uint32_t(d.segment) * 16;
      r.end = r.begin + uint32_t(d.kept_paras) * 16;
    }
  r.copy = map_section(map, copySection, r.begin);
  return r;
}

// One run of the benchmark: the driver, the frames and what it prints.
struct CostRun {
  const char* file;  // the driver's file name on each PC
  const char* map;   // its link map
  std::function<std::vector<Component>(uint32_t base)> code;  // its code by component, loaded at base
  Bytes to, from;    // B's and A's station addresses
  std::vector<std::string> components;  // the names of the component table
  std::string title;                    // printed before the first table
  std::string filter = "GEN 7 1";       // B's packet filter (TPCTL GEN 7)
  std::string copySection = " .text._ZN2rt11far_copy_in";  // the copy routine's input section
  // Called after each frame length's row with the frame's instructions on
  // A (transmit) and on B (receive) under every counter's name.
  std::function<void(size_t len, std::map<std::string, double>& tx, std::map<std::string, double>& rx)> more;
};

// Runs the benchmark between two nodes of a rig, `together` running TPCTL
// on A (the sender) and on B at once.
template <class Node, class Together>
void frame_cost_between(Node& a, Node& b, Together together, const CostRun& run) {
  b.tpctl(run.filter);
  b.tpctl("VERDICT 1");
  const DriverRanges ra = driver_ranges(*a.pc, run.file, run.map, run.copySection),
                     rb = driver_ranges(*b.pc, run.file, run.map, run.copySection);
  ASSERT_NE(ra.end, 0u);
  ASSERT_NE(ra.copy.end, 0u) << "copy routine not found in " << run.map;
  Meter ma(a.pc->machine(), ra.begin, ra.end, run.code(ra.begin));
  Meter mb(b.pc->machine(), rb.begin, rb.end, run.code(rb.begin));
  const int copyA = a.pc->machine().add_counter(ra.copy.begin, ra.copy.end);

  // What the driver costs per timer tick while idle (subtracted below).
  a.put("NONE.BIN", "");
  auto a0 = ma.read(), b0 = mb.read();
  uint32_t t0 = bios_ticks(*a.pc), u0 = bios_ticks(*b.pc);
  together("SENDFILE NONE.BIN 1 0 36", "WAIT 1 36");
  auto a1 = ma.read(), b1 = mb.read();
  std::map<std::string, double> idleA, idleB;
  for (auto& [n, v] : a1) idleA[n] = double(v - a0[n]) / double(bios_ticks(*a.pc) - t0);
  for (auto& [n, v] : b1) idleB[n] = double(v - b0[n]) / double(bios_ticks(*b.pc) - u0);

  std::printf("%s\n| frame | transmit (A) | receive (B) | one copy of the frame |\n|---|---|---|---|\n",
              run.title.c_str());
  std::string detail;
  constexpr unsigned kFrames = 16;
  for (size_t len : {60u, 1514u}) {
    std::vector<Bytes> fs;
    for (unsigned i = 0; i < kFrames; ++i) fs.push_back(frame(run.to, run.from, len, uint8_t(i)));
    a.put("COST.BIN", frames_file(fs));
    b.tpctl("FORGET");
    a0 = ma.read();
    b0 = mb.read();
    const uint64_t c0 = a.pc->machine().counter(copyA);
    t0 = bios_ticks(*a.pc);
    u0 = bios_ticks(*b.pc);
    together("SENDFILE COST.BIN 1 0 1 1", "WAIT 16 36");  // one tick apart: none is lost
    a1 = ma.read();
    b1 = mb.read();
    const double ta = bios_ticks(*a.pc) - t0, tb = bios_ticks(*b.pc) - u0;
    auto per = [&](const std::string& n, std::map<std::string, uint64_t>& x0, std::map<std::string, uint64_t>& x1,
                   std::map<std::string, double>& idle, double ticks) {
      return (double(x1[n] - x0[n]) - idle[n] * ticks) / kFrames;
    };
    const double copy = double(a.pc->machine().counter(copyA) - c0) / kFrames;
    EXPECT_EQ(b.dump().frames, kFrames);
    std::printf("| %zu bytes | %.0f | %.0f | %.0f |\n", len, per("driver", a0, a1, idleA, ta),
                per("driver", b0, b1, idleB, tb), copy);
    if (run.more) {
      std::map<std::string, double> tx, rx;
      for (auto& [n, v] : a1) tx[n] = per(n, a0, a1, idleA, ta);
      for (auto& [n, v] : b1) rx[n] = per(n, b0, b1, idleB, tb);
      run.more(len, tx, rx);
    }
    char line[200];
    for (const std::string& n : run.components) {
      std::snprintf(line, sizeof line, "| %zu bytes | %s | %.0f | %.0f |\n", len, n.c_str(),
                    per(n, a0, a1, idleA, ta), per(n, b0, b1, idleB, tb));
      detail += line;
    }
  }
  std::printf("\n| frame | component | transmit (A) | receive (B) |\n|---|---|---|---|\n%s", detail.c_str());
  std::printf("\nidle: %.0f (A) and %.0f (B) driver instructions per timer tick\n", idleA["driver"], idleB["driver"]);
}

// Runs the benchmark on a rig whose nodes() have been made: `classify`
// names the component of an object file of the driver, `components` are
// the names to print.
template <class Nic>
void frame_cost(Rig<Nic>& rig, const std::function<std::string(const std::string&)>& classify,
                const std::vector<std::string>& components) {
  const DriverOn<Nic>& k = rig.drv;
  CostRun run{k.file, k.map, [&](uint32_t base) { return map_components(k.map, base, classify); }, kMacB, kMacA,
              components, std::string("\n") + k.name};
  frame_cost_between(*rig.a, *rig.b, [&](const std::string& s, const std::string& r) { rig.together(s, r); }, run);
}

}  // namespace netdrv
