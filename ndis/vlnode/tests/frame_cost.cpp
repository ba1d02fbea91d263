// Frame cost of the 21x4x drivers: guest instructions executed inside the
// driver image per transmitted and per received frame, for 60- and
// 1,514-byte frames, beside the instructions of one copy of the frame by
// the runtime's far copy (the transmit path copies the frame into its
// buffer once; the receive path offers the chip's buffer and copies
// nothing). The peer on the wire is a host station, so only the PC's
// driver is counted. A benchmark, not a test: run
// build/ndis/vlnode/tests/x4x_frame_cost and read the table it prints.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <testsupport/elfcode.h>

#include "node.h"

namespace {

using namespace x4xnode;
using netdrv::bios_ticks;
using netdrv::frame;
using netdrv::Meter;

struct Case {
  const char* name;
  const Driver* driver;
  const char* map;
  Nic21x4x::Options (*chip)();
};
const Case kCases[] = {
    {"VLNODE_kind1", &kVlnode, VLNODE_MAP, [] { return Nic21x4x::Options::kind1(); }},
    {"VLNODE_kind3", &kVlnode, VLNODE_MAP, [] { return Nic21x4x::Options::kind3(); }},
    {"PVRND2_kind3", &kPvrnd2, PVRND2_MAP, [] { return Nic21x4x::Options::kind3(0x1985); }},
#ifdef QENLAN_DOS
    {"QENLAN_csr10", &kQenlan, QENLAN_MAP, [] { return Nic21x4x::Options::qen(0x5263); }},
#endif
};

std::string component_of(const std::string& obj) {
  if (obj.find("/upper.cpp") != std::string::npos) return "upper";
  if (obj.find("/dos.cpp") != std::string::npos || obj.find("/entries.S") != std::string::npos ||
      obj.find("/x4x_dos.cpp") != std::string::npos)
    return "port";
  if (obj.find("/ndis/lib/") != std::string::npos) return "ndis lib";
  if (obj.find("librt") != std::string::npos) return "runtime";
  if (obj.find("chip.cpp") != std::string::npos || obj.find("/x4x.cpp") != std::string::npos ||
      obj.find("/crc_dos.S") != std::string::npos)
    return "chip";
  return "other";
}

// With X4X_BY_FUNCTION set, every function of the text gets a counter of
// its own: what a change moved, function by function (the symbols of the
// linked driver's .elf).
class FrameCost : public ::testing::TestWithParam<size_t> {};

TEST_P(FrameCost, PerFrame) {
  const Case& c = kCases[GetParam()];
  Node n(*c.driver, c.chip());
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  vpc::Machine& m = n.pc->machine();
  uint32_t begin = 0, end = 0;
  for (const auto& d : n.pc->dos().drivers())
    if (d.path.find(c.driver->file) != std::string::npos) {
      begin = uint32_t(d.segment) * 16;
      end = begin + uint32_t(d.kept_paras) * 16;
    }
  ASSERT_NE(end, 0u);
  const netdrv::Component copy = netdrv::map_section(c.map, " .text._ZN2rt11far_copy_in", begin);
  ASSERT_NE(copy.end, 0u) << "copy routine not found in " << c.map;
  const bool byFunction = std::getenv("X4X_BY_FUNCTION") != nullptr;
  Meter meter(m, begin, end,
              byFunction ? netdrv::text_functions(netdrv::elf_beside(c.map), begin)
                         : netdrv::map_components(c.map, begin, component_of));
  const int copies = m.add_counter(copy.begin, copy.end);

  using Counts = std::map<std::string, uint64_t>;
  std::map<std::string, double> idle;  // per timer tick
  auto measure = [&](const std::function<void()>& run, double& ticks) {
    Counts a = meter.read();
    const uint32_t t0 = bios_ticks(*n.pc);
    run();
    ticks = bios_ticks(*n.pc) - t0;
    Counts b = meter.read();
    Counts d;
    for (auto& [k, v] : b) d[k] = v - a[k];
    return d;
  };
  double ticks = 0;
  {
    Counts d = measure([&] { n.tpctl("SLEEP 36"); }, ticks);
    for (auto& [k, v] : d) idle[k] = double(v) / ticks;
  }
  auto per = [&](Counts& d, double t, const std::string& k, unsigned frames) {
    return (double(d[k]) - idle[k] * t) / frames;
  };

  constexpr unsigned kFrames = 16;
  std::printf("\n%s\n| frame | transmit | receive | one copy of the frame |\n|---|---|---|---|\n", c.name);
  std::string detail;
  for (size_t len : {60u, 1514u}) {
    std::vector<Bytes> fs;
    for (unsigned i = 0; i < kFrames; ++i) fs.push_back(frame(kPeer, n.mac, len, uint8_t(i)));
    n.put("COST.BIN", netdrv::frames_file(fs));
    n.peer->got.clear();
    const uint64_t c0 = m.counter(copies);
    double tt = 0, tr = 0;
    Counts tx = measure([&] { n.tpctl("SENDFILE COST.BIN 1 0 1 1"); }, tt);
    const double cp = double(m.counter(copies) - c0) / kFrames;
    EXPECT_EQ(n.peer->got.size(), size_t(kFrames)) << counted(*n.nic);
    // The peer's frames, one every 2 ms, each in an interrupt of its own.
    n.tpctl("FORGET");
    std::vector<Bytes> in;
    for (unsigned i = 0; i < kFrames; ++i) in.push_back(frame(n.mac, kPeer, len, uint8_t(0x40 + i)));
    const uint64_t at = m.now_ns();
    for (unsigned i = 0; i < kFrames; ++i)
      m.add_timer(at + 2'000'000ull * (i + 1), [&n, &in, i] { n.peer->send(in[i]); });
    Counts rx = measure([&] { n.tpctl("WAIT 16 36"); }, tr);
    EXPECT_EQ(n.dump().frames, kFrames) << counted(*n.nic);
    std::printf("| %zu bytes | %.0f | %.0f | %.0f |\n", len, per(tx, tt, "driver", kFrames),
                per(rx, tr, "driver", kFrames), cp);
    char line[400];
    std::vector<std::string> keys = {"upper", "chip", "port", "ndis lib", "runtime", "other"};
    if (byFunction) {
      keys.clear();
      for (auto& [k, v] : tx)
        if (k != "driver" && (per(tx, tt, k, kFrames) >= 0.5 || per(rx, tr, k, kFrames) >= 0.5)) keys.push_back(k);
      for (auto& [k, v] : rx)
        if (k != "driver" && !tx.count(k) && per(rx, tr, k, kFrames) >= 0.5) keys.push_back(k);
    }
    for (const std::string& k : keys) {
      std::snprintf(line, sizeof line, "| %zu bytes | %s | %.0f | %.0f |\n", len, k.c_str(), per(tx, tt, k, kFrames),
                    per(rx, tr, k, kFrames));
      detail += line;
    }
  }
  std::printf("\n| frame | component | transmit | receive |\n|---|---|---|---|\n%s", detail.c_str());
  std::printf("\nidle: %.0f driver instructions per timer tick; resident: %u bytes\n", idle["driver"], end - begin);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FrameCost, ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]),
                         [](const auto& i) { return std::string(kCases[i.param].name); });

}  // namespace
