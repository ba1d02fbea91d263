// UITEST.EXE in the bench: the widgets as DOS code, with keys typed through
// the virtual keyboard and DOS's own Ctrl-C handling.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "render.h"
#include "vpc/fixture.h"
#include "vpc/vga.h"

namespace {

// A key script typed at a person's pace: the widgets empty the keyboard
// buffer before a box and after each move of a menu bar, so keys must not
// arrive ahead of the screen they are meant for.
std::string Paced(const std::string& script) {
  std::string out = "{wait 300ms}";
  for (size_t i = 0; i < script.size(); ++i) {
    size_t end = i + 1;
    if (script[i] == '{') end = script.find('}', i) + 1;
    out += script.substr(i, end - i) + "{wait 20ms}";
    i = end - 1;
  }
  return out;
}

class UiBench : public vpc::PcTest {
 protected:
  // Runs a script with the keys; its output lines.
  std::string Script(const std::string& name, const std::string& keys) {
    this->keys(Paced(keys));
    auto r = run_blob(UITEST_EXE, "UITEST.EXE", name);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(exit_code(), 0);
    return out();
  }
};

TEST_F(UiBench, MenuWithDisabledItemHotLettersAndWrap) {
  std::string o = Script("menu",
                         // flags 0: the disabled third item holds the bar but
                         // Enter does nothing there; the fourth is taken.
                         "{Down}{Down}\n{Down}\n"
                         // boot-manager flags: Up wraps to the last item, a
                         // letter that matches nothing is ignored.
                         "{Up}q\n"
                         // hot letters, either case: 'c' only moves the bar to
                         // the disabled item, 'B' takes the second at once.
                         "c\nB"
                         // an unknown letter leaves.
                         "z");
  EXPECT_NE(o.find("run1=4 last=000D attrs=1F1F172E1F\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("run2=5 last=000D attrs=1F1F171F2E\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("run3=2 last=0042 attrs=1F2E171F1F\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("run4=-1 last=007A"), std::string::npos) << o;
}

TEST_F(UiBench, FormWithPictureCheckedFields) {
  std::string o = Script("form",
                         "-12x3\n"    // digits only: "123"
                         "fg0Z1a"     // hex digits: "f01a", full: on by itself
                         "abCcdD"     // F T L U: "AbcD"
                         "se cr\n");  // password: any character
  EXPECT_NE(o.find("result=1 last=000D\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("num=[123]\r\nhex=[f01a]\r\npic=[AbcD]\r\npw=[se cr]\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("row3=Num: 123 \r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("row9=Pw:  !!!!! \r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("attr3=1F\r\n"), std::string::npos) << o;  // ended: 1Fh
}

TEST_F(UiBench, InputDialogsWithValidAndInvalidInput) {
  std::string o = Script("input",
                         "0\n100\n42\n"  // 1-99: 0 and 100 asked again
                         "\n"            // empty counts as the low bound
                         "abc\n"         // password
                         "x\nY"          // only Y or N answers
                         "a.b{Esc}"      // Esc: no name
                         "\n"            // empty: no name
                         );
  EXPECT_NE(o.find("long=42 key=000D\r\nshown=42 \r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("empty=1\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("pw=[abc]\r\npwshown=        \r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("yes=1\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("name=0\r\nname2=0 []\r\n"), std::string::npos) << o;
}

TEST_F(UiBench, SectorAddressCheckedAgainstTheDiskGeometry) {
  vpc::Geometry g{20, 4, 17};
  hard_disk("hd0.img", std::string(size_t(g.capacity()) * 512, '\0'), g);
  std::string o = Script("sector",
                         // cylinder 20 and head 4 are beyond the disk: refused
                         // (a key for the error box), then 19/3/17 taken.
                         "{Alt+C}20\n{Alt+C}4\n\n\nk"
                         "{Alt+C}19\n{Alt+C}3\n{Alt+C}17\n\n"
                         // a linear sector beyond the end, refused; then the
                         // last sector by its number.
                         "\n\n\n1360\nk"
                         "\n\n\n{Alt+C}1359\n");
  EXPECT_NE(o.find("geometry=19/3/17\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("key=000D chs=19/3/17 lba=1359\r\nkey=000D chs=19/3/17 lba=1359\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("depth=0\r\n"), std::string::npos) << o;
}

TEST_F(UiBench, RegionStackRefusesAFifthSaveWithoutRecursing) {
  // One key for the fifth save's error box; the info box on the full stack
  // shows that error box again first, then itself.
  std::string o = Script("region", "kkk");
  EXPECT_NE(o.find("saved=4 fifth=none depth=4\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("box=006B depth=4 same=1\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("depth=0 same=1\r\n"), std::string::npos) << o;
}

TEST_F(UiBench, HotkeyAndValidationCallbacksAcrossCodeSegments) {
  std::string o = Script("hotkey",
                         "{F5}\n"     // the menu never sees F5
                         "{F5}k"       // nor does the box, whose save is up
                         "13\n{Alt+C}12\n");  // odd refused, even taken
  EXPECT_NE(o.find("menu=2 hot=1 depth=0\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("box=006B hot=2 depth=1\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find("even=[12]\r\n"), std::string::npos) << o;
}

// Bytes of a text at 1-based (x, y) into the rendering: Big5 pairs as
// glyphs, everything else from the ROM font.
void Put(kvtest::Screen& s, int x, int y, const std::string& bytes, uint8_t attr) {
  for (size_t i = 0; i < bytes.size(); ++i, ++x) {
    uint8_t c = uint8_t(bytes[i]);
    uint8_t t = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
    if (c >= 0xA1 && c <= 0xFE && ((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE))) {
      s.big5(x - 1, y - 1, c, t, attr, attr);
      ++i, ++x;
    } else {
      s.text(x - 1, y - 1, std::string(1, char(c)), attr);
    }
  }
}

// ROM-font bytes only (the frame's line characters).
void Rom(kvtest::Screen& s, int x, int y, const std::string& bytes, uint8_t attr) { s.text(x - 1, y - 1, bytes, attr); }

TEST_F(UiBench, MessageBoxMatchesAnIndependentRendering) {
  auto r = run_blob(UITEST_EXE, "UITEST.EXE", "box");
  ASSERT_EQ(r.outcome, vpc::Pc::Outcome::NoKeys) << r.message;  // the box waits
  ASSERT_EQ(pc().vga().mode(), 0x12);

  static const auto glyphs = [] {
    auto k = kvtest::load_glyphs(KERNEL_GLYPHS_BIN);
    auto m = kvtest::load_glyphs(MAIN_GLYPHS_BIN);
    k.insert(m.begin(), m.end());
    return k;
  }();
  kvtest::Screen s;
  s.glyphs = &glyphs;
  for (int y = 1; y <= 25; ++y)
    for (int x = 1; x <= 80; ++x) Put(s, x, y, std::string(1, char('a' + (x + y) % 26)), 0x17);
  // The box (21, 9)-(62, 16): cleared, a double frame one column in with a
  // separator under the title row, the title bar, two text lines of 36
  // columns, the footer centred.
  for (int y = 9; y <= 16; ++y) Put(s, 21, y, std::string(42, ' '), 0x3E);
  Rom(s, 22, 9, "\xC9" + std::string(38, '\xCD') + "\xBB", 0x3E);
  Rom(s, 22, 11, "\xCC" + std::string(38, '\xCD') + "\xB9", 0x3E);
  Rom(s, 22, 16, "\xC8" + std::string(38, '\xCD') + "\xBC", 0x3E);
  for (int y : {10, 12, 13, 14, 15}) {
    Rom(s, 22, y, "\xBA", 0x3E);
    Rom(s, 61, y, "\xBA", 0x3E);
  }
  Put(s, 24, 10, std::string(36, ' '), 0xBC);
  Put(s, 39, 10, "警  告", 0xBC);
  Put(s, 24, 12, "磁盤機 C: 已經備份" + std::string(18, ' '), 0x3F);
  Put(s, 24, 13, "second line, in ASCII" + std::string(15, ' '), 0x3F);
  Put(s, 31, 15, "[ 按 任 意 鍵 繼 續 ]", 0x5E);

  std::vector<int> want = s.pixels(vpc::rom_font(16).data), got(640 * 480);
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) got[y * 640 + x] = pc().vga().pixel(x, y);
  // The spinner turns in the cell behind the footer, where the cursor is.
  for (unsigned y = 14 * 19; y < 15 * 19; ++y)
    for (unsigned x = 51 * 8; x < 52 * 8; ++x) want[y * 640 + x] = got[y * 640 + x];
  EXPECT_EQ(kvtest::first_difference(want, got), "");
}

TEST_F(UiBench, OverflowEndsTheProgramThroughCtrlC) {
  keys(Paced("k"));
  auto r = run_blob(UITEST_EXE, "UITEST.EXE", "bug");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(dos().exit_type(), 1);  // ended by Ctrl-C
  EXPECT_NE(out().find("before"), std::string::npos);
  EXPECT_EQ(out().find("after"), std::string::npos);
}

}  // namespace
