// The boot manager end to end: BMTEST.EXE installs a menu in the bench by
// key scripts (MBR track with an undo journal, a type-20h partition beyond
// cylinder 1023, a floppy), and KORVANE.EXE one made on its own screens
// through its main menu's install item; then QEMU with its own SeaBIOS boots each disk
// image, the kernel's menu chain-boots a probe boot sector placed in a FAT
// partition, and the probe's report (DL, the swap hook's answer, the memory
// size, the waiting keys) tells what the kernel prepared. sfdisk and
// fsck.fat judge the tables and file systems afterwards. The menu bytes
// and the installed sectors are laid out and parsed here by their offsets,
// not through the program's structures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "kv/bootmenu.h"
#include "peers.h"
#include "render.h"
#include "testsupport/shell.h"
#include "vpc/fixture.h"

namespace {

using namespace std::chrono_literals;

std::string Sh(const std::string& command) { return testsupport::Run(command, nullptr, true); }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint32_t Le(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(s[at + i]);
  return v;
}
void PutLe(std::string& s, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + i] = char(v >> (8 * i));
}

// Table entry slot (0-3) of a table sector: its type, start and size.
void TableEntry(std::string& sec, int slot, uint8_t type, uint32_t start, uint32_t size) {
  size_t e = 0x1BE + 16 * size_t(slot);
  sec[e + 4] = char(type);
  PutLe(sec, e + 8, start, 4);
  PutLe(sec, e + 12, size, 4);
}

// ---- the menu, laid out by offsets ----

struct TestItem {
  std::string name;
  uint8_t drive = 0x80, partition = 1;
  std::vector<uint16_t> keys;
  std::string password;  // empty: none
  std::vector<std::pair<uint8_t, uint8_t>> hidden;
  uint8_t keep = 0, hideSame = 0, neverSwap = 0;
};

struct TestMenu {
  uint8_t remember = 0, defaultItem = 1;
  int16_t countdown = 0;
  std::string password;
  std::vector<TestItem> items;
};

void PutPassword(std::string& s, size_t at, const std::string& pw, uint8_t key) {
  if (pw.empty()) return;
  uint8_t typed[11] = {};
  std::memcpy(typed, pw.data(), pw.size());
  uint8_t form[11];
  kv::ScramblePassword(typed, key, form);
  s.replace(at, 11, reinterpret_cast<char*>(form), 11);
  s[at + 11] = char(key);
}

std::string MenuBytes(const TestMenu& m) {
  std::string s(37 + 15 * 106, '\0');
  s[4] = char(m.remember);
  s[5] = char(m.defaultItem);
  s[6] = char(m.items.size());
  PutLe(s, 7, uint16_t(m.countdown), 2);
  PutPassword(s, 17, m.password, 0xA7);
  for (size_t i = 0; i < m.items.size(); ++i) {
    const TestItem& it = m.items[i];
    size_t b = 37 + 106 * i;
    s.replace(b, it.name.size(), it.name);
    s[b + 16] = char(it.drive);
    s[b + 17] = char(it.partition);
    PutLe(s, b + 18, uint32_t(it.keys.size()), 2);
    for (size_t k = 0; k < it.keys.size(); ++k) PutLe(s, b + 20 + 2 * k, it.keys[k], 2);
    PutPassword(s, b + 40, it.password, uint8_t(0x31 + i));
    for (size_t k = 0; k < it.hidden.size(); ++k) {
      s[b + 52 + 2 * k] = char(it.hidden[k].first);
      s[b + 53 + 2 * k] = char(it.hidden[k].second);
    }
    s[b + 94] = char(it.keep);
    s[b + 95] = char(it.hideSame);
    s[b + 98] = char(it.neverSwap);
  }
  return s;
}

// ---- disk images ----

constexpr uint32_t kSec = 512;

// A FAT16 file system of `sectors` sectors with the probe's code in its
// boot sector (tag at 3Fh), hidden sectors = start.
std::string ProbeFat(const std::string& dir, uint32_t start, uint32_t sectors, char tag) {
  std::string f = dir + "/fat.img";
  std::remove(f.c_str());
  std::string o = Sh("mkfs.fat -F 16 -C -h " + std::to_string(start) + " -S 512 " + f + " " +
                     std::to_string(sectors / 2));
  std::string fat = ReadFile(f);
  EXPECT_EQ(fat.size(), size_t(sectors / 2) * 1024) << o;
  std::string probe = ReadFile(PROBE_BIN);
  fat.replace(0, 3, probe, 0, 3);
  fat.replace(0x3E, 0x1FE - 0x3E, probe, 0x3E, 0x1FE - 0x3E);
  fat[0x3F] = tag;
  return fat;
}

struct PartitionSpec {
  uint32_t start, sectors;
  uint8_t type;
  char tag;  // 0: no file system
};

// A disk image of `total` sectors with an MBR table of the partitions (first
// sector's code empty) and a probe FAT in each tagged partition.
std::string MakeDisk(const std::string& dir, uint64_t total, const std::vector<PartitionSpec>& partitions) {
  std::string img = dir + "/disk.img";
  std::remove(img.c_str());
  Sh("truncate -s " + std::to_string(total * kSec) + " " + img);
  std::string script = "label: dos\n";
  for (const PartitionSpec& p : partitions) {
    char line[128];
    std::snprintf(line, sizeof line, "start=%u,size=%u,type=%x\n", p.start, p.sectors, p.type);
    script += line;
  }
  std::ofstream(dir + "/layout.sfd") << script;
  std::string o = Sh("sfdisk -q --wipe never " + img + " < " + dir + "/layout.sfd");
  EXPECT_EQ(o, "");
  for (const PartitionSpec& p : partitions) {
    if (!p.tag) continue;
    std::string fat = ProbeFat(dir, p.start, p.sectors, p.tag);
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(uint64_t(p.start) * kSec));
    f.write(fat.data(), std::streamsize(fat.size()));
  }
  return img;
}

// fsck.fat -n of the partition's file system.
std::string Fsck(const std::string& dir, const std::string& img, const PartitionSpec& p) {
  std::string f = dir + "/check.img";
  Sh("dd if=" + img + " of=" + f + " bs=512 skip=" + std::to_string(p.start) + " count=" +
     std::to_string(p.sectors) + " status=none");
  return Sh("fsck.fat -n " + f);
}

// The two FAT16 primaries most tests boot (tags 1 and 2).
const std::vector<PartitionSpec> kTwoFats = {{2048, 40960, 0x06, '1'}, {43008, 40960, 0x06, '2'}};

// ---- the bench and QEMU ----

class BootTest : public vpc::PcTest {
 protected:
  std::string dir() { return temp().string(); }

  // The two FAT primaries on a 64 MB disk, attached as the next hard disk:
  // the bench's image file.
  std::string TwoFatDisk(const std::string& name = "hd0.img") {
    std::string img = MakeDisk(dir(), 130 * 16 * 63, kTwoFats);
    return hard_disk(name, ReadFile(img), vpc::Geometry{130, 16, 63});
  }

  // BMTEST.EXE with the menu and the key script; the disks are attached by
  // the caller.
  void Install(const TestMenu& menu, const std::string& script) {
    put("MENU.BIN", MenuBytes(menu));
    put_file("BMTEST.EXE", BMTEST_EXE);
    keys(script);
    auto r = run("BMTEST.EXE");
    if (!r.ok()) pc().screenshot(dir() + "/../bmtest-failed.png");
    ASSERT_TRUE(r.ok()) << r.message;
    reset();  // the image files hold every write now
  }

  // Boots the image in QEMU; returns the probe's line (or what came). The
  // wait ends as soon as the line comes; it is long because QEMU emulates
  // slowly on a loaded machine.
  std::string Boot(const std::vector<peers::QemuDrive>& drives, char boot, const std::vector<std::string>& keys = {},
                   std::optional<peers::Picture>* shot = nullptr, std::chrono::milliseconds wait = 60s) {
    peers::QemuOptions o;
    o.drives = drives;
    o.boot = boot;
    peers::Qemu q(o);
    if (shot || !keys.empty()) {
      std::this_thread::sleep_for(1500ms);
      if (shot) *shot = q.screendump();
      for (const std::string& k : keys) {
        q.sendkey(k);
        std::this_thread::sleep_for(300ms);
      }
    }
    q.wait_for("\n", wait);
    auto r = q.finish(wait < 5s ? wait : 5s);
    return r.debug;
  }
};

peers::QemuDrive Hd(const std::string& img, unsigned c, unsigned h, unsigned s) {
  peers::QemuDrive d;
  d.image = img;
  d.cyls = c;
  d.heads = h;
  d.secs = s;
  d.translation = "none";
  d.read_only = false;
  return d;
}

// The installed sectors: the loader's fields, the kept table, the magic,
// the code and the hook as built.
void ExpectInstalled(const std::string& disk, uint64_t lba, bool mbrTrack, const std::string& before0) {
  std::string loader = ReadFile(LOADER_BIN), code = ReadFile(IMAGE_CODE), hook = ReadFile(HOOK_BIN);
  std::string s = disk.substr(lba * kSec, kSec);
  ASSERT_EQ(s.size(), kSec);
  uint32_t codeSectors = uint32_t((code.size() + 174 + 511) / 512);
  EXPECT_TRUE(s.substr(0, 0x0F) == loader.substr(0, 0x0F)) << "loader head";
  EXPECT_TRUE(s.substr(0x1A, 0x1A0 - 0x1A) == loader.substr(0x1A, 0x1A0 - 0x1A)) << "loader code and texts";
  EXPECT_EQ(uint8_t(s[0x0F]), codeSectors);
  EXPECT_EQ(uint8_t(s[0x10]), 12);
  EXPECT_EQ(Le(s, 0x16, 4), lba + 1);
  if (mbrTrack) EXPECT_TRUE(s.substr(0x1A0) == before0.substr(0x1A0, 0x60)) << "bytes 1A0h-1FFh not kept";
  else EXPECT_TRUE(s.substr(0x1A0, 0x5E) == std::string(0x5E, '\0')) << "bytes 1A0h-1FDh not zero";
  EXPECT_EQ(Le(s, 0x1FE, 2), 0xAA55u);
  std::string data = disk.substr((lba + 1) * kSec, 12 * kSec);
  EXPECT_TRUE(data.substr(0, 9) == std::string("Korvane.\0", 9)) << "magic";
  std::string codeOnDisk = disk.substr((lba + 13) * kSec, codeSectors * kSec);
  std::string want = code + hook;
  want.resize(codeSectors * kSec, '\0');
  EXPECT_TRUE(codeOnDisk == want) << "code sectors differ";
}

TestMenu TwoFatItems() {
  TestMenu m;
  m.countdown = 0;
  m.defaultItem = 2;
  TestItem a;
  a.name = "First FAT";
  a.partition = 1;
  a.hideSame = 1;
  TestItem b = a;
  b.name = "Second FAT";
  b.partition = 2;
  m.items = {a, b};
  return m;
}


// The installer's keys to the MBR track of the one hard disk with an undo
// journal: the target menu, "install?", "journal?", its name, "go on?", the
// final box.
const char kMbrKeys[] =
    "{wait 1s}2{wait 1s}y{wait 1s}y{wait 1s}UNDO.DAT{enter}{wait 2s}y{wait 2s} {wait 1s}";

// The menu's title cells at row 4 from column 21, "激 活 選 單", 15
// blanks, "檔 案 系 統" (Big5, glyphs of the kernel's table) in attribute 1Fh,
// pixel for pixel against the screen dump; blanks are all background.
std::string TitleDifference(const peers::Picture& pic) {
  static const char title[] = "\xBF\x45 \xAC\xA1 \xBF\xEF \xB3\xE6               \xC0\xC9 \xAE\xD7 \xA8\x74 \xB2\xCE";
  auto glyphs = kvtest::load_glyphs(KERNEL_GLYPHS_BIN);
  kvtest::Screen want;
  want.glyphs = &glyphs;
  std::vector<std::pair<int, int>> cells;  // glyph cells (x, half)
  int x = 21;
  for (const char* p = title; *p;) {
    if (uint8_t(*p) >= 0xA1) {
      want.big5(x, 4, uint8_t(p[0]), uint8_t(p[1]), 0x1F, 0x1F);
      cells.push_back({x, 0});
      cells.push_back({x + 1, 1});
      x += 2;
      p += 2;
    } else {
      ++x;
      ++p;
    }
  }
  std::vector<uint8_t> noFont(4096, 0);
  std::vector<int> px = want.pixels(noFont.data());
  for (auto [cx, half] : cells)
    for (int r = 0; r < 19; ++r)
      for (int b = 0; b < 8; ++b) {
        unsigned X = unsigned(cx * 8 + b), Y = unsigned(4 * 19 + r);
        int got = kvtest::colour_index(pic.at(X, Y));
        if (got != px[Y * 640 + X])
          return "cell " + std::to_string(cx) + " row " + std::to_string(r) + " pixel " + std::to_string(b) +
                 ": want " + std::to_string(px[Y * 640 + X]) + ", got " + std::to_string(got);
      }
  return "";
}

// An extended partition whose one EBR links back to itself: every walk of
// the chain must stop there.
const PartitionSpec kLoopExtended = {90000, 20000, 0x05, 0};
void LoopTheChain(const std::string& img) {
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  std::string ebr(512, '\0');
  ebr[0x1BE + 4] = 0x06;  // a logical drive 2048 sectors in
  PutLe(ebr, 0x1BE + 8, 2048, 4);
  PutLe(ebr, 0x1BE + 12, 4096, 4);
  ebr[0x1CE + 4] = 0x05;  // the link: the same EBR again
  PutLe(ebr, 0x1CE + 8, 0, 4);
  PutLe(ebr, 0x1CE + 12, 8192, 4);
  ebr[0x1FE] = char(0x55);
  ebr[0x1FF] = char(0xAA);
  f.seekp(std::streamoff(uint64_t(kLoopExtended.start) * kSec));
  f.write(ebr.data(), 512);
}

// The MBR track of the one hard disk, with an undo journal: the loader's
// fields, the kept bytes 1A0h-1FFh, the magic, the code and hook; KORVANE
// /undo gives back every byte. Booted with the count-down 0, the default
// item 2 comes up at once, made the only active primary with the other FAT
// primary hidden, while the walks of a looping extended chain (un-hide all,
// a hidden list naming logical partition 9) stop.
TEST_F(BootTest, MbrTrackInstallBootsTheDefaultAtOnceAndUndoRestoresTheDisk) {
  std::vector<PartitionSpec> partitions = kTwoFats;
  partitions.push_back(kLoopExtended);
  std::string img = MakeDisk(dir(), 130 * 16 * 63, partitions);
  LoopTheChain(img);
  hard_disk("hd0.img", ReadFile(img), vpc::Geometry{130, 16, 63});
  std::string hd = (temp() / "hd0.img").string();
  std::string before = ReadFile(hd);
  TestMenu menu = TwoFatItems();
  menu.items[1].hidden = {{0x80, 9}};
  Install(menu, kMbrKeys);
  std::string after = ReadFile(hd);
  ExpectInstalled(after, 0, true, before);
  EXPECT_NE(after, before);
  ASSERT_TRUE(exists("UNDO.DAT"));
  std::string booted = dir() + "/booted.img";
  peers::write_file(booted, after);

  put_file("KORVANE.EXE", KORVANE_EXE);
  keys("{wait 1s} ");
  auto r = run("KORVANE.EXE", "/undo UNDO.DAT");
  ASSERT_TRUE(r.ok()) << r.message;
  reset();
  EXPECT_TRUE(ReadFile(hd) == before) << "the undo journal did not restore the disk";

  std::string line = Boot({Hd(booted, 130, 16, 63)}, 'c');
  EXPECT_NE(line.find("probe 2 dl=80 swap=-- mem=027F keys=\n"), std::string::npos) << line;
  std::string d = Sh("sfdisk -d " + booted);
  EXPECT_NE(d.find("start=        2048, size=       40960, type=16\n"), std::string::npos) << d;
  EXPECT_NE(d.find("start=       43008, size=       40960, type=6, bootable"), std::string::npos) << d;
  for (const PartitionSpec& p : kTwoFats) EXPECT_EQ(Fsck(dir(), booted, p).find("ERROR"), std::string::npos);
}

// The same install through KORVANE.EXE's own screens: an item for the second
// FAT primary added with the disk and partition lists, G to the MBR track
// with an undo journal, Q leaving the menu unsaved. The installer runs in
// another code segment than the code image it copies: the disk holds the
// loader, the kept bytes, the magic, the code and the hook as built, and the
// one item boots at once.
TEST_F(BootTest, MainMenuInstallToTheMbrTrackBoots) {
  std::string hd = TwoFatDisk();
  floppy("fd0.img", std::string(1474560, '\0'));
  std::string before = ReadFile(hd);
  put_file("KORVANE.EXE", KORVANE_EXE);
  keys(std::string("{wait 1s} {wait 1s}") +                                    // the about box
       "a{wait 1s}{home}{down}{enter}{wait 1s}"  // hard disk 1 (the floppy's row first)
       "{home}{down}{down}{enter}{wait 1s}"       // the free row before the FATs, FAT 1, FAT 2
       "Second{enter}{wait 1s}"                   // the item's name
       "g" + kMbrKeys +                           // the MBR track, as above
       "q{wait 1s}y{wait 1s} {wait 1s}");         // out, the menu not saved
  auto r = run("KORVANE.EXE");
  if (!r.ok()) pc().screenshot(dir() + "/../korvane-install-failed.png");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_NE(out().find("Bye Bye!"), std::string::npos) << out();
  reset();
  std::string after = ReadFile(hd);
  ExpectInstalled(after, 0, true, before);
  EXPECT_TRUE(exists("UNDO.DAT"));

  std::string line = Boot({Hd(hd, 130, 16, 63)}, 'c');
  EXPECT_NE(line.find("probe 2 dl=80 swap=-- mem=027F keys=\n"), std::string::npos) << line;
  for (const PartitionSpec& p : kTwoFats) EXPECT_EQ(Fsck(dir(), hd, p).find("ERROR"), std::string::npos);
}

// A waiting menu: its title glyphs on QEMU's screen are the kernel's; Down
// and Enter boot item 2, which is remembered as the new default in the
// first data sector (the last-choice byte). A default that cannot be
// booted stops the count-down.
TEST_F(BootTest, DownAndEnterBootTheSecondItemAndRememberIt) {
  std::string hd = TwoFatDisk();
  TestMenu menu = TwoFatItems();
  menu.countdown = -1;
  menu.defaultItem = 1;
  menu.remember = 1;
  menu.items[0].keep = menu.items[1].keep = 1;
  menu.items[0].hideSame = menu.items[1].hideSame = 0;
  Install(menu, kMbrKeys);
  std::string installed = ReadFile(hd);
  EXPECT_EQ(uint8_t(installed[kSec + 9 + 5]), 1);
  std::optional<peers::Picture> shot;
  std::string line = Boot({Hd(hd, 130, 16, 63)}, 'c', {"down", "ret"}, &shot);
  EXPECT_NE(line.find("probe 2 dl=80 swap=-- mem=027F keys=\n"), std::string::npos) << line;
  ASSERT_TRUE(shot && shot->valid() && shot->width == 640);
  EXPECT_EQ(TitleDifference(*shot), "");
  // The bottom title line fills row 24 exactly: its first and last cells
  // are blanks on red.
  for (unsigned cx : {0u, 79u})
    for (unsigned y = 24 * 19; y < 25 * 19; ++y)
      for (unsigned x = cx * 8; x < cx * 8 + 8; ++x)
        ASSERT_EQ(kvtest::colour_index(shot->at(x, y)), 4) << "cell " << cx << " of row 24";
  std::string booted = ReadFile(hd);
  EXPECT_EQ(uint8_t(booted[kSec + 9 + 5]), 2) << "last choice";

  // A default item whose partition does not exist (partition 3) cannot be
  // booted now: the count-down of 0 is switched off and the menu waits,
  // where Enter on it does nothing and item 2 boots.
  std::string broken = installed;
  broken[kSec + 0x2E + 17] = 3;
  PutLe(broken, kSec + 9 + 7, 0, 2);
  std::string copy = dir() + "/copy.img";
  peers::write_file(copy, broken);
  line = Boot({Hd(copy, 130, 16, 63)}, 'c', {"ret", "down", "ret"});
  EXPECT_NE(line.find("probe 2 dl=80"), std::string::npos) << line;
  // The flags stay as they were (keep), nothing hidden.
  std::string d = Sh("sfdisk -d " + hd);
  EXPECT_NE(d.find("start=        2048, size=       40960, type=6\n"), std::string::npos) << d;
  EXPECT_NE(d.find("start=       43008, size=       40960, type=6\n"), std::string::npos) << d;
}

// Seven items with default 7: the window shows items 3-7 with the bar on
// item 7 at row 15 (its background cyan, the rows above blue); the
// count-down of 3 seconds then boots it.
TEST_F(BootTest, SevenItemsShowTheLastFiveWithTheDefaultAtTheBottom) {
  std::string hd = TwoFatDisk();
  TestMenu menu = TwoFatItems();
  menu.items[0].hideSame = menu.items[1].hideSame = 0;
  while (menu.items.size() < 7) menu.items.push_back(menu.items[0]);
  for (size_t i = 0; i < 7; ++i) menu.items[i].name = "Item " + std::to_string(i + 1);
  menu.items[6].partition = 2;
  menu.defaultItem = 7;
  menu.countdown = 3;
  Install(menu, kMbrKeys);
  std::optional<peers::Picture> shot;
  std::string line = Boot({Hd(hd, 130, 16, 63)}, 'c', {}, &shot);
  ASSERT_TRUE(shot && shot->valid() && shot->width == 640);
  for (int row : {7, 9, 11, 13, 15})
    EXPECT_EQ(kvtest::colour_index(shot->at(14 * 8, unsigned(row * 19 + 18))), row == 15 ? 3 : 1) << "row " << row;
  EXPECT_NE(line.find("probe 2 dl=80"), std::string::npos) << line;
}

// Item 1 asks its password: a wrong one, the message, then the right one
// boots it; Esc at the prompt goes back to the menu, where item 2 (no
// password) boots.
TEST_F(BootTest, PasswordWrongThenRightAndEscBackToTheMenu) {
  std::string hd = TwoFatDisk();
  TestMenu menu = TwoFatItems();
  menu.countdown = -1;
  menu.defaultItem = 1;
  menu.items[0].password = "secret";
  Install(menu, kMbrKeys);
  std::string installed = ReadFile(hd);
  // The stored form is not the password in any reversible form: the
  // password's letters do not appear in the item's 11 bytes.
  EXPECT_EQ(installed.substr(kSec + 9 + 37 + 40, 11).find("secret"), std::string::npos);
  std::string copy = dir() + "/copy.img";
  peers::write_file(copy, installed);
  std::string line = Boot({Hd(hd, 130, 16, 63)}, 'c',
                          {"ret", "w", "r", "o", "n", "g", "ret", "spc", "s", "e", "c", "r", "e", "t", "ret"});
  EXPECT_NE(line.find("probe 1 dl=80"), std::string::npos) << line;
  line = Boot({Hd(copy, 130, 16, 63)}, 'c', {"ret", "esc", "down", "ret"});
  EXPECT_NE(line.find("probe 2 dl=80"), std::string::npos) << line;
}

// A hidden primary is shown again at every start unless F9 switched that
// off for this start; a menu whose header breaks the rules (16 items, a
// count-down of -5, default item 20) is clamped by the kernel and waits.
TEST_F(BootTest, F9KeepsHiddenPartitionsHiddenAndABrokenMenuIsClamped) {
  std::vector<PartitionSpec> partitions = kTwoFats;
  partitions[0].type = 0x16;  // hidden FAT16
  std::string img = MakeDisk(dir(), 130 * 16 * 63, partitions);
  std::string hd = hard_disk("hd0.img", ReadFile(img), vpc::Geometry{130, 16, 63});
  TestMenu menu = TwoFatItems();
  menu.countdown = -1;
  menu.items[0].hideSame = menu.items[1].hideSame = 0;
  menu.items[0].keep = menu.items[1].keep = 1;
  Install(menu, kMbrKeys);
  std::string installed = ReadFile(hd);
  std::string copy = dir() + "/copy.img";
  peers::write_file(copy, installed);
  // F9 once (un-hiding off for this start), then Enter on item 2.
  std::string line = Boot({Hd(hd, 130, 16, 63)}, 'c', {"f9", "ret"});
  EXPECT_NE(line.find("probe 2 dl=80"), std::string::npos) << line;
  EXPECT_NE(Sh("sfdisk -d " + hd).find("start=        2048, size=       40960, type=16\n"), std::string::npos);
  // F9 twice: on again; the hidden primary is shown.
  line = Boot({Hd(copy, 130, 16, 63)}, 'c', {"f9", "f9", "ret"});
  EXPECT_NE(line.find("probe 2 dl=80"), std::string::npos) << line;
  EXPECT_NE(Sh("sfdisk -d " + copy).find("start=        2048, size=       40960, type=6\n"), std::string::npos);

  // The header as a careless file would have it, written into the installed
  // data sector: the kernel cuts the count to 15, the count-down to -1 (it
  // waits) and the default to none; Enter boots item 1.
  std::string broken = installed;
  broken[kSec + 9 + 5] = 20;
  broken[kSec + 9 + 6] = 16;
  PutLe(broken, kSec + 9 + 7, uint16_t(-5), 2);
  peers::write_file(copy, broken);
  line = Boot({Hd(copy, 130, 16, 63)}, 'c', {"ret"});
  EXPECT_NE(line.find("probe 1 dl=80"), std::string::npos) << line;
}

// A table with two extended entries: the kernel, like the program, takes
// the first one. Logical partition 5 is the first chain's drive (tag X, not
// the second chain's Y), and the un-hiding at start shows the first chain's
// hidden drive and leaves the second chain alone.
TEST_F(BootTest, TheFirstOfTwoExtendedEntriesIsTheChain) {
  std::string img = MakeDisk(dir(), 130 * 16 * 63, {kTwoFats[0]});
  std::string mbr = ReadFile(img).substr(0, kSec);
  TableEntry(mbr, 1, 0x05, 50000, 45000);
  TableEntry(mbr, 2, 0x05, 100000, 45000);
  std::vector<std::pair<uint32_t, std::pair<uint8_t, char>>> chains = {{50000, {0x16, 'X'}}, {100000, {0x16, 'Y'}}};
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.write(mbr.data(), kSec);
    for (auto& [at, what] : chains) {
      std::string ebr(kSec, '\0');
      TableEntry(ebr, 0, what.first, 63, 40960);
      ebr[0x1FE] = char(0x55);
      ebr[0x1FF] = char(0xAA);
      f.seekp(std::streamoff(uint64_t(at) * kSec));
      f.write(ebr.data(), kSec);
      std::string fat = ProbeFat(dir(), at + 63, 40960, what.second);
      f.seekp(std::streamoff(uint64_t(at + 63) * kSec));
      f.write(fat.data(), std::streamsize(fat.size()));
    }
  }
  std::string hd = hard_disk("hd0.img", ReadFile(img), vpc::Geometry{130, 16, 63});
  TestMenu menu = TwoFatItems();
  menu.items[0].hideSame = menu.items[1].hideSame = 0;
  menu.items[1].partition = 5;
  Install(menu, kMbrKeys);
  ExpectInstalled(ReadFile(hd), 0, true, mbr);
  std::string line = Boot({Hd(hd, 130, 16, 63)}, 'c');
  EXPECT_NE(line.find("probe X dl=80"), std::string::npos) << line;
  std::string after = ReadFile(hd);
  EXPECT_EQ(uint8_t(after[50000 * kSec + 0x1BE + 4]), 0x06) << "the first chain's drive is shown";
  EXPECT_EQ(uint8_t(after[100000 * kSec + 0x1BE + 4]), 0x16) << "the second chain is not walked";
}

// Logical drives behind an EBR that holds no drive (the first logical drive
// deleted, its EBR left linking on) are numbered as the program's list
// numbers them: partition 5 is the first EBR with a drive (tag X), and the
// hidden list's partition 6 is the drive after it (Y), not X.
TEST_F(BootTest, LogicalDrivesBehindAnEmptyEbrKeepTheListsNumbers) {
  std::string img = MakeDisk(dir(), 130 * 16 * 63, {kTwoFats[0]});
  const uint32_t ext = 50000;
  std::string mbr = ReadFile(img).substr(0, kSec);
  TableEntry(mbr, 1, 0x05, ext, 60000);
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.write(mbr.data(), kSec);
    // The empty first EBR, then X at 60000 and Y at 90000.
    struct Ebr {
      uint32_t at;
      char tag;  // 0: no drive
      uint32_t next;
    } ebrs[] = {{ext, 0, 60000}, {60000, 'X', 90000}, {90000, 'Y', 0}};
    for (const Ebr& b : ebrs) {
      std::string ebr(kSec, '\0');
      if (b.tag) TableEntry(ebr, 0, 0x06, 63, 20000);
      if (b.next) TableEntry(ebr, 1, 0x05, b.next - ext, 20000);
      ebr[0x1FE] = char(0x55);
      ebr[0x1FF] = char(0xAA);
      f.seekp(std::streamoff(uint64_t(b.at) * kSec));
      f.write(ebr.data(), kSec);
      if (!b.tag) continue;
      std::string fat = ProbeFat(dir(), b.at + 63, 20000, b.tag);
      f.seekp(std::streamoff(uint64_t(b.at + 63) * kSec));
      f.write(fat.data(), std::streamsize(fat.size()));
    }
  }
  std::string before = ReadFile(img);
  std::string hd = hard_disk("hd0.img", before, vpc::Geometry{130, 16, 63});
  TestMenu menu = TwoFatItems();
  menu.items[0].hideSame = menu.items[1].hideSame = 0;
  menu.items[1].partition = 5;
  menu.items[1].hidden = {{0x80, 6}};
  Install(menu, kMbrKeys);
  std::string line = Boot({Hd(hd, 130, 16, 63)}, 'c');
  EXPECT_NE(line.find("probe X dl=80"), std::string::npos) << line;
  std::string after = ReadFile(hd);
  EXPECT_EQ(after.substr(ext * kSec, kSec), before.substr(ext * kSec, kSec)) << "the empty EBR is left alone";
  EXPECT_EQ(uint8_t(after[60000 * kSec + 0x1BE + 4]), 0x06) << "X, the booted drive, is shown";
  EXPECT_EQ(uint8_t(after[90000 * kSec + 0x1BE + 4]), 0x16) << "Y is hidden";
}

// A floppy install: its 41 sectors cross tracks, heads and a cylinder (18
// sectors a track, 2 heads); booted from the floppy, the menu's count-down
// of 2 seconds runs out and boots the hard disk's item with DL = 80h.
TEST_F(BootTest, FloppyInstallBootsTheHardDisk) {
  std::string hd = TwoFatDisk();
  std::string fd = floppy("fd0.img", std::string(1474560, '\0'));
  TestMenu menu = TwoFatItems();
  menu.defaultItem = 1;
  menu.countdown = 2;
  Install(menu, "{wait 1s}3{wait 1s}1{enter}{wait 1s}y{wait 2s} {wait 1s}");
  std::string f = ReadFile(fd);
  ExpectInstalled(f, 0, false, "");
  EXPECT_EQ(uint8_t(f[0x11]), 0) << "drive field of a floppy";
  EXPECT_EQ(Le(f, 0x12, 2), 0u);
  EXPECT_EQ(uint8_t(f[0x14]), 0);
  EXPECT_EQ(uint8_t(f[0x15]), 2);
  peers::QemuDrive fl;
  fl.image = fd;
  fl.kind = peers::QemuDrive::Floppy;
  fl.read_only = false;
  std::string line = Boot({fl, Hd(hd, 130, 16, 63)}, 'a');
  EXPECT_NE(line.find("probe 1 dl=80 swap=-- mem=027F keys=\n"), std::string::npos) << line;
}

// An item on the second hard disk: the kernel leaves the swap hook in the
// top kilobyte and boots with DL = 80h; the probe sees the hook's swap on,
// INT 12h one KB lower and the item's typed-ahead keys. The item's
// never-swap byte keeps the hook away; a menu of one item boots at once.
TEST_F(BootTest, ItemOnTheSecondDiskBootsThroughTheDriveSwap) {
  std::string img = MakeDisk(dir(), 130 * 16 * 63, kTwoFats);
  std::string before = ReadFile(img);
  hard_disk("hd0.img", before, vpc::Geometry{130, 16, 63});
  std::string hd0 = (temp() / "hd0.img").string();
  PartitionSpec other = {2048, 40960, 0x06, 'B'};
  std::string img1 = MakeDisk(dir(), 130 * 16 * 63, {other});
  hard_disk("hd1.img", ReadFile(img1), vpc::Geometry{130, 16, 63});
  std::string hd1 = (temp() / "hd1.img").string();
  TestMenu menu = TwoFatItems();
  menu.defaultItem = 2;
  menu.items[1].drive = 0x81;
  menu.items[1].partition = 1;
  menu.items[1].keys = {0x1C0D, 0x3920};
  Install(menu, "{wait 1s}2{wait 1s}{enter}{wait 1s}y{wait 1s}n{wait 2s} {wait 1s}");
  ExpectInstalled(ReadFile(hd0), 0, true, before);
  std::string installed = ReadFile(hd0), second = ReadFile(hd1);
  std::string line = Boot({Hd(hd0, 130, 16, 63), Hd(hd1, 130, 16, 63)}, 'c');
  EXPECT_NE(line.find("probe B dl=80 swap=01 mem=027E keys=1C0D,3920,\n"), std::string::npos) << line;
  EXPECT_NE(Sh("sfdisk -d " + hd1).find("type=6, bootable"), std::string::npos);

  // The same item with its never-swap byte set boots without the hook,
  // with its own drive in DL.
  std::string copy0 = dir() + "/copy0.img", copy1 = dir() + "/copy1.img";
  installed[kSec + 0x2E + 106 + 98] = 1;
  peers::write_file(copy0, installed);
  peers::write_file(copy1, second);
  line = Boot({Hd(copy0, 130, 16, 63), Hd(copy1, 130, 16, 63)}, 'c');
  EXPECT_NE(line.find("probe B dl=81 swap=-- mem=027F keys=1C0D,3920,\n"), std::string::npos) << line;

  // With one item there is no menu: the count-down of -1 does not wait.
  installed[kSec + 9 + 6] = 1;
  PutLe(installed, kSec + 9 + 7, uint16_t(-1), 2);
  peers::write_file(copy0, installed);
  line = Boot({Hd(copy0, 130, 16, 63), Hd(copy1, 130, 16, 63)}, 'c');
  EXPECT_NE(line.find("probe 1 dl=80 swap=-- mem=027F keys=\n"), std::string::npos) << line;

  // The one item on an empty entry gets the error line (white, row 21), not
  // a boot of the table's own sector.
  installed[kSec + 0x2E + 17] = 3;
  peers::write_file(copy0, installed);
  std::optional<peers::Picture> shot;
  line = Boot({Hd(copy0, 130, 16, 63), Hd(copy1, 130, 16, 63)}, 'c', {}, &shot, 1s);
  EXPECT_EQ(line.find("probe"), std::string::npos) << line;
  ASSERT_TRUE(shot && shot->valid() && shot->width == 640);
  EXPECT_EQ(kvtest::colour_index(shot->at(17 * 8, 21 * 19 + 18)), 15);
}

// A 9 GB disk (sparse): the kernel goes to a new type-20h partition at the
// end of the free space below the second FAT partition, beyond cylinder
// 1023, with the MBR code rebuilt; the MBR code, the loader and the kernel
// read by the extensions, and the item beyond cylinder 1023 boots.
TEST_F(BootTest, PartitionBeyondCylinder1023OnANineGigabyteDisk) {
  constexpr uint32_t kCyl = 255 * 63;
  const uint64_t total = uint64_t(1175) * kCyl;
  PartitionSpec low = {63, kCyl * 2 - 63, 0x06, '1'};
  PartitionSpec high = {1100 * kCyl, 2 * kCyl, 0x0E, '2'};
  std::string img = MakeDisk(dir(), total, {low, high});
  std::string hd = hard_disk("hd0.img", "", vpc::Geometry{1175, 255, 63});
  Sh("cp --sparse=always " + img + " " + hd);
  options().hard_disks.back().sectors = total;
  TestMenu menu = TwoFatItems();
  menu.items[0].hideSame = menu.items[1].hideSame = 0;
  menu.defaultItem = 2;
  // Partition, the free row, "at the back", install, no journal, the box.
  Install(menu, "{wait 1s}1{wait 2s}{down}{enter}{wait 1s}2{enter}{wait 1s}y{wait 1s}n{wait 3s} {wait 1s} {wait 1s}");
  std::string d = Sh("sfdisk -d " + hd);
  uint32_t start = 1099 * kCyl;
  char want[128];
  std::snprintf(want, sizeof want, "start=    %8u, size=       %5u, type=20, bootable", start, kCyl);
  EXPECT_NE(d.find(want), std::string::npos) << d;
  std::ifstream f(hd, std::ios::binary);
  std::string loader(kSec, '\0');
  f.seekg(std::streamoff(uint64_t(start) * kSec));
  f.read(loader.data(), kSec);
  EXPECT_EQ(Le(loader, 0x12, 2), 1099u);
  EXPECT_EQ(Le(loader, 0x16, 4), start + 1);
  peers::QemuDrive q = Hd(hd, 0, 0, 0);
  q.translation = "lba";
  std::string line = Boot({q}, 'c');
  EXPECT_NE(line.find("probe 2 dl=80"), std::string::npos) << line;
  EXPECT_EQ(Fsck(dir(), hd, high).find("ERROR"), std::string::npos);
}

// An OS/2 HPFS item on a logical partition (type 07h, "OS2" at bytes 3-5 of
// its boot sector): the kernel writes the drive (24h), the partition's start
// LBA (hidden sectors, 1Ch) and its drive letter (25h): one FAT primary and
// one FAT logical drive before it make it 81h (D:).
TEST_F(BootTest, Os2BootSectorGetsItsDriveLetterAndStart) {
  const std::vector<PartitionSpec> partitions = {{2048, 20480, 0x06, '1'},
                                   {24576, 60000, 0x05, 0},
                                   {26624, 20480, 0x06, '5'},
                                   {49152, 20480, 0x07, '6'}};
  std::string img = MakeDisk(dir(), 130 * 16 * 63, partitions);
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(uint64_t(49152) * kSec + 3));
    f.write("OS2", 3);
  }
  std::string hd = hard_disk("hd0.img", ReadFile(img), vpc::Geometry{130, 16, 63});
  TestMenu menu = TwoFatItems();
  menu.items[1].partition = 6;
  menu.items[0].hideSame = menu.items[1].hideSame = 0;
  Install(menu, kMbrKeys);
  std::string line = Boot({Hd(hd, 130, 16, 63)}, 'c');
  EXPECT_NE(line.find("probe 6 dl=80 swap=-- mem=027F keys=\nbs 8081 0000C000\n"), std::string::npos) << line;
}

// Partition targets: an existing type-0Ah partition becomes the kernel's
// type-20h partition and the active one; a free space of exactly the one
// cylinder the kernel needs is taken whole, without the front/back question;
// lower-case "lilo" at offset 5 of the target brings the foreign-loader
// question, and No leaves the disk as it was.
TEST_F(BootTest, PartitionTargetsTypeChangeExactFitAndForeignLoader) {
  struct Case {
    const char* what;
    std::vector<PartitionSpec> partitions;
    bool lilo;
    const char* keys;
    uint32_t target;  // 0: nothing written
  };
  const Case cases[] = {
      {"type 0Ah", {{63, 10017, 0x06, 0}, {10080, 20160, 0x0A, 0}}, false,
       "{wait 1s}1{wait 2s}{down}{enter}{wait 1s}y{wait 1s}n{wait 2s} {wait 1s} {wait 1s}", 10080},
      {"one free cylinder", {{63, 10017, 0x06, 0}, {11088, 20160, 0x06, 0}}, false,
       "{wait 1s}1{wait 2s}{down}{enter}{wait 1s}y{wait 1s}n{wait 2s} {wait 1s} {wait 1s}", 10080},
      {"lilo", {{63, 10017, 0x06, 0}, {10080, 20160, 0x0A, 0}}, true,
       "{wait 1s}1{wait 2s}{down}{enter}{wait 1s}n{wait 1s} {wait 1s} {wait 1s}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options().hard_disks.clear();
    std::string img = MakeDisk(dir(), 130 * 16 * 63, c.partitions);
    if (c.lilo) {
      std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(uint64_t(10080) * kSec + 5));
      f.write("lilo", 4);
    }
    std::string before = ReadFile(img);
    std::string hd = hard_disk("hd0.img", before, vpc::Geometry{130, 16, 63});
    Install(TwoFatItems(), c.keys);
    std::string after = ReadFile(hd);
    if (!c.target) {
      EXPECT_TRUE(after == before) << "the disk was changed";
      continue;
    }
    ExpectInstalled(after, c.target, false, "");
    char want[96];
    std::snprintf(want, sizeof want, "start=       %5u, size=       %5u, type=20, bootable", c.target,
                  c.partitions[1].type == 0x0A ? 20160u : 1008u);
    std::string d = Sh("sfdisk -d " + hd);
    EXPECT_NE(d.find(want), std::string::npos) << want << "\n" << d;
  }
}

// The loader alone, as sector 0 of a 1,100-cylinder disk, with the kernel's
// sectors laid out here where its fields point: by CHS when the cylinder
// word is 03FEh (the run crosses into cylinder 1023: track, head and
// cylinder wrap), by the extensions when it is 0400h.
TEST_F(BootTest, LoaderReadsByChsBelowCylinder1024AndByLbaFromThere) {
  std::string loader = ReadFile(LOADER_BIN), code = ReadFile(IMAGE_CODE), hook = ReadFile(HOOK_BIN);
  std::string data = ReadFile(IMAGE_DATA);
  ASSERT_EQ(data.size(), 5961u);
  TestMenu menu = TwoFatItems();
  menu.defaultItem = 1;
  std::string cfg = MenuBytes(menu);
  cfg[0] = char(0x80);
  cfg[1] = char(0xFF);
  data.replace(9, cfg.size(), cfg);
  data.resize(12 * kSec, '\0');
  std::string kernel = code + hook;
  kernel.resize((kernel.size() + kSec - 1) / kSec * kSec, '\0');
  struct Case {
    uint32_t cyl, head, sector;
  };
  for (Case c : {Case{1022, 15, 50}, Case{1024, 3, 7}}) {
    SCOPED_TRACE(c.cyl);
    std::string img = MakeDisk(dir(), 1100 * 16 * 63, {kTwoFats[0]});
    uint32_t lba = (c.cyl * 16 + c.head) * 63 + c.sector - 1;
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    std::string s0(kSec, '\0');
    f.read(s0.data(), kSec);
    s0.replace(0, 0x1A0, loader, 0, 0x1A0);
    s0[0x0F] = char(kernel.size() / kSec);
    s0[0x10] = 12;
    s0[0x11] = char(0x80);
    // Only the fields of the path the loader must take are right: the other
    // path would read sector 0 and miss the magic.
    bool chs = c.cyl < 1024;
    PutLe(s0, 0x12, c.cyl, 2);
    s0[0x14] = char(chs ? c.head : 0);
    s0[0x15] = char(chs ? c.sector : 1);
    PutLe(s0, 0x16, chs ? 0 : lba, 4);
    f.seekp(0);
    f.write(s0.data(), kSec);
    f.seekp(std::streamoff(uint64_t(lba) * kSec));
    f.write(data.data(), std::streamsize(data.size()));
    f.write(kernel.data(), std::streamsize(kernel.size()));
    f.close();
    std::string line = Boot({Hd(img, 1100, 16, 63)}, 'c');
    EXPECT_NE(line.find("probe 1 dl=80 swap=-- mem=027F keys=\n"), std::string::npos) << line;
  }
}

// The MBR track is refused ("no room", the disk unchanged) when track 0 is
// not free or too short for the kernel's sectors; one sector per track
// more is enough.
TEST_F(BootTest, MbrTrackRefusedUnlessTrackZeroIsFreeAndLongEnough) {
  const uint32_t sectors = uint32_t((ReadFile(IMAGE_CODE).size() + 174 + 511) / 512) + 13;
  struct Case {
    const char* what;
    std::vector<PartitionSpec> partitions;
    uint32_t spt;
    bool installed;
  };
  const Case cases[] = {
      {"protective entry", {{1, 50000, 0xEE, 0}}, 63, false},
      {"partition inside track 0", {{32, 50000, 0x06, 0}}, 63, false},
      {"disk overlay", {{63, 50000, 0x54, 0}}, 63, false},
      {"track one sector short", {{2048, 40000, 0x06, 0}}, sectors, false},
      {"track just long enough", {{2048, 40000, 0x06, 0}}, sectors + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options().hard_disks.clear();
    std::string img = MakeDisk(dir(), 100 * 16 * c.spt, c.partitions);
    std::string before = ReadFile(img);
    std::string hd = hard_disk("hd0.img", before, vpc::Geometry{100, 16, c.spt});
    Install(TwoFatItems(), c.installed ? "{wait 1s}2{wait 1s}y{wait 1s}n{wait 2s} {wait 1s}"
                                       : "{wait 1s}2{wait 1s} {wait 1s}");
    std::string after = ReadFile(hd);
    if (c.installed) ExpectInstalled(after, 0, true, before);
    else EXPECT_TRUE(after == before) << "the disk was changed";
  }
}

// The hook in the bench, installed by hand with swap drive 81h: drive 80h
// reads 81h's sector and 81h reads 80h's, 82h is left alone; AH=08h keeps
// the BIOS's count in DL; with the swap off 80h is itself again; the
// removal gives the vector and the kilobyte back.
TEST_F(BootTest, SwapHookExchangesDrivesAndGoesAwayCleanly) {
  for (char tag : {'A', 'B', 'C'}) {
    std::string d(512 * 1000, '\0');
    d[0x1F0] = tag;
    hard_disk(std::string("hd") + tag + ".img", d, vpc::Geometry{10, 10, 10});
  }
  auto r = run_blob(HOOKTEST_COM, "HOOKTEST.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  std::string o = out();
  for (const char* want : {"set 0001 0\r\n", "state 0001 0\r\n", "read80 42\r\nread81 41\r\nread82 43\r\n",
                           "params 03\r\n", "off80 41\r\n", "remove 00FF 0\r\n", "vector 1\r\n"})
    EXPECT_NE(o.find(want), std::string::npos) << want << "\n" << o;
  auto at = o.find("mem ");
  ASSERT_NE(at, std::string::npos);
  unsigned a = 0, b = 0, c = 0;
  std::sscanf(o.c_str() + at, "mem %u %u %u", &a, &b, &c);
  EXPECT_EQ(b, a - 1);
  EXPECT_EQ(c, a);
}

// The preview inside the program: the menu with a running count-down, left
// with Enter; the INT 1Ch vector is the same before and after.
TEST_F(BootTest, PreviewLeavesTheTimerVectorAsItFoundIt) {
  TwoFatDisk();
  TestMenu menu = TwoFatItems();
  menu.countdown = 9;
  put("MENU.BIN", MenuBytes(menu));
  put_file("BMTEST.EXE", BMTEST_EXE);
  keys("{wait 2s}{down}{enter}");
  auto r = run("BMTEST.EXE", "preview");
  ASSERT_TRUE(r.ok()) << r.message;
  std::string o = out();
  auto at = o.find("1c ");
  ASSERT_NE(at, std::string::npos) << o;
  EXPECT_EQ(o.substr(at + 3, 8), o.substr(at + 12, 8)) << o;
}

}  // namespace
