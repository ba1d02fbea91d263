// JQ.EXE under DOSBox: its own DOS with XMS, EMS and upper memory. Install
// (with the load report), utilities against the resident copy, quit, and DOSBox's MEM report the
// same before and after. (The GB2312 texts are written as bytes: the C++
// library's headers do not go through the GB2312 execution character set.)
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "peers.h"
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

// The same installation and screen in DOSBox and in the bench: three
// GB2312 characters printed through DOS in text mode 3, drawn by the
// resident system in graphics mode; the four planes of their cells,
// dumped by PLANES.COM, are the same bytes in both (and not blank).
TEST(JqDosbox, ScreenPlanesAsInTheBench) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  peers::TempDir dir("jqplanes");
  peers::fs::create_directories(dir / "JQ");
  peers::fs::copy_file(JQ_EXE, dir / "JQ" / "JQ.EXE");
  peers::fs::copy_file(PLANES_COM, dir / "PLANES.COM");
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.before = {"JQ\\JQ.EXE > INST.TXT"};
  opt.program = "PLANES.COM";
  opt.stdout_file = "";  // its text goes to the screen
  auto r = peers::run_dosbox(opt, 60s);
  ASSERT_FALSE(r.timed_out) << r.log;
  ASSERT_TRUE(r.files.count("PLANES.BIN")) << r.log;
  const std::string dosbox = r.files.at("PLANES.BIN");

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
  const vpc::Pc::Result inst = pc.run("JQ\\JQ.EXE");
  ASSERT_EQ(inst.exit_code, 0) << inst.message << pc.out() << pc.screen_text();
  ASSERT_EQ(pc.run("PLANES.COM").exit_code, 0);
  std::ifstream f(bench_dir / "PLANES.BIN", std::ios::binary);
  const std::string bench((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bench.size(), 4u * 18 * 6);
  EXPECT_NE(bench.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(dosbox, bench);
}

}  // namespace
