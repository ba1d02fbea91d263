// The menu widget driven by key lists.
#include <gtest/gtest.h>

#include "kv/conio.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/region.h"
#include "machine.h"

using namespace kv;
using uitest::Attr;
using uitest::Cells;

namespace {

// Feeds scripted keys to the menu and checks the value returned, the keys consumed and the cells
// left on the shadow screen. Items, flags and colours live outside the fixture, so SetUp resets
// them before each test. A run that wants a key from an empty script throws KeysExhausted, which
// lets a test inspect the screen mid-run; CtrlBreak is thrown where the widget ends the program.
class Menu : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Reset();
    MenuEnd();
    MenuClearFlags(0xFFFF);
    MenuSetColors(0x1F, 0x2E);
  }
  // Five items on rows 3-7; item 3 disabled.
  void Build() {
    MenuAddItem(5, 3, " Add", 1);
    MenuAddItem(5, 4, " Backup", 1);
    MenuAddItem(5, 5, " Clear", 0);
    MenuAddItem(5, 6, " delete", 1);
    MenuAddItem(5, 7, " Exit", 1);
  }
};

TEST_F(Menu, KeysByFlags) {
  struct Case {
    const char* what;
    uint16_t flags;
    int start;
    // Must not be empty, as its last key is compared with MenuLastKey. Traced for the disabled
    // item: from 1, Down goes to 2, then 3; Enter on 3 is ignored; Down goes to 4 and Enter
    // returns 4.
    std::vector<int> keys;
    int result;
  } cases[] = {
      {"Enter on the start item", 0, 2, {KEY_ENTER}, 2},
      {"a start out of range begins on item 1", 0, 9, {KEY_ENTER}, 1},
      {"Down twice passes over nothing: the disabled item holds the bar", 0, 1, {KEY_DOWN, KEY_DOWN, KEY_ENTER, KEY_DOWN, KEY_ENTER}, 4},
      {"Up on the first item leaves", 0, 1, {KEY_UP}, 0},
      {"Down on the last item leaves", 0, 5, {KEY_RIGHT}, 0},
      {"another extended key leaves", 0, 1, {0x3B00}, 0},
      {"an unknown letter leaves", 0, 1, {'z'}, -1},
      {"Esc leaves", 0, 1, {KEY_ESC}, -1},
      {"a letter moves the bar, Enter takes it", 0, 1, {'E', KEY_ENTER}, 5},
      {"letters match case exactly without 02h", 0, 1, {'D'}, -1},
      {"wrap: Up on the first is the last", MENU_WRAP, 1, {KEY_UP, KEY_ENTER}, 5},
      {"wrap: Down on the last is the first", MENU_WRAP, 5, {KEY_DOWN, KEY_ENTER}, 1},
      {"stay: the ends and unknown keys are ignored", MENU_STAY, 1, {KEY_UP, 'z', 0x3B00, KEY_ENTER}, 1},
      {"stay: Esc still leaves", MENU_STAY, 1, {KEY_ESC}, -1},
      {"Home and End", 0, 3, {KEY_END, KEY_HOME, KEY_DOWN, KEY_ENTER}, 2},
      {"a hot letter selects at once", MENU_HOTKEY, 1, {'B'}, 2},
      {"a hot letter on a disabled item only moves the bar", MENU_HOTKEY, 1, {'C', KEY_ENTER, KEY_UP, KEY_ENTER}, 2},
      {"case-insensitive letters", MENU_NOCASE | MENU_HOTKEY, 1, {'D'}, 4},
      {"boot-manager flags: wrap, a stray letter ignored, Esc", 0x0F, 1, {KEY_UP, 'q', KEY_ESC}, -1},
      {"boot-manager flags: wrap then a letter", 0x0F, 1, {KEY_UP, 'a'}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::Reset();
    MenuClearFlags(0xFFFF);
    MenuSetFlags(c.flags);
    // Built anew for each case because a run drops the items when it returns.
    Build();
    uitest::Type(c.keys);
    EXPECT_EQ(MenuRun(c.start), c.result);
    EXPECT_EQ(uitest::KeysLeft(), 0u);
    EXPECT_EQ(MenuLastKey(), c.keys.back());
    EXPECT_EQ(c_getattr(), 0x1F);
  }
}

TEST_F(Menu, RunEndsTheMenu) {
  Build();
  // Just one key: a second run that waited for input would throw instead of returning 0.
  uitest::Type({KEY_ENTER});
  EXPECT_EQ(MenuRun(1), 1);
  // No items any more: a run without items returns 0 at once.
  EXPECT_EQ(MenuRun(1), 0);
}

TEST_F(Menu, FewerThanTwoItems) {
  MenuAddItem(1, 1, "only", 1);
  EXPECT_EQ(MenuRun(1), 1);  // no key read
  // With this flag even a single item waits for a key.
  MenuSetFlags(MENU_ALWAYS);
  MenuAddItem(1, 1, "only", 1);
  uitest::Type({KEY_DOWN});
  EXPECT_EQ(MenuRun(1), 0);
  MenuSetFlags(MENU_ALWAYS);
  EXPECT_EQ(MenuRun(1), 0);  // nothing to run
}

TEST_F(Menu, ItemsAreDrawnInTheirLooks) {
  MenuSetColors(0x17, 0x4E);
  Build();
  MenuShowItems(0, 0);
  EXPECT_EQ(Cells(5, 3, 4), " Add");
  EXPECT_EQ(Attr(5, 3), 0x17);
  EXPECT_EQ(Attr(5, 5), 0x17);  // disabled: (17h AND 70h) + 7
  MenuEnd();
  uitest::Reset();
  // 17h comes out the same for enabled and disabled items; this colour tells them apart: (5Ah AND
  // 70h) + 7 = 57h.
  MenuSetColors(0x5A, 0x4E);
  Build();
  // The arguments act as first item and count: items 2 and 3, on rows 4 and 5, are drawn.
  MenuShowItems(2, 2);
  EXPECT_EQ(Attr(5, 3), 0x1F);  // not drawn: the screen's own
  EXPECT_EQ(Attr(5, 4), 0x5A);
  EXPECT_EQ(Attr(5, 5), 0x57);
  EXPECT_EQ(Attr(5, 6), 0x1F);
  // The bar, stopped while a key is awaited: on an enabled item the
  // highlight, on a disabled one 20h.
  uitest::Type({KEY_DOWN});
  try {
    MenuRun(2);
  } catch (const uitest::KeysExhausted&) {
  }
  EXPECT_EQ(Attr(5, 4), 0x5A);
  EXPECT_EQ(Attr(5, 5), 0x20);
  MenuEnd();
  Build();
  try {
    // No key is queued, so this stops at the first read with the bar on item 4, row 6.
    MenuRun(4);
  } catch (const uitest::KeysExhausted&) {
  }
  EXPECT_EQ(Attr(5, 6), 0x4E);
}

TEST_F(Menu, AddItemMovesTheCursorBehindTheLabel) {
  MenuAddItem(10, 4, "label", 1);
  int16_t x, y;
  ScrGetXY(&x, &y);
  // ScrGetXY counts from 0: the label fills columns 10-14, so the cursor in column 15 reads as 14,
  // and row 4 as 3.
  EXPECT_EQ(x, 10 + 5 - 1);
  EXPECT_EQ(y, 3);
}

TEST_F(Menu, TheFortyFirstItemEndsTheProgram) {
  for (int i = 0; i < MENU_MAX_ITEMS; ++i) MenuAddItem(1, 1, "x", 1);
  uitest::Type({'k'});
  EXPECT_THROW(MenuAddItem(1, 1, "x", 1), uitest::CtrlBreak);
  // The error box has given back its saved area before the program ends.
  EXPECT_EQ(RegionDepth(), 0);
}

TEST_F(Menu, TextSlots) {
  char* first = AllocSpace();
  for (int i = 1; i < M_ALLOC_ITEM; ++i) AllocSpace();
  // All taken: the internal-error box.
  uitest::Type({'k'});
  EXPECT_THROW(AllocSpace(), uitest::CtrlBreak);
  MenuEnd();
  // A label written past its slot is found at the next hand-out.
  char* a = AllocSpace();
  EXPECT_EQ(a, first);
  // Fills the slot to its last byte, leaving no terminating zero; the next hand-out shows a box
  // and starts again at the first slot.
  for (int i = 0; i < M_ITEM_SIZE; ++i) a[i] = 'x';
  uitest::Type({'k'});
  EXPECT_EQ(AllocSpace(), first);
  EXPECT_EQ(uitest::KeysLeft(), 0u);
  a[M_ITEM_SIZE - 1] = 0;
  EXPECT_NE(AllocSpace(), first);
}

TEST_F(Menu, SetItemAttrGivesThePreviousOne) {
  MenuSetColors(0x1F, 0x2E);
  EXPECT_EQ(MenuSetItemAttr(0x70), 0x1F);
  MenuAddItem(1, 1, "x", 1);
  MenuShowItems(1, 1);
  EXPECT_EQ(Attr(1, 1), 0x70);
}

}  // namespace
