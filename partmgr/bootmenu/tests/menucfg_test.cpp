// The boot menu as data: menu files taken or refused, an installed
// kernel's menu read back (and left alone when a read fails), and the
// item-list edits with the default item that follows them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kv/menucfg.h"

namespace {

using namespace kv;

// Builds a menu of numbered items with differing fields, so that swapped or shifted data shows up.
// It starts from ClearConfig because the tests compare whole structs with memcmp, unused slots and
// the bytes behind each name included. The default is 2 for any non-zero count, so a caller that
// asks for one item and needs a valid default must set it itself.
BootMenuConfig SampleMenu(int items) {
  BootMenuConfig c;
  ClearConfig(&c);
  c.header.item_count = uint8_t(items);
  c.header.default_item = items ? 2 : 0;
  c.header.countdown = 7;
  c.header.password_key = 0x5A;
  for (int i = 0; i < 11; ++i) c.header.password[i] = uint8_t(0xC0 + i);
  for (int i = 0; i < items; ++i) {
    BootMenuItem& it = c.items[i];
    std::snprintf(it.name, sizeof it.name, "System %d", i + 1);
    it.drive = uint8_t(0x80 + i % 2);
    it.partition = uint8_t(1 + i);
    it.key_count = 2;
    it.keys[0] = 0x1C0D;
    it.keys[1] = uint16_t(0x3B00 + i);
    it.hidden[0] = {0x80, 2};
    it.hidden[1] = {0x81, 5};
    it.keep_active = 1;
    it.never_swap = uint8_t(i & 1);
  }
  return c;
}

// Serialises by hand what ParseMenuFile reads: the head from MenuFileHead, then the raw bytes of
// the items in use. The result is 91 + 106 * item_count bytes, so three items give 409.
std::vector<uint8_t> FileOf(const BootMenuConfig& c) {
  std::vector<uint8_t> f(kMenuFileHeadSize);
  MenuFileHead(&c, f.data());
  const uint8_t* items = reinterpret_cast<const uint8_t*>(c.items);
  f.insert(f.end(), items, items + c.header.item_count * sizeof(BootMenuItem));
  return f;
}

// Empty means zero bytes throughout except for a count-down of -1, which stands for no count-down;
// a count-down of 0 would make the boot menu choose at once.
bool IsEmpty(const BootMenuConfig& c) {
  BootMenuConfig e;
  std::memset(&e, 0, sizeof e);
  e.header.countdown = -1;
  return std::memcmp(&c, &e, sizeof c) == 0;
}

TEST(MenuFile, WrittenFormAndRoundTrip) {
  BootMenuConfig c = SampleMenu(3);
  std::vector<uint8_t> f = FileOf(c);
  ASSERT_EQ(MenuFileSize(&c), 409u);
  ASSERT_EQ(f.size(), 409u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 16), "KVN Boot Manager");
  // The magic runs on to byte 20, the AAh; bytes 21 and 23 belong to the version and may differ,
  // as the end of this test shows.
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 16, f.begin() + 24),
            (std::vector<uint8_t>{0x1A, 0x07, 0x44, 0x55, 0xAA, 0x00, 0x20, 0x01}));
  // The head is 24 bytes of magic and version, 37 of header (24 to 60) and 30 spaces (61 to 90);
  // the items begin at 91.
  EXPECT_EQ(std::memcmp(f.data() + 24, &c.header, 37), 0);
  EXPECT_EQ(std::string(f.begin() + 61, f.begin() + 91), std::string(30, ' '));

  // Left uninitialised on purpose of the comparison below: it passes only if the parser also
  // writes the slots the file does not carry.
  BootMenuConfig back;
  ASSERT_EQ(ParseMenuFile(f.data(), f.size(), &back), 0);
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);

  // Other version bytes behind a matching magic are taken.
  f[21] = 0x99, f[23] = 0x07;
  ASSERT_EQ(ParseMenuFile(f.data(), f.size(), &back), 0);
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
}

// Files that are no menu, or whose menu breaks a rule the kernel relies on:
// refused, and the menu left empty.
TEST(MenuFile, BadFilesAreRefusedAndLeaveAnEmptyMenu) {
  struct Case {
    const char* what;
    // A case either patches the finished file or changes the menu and serialises it again. The
    // lambdas capture nothing, which is what lets them convert to this plain function pointer.
    void (*spoil)(BootMenuConfig& c, std::vector<uint8_t>& f);
  };
  const Case cases[] = {
      {"magic", [](BootMenuConfig&, std::vector<uint8_t>& f) { f[3] = 'x'; }},
      {"magic's last byte", [](BootMenuConfig&, std::vector<uint8_t>& f) { f[20] = 0x00; }},
      {"one byte appended", [](BootMenuConfig&, std::vector<uint8_t>& f) { f.push_back(0); }},
      {"one byte short", [](BootMenuConfig&, std::vector<uint8_t>& f) { f.pop_back(); }},
      {"header only", [](BootMenuConfig&, std::vector<uint8_t>& f) { f.resize(61); }},
      {"16 items", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         c.header.item_count = 16;
         f = FileOf(c);
         f[30] = 16;
         // The length is made to agree with the count, 91 + 16 * 106 = 1787 bytes, so a size check
         // alone cannot explain the refusal.
         f.resize(91 + 16 * 106, 0);
       }},
      {"default beyond the items", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         c.header.default_item = 4;
         f = FileOf(c);
       }},
      {"count-down 100", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         // The boot menu prints only s / 10 % 10 and s % 10, so 100 would appear as 00.
         c.header.countdown = 100;
         f = FileOf(c);
       }},
      {"count-down -2", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         // The kernel's timer handler stops at 0 and -1 only; from -2 it would go on counting away
         // from 0.
         c.header.countdown = -2;
         f = FileOf(c);
       }},
      {"name without NUL", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         std::memset(c.items[1].name, 'A', 16);
         f = FileOf(c);
       }},
      {"11 virtual keys", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         c.items[0].key_count = 11;
         f = FileOf(c);
       }},
      {"hidden list out of order", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         // ApplyHiddenList walks the list once while the drive number rises. Here it would start
         // at 81h and then skip the 80h pair as already passed, leaving that partition visible.
         c.items[2].hidden[0] = {0x81, 1};
         c.items[2].hidden[1] = {0x80, 3};
         f = FileOf(c);
       }},
      {"hidden pair twice", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         // The order must be strictly ascending. For a logical partition a repeat would never
         // match the rising partition number again and would block the drive's later pairs.
         c.items[2].hidden[1] = c.items[2].hidden[0];
         f = FileOf(c);
       }},
      {"hidden list without its end", [](BootMenuConfig& c, std::vector<uint8_t>& f) {
         // The 21 pairs are in order and distinct, so the only fault is that no slot is left for
         // the zero drive that ends the list.
         for (int i = 0; i < 21; ++i) c.items[0].hidden[i] = {0x80, uint8_t(i + 1)};
         f = FileOf(c);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BootMenuConfig c = SampleMenu(3);
    std::vector<uint8_t> f = FileOf(c);
    k.spoil(c, f);
    // The output starts as a valid five-item menu, so an empty result proves that the parser
    // cleared it and did not merely leave it alone.
    BootMenuConfig got = SampleMenu(5);
    EXPECT_EQ(ParseMenuFile(f.data(), f.size(), &got), -3);
    EXPECT_TRUE(IsEmpty(got));
  }
  // What the rules allow at their edges is taken: 20 hidden pairs, 10
  // keys, a 15-character name, 15 items, no count-down.
  BootMenuConfig c = SampleMenu(15);
  // Gives 80h partitions 1 to 10, then 81h partitions 1 to 10: strictly ascending, with slot 20
  // still zero as the list's end.
  for (int i = 0; i < 20; ++i) c.items[14].hidden[i] = {uint8_t(0x80 + i / 10), uint8_t(i % 10 + 1)};
  c.items[14].key_count = 10;
  // Fills 15 of the 16 bytes; the last one stays the NUL.
  std::memset(c.items[3].name, 'B', 15);
  c.header.countdown = -1;
  c.header.default_item = 15;
  std::vector<uint8_t> f = FileOf(c);
  BootMenuConfig got;
  ASSERT_EQ(ParseMenuFile(f.data(), f.size(), &got), 0);
  EXPECT_EQ(std::memcmp(&got, &c, sizeof c), 0);
}

// ---------------------------------------------------------------------------
// An installed kernel's menu read back from a disk.

struct FakeDisk {
  DiskObject obj{};
  DiskOps ops{};
  std::map<uint32_t, std::vector<uint8_t>> sectors;
  std::vector<uint32_t> reads;
  int fail_at = -1;  // the LBA whose read fails
};
// The disk behind FakeRead, which does not use its DiskObject. SetUp must point it at the
// fixture's disk before the first read.
FakeDisk* g_disk;

int FakeRead(DiskObject*, uint32_t lba, uint32_t count, void* buffer) {
  for (uint32_t i = 0; i < count; ++i) {
    // Logged per sector and before the failure check, so the list is the same whether the sectors
    // are asked for singly or in one call, and a failing sector is in it too.
    g_disk->reads.push_back(lba + i);
    // Compared as 64-bit values, so that -1 matches no LBA, not even FFFFFFFFh. Sectors before the
    // failing one have already been copied to the buffer.
    if (int64_t(lba + i) == g_disk->fail_at) return 0x10;
    auto it = g_disk->sectors.find(lba + i);
    // A sector that was never set reads as zeros.
    std::vector<uint8_t> s = it == g_disk->sectors.end() ? std::vector<uint8_t>(512) : it->second;
    std::memcpy(static_cast<uint8_t*>(buffer) + i * 512, s.data(), 512);
  }
  return 0;
}

class InstalledMenu : public ::testing::Test {
 protected:
  static constexpr uint32_t kAt = 2000;
  void SetUp() override {
    g_disk = &disk;
    disk.ops.ReadLba = FakeRead;
    disk.obj.ops = &disk.ops;
    Install(SampleMenu(4));
  }
  // Lays out a loader sector at kAt and twelve data sectors behind it. The version at 0Dh is
  // little-endian, A001h; the refused cases below try A000h and 9F01h.
  void Install(const BootMenuConfig& c) {
    std::vector<uint8_t> loader(512);
    std::memcpy(&loader[3], "KVN_Boot", 8);
    loader[0x0B] = 0x55, loader[0x0C] = 0xAA;
    loader[0x0D] = 0x01, loader[0x0E] = 0xA0;
    loader[0x1FE] = 0x55, loader[0x1FF] = 0xAA;
    disk.sectors[kAt] = loader;
    // The filler is non-zero so that bytes taken from beyond the menu would show in a comparison.
    std::vector<uint8_t> data(12 * 512, 0xEE);
    // Nine bytes, because the NUL is part of the magic; the menu follows directly at offset 9.
    std::memcpy(data.data(), "Korvane.", 9);
    std::memcpy(data.data() + 9, &c, sizeof c);
    for (uint32_t i = 0; i < 12; ++i)
      disk.sectors[kAt + 1 + i] = std::vector<uint8_t>(data.begin() + i * 512, data.begin() + (i + 1) * 512);
  }
  FakeDisk disk;
  uint8_t scratch[kInstalledScratch];
};

TEST_F(InstalledMenu, ReadsTheMenuBehindTheMagic) {
  BootMenuConfig got = SampleMenu(1);
  ASSERT_EQ(ReadInstalledMenu(&disk.obj, kAt, &got, scratch), 0);
  BootMenuConfig want = SampleMenu(4);
  EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
  // The loader comes first, then only as much data as the menu needs: 9 + 37 + 15 * 106 = 1636
  // bytes fit in four of the twelve sectors.
  EXPECT_EQ(disk.reads, (std::vector<uint32_t>{kAt, kAt + 1, kAt + 2, kAt + 3, kAt + 4}));
}

// A read that fails at any of the sectors leaves the menu as it was.
TEST_F(InstalledMenu, AFailedReadLeavesTheMenuUnchanged) {
  for (uint32_t s = kAt; s <= kAt + 4; ++s) {
    SCOPED_TRACE(s);
    disk.fail_at = int(s);
    // Two items here against four on the disk, so even a partial copy would be noticed.
    BootMenuConfig got = SampleMenu(2), before = got;
    EXPECT_EQ(ReadInstalledMenu(&disk.obj, kAt, &got, scratch), -1);
    EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);
  }
}

TEST_F(InstalledMenu, NotAKernelOfThisKind) {
  struct Case {
    const char* what;
    uint32_t lba;
    size_t at;
    uint8_t value;
  };
  const Case cases[] = {
      {"loader mark", kAt, 3, 'k'},
      {"loader signature", kAt, 0x0C, 0x00},
      {"version A000h", kAt, 0x0D, 0x00},
      {"version 9F01h", kAt, 0x0E, 0x9F},
      {"data magic", kAt + 1, 7, '_'},
      {"data magic's NUL", kAt + 1, 8, '!'},
      {"16 items", kAt + 1, 9 + 6, 16},
      {"default beyond the items", kAt + 1, 9 + 5, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Installs fresh sectors, since the previous case's spoiled byte would otherwise cause the
    // next refusal.
    SetUp();
    disk.sectors[k.lba][k.at] = k.value;
    BootMenuConfig got = SampleMenu(2), before = got;
    // Unlike ParseMenuFile, which empties the menu it refuses, this refusal keeps the caller's
    // menu.
    EXPECT_EQ(ReadInstalledMenu(&disk.obj, kAt, &got, scratch), -2);
    EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);
  }
}

// ---------------------------------------------------------------------------
// The item list and its default.

std::string Names(const BootMenuConfig& c) {
  std::string s;
  // Drops the seven characters of "System ", leaving the number. A name shorter than that makes
  // substr throw, so this cannot be used on a menu with a freshly opened, empty slot.
  for (int i = 0; i < c.header.item_count; ++i) s += std::string(c.items[i].name).substr(7) + " ";
  return s;
}

TEST(ItemList, DeleteMovesTheDefaultWithItsItem) {
  struct Case {
    int remember, def, removed;
    int want_def, want_countdown;
  };
  const Case cases[] = {
      {0, 3, 1, 2, 7},  // an item before the default
      {0, 3, 4, 3, 7},  // one behind it
      {0, 3, 3, 0, 0},  // the default itself: none, and no waiting
      {1, 1, 3, 1, 7},  // remember the last choice: 1
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.remember << " " << k.def << " " << k.removed);
    BootMenuConfig c = SampleMenu(5);
    c.header.remember_last = uint8_t(k.remember);
    c.header.default_item = uint8_t(k.def);
    RemoveItem(&c, k.removed);
    EXPECT_EQ(c.header.item_count, 4);
    EXPECT_EQ(c.header.default_item, k.want_def);
    EXPECT_EQ(c.header.countdown, k.want_countdown);
    BootMenuItem zero{};
    // The later items move down by one, and the old last slot must not keep a copy.
    EXPECT_EQ(std::memcmp(&c.items[4], &zero, sizeof zero), 0) << "the freed slot";
  }
  BootMenuConfig c = SampleMenu(5);
  RemoveItem(&c, 2);
  EXPECT_EQ(Names(c), "1 3 4 5 ");
}

TEST(ItemList, MoveAndInsert) {
  struct Case {
    int from, to, def;
    const char* names;
    int want_def;
  };
  // The target is the item's final place. Moving 5 to 2 pushes items 2 to 4 back, so default 3
  // becomes 4; moving 2 to 5 pulls 3 to 5 forward, so 3 becomes 2. A default on the moved item
  // goes with it.
  const Case cases[] = {
      {5, 2, 3, "1 5 2 3 4 ", 4},
      {5, 2, 5, "1 5 2 3 4 ", 2},
      {5, 2, 1, "1 5 2 3 4 ", 1},
      {2, 5, 3, "1 3 4 5 2 ", 2},
      {2, 5, 2, "1 3 4 5 2 ", 5},
      {2, 4, 5, "1 3 4 2 5 ", 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.from << "->" << k.to);
    BootMenuConfig c = SampleMenu(5);
    c.header.default_item = uint8_t(k.def);
    ASSERT_TRUE(MoveItemTo(&c, k.from, k.to));
    EXPECT_EQ(Names(c), k.names);
    EXPECT_EQ(c.header.default_item, k.want_def);
  }
  BootMenuConfig c = SampleMenu(5);
  // A move to the same place changes nothing and reports false, as does a target beyond the last
  // item.
  EXPECT_FALSE(MoveItemTo(&c, 3, 3));
  EXPECT_FALSE(MoveItemTo(&c, 3, 6));

  // Inserting into a menu of one item puts the new slot first; the default
  // moves behind it.
  c = SampleMenu(1);
  // SampleMenu(1) leaves the default at 2, which a single item does not have.
  c.header.default_item = 1;
  ASSERT_TRUE(OpenItemSlot(&c, 1));
  EXPECT_EQ(c.header.item_count, 2);
  EXPECT_EQ(c.items[0].name[0], 0);
  EXPECT_STREQ(c.items[1].name, "System 1");
  EXPECT_EQ(c.header.default_item, 2);
  c = SampleMenu(15);
  EXPECT_FALSE(OpenItemSlot(&c, 3));
}

TEST(HiddenList, SortedInsertAndTheTwentiethPair) {
  BootMenuItem it{};
  ASSERT_TRUE(AddHiddenPair(&it, 0x81, 2));
  ASSERT_TRUE(AddHiddenPair(&it, 0x80, 7));
  ASSERT_TRUE(AddHiddenPair(&it, 0x81, 1));
  ASSERT_TRUE(AddHiddenPair(&it, 0x80, 5));
  EXPECT_FALSE(AddHiddenPair(&it, 0x80, 5)) << "already listed";
  // Sorted by drive, then by partition, whatever the order of insertion; the two zeros check the
  // end of the list as well.
  const uint8_t want[] = {0x80, 5, 0x80, 7, 0x81, 1, 0x81, 2, 0, 0};
  EXPECT_EQ(std::memcmp(it.hidden, want, sizeof want), 0);
  // Adds sixteen pairs to the four present; 82h sorts behind them all, so each goes to the end.
  for (int p = 10; HiddenCount(&it) < 20; ++p) ASSERT_TRUE(AddHiddenPair(&it, 0x82, uint8_t(p)));
  // This pair is not listed yet, so only the lack of room can refuse it.
  EXPECT_FALSE(AddHiddenPair(&it, 0x80, 1)) << "the 21st";
  EXPECT_EQ(it.hidden[20].drive, 0);
  ASSERT_TRUE(RemoveHiddenPair(&it, 0x80, 7));
  EXPECT_EQ(HiddenCount(&it), 19);
  // Removal closes the gap, so the end mark moves from slot 20 to slot 19.
  EXPECT_EQ(it.hidden[19].drive, 0);
  ASSERT_TRUE(AddHiddenPair(&it, 0x80, 1));
  EXPECT_EQ(it.hidden[0].partition, 1);
  EXPECT_FALSE(RemoveHiddenPair(&it, 0x80, 7));

  // Cleaning keeps the order of what stays and zeroes the rest.
  BootMenuConfig c = SampleMenu(1);
  c.items[0].hidden[2] = {0x82, 9};
  // The predicate says what to keep: of 80h/2, 81h/5 and 82h/9 the middle pair goes, and 82h/9
  // moves up into its slot.
  int kept = CleanHiddenList(&c.items[0], [](uint8_t drive, uint8_t) { return drive != 0x81; });
  EXPECT_EQ(kept, 2);
  const uint8_t after[] = {0x80, 2, 0x82, 9, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(c.items[0].hidden, after, sizeof after), 0);
}

}  // namespace
