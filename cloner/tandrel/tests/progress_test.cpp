// The progress bar's steps on the host: a step per hundredth of the range,
// caught up in one redraw when a block holds more than a hundredth, and a
// full bar when the range is finished.
#include <gtest/gtest.h>

#include <vector>

#include "cloner/tandrel/progress.h"

namespace {

class NoScreen final : public cloner::VgaPort {};  // drawing goes nowhere

TEST(TandrelProgress, StepsFollowTheSectorsDone) {
  const struct {
    uint32_t range, blocks;
    uint16_t position;
  } cases[] = {
      {12600, 1, 0},     {12600, 2, 1},     {12600, 50, 49},  // a hundredth is one block
      {1063, 1, 12},     {1063, 8, 100},                     // blocks larger than a hundredth
      {50, 1, 100},                                          // less than 100 sectors
      {1000000, 79, 0},  {1000000, 80, 1},                   // a hundredth is about 80 blocks
  };
  NoScreen port;
  cloner::Graphics g(port);
  std::vector<uint8_t> pool(cloner::dlg::Toolkit::kPoolSize);
  cloner::dlg::Toolkit tk(g, pool.data());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.range << " sectors, " << c.blocks << " blocks");
    cloner::dlg::CPROGRESSCTRL bar{};
    tandrel::ProgressSteps p;
    const uint32_t start = 5;
    p.Open(start, start + c.range);
    for (uint32_t b = 1; b <= c.blocks; b++) p.Block(tk, &bar, start + b * 126);
    EXPECT_EQ(bar.wCurPosition, c.position);
    EXPECT_EQ(p.steps, c.position);
    p.Finish(tk, &bar);
    EXPECT_EQ(bar.wCurPosition, 100);
  }
}

}  // namespace
