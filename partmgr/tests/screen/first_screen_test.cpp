// KORVANE.EXE's first screen. The program starts on a virtual PC with two
// hard disks and a floppy and draws its first screen; the test reads the
// console state (the shadow screen, the cursor) from the program's data
// segment, renders it here from the glyph tables' files and the machine's
// ROM font, and compares that with every pixel of the screen. The same runs
// under DOSBox (its own DOS, BIOS, VGA and ROM font) through SNAP.COM, which
// dumps the screen and the console state when the program waits for a key.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <string>
#include <vector>

#include "peers.h"
#include "render.h"
#include "snapshot.h"
#include "vpc/fixture.h"
#include "vpc/vga.h"

namespace {

using namespace std::chrono_literals;
using GlyphMap = std::map<uint16_t, std::vector<uint8_t>>;

const GlyphMap& glyphs() {
  static const GlyphMap g = [] {
    GlyphMap k = kvtest::load_glyphs(KERNEL_GLYPHS_BIN);
    GlyphMap m = kvtest::load_glyphs(MAIN_GLYPHS_BIN);
    k.insert(m.begin(), m.end());
    return k;
  }();
  return g;
}

std::string big5(const std::string& utf8) {
  iconv_t cd = iconv_open("BIG5", "UTF-8");
  std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  bool ok = cd != iconv_t(-1) && iconv(cd, &ip, &il, &op, &ol) != size_t(-1);
  if (cd != iconv_t(-1)) iconv_close(cd);
  return ok ? out.substr(0, out.size() - ol) : std::string();
}

// The characters of the shadow screen, row after row.
std::string text_of(const std::vector<uint16_t>& shadow) {
  std::string t;
  for (uint16_t w : shadow) t += char(w & 0xFF);
  return t;
}

// What every first screen shows: the program's name and, in Big5, what it is.
void expect_title(const std::vector<uint16_t>& shadow) {
  std::string t = text_of(shadow);
  EXPECT_NE(t.find("Korvane"), std::string::npos) << t;
  std::string partition = big5("分區");
  ASSERT_FALSE(partition.empty());
  EXPECT_NE(t.find(partition), std::string::npos);
}

// The two hard disks: cylinders of 16 heads and 63 sectors.
constexpr uint32_t kCyl0 = 10, kCyl1 = 20;

class FirstScreen : public vpc::PcTest {};

TEST_F(FirstScreen, WithTwoHardDisksAndAFloppyMatchesAnIndependentRendering) {
  hard_disk("hd0.img", std::string(size_t(kCyl0) * 16 * 63 * 512, '\0'), vpc::Geometry{kCyl0, 16, 63});
  hard_disk("hd1.img", std::string(size_t(kCyl1) * 16 * 63 * 512, '\0'), vpc::Geometry{kCyl1, 16, 63});
  floppy("fd0.img", std::string(1474560, '\0'));
  // It waits for a key on its first screen: the run ends when the bench sees
  // it polling with the key script used up (or, at the latest, on the budget).
  options().budget = 60'000'000;
  auto r = run_blob(KORVANE_EXE, "KORVANE.EXE");
  ASSERT_TRUE(r.outcome == vpc::Pc::Outcome::NoKeys || r.outcome == vpc::Pc::Outcome::Budget) << r.message;
  ASSERT_EQ(pc().vga().mode(), 0x12);

  // The data segment: KernelData's magic at offset 0271h of a paragraph.
  std::vector<uint8_t> mem = memory(0, 0xA0000);
  std::string m(mem.begin(), mem.end());
  size_t at = std::string::npos;
  for (size_t p = m.find("Korvane."); p != std::string::npos; p = m.find("Korvane.", p + 1))
    if (p >= 0x271 && (p - 0x271) % 16 == 0) {
      at = p - 0x271;
      break;
    }
  ASSERT_NE(at, std::string::npos) << "no KernelData at DS:0271h";
  // The program carries the image as it was checked: its code bytes, and
  // KernelData as the disk would hold it (but the boot menu, which the
  // program edits in place and starts empty, and the glyph cache, which the
  // drawing filled).
  std::string code = peers::read_file(IMAGE_CODE), data = peers::read_file(IMAGE_DATA);
  ASSERT_FALSE(code.empty());
  EXPECT_NE(m.find(code), std::string::npos);
  constexpr size_t kMenuAt = 9, kMenuEnd = 9 + 1627;
  EXPECT_EQ(m.substr(at + 0x271, kMenuAt), data.substr(0, kMenuAt));
  EXPECT_EQ(m.substr(at + 0x271 + kMenuEnd, 0xD14 - kMenuEnd), data.substr(kMenuEnd, 0xD14 - kMenuEnd));
  EXPECT_EQ(m.substr(at + 0x271 + 0xD18, data.size() - 0xD18), data.substr(0xD18));

  uint16_t state = kvtest::state_offset(IMAGE_ELF);
  ASSERT_NE(state, 0);
  kvtest::ConsoleView v = kvtest::ConsoleView::parse(mem.data() + at + state);
  EXPECT_EQ(v.graphics, 1);
  expect_title(v.shadow);

  std::vector<int> want = kvtest::console_pixels(v, glyphs(), vpc::rom_font(16).data), got(640 * 480);
  for (unsigned y = 0; y < 480; ++y)
    for (unsigned x = 0; x < 640; ++x) got[y * 640 + x] = pc().vga().pixel(x, y);
  EXPECT_EQ(kvtest::first_difference(want, got), "");
}

TEST(FirstScreenDosbox, MatchesARenderingWithDosboxsOwnRomFont) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "dosbox is not installed";
  peers::TempDir dir("korvane-dosbox");
  peers::write_file(dir / "KORVANE.EXE", peers::read_file(KORVANE_EXE));
  peers::write_file(dir / "SNAP.COM", peers::read_file(SNAP_COM));
  // The same two hard disks as BIOS drives 80h and 81h, and a floppy.
  peers::TempDir disks("korvane-disks");
  peers::write_file(disks / "hd0.img", std::string(size_t(kCyl0) * 16 * 63 * 512, '\0'));
  peers::write_file(disks / "hd1.img", std::string(size_t(kCyl1) * 16 * 63 * 512, '\0'));
  peers::write_file(disks / "fd0.img", std::string(1474560, '\0'));
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.before = {"imgmount 2 \"" + (disks / "hd0.img").string() + "\" -size 512,63,16," + std::to_string(kCyl0) +
                    " -t hdd -fs none",
                "imgmount 3 \"" + (disks / "hd1.img").string() + "\" -size 512,63,16," + std::to_string(kCyl1) +
                    " -t hdd -fs none",
                "imgmount 0 \"" + (disks / "fd0.img").string() + "\" -t floppy -fs none"};
  opt.program = "SNAP.COM";
  opt.args = kvtest::hex(kvtest::state_offset(IMAGE_ELF)) + " KORVANE.EXE";
  peers::DosboxResult r = peers::run_dosbox(opt, 60s);
  ASSERT_FALSE(r.timed_out) << r.log;
  auto snap = kvtest::Snapshot::parse(r.files["SNAP.BIN"]);
  ASSERT_TRUE(snap) << "no SNAP.BIN; " << r.log;
  EXPECT_EQ(snap->kernel_data.substr(0, 8), "Korvane.");
  EXPECT_EQ(snap->console.graphics, 1);
  expect_title(snap->shadow);
  EXPECT_EQ(kvtest::first_difference(kvtest::console_pixels(snap->console, glyphs(), snap->font.data()), snap->pixels()),
            "");
}

}  // namespace
