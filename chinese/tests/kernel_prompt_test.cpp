// The prompt line's forms as the kernel keeps them (its shadow of
// character/attribute words).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kernel_fixture.h"

namespace {

class JqPrompt : public jqtest::KernelTest {
 protected:
  std::string Line() {
    const uint16_t at = Sym("prompt_line");
    std::string line;
    for (unsigned c = 0; c < 80; ++c) line += char(machine().rd8(K(uint16_t(at + 2 * c))));
    return line;
  }
};

// A slot without a method shows which key gives plain input (F10, the
// ASCII slot) and which key each registered method (the zone method in
// slot 0).
TEST_F(JqPrompt, MethodKeyFormWhileTheSlotHasNoMethod) {
  Install();
  DisplayOn();
  Int(0x16, 0xDB14, 3);
  std::string line = Line();
  EXPECT_EQ(line.substr(0, 16), "<Alt> → F10英文");
  EXPECT_EQ(line.substr(24, 8), "F1区位  ");
  // On the Ctrl+Alt+digit row the keys are digits.
  machine().wr16(K(uint16_t(jq::kcfg::kSettings + offsetof(jq::KernelSettings, inputkey_first))), 0x7800);
  Int(0x16, 0xDB17);
  line = Line();
  EXPECT_EQ(line.substr(8, 8), "  10英文");
  EXPECT_EQ(line.substr(24, 8), " 1区位  ");
  // A slot with a method shows the method.
  Int(0x16, 0xDB14, 0);
  EXPECT_EQ(Line().substr(0, 8), "区位输入");
}

// The DOS box goes windowed: the program runs on the BIOS's text screen,
// with the prompt line in its last row; full screen again, the row is the
// program's as it was.
TEST_F(JqPrompt, TextFormInAWindowedDosBox) {
  Install();
  DisplayOn();
  Int(0x16, 0xDB1A);  // Chinese input on
  Int(0x10, 0x0200, 0, 0, 0x1806);
  Int(0x10, 0x0A00 | 'Q', 0, 1);
  const vpc::Far device = machine().add_far_entry([] {});
  machine().wr16(K(jq::kcfg::kVxdEntry), device.off);
  machine().wr16(K(jq::kcfg::kVxdEntry + 2), device.seg);
  machine().wr8(K(jq::kcfg::kVxdKind), 1);
  auto callback = [&](uint16_t ax) {
    machine().set_ax(ax);
    ASSERT_EQ(machine().call_far(vpc::Far{KernelSeg(), jq::kcfg::kVxdCallback}), vpc::Stop::Returned);
  };
  callback(0);
  ASSERT_EQ(DisplayState(), 2);
  const std::string line = Line();
  std::string row;
  for (unsigned c = 0; c < 80; ++c) row += char(machine().rd8(0xB8000 + 24 * 160 + 2 * c));
  EXPECT_EQ(row, line);
  EXPECT_EQ(row.substr(6, 8), " 英  文 ");
  callback(1);
  ASSERT_EQ(DisplayState(), 1);
  auto at = [&](uint8_t col) {
    Int(0x10, 0x0200, 0, 0, uint16_t(0x1800 | col));
    Int(0x10, 0x0800);
    return machine().al();
  };
  EXPECT_EQ(at(6), 'Q');
  EXPECT_EQ(at(7), ' ');
}

// Window 1 holds RAM (mapped under a VCPI host); a mode set that the
// display driver leaves to the BIOS (mode 7, whose text lies at B000h)
// gives the window back, and the display on again maps it again.
TEST_F(JqPrompt, WindowOneAcrossABiosTextMode) {
  const auto host = InstallUnderV86Host();
  vpc::VcpiHost& vcpi = host->vcpi;
  DisplayOn();
  const uint32_t block = K(jq::kcfg::kMapBlock);
  ASSERT_EQ(machine().rd8(block), 0x18);
  auto entry = [&] { return vcpi.entry(0xB0000); };
  const uint32_t found = machine().rd32(block + 9), replacement = machine().rd32(block + 0x49);
  ASSERT_NE(found, replacement);
  machine().set_ax(1);
  ASSERT_EQ(machine().call_far(vpc::Far{KernelSeg(), jq::kcfg::kMapTextWindow}), vpc::Stop::Returned);
  ASSERT_EQ(entry(), replacement);
  Int(0x10, 0x0007);
  EXPECT_EQ(DisplayState(), 0);
  EXPECT_EQ(entry(), found) << "the BIOS's mode 7 on the real B000h memory";
  DisplayOn();
  EXPECT_EQ(DisplayState(), 1);
  EXPECT_EQ(entry(), replacement) << "mapped again";
  Int(0x10, 0x0003);
  EXPECT_EQ(entry(), replacement);
}

// A program writes over one byte of a two-byte character on the prompt
// line (INT 10h AH=14h): the cell beside it is drawn again as the line now
// pairs it, the same pixels as the same line written afresh.
TEST_F(JqPrompt, CharacterCutOnThePromptLineIsDrawnAgain) {
  Install();
  DisplayOn();
  Int(0x16, 0xDB1A);  // Chinese input on
  auto put = [&](uint8_t col, const std::string& text) {
    Int(0x10, 0x1402, 0xFF, 0, col);
    for (char ch : text) Int(0x10, 0x1403, 0xFF, 0, uint8_t(ch));
  };
  auto prompt_pixels = [&] {
    const std::vector<uint8_t> all = Pixels();
    return std::vector<uint8_t>(all.begin() + 450 * 640, all.end());
  };
  struct Case {
    const char* what;
    uint8_t col;
    std::string first, over, fresh;
  };
  const Case cases[] = {
      {"the first byte", 30, "\xB0\xA1", "x", "x\xA1"},
      {"the second byte", 30, "\xB0\xA1", " x", " x"},
      {"the first byte of the second of two", 40, "\xBA\xBA\xD7\xD6", "  x", "  x\xD6"},
  };
  for (const Case& c : cases) {
    Int(0x16, 0xDB17);
    put(c.col, c.first);
    put(c.col, c.over);
    const std::vector<uint8_t> written = prompt_pixels();
    Int(0x16, 0xDB17);
    put(c.col, c.fresh);
    EXPECT_EQ(written == prompt_pixels(), true) << c.what;
    EXPECT_EQ(Line().substr(c.col, c.fresh.size()), c.fresh) << c.what;
  }
}

}  // namespace
