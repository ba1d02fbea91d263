// VALMORE.EXE in the bench: installed over CDROMDRV.SYS serving images made
// by genisoimage (and their High Sierra form), used by CDPROBE.COM through
// DOS, under both DOS layouts (3.31 and 6.22). Listings are checked against
// isoinfo -l, reads against the source files.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "isotree.h"
#include "vpc/fixture.h"

namespace {

using isotree::Disc;
const Disc& TheDisc(int level) { return isotree::StandardDisc(level); }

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

namespace {

class ValmoreLayout : public Valmore, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    Valmore::SetUp();
    options().check = true;  // offsets past FFFFh and ESP high halves are reported
    Boot(GetParam().major, GetParam().minor, {TheDisc(1).iso, TheDisc(1).hs}, " /N:1");
    std::string inst = Install();
    ASSERT_NE(inst.find("VALMORE Installed."), std::string::npos) << inst;
  }
};

TEST_P(ValmoreLayout, ExtensionServices) {
  const Disc& disc = TheDisc(1);
  std::vector<uint8_t> iso = isotree::ReadFile(disc.iso);
  // Drive count and letters, version, drive check.
  EXPECT_EQ(Probe("E 1500 0 0 0 0"), "1500 0001 0003 0000 0\r\n");
  EXPECT_EQ(Probe("E 150C 0 0 0 0").substr(5, 4), "0215");
  EXPECT_EQ(Probe("E 150B 3 0 0 0").substr(0, 10), "00FF ADAD ");
  EXPECT_EQ(Probe("E 150B 2 0 0 0").substr(0, 10), "0000 ADAD ");
  Probe("E 150D 0 0 0 0 LETTERS.BIN");
  EXPECT_EQ(uint8_t(get("LETTERS.BIN")[0]), 3);
  Probe("E 1501 0 0 0 0 DEVLIST.BIN");
  std::string dl = get("DEVLIST.BIN");
  EXPECT_EQ(dl[0], 0);  // unit
  uint16_t hoff = uint16_t(uint8_t(dl[1]) | uint8_t(dl[2]) << 8), hseg = uint16_t(uint8_t(dl[3]) | uint8_t(dl[4]) << 8);
  EXPECT_EQ(mem_string((uint32_t(hseg) << 4) + hoff + 10, 8), "QOLV-CDN");
  // Copyright, abstract and bibliography file names from the descriptor.
  const char* names[] = {"COPY.TXT", "ABS.TXT", "BIB.TXT"};
  for (int i = 0; i < 3; ++i) {
    std::string ax = "150" + std::to_string(2 + i);
    EXPECT_EQ(Probe("E " + ax + " 3 0 0 0 NAME.BIN").substr(20, 1), "0") << ax;
    std::string n = get("NAME.BIN");
    EXPECT_EQ(n.substr(0, 37), std::string(reinterpret_cast<char*>(iso.data()) + 16 * 2048 + 702 + 37 * i, 37)) << ax;
    EXPECT_EQ(n.substr(0, strlen(names[i])), names[i]);
    EXPECT_EQ(n[37], '\0');
  }
  // Volume descriptor against sector 16 of the image; DX=1 gives 00FFh.
  EXPECT_EQ(Probe("E 1505 3 0 0 0 VD.BIN").substr(0, 4), "0001");
  EXPECT_EQ(get("VD.BIN").substr(0, 2048), std::string(iso.begin() + 16 * 2048, iso.begin() + 17 * 2048));
  EXPECT_EQ(Probe("E 1505 3 1 0 0 -").substr(0, 4), "00FF");
  // Absolute read of two blocks from 18; of none; past the disc.
  EXPECT_EQ(Probe("E 1508 3 2 0 12 ABS.BIN").substr(0, 4), "0001");
  EXPECT_EQ(get("ABS.BIN").substr(0, 4096), std::string(iso.begin() + 18 * 2048, iso.begin() + 20 * 2048));
  EXPECT_EQ(Probe("E 1508 3 0 0 12 -").substr(0, 4), "0001");
  EXPECT_EQ(Probe("E 1508 3 1 0 FFFF -"), "0021 " + Probe("E 1508 3 1 0 FFFF -").substr(5, 14) + " 1\r\n");
  EXPECT_EQ(Probe("E 1502 2 0 0 0 -").substr(0, 4), "0015");  // C: is not ours
  // Directory entry against isoinfo's extents; the caller's path is kept.
  for (auto [dir, file] : {std::pair<std::string, std::string>{"D1", "MID.TXT"}, {"", "ONE.BIN"}, {"MANY", "F299.TXT"}}) {
    std::string path = "\\" + (dir.empty() ? "" : dir + "\\") + file;
    std::string r = Probe("E 150F 3 0 0 0 ENTRY.BIN " + path);
    EXPECT_EQ(r.substr(0, 4), "0001") << path << r;
    std::string e = get("ENTRY.BIN");
    uint32_t extent;
    std::memcpy(&extent, e.data() + 1, 4);
    uint32_t want = 0;
    for (auto& x : disc.listing.at(dir))
      if (x.name == file) want = x.extent;
    EXPECT_EQ(extent, want) << path;
  }
  EXPECT_EQ(Probe("E 150F 3 0 0 0 - \\D1\\").substr(0, 4), "0002");
  EXPECT_EQ(Probe("E 150F 3 0 0 0 - \\NODIR\\X.TXT").substr(0, 4), "0003");
  EXPECT_EQ(Probe("E 15FE 3 0 0 0 -").substr(0, 4), "0001");
  // The pass-through request: the driver's media-changed answer.
  EXPECT_EQ(Probe("M 3"), "ANSWER 01 STATUS 0100 CF 0\r\n");
  // Other AH=11h and AH=15h work on C: is not taken.
  EXPECT_EQ(Probe("G C:\\CDPROBE.COM"), "ATTR 20\r\n");
  expect_no_unknown_calls();
}

TEST_P(ValmoreLayout, DirectoriesAttributesAndSpace) {
  EXPECT_EQ(Probe("G D:\\SUB"), "ATTR 10\r\n");
  EXPECT_EQ(Probe("G D:\\ONE.BIN"), "ATTR 0\r\n");
  EXPECT_EQ(Probe("G D:\\NOSUCH"), "ERR 2\r\n");
  EXPECT_EQ(Probe("G D:\\NODIR\\X"), "ERR 3\r\n");
  EXPECT_EQ(Probe("H D:\\D1\\D2 D"), "CWD D1\\D2\r\n");
  // Relative to the current directory, and back up.
  EXPECT_EQ(Probe("G D:D3"), "ATTR 10\r\n");
  EXPECT_EQ(Probe("H D:.. D"), "CWD D1\r\n");
  EXPECT_EQ(Probe("H D:\\ONE.BIN D"), "ERR 3\r\n");
  EXPECT_EQ(Probe("H D:\\ D"), "CWD \r\n");
  std::vector<uint8_t> iso = isotree::ReadFile(TheDisc(1).iso);
  uint32_t blocks = uint32_t(iso.size() / 2048);
  char want[40];
  std::snprintf(want, sizeof want, "0001 0000 0800 %04X\r\n", blocks);
  EXPECT_EQ(Probe("D D"), want);
  // Volume label: attribute 08h, also for a path below the root.
  EXPECT_EQ(Lines(Probe("L D:\\*.* 8"))[0], "DATA 08 0 0000 0000");
  EXPECT_EQ(Lines(Probe("L D:\\SUB\\*.* 8"))[0], "DATA 08 0 0000 0000");
  // Opening a directory, writing, creating: refused.
  EXPECT_EQ(Probe("C D:\\SUB 100 X.BIN"), "ERR 2 at 0\r\n");
  EXPECT_EQ(Probe("L D:\\NODIR\\*.* 16"), "END 3\r\n");
  EXPECT_EQ(Probe("L D:\\NOSUCH.* 16"), "END 2\r\n");
}

TEST_P(ValmoreLayout, ReadErrorsAndMediaChange) {
  // A sector that cannot be read: the read fails with "not ready", DOS
  // error 15h, not with old bytes.
  std::string before = Probe("C D:\\D1\\MID.TXT 8192 OUT.BIN");
  ASSERT_EQ(before, "OK 5000\r\n");
  uint32_t extent = 0;
  for (auto& x : TheDisc(1).listing.at("D1"))
    if (x.name == "MID.TXT") extent = x.extent;
  Poke32(kBadFirst, extent + 1);
  Poke32(kBadCount, 1);
  EXPECT_EQ(Probe("C D:\\D1\\MID.TXT 8192 OUT.BIN"), "ERR 21 at 0\r\n");
  EXPECT_EQ(Probe("C D:\\D1\\MID.TXT 2048 OUT.BIN"), "ERR 21 at 2048\r\n");
  Poke32(kBadCount, 0);

  // No media check within 128 ticks of the last access, one after.
  uint32_t checks = Counter(kMediaChecks);
  Ticks(100);
  Probe("G D:\\ONE.BIN");
  EXPECT_EQ(Counter(kMediaChecks), checks);
  Ticks(200);
  Probe("G D:\\ONE.BIN");
  EXPECT_EQ(Counter(kMediaChecks), checks + 1);

  // A disc swap: the driver answers "changed" once; after an idle time the
  // new disc is seen. Unit 0 serves image 1 (the High Sierra form).
  Poke8(kImage, 1);
  Poke8(kChanged, 0xFF);
  Ticks(129);
  EXPECT_EQ(Probe("C D:\\SUB\\README.TXT 100 OUT.BIN"), "OK 9\r\n");
  // A driver that does not know (0), or answers with an error: read again.
  for (auto [answer, status] : {std::pair<uint8_t, uint16_t>{0, 0x0100}, {1, 0x8102}}) {
    Poke8(kForce, 1);
    Poke8(kForceAnswer, answer);
    machine().write(Ctl(kForceStatus), &status, 2);
    uint32_t sectors = Counter(kSectors);
    Ticks(129);
    Probe("G D:\\ONE.BIN");
    EXPECT_GT(Counter(kSectors), sectors) << int(answer) << " " << status;
  }
  Poke8(kForce, 0);
  // The pass-through request with a "changed" answer makes the next access
  // read the descriptor again, at once.
  Poke8(kChanged, 0xFF);
  EXPECT_EQ(Probe("M 3").substr(0, 9), "ANSWER FF");
  uint32_t sectors = Counter(kSectors);
  Probe("G D:\\ONE.BIN");
  EXPECT_GT(Counter(kSectors), sectors);
  // A disc that cannot be read at all: "not ready" on path calls.
  Poke32(kBadFirst, 16);
  Poke32(kBadCount, 1);
  Poke8(kChanged, 0xFF);
  Ticks(129);
  EXPECT_EQ(Probe("G D:\\ONE.BIN"), "ERR 21\r\n");
  EXPECT_EQ(Probe("E 150B 3 0 0 0").substr(0, 4), "0000");
}

// Calls that are not ours reach the handler before VALMORE (the bench's,
// which changes nothing) with the registers as they were issued.
TEST_P(ValmoreLayout, CallsNotOursGoOnUnchanged) {
  for (const char* ax : {"1234", "1120", "1102", "1104"}) {
    std::string out = Probe(std::string("E ") + ax + " 1111 2222 0 0");
    SCOPED_TRACE(ax);
    ASSERT_GE(out.size(), 19u) << out;
    EXPECT_EQ(out.substr(0, 4), ax);
    EXPECT_EQ(out.substr(10, 9), "1111 2222");
  }
}

TEST_P(ValmoreLayout, RealModeLimitsKept) {
  Probe("L D:\\MANY\\*.* 16");
  Probe("C D:\\BIG.BIN 65535 OUT.BIN");
  Probe("K D:\\D1\\MID.TXT SEEK.BIN");
  Probe("E 150F 3 0 0 0 ENTRY.BIN \\D1\\MID.TXT");
  std::string v;
  for (const std::string& s : machine().check_violations()) v += s + "\n";
  EXPECT_EQ(v, "");
}

INSTANTIATE_TEST_SUITE_P(Dos, ValmoreLayout, ::testing::Values(Layout{3, 31, false}, Layout{6, 22, false}),
                         [](const auto& info) { return "Dos" + std::to_string(info.param.major); });

}  // namespace

namespace {

class ValmoreInstall : public Valmore {
 protected:
  uint32_t CdsEntry(unsigned drive) {
    vpc::Far lol = dos().list_of_lists();
    auto p = memory(lol.linear() + 0x16, 4);
    uint32_t base = (uint32_t(p[2] | p[3] << 8) << 4) + uint32_t(p[0] | p[1] << 8);
    return base + drive * (options().dos_major >= 4 ? 88u : 81u);
  }
  uint16_t CdsFlags(unsigned drive) {
    auto b = memory(CdsEntry(drive) + 0x43, 2);
    return uint16_t(b[0] | b[1] << 8);
  }
  std::string CdsPath(unsigned drive) { return mem_string(CdsEntry(drive), 9).c_str(); }
  bool Resident() {
    for (const vpc::Mcb& b : mcbs())
      if (b.name == "VALMORE") return true;
    return false;
  }
  // Nothing left claimed or hooked after a failed installation.
  void ExpectNothingLeft(vpc::Far vec2f) {
    for (unsigned d = 3; d < 8; ++d) EXPECT_EQ(CdsFlags(d) & 0x8000, 0) << d;
    EXPECT_TRUE(machine().vector(0x2F) == vec2f);
    EXPECT_FALSE(Resident());
    EXPECT_EQ(exit_code(), 1);
  }
};

TEST_F(ValmoreInstall, DriveAssignment) {
  const std::string iso = TheDisc(1).iso;
  Boot(6, 22, {iso, iso, iso});
  std::string out = Install();
  EXPECT_NE(out.find("VALMORE Installed.\r\n  Drives Assigned\r\nDrive  Driver   Unit\r\n"
                     "  D:   QOLV-CDN  0\r\n  E:   QOLV-CDN  1\r\n  F:   QOLV-CDN  2\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(CdsPath(4), "\\\\E.\\B.");
  EXPECT_EQ(CdsFlags(4), 0xC080);
  EXPECT_EQ(Probe("E 1500 0 0 0 0"), "1500 0003 0003 0000 0\r\n");
  // A second copy refuses.
  out = Install();
  EXPECT_NE(out.find("VALMORE or MSCDEX is already installed.  VALMORE can't install."), std::string::npos) << out;
  EXPECT_EQ(exit_code(), 1);
}

TEST_F(ValmoreInstall, LetterUnitAndCount) {
  const std::string iso = TheDisc(1).iso;
  Boot(3, 31, {iso, iso, iso});
  std::string out = Install("/d:qolv-cdn,f,1,2");
  EXPECT_NE(out.find("  F:   QOLV-CDN  1\r\n  G:   QOLV-CDN  2\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("  H:"), std::string::npos) << out;
  EXPECT_EQ(Probe("G G:\\SUB"), "ATTR 10\r\n");
  EXPECT_EQ(CdsFlags(3) & 0x8000, 0);
}

TEST_F(ValmoreInstall, DriverNameEndsAtTheNextSwitch) {
  // "/D:CDA/D:CDB,F": two options without a blank between them.
  const std::string iso = TheDisc(1).iso;
  dos_version(6, 22);
  put("A.ISO", read_host(iso));
  put("B.ISO", read_host(iso));
  put_file("CDROMDRV.SYS", CDROMDRV_SYS);
  put_file("VALMORE.EXE", VALMORE_EXE);
  put_file("CDPROBE.COM", CDPROBE_COM);
  config("DEVICE=CDROMDRV.SYS /D:CDA A.ISO\nDEVICE=CDROMDRV.SYS /D:CDB B.ISO\nLASTDRIVE=H\n");
  std::string out = Install("/D:CDA/D:CDB,F");
  EXPECT_NE(out.find("  D:   CDA       0\r\n  F:   CDB       0\r\n"), std::string::npos) << out;
}

TEST_F(ValmoreInstall, TwoDriversAndTheTenDriveLimit) {
  const std::string iso = TheDisc(1).iso;
  std::vector<std::string> eight(8, iso);
  dos_version(6, 22);
  std::string names, four;
  for (int i = 0; i < 8; ++i) {
    put("D" + std::to_string(i) + ".ISO", read_host(iso));
    names += " D" + std::to_string(i) + ".ISO";
    if (i < 4) four += " D" + std::to_string(i) + ".ISO";
  }
  put_file("CDROMDRV.SYS", CDROMDRV_SYS);
  put_file("VALMORE.EXE", VALMORE_EXE);
  put_file("CDPROBE.COM", CDPROBE_COM);
  config("DEVICE=CDROMDRV.SYS /D:CDA" + names + "\nDEVICE=CDROMDRV.SYS /D:CDB" + four + "\nLASTDRIVE=Z\n");
  std::string out = Install("/D:CDA /D:CDB");
  // Twelve units: the first ten get drives, the second driver's follow the first's.
  EXPECT_NE(out.find("  K:   CDA       7\r\n  L:   CDB       0\r\n  M:   CDB       1\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("  N:"), std::string::npos) << out;
  EXPECT_EQ(Probe("E 1500 0 0 0 0"), "1500 000A 0003 0000 0\r\n");
  EXPECT_EQ(Probe("C M:\\ONE.BIN 10 OUT.BIN"), "OK 1\r\n");
}

TEST_F(ValmoreInstall, FailuresLeaveNothingBehind) {
  const std::string iso = TheDisc(1).iso;
  struct Case {
    std::string name, args, message;
    uint8_t major = 6, minor = 22;
    std::string extra = "LASTDRIVE=H\n";
    uint16_t sda = 0;
    bool take_d_e = false;
  } cases[] = {
      {"letters", "", "\r\nNeed More Drive Letters.  VALMORE can't install.\r\n", 6, 22, "LASTDRIVE=E\n", 0, true},
      {"letters after one", "", "\r\nNeed More Drive Letters.  VALMORE can't install.\r\n", 6, 22, "LASTDRIVE=D\n"},
      {"too high", "/D:QOLV-CDN,Z", "\r\nNeed More Drive Letters.  VALMORE can't install.\r\n"},
      {"units", "/D:QOLV-CDN,,5", "\r\nUnits specified don't exist.  VALMORE can't install.\r\n"},
      {"driver", "/D:NOSUCH", "Can't open CD driver NOSUCH  \r\n  VALMORE can't install.\r\n"},
      {"dos", "", "\r\nMust be DOS 3.3 - 7.xx.  VALMORE can't install.\r\n", 3, 20},
      {"sda", "", "\r\nDOS swappable data area not where this DOS version keeps it.  VALMORE can't install.\r\n",
       6, 22, "LASTDRIVE=H\n", 0x0340},
      {"slots", "/D:A /D:B /D:C /D:D /D:E /D:F /D:G /D:H /D:I /D:J /D:K",
       "\r\nAt most 10 /D: options.  VALMORE can't install.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    options().dos_sda_offset = c.sda;
    Boot(c.major, c.minor, {iso, iso}, "", c.extra);
    vpc::Far vec = machine().vector(0x2F);
    if (c.take_d_e) {
      uint16_t phys = 0x4000;
      machine().write(CdsEntry(3) + 0x43, &phys, 2);
      machine().write(CdsEntry(4) + 0x43, &phys, 2);
    }
    std::string out = Install(c.args);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    if (c.take_d_e) {
      EXPECT_EQ(CdsFlags(3), 0x4000);
      EXPECT_EQ(CdsFlags(4), 0x4000);
      machine().write(CdsEntry(3) + 0x43, "\0\0", 2);
      machine().write(CdsEntry(4) + 0x43, "\0\0", 2);
    }
    ExpectNothingLeft(vec);
    EXPECT_EQ(CdsPath(3), "D:\\");
  }
}

// A program that ends with files open on a redirector drive: DOS closes
// them through the redirector, and the SFT entries come back.
TEST_F(ValmoreInstall, ProcessEndClosesRemoteFiles) {
  Boot(6, 22, {TheDisc(1).iso}, "", "LASTDRIVE=H\nFILES=8\n");
  ASSERT_NE(Install().find("VALMORE Installed."), std::string::npos);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(Probe("O D:\\ONE.BIN"), "OPEN 5\r\n") << i;
  EXPECT_EQ(Probe("C D:\\ONE.BIN 10 OUT.BIN"), "OK 1\r\n");
}

TEST_F(ValmoreInstall, UninstallWithAndWithoutAnotherHook) {
  Boot(6, 22, {TheDisc(1).iso});
  vpc::Far vec = machine().vector(0x2F);
  ASSERT_NE(Install().find("VALMORE Installed."), std::string::npos);
  EXPECT_EQ(Probe("G D:\\ONE.BIN"), "ATTR 0\r\n");
  // Another program hooks INT 2Fh after VALMORE: /U refuses and all keeps working.
  put_file("HOOK2F.COM", HOOK2F_COM);
  run("HOOK2F.COM");
  std::string out = Install("/U");
  EXPECT_EQ(out, "\r\nVALMORE can't un-install.\r\n");
  EXPECT_EQ(exit_code(), 1);
  EXPECT_EQ(Probe("G D:\\ONE.BIN"), "ATTR 0\r\n");
  EXPECT_TRUE(Resident());
  // A fresh machine without the other hook: /U removes it.
  reset();
  Boot(3, 31, {TheDisc(1).iso});
  vec = machine().vector(0x2F);
  ASSERT_NE(Install().find("VALMORE Installed."), std::string::npos);
  out = Install("-u");
  EXPECT_EQ(out, "\r\nVALMORE un-installed and memory freed.\r\n");
  EXPECT_EQ(exit_code(), 0);
  EXPECT_TRUE(machine().vector(0x2F) == vec);
  EXPECT_FALSE(Resident());
  EXPECT_EQ(CdsFlags(3), 0);
  EXPECT_EQ(CdsPath(3), "D:\\");
  // A second /U finds nothing; a driver name holding -U asks for /U too.
  EXPECT_EQ(Install("/U"), "\r\nVALMORE can't un-install.\r\n");
  EXPECT_EQ(Install("/D:CD-U1"), "\r\nVALMORE can't un-install.\r\n");
  // And it installs again.
  EXPECT_NE(Install().find("  D:   QOLV-CDN  0\r\n"), std::string::npos);
  EXPECT_EQ(Probe("G D:\\ONE.BIN"), "ATTR 0\r\n");
}

}  // namespace

namespace {

// Malformed discs in the real program: every call answers, nothing faults,
// nothing outside the program's buffers changes (the program keeps running
// through all of them).
TEST_F(Valmore, MalformedDiscs) {
  std::vector<uint8_t> good = isotree::ReadFile(TheDisc(1).iso);
  auto rd32 = [&](const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at] | v[at + 1] << 8 | v[at + 2] << 16 | uint32_t(v[at + 3]) << 24);
  };
  auto wr = [](std::vector<uint8_t>& v, size_t at, uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
  };
  const size_t pvd = 16 * 2048, root = pvd + 156, rootdir = size_t(rd32(good, root + 2)) * 2048;
  struct Case {
    std::string name;
    std::function<void(std::vector<uint8_t>&)> edit;
    std::string listing;  // the listing's last line
  } cases[] = {
      {"block size 0", [&](auto& v) { wr(v, pvd + 128, 0, 2); }, "END 2"},
      {"block size 512", [&](auto& v) { wr(v, pvd + 128, 512, 2); }, "END 2"},
      {"block size 4096", [&](auto& v) { wr(v, pvd + 128, 4096, 2); }, "END 2"},
      {"short record", [&](auto& v) { v[rootdir + 68] = 20; }, "END 2"},
      {"record past its block", [&](auto& v) { v[rootdir + 68] = 250; wr(v, rootdir + 68 + 250 - 250, 250, 1); }, ""},
      {"name past its record", [&](auto& v) { v[rootdir + 68 + 32] = 220; }, "END 2"},
      {"extents beyond the volume",
       [&](auto& v) {
         for (size_t off = 68; v[rootdir + off]; off += v[rootdir + off]) {
           wr(v, rootdir + off + 2, 0x7FFFFF00u, 4);
           wr(v, rootdir + off + 10, 0xFFFFFFF0u, 4);
         }
       },
       ""},
      {"root of 4 GB", [&](auto& v) { wr(v, root + 10, 0xFFFFFFFFu, 4); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    std::vector<uint8_t> img = good;
    c.edit(img);
    std::string path = temp() / "bad.iso";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
    Boot(6, 22, {path});
    ASSERT_NE(Install().find("VALMORE Installed."), std::string::npos);
    std::vector<std::string> l = Lines(Probe("L D:\\*.* 16"));
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.back().substr(0, 4), "END ");
    if (!c.listing.empty()) {
      EXPECT_EQ(l.back(), c.listing);
    }
    for (const std::string& line : l)
      if (line.rfind("END", 0) != 0 && line.find(" 10 ") == std::string::npos) {
        std::string name = line.substr(0, line.find(' '));
        // Names read from file data taken for directory records may hold
        // anything; only plain ones make a command line.
        if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") != std::string::npos) continue;
        std::string r = Probe("C D:\\" + name + " 8192 OUT.BIN");
        EXPECT_TRUE(r.rfind("OK ", 0) == 0 || r.rfind("ERR ", 0) == 0) << r;
      }
    Probe("G D:\\SUB\\README.TXT");
    Probe("E 150F 3 0 0 0 - \\SUB\\README.TXT");
    Probe("E 1502 3 0 0 0 -");
    // Still serving: the presence check answers.
    EXPECT_NE(Install().find("already installed"), std::string::npos);
  }
}

}  // namespace

namespace {

// Figures for docs/valmore-benchmarks.md: CD sectors read (READ LONG
// sectors the driver was asked for) against the least the disc's layout
// allows, the resident size, and the resident stack's high-water mark.
TEST_F(Valmore, Benchmark) {
  const Disc& disc = TheDisc(1);
  Boot(6, 22, {disc.iso});
  ASSERT_NE(Install().find("VALMORE Installed."), std::string::npos);
  auto sectors = [&](const std::string& cmd) {
    uint32_t before = Counter(kSectors);
    Probe(cmd);
    return Counter(kSectors) - before;
  };
  auto blocks = [](uint64_t bytes) { return uint32_t((bytes + 2047) / 2048); };
  std::printf("| work | sectors read | least possible |\n|---|---|---|\n");
  uint32_t first = sectors("G D:\\ONE.BIN");
  std::printf("| first access (volume descriptor, root) | %u | 2 |\n", first);
  uint32_t deep = sectors("C D:\\D1\\D2\\D3\\D4\\D5\\D6\\LEAF.TXT 2048 OUT.BIN");
  std::printf("| open and read a 1-block file 7 directories deep, cold | %u | 7 |\n", deep);
  uint32_t again = sectors("C D:\\D1\\D2\\D3\\D4\\D5\\D6\\LEAF.TXT 2048 OUT.BIN");
  std::printf("| the same again (directories cached, data block still buffered) | %u | 0 |\n", again);
  EXPECT_EQ(again, 0u);
  uint32_t many = disc.listing.at("MANY").size();
  uint32_t list = sectors("L D:\\MANY\\*.* 16");
  uint32_t many_blocks = 0;
  for (auto& e : disc.listing.at(""))
    if (e.name == "MANY") many_blocks = blocks(e.size);
  std::printf("| listing of a directory of %u entries in %u blocks (root block to find it, then its blocks) | %u | %u |\n",
              many, many_blocks, list, many_blocks + 1);
  EXPECT_LE(list, many_blocks + 1);
  size_t big = disc.files.at("BIG.BIN").size();
  for (unsigned chunk : {65535u, 8192u, 2048u, 2049u}) {
    uint32_t n = sectors("C D:\\BIG.BIN " + std::to_string(chunk) + " OUT.BIN");
    double per_mb = n * 1048576.0 / double(big);
    std::printf("| read %zu bytes in chunks of %u | %u (%.1f per MB) | %u (512.0 per MB; 1 less when the last block is still buffered) |\n",
                big, chunk, n, per_mb, blocks(big));
    EXPECT_LE(n, blocks(big) + 2) << chunk;
  }
  uint32_t small = sectors("C D:\\D1\\MID.TXT 7 OUT.BIN");
  std::printf("| open (its directory block) and read a 5,000-byte file in chunks of 7 | %u | 4 |\n", small);
  EXPECT_LE(small, 4u);

  // Resident size: the memory block VALMORE keeps, PSP included.
  uint32_t kept = 0;
  for (const vpc::Mcb& b : mcbs())
    if (b.name == "VALMORE") kept = uint32_t(b.size) * 16;
  std::string syms = testsupport::Run("nm " + std::string(VALMORE_ELF));
  auto sym = [&](const std::string& name) {
    size_t at = syms.find(" " + name + "\n");
    if (at == std::string::npos) return 0u;
    size_t line = syms.rfind('\n', at);
    return unsigned(std::stoul(syms.substr(line == std::string::npos ? 0 : line + 1, 8), nullptr, 16));
  };
  unsigned brk = sym("__break"), top = sym("cd_stack_area") + sym("cd_stack_slice");
  // The stack's room begins at the start code's data; nothing else may lie
  // between it and the stack proper.
  unsigned area = sym("_rt_msg386"), slice = top - area;
  {
    std::istringstream in(syms);
    std::string line;
    std::set<std::string> between;
    while (std::getline(in, line)) {
      unsigned at = unsigned(std::stoul(line.substr(0, 8), nullptr, 16));
      if (line.size() > 11 && at > area && at < top) between.insert(line.substr(11));
    }
    EXPECT_EQ(between, (std::set<std::string>{"_rt_msgmem", "_rt_psp", "_rt_cmdtail", "__bss_start", "__init_array_start",
                                               "__init_array_end", "cd_stack_area"}));
  }
  std::printf("\nresident: %u bytes for one drive (%u of code, data and stack from the PSP on, %u per drive)\n", kept,
              brk, kept - ((brk + 15) & ~15u));
  // The stack's high-water mark after everything above (it starts zeroed).
  uint16_t seg = 0;
  for (const vpc::Mcb& b : mcbs())
    if (b.name == "VALMORE") seg = b.data();
  Probe("L D:\\D1\\D2\\D3\\D4\\D5\\D6\\*.* 16");
  Probe("E 150F 3 0 0 0 - \\D1\\D2\\D3\\D4\\D5\\D6\\LEAF.TXT");
  std::vector<uint8_t> st = memory((uint32_t(seg) << 4) + area, slice);
  size_t used = slice;
  for (size_t i = 0; i < st.size() && st[i] == 0; ++i) --used;
  std::printf("stack: %zu of %u bytes used\n", used, slice);
  EXPECT_LE(used + 256, slice);  // room for interrupts of other programs
  EXPECT_LE(kept, 8080u);  // one drive: 8,080 bytes, under the 8 KB aimed at (docs/valmore-benchmarks.md)
}

}  // namespace
