// KORVANE.EXE's boot-manager screen driven by key scripts in the bench: the
// main, edit and advanced menus, the item dialogs and settings, menu files
// (read back here by a parser of this test's own) and menus read back from
// an installed kernel on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korvane_fixture.h"
#include "kv/bootmenu.h"
#include "vpc/disk.h"
#include "vpc/swaphook.h"

namespace {

using korvanetest::big5;

// A partition entry of the MBR (CHS from LBA over 16 heads, 63 sectors).
void put_entry(std::string& mbr, int slot, uint8_t type, uint32_t lba, uint32_t sectors, bool active = false) {
  auto chs = [](uint32_t a, uint8_t* out) {
    uint32_t c = a / (16 * 63), h = a / 63 % 16, s = a % 63 + 1;
    out[0] = uint8_t(h);
    out[1] = uint8_t(s | (c >> 2 & 0xC0));
    out[2] = uint8_t(c);
  };
  uint8_t e[16] = {};
  e[0] = active ? 0x80 : 0;
  chs(lba, e + 1);
  e[4] = type;
  chs(lba + sectors - 1, e + 5);
  std::memcpy(e + 8, &lba, 4);
  std::memcpy(e + 12, &sectors, 4);
  std::memcpy(&mbr[0x1BE + 16 * slot], e, 16);
  mbr[0x1FE] = char(0x55);
  mbr[0x1FF] = char(0xAA);
}

// The menu file as this test reads it: every field at its offset.
struct FileItem {
  std::string name;
  int drive, partition, key_count;
  std::vector<int> keys;
  std::vector<uint8_t> password;
  int password_key;
  std::vector<std::pair<int, int>> hidden;
  int keep_active, hide_same_kind, never_swap;
};
struct FileMenu {
  bool ok = false;
  std::string why;
  int boot_drive, place, data_sectors, code_sectors, remember, default_item, count, countdown;
  std::vector<uint8_t> password;
  int password_key;
  std::vector<FileItem> items;
};

int u16(const std::string& f, size_t at) { return uint8_t(f[at]) | uint8_t(f[at + 1]) << 8; }

FileMenu parse_menu_file(const std::string& f) {
  FileMenu m;
  if (f.size() < 91) return m.why = "short", m;
  if (f.compare(0, 16, "KVN Boot Manager") != 0 || f.compare(16, 5, "\x1A\x07\x44\x55\xAA") != 0)
    return m.why = "magic", m;
  if (u16(f, 21) != 0x2000 || f[23] != 1) return m.why = "version", m;
  const size_t h = 24;
  m.boot_drive = uint8_t(f[h]);
  m.place = uint8_t(f[h + 1]);
  m.data_sectors = uint8_t(f[h + 2]);
  m.code_sectors = uint8_t(f[h + 3]);
  m.remember = uint8_t(f[h + 4]);
  m.default_item = uint8_t(f[h + 5]);
  m.count = uint8_t(f[h + 6]);
  m.countdown = int16_t(u16(f, h + 7));
  for (int i = 0; i < 11; ++i) m.password.push_back(uint8_t(f[h + 17 + i]));
  m.password_key = uint8_t(f[h + 28]);
  for (int i = 29; i < 37; ++i)
    if (f[h + i]) return m.why = "header reserved", m;
  if (f.compare(61, 30, std::string(30, ' ')) != 0) return m.why = "blanks", m;
  if (f.size() != 91 + 106 * size_t(m.count)) return m.why = "size " + std::to_string(f.size()), m;
  for (int n = 0; n < m.count; ++n) {
    const size_t a = 91 + 106 * size_t(n);
    FileItem it;
    it.name = std::string(f.c_str() + a);
    it.drive = uint8_t(f[a + 16]);
    it.partition = uint8_t(f[a + 17]);
    it.key_count = u16(f, a + 18);
    for (int k = 0; k < 10; ++k) it.keys.push_back(u16(f, a + 20 + 2 * k));
    for (int i = 0; i < 11; ++i) it.password.push_back(uint8_t(f[a + 40 + i]));
    it.password_key = uint8_t(f[a + 51]);
    for (int p = 0; p < 21 && f[a + 52 + 2 * p]; ++p)
      it.hidden.push_back({uint8_t(f[a + 52 + 2 * p]), uint8_t(f[a + 53 + 2 * p])});
    it.keep_active = uint8_t(f[a + 94]);
    it.hide_same_kind = uint8_t(f[a + 95]);
    it.never_swap = uint8_t(f[a + 98]);
    for (int i = 99; i < 106; ++i)
      if (f[a + i]) return m.why = "item reserved", m;
    m.items.push_back(it);
  }
  m.ok = true;
  return m;
}

class Menus : public korvanetest::Korvane {
 protected:
  // Hard disk 1: two primaries (FAT16 at cylinder 0-4, FAT32 at 5-9) and a
  // type-20h partition at cylinders 10-11; hard disk 2: one primary; a
  // floppy.
  void disks() {
    floppy("fd0.img", std::string(1474560, 0));
    std::string mbr(512, 0);
    put_entry(mbr, 0, 0x06, 63, 5 * 1008 - 63, true);
    put_entry(mbr, 1, 0x0B, 5 * 1008, 5 * 1008);
    put_entry(mbr, 2, 0x20, 10 * 1008, 2 * 1008);
    add_disk("hd0.img", mbr);
    std::string mbr2(512, 0);
    put_entry(mbr2, 0, 0x07, 63, 10 * 1008 - 63);
    add_disk("hd1.img", mbr2);
  }
  void add_disk(const std::string& name, const std::string& first) {
    vpc::DiskOptions d;
    d.path = image(name, first);
    d.sectors = 20 * 16 * 63;
    d.geometry = {20, 16, 63};
    options().hard_disks.push_back(d);
  }
  // Starts the program past the about box, on the main menu.
  void open() {
    auto r = start("", " ");
    ASSERT_TRUE(waiting(r)) << r.message;
    ASSERT_TRUE(shows("Q.  結 束 離 開")) << shadow_text();
  }
  // Types keys and expects the program to wait for more.
  void keys(const std::string& script) {
    auto r = more(script);
    ASSERT_TRUE(waiting(r)) << r.message << "\n" << shadow_text();
  }
  // The item row i (1-based) as it stands on the screen, trailing blanks cut.
  std::string item_row(int i) {
    std::string r = row(6 + i).substr(7, 43);
    return r.substr(0, r.find_last_not_of(' ') + 1);
  }
  // Adds an item on hard disk `disk` (1-2), its partition row `row` (1-based
  // in the list), with a name.
  void add_item(int disk, int row, const std::string& name) {
    std::string s = "a{Home}";  // the disk list: the floppy's row first
    for (int i = 0; i < disk; ++i) s += "{Down}";
    s += "{Enter}{Home}";
    for (int i = 1; i < row; ++i) s += "{Down}";
    s += "{Enter}" + name + "{Enter}";
    keys(s);
  }
  void save(const std::string& file) { keys("s" + file + "{Enter}"); }
  FileMenu saved(const std::string& file) { return parse_menu_file(get(file)); }
  // The text stands somewhere in conventional memory.
  bool in_memory(const std::string& text) {
    std::vector<uint8_t> mem = memory(0, 0xA0000);
    return std::string(mem.begin(), mem.end()).find(text) != std::string::npos;
  }
};

// Items added through the disk and partition dialogs, and a floppy item,
// saved: the file holds every field as the dialogs set it.
TEST_F(Menus, AddAndSave) {
  disks();
  open();
  add_item(1, 2, "Win98");
  EXPECT_EQ(item_row(1), "* Win98               1       2") << shadow_text();
  EXPECT_TRUE(shows("A.  新 增 激 活 選 項"));
  add_item(2, 1, "NT");
  keys("a{Home}{Enter}");  // the floppy row: its item gets the floppy's name
  EXPECT_EQ(item_row(3), big5("* [第一部軟盤機]      0       0")) << shadow_text();
  save("MENU.KVM");
  FileMenu m = saved("MENU.KVM");
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(get("MENU.KVM").size(), 91u + 3 * 106);
  EXPECT_EQ(m.count, 3);
  EXPECT_EQ(m.default_item, 0);
  EXPECT_EQ(m.countdown, -1);
  EXPECT_EQ(m.remember, 0);
  EXPECT_EQ(m.password_key, 0);
  ASSERT_EQ(m.items.size(), 3u);
  EXPECT_EQ(m.items[0].name, "Win98");
  EXPECT_EQ(m.items[0].drive, 0x80);
  EXPECT_EQ(m.items[0].partition, 2);
  EXPECT_EQ(m.items[1].name, "NT");
  EXPECT_EQ(m.items[1].drive, 0x81);
  EXPECT_EQ(m.items[1].partition, 1);
  EXPECT_EQ(m.items[2].name, big5("[第一部軟盤機]"));
  EXPECT_EQ(m.items[2].drive, 0);
  EXPECT_EQ(m.items[2].partition, 0);
  for (const FileItem& it : m.items) {
    EXPECT_EQ(it.key_count, 0);
    EXPECT_EQ(it.password_key, 0);
    EXPECT_TRUE(it.hidden.empty());
    EXPECT_EQ(it.hide_same_kind, 0) << "added with A";
    EXPECT_EQ(it.keep_active, 0);
    EXPECT_EQ(it.never_swap, 0);
  }
}

// The stored form of a password typed as `typed`.
std::vector<uint8_t> one_way(const std::string& typed, uint8_t key) {
  uint8_t padded[11] = {}, out[11];
  std::memcpy(padded, typed.data(), typed.size());
  kv::ScramblePassword(padded, key, out);
  return std::vector<uint8_t>(out, out + 11);
}

// Every advanced setting through its dialog, then saved: the file holds
// what each one set, passwords only in their one-way form, and the typed
// passwords are nowhere in the machine's memory.
TEST_F(Menus, AdvancedSettings) {
  disks();
  open();
  add_item(1, 2, "Win98");
  add_item(2, 1, "NT");
  keys("o");
  EXPECT_TRUE(shows("T.  設 定 計 時 開 機")) << shadow_text();
  keys("t1{Down}{Enter}5{Enter}");  // the fixed default: item 2, 5 seconds
  EXPECT_TRUE(shows("默認開機選項：  2")) << shadow_text();
  EXPECT_TRUE(shows("開機數秒設定：  5"));
  keys("k{Enter}x{F1}{Alt+Z}");  // item 1: two virtual keys
  EXPECT_EQ(item_row(1), "* Win98               1       2        2");
  keys("w1secret{Enter}secret{Enter}");          // the system password
  EXPECT_FALSE(in_memory("secret")) << "the typed password is still in memory";
  keys("w3{Down}{Enter}pw2{Enter}pw2{Enter}");   // item 2's password
  keys("w1aaa{Enter}bbb{Enter}");                // two different entries
  EXPECT_TRUE(shows("兩次輸入不相同！")) << shadow_text();
  EXPECT_FALSE(in_memory("aaa") || in_memory("bbb")) << "wiped before the message";
  keys(" ");
  keys("s{Enter}n");       // item 1: never swap the drives
  keys("h{Down}{Enter}y"); // item 2: hide the primaries of its kind
  keys("v{Enter}y");       // item 1: keep the active flags
  // Item 1's hidden list: disk 1's partitions 1 and 3 (its own, 2, is not
  // offered), then over Tab disk 2's partition 1.
  keys("n{Enter}{Home}{Enter}{Home}{Enter}");
  EXPECT_TRUE(shows("隱藏: 1")) << shadow_text();
  keys("{Home}{Down}{Enter}");  // its own row: Enter does nothing there
  EXPECT_TRUE(shows("隱藏: 1")) << shadow_text();
  keys("{Down}{Enter}");
  EXPECT_TRUE(shows("隱藏: 2")) << shadow_text();
  keys("{Tab}{Home}{Down}{Enter}{Home}{Enter}{Esc}");
  keys("b");
  save("ADV.KVM");

  FileMenu m = saved("ADV.KVM");
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(m.count, 2);
  EXPECT_EQ(m.default_item, 2);
  EXPECT_EQ(m.remember, 0);
  EXPECT_EQ(m.countdown, 5);
  ASSERT_NE(m.password_key, 0);
  EXPECT_EQ(m.password, one_way("secret", uint8_t(m.password_key)));
  const FileItem &a = m.items[0], &b = m.items[1];
  EXPECT_EQ(a.key_count, 2);
  EXPECT_EQ(a.keys, (std::vector<int>{0x2D78, 0x3B00, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a.password_key, 0);
  EXPECT_EQ(a.password, std::vector<uint8_t>(11, 0));
  ASSERT_NE(b.password_key, 0);
  EXPECT_EQ(b.password, one_way("pw2", uint8_t(b.password_key)));
  EXPECT_EQ(a.never_swap, 1);
  EXPECT_EQ(b.never_swap, 0);
  EXPECT_EQ(a.hide_same_kind, 0);
  EXPECT_EQ(b.hide_same_kind, 1);
  EXPECT_EQ(a.keep_active, 1);
  EXPECT_EQ(b.keep_active, 0);
  EXPECT_EQ(a.hidden, (std::vector<std::pair<int, int>>{{0x80, 1}, {0x80, 3}, {0x81, 1}}));
  EXPECT_TRUE(b.hidden.empty());

  for (const char* typed : {"secret", "pw2", "aaa", "bbb"}) EXPECT_FALSE(in_memory(typed)) << typed;
}

}  // namespace
