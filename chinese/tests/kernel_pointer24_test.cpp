// The graphic mouse pointer on SVGA.DDV: JQ.EXE with the test's 24-dot
// font driver (SYNTH24.FDV), text mode 3 in an ordinary 256-colour layout
// (640x480, 80x25 cells of 8x18 pixels) and in the two 24-line layouts
// (1024x768, 80x25 cells of 12x29 pixels, 256 and 16 colours). There the
// pointer is 24 pixels high: the 16 by 16 shape drawn half as large again
// each way. The screen with the pointer is compared pixel for pixel with a
// rendering made here from the screen without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "pointer_fixture.h"

namespace {

struct Layout {
  uint16_t vesa;
  uint8_t id;
  bool wide;  // 24-dot characters
  const char* name;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class JqPointerSvga : public jqtest::PointerTest, public ::testing::WithParamInterface<Layout> {
 protected:
  void Start() {
    options().vesa_modes = {GetParam().vesa};
    put_file("JQ/SYNTH24.FDV", SYNTH24_FDV);
    put("JQ/MOLA.INI", "[SYSTEM]\r\nCURSOR=0\r\n[VIDEO]\r\nVIDEODRV=SVGA\r\n[FONT]\r\nSYS24DRV=SYNTH24.FDV\r\n");
    Machine();
    mouse_ = std::make_unique<vpc::MouseHost>(machine());
    Install();
    Int(0x10, 0xDB1E, 3, 0, uint16_t(0x0100 | GetParam().id));  // the record for text mode 3
    ASSERT_EQ(machine().ax(), 0xFFFF);
    DisplayOn();
    ASSERT_EQ(pc().vga().vesa_mode(), GetParam().vesa);
    source_ = Source::Vesa;
    Geometry();
    cell_ = GetParam().wide ? 12 : 8;
    size_ = GetParam().wide ? 24 : 16;
    ASSERT_EQ(row_, GetParam().wide ? 29u : 18u);
  }
};

// The kernel's built-in arrow (after a reset), hot spot at its top left.
constexpr uint16_t kArrowScreen[16] = {0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F,
                                       0x003F, 0x001F, 0x01FF, 0x10FF, 0x30FF, 0xF87F, 0xF87F, 0xFC7F};
constexpr uint16_t kArrowPointer[16] = {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00,
                                        0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000};

// The pointer at the screen's corners and edges, with a hot spot inside
// the shape and one outside it, and the built-in arrow; hidden, the
// screen is what it was.
TEST_P(JqPointerSvga, ShapePixelsAtTheEdges) {
  Start();
  const std::vector<uint8_t> plain = ShapeAtSpots();
  // A hot spot left of and above the shape (odd, so that its scaled
  // place is rounded down), set while the pointer is shown.
  SetShape(-3, -1);
  EXPECT_EQ(Screen(), Rendered(plain, 300, 96));
  Int(0x33, 0x0004, 0, 3, 9);
  EXPECT_EQ(Screen(), Rendered(plain, 3, 9)) << "AX=0004h";
  Int(0x33, 0x0002);
  EXPECT_EQ(Screen(), plain);
  Int(0x33, 0x0000);
  std::copy(kArrowScreen, kArrowScreen + 16, screen_);
  std::copy(kArrowPointer, kArrowPointer + 16, pointer_);
  hot_x_ = hot_y_ = 0;
  Int(0x33, 0x0001);
  ASSERT_EQ(mouse_->move(320, 100, 0), vpc::Stop::Returned);
  EXPECT_EQ(Screen(), Rendered(plain, 320, 100)) << "the built-in arrow";
  Int(0x33, 0x0002);
  EXPECT_EQ(Screen(), plain);
}

// Text written into a cell the pointer covers only a little of (its last
// column: the cells are counted at the layout's own width): the pixels
// under the pointer are put back before the cell is drawn, and the pointer
// is drawn again over the new text.
TEST_P(JqPointerSvga, TextWrittenUnderThePointer) {
  Start();
  Text();
  Int(0x33, 0x0000);
  SetShape(5, 3);
  Int(0x33, 0x0001);
  ASSERT_EQ(mouse_->move(240, 44, 0), vpc::Stop::Returned);  // row 5, column 30
  const unsigned last = (240 / 8 * cell_ - RunStart(5) + size_ - 1) / cell_;
  Int(0x10, 0x0200, 0, 0, uint16_t(0x0500 | last));
  Int(0x10, 0x0958, 0x004E, 1);
  Int(0x10, 0x0200, 0, 0, 0x0600 | 29);
  Int(0x10, 0x0959, 0x002F, 1);
  Tick(2);
  const std::vector<uint8_t> shown = Screen();
  Int(0x33, 0x0002);
  const std::vector<uint8_t> under = Screen();
  EXPECT_EQ(shown, Rendered(under, 240, 44));
  Redraw();
  EXPECT_EQ(Screen(), under) << "hidden: the screen of the text alone";
}

INSTANTIATE_TEST_SUITE_P(Layouts, JqPointerSvga,
                         ::testing::Values(Layout{0x101, 0x12, false, "Colours256"},
                                           Layout{0x105, 0x16, true, "Wide256"},
                                           Layout{0x104, 0x10, true, "Wide16"}),
                         [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.name); });

}  // namespace
