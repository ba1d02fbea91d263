// The loader's fixed texts (GB2312 through the compiler's execution
// character set; no text may hold a dollar sign).
#include "loader.h"

#include <rt/print.h>

namespace jq {

namespace {

const char kBannerCn[] = "\r\nKesh兼容汉字系统 Quilvane KDS V3.2 改进版\r\n";

// Prints in pieces of up to 39 blanks, since the buffer also holds the NUL: 135 becomes 39 + 39 +
// 39 + 18. Zero or a negative count prints nothing.
void Blanks(int n) {
  char b[40];
  while (n > 0) {
    int k = n > 39 ? 39 : n;
    for (int i = 0; i < k; ++i) b[i] = ' ';
    b[k] = '\0';
    Print(b);
    n -= k;
  }
}

// The closing nullptr is what stops Lines; a table without it would be read past its end.
const char* const kUsageEn[] = {
    "Usage : JQ       [Param] [Option]",
    "Param : DDVname  Specify Display driver name",
    "        /IW      Install MOLA's Windows driver",
    "        /?[/H]   This help screen",
    "        /Q[/U]   Quit Quilvane KDS",
    "        /CK      Check DOS environment information",
    "        /SP      Set SPDOS(WPS) version to be emulated",
    "        /V mode  Sets/Lists current video mode",
    "        /L       Lists all Chinese video modes",
    "Option: /NH      Not LOADHIGH",
    "        /NW      Not use MOLA's Windows driver",
    "        /N3[/NM] Not use 386 VCPI",
    "        /NP      No prompt line while set video mode",
    "        /ND      Not support output via VRAM",
    "        /NS      Disable hard scroll",
    "        /GC      Enable cursor in graphics",
    "        /KS      Set refresh screen via INT 16h",
    nullptr,
};
const char* const kUsageCn[] = {
    "用法:   JQ       [参数] [选项]",
    "参数:   DDV名称  指定装载的显示驱动程序名",
    "        /IW      安装Kesh Windows 驱动程序",
    "        /?[/H]   显示此帮助信息",
    "        /Q[/U]   退出Kesh系统",
    "        /CK      检测及显示DOS系统信息",
    "        /SP      设置 SPDOS(WPS) 仿真版本号",
    "        /V 模式  设置显示模式",
    "        /L       列出所有可用汉字模式",
    "选项:   /NH      不使用自动 LOADHIGH 功能",
    "        /NW      不使用Kesh Windows 驱动程序",
    "        /N3[/NM] 不使用 80386 视频映射功能",
    "        /NP      启动时不显示汉字提示行",
    "        /ND      关闭直接写屏",
    "        /NS      关闭硬件滚屏",
    "        /GC      打开图形光标",
    "        /KS      设置键盘扫屏",
    nullptr,
};
// Shown when a copy is already running, so it lists commands and leaves out the installation
// options.
const char* const kRunningEn[] = {
    "JQ /?[/H]   This help screen",
    "   /CK      Check DOS environment information",
    "   /SP      Set SPDOS(WPS) version to be emulated",
    "   /V mode  Sets/Lists current video mode",
    "   /L       Lists all Chinese video modes",
    "   /Q[/U]   Quit Quilvane KDS",
    nullptr,
};
const char* const kRunningCn[] = {
    "JQ /?[/H]   显示帮助信息",
    "   /CK      检测及显示DOS系统信息",
    "   /SP      设置 SPDOS(WPS) 仿真版本号",
    "   /V 模式  设置显示模式",
    "   /L       列出所有可用汉字模式",
    "   /Q[/U]   退出Kesh系统",
    nullptr,
};

// Adds the CR LF itself, so the table strings carry no line ends.
void Lines(const char* const* l) {
  for (; *l; ++l) {
    Print(*l);
    Print("\r\n");
  }
}

// The splash block: 1,468 characters (18 screen lines and 28 characters),
// mostly blanks: these lines, each filled with blanks to the full width.
constexpr size_t kSplashLength = 1468;
const char* const kSplash[] = {
    "",
    "                              Quilvane KDS V3.2",
    "",
    "                   Chinese display system for DOS programs",
    "",
    "            GB2312 text in graphics modes, 16-dot font in RAM, XMS or",
    "            extended memory, VGA and EGA display drivers.",
    "",
    "            JQ /?  for help",
};
// Lines past this count are printed as blanks by ShowSplash.
constexpr size_t kSplashLines = sizeof kSplash / sizeof kSplash[0];

}  // namespace

// Any language value but 1 gives just a line break and 32 blanks, without the product line.
void ShowBanner(uint16_t language) {
  if (language == 1) {
    Print(kBannerCn);
    Blanks(135);
  } else {
    Print("\r\n");
    Blanks(32);
  }
}

void ShowUsage(uint16_t language) {
  Print("\r\n");
  Lines(language == 1 ? kUsageCn : kUsageEn);
}

void ShowRunning(uint16_t language) {
  ShowBanner(language);
  Print(language == 1 ? "\r\nKesh兼容汉字系统已经运行 !\r\n" : "\r\nQuilvane KDS has been running !\r\n");
  Print("\r\n");
  Lines(language == 1 ? kRunningCn : kRunningEn);
  Print("\r\n\r\n");
}

void ShowBadOption(uint16_t language) {
  Print(language == 1 ? "\r\n命令参数或选项错误 !\r\n" : "\r\nBad Parameter or Option !\r\n");
}

// Codes 0 to 2 choose a text; a larger code prints the apology alone. It ends the program, so the
// probes that call it need no failure path of their own.
void FatalStartError(uint8_t code) {
  static const char* const kTexts[3] = {"Incorrect DOS version\r\n",
                                        "Unsupport CPU type (must be 80286+)\r\n",
                                        "Unsupport video adapter\r\n"};
  Print("\r\nSorry, ");
  if (code < 3) Print(kTexts[code]);
  Exit(255);
}

// Leaves the cursor hidden; a caller that goes back to the prompt has to set its shape again, as
// the /VE switch does.
void ShowSplash() {
  rt::Regs r;
  r.ah = 0x01;
  // Bit 5 of CH turns the cursor off.
  r.cx = 0x2000;
  rt::intr<0x10>(r);
  const uint8_t mode = CurrentMode();
  r = rt::Regs();
  // Scrolling with AL = 0 blanks the whole window, here rows 0 to 24 and columns 0 to 79. Mode 7
  // gets the normal monochrome attribute, other modes bright blue.
  r.ax = 0x0600;
  r.bh = mode == 7 ? 0x07 : 0x09;
  r.cx = 0;
  r.dx = 0x184F;
  rt::intr<0x10>(r);
  r = rt::Regs();
  r.ax = 0x0600;
  r.bh = 0x07;
  // Rows 23 and 24 go back to attribute 07h. This has to follow the full clear, which would
  // otherwise recolour them.
  r.cx = 0x1700;
  r.dx = 0x184F;
  rt::intr<0x10>(r);
  r = rt::Regs();
  r.ah = 0x02;
  r.bh = 0;
  // Row 4, column 0. The 1,468 characters then fill rows 4 to 21 and 28 columns of row 22, so the
  // output ends before the bottom of the screen and does not scroll it.
  r.dx = 0x0400;
  rt::intr<0x10>(r);
  for (size_t i = 0; i < kSplashLength; ++i) {
    const size_t line = i / 80, col = i % 80;
    char c = ' ';
    // The line test comes first, so the table is not indexed past its end.
    if (line < kSplashLines && col < StrLen(kSplash[line])) c = kSplash[line][col];
    r = rt::Regs();
    // In text modes teletype output keeps the attribute already in the cell, so the text takes its
    // colour from the clear above.
    r.ah = 0x0E;
    r.al = uint8_t(c);
    r.bx = 0x0007;
    rt::intr<0x10>(r);
  }
}

}  // namespace jq
