// The key reader and the input dialogs driven by key lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kv/conio.h"
#include "kv/disk.h"
#include "kv/form.h"
#include "kv/input.h"
#include "kv/region.h"
#include "machine.h"

using namespace kv;
using uitest::Attr;
using uitest::Cells;

namespace {

// Drives the key reader, the hot key, the line and number inputs, the short questions and the
// sector address dialog with scripted keys, then checks return values, caller variables and the
// shadow screen. Keys are queued with uitest::Type before the call, and the widget under test
// takes them from that list. uitest::Reset does not touch the hot key, so SetUp unregisters it,
// and SectorAddress adds a work disk on top. The table tests reset the machine for each row and
// report a row that runs out of keys under its own name, so the remaining rows still run.
class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Reset();
    RegisterHotkey(0, nullptr, 0);
    EnableHotkey(0, 0);
  }
};

int g_hotRuns;
// Number of saved screen regions at the moment the handler ran.
int g_hotDepth;
// Moves the cursor and switches it on, so that a test can tell whether the key reader restores
// both afterwards.
int OnHotkey() {
  ++g_hotRuns;
  g_hotDepth = RegionDepth();
  c_gotoxy(70, 25);
  EnableCursor(1);
  return 0;
}

TEST_F(Input, ExtendedKeysAndTheSpinner) {
  uitest::Type({'a', KEY_F2});
  c_gotoxy(5, 5);
  EXPECT_EQ(GetKey(), 'a');
  // The list holds an extended key as two bytes, 0 and the scan code; one GetKey call joins them.
  EXPECT_EQ(GetKey(), KEY_F2);
  EXPECT_TRUE(IsExtKey(KEY_F2));
  EXPECT_FALSE(IsExtKey('a'));
  // The spinner turned at the cursor and was erased again.
  EXPECT_EQ(Cells(5, 5, 1), " ");
  int16_t x, y;
  ScrGetXY(&x, &y);
  // ScrGetXY counts from 0 and c_gotoxy from 1, so column 5 reads back as 4.
  EXPECT_EQ(x, 4);
  // On the last column too the spinner stays in its cell.
  uitest::Type({'c'});
  c_gotoxy(80, 10);
  EXPECT_EQ(GetKey(), 'c');
  EXPECT_EQ(Cells(80, 10, 1), " ");
  // The first cell of the next row follows column 80 directly in the shadow screen. Its dot shows
  // that the spinner did not run over the edge.
  EXPECT_EQ(Cells(1, 11, 1), ".");
  ScrGetXY(&x, &y);
  EXPECT_EQ(x, 79);
  EXPECT_EQ(y, 9);
  uitest::Type({'b'});
  EXPECT_EQ(BiosGetKey(), 'b');
}

TEST_F(Input, HotkeyRunsItsHandlerAndIsSwallowed) {
  // The last argument 1 swallows the key: the handler runs inside GetKey, which then goes on
  // waiting and returns the 'y'.
  RegisterHotkey(KEY_F5, OnHotkey, 1);
  g_hotRuns = 0;
  uitest::Type({KEY_F5, 'y'});
  c_gotoxy(3, 4);
  EXPECT_EQ(GetKey(), 'y');
  EXPECT_EQ(g_hotRuns, 1);
  // Position and cursor state as before the handler.
  int16_t x, y;
  ScrGetXY(&x, &y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  EXPECT_FALSE(CursorEnabled());
  // Not swallowed: the key comes back after the handler; disabled: no run.
  RegisterHotkey(KEY_F5, OnHotkey, 0);
  uitest::Type({KEY_F5});
  EXPECT_EQ(GetKey(), KEY_F5);
  EXPECT_EQ(g_hotRuns, 2);
  // The handler stays registered, but the key now comes back like any other, so the count remains
  // at 2.
  EnableHotkey(KEY_F5, 0);
  uitest::Type({KEY_F5});
  EXPECT_EQ(GetKey(), KEY_F5);
  EXPECT_EQ(g_hotRuns, 2);
}

TEST_F(Input, HotkeyInsideAWidgetIsNotSeenByIt) {
  RegisterHotkey(KEY_F5, OnHotkey, 1);
  g_hotRuns = 0;
  uitest::Type({KEY_F5, 'n'});
  // The box sees 'n' alone, because F5 is handled inside the key reader.
  EXPECT_EQ(AskYesNo(MSG_QUESTION, "?"), 0);
  EXPECT_EQ(g_hotRuns, 1);
  EXPECT_EQ(g_hotDepth, 1);  // the box's own save was up
  EXPECT_EQ(RegionDepth(), 0);
}

// The width is 6, and seven cells are compared so that the dot behind the field proves nothing was
// drawn past it. Without IN_KEEP the start text is dropped before typing. In the row that fills
// the field without IN_FULLEND, a to f take the six columns and 'g' replaces the last one, giving
// "abcdeg". A password line is blanked once it ends.
TEST_F(Input, InputLineByFlags) {
  struct Case {
    const char* what;
    uint16_t flags;
    const char* start;
    std::vector<int> keys;
    const char* text;
    int key;
  } cases[] = {
      {"a plain line", 0, "old", {'a', 'b', KEY_ENTER}, "ab", KEY_ENTER},
      {"the buffer kept with 40h", IN_KEEP, "old", {KEY_END, 'x', KEY_ENTER}, "oldx", KEY_ENTER},
      {"Esc ignored without 01h", 0, "", {KEY_ESC, 'a', KEY_ENTER}, "a", KEY_ENTER},
      {"Esc ends with 01h", IN_ESC, "", {'a', KEY_ESC}, "a", KEY_ESC},
      {"blanks refused without 20h", 0, "", {'a', ' ', 'b', KEY_ENTER}, "ab", KEY_ENTER},
      {"blanks with 20h", IN_BLANKS, "", {'a', ' ', 'b', KEY_ENTER}, "a b", KEY_ENTER},
      {"a full field ends with 02h", IN_FULLEND, "", {'a', 'b', 'c', 'd', 'e', 'f'}, "abcdef", KEY_ENTER},
      {"a full field waits without 02h", 0, "", {'a', 'b', 'c', 'd', 'e', 'f', 'g', KEY_ENTER}, "abcdeg", KEY_ENTER},
      {"hex picture", IN_HEX, "", {'f', 'g', '1', KEY_ENTER}, "f1", KEY_ENTER},
      {"digits picture", IN_DIGITS, "", {'-', '7', 'a', KEY_ENTER}, "7", KEY_ENTER},
      {"signed picture", IN_SIGNED | IN_DIGITS, "", {'-', '7', KEY_ENTER}, "-7", KEY_ENTER},
      {"hex wins over digits", IN_HEX | IN_DIGITS, "", {'c', KEY_ENTER}, "c", KEY_ENTER},
      {"Up and Down stay on the line", 0, "", {'a', KEY_UP, KEY_DOWN, 'b', KEY_ENTER}, "ab", KEY_ENTER},
      {"Up and Down ignored with 400h", IN_NOUPDOWN, "", {'a', KEY_UP, KEY_DOWN, KEY_ENTER}, "a", KEY_ENTER},
      {"a kept text is entered at column 0", IN_KEEP, "ab", {'c', KEY_ENTER}, "cb", KEY_ENTER},
      {"Left and Right ignored with 800h", IN_NOLEFTRIGHT | IN_KEEP, "ab", {KEY_END, KEY_LEFT, 'c', KEY_ENTER}, "abc", KEY_ENTER},
      {"password: arrows ignored", IN_PASSWORD, "", {'s', KEY_LEFT, KEY_UP, 'e', KEY_ENTER}, "se", KEY_ENTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::Reset();
    // Six characters and the terminator, matching the length passed to InputLine.
    char buf[7];
    std::strcpy(buf, c.start);
    c_gotoxy(20, 8);
    uitest::Type(c.keys);
    int key = 0;
    try {
      key = InputLine(buf, 6, c.flags);
    } catch (const std::exception& e) {
      // The buffer and cursor of an interrupted line say nothing useful, so the checks below are
      // skipped for this row.
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(uitest::KeysLeft(), 0u);
    // Redrawn in the current attribute, the cursor back at the start.
    EXPECT_EQ(Cells(20, 8, 7), (c.flags & IN_PASSWORD) ? std::string(6, ' ') + "." : (std::string(c.text) + "       ").substr(0, 6) + ".");
    EXPECT_EQ(Attr(20, 8), 0x1F);
    int16_t x, y;
    ScrGetXY(&x, &y);
    EXPECT_EQ(x, 19);
    EXPECT_EQ(y, 7);
  }
}

TEST_F(Input, PasswordShowsMarksWhileTyping) {
  char buf[9] = "";
  c_gotoxy(10, 3);
  // No Enter follows, because a finished password line is blanked and the marks would be gone. The
  // buffer holds the typed text before the line ends.
  uitest::Type({'a', 'b', 'c'});
  try {
    InputLine(buf, 8, IN_PASSWORD);
  } catch (const uitest::KeysExhausted&) {
  }
  EXPECT_EQ(Cells(10, 3, 8), "!!!     ");
  EXPECT_STREQ(buf, "abc");
}

// After a refusal the next attempt starts from an empty line: in the first row a 5 typed over a
// kept 100 would read 500 and be refused again. Reversed bounds are swapped, so 99 and 1 still
// refuse 0 and take 99. An empty input counts as 0, which is below 1 and refused, unless
// IN_EMPTYLOW turns it into the low bound. The ten nines would wrap to 1410065407 in 32 bits,
// inside the range, so the overflow itself has to be noticed.
TEST_F(Input, InputLongAsksUntilTheValueIsInRange) {
  struct Case {
    const char* what;
    uint32_t low, high;
    uint16_t flags;
    uint32_t start;
    std::vector<int> keys;
    uint32_t value;
    int key;
  } cases[] = {
      {"0 and 100 refused, 5 taken", 1, 99, 0, 7, {'0', KEY_ENTER, '1', '0', '0', KEY_ENTER, '5', KEY_ENTER}, 5, KEY_ENTER},
      {"bounds given the wrong way round", 99, 1, 0, 7, {'0', KEY_ENTER, '9', '9', KEY_ENTER}, 99, KEY_ENTER},
      {"an empty input is low with 04h", 1, 99, IN_EMPTYLOW, 7, {KEY_ENTER}, 1, KEY_ENTER},
      {"an empty input is 0 without 04h", 1, 99, 0, 7, {KEY_ENTER, '3', KEY_ENTER}, 3, KEY_ENTER},
      {"the value kept with 40h", 0, 1000, IN_KEEP, 42, {KEY_END, '1', KEY_ENTER}, 421, KEY_ENTER},
      {"hex", 0, 0xFFFF, IN_HEX | IN_KEEP, 0xAB, {KEY_END, 'c', KEY_ENTER}, 0xABC, KEY_ENTER},
      {"Esc leaves the value", 0, 10, IN_ESC, 7, {'3', KEY_ESC}, 7, KEY_ESC},
      {"a value above 32 bits is refused", 0, 0xFFFFFFFF, 0, 7, {'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', KEY_ENTER, '1', KEY_ENTER}, 1, KEY_ENTER},
      {"the largest unsigned value", 0, 0xFFFFFFFF, 0, 7, {'4', '2', '9', '4', '9', '6', '7', '2', '9', '5', KEY_ENTER}, 0xFFFFFFFF, KEY_ENTER},
      {"above 2^31 kept and shown unsigned", 0, 0xFFFFFFFF, IN_KEEP, 3000000000u, {KEY_ENTER}, 3000000000u, KEY_ENTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::Reset();
    // Starts from the row's own value, which the Esc row expects back unchanged although a 3 was
    // typed.
    uint32_t v = c.start;
    c_gotoxy(30, 10);
    uitest::Type(c.keys);
    int key = 0;
    try {
      key = InputLong(&v, c.low, c.high, 12, c.flags);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(uitest::KeysLeft(), 0u);
  }
}

TEST_F(Input, InputLongWritesTheValueBack) {
  uint32_t v = 0;
  c_gotoxy(30, 10);
  uitest::Type({'0', '0', '4', '2', KEY_ENTER});
  EXPECT_EQ(InputLong(&v, 0, 100, 6, 0), KEY_ENTER);
  EXPECT_EQ(v, 42u);
  // The line is redrawn from the number, so "0042" becomes "42" padded to six cells, and the
  // seventh keeps its dot.
  EXPECT_EQ(Cells(30, 10, 7), "42    .");
  uint16_t s = 9;
  // 70000 cut to 16 bits would be 4464 and within the bounds, so the range has to be checked
  // before the value is narrowed.
  uitest::Type({'7', '0', '0', '0', '0', KEY_ENTER, '8', KEY_ENTER});
  EXPECT_EQ(InputShort(&s, 0, 65535, 5, 0), KEY_ENTER);
  EXPECT_EQ(s, 8);
}

TEST_F(Input, ConfirmAndFileName) {
  // 'x' and Enter are passed over and leave the question open; lower-case 'y' answers it.
  uitest::Type({'x', KEY_ENTER, 'y'});
  EXPECT_EQ(ConfirmYN("sure?"), 1);
  EXPECT_EQ(Cells(13, 23, 5), "sure?");
  EXPECT_EQ(c_getattr(), 0x1F);
  uitest::Type({'N'});
  EXPECT_EQ(ConfirmYN("sure?"), 0);

  char name[13] = "";
  uitest::Type({'a', '.', 't', 'x', 't', KEY_ENTER});
  EXPECT_NE(InputFileName(name, 12), 0);
  EXPECT_STREQ(name, "a.txt");
  // The prompt row is blanked after the name is entered, while ConfirmYN leaves its question
  // standing.
  EXPECT_EQ(Cells(13, 23, 66), std::string(66, ' '));
  uitest::Type({KEY_ENTER});
  EXPECT_EQ(InputFileName(name, 12), 0);  // empty
  // Esc gives 0 even though a character was typed, so a caller can treat it like an empty name.
  uitest::Type({'b', KEY_ESC});
  EXPECT_EQ(InputFileName(name, 12), 0);
}

// Gives the dialog a disk to check addresses against. The work disk is set outside the fixture and
// stays set, so TearDown has to remove it or later tests would run with it.
class SectorAddress : public Input {
 protected:
  void SetUp() override {
    Input::SetUp();
    // 100 cylinders, 16 heads, 63 sectors.
    disk_ = {};
    disk_.flags = DISK_GEOMETRY_VALID | DISK_HARD;
    // Cylinders and heads count from 0, so the last numbers are one less than the counts; sectors
    // count from 1.
    disk_.lastCylinder = 99;
    disk_.lastHead = 15;
    disk_.sectorsPerTrack = 63;
    disk_.sectorsPerCylinder = 16 * 63;
    // Makes 100800 sectors, so the highest linear sector is 100799.
    disk_.totalSectors = 100 * 16 * 63;
    disk_.biosDrive = 0x80;
    SetWorkDisk(&disk_);
  }
  void TearDown() override { SetWorkDisk(nullptr); }
  DiskObject disk_;
};

// Four Enters walk through cylinder, head, sector and linear sector, and the address is checked
// after the last one. The start address 5, 3, 7 gives (5 * 16 + 3) * 63 + 6 = 5235. A linear
// sector overrides the other three: 1008 is one full cylinder of 16 * 63, hence cylinder 1, head
// 0, sector 1. After a refusal, 'k' closes the error box and the form starts again at the cylinder
// with the typed texts kept, which is why those rows clear the bad field with Alt-C.
TEST_F(SectorAddress, AddressesCheckedAgainstTheGeometry) {
  constexpr int E = KEY_ENTER, D = KEY_DEL, AC = KEY_ALT_C;
  struct Case {
    const char* what;
    std::vector<int> keys;
    uint32_t c, h, s, lba;
    int errors;  // error boxes shown (each takes one key)
  } cases[] = {
      {"the given address as it stands", {E, E, E, E}, 5, 3, 7, (5 * 16 + 3) * 63 + 6, 0},
      {"empty fields: cylinder 0, head 0, sector 1", {AC, E, AC, E, AC, E, E}, 0, 0, 1, 0, 0},
      {"a linear sector wins", {E, E, E, '1', '0', '0', '8', E}, 1, 0, 1, 1008, 0},
      {"the last sector of the disk", {E, E, E, '1', '0', '0', '7', '9', '9', E}, 99, 15, 63, 100799, 0},
      {"a linear sector beyond the end is refused", {E, E, E, '1', '0', '0', '8', '0', '0', E, 'k', E, E, E, AC, E},
       5, 3, 7, (5 * 16 + 3) * 63 + 6, 1},
      {"cylinder beyond the disk refused", {AC, '1', '0', '0', E, E, E, E, 'k', AC, '9', '9', E, E, E, E}, 99, 3, 7, (99 * 16 + 3) * 63 + 6, 1},
      {"head beyond the disk refused", {E, AC, '1', '6', E, E, E, 'k', E, AC, '1', '5', E, E, E}, 5, 15, 7, (5 * 16 + 15) * 63 + 6, 1},
      {"sector 0 refused", {E, E, AC, '0', E, E, 'k', E, E, AC, '6', '3', E, E}, 5, 3, 63, (5 * 16 + 3) * 63 + 62, 1},
  };
  (void)D;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::Reset();
    // No row expects 12345, so a row passes only if the dialog writes the linear sector itself.
    uint32_t cyl = 5, head = 3, sec = 7, lba = 12345;
    uitest::Type(c.keys);
    int key = 0;
    try {
      key = AskSectorAddress(&cyl, &head, &sec, &lba);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(key, KEY_ENTER);
    EXPECT_EQ(cyl, c.c);
    EXPECT_EQ(head, c.h);
    EXPECT_EQ(sec, c.s);
    EXPECT_EQ(lba, c.lba);
    EXPECT_EQ(uitest::KeysLeft(), 0u);
    EXPECT_EQ(RegionDepth(), 0);
    EXPECT_EQ(Cells(24, 9, 1), ".");  // the screen put back
  }
}

TEST_F(SectorAddress, FieldsStartFromTheGivenAddressCut) {
  uint32_t cyl = 77, head = 300, sec = 99, lba = 0;
  // With no keys typed the dialog stops at its first wait, still on the screen with the fields as
  // they were filled in.
  try {
    AskSectorAddress(&cyl, &head, &sec, &lba);
  } catch (const uitest::KeysExhausted&) {
  }
  EXPECT_NE(uitest::Row(23).find("["), std::string::npos);
  EXPECT_EQ(Cells(39, 10, 10), "77        ");
  // Head 300 is shown as 255 although the disk ends at head 15, so this cut is separate from the
  // geometry check made on Enter.
  EXPECT_EQ(Cells(39, 12, 3), "255");
  EXPECT_EQ(Cells(39, 14, 2), "63");
  // The linear field starts empty whatever the caller passes, since a value there would override
  // the other three.
  EXPECT_EQ(Cells(39, 16, 10), "          ");
  EXPECT_EQ(Attr(26, 10), 0x4F);
}

TEST_F(SectorAddress, EscLeavesTheAddressAndNoDiskIsRefused) {
  uint32_t cyl = 5, head = 3, sec = 7, lba = 9;
  // The 1 changes the cylinder field on the screen, but the caller's variables are left alone when
  // Esc ends the dialog.
  uitest::Type({'1', KEY_ESC});
  EXPECT_EQ(AskSectorAddress(&cyl, &head, &sec, &lba), KEY_ESC);
  EXPECT_EQ(cyl, 5u);
  EXPECT_EQ(lba, 9u);
  SetWorkDisk(nullptr);
  uitest::Type({'k'});  // the error box
  // Without a disk the caller gets KEY_ESC, the same as for a cancelled dialog, once the error box
  // has taken its key.
  EXPECT_EQ(AskSectorAddress(&cyl, &head, &sec, &lba), KEY_ESC);
  EXPECT_EQ(uitest::KeysLeft(), 0u);
}

}  // namespace
