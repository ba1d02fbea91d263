// The graphic mouse pointer's tests: a screen of coloured text, a shape
// set through INT 33h AX=0009h, and the screen with the pointer as a
// rendering made here from the screen without it. Each pixel under the
// shape becomes (pixel AND screen mask) XOR pointer mask in white, the hot
// spot at the text coordinates' pixel (8 units a cell each way), clipped
// at the screen's edges and the text area. A pointer 24 pixels high is the
// shape drawn half as large again: pixel s of the shape covers pixels
// floor(3s/2) up to floor(3(s+1)/2), the hot spot at floor(3h/2).
#pragma once
#include <cmath>
#include <memory>
#include <vector>

#include <jq/display.h>
#include "kernel_fixture.h"
#include "vpc/memory_hosts.h"

namespace jqtest {

// Text coordinates the pointer is moved to: the corners and edges of an
// 80x25 text screen, and a two-byte character (written by Text()).
struct PointerSpot {
  unsigned x, y;
  const char* where;
};
inline constexpr PointerSpot kPointerSpots[] = {{0, 0, "top left, the hot spot inside the shape"},
                                                {301, 99, "inside, between cells"},
                                                {639, 100, "the right edge"},
                                                {200, 199, "the last text row"},
                                                {639, 199, "the bottom right corner"},
                                                {300, 96, "over the two-byte character"}};

class PointerTest : public KernelTest {
 protected:
  enum class Source { Vga, Hercules, Vesa };
  // The geometry the display driver reports, once the display is on.
  void Geometry() {
    const uint32_t params = uint32_t(machine().rd16(K(jq::kcfg::kSettings + 69 + 2))) * 16 + jq::kDriverParams;
    width_ = machine().rd16(params + 0x0A);
    height_ = machine().rd16(params + 0x0C);
    text_height_ = machine().rd16(params + 0x32);
    row_ = machine().rd8(params + 0x1C);
    white_ = uint8_t(machine().rd16(params + 0x22) & 15);
  }
  // Every pixel of the screen.
  std::vector<uint8_t> Screen() {
    std::vector<uint8_t> p;
    p.reserve(width_ * height_);
    for (unsigned y = 0; y < height_; ++y)
      for (unsigned x = 0; x < width_; ++x)
        p.push_back(uint8_t(source_ == Source::Hercules ? pc().vga().hercules_pixel(x, y)
                            : source_ == Source::Vesa   ? pc().vga().vesa_pixel(x, y)
                                                        : pc().vga().pixel(x, y)));
    return p;
  }
  // The shape in screen_ and pointer_ with a hot spot, from memory that
  // DOS gives out.
  void SetShape(int16_t hot_x, int16_t hot_y) {
    Int(0x21, 0x4800, 4);
    const uint16_t seg = machine().ax();
    for (unsigned i = 0; i < 16; ++i) {
      machine().wr16(uint32_t(seg) * 16 + 2 * i, screen_[i]);
      machine().wr16(uint32_t(seg) * 16 + 32 + 2 * i, pointer_[i]);
    }
    Int(0x33, 0x0009, uint16_t(hot_x), uint16_t(hot_y), 0, seg);
    hot_x_ = hot_x, hot_y_ = hot_y;
  }
  // The first pixel that pixel `s` of the shape covers.
  int RunStart(int s) const { return size_ == 16 ? s : int(std::floor(1.5 * s)); }
  // `under` with the shape's hot spot at text coordinates (x, y).
  std::vector<uint8_t> Rendered(const std::vector<uint8_t>& under, unsigned x, unsigned y) const {
    std::vector<uint8_t> want = under;
    const int px = int(x / 8 * cell_ + x % 8 * cell_ / 8), py = int(y / 8 * row_ + y % 8 * row_ / 8);
    const int left = px - RunStart(hot_x_), top = py - RunStart(hot_y_);
    for (int j = 0; j < 16; ++j)
      for (int Y = top + RunStart(j); Y < top + RunStart(j + 1); ++Y)
        for (int i = 0; i < 16; ++i)
          for (int X = left + RunStart(i); X < left + RunStart(i + 1); ++X) {
            if (X < 0 || X >= int(width_) || Y < 0 || Y >= int(text_height_)) continue;
            uint8_t& p = want[unsigned(Y) * width_ + unsigned(X)];
            if (!(screen_[j] >> (15 - i) & 1)) p = 0;
            if (pointer_[j] >> (15 - i) & 1) p = uint8_t(p ^ white_);
          }
    return want;
  }
  // Text() on the screen, the mouse reset and the shape shown with its hot
  // spot at (5, 3), moved by the mouse to each of kPointerSpots. Returns
  // the screen without the pointer.
  std::vector<uint8_t> ShapeAtSpots() {
    Text();
    const std::vector<uint8_t> plain = Screen();
    Int(0x33, 0x0000);
    SetShape(5, 3);
    Int(0x33, 0x0001);
    for (const auto& p : kPointerSpots) {
      SCOPED_TRACE(p.where);
      EXPECT_EQ(mouse_->move(uint16_t(p.x), uint16_t(p.y), 0), vpc::Stop::Returned);
      EXPECT_EQ(Screen(), Rendered(plain, p.x, p.y));
    }
    return plain;
  }
  // The screen drawn afresh from its text (DB2Bh over every cell).
  void Redraw() { Int(0x10, 0xDB2B, 0, 0x0000, 0x184F); }
  // Rows of colours and a two-byte character in row 12, so that every mask
  // case meets different pixels.
  void Text() {
    for (uint8_t r = 0; r < 25; ++r) {
      Int(0x10, 0x0200, 0, 0, uint16_t(r << 8));
      Int(0x10, uint16_t(0x0900 | uint8_t('A' + r)), uint16_t(0x10 * (r % 8) + 15 - r % 16), 80);
    }
    Int(0x10, 0x0200, 0, 0, 0x0C26);
    Int(0x10, 0x0EB0);
    Int(0x10, 0x0EA1);
  }
  std::unique_ptr<vpc::MouseHost> mouse_;
  Source source_ = Source::Vga;
  unsigned width_ = 640, height_ = 480, text_height_ = 450, row_ = 18, cell_ = 8, size_ = 16;
  uint8_t white_ = 15;
  // An uneven shape, so that a row or column taken from the wrong place
  // shows.
  uint16_t screen_[16] = {0x0000, 0x0000, 0x3FFC, 0x3FFC, 0x300C, 0x300C, 0x33CC, 0x33CC,
                          0x33CC, 0x33CC, 0x300C, 0x300C, 0x3FFC, 0x3FFC, 0xFFFF, 0xFFFE};
  uint16_t pointer_[16] = {0xFFFF, 0x8001, 0x0000, 0x4002, 0x0FF0, 0x0810, 0x0000, 0x0240,
                           0x0260, 0x0000, 0x0811, 0x0FF0, 0x0000, 0x4002, 0x8001, 0x0001};
  int hot_x_ = 0, hot_y_ = 0;
};

}  // namespace jqtest
