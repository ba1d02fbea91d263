// The dialog demo in the bench: keys typed by the bench's keyboard move
// the focus through the pump; the screen is compared pixel by pixel with a
// rendering of its own.
#include <gtest/gtest.h>

#include "compare.h"
#include "refdialog.h"
#include "vpc/fixture.h"
#include "vpc/vga.h"

namespace {

class ClonerDlgDos : public vpc::PcTest {};

TEST_F(ClonerDlgDos, KeysMoveTheFocusOnTheScreen) {
  const struct {
    const char* script;
    int exit, focus;
  } cases[] = {
      {"{Tab}\n", 11, 1},
      {"{Tab}{Tab}\n", 10, 0},               // Tab on the last wraps to the first
      {"{Shift+Tab}x{PgDn}\n", 11, 1},       // Shift-Tab on the first goes to the last
      {"{Tab}{Esc}", 1, 1},
  };
  for (const auto& c : cases) {
    reset();
    keys(c.script);
    auto r = run_blob(CDLGDEMO_EXE, "CDLGDEMO.EXE");
    ASSERT_TRUE(r.ok()) << r.message << " " << c.script;
    EXPECT_EQ(exit_code(), c.exit) << c.script;
    EXPECT_EQ(pc().vga().mode(), 0x12);
    EXPECT_EQ(Diff([&](int x, int y) { return pc().vga().pixel(unsigned(x), unsigned(y)); },
                   refdlg::ProgressScreen(c.focus, 37)),
              "")
        << c.script;
  }
}

}  // namespace
