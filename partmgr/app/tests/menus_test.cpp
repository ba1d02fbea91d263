// KORVANE.EXE's boot-manager screen driven by key scripts in the bench: the
// main, edit and advanced menus, the item dialogs and settings, menu files
// (read back here by a parser of this test's own) and menus read back from
// an installed kernel on disk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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
  // floppy. `edit` may change the images before they are attached.
  using ImageEdit = std::function<void(std::string& hd0, std::string& hd1, std::string& fd)>;
  void disks(const ImageEdit& edit = nullptr) {
    options().hard_disks.clear();
    options().floppies.clear();
    std::string hd0(512, 0), hd1(512, 0), fd(1474560, 0);
    put_entry(hd0, 0, 0x06, 63, 5 * 1008 - 63, true);
    put_entry(hd0, 1, 0x0B, 5 * 1008, 5 * 1008);
    put_entry(hd0, 2, 0x20, 10 * 1008, 2 * 1008);
    put_entry(hd1, 0, 0x07, 63, 10 * 1008 - 63);
    if (edit) edit(hd0, hd1, fd);
    floppy("fd0.img", fd);
    for (const char* name : {"hd0.img", "hd1.img"}) {
      vpc::DiskOptions d;
      d.path = image(name, name[2] == '0' ? hd0 : hd1);
      d.sectors = 20 * 16 * 63;
      d.geometry = {20, 16, 63};
      options().hard_disks.push_back(d);
    }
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

// The names of the item rows, in order.
std::string names_of(const FileMenu& m) {
  std::string s;
  for (const FileItem& it : m.items) s += it.name + " ";
  return s;
}

// The edit menu in expert mode (disk and partition typed on the row):
// moving, deleting and inserting items carry the default item along;
// deleting the last item leaves no unsaved changes, so Q ends at once.
TEST_F(Menus, EditMenuMovesDeletesAndInserts) {
  disks();
  open();
  keys("e");
  EXPECT_TRUE(shows("專家")) << shadow_text();
  for (int i = 1; i <= 5; ++i) keys("a1{Enter}" + std::to_string(i) + "{Enter}N" + std::to_string(i) + "{Enter}");
  EXPECT_EQ(item_row(5), "* N5                  1       5") << shadow_text();
  keys("ot1{Down}{Down}{Enter}9{Enter}b");  // item 3 the default, 9 seconds
  EXPECT_TRUE(shows("默認開機選項：  3")) << shadow_text();

  keys("m");
  EXPECT_TRUE(shows("Z.  搬 移 ...")) << shadow_text();
  keys("z{End}{Enter}{Home}{Down}{Enter}");  // item 5 to place 2
  EXPECT_TRUE(shows("默認開機選項：  4")) << shadow_text();
  keys("d{Home}{Down}{Down}{Down}{Enter}y");  // the default itself
  EXPECT_TRUE(shows("默認開機選項：  尚未設定")) << shadow_text();
  EXPECT_TRUE(shows("開機數秒設定：  不等待"));
  keys("i{Home}{Enter}2{Enter}1{Enter}NEW{Enter}");
  EXPECT_EQ(item_row(1), "  NEW                 2       1") << shadow_text();
  keys("i{Home}{Down}{Enter}{Esc}");  // cancelled: everything back
  keys("b");
  save("EDIT.KVM");
  FileMenu m = saved("EDIT.KVM");
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(names_of(m), "NEW N1 N5 N2 N4 ");
  EXPECT_EQ(m.default_item, 0);
  EXPECT_EQ(m.countdown, 0);
  EXPECT_EQ(m.items[0].hide_same_kind, 1) << "inserted";
  EXPECT_EQ(m.items[0].drive, 0x81);
  EXPECT_EQ(m.items[2].partition, 5);

  // Every item deleted: nothing left unsaved, Q ends without a question.
  keys("m");
  for (int i = 0; i < 5; ++i) keys("d{Enter}y");
  EXPECT_EQ(item_row(1), "") << shadow_text();
  EXPECT_TRUE(shows("A.  新 增 激 活 選 項"));
  keys("b");
  EXPECT_TRUE(shows("A.  創 建 激 活 選 單")) << shadow_text();
  auto r = more("q");
  ASSERT_TRUE(r.ok()) << r.message << shadow_text();
}

// Every screen is reached and left as the menus say: with an empty menu
// only A, L, E, Q and P can be chosen; M and O lead to the edit and the
// advanced menus and B back, to their item; P reaches the partition tool
// from each menu and Esc there comes back to the same menu; M in the edit
// menu modifies an item through the same dialogs.
TEST_F(Menus, EveryScreenIsReached) {
  disks();
  open();
  const std::string main_menu = "Q.  結 束 離 開", edit_menu = "Z.  搬 移 ...", advanced = "T.  設 定 計 時 開 機";
  for (const char* disabled : {"m", "o", "g", "s", "u"}) {
    keys(disabled);
    EXPECT_TRUE(shows(main_menu)) << disabled << "\n" << shadow_text();
  }
  add_item(1, 1, "One");
  add_item(1, 2, "Two");
  keys("m");
  EXPECT_TRUE(shows(edit_menu)) << shadow_text();
  EXPECT_FALSE(shows(main_menu));
  keys("b");
  EXPECT_TRUE(shows(main_menu)) << shadow_text();
  EXPECT_EQ(attr(54, 12), 0x2E) << "the bar on M";
  keys("o");
  EXPECT_TRUE(shows(advanced)) << shadow_text();
  keys("{Esc}");
  EXPECT_EQ(attr(54, 13), 0x2E) << "the bar on O";
  struct Case {
    const char* to;  // from the main menu to the menu
    const std::string& shown;
  };
  for (const Case& c : {Case{"", main_menu}, Case{"m", edit_menu}, Case{"o", advanced}}) {
    SCOPED_TRACE(c.to);
    keys(std::string(c.to) + "p");
    EXPECT_TRUE(shows("切 換 到 那 一 部 硬 盤 ？")) << shadow_text();  // the tool asks for its disk
    EXPECT_FALSE(shows(c.shown));
    keys("{Home}{Enter}{Esc}");  // the tool's disk list: disk 1; then out again
    EXPECT_TRUE(shows(c.shown)) << shadow_text();
    EXPECT_EQ(item_row(2), "* Two                 1       2") << "the frame redrawn";
    keys(c.to[0] ? "b" : "");
  }
  keys("mm{Down}{Enter}{Home}{Down}{Enter}{Home}{Down}{Down}{Enter}{Enter}");  // item 2: partition 3
  EXPECT_EQ(item_row(2), "* Two                 1       3") << shadow_text();
  keys("b");
  save("MOD.KVM");
  FileMenu m = saved("MOD.KVM");
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(names_of(m), "One Two ");
  EXPECT_EQ(m.items[1].partition, 3);
}

// Q with unsaved changes asks; N moves the bar to S and the program goes on.
TEST_F(Menus, QuitWithUnsavedChangesAsks) {
  disks();
  open();
  add_item(1, 1, "DOS");
  keys("q");
  EXPECT_TRUE(shows("確 定 放 棄 目 前 的 激 活 設 定 ？")) << shadow_text();
  keys("n");
  EXPECT_EQ(attr(54, 16), 0x2E) << "the bar on S";
  EXPECT_NE(row(16).find("S."), std::string::npos);
  auto r = more("qy");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "Bye Bye!\r\n");
}

// A menu as this test lays it out: the 37-byte header and 15 items of 106
// bytes; item i named names[i] on drive 80h, partition i + 1.
std::string menu_bytes(const std::vector<std::string>& names, int default_item = 0, int countdown = -1) {
  std::string m(37 + 15 * 106, '\0');
  m[5] = char(default_item);
  m[6] = char(names.size());
  m[7] = char(countdown & 0xFF);
  m[8] = char(countdown >> 8 & 0xFF);
  for (size_t i = 0; i < names.size() && i < 15; ++i) {
    size_t a = 37 + 106 * i;
    std::memcpy(&m[a], names[i].data(), std::min<size_t>(names[i].size(), 16));
    m[a + 16] = char(0x80);
    m[a + 17] = char(i + 1);
  }
  return m;
}
std::string file_of(const std::string& menu) {
  std::string f = std::string("KVN Boot Manager\x1A\x07\x44\x55\xAA", 21) + std::string("\x00\x20\x01", 3);
  f += menu.substr(0, 37) + std::string(30, ' ');
  f += menu.substr(37, 106 * size_t(uint8_t(menu[6])));
  return f;
}
// The kernel's run of sectors as the installer leaves it: the loader
// sector's marks (its other bytes as `first` has them), then the data
// sectors with the magic and the menu.
void put_kernel(std::string& disk, size_t lba, const std::string& menu, uint16_t version = 0xA001) {
  if (disk.size() < (lba + 13) * 512) disk.resize((lba + 13) * 512, '\0');
  char* l = &disk[lba * 512];
  std::memcpy(l + 3, "KVN_Boot", 8);
  l[0x0B] = char(0x55), l[0x0C] = char(0xAA);
  l[0x0D] = char(version & 0xFF), l[0x0E] = char(version >> 8);
  l[0x1FE] = char(0x55), l[0x1FF] = char(0xAA);
  std::memcpy(&disk[(lba + 1) * 512], "Korvane.\0", 9);
  std::memcpy(&disk[(lba + 1) * 512 + 9], menu.data(), menu.size());
}

// Menu files loaded: one of this test's own making is shown item by item;
// files that are no menu, or whose menu breaks a rule, are refused with
// their message and leave an empty menu; a file that cannot be opened says
// so and leaves the menu as it was.
TEST_F(Menus, LoadMenuFiles) {
  struct Case {
    const char* what;
    std::string file;
    const char* message;  // null: loaded
  };
  std::string good = file_of(menu_bytes({"Alpha", "Beta"}, 2, 12));
  std::string other_version = good;
  other_version[21] = 0x10, other_version[23] = 0x05;
  std::string sixteen = good;
  sixteen[30] = 16;
  sixteen.resize(91 + 16 * 106, '\0');
  std::string bad_hidden = good;
  bad_hidden[91 + 52] = char(0x81), bad_hidden[91 + 53] = 2, bad_hidden[91 + 54] = char(0x80), bad_hidden[91 + 55] = 1;
  std::string no_nul = good;
  std::memset(&no_nul[91 + 106], 'x', 16);
  std::string bad_default = good;
  bad_default[24 + 5] = 3;
  std::string bad_countdown = good;
  bad_countdown[24 + 7] = 100;
  const char* refused = "檔案內容錯誤或版本不相容！";
  const Case cases[] = {
      {"good", good, nullptr},
      {"other version bytes", other_version, nullptr},
      {"a byte appended", good + std::string(1, '\0'), refused},
      {"short of its last item", good.substr(0, good.size() - 1), refused},
      {"16 items", sixteen, refused},
      {"hidden list out of order", bad_hidden, refused},
      {"name without NUL", no_nul, refused},
      {"default beyond the items", bad_default, refused},
      {"count-down 100", bad_countdown, refused},
      {"magic", "KVN Boot Managex" + good.substr(16), refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    disks();
    put("IN.KVM", c.file);
    open();
    add_item(1, 1, "Old");
    keys("ly");  // discard the unsaved item
    keys("4IN.KVM{Enter}");
    if (!c.message) {
      EXPECT_EQ(item_row(1), "* Alpha               1       1") << shadow_text();
      EXPECT_EQ(item_row(2), "* Beta                1       2");
      EXPECT_TRUE(shows("默認開機選項：  2"));
      EXPECT_TRUE(shows("開機數秒設定：  12"));
      auto r = more("q");  // loaded: nothing unsaved
      ASSERT_TRUE(r.ok()) << r.message;
      continue;
    }
    EXPECT_TRUE(shows(c.message)) << shadow_text();
    keys(" ");
    EXPECT_EQ(item_row(1), "") << "an empty menu\n" << shadow_text();
    EXPECT_TRUE(shows("A.  創 建 激 活 選 單"));
  }
  // A file that cannot be opened: the menu stays.
  reset();
  disks();
  open();
  add_item(1, 1, "Old");
  keys("ly4NONE.KVM{Enter}");
  EXPECT_TRUE(shows("無法開啟或創建此檔！")) << shadow_text();
  keys(" ");
  EXPECT_EQ(item_row(1), "* Old                 1       1") << shadow_text();
}

// Menus read back from installed kernels: the MBR track, a type-20h
// partition, a floppy. Not a kernel of this kind, and a data sector that
// cannot be read, each say so and leave the menu as it was.
TEST_F(Menus, LoadInstalledMenus) {
  disks([](std::string& hd0, std::string& hd1, std::string& fd) {
    put_kernel(hd0, 0, menu_bytes({"Track", "Two"}, 1, 3));
    put_kernel(hd0, 10 * 1008, menu_bytes({"Part20"}));
    put_kernel(fd, 0, menu_bytes({"Floppy", "F2", "F3"}));
    put_kernel(hd1, 0, menu_bytes({"Old"}), 0xA000);  // a version too old
  });
  open();

  keys("l2{Home}{Enter}");
  EXPECT_EQ(item_row(1), "* Track               1       1") << shadow_text();
  EXPECT_EQ(item_row(2), "* Two                 1       2");
  EXPECT_TRUE(shows("開機數秒設定：  3"));
  keys("l1{Home}{Enter}{Home}{Down}{Down}{Enter}");
  EXPECT_EQ(item_row(1), "* Part20              1       1") << shadow_text();
  EXPECT_EQ(item_row(2), "");
  keys("l31{Enter}");
  EXPECT_EQ(item_row(3), "* F3                  1       3") << shadow_text();

  keys("l2{Home}{Down}{Enter}");  // disk 2: version A000h
  EXPECT_TRUE(shows("不是 Korvane 啟動選單或版本不相容！")) << shadow_text();
  keys(" ");
  EXPECT_EQ(item_row(3), "* F3                  1       3") << shadow_text();

  vpc::InjectedError e;
  e.drive = 0x80;
  e.lba = 3;
  e.ops = vpc::kDiskRead;
  pc().disks().inject_error(e);
  keys("l2{Home}{Enter}");
  EXPECT_TRUE(shows("磁盤機存取失敗！")) << shadow_text();
  keys(" ");
  EXPECT_EQ(item_row(1), "* Floppy              1       1") << "unchanged\n" << shadow_text();
  EXPECT_EQ(item_row(3), "* F3                  1       3");
  auto r = more("q");  // the last load that succeeded left nothing unsaved
  ASSERT_TRUE(r.ok()) << r.message;
}

// With the drive-swap hook resident and its swap on: the swap is off while
// the program works and reads disks, on around every file call of a menu
// file's save and load, and on again when the program ends.
TEST_F(Menus, DriveSwapAroundMenuFileCalls) {
  disks();
  options().swap_hook = 1;
  std::vector<std::pair<uint8_t, int>> file_calls;  // DOS function, the swap state it ran with
  also_int21 = [&](uint16_t ax) {
    uint8_t ah = uint8_t(ax >> 8);
    if (ah == 0x3C || ah == 0x3D || ah == 0x3E || ah == 0x3F || ah == 0x40 || ah == 0x43 || ah == 0x4E)
      file_calls.push_back({ah, pc().swap_hook()->state()});
  };
  open();
  add_item(1, 1, "DOS");
  EXPECT_EQ(pc().swap_hook()->requests(), "FE 00") << "off at start; the disk dialogs read with it off";
  save("SWAP.KVM");
  keys("ly4SWAP.KVM{Enter}");
  EXPECT_EQ(item_row(1), "* DOS                 1       1") << shadow_text();
  auto r = more("q");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(parse_menu_file(get("SWAP.KVM")).ok);

  std::string req = pc().swap_hook()->requests();
  ASSERT_EQ(req.substr(0, 6), "FE 00 ") << req;
  std::string rest = req.substr(6, req.size() - 6 - 3);
  ASSERT_EQ(rest.size() % 9, 8u) << req;
  for (size_t i = 0; i < rest.size(); i += 9) EXPECT_EQ(rest.substr(i, 8), "FE 01 00") << req;
  EXPECT_EQ(req.substr(req.size() - 3), " 01") << "on again at the end";
  EXPECT_EQ(pc().swap_hook()->state(), 1);
  int opened = 0;
  for (auto [ah, state] : file_calls) {
    if (ah == 0x3C || ah == 0x3D) ++opened;
    EXPECT_EQ(state, 1) << "AH=" << std::hex << int(ah);
  }
  EXPECT_EQ(opened, 2) << "the save and the load";
}

// The preview runs the boot kernel inside the program: its menu's
// count-down hooks INT 1Ch while it runs (seen one virtual second into the
// preview); when a key ends the preview (Enter on an item, or Esc) the
// vector is back as it was, and so is the edit menu.
TEST_F(Menus, PreviewLeavesTheTimerVectorAsFound) {
  disks();
  open();
  keys("a{Home}{Enter}");  // the floppy: an item the kernel can boot, so its count-down runs
  add_item(1, 2, "Two");
  keys("ot1{Enter}30{Enter}b");  // item 1 the default, 30 seconds
  keys("m");
  vpc::Far timer = machine().vector(0x1C);
  for (const char* end : {"{Down}{Enter}", "{Esc}"}) {
    SCOPED_TRACE(end);
    std::string during;
    bool hooked = false;
    machine().add_timer(machine().now_ns() + 1'000'000'000, [&] {
      hooked = !(machine().vector(0x1C) == timer);
      during = shadow_text();
    });
    keys(std::string("v{wait 2s}") + end);
    EXPECT_TRUE(hooked) << "the count-down's handler\n" << during;
    EXPECT_NE(during.find(big5("[第一部軟盤機]")), std::string::npos) << during;
    EXPECT_TRUE(machine().vector(0x1C) == timer) << machine().vector(0x1C).seg << ":" << machine().vector(0x1C).off;
    EXPECT_TRUE(shows("V.  預 覽 ...")) << shadow_text();
    EXPECT_EQ(item_row(2), "* Two                 1       2");
  }
}

// G installs the menu being edited (here onto the floppy): the data sectors
// hold it behind the magic with the boot-mode flag set, the program's own
// flag is 0 again, and reading the installed menu back gives the same menu.
TEST_F(Menus, InstallAndReadBack) {
  disks();
  open();
  add_item(1, 2, "Win98");
  add_item(2, 1, "NT");
  keys("ot2{Enter}b");  // remember the last choice, no waiting
  keys("g31{Enter}y");
  EXPECT_TRUE(shows("啟 動 管 理 程 式 安 裝 完 畢 ！")) << shadow_text();
  keys(" ");
  std::vector<uint8_t> fd = disk_sectors(0x00, 0, 13);
  std::string disk(fd.begin(), fd.end());
  EXPECT_EQ(disk.substr(3, 8), "KVN_Boot");
  EXPECT_EQ(disk.substr(512, 9), std::string("Korvane.\0", 9));
  FileMenu m = parse_menu_file(file_of(disk.substr(512 + 9, 37 + 15 * 106)));
  ASSERT_TRUE(m.ok) << m.why;
  EXPECT_EQ(names_of(m), "Win98 NT ");
  EXPECT_EQ(m.remember, 1);
  EXPECT_EQ(m.countdown, 0);
  EXPECT_EQ(m.place, 0) << "a floppy";
  EXPECT_EQ(u16(disk, 512 + 0xD12), 1) << "the boot-mode flag in the image";
  uint32_t ds = ds_linear();
  EXPECT_EQ(machine().rd16(ds + 0x0F83), 0) << "the program's own flag";

  // Into hard disk 1's type-20h partition: past the disk and partition
  // lists the boot-manager screen is drawn again before the last question
  // (declined here).
  keys("g1{Home}{Enter}{Home}{Down}{Down}{Enter}");
  EXPECT_TRUE(shows("確 定 要 進 行 安 裝 ？")) << shadow_text();
  EXPECT_EQ(item_row(1), "* Win98               1       2") << shadow_text();
  EXPECT_TRUE(shows("L.  載 入 激 活 選 單")) << shadow_text();
  keys("n ");

  keys("uy");
  EXPECT_EQ(item_row(1), "") << shadow_text();
  keys("l31{Enter}");
  EXPECT_EQ(item_row(1), "* Win98               1       2") << shadow_text();
  EXPECT_EQ(item_row(2), "* NT                  2       1");
  EXPECT_TRUE(shows("默認開機選項：  前次選擇"));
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
