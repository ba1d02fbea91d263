// Frame cost of the driver: guest instructions executed inside the driver
// image per transmitted frame (on A) and per received frame (on B), for
// 60- and 1,514-byte frames, beside the instructions of one copy of the
// frame by the driver's block-copy routine. A benchmark, not a test: run
// build/.../qarnd_frame_cost and read the table it prints.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "x86elf/elf32.h"

#include "rig.h"

namespace {

using namespace traffic;

// The driver's load range and the block-copy routine's range (from the
// link map), as linear addresses.
struct Ranges {
  uint32_t begin = 0, end = 0, copyBegin = 0, copyEnd = 0;
};

Ranges ranges(vpc::Pc& pc) {
  Ranges r;
  for (const auto& d : pc.dos().drivers())
    if (d.path.find("QARND") != std::string::npos) {
      r.begin = uint32_t(d.segment) * 16;
      r.end = r.begin + uint32_t(d.kept_paras) * 16;
    }
  // The section line names the routine; the next line holds its address
  // and size.
  std::ifstream map(QARND_MAP);
  const std::regex placed(R"(^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s)");
  for (std::string line; std::getline(map, line);) {
    if (line.find(" .text._ZN5qarnd11copy_dwords") != 0) continue;
    std::smatch m;
    if (std::getline(map, line) && std::regex_search(line, m, placed)) {
      r.copyBegin = r.begin + uint32_t(std::stoul(m[1], nullptr, 16));
      r.copyEnd = r.copyBegin + uint32_t(std::stoul(m[2], nullptr, 16));
    }
    break;
  }
  return r;
}

// The driver's resident code by component (core, upper, chip, the NDIS
// library, the runtime, the gates): each function symbol of the linked
// driver up to the next one, named by its namespace or prefix (the driver's
// objects are linked into one object per segment, so the symbols, not the
// object files, tell the components apart).
struct Component {
  std::string name;
  uint32_t begin, end;
};
std::string component_of(const std::string& n) {
  auto has = [&](const char* p) { return n.rfind(p, 0) == 0; };
  if (has("_ZN5qarnd5upper") || has("upper_")) return "upper";
  if (has("_ZN5qarnd4chip") || has("qarnd_adapter")) return "chip";
  if (has("_ZN4ndis") || has("ndis_")) return "ndis lib";
  if (has("_ZN2rt") || has("rt_") || has("mem") || has("str") || has("__udiv") || has("__umod")) return "runtime";
  if (has("__g")) return "gates";
  return "core (DLI)";
}
// fine: one component per function symbol (QARND_PROFILE=1 prints where
// a frame's instructions go, function by function).
std::vector<Component> components(const Ranges& r, bool fine = false) {
  std::string elf = QARND_MAP;
  elf = elf.substr(0, elf.size() - 3) + "elf";
  auto f = elf32::File::load(elf);
  std::vector<Component> v;
  if (!f) return v;
  int text = f->section_index(".text");
  std::vector<std::pair<uint32_t, std::string>> syms;
  for (const auto& y : f->symbols())
    if (text >= 0 && y.shndx == unsigned(text) && !y.name.empty() && y.type != STT_SECTION && y.name[0] != '.')
      syms.push_back({y.value, y.name});
  std::sort(syms.begin(), syms.end());
  const auto& sec = f->sections()[size_t(text)];
  for (size_t k = 0; k < syms.size(); ++k) {
    const uint32_t b = syms[k].first, e = k + 1 < syms.size() ? syms[k + 1].first : sec.addr + sec.size;
    if (e <= b) continue;
    const std::string name = fine ? syms[k].second : component_of(syms[k].second);
    const uint32_t lb = r.begin + b, le = r.begin + e;
    if (!v.empty() && v.back().name == name && v.back().end == lb) v.back().end = le;
    else v.push_back(Component{name, lb, le});
  }
  return v;
}

uint32_t bios_ticks(vpc::Pc& pc) {
  uint32_t t = 0;
  pc.machine().read(0x46C, &t, 4);
  return t;
}

// Instructions per component, summed over its ranges.
struct Meter {
  vpc::Machine* m;
  std::vector<std::pair<std::string, int>> counters;
  int whole;
  Meter(vpc::Machine& mach, const Ranges& r, bool fine = false) : m(&mach) {
    whole = m->add_counter(r.begin, r.end);
    for (const Component& p : components(r, fine)) counters.push_back({p.name, m->add_counter(p.begin, p.end)});
  }
  std::map<std::string, uint64_t> read() const {
    std::map<std::string, uint64_t> v;
    for (const auto& [n, id] : counters) v[n] += m->counter(id);
    v["driver"] = m->counter(whole);
    return v;
  }
};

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
  b->tpctl("GEN 7 3");
  b->tpctl("VERDICT 1");
  const Ranges ra = ranges(*a->pc), rb = ranges(*b->pc);
  ASSERT_NE(ra.end, 0u);
  ASSERT_NE(ra.copyEnd, 0u) << "copy routine not found in " << QARND_MAP;
  const bool fine = std::getenv("QARND_PROFILE") != nullptr;
  Meter ma(a->pc->machine(), ra, fine), mb(b->pc->machine(), rb, fine);
  const int copyA = a->pc->machine().add_counter(ra.copyBegin, ra.copyEnd);

  // What the driver costs per timer tick while idle (subtracted below).
  a->put("NONE.BIN", "");
  auto a0 = ma.read(), b0 = mb.read();
  uint32_t t0 = bios_ticks(*a->pc), u0 = bios_ticks(*b->pc);
  together("SENDFILE NONE.BIN 1 0 36", "WAIT 1 36");
  auto a1 = ma.read(), b1 = mb.read();
  std::map<std::string, double> idleA, idleB;
  for (auto& [n, v] : a1) idleA[n] = double(v - a0[n]) / double(bios_ticks(*a->pc) - t0);
  for (auto& [n, v] : b1) idleB[n] = double(v - b0[n]) / double(bios_ticks(*b->pc) - u0);

  std::printf("\n| frame | transmit (A) | receive (B) | one copy of the frame |\n|---|---|---|---|\n");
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
    together("SENDFILE COST.BIN 1 0 1 1", "WAIT 16 36");  // one tick apart: none is lost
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
    if (fine) {
      for (auto* side : {&a1, &b1}) {
        const bool isA = side == &a1;
        std::vector<std::pair<double, std::string>> top;
        for (auto& [n, v] : *side)
          if (n != "driver") top.push_back({isA ? per(n, a0, a1, idleA, ta) : per(n, b0, b1, idleB, tb), n});
        std::sort(top.rbegin(), top.rend());
        std::printf("  %zu bytes, %s:\n", len, isA ? "transmit (A)" : "receive (B)");
        for (auto& [v, n] : top)
          if (v >= 0.5) std::printf("    %7.1f  %s\n", v, n.c_str());
      }
    }
    for (const char* n : {"upper", "core (DLI)", "chip", "ndis lib", "runtime", "gates"}) {
      std::snprintf(line, sizeof line, "| %zu bytes | %s | %.0f | %.0f |\n", len, n, per(n, a0, a1, idleA, ta),
                    per(n, b0, b1, idleB, tb));
      detail += line;
    }
  }
  std::printf("\n| frame | component | transmit (A) | receive (B) |\n|---|---|---|---|\n%s", detail.c_str());
  std::printf("\nidle: %.0f (A) and %.0f (B) driver instructions per timer tick\n", idleA["driver"], idleB["driver"]);
  const Ranges kept = ranges(*a->pc);
  std::printf("resident: %u bytes (the driver's memory after INIT, with its buffers)\n", kept.end - kept.begin);
}

}  // namespace
