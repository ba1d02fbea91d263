// The prompt line's forms as the kernel keeps them (its shadow of
// character/attribute words).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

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

}  // namespace
