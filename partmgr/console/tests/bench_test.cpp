// KVDEMO.EXE in the bench: the console's drawing layer, built as DOS code,
// draws in mode 12h through the bench's VGA; the screen is compared cell by
// cell with a rendering made independently from the glyph tables' files and
// the bench's ROM font.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers.h"
#include "render.h"
#include "vpc/fixture.h"
#include "vpc/vga.h"

namespace {

// What KVDEMO.EXE draws, cell by cell.
kvtest::Screen demo_screen(const std::map<uint16_t, std::vector<uint8_t>>& glyphs) {
  kvtest::Screen s;
  s.glyphs = &glyphs;
  s.text(0, 0, "Korvane console", 0x1E);
  const uint8_t line[][2] = {{0xBA, 0xCF}, {0xBA, 0xD0}, {0xA4, 0xC0}, {0xB3, 0xCE}, {0xB0, 0xCF},
                             {0xA1, 0x75}, {0xB4, 0xFA}, {0xB8, 0xD5}, {0xA1, 0x76}, {0xA2, 0x78}};
  for (int i = 0; i < 10; ++i) s.big5(2 + 2 * i, 2, line[i][0], line[i][1], 0x07, 0x07);
  s.big5(19, 3, 0xA4, 0xA4, 0x4F, 0x4F);
  s.big5(30, 3, 0xA4, 0xE5, 0x2A, 0x5C);
  kvtest::demo_cells(s, "Total BEEF 1234");
  s.big5(79, 12, 0xB0, 0xCF, 0x70, 0x70);
  s.text(1, 13, "x", 0x70);
  return s;
}

const std::map<uint16_t, std::vector<uint8_t>>& demo_glyphs() {
  static const auto g = [] {
    auto k = kvtest::load_glyphs(KERNEL_GLYPHS_BIN);
    auto m = kvtest::load_glyphs(MAIN_GLYPHS_BIN);
    k.insert(m.begin(), m.end());
    return k;
  }();
  return g;
}

// KVBIOS.COM's report after its first line (the hard disk's geometry,
// which only the bench has).
const char kBiosLines[] =
    "hd85 carry=1 flagbit=1\r\n"
    "mem same\r\n"
    "segs one\r\n"
    "font same ds=1234\r\n"
    "kept yes 5a5a\r\n"
    "vec same\r\n"
    "restored yes\r\n"
    "push 0\r\n"
    "key 1c0d\r\n"
    "resident carry=1 same=yes\r\n"
    "cmp -1 0 1\r\n";

// `program` copied alone into a fresh folder and run in DOSBox with `args`.
peers::DosboxResult run_in_dosbox(const char* file, const char* program, const char* args = "") {
  peers::TempDir dir(program);
  peers::write_file(dir / program, peers::read_file(file));
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.program = program;
  opt.args = args;
  return peers::run_dosbox(opt, std::chrono::seconds(60));
}

class KvDemo : public vpc::PcTest {};

TEST_F(KvDemo, ScreenMatchesAnIndependentRendering) {
  auto r = run_blob(KVDEMO_EXE, "KVDEMO.EXE");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 0);
  ASSERT_EQ(pc().vga().mode(), 0x12);
  ASSERT_FALSE(demo_glyphs().empty());
  kvtest::Screen s = demo_screen(demo_glyphs());
  std::vector<int> want = s.pixels(vpc::rom_font(16).data), got(640 * 480);
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) got[y * 640 + x] = pc().vga().pixel(x, y);
  EXPECT_EQ(kvtest::first_difference(want, got), "");
}

// CallInt, the vector routines, the key push and the resident call, each
// checked by KVBIOS.COM against another way to the same answer.
TEST_F(KvDemo, BiosRoutinesAgreeWithTheBios) {
  std::string img = (std::filesystem::path(options().dir).parent_path() / "hd0.img").string();
  { std::ofstream(img, std::ios::binary); }
  vpc::DiskOptions hd;
  hd.path = img;
  hd.sectors = 100 * 16 * 63;
  hd.geometry = {100, 16, 63};
  options().hard_disks.push_back(hd);
  auto r = run_blob(KVBIOS_COM, "KVBIOS.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "hd80 carry=0 cl=3f dh=0f dl=01\r\n" + std::string(kBiosLines));
}

// KVBIOS.COM under DOSBox's own BIOS and DOS (which has no hard disk here).
TEST(KvDemoDosbox, BiosRoutinesAgreeWithThatMachinesBios) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "no dosbox";
  peers::DosboxResult r = run_in_dosbox(KVBIOS_COM, "KVBIOS.COM");
  ASSERT_FALSE(r.timed_out) << r.log;
  std::string out = r.output();
  size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(out.substr(nl + 1), kBiosLines);
}

// The same program in DOSBox, whose screen is read back by the program
// itself (the four planes) and rendered with DOSBox's own ROM font.
TEST(KvDemoDosbox, ScreenMatchesARenderingWithThatMachinesFont) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "no dosbox";
  peers::DosboxResult r = run_in_dosbox(KVDEMO_EXE, "KVDEMO.EXE", "/DUMP");
  ASSERT_FALSE(r.timed_out) << r.log;
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const std::string& font = r.files["FONT.BIN"];
  const std::string& planes = r.files["PLANES.BIN"];
  ASSERT_EQ(font.size(), 4096u);
  ASSERT_EQ(planes.size(), 4u * 38400u);
  kvtest::Screen s = demo_screen(demo_glyphs());
  std::vector<int> want = s.pixels(reinterpret_cast<const uint8_t*>(font.data())), got(640 * 480);
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) {
      int c = 0;
      for (int p = 0; p < 4; ++p) c |= ((uint8_t(planes[p * 38400 + y * 80 + x / 8]) >> (7 - x % 8)) & 1) << p;
      got[y * 640 + x] = c;
    }
  EXPECT_EQ(kvtest::first_difference(want, got), "");
}

}  // namespace
