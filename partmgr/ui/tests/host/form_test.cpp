// The form widget driven by key lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kv/conio.h"
#include "kv/form.h"
#include "kv/input.h"
#include "machine.h"

using namespace kv;
using uitest::Attr;
using uitest::Cells;

namespace {

// Runs the form on scripted keys and compares the field buffers, the result and the shadow screen
// with what the keys should produce. The EditingKeys table goes through Run, which builds plain
// fields from FieldSetup rows and hands back an Outcome; the tests that need callbacks, labels,
// colours or help texts add their fields themselves. Keys have to be queued before FormRun,
// because it reads until the form ends and a wait on an empty list throws KeysExhausted. Fields
// and flags live in the form library and not in the fixture, so SetUp clears them before each
// test.
struct FieldSetup {
  int width;
  const char* picture;
  const char* text;
};

struct Outcome {
  int result;
  int lastKey;
  std::vector<std::string> texts;
};

class Form : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::Reset();
    FormClear();
  }
  // The form edits these buffers in place. Run indexes them without a check, so a table row may
  // have at most four fields, each of up to 80 characters plus the terminator.
  char bufs[4][81] = {};
  // Fields on rows 2, 4, 6 ... at column 10, after FormClear and the flag
  // changes; the keys typed; the form run from field 1.
  Outcome Run(const std::vector<FieldSetup>& fields, uint16_t clear, uint16_t set, const std::vector<int>& keys) {
    // Flags changed by one row must not reach the next. The FTLU row, for example, ends without
    // Enter although earlier rows cleared FORM_AUTOENTER.
    FormClear();
    FormClearFlags(clear);
    FormSetFlags(set);
    for (size_t i = 0; i < fields.size(); ++i) {
      // The rows share one fixture, so the tail of a longer text from the row before would
      // otherwise stay behind the new terminator.
      std::memset(bufs[i], 0, sizeof bufs[i]);
      std::strcpy(bufs[i], fields[i].text);
      FormAddField(10, int(2 + 2 * i), nullptr, fields[i].width, bufs[i], fields[i].picture);
    }
    uitest::Type(keys);
    Outcome o;
    o.result = FormRun(1);
    o.lastKey = FormLastKey();
    // Copied out because the next row reuses the buffers.
    for (size_t i = 0; i < fields.size(); ++i) o.texts.push_back(bufs[i]);
    // Keys left over mean that the form ended earlier than the row expects.
    EXPECT_EQ(uitest::KeysLeft(), 0u);
    return o;
  }
};

// Typing overwrites unless KEY_INS was pressed, and a kept text is entered at column 0: "old" with
// 'a' becomes "ald". In a full field without FORM_AUTOENTER the cursor stays on the last column,
// so a, b, c, d in width 3 give "abd". With picture "9A9U" the keys a, 1, 2, b, 3, c, D lose a, 2
// and c and store "1b3D"; that fills the field, the form moves on, and Enter on the empty second
// field ends it.
TEST_F(Form, EditingKeys) {
  constexpr uint16_t kAuto = FORM_AUTOENTER;
  // The clear mask is applied before the set mask, and texts needs one entry per field, empty ones
  // included, since the whole vector is compared.
  struct Case {
    const char* what;
    std::vector<FieldSetup> fields;
    uint16_t clear, set;
    std::vector<int> keys;
    std::vector<std::string> texts;
    int result;
  } cases[] = {
      {"a full field moves on by itself", {{5, nullptr, ""}, {3, nullptr, ""}}, 0, 0, {'a', 'b', 'c', 'd', 'e', 'x', KEY_ENTER}, {"abcde", "x"}, 1},
      {"without 08h the field waits for Enter", {{3, nullptr, ""}, {3, nullptr, ""}}, kAuto, 0, {'a', 'b', 'c', 'd', KEY_ENTER, 'x', KEY_ENTER}, {"abd", "x"}, 1},
      {"Esc leaves, Run gives 0", {{5, nullptr, "old"}}, 0, 0, {'a', KEY_ESC}, {"ald"}, 0},
      {"F2 finishes from any field", {{5, nullptr, ""}, {5, nullptr, ""}}, 0, 0, {'a', KEY_F2}, {"a", ""}, 1},
      {"Ctrl-U puts back the text the field had", {{8, nullptr, "keep"}}, 0, 0, {KEY_END, 'x', 'y', KEY_HOME, KEY_DEL, KEY_CTRL_U, KEY_ENTER}, {"keep"}, 1},
      {"Ctrl-U after moving away and back restores the newer text", {{8, nullptr, "ab"}, {8, nullptr, ""}}, 0, 0,
       {'x', KEY_DOWN, KEY_UP, KEY_END, 'q', KEY_CTRL_U, KEY_ENTER, KEY_ENTER}, {"xb", ""}, 1},
      {"insert mode on a full field drops the last character", {{5, nullptr, "abcde"}}, kAuto, 0, {KEY_INS, 'X', KEY_ENTER}, {"Xabcd"}, 1},
      {"insert mode in the middle", {{6, nullptr, "abc"}}, 0, 0, {KEY_INS, KEY_RIGHT, 'X', KEY_ENTER}, {"aXbc"}, 1},
      {"overwrite replaces", {{6, nullptr, "abc"}}, 0, 0, {KEY_RIGHT, 'X', KEY_ENTER}, {"aXc"}, 1},
      {"typing behind the end fills the gap with blanks", {{8, nullptr, "ab"}}, 0, 0, {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, 'z', KEY_ENTER}, {"ab  z"}, 1},
      {"a numeric field types at the end instead", {{8, "@9", "12"}}, 0, 0, {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, '3', KEY_ENTER}, {"123"}, 1},
      {"Backspace and Del", {{8, nullptr, "abcdef"}}, 0, 0, {KEY_RIGHT, KEY_RIGHT, KEY_BACKSPACE, KEY_DEL, KEY_ENTER}, {"adef"}, 1},
      {"Alt-E cuts at the cursor", {{8, nullptr, "abcdef"}}, 0, 0, {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_ALT_E, KEY_ENTER}, {"abc"}, 1},
      {"Alt-C empties", {{8, nullptr, "abcdef"}}, 0, 0, {KEY_RIGHT, KEY_ALT_C, 'q', KEY_ENTER}, {"q"}, 1},
      {"End goes behind the text", {{8, nullptr, "abc"}}, 0, 0, {KEY_END, 'd', KEY_ENTER}, {"abcd"}, 1},
      {"control characters are not typed", {{8, nullptr, ""}}, 0, 0, {0x01, 0x1F, 'a', KEY_ENTER}, {"a"}, 1},
      {"@H takes hex digits of either case", {{8, "@H", ""}}, 0, 0, {'0', '9', 'a', 'F', 'g', 'G', '-', KEY_ENTER}, {"09aF"}, 1},
      {"@9 refuses the minus sign", {{8, "@9", ""}}, 0, 0, {'-', '4', '+', '2', KEY_ENTER}, {"42"}, 1},
      {"@# takes a sign in column 0 only", {{8, "@#", ""}}, 0, 0, {'-', '1', '-', '2', KEY_ENTER}, {"-12"}, 1},
      {"per-column picture", {{4, "9A9U", ""}, {2, nullptr, ""}}, 0, 0, {'a', '1', '2', 'b', '3', 'c', 'D', KEY_ENTER}, {"1b3D", ""}, 1},
      {"F upper-cases, T lower-cases, L and U one case only", {{4, "FTLU", ""}}, 0, 0, {'a', 'B', 'C', 'c', 'd', 'D'}, {"AbcD"}, 1},
      {"a picture shorter than the field takes nothing past it", {{4, "99", ""}}, 0, 0, {'1', '2', '3', KEY_ENTER}, {"12"}, 1},
      {"a password field takes any character", {{6, "P", ""}}, 0, 0, {'a', '-', '9', KEY_ENTER}, {"a-9"}, 1},
      {"Up on the first field ends the form with 40h", {{4, nullptr, ""}, {4, nullptr, ""}}, 0, FORM_ENDEXIT, {'a', KEY_UP}, {"a", ""}, 1},
      {"Up on the first field stays without 40h", {{4, nullptr, ""}, {4, nullptr, ""}}, 0, 0, {KEY_UP, 'a', KEY_ENTER, KEY_ENTER}, {"a", ""}, 1},
      {"Tab moves between fields", {{4, nullptr, ""}, {4, nullptr, ""}}, 0, 0, {KEY_TAB, 'b', KEY_SHIFT_TAB, 'a', KEY_F2}, {"a", "b"}, 1},
      {"Tab moves inside the field with 100h", {{20, nullptr, ""}}, 0, FORM_TABINFIELD, {KEY_TAB, 'x', KEY_ENTER}, {"        x"}, 1},
      {"Left at column 0 changes field with 400h", {{4, nullptr, ""}, {4, nullptr, ""}}, 0, FORM_EDGEMOVE, {KEY_DOWN, KEY_LEFT, 'a', KEY_F2}, {"a", ""}, 1},
      {"Right past the width changes field with 400h", {{2, nullptr, "ab"}, {4, nullptr, ""}}, 0, FORM_EDGEMOVE,
       {KEY_RIGHT, KEY_RIGHT, 'c', KEY_F2}, {"ab", "c"}, 1},
      {"an unknown extended key ends the form without 800h", {{4, nullptr, ""}}, FORM_KEEPEXT, 0, {'a', 0x3B00}, {"a"}, 1},
      {"an unknown extended key is ignored with 800h", {{4, nullptr, ""}}, 0, 0, {0x3B00, 'a', KEY_ENTER}, {"a"}, 1},
      {"Ctrl-End and Ctrl-Home", {{4, nullptr, ""}, {4, nullptr, ""}, {4, nullptr, ""}}, 0, 0,
       {KEY_CTRL_END, 'c', KEY_CTRL_HOME, 'a', KEY_F2}, {"a", "", "c"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops keys that a failed row left behind, which would otherwise be typed into this one.
    uitest::Reset();
    Outcome o;
    // A row that needs more keys than it lists throws. It is reported under its own name and the
    // table goes on, because the next Run clears the interrupted form.
    try {
      o = Run(c.fields, c.clear, c.set, c.keys);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(o.texts, c.texts);
    EXPECT_EQ(o.result, c.result);
  }
}

int g_validated;
// Nonzero accepts the text. The count shows how often the form asked.
int OnlyAbc(const char* text) {
  ++g_validated;
  return std::strcmp(text, "abc") == 0;
}

TEST_F(Form, RefusedValidationKeepsTheFieldAndGoesToColumnZero) {
  char a[9] = "", b[9] = "";
  FormClearFlags(FORM_AUTOENTER);
  FormAddFieldEx(10, 2, nullptr, 8, a, nullptr, nullptr, 0, nullptr, OnlyAbc, nullptr, nullptr);
  FormAddField(10, 4, nullptr, 8, b, nullptr);
  // "xbc" refused on Enter: still field 1, column 0, so 'a' replaces the x;
  // Down is refused as well.
  uitest::Type({'x', 'b', 'c', KEY_ENTER, KEY_DOWN, 'a', KEY_ENTER, 'z', KEY_ENTER});
  g_validated = 0;
  EXPECT_NE(FormRun(1), 0);
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "z");
  // Enter and Down are refused on "xbc", then Enter is accepted on "abc"; the second field has no
  // validator, so its Enter adds nothing.
  EXPECT_EQ(g_validated, 3);
  EXPECT_GE(uitest::Bells(), 2);
}

const char* Filled() { return "auto"; }
// Nonzero drops the key before it reaches the field.
int DropDigits(int key) { return key >= '0' && key <= '9'; }
int g_hookCalls, g_hookColumn, g_hookField, g_hookWidth;
// The arguments of the latest call overwrite the earlier ones, so the checks after the run see the
// key that ended the form. Nonzero swallows the key, as with 'x'.
int HookDropsX(int key, char*, int column, int field, int width) {
  ++g_hookCalls;
  g_hookColumn = column;
  g_hookField = field;
  g_hookWidth = width;
  return key == 'x';
}

// Back on field 1 the cursor is at column 0, so KEY_END is needed for 'b' to follow the 'a' and
// not replace it. KEY_CTRL_END then goes to field 3, the last one, where Enter ends the form.
TEST_F(Form, CallbacksFillFilterAndHook) {
  char a[9] = "", b[9] = "old", c[9] = "";
  FormClearFlags(FORM_AUTOENTER);
  FormAddFieldEx(10, 2, nullptr, 8, a, nullptr, nullptr, 0, nullptr, nullptr, DropDigits, nullptr);
  FormAddFieldEx(10, 4, nullptr, 6, b, nullptr, nullptr, 0, Filled, nullptr, nullptr, nullptr);
  FormAddFieldEx(10, 6, nullptr, 5, c, nullptr, nullptr, 0, nullptr, nullptr, nullptr, HookDropsX);
  // Field 1 drops digits; Enter passes over the filled field 2 to field 3,
  // whose hook drops 'x'; Up from field 3 passes over field 2 again.
  uitest::Type({'1', 'a', KEY_ENTER, 'x', 'y', KEY_UP, KEY_END, 'b', KEY_CTRL_END, KEY_ENTER});
  EXPECT_NE(FormRun(1), 0);
  EXPECT_STREQ(a, "ab");
  // The callback's text replaces "old" and is padded with blanks to the field width of 6.
  EXPECT_STREQ(b, "auto  ");
  EXPECT_STREQ(c, "y");
  EXPECT_EQ(g_hookField, 3);
  EXPECT_EQ(g_hookWidth, 5);
  EXPECT_EQ(g_hookColumn, 1);  // Enter, on a field entered at column 0
}

const char* FilledToo() { return "x"; }
// No field here can take the cursor and no key is typed, so a form that waited anyway would throw
// KeysExhausted instead of returning.
TEST_F(Form, AFormOfFilledFieldsOnlyEnds) {
  char a[5] = "", b[5] = "";
  FormAddFieldEx(10, 2, nullptr, 4, a, nullptr, nullptr, 0, FilledToo, nullptr, nullptr, nullptr);
  FormAddFieldEx(10, 4, nullptr, 4, b, nullptr, nullptr, 0, FilledToo, nullptr, nullptr, nullptr);
  EXPECT_NE(FormRun(1), 0);
  EXPECT_STREQ(a, "x   ");
}

TEST_F(Form, ReadOnlyAndPasswordFieldsAsDrawn) {
  char a[9] = "ro", b[9] = "", c[9] = "";
  FormSetColor1(0x17);
  FormSetColor2(0x4E);
  FormSetColor3(0x78);
  // The 1 after the null picture makes the field read-only: 'z', KEY_DEL and KEY_ALT_C leave "ro"
  // as it is, while KEY_DOWN still moves on.
  FormAddFieldEx(10, 2, "Name: ", 8, a, nullptr, nullptr, 1, nullptr, nullptr, nullptr, nullptr);
  FormAddField(10, 4, "Pass: ", 8, b, "P");
  FormAddField(10, 6, nullptr, 8, c, nullptr);
  uitest::Type({'z', KEY_DEL, KEY_ALT_C, KEY_DOWN, 's', 'e', 'c'});
  // The key list stops before any Enter, so the exception leaves the form on the screen as it
  // looks during editing. A form that ends is redrawn in 1Fh, and the three field colours could
  // not be told apart.
  try {
    FormRun(1);
    FAIL();
  } catch (const uitest::KeysExhausted&) {
  }
  EXPECT_STREQ(a, "ro");
  EXPECT_STREQ(b, "sec");
  EXPECT_EQ(Cells(10, 2, 6), "Name: ");
  EXPECT_EQ(Attr(10, 2), 0x1F);  // the label in the attribute under it
  // The label's six characters start at column 10, which puts the input at column 16. The third
  // field has no label and starts at 10 itself.
  EXPECT_EQ(Cells(16, 2, 8), "ro      ");
  EXPECT_EQ(Attr(16, 2), 0x78);
  EXPECT_EQ(Cells(16, 4, 8), "!!!     ");
  // The current field shows colour 2, the read-only one colour 3 and the remaining one colour 1.
  EXPECT_EQ(Attr(16, 4), 0x4E);
  EXPECT_EQ(Attr(10, 6), 0x17);
  EXPECT_TRUE(CursorEnabled());
}

TEST_F(Form, EndedFormIsDrawnIn1FhAndCleared) {
  // The hex escape ends at 'z', which is no hex digit, so the text has three characters. The
  // middle one is drawn as a dot.
  char a[9] = "a\x01z";
  FormSetColor1(0x17);
  FormAddField(10, 2, nullptr, 8, a, nullptr);
  uitest::Type({KEY_ENTER});
  // An attribute that differs from both the field colour and 1Fh, to show that FormRun puts back
  // the caller's own.
  c_textattr(0x3C);
  EXPECT_NE(FormRun(1), 0);
  EXPECT_EQ(Cells(10, 2, 8), "a.z     ");
  EXPECT_EQ(Attr(10, 2), 0x1F);
  EXPECT_EQ(c_getattr(), 0x3C);
  EXPECT_FALSE(CursorEnabled());
  EXPECT_EQ(FormLastKey(), KEY_ENTER);
  // Cleared: a run without fields does nothing.
  EXPECT_EQ(FormRun(1), 0);
}

TEST_F(Form, FieldLimitAndWidthCut) {
  // Static storage starts as zeros, which makes each buffer an empty text with its terminator in
  // place.
  static char bufs[FORM_MAX_FIELDS + 1][82];
  for (int i = 0; i < FORM_MAX_FIELDS; ++i) ASSERT_EQ(FormAddField(1, 1, nullptr, 2, bufs[i], nullptr), 0);
  EXPECT_EQ(FormAddField(1, 1, nullptr, 2, bufs[FORM_MAX_FIELDS], nullptr), -1);
  FormClear();
  // Fills 81 of the 82 bytes and leaves the last one as terminator. The width of 90 is cut to 80,
  // and the text in the caller's buffer is cut with it.
  std::memset(bufs[0], 'a', 81);
  EXPECT_EQ(FormAddField(1, 1, nullptr, 90, bufs[0], nullptr), 0);
  EXPECT_EQ(std::strlen(bufs[0]), 80u);
}

TEST_F(Form, HelpTextOfTheCurrentField) {
  char a[5] = "", b[5] = "";
  // With centring off, the help text goes to the position given below.
  FormClearFlags(FORM_HELPCENTER);
  FormSetHelpPos(5, 20);
  // A field takes the help position in force when it is added, so the position has to be set
  // first.
  FormAddFieldEx(10, 2, nullptr, 4, a, "first help", nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  FormSetHelpPos(0, 21);  // the column kept
  FormAddFieldEx(10, 4, nullptr, 4, b, "second", nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  uitest::Type({KEY_DOWN});
  try {
    FormRun(1);
  } catch (const uitest::KeysExhausted&) {
  }
  // The screen was filled with dots, so blanks here prove that the first help was drawn and then
  // erased.
  EXPECT_EQ(Cells(5, 20, 10), "          ");  // cleared when the field was left
  EXPECT_EQ(Cells(5, 21, 6), "second");
}

TEST_F(Form, PictureTable) {
  // Which of these characters each picture takes.
  const std::string all = " !+-09:@AFGZ[`afgz{~";
  // The accepted characters must stand in the same order as in the test string, because the loop
  // collects them in that order. After '@' one picture character serves for all columns; without
  // it each column has its own, and "9A" takes nothing at column 2.
  struct Case {
    const char* picture;
    int column;
    const char* accepted;
  } cases[] = {
      {"@#", 0, "+-09"},       {"@#", 1, "09"},       {"@9", 3, "09"},     {"@A", 0, "AFGZafgz"},
      {"@C", 0, " !+-09:@AFGZ[`afgz{~"},               {"@H", 0, "09AFaf"}, {"@L", 0, "afgz"},
      {"@U", 0, "AFGZ"},       {"@F", 0, "AFGZafgz"}, {"@T", 0, "AFGZafgz"}, {"@X", 0, ""},
      {"9A", 0, "09"},         {"9A", 1, "AFGZafgz"}, {"9A", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.picture) + " column " + std::to_string(c.column));
    std::string got;
    for (char ch : all) {
      char stored;
      // Collects the typed character, not the stored one, which is why "@F" and "@T" list both
      // cases.
      if (PictureAccepts(c.picture, c.column, uint8_t(ch), &stored)) got += ch;
    }
    EXPECT_EQ(got, c.accepted);
  }
  char stored;
  PictureAccepts("@F", 0, 'q', &stored);
  EXPECT_EQ(stored, 'Q');
  PictureAccepts("@T", 0, 'Q', &stored);
  EXPECT_EQ(stored, 'q');
}

}  // namespace
