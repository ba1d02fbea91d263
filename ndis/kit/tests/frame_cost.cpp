// Frame cost of each kit driver (testsupport/framecost.h): the transmit
// path copies the frame into its buffer once; the receive path lends the
// chip's buffer and copies nothing. A benchmark, not a test: run
// build/.../kit_frame_cost and read the table it prints.
#include <testsupport/framecost.h>

#include "rig.h"

namespace {

using namespace kittraffic;

std::string component_of(const std::string& obj) {
  if (obj.find("/upper.cpp") != std::string::npos) return "upper";
  if (obj.find("/port_dos.cpp") != std::string::npos || obj.find("/entries.S") != std::string::npos) return "port";
  if (obj.find("/ndis/lib/") != std::string::npos) return "ndis lib";
  if (obj.find("librt") != std::string::npos) return "runtime";
  if (obj.find("/ndis/kit/") != std::string::npos) return "chip";
  return "other";
}

class FrameCost : public ::testing::TestWithParam<size_t> {};

TEST_P(FrameCost, PerFrame) {
  Rig rig(kits()[GetParam()]);
  rig.nodes();
  netdrv::frame_cost(rig, component_of, {"upper", "chip", "port", "ndis lib", "runtime"});
}

std::string name(const ::testing::TestParamInfo<size_t>& i) { return kits()[i.param].name; }
INSTANTIATE_TEST_SUITE_P(Kit, FrameCost, ::testing::Range<size_t>(0, 3), name);

}  // namespace
