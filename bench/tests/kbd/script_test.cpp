// Key scripts to scan code bytes, and their errors.
#include <gtest/gtest.h>

#include "vpc/keyboard.h"

using vpc::KeyStep;
using vpc::parse_key_script;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the bytes of each step and drops its delay. There is one inner vector per step, so a
// comparison also checks where one step ends and the next begins; a wait would show up as an empty
// vector.
std::vector<Bytes> strokes(std::string_view s) {
  std::vector<Bytes> out;
  for (const auto& st : parse_key_script(s)) out.push_back(st.bytes);
  return out;
}

// A release is the press code with bit 7 set (1Eh, 9Eh), and a chord lets go in reverse order:
// Ctrl+Alt+Del presses 1Dh, 38h, E0h 53h and releases E0h D3h, B8h, 9Dh. Characters that need
// Shift bring their own 2Ah and AAh unless the script already holds it.
TEST(KeyScript, StrokesToScanCodes) {
  struct Case {
    const char* script;
    // A carriage return yields no step, so the row of space, tab and return wants two lists, while
    // a line feed types Enter (1Ch, 9Ch).
    std::vector<Bytes> want;
  } cases[] = {
      {"a", {{0x1E, 0x9E}}},
      {"A", {{0x2A, 0x1E, 0x9E, 0xAA}}},
      {"dir\n", {{0x20, 0xA0}, {0x17, 0x97}, {0x13, 0x93}, {0x1C, 0x9C}}},
      {"1!", {{0x02, 0x82}, {0x2A, 0x02, 0x82, 0xAA}}},
      {" \t\r", {{0x39, 0xB9}, {0x0F, 0x8F}}},
      {"{{}", {{0x2A, 0x1A, 0x9A, 0xAA}, {0x2A, 0x1B, 0x9B, 0xAA}}},
      {"{Enter}{esc}{TAB}", {{0x1C, 0x9C}, {0x01, 0x81}, {0x0F, 0x8F}}},
      {"{F5}{F11}{F12}", {{0x3F, 0xBF}, {0x57, 0xD7}, {0x58, 0xD8}}},
      {"{Up}{Down}{Left}{Right}", {{0xE0, 0x48, 0xE0, 0xC8}, {0xE0, 0x50, 0xE0, 0xD0},
                                   {0xE0, 0x4B, 0xE0, 0xCB}, {0xE0, 0x4D, 0xE0, 0xCD}}},
      {"{PgUp}{PgDn}{Home}{End}{Ins}{Del}", {{0xE0, 0x49, 0xE0, 0xC9}, {0xE0, 0x51, 0xE0, 0xD1},
                                             {0xE0, 0x47, 0xE0, 0xC7}, {0xE0, 0x4F, 0xE0, 0xCF},
                                             {0xE0, 0x52, 0xE0, 0xD2}, {0xE0, 0x53, 0xE0, 0xD3}}},
      {"{Ctrl+C}{ctrl+c}", {{0x1D, 0x2E, 0xAE, 0x9D}, {0x1D, 0x2E, 0xAE, 0x9D}}},
      {"{Alt+X}", {{0x38, 0x2D, 0xAD, 0xB8}}},
      {"{Shift+Tab}", {{0x2A, 0x0F, 0x8F, 0xAA}}},
      {"{Ctrl+Break}{Break}", {{0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}, {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}}},
      {"{Ctrl+Alt+Del}", {{0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}}},
      {"{RCtrl+RAlt+a}", {{0xE0, 0x1D, 0xE0, 0x38, 0x1E, 0x9E, 0xE0, 0xB8, 0xE0, 0x9D}}},
      {"{Ctrl++}{Ctrl+[}", {{0x2A, 0x1D, 0x0D, 0x8D, 0x9D, 0xAA}, {0x1D, 0x1A, 0x9A, 0x9D}}},
      {"{Shift++}", {{0x2A, 0x0D, 0x8D, 0xAA}}},
      {"{KP+}{Ctrl+KP-}{KPEnter}{KP/}{KP5}", {{0x4E, 0xCE}, {0x1D, 0x4A, 0xCA, 0x9D}, {0xE0, 0x1C, 0xE0, 0x9C},
                                              {0xE0, 0x35, 0xE0, 0xB5}, {0x4C, 0xCC}}},
      {"{Shift down}ab{Shift up}", {{0x2A}, {0x1E, 0x9E}, {0x30, 0xB0}, {0xAA}}},
      {"{Shift down}A{Shift up}", {{0x2A}, {0x1E, 0x9E}, {0xAA}}},  // Shift is held already
      {"{Alt down}{KP6}{KP5}{Alt up}", {{0x38}, {0x4D, 0xCD}, {0x4C, 0xCC}, {0xB8}}},
      {"{ Ctrl + Alt + F1 }", {{0x1D, 0x38, 0x3B, 0xBB, 0xB8, 0x9D}}},
      {"{Shift}{RShift}{NumLock}{CapsLock}{ScrollLock}", {{0x2A, 0xAA}, {0x36, 0xB6}, {0x45, 0xC5}, {0x3A, 0xBA},
                                                           {0x46, 0xC6}}},
      {"{}}", {{0x2A, 0x1B, 0x9B, 0xAA}}},
  };
  for (const auto& c : cases) EXPECT_EQ(strokes(c.script), c.want) << c.script;
}

TEST(KeyScript, Waits) {
  auto s = parse_key_script("a{wait 500ms}{wait 2s}{WAIT 300us}{wait 0ms}b");
  // The stroke a, four waits and the stroke b: a wait of zero still makes a step. This has to be
  // an ASSERT, since a shorter result would be indexed past its end below.
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[1], (KeyStep{{}, 500'000'000}));
  EXPECT_EQ(s[2], (KeyStep{{}, 2'000'000'000}));
  EXPECT_EQ(s[3], (KeyStep{{}, 300'000}));
  EXPECT_EQ(s[4], (KeyStep{{}, 0}));
  EXPECT_EQ(s[5].bytes, (Bytes{0x30, 0xB0}));
}

// Columns count from 1 and point at the opening brace, not at the bad name inside it:
// "x{Ctrl+Foo}" reports column 2.
TEST(KeyScript, ErrorsNameTheColumn) {
  struct Case {
    const char* script;
    // Matched as a substring of the message, so rows without a column leave the position
    // unchecked.
    const char* msg;
  } cases[] = {
      {"ab{Enter", "column 3: '{' without '}'"},
      {"{Foo}", "column 1: unknown key 'Foo'"},
      {"x{Ctrl+Foo}", "column 2: unknown key 'Foo'"},
      {"{wait}", "column 1: wait needs"},
      {"{wait 5 minutes}", "wait needs"},
      {"{wait 1.5s}", "wait needs"},
      {"\x01", "column 1: no key types '\\x01'"},
      {"caf\xC3\xA9", "column 4: no key types"},
      {"{Ctrl+}", "no key in"},
      {"{Bogus down}", "unknown key 'Bogus'"},
  };
  for (const auto& c : cases) {
    try {
      parse_key_script(c.script);
      // Reached only when the parser threw nothing. Another exception type would pass the catch
      // below and end the test before the remaining rows.
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const vpc::KeyScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(c.msg), std::string::npos) << c.script << " -> " << e.what();
    }
  }
}

}  // namespace
