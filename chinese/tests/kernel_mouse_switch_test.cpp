// The mouse across a switch of the Chinese display: the real driver's
// ranges become the new screen's and a shown pointer is shown again, by
// the kernel over the Chinese display and by the driver over the text
// screen.
#include <gtest/gtest.h>

#include <vector>

#include "kernel_fixture.h"
#include "vpc/memory_hosts.h"

namespace {

class JqMouseSwitch : public jqtest::KernelTest {
 protected:
  void Ranges(const vpc::MouseHost& mouse, uint16_t max_x, uint16_t max_y) {
    EXPECT_EQ(mouse.x_range().min, 0);
    EXPECT_EQ(mouse.x_range().max, max_x);
    EXPECT_EQ(mouse.y_range().min, 0);
    EXPECT_EQ(mouse.y_range().max, max_y);
  }
  void Switch(bool on) {
    Int(0x10, 0xDB18, 0, 0, on ? 0 : 1);
    EXPECT_EQ(machine().ax(), 0xFFFF);
  }
};

TEST_F(JqMouseSwitch, RangesAndPointerFollowTheDisplay) {
  Machine();
  vpc::MouseHost mouse(machine());
  Install();
  // The program's ranges over the text screen give way to the Chinese
  // display's.
  Int(0x33, 0x0007, 0, 0, 319);
  Int(0x33, 0x0008, 0, 8, 99);
  DisplayOn();
  Ranges(mouse, 639, 199);
  Int(0x33, 0x0000);
  Int(0x33, 0x0004, 0, 80, 16);
  Int(0x33, 0x0001);
  Int(0x33, 0x0007, 0, 0, 100);
  EXPECT_EQ(mouse.x_range().max, 100) << "passed on to the driver";
  EXPECT_EQ(mouse.shown(), -1) << "the driver's own pointer stays hidden";
  // Off: the text screen's ranges, the driver shows its pointer.
  Switch(false);
  Ranges(mouse, 639, 199);
  EXPECT_EQ(mouse.shown(), 0);
  // On again: the driver's pointer goes, the kernel's comes back.
  Switch(true);
  Ranges(mouse, 639, 199);
  EXPECT_EQ(mouse.shown(), -1);
  const std::vector<uint8_t> with = Pixels();
  Int(0x33, 0x0002);
  const std::vector<uint8_t> without = Pixels();
  EXPECT_EQ(Changed(without, with), (std::vector<unsigned>{210, 211})) << "the arrow at 80,16";
  // Hidden, the pointer stays hidden across the switches.
  Switch(false);
  EXPECT_EQ(mouse.shown(), -1);
  Switch(true);
  EXPECT_EQ(mouse.shown(), -1);
  EXPECT_EQ(Pixels(), without);
}

}  // namespace
