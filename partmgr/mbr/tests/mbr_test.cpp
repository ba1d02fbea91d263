// The MBR code at power-on, in QEMU with its own SeaBIOS and in the bench.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "peers.h"
#include "vpc/pc.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Load(const char* p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sector 0: the MBR code (169h bytes), zeros to 1A0h, 55AAh; the four
// entries at 1BEh.
struct Disk {
  std::vector<uint8_t> mbr = std::vector<uint8_t>(512, 0);
  uint32_t heads = 16, spt = 63;
  uint64_t sectors = 16 * 63 * 100;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> extra;  // further sectors
  Disk() {
    auto code = Load(KV_MBR_BIN);
    EXPECT_EQ(code.size(), 0x169u);
    std::copy(code.begin(), code.end(), mbr.begin());
    mbr[510] = 0x55, mbr[511] = 0xAA;
  }
  // Entry i at start LBA (CHS from the geometry, capped at cylinder 1023).
  void Entry(int i, uint8_t status, uint8_t type, uint64_t lba, uint32_t size) {
    uint8_t* e = &mbr[0x1BE + 16 * size_t(i)];
    auto chs = [&](uint8_t* p, uint64_t s) {
      uint64_t c = s / (heads * spt), h = s / spt % heads, sec = s % spt + 1;
      if (c > 1023) c = 1023, h = heads - 1, sec = spt;
      p[0] = uint8_t(h);
      p[1] = uint8_t(sec | (c >> 8) << 6);
      p[2] = uint8_t(c);
    };
    e[0] = status;
    chs(e + 1, lba);
    e[4] = type;
    chs(e + 5, lba + size - 1);
    for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(lba >> (8 * k)), e[12 + k] = uint8_t(size >> (8 * k));
  }
  void Probe(uint64_t lba) { extra.push_back({lba, Load(KV_MBR_PROBE_BIN)}); }
  void Write(const fs::path& p) const {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(mbr.data()), 512);
    for (auto& [lba, data] : extra) {
      f.seekp(std::streamoff(lba * 512));
      f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    f.close();
    fs::resize_file(p, sectors * 512);
  }
  std::string EntryHex(int i) const {
    std::string s;
    char b[3];
    for (int k = 0; k < 16; ++k) snprintf(b, sizeof b, "%02X", mbr[0x1BE + 16 * size_t(i) + size_t(k)]), s += b;
    return s;
  }
};

peers::QemuDrive HardDisk(const fs::path& p, const Disk& d) {
  peers::QemuDrive q{p, peers::QemuDrive::HardDisk};
  if (d.heads <= 16) {  // an IDE geometry, reported as it is
    q.cyls = unsigned(d.sectors / (d.heads * d.spt));
    q.heads = d.heads;
    q.secs = d.spt;
    q.translation = "none";
  } else {  // a large disk: SeaBIOS's LBA translation gives 255 heads
    q.translation = "lba";
  }
  return q;
}

// A headless QEMU run of one hard disk to its end.
peers::QemuResult Boot(const fs::path& image, const Disk& d) {
  peers::QemuOptions opt;
  opt.drives.push_back(HardDisk(image, d));
  opt.vga = false;
  return peers::run_qemu(opt, 20s);
}

// The text screen of a running QEMU (VGA memory through the monitor).
std::string QemuScreen(peers::Qemu& q) {
  std::string out = q.monitor("xp /2000hx 0xb8000");
  std::string text;
  std::istringstream in(out);
  std::string tok;
  while (in >> tok) {
    if (tok.size() == 6 && tok.rfind("0x", 0) == 0) text += char(std::stoi(tok.substr(2), nullptr, 16) & 0xFF);
  }
  return text;
}

bool ScreenShows(peers::Qemu& q, const std::string& what) {
  for (int i = 0; i < 50; ++i) {
    if (QemuScreen(q).find(what) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class MbrQemu : public ::testing::TestWithParam<int> {};

// For each slot: the probe in that partition reports DL = 80h, DS = ES = 0
// and DS:SI at the active entry of the moved copy (0000:07BEh + 16 i).
TEST_P(MbrQemu, BootsTheActiveSlot) {
  int slot = GetParam();
  peers::TempDir dir("kvmbr");
  Disk d;
  for (int i = 0; i < 4; ++i) {
    d.Entry(i, i == slot ? 0x80 : 0x00, 0x06, 63 + uint64_t(i) * 16 * 63 * 20, 16 * 63 * 20 - 63);
    d.Probe(63 + uint64_t(i) * 16 * 63 * 20);
  }
  d.Write(dir / "hd.img");
  auto r = Boot(dir / "hd.img", d);
  ASSERT_FALSE(r.timed_out) << r.debug;
  EXPECT_EQ(r.guest_exit(), 0x31);
  char si[8];
  snprintf(si, sizeof si, "%04X", 0x7BE + 16 * slot);
  EXPECT_EQ(r.debug, std::string("boot DL=80 SI=") + si + " DS=0000 ES=0000 SS=0000 entry=" + d.EntryHex(slot) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Slots, MbrQemu, ::testing::Values(0, 1, 2, 3));

// A partition beyond cylinder 1023 of a 255-head disk: its CHS fields are
// capped, so only the extended read can reach it.
TEST(MbrQemuEdges, BootsBeyondCylinder1023ThroughTheExtensions) {
  peers::TempDir dir("kvmbr");
  Disk d;
  d.heads = 255;
  d.sectors = 255ull * 63 * 1200;
  uint64_t start = 255ull * 63 * 1100;
  d.Entry(0, 0x00, 0x06, 63, 255 * 63 * 100);
  d.Entry(2, 0x80, 0x0C, start, 255 * 63 * 100);
  d.Probe(start);
  d.Write(dir / "hd.img");
  auto r = Boot(dir / "hd.img", d);
  ASSERT_FALSE(r.timed_out) << r.debug;
  EXPECT_EQ(r.guest_exit(), 0x31) << r.log;
  EXPECT_EQ(r.debug, "boot DL=80 SI=07DE DS=0000 ES=0000 SS=0000 entry=" + d.EntryHex(2) + "\n");
}

// No active entry: INT 18h, after which SeaBIOS boots the next device in its
// order, a floppy holding the probe (DL = 00h).
TEST(MbrQemuEdges, NoActiveEntryReachesInt18) {
  peers::TempDir dir("kvmbr");
  Disk d;
  d.Entry(0, 0x00, 0x06, 63, 16 * 63 * 20);
  d.Probe(63);
  d.Write(dir / "hd.img");
  auto probe = Load(KV_MBR_PROBE_BIN);
  {
    std::ofstream f(dir / "fd.img", std::ios::binary);
    f.write(reinterpret_cast<const char*>(probe.data()), 512);
  }
  fs::resize_file(dir / "fd.img", 1474560);
  peers::QemuOptions opt;
  opt.drives.push_back(HardDisk(dir / "hd.img", d));
  opt.drives.push_back({dir / "fd.img", peers::QemuDrive::Floppy});
  opt.boot = 'c';
  opt.extra_args = {"-boot", "order=ca"};
  opt.vga = false;
  auto r = peers::run_qemu(opt, 20s);
  ASSERT_FALSE(r.timed_out) << r.debug;
  EXPECT_EQ(r.debug.rfind("boot DL=00 ", 0), 0u) << r.debug;
}

struct Failing {
  const char* name;
  uint8_t status2;   // status of entry 2 (entry 1 is active)
  bool beyondEnd;    // the active partition starts past the disk's end
  bool unsigned_;    // its first sector lacks 55AAh
  const char* text;
};

class MbrQemuMessage : public ::testing::TestWithParam<Failing> {};

TEST_P(MbrQemuMessage, ShowsItsMessageAndHalts) {
  const Failing& c = GetParam();
  peers::TempDir dir("kvmbr");
  Disk d;
  uint64_t start = c.beyondEnd ? d.sectors + 1000 : 63;
  d.Entry(0, 0x80, 0x06, start, 16 * 63 * 20);
  d.Entry(1, c.status2, 0x06, 16 * 63 * 20, 16 * 63 * 20);
  if (!c.unsigned_) d.Probe(start < d.sectors ? start : 63);
  d.Write(dir / "hd.img");
  peers::QemuOptions opt;
  opt.drives.push_back(HardDisk(dir / "hd.img", d));
  peers::Qemu q(opt);
  EXPECT_TRUE(ScreenShows(q, c.text)) << QemuScreen(q);
  auto r = q.finish(500ms);
  EXPECT_TRUE(r.timed_out);  // halted for good, nothing booted
  EXPECT_EQ(r.debug, "");
}

INSTANTIATE_TEST_SUITE_P(Errors, MbrQemuMessage,
                         ::testing::Values(Failing{"TwoActive", 0x80, false, false, "Invalid partition table!"},
                                           Failing{"BadStatus", 0x01, false, false, "Invalid partition table!"},
                                           Failing{"ReadError", 0x00, true, false, "Error loading operating system!"},
                                           Failing{"NoSignature", 0x00, false, true, "Missing operating system!"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the bench: CHS fallback and retries ----

struct BenchCase {
  const char* name;
  bool extensions;
  unsigned failingAttempts;  // of the partition's first sector
  bool boots;
};

class MbrBench : public ::testing::TestWithParam<BenchCase> {};

TEST_P(MbrBench, ReadsWithRetries) {
  const BenchCase& c = GetParam();
  peers::TempDir dir("kvmbr");
  Disk d;
  d.Entry(0, 0x00, 0x06, 63, 16 * 63 * 20 - 63);
  d.Entry(1, 0x80, 0x06, 16 * 63 * 20, 16 * 63 * 20);
  d.Probe(16 * 63 * 20);
  d.Write(dir / "hd.img");
  vpc::Pc::Options o;
  vpc::DiskOptions hd;
  hd.path = (dir / "hd.img").string();
  hd.geometry = vpc::Geometry{100, 16, 63};
  hd.extensions = c.extensions;
  o.hard_disks.push_back(hd);
  o.budget = 50'000'000;
  vpc::Pc pc(o);
  if (c.failingAttempts) {
    vpc::InjectedError e;
    e.lba = 16 * 63 * 20;
    e.ops = vpc::kDiskRead;
    e.attempts = c.failingAttempts;
    pc.disks().inject_error(e);
  }
  auto r = pc.boot(0x80);
  if (c.boots) {
    ASSERT_EQ(r.outcome, vpc::Pc::Outcome::Exited) << r.message << pc.screen_text();
    EXPECT_EQ(r.exit_code, 0x31);
    EXPECT_EQ(pc.machine().debug_console(),
              "boot DL=80 SI=07CE DS=0000 ES=0000 SS=0000 entry=" + d.EntryHex(1) + "\n");
  } else {
    EXPECT_NE(r.outcome, vpc::Pc::Outcome::Exited);
    EXPECT_NE(pc.screen_text().find("Error loading operating system!"), std::string::npos) << pc.screen_text();
    EXPECT_EQ(pc.machine().debug_console(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, MbrBench,
                         ::testing::Values(BenchCase{"Extended", true, 0, true}, BenchCase{"Chs", false, 0, true},
                                           BenchCase{"ExtendedThirdTry", true, 2, true},
                                           BenchCase{"ChsThirdTry", false, 2, true},
                                           BenchCase{"ExtendedThreeFailures", true, 3, false},
                                           BenchCase{"ChsThreeFailures", false, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
