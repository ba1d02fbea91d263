// The kernel code image on screen. One test kernel image (the console's
// drawing layer, the BIOS routines and the disk routines, plus a routine
// that draws a test screen) runs in three places:
//   - inside IMGDRAW.EXE in the bench: the image in a code segment of a
//     medium-model program, its data at DS:0271h of the program;
//   - at power-on in the bench: a test loader boots a disk holding the image
//     and jumps to 7000:0000 with the data at 8000:0271h;
//   - the same disk booted in QEMU, with its own BIOS and VGA.
// Each screen is compared cell by cell with a rendering made here from the
// glyph tables' files and the machine's ROM font; the Big5 codes of the
// texts come from the C library's converter, not from our generator.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "x86elf/elf32.h"
#include "kv/console.h"
#include "peers.h"
#include "render.h"
#include "snapshot.h"
#include "vpc/fixture.h"
#include "vpc/vga.h"

namespace {

using namespace std::chrono_literals;

std::string read(const std::string& path) { return peers::read_file(path); }

// UTF-8 to Big5 through iconv.
std::string big5(const std::string& utf8) {
  iconv_t cd = iconv_open("BIG5", "UTF-8");
  if (cd == iconv_t(-1)) return {};
  std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == size_t(-1)) return {};
  out.resize(out.size() - ol);
  return out;
}

using GlyphMap = std::map<uint16_t, std::vector<uint8_t>>;

const GlyphMap& kernel_glyphs() {
  static const GlyphMap g = kvtest::load_glyphs(KERNEL_GLYPHS_BIN);
  return g;
}
const GlyphMap& all_glyphs() {
  static const GlyphMap g = [] {
    GlyphMap k = kernel_glyphs();
    GlyphMap m = kvtest::load_glyphs(MAIN_GLYPHS_BIN);
    k.insert(m.begin(), m.end());
    return k;
  }();
  return g;
}

// Big5 text from (x, y), a pair per character.
void big5_text(kvtest::Screen& s, int x, int y, const std::string& utf8, uint8_t attr) {
  std::string b = big5(utf8);
  ASSERT_FALSE(b.empty()) << utf8;
  ASSERT_EQ(b.size() % 2, 0u);
  for (size_t i = 0; i < b.size(); i += 2, x += 2) s.big5(x, y, uint8_t(b[i]), uint8_t(b[i + 1]), attr, attr);
}

// What the test kernel's DrawTestScreen draws.
kvtest::Screen kernel_screen(const GlyphMap& glyphs) {
  kvtest::Screen s;
  s.glyphs = &glyphs;
  s.text(0, 0, "Korvane kernel image", 0x1E);
  big5_text(s, 2, 2, "開機管理程式「測試」│", 0x07);
  big5_text(s, 19, 3, "中", 0x4F);
  std::string wen = big5("文");
  s.big5(30, 3, uint8_t(wen[0]), uint8_t(wen[1]), 0x2A, 0x5C);
  kvtest::demo_cells(s, "Total BEEF 1234 101");
  std::string qu = big5("區");
  s.big5(79, 12, uint8_t(qu[0]), uint8_t(qu[1]), 0x70, 0x70);
  s.text(1, 13, "x", 0x70);
  for (int y = 20; y <= 23; ++y) s.text(60, y, std::string(20, ' '), 0x30);
  big5_text(s, 61, 21, "時間", 0x30);
  s.text(72, 21, "9", 0x30);
  s.text(0, 15, std::string(40, '\xC4'), 0x30);
  for (int y = 13; y <= 16; ++y) s.text(44, y, "\xB3", 0x30);
  s.text(44, 17, "\xC1", 0x30);
  return s;
}

std::vector<int> bench_pixels(vpc::Vga& vga) {
  std::vector<int> got(640 * 480);
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) got[y * 640 + x] = vga.pixel(x, y);
  return got;
}

// The boot disk: the loader, KernelData in 12 sectors, the code after it.
std::string boot_disk() {
  std::string loader = read(LOADER_BIN), data = read(IMAGE_DATA), code = read(IMAGE_CODE);
  if (loader.size() != 512 || data.size() != 5961 || code.size() > 24 * 512) return {};
  std::string d = loader + data;
  d.resize(13 * 512, '\0');
  d += code;
  d.resize(16 * 63 * 512, '\0');  // one cylinder of 16 heads, 63 sectors
  return d;
}

class KernelImage : public vpc::PcTest {};

TEST_F(KernelImage, InsideAProgramDrawsTheScreenOfAnIndependentRendering) {
  auto r = run_blob(IMGDRAW_EXE, "IMGDRAW.EXE");
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(exit_code(), 0);
  ASSERT_EQ(pc().vga().mode(), 0x12);
  kvtest::Screen s = kernel_screen(all_glyphs());
  // The program's own table (behind the image's state) holds these.
  big5_text(s, 0, 19, "磁碟", 0x0A);
  ASSERT_EQ(kernel_glyphs().count(uint16_t(uint8_t(big5("磁")[0]) | uint8_t(big5("磁")[1]) << 8)), 0u);
  EXPECT_EQ(kvtest::first_difference(s.pixels(vpc::rom_font(16).data), bench_pixels(pc().vga())), "");

  // The program carries the image unchanged: its code bytes at the start of
  // a code segment's image area, KernelData at offset 0271h of a paragraph
  // (the data segment), the same bytes as on the boot disk except the glyph
  // cache, which the drawing filled.
  std::vector<uint8_t> mem = memory(0, 0xA0000);
  std::string m(mem.begin(), mem.end()), code = read(IMAGE_CODE), data = read(IMAGE_DATA);
  EXPECT_NE(m.find(code), std::string::npos);
  size_t at = m.find(data.substr(0, 0xD14));
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ((at - 0x271) % 16, 0u);
  EXPECT_EQ(m.substr(at + 0xD18, data.size() - 0xD18), data.substr(0xD18));
  EXPECT_NE(m.substr(at + 0xD14, 4), std::string(4, '\0'));
}

TEST_F(KernelImage, AtPowerOnInTheBenchDrawsTheSameCells) {
  std::string disk = boot_disk();
  ASSERT_FALSE(disk.empty());
  hard_disk("boot.img", disk, vpc::Geometry{1, 16, 63});
  auto r = pc().boot(0x80);
  EXPECT_EQ(r.outcome, vpc::Pc::Outcome::Halted) << r.message;
  const std::string& dbg = machine().debug_console();
  ASSERT_EQ(dbg.substr(0, 6), "drawn\n") << dbg.substr(0, 80);
  ASSERT_EQ(pc().vga().mode(), 0x12);
  kvtest::Screen s = kernel_screen(kernel_glyphs());
  EXPECT_EQ(kvtest::first_difference(s.pixels(vpc::rom_font(16).data), bench_pixels(pc().vga())), "");
  // The power-on data segment: KernelData at 8000:0271h, boot mode 1; the
  // loader filled the memory above KernelData with FFh, and the kernel set
  // the program's glyph count (not there at power-on) to 0 itself.
  std::vector<uint8_t> bm = memory(0x80000 + 0xF83, 2);
  EXPECT_EQ(bm[0] | bm[1] << 8, 1);
  auto elf = elf32::File::load(IMAGE_ELF);
  ASSERT_TRUE(elf);
  const elf32::Symbol* count = elf->find_symbol("MainGlyphCount");
  ASSERT_TRUE(count);
  std::vector<uint8_t> mc = memory(0x80000 + count->value, 4);
  EXPECT_EQ(mc[0] | mc[1] << 8, 0);
  EXPECT_EQ(mc[2], 0xFF) << "the loader's fill is not there";
}

TEST(KernelImageQemu, AtPowerOnInQemuDrawsTheSameCells) {
  if (!peers::have_program("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  std::string disk = boot_disk();
  ASSERT_FALSE(disk.empty());
  peers::TempDir dir("kvimage");
  peers::write_file(dir / "boot.img", disk);
  peers::QemuOptions opt;
  peers::QemuDrive d;
  d.image = dir / "boot.img";
  d.kind = peers::QemuDrive::HardDisk;
  opt.drives.push_back(d);
  opt.boot = 'c';
  peers::Qemu q(opt);
  ASSERT_TRUE(q.wait_for("\nend\n", 30s)) << q.debug().substr(0, 200);
  auto pic = q.screendump();
  ASSERT_TRUE(pic && pic->valid());
  ASSERT_EQ(pic->width, 640u);
  ASSERT_EQ(pic->height, 480u);
  // QEMU's own ROM font, as the kernel read it.
  std::string dbg = q.debug();
  ASSERT_EQ(dbg.substr(0, 6), "drawn\n");
  std::string hex = dbg.substr(6, 8192);
  std::vector<uint8_t> font(4096);
  for (size_t i = 0; i < 4096; ++i) font[i] = uint8_t(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  kvtest::Screen s = kernel_screen(kernel_glyphs());
  std::vector<int> got(640 * 480);
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) got[y * 640 + x] = kvtest::colour_index(pic->at(x, y));
  EXPECT_EQ(kvtest::first_difference(s.pixels(font.data()), got), "");
}

// IMGDRAW.EXE under SNAP.COM in the bench: SNAP's picture is the bench's
// own screen and the program's shadow, so the launcher can stand in where
// the screen cannot be read (DOSBox).
TEST_F(KernelImage, SnapshotOfAProgramAgreesWithTheBenchsOwnView) {
  put_file("IMGDRAW.EXE", IMGDRAW_EXE);
  uint16_t state = kvtest::state_offset(IMAGE_ELF);
  ASSERT_NE(state, 0);
  auto r = run_blob(SNAP_COM, "SNAP.COM", kvtest::hex(state) + " IMGDRAW.EXE");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 0);
  auto snap = kvtest::Snapshot::parse(get("SNAP.BIN"));
  ASSERT_TRUE(snap) << "no SNAP.BIN";
  EXPECT_EQ(snap->pixels(), bench_pixels(pc().vga()));
  EXPECT_EQ(std::memcmp(snap->font.data(), vpc::rom_font(16).data, 4096), 0);
  EXPECT_EQ(snap->kernel_data.substr(0, 8), "Korvane.");
  EXPECT_EQ(snap->shadow[0], 0x1E00 | 'K');
  kvtest::Screen s = kvtest::from_shadow(snap->shadow, all_glyphs());
  EXPECT_EQ(kvtest::first_difference(s.pixels(snap->font.data()), snap->pixels()), "");
}

// The same program under DOSBox's own DOS, BIOS and VGA: the screen against
// the rendering with DOSBox's ROM font, from the expected cells and from the
// program's shadow.
TEST(KernelImageDosbox, InsideAProgramDrawsTheSameCells) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "dosbox is not installed";
  peers::TempDir dir("kvimage-dosbox");
  peers::write_file(dir / "IMGDRAW.EXE", read(IMGDRAW_EXE));
  peers::write_file(dir / "SNAP.COM", read(SNAP_COM));
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.program = "SNAP.COM";
  opt.args = kvtest::hex(kvtest::state_offset(IMAGE_ELF)) + " IMGDRAW.EXE";
  peers::DosboxResult r = peers::run_dosbox(opt, 60s);
  ASSERT_FALSE(r.timed_out) << r.log;
  auto snap = kvtest::Snapshot::parse(r.files["SNAP.BIN"]);
  ASSERT_TRUE(snap) << "no SNAP.BIN; " << r.log;
  kvtest::Screen want = kernel_screen(all_glyphs());
  big5_text(want, 0, 19, "磁碟", 0x0A);
  EXPECT_EQ(kvtest::first_difference(want.pixels(snap->font.data()), snap->pixels()), "");
  kvtest::Screen shadow = kvtest::from_shadow(snap->shadow, all_glyphs());
  EXPECT_EQ(kvtest::first_difference(shadow.pixels(snap->font.data()), snap->pixels()), "");
}

}  // namespace
