// The program-side console layer on the host, over the fake VGA of the
// drawing layer's tests: rectangles saved and drawn back (Big5 pairs and
// attributes included), scrolling, the 160-character print line and its
// failure box, the glyph-table sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_vga.h"
#include "kv/conio.h"
#include "kv/console.h"

using namespace kv;
using kvtest::machine;

namespace {

// Texts passed to FoundBugBox, in call order; emptied before each test.
std::vector<std::string> bug_boxes;

std::vector<int> drawn() {
  std::vector<int> px(640 * 480);
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) px[y * 640 + x] = machine().pixel(x, y);
  return px;
}

// A copy, so later drawing can't change it. Each word holds the attribute in the high byte and the
// character in the low one.
std::vector<uint16_t> shadow() { return std::vector<uint16_t>(ScrState.shadow, ScrState.shadow + kCols * kRows); }

// A Big5 pair of the kernel table (the first record's key).
std::string pair() {
  // The key's low byte is the first byte of the pair in a string.
  uint16_t k = KernelGlyphs[0].key;
  return std::string{char(k & 0xFF), char(k >> 8)};
}

class Conio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine is reset first, so ConsoleInit starts on a fresh screen and leaves the glyph
    // table sorted for pair().
    kvtest::reset_machine();
    bug_boxes.clear();
    ConsoleInit();
  }
};

}  // namespace

// Stands outside the unnamed namespace so the console code can link to it. It records the text and
// draws nothing, which lets a test compare the screen afterwards.
extern "C" void FoundBugBox(const char* text) { bug_boxes.push_back(text); }

TEST_F(Conio, SavedRectangleDrawsBackTheSameCellsAndKeepsTheAttribute) {
  c_textattr(0x1E);
  c_printfxy(10, 5, "Save %d", 42);
  c_textattr(0x4F);
  c_gotoxy(20, 6);
  c_putsn(pair().c_str(), 3);
  c_textattr(0x70);
  c_printfxy(9, 7, "edge");
  std::vector<int> before = drawn();
  std::vector<uint16_t> cells = shadow();

  // Columns 8-37 and rows 4-7, both ends included, make 30 x 4 cells.
  std::vector<uint16_t> buf(30 * 4);
  SaveRect(8, 4, 37, 7, buf.data());
  // Cells are stored row by row: column 10 of row 5 is word 1 * 30 + 2 = 32.
  EXPECT_EQ(buf[(5 - 4) * 30 + (10 - 8)], uint16_t(0x1E00 | 'S'));
  c_textattr(0x25);
  c_clrscr();
  // Without a visible change here, the comparison after the restore would prove nothing.
  ASSERT_NE(drawn(), before);
  RestoreRect(8, 4, 37, 7, buf.data());
  EXPECT_EQ(c_getattr(), 0x25);
  std::vector<int> after = drawn();
  // A cell is 8 pixels wide and 19 high, so the 1-based rectangle covers pixels 56-295 across and
  // 57-132 down.
  for (unsigned py = 3 * 19; py < 7 * 19; ++py)
    for (unsigned px = 7 * 8; px < 37 * 8; ++px)
      ASSERT_EQ(after[py * 640 + px], before[py * 640 + px]) << "pixel " << px << "," << py;
  // Outside the rectangle the screen is the cleared one.
  std::vector<uint16_t> now = shadow();
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      // The same rectangle counted from 0, as the shadow is indexed.
      bool inside = x >= 7 && x <= 36 && y >= 3 && y <= 6;
      EXPECT_EQ(now[y * kCols + x], inside ? cells[y * kCols + x] : uint16_t(0x2520)) << x << "," << y;
    }
}

TEST_F(Conio, ScrollUpMovesRowsAndClearsTheFreedOnes) {
  c_textattr(0x07);
  for (int y = 0; y < 6; ++y) c_printfxy(1, int16_t(y + 1), "row%d", y);
  struct Case {
    int16_t n;
    std::vector<std::string> rows;  // rows 0-5, first 4 columns
  };
  const Case cases[] = {
      {2, {"row2", "row3", "row4", "row5", "    ", "    "}},
      {9, {"    ", "    ", "    ", "    ", "    ", "    "}},  // cut to the height
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> saved = shadow();
    c_textattr(0x30);
    // These coordinates count from 0, unlike those of RestoreRect: columns 0-3 of rows 0-5.
    c_scrollup(0, 0, 3, 5, c.n);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 4; ++x) {
        uint16_t w = ScrState.shadow[y * kCols + x];
        EXPECT_EQ(char(w & 0xFF), c.rows[y][x]) << "n " << c.n << " cell " << x << "," << y;
        // Moved cells keep their old attribute 07h; freed ones are blanks in the current 30h.
        EXPECT_EQ(w >> 8, c.rows[y][x] == ' ' ? 0x30 : 0x07);
      }
    EXPECT_EQ(ScrState.shadow[4], saved[4]) << "column 4 is outside the rectangle";
    EXPECT_EQ(c_getattr(), 0x30);
    // Put the rows back for the next case.
    RestoreRect(1, 1, 80, 25, saved.data());
  }
}

TEST_F(Conio, PrintLineOfMoreThan160CharactersShowsTheBugBoxInstead) {
  c_gotoxy(1, 1);
  // Exactly 160 characters is still accepted, and the length is returned.
  EXPECT_EQ(c_printf("%s", std::string(160, 'a').c_str()), 160);
  EXPECT_TRUE(bug_boxes.empty());
  std::vector<uint16_t> before = shadow();
  c_gotoxy(1, 10);
  // The format is short, but its result has 161 characters, so the limit applies to the expanded
  // text as well.
  EXPECT_EQ(c_printf("%s!", std::string(160, 'b').c_str()), -1);
  const std::string long_format(161, 'c');
  EXPECT_EQ(c_printf(long_format.c_str()), -1);  // the format itself is too long
  ASSERT_EQ(bug_boxes.size(), 2u);
  EXPECT_EQ(bug_boxes[0], "c_printf() found a bug\nPlease press ctrl-c to terminate");
  // Neither rejected line may leave even its first 160 characters on the screen.
  EXPECT_EQ(shadow(), before);
}

TEST_F(Conio, ClearToEndOfLineKeepsTheCursor) {
  c_textattr(0x07);
  c_printfxy(1, 3, "%s", std::string(80, 'x').c_str());
  c_textattr(0x17);
  c_gotoxy(30, 3);
  c_clreol();
  int16_t x, y;
  ScrGetXY(&x, &y);
  // c_gotoxy counts from 1 and ScrGetXY from 0, so (30, 3) reads back as (29, 2).
  EXPECT_EQ(x, 29);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(ScrState.shadow[2 * kCols + 28], uint16_t(0x0700 | 'x'));
  // Clearing includes the cursor's own cell and uses the current attribute 17h; column 28 just
  // before it keeps its x.
  for (int c = 29; c < 80; ++c) EXPECT_EQ(ScrState.shadow[2 * kCols + c], 0x1720);
  EXPECT_EQ(c_getcell(), 0x1720);
}

TEST_F(Conio, SortRecordsOrdersByTheComparisonAndGlyphTablesByKey) {
  struct R {
    uint8_t key, tag;
  };
  // The bytes are widened to int before subtracting, so the sign is right: keys 1 and 3 give -2.
  auto cmp = [](const void* a, const void* b) {
    return int(static_cast<const R*>(a)->key) - int(static_cast<const R*>(b)->key);
  };
  const std::vector<std::vector<R>> cases = {
      {}, {{5, 0}}, {{3, 0}, {1, 1}, {2, 2}}, {{2, 0}, {2, 1}, {1, 2}, {9, 3}, {0, 4}}};
  // Taken by value because SortRecords works in place and the cases are const.
  for (auto c : cases) {
    SortRecords(c.data(), uint16_t(c.size()), sizeof(R), cmp);
    // Only keys are checked, so records with equal keys, such as the two 2s, may end in either
    // order.
    EXPECT_TRUE(std::is_sorted(c.begin(), c.end(), [](R a, R b) { return a.key < b.key; }));
  }
  // ConsoleInit sorts a table that is out of order.
  if (KernelGlyphCount > 1) {
    // Swapping the ends puts a sorted table out of order. The strict comparison below also rules
    // out duplicate keys.
    std::swap(KernelGlyphs[0], KernelGlyphs[KernelGlyphCount - 1]);
    ConsoleInit();
    for (unsigned i = 1; i < KernelGlyphCount; ++i) EXPECT_LT(KernelGlyphs[i - 1].key, KernelGlyphs[i].key);
  }
}
