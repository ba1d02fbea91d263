// VALMORE.EXE in the bench: installed over CDROMDRV.SYS serving images made
// by genisoimage (and their High Sierra form), used by CDPROBE.COM through
// DOS, under both DOS layouts (3.31 and 6.22). Listings are checked against
// isoinfo -l, reads against the source files.
#include <gtest/gtest.h>

#include <sstream>

#include "isotree.h"
#include "vpc/fixture.h"

namespace {

struct Disc {
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<isotree::Entry>> listing;
  std::string iso, hs;
};

const Disc& TheDisc(int level) {
  static std::map<int, Disc> discs;
  static testsupport::ScratchDir scratch("valmore");
  auto it = discs.find(level);
  if (it != discs.end()) return it->second;
  Disc d;
  d.files = isotree::StandardFiles(level > 1);
  std::string src = scratch.file("src" + std::to_string(level));
  isotree::WriteTree(src, d.files);
  d.iso = scratch.file("l" + std::to_string(level) + ".iso");
  d.hs = scratch.file("l" + std::to_string(level) + ".hs");
  EXPECT_EQ(isotree::MakeIso(src, d.iso, level), "");
  EXPECT_EQ(isotree::MakeHighSierra(d.iso, d.hs), "");
  d.listing = isotree::Listing(d.iso);
  return discs[level] = d;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

std::string Dos(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

class Valmore : public vpc::PcTest {
 protected:
  // DOS version, images (the first served by unit 0, ...), CONFIG.SYS extra.
  void Boot(uint8_t major, uint8_t minor, const std::vector<std::string>& images, const std::string& driver_args = "",
            const std::string& extra = "LASTDRIVE=H\n") {
    dos_version(major, minor);
    std::string names;
    for (size_t i = 0; i < images.size(); ++i) {
      std::string n = "DISC" + std::to_string(i) + ".ISO";
      put(n, read_host(images[i]));
      names += " " + n;
    }
    put_file("CDROMDRV.SYS", CDROMDRV_SYS);
    put_file("VALMORE.EXE", VALMORE_EXE);
    put_file("CDPROBE.COM", CDPROBE_COM);
    config("DEVICE=CDROMDRV.SYS" + driver_args + names + "\n" + extra);
  }
  std::string Run(const std::string& prog, const std::string& args) {
    clear_out();
    auto r = run(prog, args);
    EXPECT_TRUE(r.ok()) << r.message;
    return out();
  }
  std::string Probe(const std::string& args) { return Run("CDPROBE.COM", args); }
  // The driver's control block, found by its signature.
  uint32_t Control() {
    for (const auto& d : dos().drivers()) {
      uint32_t base = uint32_t(d.segment) << 4;
      std::string img = mem_string(base, 0x4000);
      size_t at = img.find("CDDRVCTL");
      if (at != std::string::npos) return base + uint32_t(at);
    }
    ADD_FAILURE() << "no CDROMDRV control block";
    return 0;
  }
  // Control block fields (see tests/cdromdrv).
  uint32_t Ctl(size_t off) { return Control() + uint32_t(off); }
  static constexpr size_t kImage = 10, kChanged = 18, kForce = 26, kForceAnswer = 27, kForceStatus = 28,
                          kBadFirst = 30, kBadCount = 34, kReads = 38, kSectors = 42, kIoctls = 46, kMediaChecks = 50;
  uint32_t Counter(size_t off) {
    uint32_t v;
    auto b = memory(Ctl(off), 4);
    std::memcpy(&v, b.data(), 4);
    return v;
  }
  void Poke32(size_t off, uint32_t v) { machine().write(Ctl(off), &v, 4); }
  void Poke8(size_t off, uint8_t v) { machine().write(Ctl(off), &v, 1); }
  void Ticks(uint32_t add) {
    uint32_t t;
    machine().read(0x46C, &t, 4);
    t += add;
    machine().write(0x46C, &t, 4);
  }
  std::string Install(const std::string& args = "") { return Run("VALMORE.EXE", args); }
};

struct Layout {
  uint8_t major, minor;
  bool high_sierra;
};
class ValmoreDisc : public Valmore, public ::testing::WithParamInterface<std::tuple<int, Layout>> {};

TEST_P(ValmoreDisc, ListingsAndReadsEqualTheDisc) {
  auto [level, lay] = GetParam();
  const Disc& disc = TheDisc(level);
  Boot(lay.major, lay.minor, {lay.high_sierra ? disc.hs : disc.iso});
  std::string inst = Install();
  ASSERT_NE(inst.find("VALMORE Installed."), std::string::npos) << inst;
  ASSERT_NE(inst.find("  D:   QOLV-CDN  0\r\n"), std::string::npos) << inst;

  for (auto& [dir, entries] : disc.listing) {
    std::vector<std::string> got = Lines(Probe("L D:\\" + Dos(dir) + (dir.empty() ? "" : "\\") + "*.* 16"));
    std::vector<std::string> want;
    for (size_t i = 0; i < entries.size(); ++i) {
      const isotree::Entry& e = entries[i];
      if (dir.empty() && i < 2) continue;
      std::string name = e.name == "LONGNAMEFILE.TXT" ? "LONGNAME.FIL" : e.name;
      if (name.size() > 2 && name.back() == '.') name.pop_back();  // "NOEXT." on the disc
      uint8_t attr = uint8_t(((e.flags & 2) ? 0x10 : 0) | ((e.flags & 1) ? 0x02 : 0));
      char line[80];
      std::snprintf(line, sizeof line, "%s %02X %u %04X", name.c_str(), attr, e.size,
                    isotree::DosDate(e.year, e.month, e.day));
      want.push_back(line);
    }
    ASSERT_FALSE(got.empty()) << dir;
    EXPECT_EQ(got.back(), "END 18") << dir;
    got.pop_back();
    for (std::string& g : got) g = g.substr(0, g.rfind(' '));  // time: isoinfo shows none
    EXPECT_EQ(got, want) << dir;
  }

  for (auto& [name, data] : disc.files) {
    if (name.rfind("MANY/", 0) == 0 && name != "MANY/F123.TXT") continue;
    if (name == "SUB/LONGNAMEFILE.TXT") continue;  // not reachable by an 8.3 name
    for (unsigned chunk : {1u, 7u, 2047u, 2048u, 2049u, 8192u, 65535u}) {
      if (chunk < 2047 && data.size() > 10000) continue;
      std::string r = Probe("C D:\\" + Dos(name) + " " + std::to_string(chunk) + " OUT.BIN");
      ASSERT_EQ(r, "OK " + std::to_string(data.size()) + "\r\n") << name << " chunk " << chunk;
      ASSERT_TRUE(get("OUT.BIN") == data) << name << " chunk " << chunk;
    }
  }
  // Seeks, from the start and from the end.
  const std::string& mid = disc.files.at("D1/MID.TXT");
  std::string r = Probe("K D:\\D1\\MID.TXT SEEK.BIN");
  EXPECT_EQ(r, "OK 0:100 1:100 2047:100 2048:100 2049:100 4990:10 5000:0\r\n");
  EXPECT_TRUE(get("SEEK.BIN") == mid.substr(0, 100) + mid.substr(1, 100) + mid.substr(2047, 100) +
                                     mid.substr(2048, 100) + mid.substr(2049, 100) + mid.substr(4990, 10));
  expect_no_unknown_calls();
}

INSTANTIATE_TEST_SUITE_P(
    Discs, ValmoreDisc,
    ::testing::Combine(::testing::Values(1, 3), ::testing::Values(Layout{3, 31, false}, Layout{6, 22, false},
                                                                  Layout{6, 22, true}, Layout{3, 31, true})),
    [](const auto& info) {
      int level = std::get<0>(info.param);
      Layout lay = std::get<1>(info.param);
      return "Level" + std::to_string(level) + "Dos" + std::to_string(lay.major) + (lay.high_sierra ? "HighSierra" : "Iso");
    });

}  // namespace
