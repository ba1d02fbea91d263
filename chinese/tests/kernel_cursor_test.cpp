// The emulated text cursor and character blinking over the graphics screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_fixture.h"

namespace {

class JqCursor : public jqtest::KernelTest {
 protected:
  void Start(const char* cursor, const std::string& more = "") {
    put("JQ/MOLA.INI", std::string("[SYSTEM]\r\nCURSOR=") + cursor + "\r\n" + more);
    Install();
    DisplayOn();
    for (char c : std::string("AB")) Int(0x10, uint16_t(0x0E00 | uint8_t(c)));
  }
  // The screen without the cursor (DB46h: off removes it), then on again.
  std::vector<uint8_t> WithoutCursor() {
    Int(0x10, 0xDB46, 0, 0, 0);
    auto p = Pixels();
    Int(0x10, 0xDB46, 0, 0, 1);
    return p;
  }
};

// CURSOR=18: drawn at the CRTC's cursor cell and never blinking; it follows
// the cursor when the program moves it.
TEST_F(JqCursor, SteadyCursorFollowsThePosition) {
  Start("18");
  const auto plain = WithoutCursor();
  Tick();
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{2});
  Tick(7);
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{2}) << "no blinking";
  Int(0x10, 0x0200, 0, 0, 0x050A);
  Tick();
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{510});
  // Text written under the cursor keeps the cursor over it.
  Int(0x10, 0x0200, 0, 0, 0x0001);
  Tick();
  Int(0x10, 0x0A5A, 0, 1);  // 'Z' at the cursor
  const auto z = WithoutCursor();
  Tick();
  EXPECT_EQ(Changed(z, Pixels()), std::vector<unsigned>{1});
}

TEST_F(JqCursor, BlinkingCursorAndNone) {
  Start("3");
  const auto plain = WithoutCursor();
  Tick();
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{2});
  Tick(3);
  EXPECT_EQ(Pixels(), plain) << "off after three ticks";
  Tick(3);
  EXPECT_EQ(Changed(plain, Pixels()), std::vector<unsigned>{2});
  ext_.reset();
  reset();
  Start("0");
  const auto none = Pixels();
  Tick(5);
  EXPECT_EQ(Pixels(), none);
}

// INT 10h AX=1003h BL=1: attribute bit 7 blinks (every fourth tick of the
// screen work) instead of brightening the background, as far as CHARBLINK
// allows it.
TEST_F(JqCursor, CharacterBlinking) {
  auto write = [&] {
    Int(0x10, 0x0200, 0, 0, 0x0300);
    Int(0x10, 0x0941, 0x008F, 1);  // 'A' white on grey, blinking
  };
  Start("0");
  write();
  const auto still = Pixels();
  Int(0x10, 0x1003, 0x0001);
  Tick(8);
  EXPECT_EQ(Pixels(), still) << "CHARBLINK off";
  ext_.reset();
  reset();
  Start("0", "[VIDEO]\r\nCHARBLINK=1\r\n");
  write();
  const auto bright = Pixels();
  Int(0x10, 0x1003, 0x0001);
  const auto shown = Pixels();
  EXPECT_EQ(Changed(bright, shown), std::vector<unsigned>{300}) << "the background without its bright bit";
  Tick(4);
  const auto blank = Pixels();
  EXPECT_EQ(Changed(shown, blank), std::vector<unsigned>{300});
  Tick(4);
  EXPECT_EQ(Pixels(), shown);
  Int(0x10, 0x1003, 0x0000);
  EXPECT_EQ(Pixels(), bright);
}

// Every 20 ticks the clock on the prompt line: the time, the date, the stamp.
TEST_F(JqCursor, ClockOnThePromptLine) {
  Start("0");
  const uint16_t at = Sym("prompt_line");
  auto clock = [&] {
    std::string s;
    for (unsigned c = 71; c < 79; ++c) s += char(machine().rd8(K(uint16_t(at + 2 * c))));
    return s;
  };
  std::vector<std::string> seen;
  for (int i = 0; i < 6; ++i) {
    Tick(20);
    seen.push_back(clock());
  }
  int times = 0, dates = 0, stamps = 0;
  for (const std::string& s : seen) {
    if (s == "MOLA 3.2") ++stamps;
    else if (s[2] == ':' && s[5] == ':') ++times;
    else if (s[2] == '.' && s[5] == '.') ++dates;
  }
  EXPECT_EQ(stamps, 1);
  EXPECT_EQ(dates, 1);
  EXPECT_EQ(times, 4);
}

// DB1Dh freezes the screen (nothing drawn, thawing repaints); DB45h draws
// the control characters of the character map as line pieces.
TEST_F(JqCursor, FreezeAndCharacterMap) {
  Start("0");
  const auto before = Pixels();
  Int(0x10, 0xDB1D, 0x0100);
  EXPECT_EQ(machine().bl(), 1);
  for (char c : std::string("frozen")) Int(0x10, uint16_t(0x0E00 | uint8_t(c)));
  EXPECT_EQ(Pixels(), before);
  Int(0x10, 0xDB1D, 0x0000);
  const auto thawed = Pixels();
  EXPECT_EQ(Changed(before, thawed), (std::vector<unsigned>{2, 3, 4, 5, 6, 7}));
  // 01h at 5,0 and DAh at 6,0: alike only with the map on.
  Int(0x10, 0x0200, 0, 0, 0x0500);
  Int(0x10, 0x0901, 0x0007, 1);
  Int(0x10, 0x0200, 0, 0, 0x0600);
  Int(0x10, 0x09DA, 0x0007, 1);
  auto cell = [&](const std::vector<uint8_t>& p, unsigned row) {
    std::vector<uint8_t> c;
    for (unsigned y = 0; y < 18; ++y)
      for (unsigned x = 0; x < 8; ++x) c.push_back(p[(row * 18 + y) * 640 + x]);
    return c;
  };
  auto p = Pixels();
  EXPECT_NE(cell(p, 5), cell(p, 6));
  Int(0x10, 0xDB45, 0x0001);
  p = Pixels();
  EXPECT_EQ(cell(p, 5), cell(p, 6));
  Int(0x10, 0xDB45, 0x0002);
  EXPECT_EQ(machine().bl(), 1);
}

}  // namespace
