// MOLA.INI: line rules, section rules, value words and ranges, font paths.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <jq/settings.h>

namespace {

// Feeds INI text held in memory to jq::ReadIni and checks the settings that come out. Read splits
// the text into lines, SourceOf wraps them in the callbacks ReadIni works through, and the set of
// file names stands for the disk when a font path is looked up. Keys refused as too long are
// collected in the order they are reported. Each Read starts from a fresh Settings, so a value
// that was not accepted shows up as the default.
struct Text {
  std::vector<std::string> lines;
  size_t at = 0;
  std::set<std::string> files;
  std::vector<std::string> refused;
};

jq::IniSource SourceOf(Text& t) {
  jq::IniSource s;
  // The source keeps only a pointer, so the Text must outlive every call made through it.
  s.ctx = &t;
  s.rewind = [](void* c) {
    static_cast<Text*>(c)->at = 0;
    return true;
  };
  s.read_line = [](void* c, char* buf, size_t cap) {
    Text& t = *static_cast<Text*>(c);
    if (t.at >= t.lines.size()) return false;
    std::string l = t.lines[t.at++];
    // One place of cap is kept for the NUL. As at has already moved on, inserting there makes the
    // remainder the very next line read.
    if (l.size() > cap - 1) {  // the rest comes as the next line
      t.lines.insert(t.lines.begin() + long(t.at), l.substr(cap - 1));
      l.resize(cap - 1);
    }
    std::copy(l.begin(), l.end(), buf);
    buf[l.size()] = '\0';
    return true;
  };
  s.exists = [](void* c, const char* p) { return static_cast<Text*>(c)->files.count(p) != 0; };
  s.too_long = [](void* c, const char* key) { static_cast<Text*>(c)->refused.push_back(key); };
  return s;
}

jq::Settings Read(const std::string& ini, std::set<std::string> files = {},
                  const char* work = "C:\\JQ\\", std::vector<std::string>* refused = nullptr) {
  Text t;
  std::istringstream in(ini);
  for (std::string l; std::getline(in, l);) t.lines.push_back(l);
  t.files = std::move(files);
  jq::Settings s;
  jq::ReadIni(SourceOf(t), "C:\\JQ\\", work, s);
  if (refused) *refused = t.refused;
  return s;
}

TEST(IniLine, CutUpperCasedAndTrimmed) {
  char l[64] = "cursor = 5 \t; comment\r\n";
  jq::NormaliseIniLine(l);
  // The blanks around the equals sign survive, because the [PROMPT] keys depend on them.
  EXPECT_STREQ(l, "CURSOR = 5");
  char c[64] = "ccdosprompt=中文";  // two-byte characters stay as they are
  jq::NormaliseIniLine(c);
  EXPECT_STREQ(c, "CCDOSPROMPT=中文");
}

TEST(Ini, SectionHeadersAndOrder) {
  // Lower-case header found; a blank inside the brackets is no header; only
  // the first [FONT] counts; sections in any order.
  jq::Settings s = Read("[video]\nSCROLL=1\n[ SYSTEM ]\nCURSOR=7\n[SYSTEM]\nCURSOR=5\n"
                        "[FONT]\nSYS16DRV=FRAM16\n[FONT]\nSYS16DRV=FEXT16\n");
  EXPECT_EQ(s.scroll, 1);
  EXPECT_TRUE(s.scroll_configured);
  EXPECT_EQ(s.cursor, 5);
  EXPECT_STREQ(s.font16_drv, "FRAM16.FDV");
  EXPECT_EQ(s.font16_kind, 1);
  EXPECT_FALSE(s.font16_auto);
}

TEST(Ini, SectionEndsAtNextBracketLine) {
  jq::Settings s = Read("[SYSTEM]\n[OTHER]\nCURSOR=5\n");
  // 3 is the default: the [SYSTEM] section was empty, and the key under [OTHER] does not count for
  // it.
  EXPECT_EQ(s.cursor, 3);
}

TEST(Ini, RangesLeaveTheSettingUnchanged) {
  jq::Settings s = Read("[SYSTEM]\nCURSOR=19\n[INPUT]\nDIGIT=9\nNUMPAD = 5\n");
  EXPECT_EQ(s.cursor, 3);
  EXPECT_EQ(s.digit, 0);
  EXPECT_EQ(s.numpad, 5);
}

TEST(Ini, PromptNeedsBlanksAroundEquals) {
  EXPECT_EQ(Read("[PROMPT]\nPMPTSTYLE=2\n").prompt_style, 1);
  EXPECT_EQ(Read("[PROMPT]\nPMPTSTYLE = 2\n").prompt_style, 2);
  jq::Settings s = Read("[PROMPT]\nPMPTSTYLE = 3\nBACKCOLOR = 0\n");
  EXPECT_EQ(s.back_color, 0);
  EXPECT_EQ(s.prompt_style, 0);
  // The colour is stored in the high four bits: 3 << 4 = 0x30.
  EXPECT_EQ(Read("[PROMPT]\nBACKCOLOR = 3\n").back_color, 0x30);
}

TEST(Ini, ValueWords) {
  struct Case {
    const char* ini;
    // A pointer to member lets one table check different fields; the loop reads it with .* and
    // prints the INI text on a failure. The last row shows that a key must match as a whole, since
    // CURSORX leaves cursor at its default of 3.
    uint8_t jq::Settings::*field;
    uint8_t want;
  } cases[] = {
      {"[SYSTEM]\nCCDOSPROMPT=NO", &jq::Settings::translate, 0},
      {"[SYSTEM]\nCCDOSPROMPT=英文", &jq::Settings::language, 0},
      {"[SYSTEM]\nCCDOSPROMPT=ENGLISH", &jq::Settings::translate, 1},
      {"[SYSTEM]\nUSEB000=X", &jq::Settings::use_b000, 0},
      {"[SYSTEM]\nCCMOUSE=文本", &jq::Settings::cc_mouse, 1},
      {"[SYSTEM]\nCLOCK=关", &jq::Settings::clock, 0},
      {"[SYSTEM]\nCLOCK=maybe", &jq::Settings::clock, 1},
      {"[SYSTEM]\nDIRECTVIDEO = OFF", &jq::Settings::direct_video, 0},
      {"[VIDEO]\nHIRES=NO", &jq::Settings::hires, 0},
      {"[VIDEO]\nCHARBLINK=开", &jq::Settings::char_blink, 1},
      {"[INPUT]\nBIAODIAN=中文", &jq::Settings::biaodian, 1},
      {"[KEYBOARD]\nSYSKEY=F12", &jq::Settings::syskey, 5},
      {"[KEYBOARD]\nINPUTKEY=<SHIFT>F?", &jq::Settings::inputkey, 3},
      {"[KEYBOARD]\nASCIIKEY=F2", &jq::Settings::asciikey, 1},
      {"[KEYBOARD]\nASCIIKEY=F1", &jq::Settings::asciikey, 9},
      {"[SYSTEM]\nCURSORX=5", &jq::Settings::cursor, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.ini).*c.field, c.want) << c.ini;
}

TEST(Ini, SpdosVersionAndTextMode) {
  jq::Settings s = Read("[INPUT]\nSPDOSVER=NT6.0\n[VIDEO]\nTEXTMODE=6A\n");
  // The version parts are kept as characters, not numbers, while TEXTMODE is read as hexadecimal.
  EXPECT_EQ(s.spdos_major, '6');
  EXPECT_EQ(s.spdos_minor, '0');
  EXPECT_EQ(s.spdos_kind, 3);
  EXPECT_EQ(s.text_mode, 0x6A);
}

TEST(Ini, DisplayDriverName) {
  jq::Settings s = Read("[VIDEO]\nVIDEODRV=C:\\DRV\\SVGA\n");
  EXPECT_TRUE(s.video_configured);
  // FixDisplayDriver drops the path, replaces or adds the extension, and derives display_kind from
  // the name.
  ASSERT_TRUE(jq::FixDisplayDriver(s));
  EXPECT_STREQ(s.video_drv, "SVGA.DDV");
  EXPECT_EQ(s.display_kind, 0);
  jq::Settings e = Read("[VIDEO]\nVIDEODRV=ega.x\n");
  ASSERT_TRUE(jq::FixDisplayDriver(e));
  EXPECT_STREQ(e.video_drv, "EGA.DDV");
  EXPECT_EQ(e.display_kind, 1);
  jq::Settings a = Read("[VIDEO]\nVIDEODRV=AUTO\n");
  EXPECT_FALSE(a.video_configured);
  EXPECT_STREQ(a.video_drv, "VGA.DDV");
}

TEST(Ini, FontPaths) {
  // Only HZK16 exists under FONT, so SYS24 falls back to the program directory, and ASC24 keeps
  // its full path. USR16 goes to FONT although no such file exists there.
  jq::Settings s = Read("[FONT]\nSYS16=HZK16\nASC24=D:\\F\\ASC24\nSYS24=S24\nUSR16=MINE\n",
                        {"C:\\JQ\\FONT\\HZK16"});
  EXPECT_STREQ(s.sys16, "C:\\JQ\\FONT\\HZK16");
  EXPECT_STREQ(s.asc24, "D:\\F\\ASC24");
  EXPECT_STREQ(s.sys24, "C:\\JQ\\S24");
  EXPECT_STREQ(s.usr16, "C:\\JQ\\FONT\\MINE");
  // Another work directory: USR16 lies directly in it.
  EXPECT_STREQ(Read("[FONT]\nUSR16=MINE\n", {}, "D:\\WORK\\").usr16, "D:\\WORK\\MINE");
}

TEST(Ini, OverlongValuesAreRefusedNotCut) {
  std::string longpath(70, 'A');
  std::vector<std::string> refused;
  jq::Settings s = Read("[FONT]\nSYS24=D:\\" + longpath + "\n[VIDEO]\nVIDEODRV=" + longpath + "\n", {},
                        "C:\\JQ\\", &refused);
  EXPECT_STREQ(s.sys24, "");
  EXPECT_STREQ(s.video_drv, "VGA.DDV");
  // VIDEODRV is reported first although [FONT] stands first in the text, so the order comes from
  // ReadIni and not from the file.
  EXPECT_EQ(refused, (std::vector<std::string>{"VIDEODRV", "SYS24"}));
  // A name that makes no 8.3 file name keeps the driver name as it was.
  jq::Settings n;
  jq::CopyStr(n.video_drv, sizeof n.video_drv, "TOOLONGNAME.DDV");
  EXPECT_FALSE(jq::FixDisplayDriver(n));
}

TEST(Ini, LongLineReadInPieces) {
  // 130 characters at a time: the rest of a long comment line is read as a
  // line of its own, and a key standing there counts.
  std::string line = ";" + std::string(129, 'x') + "CURSOR=6";
  EXPECT_EQ(Read("[SYSTEM]\n" + line + "\n").cursor, 6);
}

}  // namespace
