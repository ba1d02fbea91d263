// Boot code of ours under QEMU and its own SeaBIOS.
#include <gtest/gtest.h>

#include <cstring>

#include "answers.h"
#include "peers.h"
#include "vpc/pc.h"

using namespace std::chrono_literals;
using peers::fs::path;

namespace {

const path kProbes = PROBES_DIR;

const std::string kGreeting = "Hello from our boot sector";

// The greeting in row 0 of an 80x25 text screen rendered with 9x16 cells:
// its letters light pixels in their cells, its blanks stay dark, and so do
// the rows from 2 on (nothing else was written; the cursor stays in row 0).
template <typename Lit>
void expect_greeting_on_screen(unsigned width, unsigned height, Lit lit_pixel) {
  ASSERT_EQ(width, 720u);
  ASSERT_EQ(height, 400u);
  auto lit = [&](unsigned col, unsigned row) {
    unsigned n = 0;
    for (unsigned y = row * 16; y < row * 16 + 16; ++y)
      for (unsigned x = col * 9; x < col * 9 + 9; ++x) n += lit_pixel(x, y);
    return n;
  };
  for (unsigned c = 0; c < kGreeting.size(); ++c) {
    if (kGreeting[c] == ' ')
      EXPECT_EQ(lit(c, 0), 0u) << "column " << c;
    else
      EXPECT_GT(lit(c, 0), 8u) << "column " << c << " '" << kGreeting[c] << "'";
  }
  for (unsigned r = 2; r < 25; ++r)
    for (unsigned c = 0; c < 80; ++c) ASSERT_EQ(lit(c, r), 0u) << "row " << r << " column " << c;
}

TEST(QemuPeer, BootSectorGreetsOnScreenAndDebugConsoleThenExits) {
  ASSERT_TRUE(peers::have_program("qemu-system-i386"));
  peers::QemuOptions opt;
  opt.drives.push_back({kProbes / "hello_boot.bin", peers::QemuDrive::Floppy});
  opt.boot = 'a';
  peers::Qemu q(opt);
  ASSERT_TRUE(q.wait_for("waiting for a key\n", 10s)) << q.debug();

  // The greeting is on the screen (mode 3, rendered as 720x400).
  auto pic = q.screendump();
  ASSERT_TRUE(pic && pic->valid());
  expect_greeting_on_screen(pic->width, pic->height, [&](unsigned x, unsigned y) {
    const uint8_t* p = pic->at(x, y);
    return (p[0] | p[1] | p[2]) != 0;
  });

  q.sendkey("ret");
  auto r = q.finish(10s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.guest_exit(), 0x21) << r.log;
  // Enter: scan code 1Ch, character 0Dh.
  EXPECT_EQ(r.debug, kGreeting + "\nwaiting for a key\nkey 1C0D\n");
}

TEST(QemuPeer, BootSectorEndsOnItsOwnWithoutAKey) {
  peers::QemuOptions opt;
  opt.drives.push_back({kProbes / "hello_boot.bin", peers::QemuDrive::Floppy});
  opt.boot = 'a';
  opt.vga = false;
  auto r = peers::run_qemu(opt, 20s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.guest_exit(), 0x7e) << r.log;
}

// The same boot sector in the bench, with Enter in its key script: the same
// debug console text, exit value and screen.
TEST(QemuPeer, BootSectorGreetsTheSameInTheBench) {
  peers::TempDir dir;
  peers::fs::copy_file(kProbes / "hello_boot.bin", dir / "floppy.img");
  vpc::Pc::Options o;
  vpc::DiskOptions fd;
  fd.path = (dir / "floppy.img").string();
  fd.read_only = true;
  fd.sectors = 2880;  // a 1.44 MB floppy whose image holds just the boot sector
  o.floppies.push_back(fd);
  o.keys = "{wait 100ms}\n";
  o.budget = 50'000'000;
  vpc::Pc pc(o);
  auto r = pc.boot(0x00);
  ASSERT_EQ(r.outcome, vpc::Pc::Outcome::Exited) << r.message;
  EXPECT_EQ(r.exit_code, 0x21);
  EXPECT_EQ(pc.machine().debug_console(), kGreeting + "\nwaiting for a key\nkey 1C0D\n");
  EXPECT_EQ(pc.vga().text_row(0), kGreeting);
  auto img = pc.vga().screenshot(false);
  expect_greeting_on_screen(img.width, img.height,
                            [&](unsigned x, unsigned y) { return img.at(x, y) != 0; });
}

// With no key, the boot sector's own time-out (36 ticks) ends it, in virtual
// time: the bench skips the idle wait.
TEST(QemuPeer, BootSectorTimesOutInTheBenchWithoutAKey) {
  peers::TempDir dir;
  peers::fs::copy_file(kProbes / "hello_boot.bin", dir / "floppy.img");
  vpc::Pc::Options o;
  vpc::DiskOptions fd;
  fd.path = (dir / "floppy.img").string();
  fd.read_only = true;
  fd.sectors = 2880;
  o.floppies.push_back(fd);
  o.budget = 50'000'000;
  vpc::Pc pc(o);
  auto r = pc.boot(0x00);
  ASSERT_EQ(r.outcome, vpc::Pc::Outcome::Exited) << r.message;
  EXPECT_EQ(r.exit_code, 0x7e);
}

TEST(QemuPeer, TimeOutKillsAGuestThatNeverEnds) {
  // A boot sector that spins forever with interrupts off.
  std::string boot(512, '\0');
  boot[0] = char(0xfa);                        // cli
  boot[1] = char(0xeb), boot[2] = char(0xfe);  // jmp $
  boot[510] = char(0x55), boot[511] = char(0xaa);
  peers::TempDir dir;
  peers::write_file(dir / "spin.img", boot);
  peers::QemuOptions opt;
  opt.drives.push_back({dir / "spin.img", peers::QemuDrive::Floppy});
  opt.boot = 'a';
  opt.vga = false;
  auto t0 = std::chrono::steady_clock::now();
  auto r = peers::run_qemu(opt, 1500ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.guest_exit(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

// ---- the INT 13h probe: the same answers from SeaBIOS and from the bench ----

// A sparse hard disk image of `sectors` sectors: the probe as its boot
// sector, and the sectors a read of the probe can reach at the end (the last
// two cylinders' worth) starting with their number (32 bits) and "LBA!",
// so that a read shows which sector it got.
void make_disk(const path& file, const std::string& boot, uint64_t sectors) {
  peers::write_file(file, boot);
  peers::fs::resize_file(file, sectors * 512);
  FILE* f = fopen(file.c_str(), "r+b");
  ASSERT_TRUE(f);
  uint64_t from = sectors > 2 * 16 * 255 * 63 ? sectors - 2 * 255 * 63 : 1;
  for (uint64_t n = from; n < sectors; ++n) {
    char tag[8];
    for (int i = 0; i < 4; ++i) tag[i] = char((n >> (8 * i)) & 0xff);
    memcpy(tag + 4, "LBA!", 4);
    fseeko(f, off_t(n * 512), SEEK_SET);
    fwrite(tag, 1, 8, f);
  }
  fclose(f);
}

struct Int13Case {
  const char* name;
  uint64_t sectors;
  vpc::Geometry geometry;  // zero: what each machine makes of the size
};

// What each tag's fields are:  <CF> <AX> <BX> <CX> <DX> [extras].
// Everything must agree except where noted in compare().
void compare(const peers::Answers& qemu, const peers::Answers& bench) {
  for (auto& [tag, q] : qemu) {
    SCOPED_TRACE("answer " + tag);
    auto it = bench.find(tag);
    ASSERT_NE(it, bench.end()) << "the bench gave no answer";
    auto b = it->second;
    ASSERT_EQ(q.size(), b.size());
    for (size_t i = 0; i < q.size(); ++i) {
      // AH=08h leaves BX alone on a hard disk (BL is a floppy's drive
      // type): it holds whatever the caller had, not an answer.
      if (tag == "08" && i == 2) continue;
      // AH=48h's last four bytes of a 30-byte answer are the far address of
      // the BIOS's own parameter table (DPTE): where it lies is the BIOS's
      // business. That the BIOS filled them (and that a 26-byte request left
      // them alone) is compared.
      if (tag == "48a" && i == 5) {
        ASSERT_EQ(q[i].size(), 60u);
        EXPECT_EQ(q[i].substr(0, 52), b[i].substr(0, 52)) << "the first 26 bytes";
        EXPECT_NE(b[i].substr(52), "CCCCCCCC") << "the DPTE address was not filled";
        continue;
      }
      EXPECT_EQ(q[i], b[i]) << "field " << i;
    }
  }
}

void PrintTo(const Int13Case& c, std::ostream* os) { *os << c.name; }

class Int13Probe : public ::testing::TestWithParam<Int13Case> {};

TEST_P(Int13Probe, BenchAnswersAsSeaBiosDoes) {
  const Int13Case& c = GetParam();
  std::string boot = peers::read_file(kProbes / "int13_probe.bin");
  ASSERT_EQ(boot.size(), 512u);
  peers::TempDir dir;
  path img = dir / "disk.img";
  make_disk(img, boot, c.sectors);

  peers::QemuOptions opt;
  peers::QemuDrive d{img, peers::QemuDrive::HardDisk};
  if (!c.geometry.empty()) {
    // Physical geometry as given, and no translation, so that SeaBIOS's
    // CHS view is that geometry too.
    d.cyls = c.geometry.cylinders, d.heads = c.geometry.heads, d.secs = c.geometry.sectors;
    d.translation = "none";
  }
  opt.drives.push_back(d);
  opt.vga = false;
  auto q = peers::run_qemu(opt, 20s);
  ASSERT_FALSE(q.timed_out) << q.debug;
  ASSERT_EQ(q.guest_exit(), 0x11) << q.log << q.debug;

  vpc::Pc::Options po;
  vpc::DiskOptions o;
  o.path = img.string();
  o.read_only = true;
  o.geometry = c.geometry;
  po.hard_disks.push_back(o);
  po.budget = 20'000'000;
  vpc::Pc pc(po);
  auto r = pc.boot(0x80);
  ASSERT_EQ(r.outcome, vpc::Pc::Outcome::Exited) << r.message << pc.machine().debug_console();
  ASSERT_EQ(r.exit_code, 0x11);
  const std::string bench = pc.machine().debug_console();

  SCOPED_TRACE("QEMU:\n" + q.debug + "bench:\n" + bench);
  auto qa = peers::parse_answers(q.debug), ba = peers::parse_answers(bench);
  ASSERT_TRUE(qa.count("end"));
  // The probe's reads at the end found the sectors they meant.
  uint64_t total = peers::le(qa["48a"][5], 16, 8);
  EXPECT_EQ(total, c.sectors);
  EXPECT_EQ(peers::le(qa["42l"][6], 0, 4), c.sectors - 1);
  EXPECT_EQ(qa["42l"][6].substr(8, 8), "4C424121");  // "LBA!"
  compare(qa, ba);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, Int13Probe,
    ::testing::Values(
        // A small disk with its own geometry: 40 cylinders, 4 heads, 17 sectors.
        Int13Case{"chs_40_4_17", 40 * 4 * 17, {40, 4, 17}},
        // 8 MB: 16 cylinders of 16 heads and 63 sectors, derived from the size.
        Int13Case{"size_8mb", 16384, {}},
        // Above 1024 cylinders of 16 heads the CHS view is translated to
        // more heads and fewer cylinders, while AH=48h reports the drive's
        // own geometry (at most 16383/16/63). Sizes just past the points
        // where another number of heads is needed, and 1 GB. On disks this
        // big the CHS read at cylinder 1023 may still be inside the
        // geometry; the extended read past the end covers the end.
        Int13Case{"cyl_1025", 1025 * 1008, {}}, Int13Case{"cyl_2050", 2050 * 1008, {}},
        Int13Case{"cyl_4100", 4100 * 1008, {}}, Int13Case{"cyl_8256", 8256 * 1008, {}},
        Int13Case{"size_1gb", 2097152, {}},
        // An odd size that fills no whole cylinder.
        Int13Case{"size_odd", 20000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
