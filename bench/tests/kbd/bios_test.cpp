// The BIOS keyboard logic on a flat BIOS data area: scan codes to key
// words, shift states, the buffer and its pointers.
#include <gtest/gtest.h>

#include <cstring>

#include "vpc/keyboard.h"

using vpc::BiosKeyboard;

namespace {

struct Bda : vpc::KeyboardMemory {
  uint8_t b[0x600] = {};
  uint8_t rd8(uint32_t a) override { return b[a]; }
  void wr8(uint32_t a, uint8_t v) override { b[a] = v; }
};

struct Kbd {
  Bda mem;
  BiosKeyboard k{mem};
  Kbd() { k.power_on(); }
  void type(std::string_view script) {
    for (const auto& s : vpc::parse_key_script(script))
      for (uint8_t b : s.bytes) k.scan(b);
  }
  void feed(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) k.scan(b);
  }
  std::vector<uint16_t> keys(bool extended) {
    std::vector<uint16_t> out;
    while (auto w = k.take(extended)) out.push_back(*w);
    return out;
  }
};

using Keys = std::vector<uint16_t>;

TEST(BiosKeyboard, KeysAsTheStandardAndExtendedReadsSeeThem) {
  struct Case {
    const char* script;
    Keys standard, extended;
  } cases[] = {
      {"aA1!", {0x1E61, 0x1E41, 0x0231, 0x0221}, {0x1E61, 0x1E41, 0x0231, 0x0221}},
      {"{Enter}{Esc}{Tab}{Backspace}{Space}", {0x1C0D, 0x011B, 0x0F09, 0x0E08, 0x3920},
       {0x1C0D, 0x011B, 0x0F09, 0x0E08, 0x3920}},
      {"{Shift+Tab}{Ctrl+Enter}{Ctrl+Backspace}", {0x0F00, 0x1C0A, 0x0E7F}, {0x0F00, 0x1C0A, 0x0E7F}},
      {"{Ctrl+C}{Ctrl+z}{Ctrl+2}{Ctrl+6}{Ctrl+-}{Ctrl+[}", {0x2E03, 0x2C1A, 0x0300, 0x071E, 0x0C1F, 0x1A1B},
       {0x2E03, 0x2C1A, 0x0300, 0x071E, 0x0C1F, 0x1A1B}},
      {"{Ctrl+1}", {}, {}},  // no such key
      {"{Alt+X}{Alt+1}{Alt+=}{Alt+Space}", {0x2D00, 0x7800, 0x8300, 0x3920}, {0x2D00, 0x7800, 0x8300, 0x3920}},
      {"{F1}{F5}{Shift+F5}{Ctrl+F5}{Alt+F5}{F10}", {0x3B00, 0x3F00, 0x5800, 0x6200, 0x6C00, 0x4400},
       {0x3B00, 0x3F00, 0x5800, 0x6200, 0x6C00, 0x4400}},
      {"{F11}{F12}{Shift+F11}{Alt+F12}", {}, {0x8500, 0x8600, 0x8700, 0x8C00}},
      {"{Up}{Down}{Left}{Right}", {0x4800, 0x5000, 0x4B00, 0x4D00}, {0x48E0, 0x50E0, 0x4BE0, 0x4DE0}},
      {"{Home}{End}{PgUp}{PgDn}{Ins}{Del}", {0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300},
       {0x47E0, 0x4FE0, 0x49E0, 0x51E0, 0x52E0, 0x53E0}},
      {"{Ctrl+Home}{Ctrl+Left}{Ctrl+Up}{Alt+Up}", {0x7700, 0x7300}, {0x77E0, 0x73E0, 0x8DE0, 0x9800}},
      {"{KPEnter}{Ctrl+KPEnter}{KP/}", {0x1C0D, 0x1C0A, 0x352F}, {0xE00D, 0xE00A, 0xE02F}},
      {"{Alt+Esc}{Alt+Backspace}{Alt+[}{Alt+Enter}", {}, {0x0100, 0x0E00, 0x1A00, 0x1C00}},
      {"{KP7}{KP5}{KP.}{KP+}{KP*}", {0x4700, 0x5300, 0x4E2B, 0x372A}, {0x4700, 0x4C00, 0x5300, 0x4E2B, 0x372A}},
      {"{NumLock}{KP7}{KP5}{KP.}{Shift+KP7}", {0x4737, 0x4C35, 0x532E, 0x4700},
       {0x4737, 0x4C35, 0x532E, 0x4700}},
      {"{NumLock}{Up}", {0x4800}, {0x48E0}},  // grey keys ignore Num Lock
      {"{CapsLock}a{Shift+a}1", {0x1E41, 0x1E61, 0x0231}, {0x1E41, 0x1E61, 0x0231}},
      {"{Alt down}{KP6}{KP5}{Alt up}", {0x0041}, {0x0041}},
      {"{Alt down}{KP2}{KP2}{KP4}{Alt up}", {0x00E0}, {0x00E0}},  // character E0h by number stays
      {"{Alt down}{KP0}{Alt up}", {}, {}},
      {"{Shift}{Ctrl}{Alt}{CapsLock}{CapsLock}", {}, {}},
  };
  for (const auto& c : cases) {
    Kbd a, b;
    a.type(c.script);
    b.type(c.script);
    EXPECT_EQ(a.keys(false), c.standard) << c.script;
    EXPECT_EQ(b.keys(true), c.extended) << c.script;
  }
}

TEST(BiosKeyboard, ShiftStates) {
  Kbd t;
  auto f1 = [&] { return t.mem.b[0x417]; };
  auto f2 = [&] { return t.mem.b[0x418]; };
  t.type("{LShift down}");
  EXPECT_EQ(f1(), 0x02);
  t.type("{RShift down}");
  EXPECT_EQ(f1(), 0x03);
  t.type("{LShift up}{RShift up}{LCtrl down}");
  EXPECT_EQ(f1(), 0x04);
  EXPECT_EQ(f2(), 0x01);
  t.type("{RCtrl down}{LCtrl up}");
  EXPECT_EQ(f1(), 0x04) << "Ctrl stays while the right one is held";
  EXPECT_EQ(t.k.extended_shift_flags(), 0x0404);
  t.type("{RCtrl up}{RAlt down}");
  EXPECT_EQ(f1(), 0x08);
  EXPECT_EQ(t.k.extended_shift_flags(), 0x0808);
  t.type("{RAlt up}{LAlt down}");
  EXPECT_EQ(t.k.extended_shift_flags(), 0x0208);
  t.type("{LAlt up}");
  EXPECT_EQ(t.k.extended_shift_flags(), 0x0000);
  // Locks toggle on the press, once however long the key is held.
  t.type("{NumLock down}");
  EXPECT_EQ(f1(), 0x20);
  EXPECT_EQ(t.k.extended_shift_flags(), 0x2020);
  t.type("{NumLock down}{NumLock up}{CapsLock}{ScrollLock}");
  EXPECT_EQ(f1(), 0x70);
  EXPECT_EQ(t.mem.b[0x497] & 7, 7) << "keyboard lights";
  t.type("{Ins}");
  EXPECT_EQ(f1(), 0xF0);
  t.type("{Ins}");
  EXPECT_EQ(f1(), 0x70);
  EXPECT_EQ(t.k.shift_flags(), 0x70);
  // With Num Lock on, keypad 0 is a digit and Insert is left alone.
  t.type("{KP0}");
  EXPECT_EQ(f1(), 0x70);
  EXPECT_EQ(t.keys(true), (Keys{0x52E0, 0x52E0, 0x5230}));
}

TEST(BiosKeyboard, PrefixesTheKeyboardAddsAreIgnored) {
  Kbd t;
  // Up with Num Lock on: the keyboard wraps it in a fake Shift.
  t.feed({0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA});
  EXPECT_EQ(t.mem.b[0x417], 0);
  // Pause, then an ACK, a resend and an overrun.
  t.feed({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0xFA, 0xFE, 0xFF, 0x00});
  EXPECT_EQ(t.mem.b[0x417], 0) << "Pause is not Num Lock";
  t.type("x");
  EXPECT_EQ(t.keys(true), (Keys{0x48E0, 0x2D78}));
}

TEST(BiosKeyboard, BufferFillsWrapsAndHonoursItsBounds) {
  Kbd t;
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(t.k.push(uint16_t(0x1000 + i)));
  EXPECT_TRUE(t.k.full());
  EXPECT_FALSE(t.k.push(0x2000));
  auto r = t.k.scan(0x1E);
  EXPECT_TRUE(r.overflow);
  EXPECT_EQ(t.mem.b[0x41C] | t.mem.b[0x41D] << 8, 0x3C);
  // Around the ring many times; head and tail stay inside 001Eh-003Dh.
  for (int i = 0; i < 100; ++i) {
    auto k = t.k.take(true);
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, 0x1000 + i);
    ASSERT_TRUE(t.k.push(uint16_t(0x1000 + 15 + i)));
    uint16_t h = uint16_t(t.mem.b[0x41A] | t.mem.b[0x41B] << 8), tl = uint16_t(t.mem.b[0x41C] | t.mem.b[0x41D] << 8);
    ASSERT_TRUE(h >= 0x1E && h < 0x3E && tl >= 0x1E && tl < 0x3E);
  }
  // A program moves the buffer (bounds at 0040:0080/0082) and fills it itself.
  Kbd m;
  m.mem.wr16(0x480, 0x100);
  m.mem.wr16(0x482, 0x108);  // room for three keys
  m.mem.wr16(0x41A, 0x104);
  m.mem.wr16(0x41C, 0x104);
  EXPECT_TRUE(m.k.push(0x0101));
  EXPECT_TRUE(m.k.push(0x0202));
  EXPECT_TRUE(m.k.push(0x0303));
  EXPECT_FALSE(m.k.push(0x0404));
  EXPECT_EQ(m.mem.b[0x500] | m.mem.b[0x501] << 8, 0x0303) << "wrapped to the start";
  EXPECT_EQ(m.keys(false), (Keys{0x0101, 0x0202, 0x0303}));
  // A key poked in at the tail, the tail moved on: the BIOS reads it.
  m.mem.wr16(0x400 + 0x102, 0x1C0D);
  m.mem.wr16(0x41C, 0x104);
  EXPECT_EQ(m.k.peek(false), 0x1C0D);
  EXPECT_EQ(m.keys(false), (Keys{0x1C0D}));
}

TEST(BiosKeyboard, StandardPeekSkipsKeysItCannotReturn) {
  Kbd t;
  t.type("{F11}{Ctrl+Up}q");
  EXPECT_EQ(t.k.peek(true), 0x8500);
  EXPECT_EQ(t.k.peek(false), 0x1071);
  EXPECT_EQ(t.keys(true), (Keys{0x1071})) << "the standard peek dropped the two keys it skipped";
}

TEST(BiosKeyboard, CtrlBreakEmptiesTheBufferAndSetsTheFlag) {
  Kbd t;
  t.type("abc");
  EXPECT_FALSE(t.k.empty());
  t.feed({0x1D, 0xE0});
  auto r = t.k.scan(0x46);
  EXPECT_TRUE(r.ctrl_break);
  EXPECT_FALSE(r.stored);
  EXPECT_TRUE(t.k.empty());
  EXPECT_EQ(t.mem.b[0x471], 0x80);
  t.feed({0xE0, 0xC6, 0x9D});
  EXPECT_TRUE(t.k.empty());
  // Ctrl with the old keyboard's Scroll Lock key is Break too.
  t.feed({0x1D});
  EXPECT_TRUE(t.k.scan(0x46).ctrl_break);
  EXPECT_EQ(t.mem.b[0x417] & 0x10, 0) << "and does not toggle Scroll Lock";
}

}  // namespace
