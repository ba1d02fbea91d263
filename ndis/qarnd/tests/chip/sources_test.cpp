// Every interrupt source the chip layer enables is served: a tap in front
// of the controller model raises each source the model itself never
// raises (the queue errors and the four error sources), one at a time,
// while frames go both ways; the driver clears its cause once, the line
// goes quiet, and traffic goes on.
#include <gtest/gtest.h>

#include <cstring>

#include "tap.h"

namespace {

using namespace qarnd::chip;
using chiptest::Bytes;
using chiptest::frame;
using chiptest::kPeer;
using chiptest::Rig;

// One raised source and the register where its cause is kept: clearing
// writes are counted, and the source bit stays until the cause is cleared
// the way the driver is to clear it.
class SourceTap : public chiptest::Tap {
 public:
  explicit SourceTap(uint16_t io) : Tap(io) {}
  uint32_t raised = 0;      // the source bit, 0 none
  unsigned clears = 0;      // writes that cleared it
  unsigned wrongWrites = 0; // writes to the cause's register that did not clear it

  void raise(uint32_t bit) {
    raised = bit;
    clears = wrongWrites = 0;
    cause_ = bit == IS_ERR_RAM ? 0x0800 : 1;
  }

 private:
  uint32_t cause_ = 0;
  // The register the cause is read from / cleared at, and the value that
  // clears it.
  bool target(uint32_t off, uint32_t& value) const {
    for (unsigned q = 0; q < 6; ++q)
      if (raised == (1u << (17 - 3 * q))) return value = 1, off == R_QCTL + 4u * q;
    if (raised == IS_ERR_BUS) return value = 0x40, off == R_CONTROL;
    if (raised == IS_ERR_RAM) return value = cause_, off == R_ERRCLR2;
    if (raised == IS_ERR_PORT) return value = 1, off == R_PORTERR;
    if (raised == IS_ERR_STAMP) return value = 1, off == R_ERRCLR;
    return false;
  }
  bool read(uint32_t off, unsigned, uint32_t& v) override {
    uint32_t clear;
    if (!raised || !target(off, clear) || off == R_CONTROL || off < 0x80) return false;
    v = cause_;
    return true;
  }
  uint32_t model_read(uint32_t off, unsigned size, uint32_t v) override {
    if (off == R_SOURCE && size == 4 && v != 0xFFFFFFFFu && raised) v |= raised;
    return v;
  }
  bool write(uint32_t off, unsigned, uint32_t v) override {
    uint32_t clear;
    if (!raised || !target(off, clear)) return false;
    if (v == clear) {
      ++clears;
      raised = 0;
    } else {
      ++wrongWrites;
    }
    // A queue control write goes on to the model too (1 is its error acknowledgement).
    return !(off >= R_QCTL && off < R_QCTL + 24);
  }
};

TEST(ChipSources, EachEnabledSourceIsServedOnceAndTheLineGoesQuiet) {
  Rig rig;
  ASSERT_EQ(SelectAdapter({}, 0), nullptr) << rig.console;
  for (uint16_t i = 2; i < frame_count(); ++i) rig.free_list.push_back(&frames()[i]);
  ASSERT_EQ(StartAdapter({}), nullptr) << rig.console;
  rig.serve_for(1'200'000'000);  // the link comes up
  ASSERT_EQ(rig.speeds.size(), 1u);
  SourceTap tap(rig.io());
  vpc::MacAddr me;
  std::memcpy(me.data(), g_adapter.current, 6);
  const uint32_t sources[] = {1u << 17, 1u << 14, 1u << 8, 1u << 2, IS_ERR_BUS, IS_ERR_RAM, IS_ERR_PORT, IS_ERR_STAMP};
  unsigned n = 0;
  for (uint32_t bit : sources) {
    SCOPED_TRACE(testing::Message() << "source bit " << __builtin_ctz(bit));
    ASSERT_NE(g_ctx.mask & bit, 0u) << "enabled";
    tap.raise(bit);
    // Traffic both ways while the source is raised.
    ASSERT_TRUE(rig.peer->send(frame(me, kPeer, 100, 0x4258, uint8_t(n))));
    SendFrame(rig.frame_with(frame(kPeer, me, 90, 0x4258, uint8_t(n))));
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(tap.clears, 1u);
    EXPECT_EQ(tap.wrongWrites, 0u);
    EXPECT_EQ(rd32(R_SOURCE) & g_ctx.mask, 0u) << "the line is quiet";
    rig.serve_for(1'200'000'000);
    ++n;
    EXPECT_EQ(rig.received.size(), n) << "frames still arrive";
    ASSERT_GE(rig.sent.size(), n) << "frames still leave";
    rig.free_list.push_back(rig.sent.back());
    EXPECT_EQ(tap.clears, 1u) << "served once";
  }
  EXPECT_EQ(g_ctx.errors[0] + g_ctx.errors[1] + g_ctx.errors[2] + g_ctx.errors[3], 4u);
  EXPECT_EQ(g_adapter.linkSpeed, 1000000000u) << "after the queue errors the link is reported again";
}

}  // namespace
