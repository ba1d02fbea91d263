// The resident kernel's text emulation: a program in mode 3 writes its
// screen through DOS, the BIOS and straight into B800h; after a few timer
// ticks the graphics screen equals a rendering of the same cells made here
// from the font file and the adapter's ROM font, pixel for pixel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <jq/kernel_config.h>
#include "jq_fixture.h"
#include "vpc/memory_hosts.h"

namespace {

using vpc::Far;

struct Cell {
  uint8_t ch = 0x20, attr = 0x07;
};

// An 80x25 text screen as the program means it.
struct Screen {
  Cell cell[25][80];
  void Put(unsigned row, unsigned col, const std::string& s, uint8_t attr = 0x07) {
    for (size_t i = 0; i < s.size(); ++i) cell[row][col + i] = Cell{uint8_t(s[i]), attr};
  }
  // Cells drawn as one two-byte character (first column), by the rule the
  // test states for itself: the characters it wrote as GB2312 pairs.
  std::vector<std::pair<unsigned, unsigned>> pairs;
};

class JqTextScreen : public jqtest::JqFixture {
 protected:
  void SetUp() override {
    JqFixture::SetUp();
    options().ext_kb = 3 * 1024;  // the font goes to extended memory
    pc();
    ext_ = std::make_unique<vpc::ExtMove>(machine());
    put_file("TEXTFIX.COM", TEXTFIX_COM);
    put("JQ/MOLA.INI", kNoCursor);  // the screens below are compared without the blinking cursor
  }
  static constexpr const char* kNoCursor = "[SYSTEM]\r\nCURSOR=0\r\n";
  void RunFixture(const std::string& args = "") {
    auto r = run("TEXTFIX.COM", args);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(exit_code(), 0);
  }
  std::unique_ptr<vpc::ExtMove> ext_;
  // The 18 pixel lines of one cell from a ROM glyph (one-byte character).
  void RomColumn(uint8_t ch, uint8_t out[18]) {
    const Far rom = pc().vga().font_address(16);
    for (int y = 0; y < 16; ++y) out[y + 1] = machine().rd8(uint32_t(rom.seg) * 16 + rom.off + ch * 16u + unsigned(y));
    const bool box = ch >= 0xB0 && ch <= 0xF5;
    out[0] = box ? out[1] : 0;
    out[17] = box ? out[16] : 0;
    if (ch == 0x20) std::fill(out, out + 18, 0);
  }
  static void HanziColumn(uint16_t code, int half, uint8_t out[18]) {
    static const std::string font = read_host(JQ_FONT16);
    const size_t at = (size_t((code >> 8) - 0xA1) * 94 + size_t((code & 0xFF) - 0xA1)) * 32;
    out[0] = out[17] = 0;
    for (int y = 0; y < 16; ++y) out[y + 1] = uint8_t(font[at + size_t(y) * 2 + size_t(half)]);
  }
  // Every pixel of the 80x25 cells (8x18 each) against the rendering of `s`.
  void ExpectScreen(const Screen& s) {
    bool first_half[25][80] = {}, second_half[25][80] = {};
    for (auto [r, c] : s.pairs) {
      first_half[r][c] = true;
      second_half[r][c + 1] = true;
    }
    unsigned bad_cells = 0;
    for (unsigned r = 0; r < 25; ++r)
      for (unsigned c = 0; c < 80; ++c) {
        uint8_t lines[18];
        const Cell& cell = s.cell[r][c];
        uint8_t attr = cell.attr;
        if (first_half[r][c]) HanziColumn(uint16_t(cell.ch << 8 | s.cell[r][c + 1].ch), 0, lines);
        else if (second_half[r][c]) {
          HanziColumn(uint16_t(s.cell[r][c - 1].ch << 8 | cell.ch), 1, lines);
          attr = s.cell[r][c - 1].attr;
        } else RomColumn(cell.ch, lines);
        const int fg = attr & 15, bg = attr >> 4;
        bool ok = true;
        for (unsigned y = 0; y < 18 && ok; ++y)
          for (unsigned x = 0; x < 8 && ok; ++x)
            ok = pc().vga().pixel(c * 8 + x, r * 18 + y) == ((lines[y] >> (7 - x) & 1) ? fg : bg);
        if (!ok && ++bad_cells <= 8) ADD_FAILURE() << "cell row " << r << " column " << c << " ('" << char(cell.ch) << "')";
      }
    EXPECT_EQ(bad_cells, 0u);
  }
};

TEST_F(JqTextScreen, EveryRoadOfTextEndsOnTheGraphicsScreen) {
  Install();
  RunFixture();
  EXPECT_EQ(pc().vga().mode(), 3);  // the BIOS data area names the emulated mode
  Screen s;
  s.Put(0, 0, "DOS \xBA\xBA\xD7\xD6 text");
  s.pairs = {{0, 4}, {0, 6}};
  s.Put(1, 0, "Teletype \xB0\xA1!");
  s.pairs.push_back({1, 9});
  s.Put(3, 2, "A", 0x1E);
  s.Put(3, 3, "\xB0\xA1", 0x4F);
  s.pairs.push_back({3, 3});
  s.Put(3, 5, "B", 0x2F);
  s.Put(6, 10, "\xBA\xBA\xD7\xD6", 0x1E);
  s.pairs.push_back({6, 10});
  s.pairs.push_back({6, 12});
  // Box pieces that join their neighbours stay pieces, not GB2312 pairs.
  s.Put(8, 10, "\xC9\xCD\xCD\xBB", 0x0F);
  s.Put(9, 10, "\xBA\xC4\xC5\xBA", 0x0F);
  s.Put(10, 10, "\xC8\xCD\xCD\xBC", 0x0F);
  ExpectScreen(s);
}

// 40 lines through DOS: the screen scrolls, and shows the last 24 of them
// over an empty last row, the same under every scroll mode.
class JqTextScroll : public JqTextScreen, public ::testing::WithParamInterface<int> {};

TEST_P(JqTextScroll, PastTheLastRow) {
  put("JQ/MOLA.INI", std::string(kNoCursor) + "[VIDEO]\r\nSCROLL=" + std::to_string(GetParam()) + "\r\n");
  Install();
  RunFixture("S");
  Screen s;
  for (unsigned n = 16; n < 40; ++n) {
    char line[16];
    snprintf(line, sizeof line, "Line %02u ", n);
    s.Put(n - 16, 0, std::string(line) + "\xE5\xA5\xF0\xA1");
    s.pairs.push_back({n - 16, 8});
    s.pairs.push_back({n - 16, 10});
  }
  ExpectScreen(s);
}
INSTANTIATE_TEST_SUITE_P(ScrollModes, JqTextScroll, ::testing::Values(0, 1, 2, 3));

}  // namespace

namespace {

// The kernel's own rules for nesting and for the memory it gives back.
class JqKernelFrame : public JqTextScreen {
 protected:
  void Int10(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    machine().set_ax(ax);
    machine().set_bx(bx);
    machine().set_dx(dx);
    ASSERT_EQ(machine().call_int(0x10), vpc::Stop::Returned);
  }
  static constexpr uint32_t kBusy = 0x115;  // KernelBusy in the frame variables
};

// A user hook that calls INT 10h itself runs inside the outer INT 10h: the
// nested call leaves bit 2 of KernelBusy to the outer one.
TEST_F(JqKernelFrame, NestedVideoCallKeepsTheOuterBusyBit) {
  Install();
  const uint16_t k = KernelSeg();
  const uint8_t code[] = {0xB8, 0x10, 0xDB,                          // mov ax,0DB10h
                          0xCD, 0x10,                                // int 10h
                          0xB8, uint8_t(k), uint8_t(k >> 8),         // mov ax,kernel
                          0x8E, 0xD8,                                // mov ds,ax
                          0xA0, uint8_t(kBusy), uint8_t(kBusy >> 8), // mov al,[KernelBusy]
                          0x31, 0xDB, 0x8E, 0xDB,                    // xor bx,bx; mov ds,bx
                          0xA2, 0x00, 0x07,                          // mov [0700h],al
                          0xCB};                                     // retf
  for (size_t i = 0; i < sizeof code; ++i) machine().wr8(0x600 + uint32_t(i), code[i]);
  machine().wr8(0x700, 0xEE);
  machine().set(vpc::Reg::ES, 0);
  Int10(0xDB25, 0x0600);  // the user hook: 0000:0600
  EXPECT_EQ(machine().ax(), 0xFFFF);
  Int10(0xDB28);
  EXPECT_EQ(machine().ax(), 0xFFFF);
  EXPECT_EQ(machine().rd8(0x700) & 4, 4) << "after the nested call, still inside the outer one";
  EXPECT_EQ(machine().rd8(uint32_t(k) * 16 + kBusy), 0) << "after the outer call";
}

// At unload the kernel frees the loader's block only while it is still its
// own: a block that another program took over stays as it is.
TEST_F(JqKernelFrame, UnloadLeavesABlockThatIsNoLongerItsOwn) {
  Install();
  const uint16_t k = KernelSeg();
  const uint16_t psp = machine().rd16(uint32_t(k) * 16 + jq::kcfg::kLowPsp);
  ASSERT_NE(psp, 0);
  const uint32_t mcb = uint32_t(psp - 1) * 16;
  machine().wr16(mcb + 1, 0x1234);  // now another program's
  Int10(0xDB13);
  EXPECT_EQ(machine().ax(), 0xFFFF);
  EXPECT_EQ(machine().rd16(mcb + 1), 0x1234);
  EXPECT_EQ(machine().vector(0x10).seg, machine().rd16(uint32_t(k) * 16 + jq::kcfg::kHookSaved + 4 * 2 + 2));
}

}  // namespace
