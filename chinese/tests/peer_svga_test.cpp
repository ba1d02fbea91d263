// SVGA.DDV under DOSBox (its own S3 video BIOS with VESA modes) and in the
// bench: text mode 3 drawn in VESA layouts; three GB2312
// characters printed through the BIOS give the same bytes in the four
// planes in both (PLANES.COM's dump), and the display parameters name the
// same layout in both.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "peers.h"
#include "vpc/pc.h"

namespace {

using namespace std::chrono_literals;

void Folder(const peers::fs::path& dir, const std::string& ini) {
  peers::fs::create_directories(dir / "JQ");
  peers::fs::copy_file(JQ_EXE, dir / "JQ" / "JQ.EXE");
  peers::fs::copy_file(SYNTH24_FDV, dir / "JQ" / "SYNTH24.FDV");
  peers::fs::copy_file(PLANES_COM, dir / "PLANES.COM");
  std::ofstream(dir / "JQ" / "MOLA.INI", std::ios::binary) << ini;
}

// PLANES.COM's dump (`args` for it) under DOSBox and in the bench.
struct Dumps {
  std::string dosbox, bench;
};
Dumps RunBoth(const std::string& ini, const std::string& args, uint16_t bench_vesa_mode) {
  Dumps d;
  peers::TempDir dir("jqsvga");
  Folder(dir.path(), ini);
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.before = {"JQ\\JQ.EXE > INST.TXT"};
  opt.program = "PLANES.COM";
  opt.args = args;
  opt.stdout_file = "";
  auto r = peers::run_dosbox(opt, 60s);
  EXPECT_FALSE(r.timed_out) << r.log;
  EXPECT_TRUE(r.files.count("PLANES.BIN")) << r.log;
  if (r.files.count("PLANES.BIN")) d.dosbox = r.files.at("PLANES.BIN");

  peers::TempDir bench_dir("jqsvgab");
  Folder(bench_dir.path(), ini);
  vpc::Pc::Options o;
  o.dir = bench_dir.path().string();
  o.dos_major = 5;
  o.dos_minor = 0;
  o.ext_kb = 0;
  o.vesa_modes = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105};
  vpc::Pc pc(o);
  const vpc::Pc::Result inst = pc.run("JQ\\JQ.EXE");
  EXPECT_EQ(inst.exit_code, 0) << inst.message << pc.out();
  EXPECT_EQ(pc.run("PLANES.COM", args).exit_code, 0);
  EXPECT_EQ(pc.vga().vesa_mode(), bench_vesa_mode);
  std::ifstream f(bench_dir.path() / "PLANES.BIN", std::ios::binary);
  d.bench.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return d;
}

constexpr size_t kDump = 4 * 18 * 6;

// The planes of both are the same bytes (and not blank), and the display
// parameters of both give the layout: width, height, bytes a line, the
// character width and row height (the chip's own mode numbers differ:
// DOSBox's S3 BIOS has its own).
void ExpectSame(const Dumps& d, unsigned width, unsigned height, unsigned line_bytes, unsigned cell, unsigned row,
                unsigned colour_class) {
  ASSERT_EQ(d.bench.size(), kDump + 64);
  ASSERT_EQ(d.dosbox.size(), kDump + 64);
  EXPECT_NE(d.bench.substr(0, kDump).find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(d.dosbox.substr(0, kDump), d.bench.substr(0, kDump));
  for (const std::string* p : {&d.dosbox, &d.bench}) {
    auto u8 = [p](size_t at) { return unsigned(uint8_t((*p)[kDump + at])); };
    EXPECT_EQ(u8(0x0A) | u8(0x0B) << 8, width);
    EXPECT_EQ(u8(0x0C) | u8(0x0D) << 8, height);
    EXPECT_EQ(u8(0x20) | u8(0x21) << 8, line_bytes);
    EXPECT_EQ(u8(0x3A), cell);
    EXPECT_EQ(u8(0x1C), row);
    EXPECT_EQ(u8(0x3E), colour_class);
  }
}

TEST(JqSvgaDosbox, SixteenColourVesaPlanesAsInTheBench) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  const Dumps d = RunBoth("[VIDEO]\r\nVIDEODRV=SVGA\r\nTEXTMODE=102\r\n", "P", 0x102);
  ExpectSame(d, 800, 600, 100, 8, 18, 2);
}

// The 24-line layout in 16 colours (id 10h: 1024x768, 128 bytes a line,
// through the banked window) with the test's 24-dot font driver: the
// first 18 lines of the first 48 pixels of row 0 (the first two
// characters printed, 12x29 cells).
TEST(JqSvgaDosbox, TwentyFourLineLayoutAsInTheBench) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  const Dumps d = RunBoth("[VIDEO]\r\nVIDEODRV=SVGA\r\n[FONT]\r\nSYS24DRV=SYNTH24.FDV\r\n", "P10", 0x104);
  ExpectSame(d, 1024, 768, 128, 12, 29, 2);
}

// The same in 256 colours (id 16h: a byte a pixel, 1024 bytes a line; the
// dump's planes are the same bytes, the first 6 pixels of each line).
TEST(JqSvgaDosbox, TwentyFourLineLayoutIn256ColoursAsInTheBench) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  const Dumps d = RunBoth("[VIDEO]\r\nVIDEODRV=SVGA\r\n[FONT]\r\nSYS24DRV=SYNTH24.FDV\r\n", "P16", 0x105);
  ExpectSame(d, 1024, 768, 1024, 12, 29, 3);
}

}  // namespace
