// The region stack and the message boxes over the console's shadow screen.
#include <gtest/gtest.h>

#include "kv/conio.h"
#include "kv/input.h"
#include "kv/region.h"
#include "machine.h"

using namespace kv;
using uitest::Attr;
using uitest::Cells;
using uitest::Row;

namespace {

// Checks that saved screen areas come back exactly and that each box reads the keys it should, by
// comparing shadow cells, stack depth and the keys left in the script. A queued key dismisses one
// box. With no key queued, the box throws KeysExhausted while still drawn, so its layout can be
// examined. Internal errors show a box, take a key and then end the program, which appears here as
// CtrlBreak. The stack outlives a test, so Reset comes before each one and before each case that
// needs a fresh screen.
class Region : public ::testing::Test {
 protected:
  void SetUp() override { uitest::Reset(); }
};

TEST_F(Region, PushAndPopPutTheScreenBack) {
  ASSERT_NE(PushRect(10, 5, 20, 8), nullptr);
  c_textattr(0x4F);
  c_printfxy(10, 5, "%s", "overwritten");
  ASSERT_NE(PushScreen(), nullptr);
  c_printfxy(1, 1, "%s", "top");
  EXPECT_EQ(RegionDepth(), 2);
  // Two bytes per cell: columns 10-20 by rows 5-8 are 11 * 4 * 2 = 88, and the full screen is 80 *
  // 25 * 2 = 4000.
  EXPECT_EQ(RegionBytesUsed(), 11 * 4 * 2 + 4000);
  PopScreen();
  EXPECT_EQ(Cells(1, 1, 3), "...");
  EXPECT_EQ(Cells(10, 5, 11), "overwritten");
  // Regions come off in reverse order of saving, and the caller names the same rectangle again.
  PopRect(10, 5, 20, 8);
  EXPECT_EQ(Cells(10, 5, 11), "...........");
  EXPECT_EQ(Attr(10, 5), 0x1F);
  EXPECT_EQ(RegionDepth(), 0);
}

TEST_F(Region, FifthSaveIsRefusedWithAnErrorBoxThatPutsTheScreenBack) {
  for (int i = 0; i < LIMIT_PUSH_TIMES; ++i) ASSERT_NE(PushRect(1, 1, 2, 2), nullptr);
  uitest::Type({'x'});
  std::vector<uint16_t> before = uitest::Shadow();
  // The error box cannot save on the full stack: it must not recurse into
  // it, and must leave the screen as it found it.
  EXPECT_EQ(PushRect(1, 1, 2, 2), nullptr);
  EXPECT_EQ(uitest::KeysLeft(), 0u);
  EXPECT_EQ(RegionDepth(), LIMIT_PUSH_TIMES);
  EXPECT_EQ(uitest::Shadow(), before);
  EXPECT_GE(uitest::Bells(), 1);
}

TEST_F(Region, OverflowEndsTheProgramThroughCtrlC) {
  ASSERT_NE(PushScreen(), nullptr);
  uitest::Type({'x'});  // dismisses the internal-error box
  // Running out of buffer space ends the program, whereas running out of saves only returns
  // nullptr. The failed save is not counted, so the depth stays 1.
  EXPECT_THROW(PushScreen(), uitest::CtrlBreak);
  EXPECT_EQ(RegionDepth(), 1);
}

TEST_F(Region, RectanglesOffTheScreenOrNotTheSavedOneAreInternalErrors) {
  // In turn: column 0, column 81, row 26, right edge before left, bottom above top. Valid corners
  // are 1-80 and 1-25.
  struct Case {
    int x1, y1, x2, y2;
  } bad[] = {{0, 1, 5, 5}, {1, 1, 81, 2}, {1, 20, 5, 26}, {5, 1, 4, 2}, {1, 3, 2, 2}};
  for (const Case& c : bad) {
    uitest::Reset();
    uitest::Type({'k'});
    EXPECT_THROW(PushRect(c.x1, c.y1, c.x2, c.y2), uitest::CtrlBreak);
    EXPECT_EQ(RegionDepth(), 0);
  }
  uitest::Reset();
  ASSERT_NE(PushRect(1, 1, 4, 4), nullptr);
  std::vector<uint16_t> before = uitest::Shadow();
  uitest::Type({'k'});
  EXPECT_THROW(PopRect(1, 1, 80, 25), uitest::CtrlBreak);
  EXPECT_EQ(Cells(1, 5, 4), "....");  // nothing drawn from beyond the region
}

TEST_F(Region, PopOfAnEmptyStackIsAnInternalError) {
  uitest::Type({'x'});
  EXPECT_THROW(PopBuffer(), uitest::CtrlBreak);
}

TEST_F(Region, MessageBoxShowsTitleTwoLinesCutTo36AndFooter) {
  uitest::Type({'q'});
  EXPECT_EQ(MsgBox("Title", "first line\n1234567890123456789012345678901234567890\nthird", nullptr, 0), 'q');
  EXPECT_EQ(Row(12), std::string(80, '.'));  // put back
  // Drawn, as a key is awaited: stop at the key and look.
  uitest::Reset();
  try {
    MsgBox("Title", "first line\n1234567890123456789012345678901234567890\nthird", nullptr, 0);
    FAIL();
  } catch (const uitest::KeysExhausted&) {
  }
  // The title is centred in 36 columns: 36 - 5 leaves 31 blanks, and the odd one goes to the
  // right.
  EXPECT_EQ(Cells(24, 10, 36), std::string(15, ' ') + "Title" + std::string(16, ' '));
  EXPECT_EQ(Attr(24, 10), 0xBC);
  EXPECT_EQ(Cells(24, 12, 36), "first line" + std::string(26, ' '));
  // The 37th cell is read too, to show that the 40-digit line stops after 36.
  EXPECT_EQ(Cells(24, 13, 37), "123456789012345678901234567890123456 ");
  EXPECT_EQ(Row(14).find("third"), std::string::npos);
  EXPECT_EQ(Attr(24, 12), 0x3F);
  EXPECT_NE(Row(15).find("[ 按 任 意 鍵 繼 續 ]"), std::string::npos);
  // The footer is 21 columns wide, two for each Chinese character, so it starts at 24 + (36 - 21)
  // / 2 = 31. Column 30 keeps the row's own colour.
  EXPECT_EQ(Attr(31, 15), 0x5E);
  EXPECT_EQ(Attr(30, 15), 0x3E);
  EXPECT_EQ(Cells(22, 9, 1), "\xC9");
  EXPECT_EQ(Cells(22, 11, 1), "\xCC");
  EXPECT_EQ(Cells(61, 16, 1), "\xBC");
}

TEST_F(Region, BoxLinesNeverCutABig5PairInTwo) {
  // 35 ASCII bytes, then a Big5 pair that would take columns 36 and 37.
  std::string line = std::string(35, 'a') + "中";
  try {
    MsgBox("T", line.c_str(), nullptr, 0);
  } catch (const uitest::KeysExhausted&) {
  }
  // Only one column is left for the pair, so it is dropped whole and the column stays blank.
  EXPECT_EQ(Cells(24, 12, 36), std::string(35, 'a') + " ");
}

TEST_F(Region, AskYesNoIgnoresEveryOtherKey) {
  struct Case {
    std::vector<int> keys;
    int answer;
  } cases[] = {
      {{'x', KEY_ENTER, KEY_ESC, 'y'}, 1},
      {{'Y'}, 1},
      {{KEY_F5, 'n'}, 0},
      {{'1', 'N'}, 0},
  };
  for (const Case& c : cases) {
    uitest::Reset();
    uitest::Type(c.keys);
    EXPECT_EQ(AskYesNo(MSG_QUESTION, "go on?"), c.answer);
    // Only the last key of each list is an answer; a question ended early by Enter or Esc would
    // leave keys behind.
    EXPECT_EQ(uitest::KeysLeft(), 0u);
    EXPECT_EQ(RegionDepth(), 0);
  }
}

TEST_F(Region, MessageBoxOnAFullStackSavesIntoItsReservedSlot) {
  // Single cells take 8 bytes in all, so it is the number of saves that runs out, not the buffer.
  for (int i = 0; i < LIMIT_PUSH_TIMES; ++i) ASSERT_NE(PushRect(1, 1, 1, 1), nullptr);
  std::vector<uint16_t> before = uitest::Shadow();
  // The stack's own error box, then the box itself; neither pops a region
  // of the four.
  uitest::Type({'a', 'b'});
  EXPECT_EQ(InfoBox("hello"), 'b');
  EXPECT_EQ(RegionDepth(), LIMIT_PUSH_TIMES);
  EXPECT_EQ(uitest::Shadow(), before);
}

TEST_F(Region, KindsGiveTitleAndBell) {
  struct Case {
    // A call through a pointer gets no default arguments, so the footer is always passed here.
    int (*box)(const char*, const char*);
    const char* title;
    bool bell;
  } cases[] = {
      {WarnBox, "警  告", true},   {InfoBox, "訊  息", false},
      {ErrorBox, "錯  誤", true},  {NoticeBox, "注 意！ 此 動 作 會 立 刻 執 行", true},
      {TalkBox, "交  談", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    uitest::Reset();
    try {
      c.box("text", "[footer]");
      FAIL();
    } catch (const uitest::KeysExhausted&) {
    }
    EXPECT_NE(Row(10).find(c.title), std::string::npos);
    EXPECT_NE(Row(15).find("[footer]"), std::string::npos);
    EXPECT_EQ(uitest::Bells(), c.bell ? 1 : 0);
  }
  uitest::Reset();
  uitest::Type({'k'});
  EXPECT_THROW(FoundBugBox("broken"), uitest::CtrlBreak);
  EXPECT_EQ(uitest::Bells(), 1);
  EXPECT_EQ(RegionDepth(), 0);
}

TEST_F(Region, SaveGuardsAskOnlyWhenNeeded) {
  struct Case {
    int (*check)(int);
    int value, result;
    bool box;
  } cases[] = {
      {MustSaveFirst, 0, 0, false}, {MustSaveFirst, -1, 1, true}, {MustSaveFirst, 2, 1, true},
      {CheckPartState, 1, 1, false}, {CheckPartState, 0, 0, true},
  };
  for (const Case& c : cases) {
    uitest::Reset();
    // A key is queued only where a box is expected: an unexpected box would throw KeysExhausted,
    // and a missing one would leave the key unread.
    if (c.box) uitest::Type({'k'});
    EXPECT_EQ(c.check(c.value), c.result);
    EXPECT_EQ(uitest::KeysLeft(), 0u);
  }
}

TEST_F(Region, ReadFlagsShowOneBoxPerBit) {
  uitest::Type({'1', '2', '3'});
  ReportReadFlags(0x01 | 0x08 | 0x20);
  EXPECT_EQ(uitest::KeysLeft(), 0u);
  uitest::Type({'1'});
  ReportReadFlags(0x02);
  EXPECT_EQ(uitest::KeysLeft(), 0u);
  // In bit order: 01h (message 12) first, then 08h (message 19).
  uitest::Reset();
  // One key for two boxes: it dismisses the first, and the second is still on the screen when the
  // script runs out.
  uitest::Type({'1'});
  EXPECT_THROW(ReportReadFlags(0x09), uitest::KeysExhausted);
  EXPECT_EQ(Cells(24, 12, 34), std::string(MsgTable[19]).substr(0, 34));
}

TEST_F(Region, StatusLineAndWindow) {
  StatusMsg("%s %d", "disk", 2);
  EXPECT_EQ(Cells(13, 23, 7), "disk 2 ");
  EXPECT_EQ(Attr(13, 23), 0x1E);
  EXPECT_EQ(Cells(12, 23, 1), ".");
  // The status line covers columns 13-78, 66 in all; columns 12 and 79 stay untouched.
  EXPECT_EQ(Cells(79, 23, 1), ".");
  EXPECT_EQ(c_getattr(), 0x1F);
  StatusMsg(nullptr);
  EXPECT_EQ(Cells(13, 23, 66), std::string(66, ' '));
  // Screen rows that get a dividing line, ended by 0. Row 3 is counted from the top of the screen,
  // not of the window.
  static const int16_t rows[] = {3, 0};
  DrawWindow(2, 2, 10, 6, rows);
  EXPECT_EQ(Cells(2, 2, 9), "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_EQ(Cells(2, 3, 9), "\xCC\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB9");
  EXPECT_EQ(Cells(3, 4, 7), "       ");
  EXPECT_EQ(Attr(3, 4), 0x4F);
  PutCentered(1, "abcd");
  EXPECT_EQ(Cells(38, 1, 4), "abcd");
}

}  // namespace
