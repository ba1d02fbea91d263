// Frame cost of the driver: guest instructions executed inside the driver
// image per transmitted frame (on A) and per received frame (on B), for
// 60- and 1,514-byte frames, beside the instructions of one copy of the
// frame by the driver's block-copy routine. A benchmark, not a test: run
// build/.../qarnd_frame_cost and read the table it prints.
#include <algorithm>
#include <cstdlib>
#include <map>

#include <testsupport/elfcode.h>
#include <testsupport/framecost.h>

#include "rig.h"

namespace {

using namespace traffic;

// The driver's resident code by component (core, upper, chip, the NDIS
// library, the runtime, the gates): each function symbol of the linked
// driver named by its namespace or prefix.
std::string component_of(const std::string& n) {
  auto has = [&](const char* p) { return n.rfind(p, 0) == 0; };
  if (has("_ZN5qarnd5upper") || has("upper_")) return "upper";
  if (has("_ZN5qarnd4chip") || has("qarnd_adapter")) return "chip";
  if (has("_ZN4ndis") || has("ndis_")) return "ndis lib";
  if (has("_ZN2rt") || has("rt_") || has("mem") || has("str") || has("__udiv") || has("__umod")) return "runtime";
  if (has("__g")) return "gates";
  return "core (DLI)";
}
// fine: also one counter per function symbol (QARND_PROFILE=1 prints where
// a frame's instructions go, function by function, beside the components).
std::vector<netdrv::Component> components(uint32_t base, bool fine) {
  const std::vector<netdrv::Component> fns = netdrv::text_functions(netdrv::elf_beside(QARND_MAP), base);
  std::vector<netdrv::Component> v =
      netdrv::join_runs(fns, [&](const netdrv::Component& c) { return component_of(c.name); });
  if (fine) v.insert(v.end(), fns.begin(), fns.end());
  return v;
}

const std::vector<std::string> kComponents = {"upper", "core (DLI)", "chip", "ndis lib", "runtime", "gates"};

class FrameCost : public Rig {
 protected:
  void run(const Build& build);
};

// The first generation (the bench's default controller), and the second
// (chip id B6h on both PCs).
TEST_F(FrameCost, FirstGeneration) { run({}); }
TEST_F(FrameCost, SecondGeneration) {
  run({.chipA = 0xB6, .chipB = 0xB6});
}

void FrameCost::run(const Build& build) {
  std::printf("\n%s generation\n", build.chipA ? "Second" : "First");
  nodes(build);
  const bool fine = std::getenv("QARND_PROFILE") != nullptr;
  netdrv::CostRun cost{"QARND", QARND_MAP, [&](uint32_t base) { return components(base, fine); }, kMacB, kMacA,
                       kComponents};
  cost.filter = "GEN 7 3";
  cost.copySection = " .text._ZN5qarnd11copy_dwords";
  if (fine)
    cost.more = [](size_t len, std::map<std::string, double>& tx, std::map<std::string, double>& rx) {
      for (auto* side : {&tx, &rx}) {
        std::vector<std::pair<double, std::string>> top;
        for (auto& [n, v] : *side)
          if (n != "driver" && std::find(kComponents.begin(), kComponents.end(), n) == kComponents.end())
            top.push_back({v, n});
        std::sort(top.rbegin(), top.rend());
        std::printf("  %zu bytes, %s:\n", len, side == &tx ? "transmit (A)" : "receive (B)");
        for (auto& [v, n] : top)
          if (v >= 0.5) std::printf("    %7.1f  %s\n", v, n.c_str());
      }
    };
  netdrv::frame_cost_between(*a, *b, [&](const std::string& s, const std::string& r) { together(s, r); }, cost);
  const netdrv::DriverRanges kept = netdrv::driver_ranges(*a->pc, "QARND", QARND_MAP);
  std::printf("resident: %u bytes (the driver's memory after INIT, with its buffers)\n", kept.end - kept.begin);
}

}  // namespace
