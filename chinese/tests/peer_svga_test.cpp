// SVGA.DDV under DOSBox (its own S3 video BIOS with VESA modes) and in the
// bench: text mode 3 drawn in the 16-colour VESA layout of 800x600 (100x32
// characters, chosen by TEXTMODE=102 in MOLA.INI); three GB2312
// characters printed through the BIOS give the same bytes in the four
// planes in both (PLANES.COM's dump, 100 bytes a line), and the display
// parameters name that layout in both.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "peers.h"
#include "vpc/pc.h"

namespace {

using namespace std::chrono_literals;

void Folder(const peers::fs::path& dir) {
  peers::fs::create_directories(dir / "JQ");
  peers::fs::copy_file(JQ_EXE, dir / "JQ" / "JQ.EXE");
  peers::fs::copy_file(PLANES_COM, dir / "PLANES.COM");
  std::ofstream(dir / "JQ" / "MOLA.INI", std::ios::binary) << "[VIDEO]\r\nVIDEODRV=SVGA\r\nTEXTMODE=102\r\n";
}

TEST(JqSvgaDosbox, SixteenColourVesaPlanesAsInTheBench) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  peers::TempDir dir("jqsvga");
  Folder(dir.path());
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.before = {"JQ\\JQ.EXE > INST.TXT"};
  opt.program = "PLANES.COM";
  opt.args = "P";
  opt.stdout_file = "";
  auto r = peers::run_dosbox(opt, 60s);
  ASSERT_FALSE(r.timed_out) << r.log;
  ASSERT_TRUE(r.files.count("PLANES.BIN")) << r.log;
  const std::string dosbox = r.files.at("PLANES.BIN");

  peers::TempDir bench_dir("jqsvgab");
  Folder(bench_dir.path());
  vpc::Pc::Options o;
  o.dir = bench_dir.path().string();
  o.dos_major = 5;
  o.dos_minor = 0;
  o.ext_kb = 0;
  o.vesa_modes = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105};
  vpc::Pc pc(o);
  const vpc::Pc::Result inst = pc.run("JQ\\JQ.EXE");
  ASSERT_EQ(inst.exit_code, 0) << inst.message << pc.out();
  ASSERT_EQ(pc.run("PLANES.COM", "P").exit_code, 0);
  ASSERT_EQ(pc.vga().vesa_mode(), 0x102);
  std::ifstream f(bench_dir.path() / "PLANES.BIN", std::ios::binary);
  const std::string bench((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  constexpr size_t kDump = 4 * 18 * 6;
  ASSERT_EQ(bench.size(), kDump + 64);
  ASSERT_EQ(dosbox.size(), kDump + 64);
  EXPECT_NE(bench.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(dosbox.substr(0, kDump), bench.substr(0, kDump));
  // Width, height, bytes a line and the colour class of DISPLAY_PARAMS
  // (the chip's own mode numbers differ: DOSBox's S3 BIOS has its own).
  for (const std::string* p : {&dosbox, &bench}) {
    auto u16 = [p](size_t at) { return unsigned(uint8_t((*p)[kDump + at]) | uint8_t((*p)[kDump + at + 1]) << 8); };
    EXPECT_EQ(u16(0x0A), 800u);
    EXPECT_EQ(u16(0x0C), 600u);
    EXPECT_EQ(u16(0x20), 100u);
    EXPECT_EQ(uint8_t((*p)[kDump + 0x3E]), 2);
  }
}

}  // namespace
