// The utility switches against a resident copy and without one: their
// output byte for byte, and what they change.
#include <gtest/gtest.h>

#include <string>

#include <jq/kernel_config.h>

#include "jq_fixture.h"
#include "vpc/memory_hosts.h"

namespace {

// Tests start without a resident copy. A test that needs one calls Install() itself, so several
// cases check the same switch on both sides of that call.
class JqUtility : public jqtest::JqFixture {
 protected:
  void SetUp() override {
    JqFixture::SetUp();
    options().ext_kb = 0;
  }
  // The utility's output; it must end with exit code 0.
  std::string util(const std::string& args) {
    // Earlier output is dropped first, so the returned text belongs to this one run and can be
    // compared whole.
    clear_out();
    auto r = jq(args);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(exit_code(), 0) << args << "\n" << out();
    return out();
  }
  // A report line of 26 dashes, a joint and 40 dashes. The joint tells the lines apart: C2h at the
  // top, C5h between sections, C1h at the bottom.
  static std::string rule(char tee) { return std::string(26, '\xC4') + tee + std::string(40, '\xC4') + "\n"; }
};

TEST_F(JqUtility, SpdosVersion) {
  // With nothing resident there is no version to set, so the switch only asks for an install. It
  // still ends with exit code 0, which util() checks.
  EXPECT_EQ(util("/SP 5.1"), "Please run MOLA v3.1 in first !\r\n");
  Install();
  const std::string help =
      "Kesh标准汉字系统V3.2袖珍版 \xFE SPDOS(WPS)仿真版本号设置方法:\r\n\r\n"
      "    JQ /SP <SPDOS主版本号>.<次版本号>\r\n\r\n";
  auto shown = [](const char* v) { return std::string("MOLA V3.1当前对SPDOS(WPS)仿真版本号为 SPDOS ") + v + "版\r\n"; };
  EXPECT_EQ(util("/SP"), help + shown("V5.1"));
  // A minor number can be replaced: 6.5 is accepted but stored and shown as V6.0.
  EXPECT_EQ(util("/SP 6.5"), shown("V6.0"));
  EXPECT_EQ(util("/SP"), help + shown("V6.0"));  // read back from the resident copy
  // 5.3 is not accepted. The help comes back with the version still at V6.0, which proves that the
  // refused value changed nothing.
  EXPECT_EQ(util("/SP 5.3"), help + shown("V6.0"));
  EXPECT_EQ(util("/SP NT1.2"), shown("NT V1.2"));
  // A comma in place of the point gives no output at all. The next call still reports NT V1.2, so
  // this one left the version alone too.
  EXPECT_EQ(util("/SP 5,1"), "");
  EXPECT_EQ(util("/SP NX"), help + shown("NT V1.2"));
}

TEST_F(JqUtility, ModeListAndCurrentMode) {
  // Before the install there is no mode table to print, so /L falls back to the BIOS mode in
  // hexadecimal.
  EXPECT_EQ(util("/L"), "Current Video Mode: 03 Hex\n");
  Install();
  const std::string head =
      "┏━━━━━┯━━━━┯━━━━┯━━┯━━━━━━━━━┓\n"
      "┃BIOS模式号│ 行 x 列│汉字大小│行高│图形分辨率 x颜色数┃\n"
      "┠─────┼────┼────┼──┼─────────┨\n";
  const std::string foot = "┗━━━━━┷━━━━┷━━━━┷━━┷━━━━━━━━━┛\n";
  // One table row: the mode number goes into the first column and `rest` supplies the other
  // columns up to the closing border.
  auto row = [](const char* mode, const char* rest) { return std::string("┃   ") + mode + "   │" + rest + " ┃\n"; };
  const std::string vga480 = " 80 x 25│ 16 x 16│ 18 │  640 x 480 x  16";
  EXPECT_EQ(util("/L"), "                       系统显示模式表:\n" + head +
                          row("002h", vga480.c_str()) + row("003h", vga480.c_str()) + row("006h", vga480.c_str()) +
                          row("00Eh", " 80 x 25│ 16 x  8│  8 │  640 x 200 x  16") +
                          row("00Fh", " 80 x 25│ 16 x 14│ 14 │  640 x 350 x   2") +
                          row("010h", " 80 x 25│ 16 x 14│ 14 │  640 x 350 x  16") +
                          row("012h", vga480.c_str()) + foot);
  // The Chinese display is off: the plain answer.
  EXPECT_EQ(util("/V"), "Current Video Mode: 03 Hex\n");
  // 200h is not in the list above. Only the first 30 characters, the banner, are compared; the
  // text after them is left open.
  EXPECT_EQ(util("/V 200").substr(0, 30), "MOLA V3.1 Garnet Mini Version ");
  // The argument is read as hexadecimal: "12" puts 12h, not 0Ch, into the BIOS data area's mode
  // byte at 449h.
  util("/V 12");
  EXPECT_EQ(machine().rd8(0x449), 0x12);
  util("3");  // a plain argument starting with a digit sets the mode, never installs
  EXPECT_EQ(machine().rd8(0x449), 0x03);
  EXPECT_EQ(util("/24"), "");
  EXPECT_EQ(util("/16"), "");
}

TEST_F(JqUtility, CheckReportWithoutResidentCopy) {
  // No Install() here: the 2048 KB set now must still be free to show up in the INT 15h line
  // further down, while XMS and EMS report 0.
  options().ext_kb = 2048;
  const std::string o = util("/CK");
  size_t at = 0;
  // Hands out the report line by line, newline included, and moves `at` past it. The expectations
  // below therefore depend on their order.
  auto line = [&]() {
    size_t e = o.find('\n', at);
    std::string l = o.substr(at, e - at + 1);
    at = e + 1;
    return l;
  };
  EXPECT_EQ(line(), rule('\xC2'));
  EXPECT_EQ(line(), "              DOS Version \xB3 6.22\t\t\n");
  EXPECT_EQ(line(), rule('\xC5'));
  // The bench's processor answers CPUID with this vendor and family 6.
  EXPECT_EQ(line(), "                      CPU \xB3 AuthenticAMD Pentium Pro\n");
  EXPECT_EQ(line(), "               Video Card \xB3 VGA \n");
  EXPECT_EQ(line(), rule('\xC5'));
  // The amount of free memory is not fixed by the test, so only the 28-character label is compared
  // and the number is skipped.
  EXPECT_EQ(line().substr(0, 28), " Free Conventional Memory \xB3 ");
  EXPECT_EQ(line(), "  Free Upper Memory Block \xB3      0 Bytes \t[   0.0 KB ]\n");
  EXPECT_EQ(line(), "      Extend Memory (XMS) \xB3      0 KB\n");
  EXPECT_EQ(line(), "      Extend Memory (EMS) \xB3      0 KB \t\t\n");
  EXPECT_EQ(line(), "  Extend Memory (INT 15h) \xB3   2048 KB\n");
  EXPECT_EQ(line(), rule('\xC1'));
  // Nothing may follow the bottom rule.
  EXPECT_EQ(at, o.size());
}

TEST_F(JqUtility, WindowsSetupRewritesSystemIni) {
  mkdir("WIN");
  // The sample already holds a MOLA comment and a JQ.EXE device line. Both must go, while the
  // other device line, *vpicd, must stay.
  const std::string ini = "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\nkeyboard=*vkd\r\n;MOLA old note\r\n"
                          "device = C:\\JQ\\JQ.EXE\r\ndevice=*vpicd\r\n";
  put("WIN/SYSTEM.INI", ini);
  const std::string done = "\nMOLA Garnet Mini V3.1 Windows driver installed.\nThe old SYSTEM.INI is saved as SYSTEM.JQ3.\n"
                           "This driver will be loaded in last Windows starting.\n";
  EXPECT_EQ(util("/IW C:\\WIN"), done);
  // The three added lines end in a bare \n, while the lines kept from the file keep their \r\n.
  // The comparison is exact, so this mix is part of the expected result.
  const std::string added = ";; --- The follows line added by MOLA Garnet Mini V3.1\ndevice=C:\\JQ\\JQ.EXE\n;; --- MOLA Garnet Mini V3.1\n";
  const std::string want = "[boot]\r\nshell=progman.exe\r\n[386Enh]\r\n" + added + "keyboard=*vkd\r\ndevice=*vpicd\r\n";
  EXPECT_EQ(get("WIN/SYSTEM.INI"), want);
  EXPECT_EQ(get("WIN/SYSTEM.JQ3"), ini);
  // Again: the lines of the first run go, the same three come back, and
  // the first backup stays.
  EXPECT_EQ(util("/IW C:\\WIN\\"), done);
  EXPECT_EQ(get("WIN/SYSTEM.INI"), want);
  EXPECT_EQ(get("WIN/SYSTEM.JQ3"), ini);
  // The working file must not be left behind after a run.
  EXPECT_FALSE(exists("WIN/SYSTEM.$JQ"));
  // Without a [386Enh] line the file is copied once and the lines follow.
  put("WIN/SYSTEM.INI", "[boot]\r\nshell=x\r\n");
  util("/IW C:\\WIN");
  // The lines go to the end of the file, and no [386Enh] heading is made for them.
  EXPECT_EQ(get("WIN/SYSTEM.INI"), "[boot]\r\nshell=x\r\n" + added);
}

TEST_F(JqUtility, WindowsSetupMessages) {
  const std::string usage = "MOLA V3.1 Garnet Mini Version \xFE Windows driver installer usage:\n\n"
                            "     JQ /IW <Windows directory>\n\nExample: JQ /IW C:\\WINDOWS\n";
  EXPECT_EQ(util("/IW"), usage);
  EXPECT_EQ(util("/IW C:\\NOWIN"), usage + "\nCan't open file \"C:\\NOWIN\\SYSTEM.INI\".\nPlease verify the specified Windows directory.\n");
  // Here the path is 63 characters long. The length is refused with its own message, without the
  // usage text that a missing directory gets.
  EXPECT_EQ(util("/IW C:\\" + std::string(60, 'D')), "\nThe specified Windows directory is too long.\n");
}

}  // namespace

namespace {

class JqReport : public jqtest::JqFixture {};

TEST_F(JqReport, InstallPrintsTheBannerTheDirectVideoNoteAndTheLoadReport) {
  options().ext_kb = 0;
  auto r = jq("/de");
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(exit_code(), 0);
  const std::string head = "\r\nKesh兼容汉字系统 Quilvane KDS V3.2 改进版\r\n" + std::string(135, ' ') +
                           "\a\n注意: 此状态下系统不支持直接写屏.\n";
  ASSERT_EQ(out().substr(0, head.size()), head);
  const std::string report = out().substr(head.size());
  // The search starts at 1 to skip the newline that opens the report, so the piece compared is
  // that empty line plus the top rule.
  EXPECT_EQ(report.substr(0, report.find('\n', 1) + 1), "\n━━━━━━━┯━━━━━━━━━━━━━━━━━━━\n");
  EXPECT_NE(report.find(" Kesh系统目录 │        C:\\JQ\n Kesh工作目录 │        C:\\JQ\n"), std::string::npos) << report;
  EXPECT_NE(report.find("   显示卡驱动 │      VGA.DDV\n"), std::string::npos) << report;
  EXPECT_NE(report.find(" 16点字库驱动 │   FRAM16.FDV\n"), std::string::npos) << report;
  // No 24-dot font driver is loaded in this setup, so its line must be missing altogether, not
  // shown empty.
  EXPECT_EQ(report.find("24点字库驱动"), std::string::npos);
  const std::string last = "━━━━━━━┷━━━━━━━━━━━━━━━━━━━\n";
  EXPECT_EQ(report.substr(report.size() - last.size()), last);
}

}  // namespace

namespace {

class JqProbes : public jqtest::JqFixture {};

TEST_F(JqProbes, EmsVcpiAndMouseAreSeen) {
  options().ext_kb = 0;
  pc();
  // The EMS and mouse hosts must be on the machine before jq() runs, because the program probes
  // for them while it runs.
  vpc::EmsHost ems(machine(), {256, 200, 0xE000, true});
  vpc::MouseHost mouse(machine());
  clear_out();
  ASSERT_TRUE(jq("/CK").ok());
  // EMS pages are 16 KB, so the 200 given above come out as 200 * 16 = 3200 KB; the 256 would give
  // 4096.
  EXPECT_NE(out().find("      Extend Memory (EMS) \xB3   3200 KB \t\t[ VCPI Exists ]\n"), std::string::npos) << out();
  Install();
  // The kernel's flag is read at its real-mode linear address, segment * 16 + offset.
  EXPECT_EQ(machine().rd8(uint32_t(KernelSeg()) * 16 + jq::kcfg::kMousePresent), 1);
  EXPECT_GE(mouse.resets(), 1u);
}

// The vendor of a VGA comes from the text of an option ROM at C000h or
// D000h: the first signature of the search order found in the ROM's first
// 256 bytes.
TEST_F(JqProbes, VgaVendorFromTheOptionRom) {
  struct Case {
    const char* rom;
    uint16_t at, seg;
    const char* card;
  };
  const Case cases[] = {
      {"Tseng Labs ET4000", 0x40, 0xC000, "(ET4000 or ET3000) Tseng SVGA"},
      {"Cirrus Logic and S3 ", 0x40, 0xC000, "CIRRUS SVGA"},  // "Cirrus Logic" comes first in the search
      {"Cirrus Logic", 300, 0xC000, "VGA "},                  // beyond the first 256 bytes
      {"Trident TRIDENT MICROSYSTEM", 0x20, 0xD000, "(TVGA) TRIDENT SVGA"},  // an option ROM at D000h
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    reset();
    options().video_rom_text = c.rom;
    options().video_rom_text_at = c.at;
    options().video_rom_seg = c.seg;
    ASSERT_TRUE(jq("/CK").ok());
    // The label and the newline are part of the text searched for, so "VGA " matches only when no
    // vendor name follows it.
    EXPECT_NE(out().find(std::string("               Video Card \xB3 ") + c.card + "\n"), std::string::npos) << out();
  }
}

}  // namespace

namespace {

class JqSplash : public jqtest::JqFixture {};

TEST_F(JqSplash, VersionShowsTheSplashAndSetsTheCursor) {
  options().ext_kb = 0;
  auto r = jq("/VE");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(pc().vga().text_row(5), "                              Quilvane KDS V3.2");  // no line scrolled away
  // The low byte at 460h is the cursor's end line (7) and the high byte at 461h its start line
  // (6).
  EXPECT_EQ(machine().rd16(0x460), 0x0607);  // cursor lines 6-7
  // The first cell has the splash's colour, and the last one of the 80x25 screen is back at the
  // normal 07h.
  EXPECT_EQ(pc().vga().text_attr(0, 0), 0x09);
  EXPECT_EQ(pc().vga().text_attr(24, 79), 0x07);
}

}  // namespace
