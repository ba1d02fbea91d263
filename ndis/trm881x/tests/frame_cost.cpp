// Frame cost of TRM881X.DOS: guest instructions executed inside the
// driver image and configuration cycles to the controller per transmitted
// and per received frame, for 60- and 1,514-byte frames, on both
// controller classes, beside the instructions of one copy of the frame
// by the driver's block-copy routine. A benchmark, not a test: run
// build/.../trm_frame_cost and read the table it prints.
#include "node.h"

namespace {

using namespace trmbench;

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
  // What an idle driver costs per timer tick (its tick forces an adapter
  // interrupt), subtracted below.
  uint64_t i0 = m.counter(whole), c0 = n.nic().counters().config_cycles;
  uint32_t t0 = netdrv::bios_ticks(*n.pc);
  n.tpctl("SLEEP 36");
  const double ticks0 = netdrv::bios_ticks(*n.pc) - t0;
  const double idleI = double(m.counter(whole) - i0) / ticks0, idleC = double(n.nic().counters().config_cycles - c0) / ticks0;

  constexpr unsigned kFrames = 16;
  std::printf("\n| frame | transmit: instructions | cycles | receive: instructions | cycles | one copy |\n"
              "|---|---|---|---|---|---|\n");
  for (size_t len : {60u, 1514u}) {
    std::vector<Bytes> fs;
    for (unsigned i = 0; i < kFrames; ++i) fs.push_back(frame(kPeer, n.mac, len, uint8_t(i)));
    n.put("COST.BIN", netdrv::frames_file(fs));
    i0 = m.counter(whole), c0 = n.nic().counters().config_cycles;
    uint64_t k0 = m.counter(copy);
    t0 = netdrv::bios_ticks(*n.pc);
    n.tpctl("SENDFILE COST.BIN 1 0 2 1");  // one tick apart
    double ticks = netdrv::bios_ticks(*n.pc) - t0;
    const double txI = (double(m.counter(whole) - i0) - idleI * ticks) / kFrames;
    const double txC = (double(n.nic().counters().config_cycles - c0) - idleC * ticks) / kFrames;
    const double oneCopy = double(m.counter(copy) - k0) / kFrames;
    EXPECT_EQ(n.peer->got.size(), kFrames);
    n.peer->got.clear();
    std::vector<Bytes> in;
    for (unsigned i = 0; i < kFrames; ++i) in.push_back(frame(n.mac, kPeer, len, uint8_t(i)));
    i0 = m.counter(whole), c0 = n.nic().counters().config_cycles;
    t0 = netdrv::bios_ticks(*n.pc);
    netdrv::Dump d = n.receive(in, kFrames);
    ticks = netdrv::bios_ticks(*n.pc) - t0;
    EXPECT_EQ(d.frames, kFrames);
    // The test protocol's control program runs inside the ticks too, but
    // not inside the driver's image.
    const double rxI = (double(m.counter(whole) - i0) - idleI * ticks) / kFrames;
    const double rxC = (double(n.nic().counters().config_cycles - c0) - idleC * ticks) / kFrames;
    std::printf("| %zu bytes | %.0f | %.0f | %.0f | %.0f | %.0f |\n", len, txI, txC, rxI, rxC, oneCopy);
  }
  std::printf("\nidle: %.0f instructions and %.0f configuration cycles per timer tick\n", idleI, idleC);
  std::printf("resident: %u bytes (the driver's memory after INIT, with its buffers)\n", r.end - r.begin);
}

INSTANTIATE_TEST_SUITE_P(Classes, FrameCost, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("newer") : std::string("older"); });

}  // namespace
