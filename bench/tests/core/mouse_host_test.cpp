// The mouse driver stand-in: its ranges, the position kept inside them,
// the show counter, and what a reset puts back.
#include "fixture.h"
#include "vpc/memory_hosts.h"

using namespace vpc;

namespace {

struct Mouse : ::testing::Test {
  Machine m;
  MouseHost mouse{m};

  Mouse() {
    const uint8_t code[] = {0xCD, 0x33, 0xE6, 0xF4};  // int 33h; out F4h, al
    m.write(0x10000, code, sizeof code);
  }
  // INT 33h with AX, CX, DX; the registers are read back from m.
  void call(uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
    m.set_ax(ax);
    m.set_cx(cx);
    m.set_dx(dx);
    m.set(Reg::SS, 0x2000);
    m.set(Reg::ESP, 0xFFFE);
    m.jump({0x1000, 0});
    ASSERT_EQ(m.run(), Stop::Exited);
  }
  void position(uint16_t& x, uint16_t& y) {
    call(0x0003);
    x = m.cx(), y = m.dx();
  }
};

TEST_F(Mouse, RangesKeepThePositionInside) {
  EXPECT_EQ(mouse.x_range().max, 639);
  EXPECT_EQ(mouse.y_range().max, 199);
  call(0x0004, 600, 180);
  call(0x0007, 399, 8);  // bounds in either order
  call(0x0008, 16, 99);
  EXPECT_EQ(mouse.x_range().min, 8);
  EXPECT_EQ(mouse.x_range().max, 399);
  EXPECT_EQ(mouse.y_range().min, 16);
  EXPECT_EQ(mouse.y_range().max, 99);
  uint16_t x, y;
  position(x, y);
  EXPECT_EQ(x, 399);
  EXPECT_EQ(y, 99);
  call(0x0004, 0, 0);
  position(x, y);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 16);
  mouse.move(1000, 1000);
  position(x, y);
  EXPECT_EQ(x, 399);
  EXPECT_EQ(y, 99);
  call(0x0000);
  EXPECT_EQ(mouse.x_range().min, 0);
  EXPECT_EQ(mouse.x_range().max, 639);
  EXPECT_EQ(mouse.y_range().min, 0);
  EXPECT_EQ(mouse.y_range().max, 199);
}

TEST_F(Mouse, ShowCounterStopsAtShown) {
  EXPECT_EQ(mouse.shown(), -1);
  call(0x0001);
  call(0x0001);
  EXPECT_EQ(mouse.shown(), 0);
  call(0x0002);
  call(0x0002);
  EXPECT_EQ(mouse.shown(), -2);
  call(0x0001);
  EXPECT_EQ(mouse.shown(), -1) << "one show for each hide";
  call(0x0001);
  call(0x0021);
  EXPECT_EQ(mouse.shown(), -1) << "a reset hides the pointer";
}

}  // namespace
