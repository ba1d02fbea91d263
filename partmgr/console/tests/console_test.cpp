// The console's drawing layer on the host, over a fake VGA that applies
// the graphics controller's write modes to its planes: cells drawn through the console compared
// pixel by pixel with a rendering made independently from the glyph tables'
// files and the bench's ROM font; cursor movement, control bytes, the glyph
// cache and the BIOS routines that need no assembly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KernelGlyphs.h"
#include "MainGlyphs.h"
#include "fake_vga.h"
#include "kv/bios.h"
#include "kv/console.h"
#include "render.h"
#include "vpc/vga.h"

using namespace kv;
using kvtest::machine;

namespace {

const std::map<uint16_t, std::vector<uint8_t>>& all_glyphs() {
  static const auto g = [] {
    auto k = kvtest::load_glyphs(KERNEL_GLYPHS_BIN);
    auto m = kvtest::load_glyphs(MAIN_GLYPHS_BIN);
    k.insert(m.begin(), m.end());
    return k;
  }();
  return g;
}

std::vector<int> drawn() {
  std::vector<int> px(640 * 480);
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) px[y * 640 + x] = machine().pixel(x, y);
  return px;
}

void start() {
  kvtest::reset_machine();
  ScrGraphicsOn();
}

void put(const char* s) { ScrPutStr(s); }

struct DrawCase {
  const char* name;
  std::function<void()> draw;
  std::function<void(kvtest::Screen&)> expect;
};

TEST(KvConsoleDraw, CellsMatchAnIndependentRendering) {
  const DrawCase cases[] = {
      {"ascii in two attributes",
       [] {
         ScrSetAttr(0x1E);
         ScrPutStrXY(1, 1, "Hi!");
         ScrSetAttr(0x70);
         ScrPutStrXY(78, 25, "ok");
       },
       [](kvtest::Screen& s) {
         s.text(0, 0, "Hi!", 0x1E);
         s.text(77, 24, "ok", 0x70);
       }},
      {"big5 text",
       [] {
         ScrSetAttr(0x07);
         ScrPutStrXY(3, 3, "\xBA\xCF\xBA\xD0 \xA4\xA4");
       },
       [](kvtest::Screen& s) {
         s.big5(2, 2, 0xBA, 0xCF, 0x07, 0x07);
         s.big5(4, 2, 0xBA, 0xD0, 0x07, 0x07);
         s.text(6, 2, " ", 0x07);
         s.big5(7, 2, 0xA4, 0xA4, 0x07, 0x07);
       }},
      {"lead and trail halves in their own attributes",
       [] {
         ScrGotoXY(10, 2);
         ScrSetAttr(0x2A);
         ScrPutCh(0xA4);
         ScrSetAttr(0x5C);
         ScrPutCh(0xE5);
       },
       [](kvtest::Screen& s) { s.big5(10, 2, 0xA4, 0xE5, 0x2A, 0x5C); }},
      {"a table-two glyph",
       [] {
         ScrSetAttr(0x0B);
         ScrGotoXY(0, 9);
         put("\xA4\xC0\xB3\xCE\xAA\xED");  // the last from the second table
       },
       [](kvtest::Screen& s) {
         s.big5(0, 9, 0xA4, 0xC0, 0x0B, 0x0B);
         s.big5(2, 9, 0xB3, 0xCE, 0x0B, 0x0B);
         s.big5(4, 9, 0xAA, 0xED, 0x0B, 0x0B);
       }},
      {"a lead byte left by a cursor move is drawn alone",
       [] {
         ScrSetAttr(0x4E);
         ScrGotoXY(5, 5);
         ScrPutCh(0xB0);
         ScrGotoXY(20, 5);
         ScrPutCh('z');
       },
       [](kvtest::Screen& s) {
         s.text(5, 5, "\xB0", 0x4E);
         s.text(20, 5, "z", 0x4E);
       }},
      {"a lead byte before a carriage return is drawn alone",
       [] {
         ScrSetAttr(0x1F);
         ScrGotoXY(5, 6);
         put("\xB3\rq");
       },
       [](kvtest::Screen& s) {
         s.text(5, 6, "\xB3", 0x1F);
         s.text(0, 6, "q", 0x1F);
       }},
      {"a pair with no glyph is two ROM-font cells",
       [] {
         ScrSetAttr(0x03);
         ScrPutStrXY(40, 4, "\xFE\x40!");
       },
       [](kvtest::Screen& s) { s.text(39, 3, "\xFE\x40!", 0x03); }},
      {"the vertical bar continues into the rows below",
       [] {
         ScrGotoXY(60, 1);
         put("\xA2\x78");
         ScrGotoXY(60, 2);
         put("\xA2\x78");
       },
       [](kvtest::Screen& s) {
         s.big5(60, 1, 0xA2, 0x78, 0x07, 0x07);
         s.big5(60, 2, 0xA2, 0x78, 0x07, 0x07);
       }},
      {"a frame with a separator",
       [] {
         ScrSetAttr(0x1F);
         static const int16_t rows[] = {4, 0};
         ScrBox(2, 2, 6, 5, rows);
         ScrGotoXY(0, 20);  // box bytes are lead bytes: the last is drawn on the move
       },
       [](kvtest::Screen& s) {
         s.text(1, 1, "\xC9\xCD\xCD\xCD\xBB", 0x1F);
         s.text(1, 2, "\xBA", 0x1F);
         s.text(5, 2, "\xBA", 0x1F);
         s.text(1, 3, "\xCC\xCD\xCD\xCD\xB9", 0x1F);
         s.text(1, 4, "\xC8\xCD\xCD\xCD\xBC", 0x1F);
       }},
      {"a two-row frame draws no side below its bottom line",
       [] {
         ScrSetAttr(0x1F);
         ScrBox(2, 2, 4, 3, nullptr);
         ScrGotoXY(0, 20);
       },
       [](kvtest::Screen& s) {
         s.text(1, 1, "\xC9\xCD\xBB", 0x1F);
         s.text(1, 2, "\xC8\xCD\xBC", 0x1F);
       }},
      {"a pair whose lead is on the last column ends on the next row",
       [] {
         ScrSetAttr(0x70);
         ScrGotoXY(79, 3);
         put("\xB0\xCFx");
       },
       [](kvtest::Screen& s) {
         s.big5(79, 3, 0xB0, 0xCF, 0x70, 0x70);
         s.text(1, 4, "x", 0x70);
       }},
      {"a tab writes blanks up to the next multiple of 8",
       [] {
         ScrSetAttr(0x30);
         ScrGotoXY(8, 7);
         put("\tT");
         ScrGotoXY(3, 8);
         put("\tU");
       },
       [](kvtest::Screen& s) {
         s.text(8, 7, "        T", 0x30);
         s.text(3, 8, "     U", 0x30);
       }},
      {"lines of codes, a zero code repeating the first",
       [] {
         ScrSetAttr(0x02);
         ScrHLine(1, 12, 4, '<', 0, '>');
         ScrHLine(1, 13, 1, '[', '-', ']');
         ScrVLine(10, 12, 3, '^', '|', 'v');
         ScrHLine(20, 12, 3, 0x77A2, 0x77A2, 0);
       },
       [](kvtest::Screen& s) {
         s.text(0, 11, "<<<>", 0x02);
         s.text(0, 12, "[]", 0x02);
         s.text(9, 11, "^", 0x02);
         s.text(9, 12, "|", 0x02);
         s.text(9, 13, "v", 0x02);
         for (int i = 0; i < 3; ++i) s.big5(19 + 2 * i, 11, 0xA2, 0x77, 0x02, 0x02);
       }},
      {"numbers",
       [] {
         ScrGotoXY(0, 20);
         ScrPutNum(0xBEEF, 16);
         ScrPutCh(' ');
         ScrPutNum(0, 10);
         ScrPutCh(' ');
         ScrPutNum(65535, 10);
         ScrPutCh(' ');
         ScrPutNum(5, 2);
         ScrPutCh(' ');
         ScrPutNum(42, 0);
       },
       [](kvtest::Screen& s) { s.text(0, 20, "BEEF 0 65535 101 42", 0x07); }},
  };
  const uint8_t* font = vpc::rom_font(16).data;
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    c.draw();
    kvtest::Screen want;
    want.glyphs = &all_glyphs();
    c.expect(want);
    EXPECT_EQ(kvtest::first_difference(want.pixels(font), drawn()), "");
    EXPECT_EQ(machine().bad_writes, 0u);
  }
}

TEST(KvConsoleDraw, GraphicsOnSetsMode12hAndWriteMode3) {
  kvtest::reset_machine();
  ScrGraphicsOn();
  ASSERT_FALSE(machine().calls.empty());
  EXPECT_EQ(machine().calls[0].n, 0x10);
  EXPECT_EQ(machine().calls[0].in.ax, 0x0012);
  EXPECT_EQ(machine().gc[5] & 3, 3);
  EXPECT_EQ(machine().gc[3], 0);     // no rotation, replace
  EXPECT_EQ(machine().gc[8], 0xFF);  // bit mask
  EXPECT_EQ(machine().gc_index, 0);  // set/reset selected
  // Past the screen, a solid byte of each attribute's background colour.
  for (unsigned attr = 0; attr < 256; ++attr)
    for (int p = 0; p < 4; ++p) ASSERT_EQ(machine().planes[p][0xFF00 + attr], (attr >> (4 + p)) & 1 ? 0xFF : 0) << attr;
  EXPECT_EQ(ScrState.graphics, 1);
  EXPECT_EQ(ScrGetAttr(), 0x07);
  EXPECT_EQ(CursorEnabled(), 0);
  for (uint16_t w : ScrState.shadow) ASSERT_EQ(w, 0x0720);
  ScrGraphicsOff();
  EXPECT_EQ(machine().calls.back().in.ax, 0x0003);
  EXPECT_EQ(ScrState.graphics, 0);
}

// The set/reset register is written only when a drawing needs another
// foreground colour, and never relied on across a mode set.
TEST(KvConsoleDraw, PortsAreWrittenOnlyForANewForeground) {
  start();
  auto writes_for = [](const std::function<void()>& draw) {
    unsigned sr = machine().set_reset_writes, gc = machine().gc_port_writes;
    draw();
    EXPECT_EQ(machine().gc_port_writes - gc, 2 * (machine().set_reset_writes - sr)) << "only set/reset is written";
    return machine().set_reset_writes - sr;
  };
  EXPECT_EQ(writes_for([] {
              ScrSetAttr(0x1E);
              put("a whole line of text in one colour");
            }),
            1u);
  EXPECT_EQ(writes_for([] {
              for (uint8_t bg = 0; bg < 16; ++bg) {
                ScrSetAttr(uint8_t(bg << 4 | 0x0E));
                put("b");
              }
            }),
            0u);
  EXPECT_EQ(writes_for([] {
              for (uint8_t fg = 0; fg < 16; ++fg) {
                ScrSetAttr(uint8_t(0x10 | fg));
                put("c");
              }
            }),
            16u);
  EXPECT_EQ(writes_for([] {
              ScrSetAttr(0x1F);
              put("\xA4\xA4\xA4\xA4");
            }),
            0u);
  // With the cursor on: the cell's colour and the block's.
  EXPECT_EQ(writes_for([] {
              EnableCursor(1);
              put("dddd");
              EnableCursor(0);
            }),
            1 + 2u * 4 + 1);

  // A mode set forgets the register: the same colour as before is written
  // again after it (the fake's mode set clears the registers to 0).
  ScrGraphicsOff();
  ScrGraphicsOn();
  ScrSetAttr(0x1F);
  put("e");
  kvtest::Screen want;
  want.glyphs = &all_glyphs();
  want.text(0, 0, "e", 0x1F);
  EXPECT_EQ(kvtest::first_difference(want.pixels(vpc::rom_font(16).data), drawn()), "");
}

// Typing with the cursor on leaves no part of the block behind, and the
// block keeps the pixels of its row beside it.
TEST(KvConsoleCursor, TypingWithTheCursorOnLeavesOnlyTheCells) {
  start();
  ScrSetAttr(0x2E);
  ScrGotoXY(0, 2);
  EnableCursor(1);
  put("ab\xA4\xA4\xBA\r\xBA\r");  // the cursor ends on the first double line
  // The block over the double line: its middle six pixels in the cursor
  // colour, the line's outer pixels as they were.
  auto px = [](int x, int y) { return machine().pixel(unsigned(x), unsigned(2 * 19 + y)); };
  int outer = px(0, 10);
  EXPECT_EQ(px(1, 17), 14);
  EXPECT_EQ(px(0, 17), outer);
  EXPECT_EQ(px(7, 17), px(7, 10));
  EnableCursor(0);
  kvtest::Screen want;
  want.glyphs = &all_glyphs();
  want.text(0, 2, "\xBA", 0x2E);
  want.text(1, 2, "b", 0x2E);
  want.big5(2, 2, 0xA4, 0xA4, 0x2E, 0x2E);
  want.text(4, 2, "\xBA", 0x2E);
  std::vector<int> got = drawn();
  // Rows 15-18 of the cell under the cursor (0, 2) were erased to the
  // background where the block was.
  for (int y = 15; y < 19; ++y)
    for (int x = 1; x < 7; ++x) {
      EXPECT_EQ(got[(2 * 19 + y) * 640 + x], 2);
      got[(2 * 19 + y) * 640 + x] = -1;
    }
  std::vector<int> w = want.pixels(vpc::rom_font(16).data);
  for (int y = 15; y < 19; ++y)
    for (int x = 1; x < 7; ++x) w[(2 * 19 + y) * 640 + x] = -1;
  EXPECT_EQ(kvtest::first_difference(w, got), "");
}

TEST(KvConsoleDraw, ShadowHoldsAttributeAndByteOfEveryCell) {
  start();
  ScrSetAttr(0x1E);
  ScrGotoXY(3, 2);
  put("a\xA4\xA4");
  EXPECT_EQ(ScrState.shadow[2 * 80 + 3], 0x1E61);
  EXPECT_EQ(ScrState.shadow[2 * 80 + 4], 0x1EA4);
  EXPECT_EQ(ScrState.shadow[2 * 80 + 5], 0x1EA4);
}

struct MoveCase {
  const char* name;
  int16_t x0, y0;
  const char* bytes;  // written after moving to (x0, y0); null: move only
  int16_t x, y;
};

TEST(KvConsoleCursor, PositionAfterMovesAndControlBytes) {
  const MoveCase cases[] = {
      {"column 85 wraps to the next row", 85, 3, nullptr, 5, 4},
      {"row 30 is clamped to 24", 3, 30, nullptr, 3, 24},
      {"a negative column becomes 0", -4, 2, nullptr, 0, 2},
      {"a negative row becomes 0", 7, -1, nullptr, 7, 0},
      {"column 200 moves two rows down", 200, 1, nullptr, 40, 3},
      {"line feed on row 24 stays on row 24", 30, 24, "\n", 0, 24},
      {"line feed moves to column 0 of the next row", 30, 4, "\n", 0, 5},
      {"tab at column 8 goes to 16", 8, 0, "\t", 16, 0},
      {"tab at column 9 goes to 16", 9, 0, "\t", 16, 0},
      {"backspace at column 0 stays", 0, 6, "\b", 0, 6},
      {"backspace", 4, 6, "\b", 3, 6},
      {"carriage return", 44, 6, "\r", 0, 6},
      {"bell leaves the cursor", 44, 6, "\a", 44, 6},
      {"the last cell wraps and stays on row 24", 79, 24, "x", 0, 24},
      {"a pair advances two cells", 10, 1, "\xA4\xA4", 12, 1},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ScrGotoXY(c.x0, c.y0);
    if (c.bytes) put(c.bytes);
    int16_t x = -1, y = -1;
    ScrGetXY(&x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(KvConsoleCursor, BellGoesThroughTheVideoBios) {
  start();
  machine().calls.clear();
  ScrPutCh(7);
  ASSERT_EQ(machine().calls.size(), 1u);
  EXPECT_EQ(machine().calls[0].n, 0x10);
  EXPECT_EQ(machine().calls[0].in.ax, 0x0E07);
  EXPECT_EQ(machine().calls[0].in.bx, 0);
}

TEST(KvConsoleCursor, BlockIsDrawnAndErasedUnderTheCell) {
  start();
  ScrSetAttr(0x1F);
  ScrClearRect(0, 0, 79, 24);  // background 1 everywhere
  ScrGotoXY(3, 3);
  EnableCursor(1);
  auto block_colour = [](int cx, int cy, int px) { return machine().pixel(unsigned(cx * 8 + px), unsigned(cy * 19 + 17)); };
  EXPECT_EQ(block_colour(3, 3, 0), 1);
  for (int p = 1; p < 7; ++p) EXPECT_EQ(block_colour(3, 3, p), 14);
  EXPECT_EQ(block_colour(3, 3, 7), 1);
  EXPECT_EQ(machine().pixel(3 * 8 + 3, 3 * 19 + 14), 1);  // rows above untouched
  ScrPutCh(' ');  // the block moves on with the cursor
  for (int p = 1; p < 7; ++p) EXPECT_EQ(block_colour(3, 3, p), 1);
  for (int p = 1; p < 7; ++p) EXPECT_EQ(block_colour(4, 3, p), 14);
  EnableCursor(0);
  for (int p = 1; p < 7; ++p) EXPECT_EQ(block_colour(4, 3, p), 1);
  EXPECT_EQ(CursorEnabled(), 0);
}

TEST(KvConsoleGlyphs, TablesAreSortedAndSearchedInOrder) {
  ASSERT_GT(KernelGlyphCount, 0);
  ASSERT_GT(MainGlyphCount, 0);
  for (unsigned i = 1; i < KernelGlyphCount; ++i) EXPECT_LT(KernelGlyphs[i - 1].key, KernelGlyphs[i].key);
  for (unsigned i = 1; i < MainGlyphCount; ++i) EXPECT_LT(MainGlyphs[i - 1].key, MainGlyphs[i].key);
  start();
  for (unsigned i = 0; i < KernelGlyphCount; ++i) {
    uint8_t k[2] = {uint8_t(KernelGlyphs[i].key), uint8_t(KernelGlyphs[i].key >> 8)};
    EXPECT_EQ(FindGlyph(k), KernelGlyphs[i].bitmap);
  }
  for (unsigned i = 0; i < MainGlyphCount; ++i) {
    uint8_t k[2] = {uint8_t(MainGlyphs[i].key), uint8_t(MainGlyphs[i].key >> 8)};
    EXPECT_EQ(FindGlyph(k), MainGlyphs[i].bitmap);
  }
  uint8_t none[2] = {0xFE, 0x40};
  EXPECT_EQ(FindGlyph(none), nullptr);
}

// The generated header's table is the same bytes as the assembly symbols.
TEST(KvConsoleGlyphs, HeaderAndSymbolsHoldTheSameTable) {
  static const KernelGlyphs_Table k = KernelGlyphs_INIT;
  static const MainGlyphs_Table m = MainGlyphs_INIT;
  static_assert(sizeof(k) == KernelGlyphs_COUNT * 33 + 2);
  ASSERT_EQ(k.count, KernelGlyphCount);
  ASSERT_EQ(m.count, MainGlyphCount);
  EXPECT_EQ(std::memcmp(&k, KernelGlyphs, sizeof k), 0);
  EXPECT_EQ(std::memcmp(&m, MainGlyphs, sizeof m), 0);
  for (unsigned i = 0; i < k.count; ++i) EXPECT_EQ(k.record[i].reserved, 0);
}

TEST(KvConsoleGlyphs, CacheAnswersWithoutSearching) {
  start();
  uint8_t k[2] = {uint8_t(MainGlyphs[0].key), uint8_t(MainGlyphs[0].key >> 8)};
  const uint8_t* first = FindGlyph(k);
  ASSERT_EQ(first, MainGlyphs[0].bitmap);
  EXPECT_EQ(GlyphCache[0], &MainGlyphs[0]);
  // With the second table switched off the key is still found, in the cache.
  uint16_t count = MainGlyphCount;
  MainGlyphCount = 0;
  EXPECT_EQ(FindGlyph(k), first);
  // A lookup that fails leaves the cache as it was.
  uint8_t none[2] = {0xFE, 0x40};
  EXPECT_EQ(FindGlyph(none), nullptr);
  EXPECT_EQ(GlyphCache[0], &MainGlyphs[0]);
  // Two newer finds push it out.
  uint8_t a[2] = {uint8_t(KernelGlyphs[0].key), uint8_t(KernelGlyphs[0].key >> 8)};
  uint8_t b[2] = {uint8_t(KernelGlyphs[1].key), uint8_t(KernelGlyphs[1].key >> 8)};
  FindGlyph(a);
  EXPECT_EQ(GlyphCache[1], &MainGlyphs[0]);
  FindGlyph(b);
  EXPECT_EQ(FindGlyph(k), nullptr);
  MainGlyphCount = count;
  // ScrGraphicsOn empties the cache.
  FindGlyph(k);
  ScrGraphicsOn();
  EXPECT_EQ(GlyphCache[0], nullptr);
  EXPECT_EQ(GlyphCache[1], nullptr);
}

// A table in a far segment (here the program's table, with the near one
// switched off): every key is found, copied into a near slot; the slot of
// the record the cache still holds is never the one a new find overwrites.
TEST(KvConsoleGlyphs, FarTableThroughTwoNearSlots) {
  start();
  ASSERT_GE(MainGlyphCount, 3);
  uint16_t count = MainGlyphCount;
  MainGlyphCount = 0;
  FarGlyphs = rt::far_of(MainGlyphs);
  FarGlyphCount = count;
  auto key = [](unsigned i) {
    return std::vector<uint8_t>{uint8_t(MainGlyphs[i].key), uint8_t(MainGlyphs[i].key >> 8)};
  };
  auto holds = [](const uint8_t* bm, unsigned i) {
    return bm && std::memcmp(bm, MainGlyphs[i].bitmap, sizeof MainGlyphs[i].bitmap) == 0;
  };
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t* bm = FindGlyph(key(i).data());
    EXPECT_TRUE(holds(bm, i)) << i;
    EXPECT_NE(bm, MainGlyphs[i].bitmap) << "a near copy, not the far record";
  }
  start();  // an empty cache
  const uint8_t* a = FindGlyph(key(0).data());
  const uint8_t* b = FindGlyph(key(1).data());
  EXPECT_NE(a, b);
  EXPECT_EQ(FindGlyph(key(0).data()), a);  // from the cache
  const uint8_t* c = FindGlyph(key(2).data());
  EXPECT_TRUE(holds(b, 1)) << "the record the cache still holds is kept";
  EXPECT_TRUE(holds(c, 2));
  EXPECT_TRUE(holds(FindGlyph(key(1).data()), 1));
  EXPECT_TRUE(holds(FindGlyph(key(0).data()), 0));
  uint8_t none[2] = {0xFE, 0x40};
  EXPECT_EQ(FindGlyph(none), nullptr);
  FarGlyphCount = 0;
  MainGlyphCount = count;
}

TEST(KvBios, VectorsAndBytes) {
  kvtest::reset_machine();
  SetVector(0x1C, 0x12345678);
  EXPECT_EQ(machine().memory[0x70], 0x78);
  EXPECT_EQ(machine().memory[0x71], 0x56);
  EXPECT_EQ(machine().memory[0x72], 0x34);
  EXPECT_EQ(machine().memory[0x73], 0x12);
  EXPECT_EQ(machine().irq_off_writes, 4u);  // the whole vector with interrupts off
  EXPECT_TRUE(machine().irq_on);            // and back on afterwards
  EXPECT_EQ(GetVector(0x1C), 0x12345678u);
  EXPECT_EQ(GetVector(0x1D), 0u);

  struct {
    const char *a, *b;
    uint16_t n;
    int want;
  } cmp[] = {{"ab", "ac", 2, -1}, {"ab", "ac", 1, 0}, {"ab", "ab", 2, 0}, {"\xFF", "\x01", 1, 254}, {"x", "y", 0, 0}};
  for (const auto& c : cmp) EXPECT_EQ(MemCompare(c.a, c.b, c.n), c.want) << c.a << " " << c.b << " " << c.n;
}

TEST(KvBios, KeyPushAndResidentCallUseTheirBiosFunctions) {
  kvtest::reset_machine();
  PushKey(0x1C0D);
  ResidentCall(0xFE);
  ASSERT_EQ(machine().calls.size(), 2u);
  EXPECT_EQ(machine().calls[0].n, 0x16);
  EXPECT_EQ(machine().calls[0].in.ax >> 8, 0x05);
  EXPECT_EQ(machine().calls[0].in.cx, 0x1C0D);
  EXPECT_EQ(machine().calls[1].n, 0x13);
  EXPECT_EQ(machine().calls[1].in.ax, 0xD0FE);
}

}  // namespace
