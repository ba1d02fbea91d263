// Frame cost of TRM881X.DOS: guest instructions executed inside the
// driver image and configuration cycles to the controller per transmitted
// and per received frame, for 60- and 1,514-byte frames, on both
// controller classes, beside the instructions of one copy of the frame
// by the driver's block-copy routine, and the 60-byte frame's instructions
// by component of the driver (TRM_COST_FUNCTIONS=1 also prints them by
// function). A benchmark, not a test: run build/.../trm_frame_cost and
// read the tables it prints.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <testsupport/elfcode.h>

#include "node.h"

namespace {

using namespace trmbench;

// The component an object file of the driver belongs to, by its path under
// the program's build folder.
std::string component_of_object(const std::string& path) {
  auto has = [&](const char* p) { return path.find(p) != std::string::npos; };
  if (has("/core/entries.S")) return "entry frames";
  if (has("/core/dos.cpp")) return "machine side";
  if (has("/core/upper.cpp")) return "upper";
  if (has("/chip/")) return "chip";
  if (has("/ndis/lib/")) return "ndis lib";
  return "other";
}

// Every symbol of the linked driver's code up to the next one, with the
// component of the object that defines it (the driver's objects are
// linked into one object per segment, so each object file is read for the
// names it defines); names of no object of ours are the runtime's.
struct Piece {
  std::string symbol, component;
  uint32_t begin, end;
};
std::vector<Piece> pieces(uint32_t base) {
  namespace fs = std::filesystem;
  const fs::path map = TRM881X_MAP;
  std::map<std::string, std::string> owner;
  for (const auto& e : fs::recursive_directory_iterator(map.parent_path())) {
    const std::string p = e.path().string();
    if (e.path().extension() != ".o" || p.find("/link/") != std::string::npos) continue;
    auto f = elf32::File::load(p);
    if (!f) continue;
    for (const auto& y : f->symbols())
      if (y.defined() && !y.name.empty() && y.type != STT_SECTION && y.type != STT_FILE)
        owner.emplace(y.name, component_of_object(p));
  }
  std::vector<Piece> v;
  for (const netdrv::Component& c : netdrv::text_functions(netdrv::elf_beside(TRM881X_MAP), base,
                                                           [](const std::string& n) { return n.rfind("__", 0) != 0; })) {
    auto o = owner.find(c.name);
    v.push_back(Piece{c.name, o == owner.end() ? "runtime" : o->second, c.begin, c.end});
  }
  return v;
}

// Instructions per name (a component, or a function), summed over its
// ranges (and the whole image's, as "driver").
netdrv::Meter meter(vpc::Machine& m, uint32_t begin, uint32_t end, const std::vector<Piece>& ps, bool byFunction) {
  std::vector<netdrv::Component> fns;
  for (const Piece& p : ps) fns.push_back(netdrv::Component{byFunction ? p.symbol : p.component, p.begin, p.end});
  return netdrv::Meter(m, begin, end, netdrv::join_runs(fns, [](const netdrv::Component& c) { return c.name; }));
}

struct Ranges {
  uint32_t begin = 0, end = 0;
  netdrv::Component copy;
};

Ranges ranges(vpc::Pc& pc) {
  Ranges r;
  for (const auto& d : pc.dos().drivers())
    if (d.path.find("TRM881X") != std::string::npos) {
      r.begin = uint32_t(d.segment) * 16;
      r.end = r.begin + uint32_t(d.kept_paras) * 16;
    }
  r.copy = netdrv::map_section(TRM881X_MAP, " .text._ZN2rt11far_copy_inEPvNS_6FarPtrEj", r.begin);
  return r;
}

class FrameCost : public ::testing::TestWithParam<bool> {};

TEST_P(FrameCost, PerFrame) {
  const bool newerClass = GetParam();
  std::printf("\n%s class\n", newerClass ? "Newer" : "Older");
  Node n({{newerClass ? newer() : older(), 6}});
  n.tpctl("GEN 7 1");
  n.tpctl("VERDICT 1");
  const Ranges r = ranges(*n.pc);
  ASSERT_NE(r.end, 0u);
  ASSERT_NE(r.copy.end, 0u) << "copy routine not found in " << TRM881X_MAP;
  vpc::Machine& m = n.pc->machine();
  const int whole = m.add_counter(r.begin, r.end), copy = m.add_counter(r.copy.begin, r.copy.end);
  const std::vector<Piece> ps = pieces(r.begin);
  ASSERT_FALSE(ps.empty()) << "no symbols read beside " << TRM881X_MAP;
  const bool byFunction = std::getenv("TRM_COST_FUNCTIONS") != nullptr;
  const netdrv::Meter byComponent = meter(m, r.begin, r.end, ps, false),
                      fns = meter(m, r.begin, r.end, byFunction ? ps : std::vector<Piece>{}, true);
  using Counts = std::map<std::string, uint64_t>;
  auto snap = [&] {
    Counts c = byComponent.read();
    for (auto& [k, v] : fns.read())
      if (k != "driver") c["fn " + k] = v;
    return c;
  };
  // What an idle driver costs per timer tick (its tick forces an adapter
  // interrupt), subtracted below.
  uint64_t i0 = m.counter(whole), c0 = n.nic().counters().config_cycles;
  Counts s0 = snap();
  uint32_t t0 = netdrv::bios_ticks(*n.pc);
  n.tpctl("SLEEP 36");
  const double ticks0 = netdrv::bios_ticks(*n.pc) - t0;
  const double idleI = double(m.counter(whole) - i0) / ticks0, idleC = double(n.nic().counters().config_cycles - c0) / ticks0;
  std::map<std::string, double> idle;
  for (auto& [k, v] : snap()) idle[k] = double(v - s0[k]) / ticks0;
  // Per frame of a run of `ticks` from s0 to s1, less the idle ticks.
  auto per_frame = [&](const Counts& a, const Counts& b, double ticks, unsigned frames) {
    std::map<std::string, double> v;
    for (auto& [k, x] : b) v[k] = (double(x - a.at(k)) - idle[k] * ticks) / frames;
    return v;
  };

  constexpr unsigned kFrames = 16;
  std::map<std::string, double> tx60, rx60;
  std::printf("\n| frame | transmit: instructions | cycles | receive: instructions | cycles | one copy |\n"
              "|---|---|---|---|---|---|\n");
  for (size_t len : {60u, 1514u}) {
    std::vector<Bytes> fs;
    for (unsigned i = 0; i < kFrames; ++i) fs.push_back(frame(kPeer, n.mac, len, uint8_t(i)));
    n.put("COST.BIN", netdrv::frames_file(fs));
    i0 = m.counter(whole), c0 = n.nic().counters().config_cycles;
    uint64_t k0 = m.counter(copy);
    s0 = snap();
    t0 = netdrv::bios_ticks(*n.pc);
    n.tpctl("SENDFILE COST.BIN 1 0 2 1");  // one tick apart
    double ticks = netdrv::bios_ticks(*n.pc) - t0;
    if (len == 60) tx60 = per_frame(s0, snap(), ticks, kFrames);
    const double txI = (double(m.counter(whole) - i0) - idleI * ticks) / kFrames;
    const double txC = (double(n.nic().counters().config_cycles - c0) - idleC * ticks) / kFrames;
    const double oneCopy = double(m.counter(copy) - k0) / kFrames;
    EXPECT_EQ(n.peer->got.size(), kFrames);
    n.peer->got.clear();
    std::vector<Bytes> in;
    for (unsigned i = 0; i < kFrames; ++i) in.push_back(frame(n.mac, kPeer, len, uint8_t(i)));
    i0 = m.counter(whole), c0 = n.nic().counters().config_cycles;
    s0 = snap();
    t0 = netdrv::bios_ticks(*n.pc);
    netdrv::Dump d = n.receive(in, kFrames);
    ticks = netdrv::bios_ticks(*n.pc) - t0;
    if (len == 60) rx60 = per_frame(s0, snap(), ticks, kFrames);
    EXPECT_EQ(d.frames, kFrames);
    // The test protocol's control program runs inside the ticks too, but
    // not inside the driver's image.
    const double rxI = (double(m.counter(whole) - i0) - idleI * ticks) / kFrames;
    const double rxC = (double(n.nic().counters().config_cycles - c0) - idleC * ticks) / kFrames;
    std::printf("| %zu bytes | %.0f | %.0f | %.0f | %.0f | %.0f |\n", len, txI, txC, rxI, rxC, oneCopy);
  }
  std::printf("\n60-byte frames by component:\n\n| component | transmit | receive |\n|---|---|---|\n");
  for (const char* c : {"entry frames", "machine side", "upper", "chip", "ndis lib", "runtime", "other"})
    std::printf("| %s | %.0f | %.0f |\n", c, tx60[c], rx60[c]);
  if (byFunction) {
    std::printf("\n60-byte frames by function:\n\n| function | transmit | receive |\n|---|---|---|\n");
    std::vector<std::pair<double, std::string>> rows;
    for (auto& [k, v] : tx60)
      if (k.rfind("fn ", 0) == 0 && (v >= 0.5 || rx60[k] >= 0.5)) rows.push_back({-(v + rx60[k]), k});
    std::sort(rows.begin(), rows.end());
    for (auto& [_, k] : rows) std::printf("| %s | %.1f | %.1f |\n", k.c_str() + 3, tx60[k], rx60[k]);
  }
  std::printf("\nidle: %.0f instructions and %.0f configuration cycles per timer tick\n", idleI, idleC);
  std::printf("resident: %u bytes (the driver's memory after INIT, with its buffers)\n", r.end - r.begin);
}

INSTANTIATE_TEST_SUITE_P(Classes, FrameCost, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("newer") : std::string("older"); });

}  // namespace
