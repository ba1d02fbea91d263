// Frame cost of PORVD and VQGBND on their chips' register models
// (testsupport/framecost.h). PORVD gathers the protocol's frame once (the
// copy counted) and then writes it to the card through the data port;
// VQGBND gathers it into its transmit buffer. A benchmark, not a test: run
// build/.../fw_frame_cost and read the table it prints.
#include <testsupport/framecost.h>
#include <vpc/ne2000.h>
#include <vpc/velquar.h>

namespace {

using namespace netdrv;

std::string component_of(const std::string& obj) {
  if (obj.find("/upper.cpp") != std::string::npos) return "framework";
  if (obj.find("/port_dos.cpp") != std::string::npos || obj.find("/entries.S") != std::string::npos) return "port";
  if (obj.find("/ndis/lib/") != std::string::npos) return "ndis lib";
  if (obj.find("librt") != std::string::npos) return "runtime";
  if (obj.find("/ndis/framework/") != std::string::npos) return "chip";
  return "other";
}
const std::vector<std::string> kComponents = {"framework", "chip", "port", "ndis lib", "runtime"};

TEST(FrameCost, Porvd) {
  static const DriverOn<vpc::Ne2000> d = {
      "PORVD", "PORVD.DOS", PORVD_DOS, "PORVD$", PORVD_MAP, 0,
      [](vpc::Machine& m, vpc::Wire* w, const vpc::Ne2000::Options& o) {
        return std::make_unique<vpc::Ne2000>(m, w, o);
      }};
  Rig<vpc::Ne2000> rig(d);
  rig.a = rig.node("A", kMacA, "", [](vpc::Ne2000::Options& o) { std::copy(kMacA.begin(), kMacA.end(), o.mac.begin()); });
  rig.b = rig.node("B", kMacB, "", [](vpc::Ne2000::Options& o) { std::copy(kMacB.begin(), kMacB.end(), o.mac.begin()); });
  frame_cost(rig, component_of, kComponents);
}

TEST(FrameCost, Vqgbnd) {
  static const DriverOn<vpc::Velquar> d = {
      "VQGBND", "VQGBND.DOS", VQGBND_DOS, "VQGBND$", VQGBND_MAP, 0,
      [](vpc::Machine& m, vpc::Wire* w, const vpc::Velquar::Options& o) {
        return std::make_unique<vpc::Velquar>(m, w, o);
      }};
  Rig<vpc::Velquar> rig(d);
  rig.a = rig.node("A", kMacA, "", [](vpc::Velquar::Options& o) { std::copy(kMacA.begin(), kMacA.end(), o.mac.begin()); });
  rig.b = rig.node("B", kMacB, "", [](vpc::Velquar::Options& o) { std::copy(kMacB.begin(), kMacB.end(), o.mac.begin()); });
  frame_cost(rig, component_of, kComponents);
}

}  // namespace
