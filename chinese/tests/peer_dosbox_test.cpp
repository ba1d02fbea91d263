// JQ.EXE under DOSBox: its own DOS with XMS, EMS and upper memory. Install
// (with the load report), utilities against the resident copy, quit, and DOSBox's MEM report the
// same before and after. (The GB2312 texts are written as bytes: the C++
// library's headers do not go through the GB2312 execution character set.)
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers.h"
#include "vpc/memory_hosts.h"
#include "vpc/pc.h"

namespace {

using namespace std::chrono_literals;

TEST(JqDosbox, InstallUtilitiesAndQuitLeaveMemoryAsItWas) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  peers::TempDir dir("jq");
  peers::fs::create_directories(dir / "JQ");
  peers::fs::copy_file(JQ_EXE, dir / "JQ" / "JQ.EXE");
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.before = {"MEM > M1.TXT", "JQ\\JQ.EXE /DE > INST.TXT", "JQ\\JQ.EXE /SP 6.5 > SP.TXT", "MEM /C > MC.TXT",
                "JQ\\JQ.EXE > AGAIN.TXT", "JQ\\JQ.EXE /Q > Q.TXT"};
  opt.program = "MEM";
  opt.stdout_file = "M2.TXT";
  auto r = peers::run_dosbox(opt, 60s);
  ASSERT_FALSE(r.timed_out) << r.log;
  auto file = [&](const std::string& n) { return r.files.count(n) ? r.files.at(n) : std::string("(missing)"); };
  EXPECT_EQ(file("INST.TXT").substr(0, 45), "\r\nKesh" "\xBC\xE6\xC8\xDD\xBA\xBA\xD7\xD6\xCF\xB5\xCD\xB3" " Quilvane KDS V3.2 " "\xB8\xC4\xBD\xF8\xB0\xE6" "\r\n");
  EXPECT_EQ(file("SP.TXT"), "MOLA V3.1" "\xB5\xB1\xC7\xB0\xB6\xD4" "SPDOS(WPS)" "\xB7\xC2\xD5\xE6\xB0\xE6\xB1\xBE\xBA\xC5\xCE\xAA" " SPDOS V6.0" "\xB0\xE6" "\r\n");
  EXPECT_NE(file("AGAIN.TXT").find("\r\nQuilvane KDS has been running !\r\n"), std::string::npos) << file("AGAIN.TXT");
  EXPECT_EQ(file("Q.TXT"), "\r\nQuilvane KDS successfully removed.\r\n");
  EXPECT_EQ(file("M2.TXT"), file("M1.TXT"));
  // DOSBox offers upper memory: kernel and drivers went there, and
  // conventional memory stayed as free as before.
  auto first_line = [](const std::string& t) { return t.substr(0, t.find("conventional")); };
  EXPECT_EQ(first_line(file("MC.TXT")), first_line(file("M1.TXT"))) << file("MC.TXT");
  EXPECT_NE(file("MC.TXT"), file("M1.TXT"));
}

// PLANES.COM's dump (PLANES.BIN) after JQ.EXE under DOSBox, with the
// shell lines `more` run after the install; the files of the folder.
std::map<std::string, std::string> DosboxPlanes(const std::string& args, std::vector<std::string> more = {}) {
  peers::TempDir dir("jqplanes");
  peers::fs::create_directories(dir / "JQ");
  peers::fs::copy_file(JQ_EXE, dir / "JQ" / "JQ.EXE");
  peers::fs::copy_file(PLANES_COM, dir / "PLANES.COM");
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.before = {"JQ\\JQ.EXE > INST.TXT"};
  opt.before.insert(opt.before.end(), more.begin(), more.end());
  opt.program = "PLANES.COM";
  opt.args = args;
  opt.stdout_file = "";  // its text goes to the screen
  auto r = peers::run_dosbox(opt, 60s);
  EXPECT_FALSE(r.timed_out) << r.log;
  EXPECT_TRUE(r.files.count("PLANES.BIN")) << r.log;
  return r.files;
}

// The same dump in the bench (with a mouse driver when `mouse`); the
// pointer's HIDDEN.BIN into *hidden.
std::string BenchPlanes(const std::string& args, bool mouse = false, std::string* hidden = nullptr) {
  peers::TempDir bench_dir("jqplanesb");
  peers::fs::create_directories(bench_dir / "JQ");
  peers::fs::copy_file(JQ_EXE, bench_dir / "JQ" / "JQ.EXE");
  peers::fs::copy_file(PLANES_COM, bench_dir / "PLANES.COM");
  vpc::Pc::Options o;
  o.dir = bench_dir.path().string();
  o.dos_major = 5;
  o.dos_minor = 0;
  o.ext_kb = 0;  // the font stays where it lies (FRAM16); DOSBox's XMS takes it there
  vpc::Pc pc(o);
  std::unique_ptr<vpc::MouseHost> driver;
  if (mouse) driver = std::make_unique<vpc::MouseHost>(pc.machine());
  const vpc::Pc::Result inst = pc.run("JQ\\JQ.EXE");
  EXPECT_EQ(inst.exit_code, 0) << inst.message << pc.out() << pc.screen_text();
  EXPECT_EQ(pc.run("PLANES.COM", args).exit_code, 0);
  std::ifstream f(bench_dir / "PLANES.BIN", std::ios::binary);
  const std::string bench((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bench.size(), 4u * 18 * 6);
  EXPECT_NE(bench.find_first_not_of('\0'), std::string::npos);
  if (hidden) {
    std::ifstream h(bench_dir / "HIDDEN.BIN", std::ios::binary);
    hidden->assign(std::istreambuf_iterator<char>(h), std::istreambuf_iterator<char>());
  }
  return bench;
}

std::string File(const std::map<std::string, std::string>& files, const std::string& n) {
  return files.count(n) ? files.at(n) : std::string("(missing)");
}

// The same installation and screen in DOSBox and in the bench: three
// GB2312 characters printed through the BIOS teletype in text mode 3,
// drawn by the resident system in graphics mode; the four planes of their
// cells, dumped by PLANES.COM, are the same bytes in both (and not blank).
TEST(JqDosbox, ScreenPlanesAsInTheBench) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  EXPECT_EQ(File(DosboxPlanes(""), "PLANES.BIN"), BenchPlanes(""));
}

// The graphic mouse pointer over the same screen, drawn by the resident
// system through the display driver's bitmap and rectangle functions
// beside DOSBox's own mouse driver: the same planes as in the bench, and
// after hiding the planes of the screen without it.
TEST(JqDosbox, MousePointerPlanesAsInTheBench) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  const auto files = DosboxPlanes("M");
  std::string hidden;
  const std::string shown = BenchPlanes("M", true, &hidden);
  EXPECT_EQ(File(files, "PLANES.BIN"), shown);
  EXPECT_EQ(File(files, "HIDDEN.BIN"), hidden);
  EXPECT_NE(shown, hidden);
  EXPECT_EQ(hidden, BenchPlanes(""));
}

// The same text printed through DOS (INT 21h AH=09h). A DOS console
// writes through the INT 10h vector, where the resident system draws it;
// in the bench the planes are those of the BIOS road, and so DOSBox's
// planes of the BIOS road. DOSBox's own console does not go through the
// vector: it writes with its built-in video BIOS straight into the
// graphics mode the display driver set, so there the resident system never
// sees the text, and DOSBox's planes of this road are its BIOS font's
// one-byte characters in 16-line rows (BAh twice: the first two cells
// alike, where the resident system draws one two-byte character over
// both). That road is not compared with the bench.
TEST(JqDosbox, ScreenPlanesThroughDos) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  const auto files = DosboxPlanes("D", {"PLANES.COM", "COPY PLANES.BIN BIOS.BIN"});
  const std::string bios_road = File(files, "BIOS.BIN"), dos_road = File(files, "PLANES.BIN");
  EXPECT_EQ(BenchPlanes("D"), bios_road);
  ASSERT_EQ(dos_road.size(), 4u * 18 * 6);
  EXPECT_NE(dos_road, bios_road);
  for (unsigned plane = 0; plane < 4; ++plane)
    for (unsigned line = 0; line < 18; ++line) {
      const unsigned at = plane * 108 + line * 6;
      EXPECT_EQ(dos_road[at], dos_road[at + 1]) << "DOSBox's BIOS drew BAh in both cells";
      if (line >= 16) EXPECT_EQ(dos_road.substr(at, 6), std::string(6, '\0')) << "16-line rows";
    }
}

}  // namespace
