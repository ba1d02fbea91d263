// KORVANE.EXE's boot-object menu in the bench, on disks sfdisk laid out and
// mkfs.fat formatted: the search of a disk whose table was wiped with its
// report, the removal of leftover signatures, and an old chain loaded when
// an extended partition is created over it.
#include <gtest/gtest.h>

#include "korvane_bench.h"

using kvbench::Big5;
using kvbench::Sh;

namespace {

class BootObjects : public kvbench::Korvane {
 protected:
  // Primary 1 at cylinders 0-19, the extended partition 20-119 with logical
  // drives at 20-49, 50-79 and 80-99, each formatted FAT16 (OEM name
  // "mkfs.fat"); 16 heads, 63 sectors.
  void Layout() {
    Disk({200, 16, 63});
    std::string r = Sh("sfdisk -q --wipe never " + image_ +
                       " <<'EOF'\nlabel: dos\nunit: sectors\nstart=63, size=20097, type=6\n"
                       "start=20160, size=100800, type=5\nstart=20223, size=30177, type=6\n"
                       "start=50463, size=30177, type=6\nstart=80703, size=20097, type=6\nEOF\n");
    ASSERT_EQ(r, "");
    for (auto [start, size] : {std::pair{63, 20097}, {20223, 30177}, {50463, 30177}, {80703, 20097}})
      Sh("mkfs.fat -F 16 --offset " + std::to_string(start) + " " + image_ + " " + std::to_string(size / 2));
  }
  // The MBR's table entry `slot` (0-3) zeroed, its signature kept.
  void WipeEntry(int slot) { Sh(Dd("/dev/zero", 446 + 16 * slot, 16)); }
  std::string Dd(const std::string& from, uint64_t offset, uint64_t bytes) {
    return "dd if=" + from + " of=" + image_ + " bs=1 seek=" + std::to_string(offset) + " count=" +
           std::to_string(bytes) + " conv=notrunc status=none";
  }
  std::string Sector(uint64_t lba) {
    auto v = pc().disks().read_sectors(0x80, lba, 1);
    return std::string(v.begin(), v.end());
  }
};

// The table wiped, the search (heads 0-2) finds the MBR, every boot sector
// and the first EBR; the report says so line for line.
TEST_F(BootObjects, SearchOfAWipedDiskFindsThePartitionsAndReportsThem) {
  Layout();
  for (int slot = 0; slot < 4; ++slot) WipeEntry(slot);
  ASSERT_EQ(Sh("sfdisk -d " + image_ + " | grep -c start="), "0\n");
  Tool();
  Step("{tab}4");                  // the function menu's boot objects
  Step("1");                       // the search
  Step("y");                       // into a report
  Step("SCAN.TXT{enter}");
  Step("n");                       // heads 0, 1 and 2
  ASSERT_TRUE(Shows("搜 尋 完 畢 ！")) << Screen();
  const char* found[] = {
      "   0 ---   0 --- 分區表   => [ 主要 ]",     "   0 ---   1 --- 引導扇區 => [ mkfs.fat ]",
      "  20 ---   0 --- 分區表   => [ 邏輯 ]",     "  20 ---   1 --- 引導扇區 => [ mkfs.fat ]",
      "  50 ---   1 --- 引導扇區 => [ mkfs.fat ]", "  80 ---   1 --- 引導扇區 => [ mkfs.fat ]",
  };
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Row(6 + i).substr(8, Big5(found[i]).size()), Big5(found[i])) << Screen();
  EXPECT_EQ(Attr(40, 6), 0x1B);  // the kind of a table
  EXPECT_EQ(Row(12).substr(8, 16), std::string(16, ' '));
  Step(" ");
  Leave();
  std::string want = "\r\nnHD(1),  CHS(200, 16, 63),  Work_H.D(1)\r\n\r\n"
                     "磁柱位置   磁頭    種類        其它資訊\r\n" + std::string(50, '-') + "\r\n";
  for (const char* f : found) want += std::string(f) + "\r\n";
  want += "\r\n搜 尋 完 畢 ！\r\n";
  EXPECT_EQ(read_host(path("SCAN.TXT")), Big5(want));
}

// A paused search has written its report so far; stopped with Esc, the
// report ends with the break line.
TEST_F(BootObjects, PausedAndStoppedSearchReport) {
  Layout();
  Tool();
  Step("{tab}41y");
  Step("STOP.TXT{enter}");
  Step("y{enter}");  // every head; Enter at once: the pause
  ASSERT_TRUE(Shows("暫 停！ 按 任 意 鍵 繼 續．．．")) << Screen();
  std::string head = Big5("\r\nnHD(1),  CHS(200, 16, 63),  Work_H.D(1)\r\n\r\n磁柱位置");
  EXPECT_EQ(read_host(path("STOP.TXT")).substr(0, head.size()), head);
  Step(" {esc}");  // on, then stopped
  ASSERT_TRUE(Shows("使 用 者 中 斷 ！")) << Screen();
  Step(" ");
  Leave();
  std::string report = read_host(path("STOP.TXT"));
  std::string tail = Big5("\r\n* 使用者中斷 *\r\n");
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
}

// The removal clears the signature of leftovers in free space only: not of
// cylinder 0, of a table or boot sector where an entry begins, nor of a
// signed sector inside a partition in use.
TEST_F(BootObjects, RemovalClearsLeftoversOutsidePartitionsInUse) {
  Layout();
  WipeEntry(1);  // the extended partition gone: 20-199 is free
  Sh("sfdisk -q --wipe never " + image_ + " -N 2 <<'EOF'\nstart=120960, size=20160, type=6\nEOF\n");
  // Partition 2 at 120-139; a signed sector at a track start inside it, and
  // inside partition 1.
  std::string s = image("s.bin", std::string(510, 'x') + "\x55\xAA");
  Sh(Dd(s, Lba(10, 0) * 512, 512));
  Sh(Dd(s, Lba(130, 2) * 512, 512));
  Tool();
  std::string before[] = {Sector(0), Sector(63), Sector(Lba(10, 0)), Sector(Lba(130, 2)), Sector(Lba(20, 0)),
                          Sector(Lba(20, 1)), Sector(Lba(50, 1)), Sector(Lba(80, 1)), Sector(Lba(120, 0))};
  Step("{tab}42");  // the removal
  Step("y");        // sure
  Step("n");        // heads 0-2
  ASSERT_TRUE(Shows("搜 尋 完 畢 ！")) << Screen();
  EXPECT_EQ(Row(6).substr(52, 10), Big5("︿已刪除︿")) << Screen();
  Step(" ");
  Leave();
  // Kept: the MBR, partition 1's boot sector, both sectors inside
  // partitions, partition 2's first sector (the start of an entry).
  EXPECT_EQ(Sector(0), before[0]);
  EXPECT_EQ(Sector(63), before[1]);
  EXPECT_EQ(Sector(Lba(10, 0)), before[2]);
  EXPECT_EQ(Sector(Lba(130, 2)), before[3]);
  EXPECT_EQ(Sector(Lba(120, 0)), before[8]);
  // Cleared: the old chain's first EBR and the old drives' boot sectors,
  // their last two bytes only (20 is where the free area begins: kept).
  EXPECT_EQ(Sector(Lba(20, 0)), before[4]);
  EXPECT_EQ(Sector(Lba(20, 1)), before[5]);
  for (int i : {6, 7}) {
    std::string now = Sector(i == 6 ? Lba(50, 1) : Lba(80, 1));
    EXPECT_EQ(now.substr(0, 510), before[i].substr(0, 510));
    EXPECT_EQ(now.substr(510), std::string(2, '\0'));
  }
  EXPECT_NE(Sh("sfdisk -V " + image_).find("No errors detected"), std::string::npos);
}

// An extended partition created where an old chain begins offers to load
// it; saved, sfdisk reads the old logical drives back.
TEST_F(BootObjects, ExtendedPartitionCreatedOverAnOldChainLoadsIt) {
  Layout();
  WipeEntry(1);
  Tool();
  Step("{down}{enter}1");  // the free entry's menu: create
  Step("2");               // an extended partition
  Step("y");               // the whole area
  ASSERT_TRUE(Shows("是 否 嘗 試 載 入？")) << Screen();
  Step("y");
  Step("{tab}9");          // save
  Step("y");               // without an active partition
  Step("y");               // the right disk
  Step("n");               // not destructive: the drives' boot sectors stay
  Step("n");               // their boot sectors as they are
  Step("n");               // no undo journal
  Step("{enter}");         // saved
  Leave();
  std::string d = Sh("sfdisk -d " + image_);
  for (std::string part : {"start=          63, size=       20097, type=6", "start=       20160, size=      181440, type=5",
                           "start=       20223, size=       30177, type=6", "start=       50463, size=       30177, type=6",
                           "start=       80703, size=       20097, type=6"})
    EXPECT_NE(d.find(part), std::string::npos) << part << "\n" << d;
  EXPECT_NE(Sh("sfdisk -V " + image_).find("No errors detected"), std::string::npos);
  // The drives' volumes are intact.
  std::string vol = path("p6.img");
  Sh("dd if=" + image_ + " of=" + vol + " bs=512 skip=50463 count=30177 status=none");
  EXPECT_EQ(Sh("fsck.fat -n " + vol + " > /dev/null; echo $?"), "0\n");
}

// A primary given an extended type where an old chain begins offers the
// chain too.
TEST_F(BootObjects, TypeChangedToExtendedOverAnOldChainLoadsIt) {
  Layout();
  Sh("printf '\\006' | " + Dd("/dev/stdin", 446 + 16 + 4, 1));  // the extended partition now of type 06h
  Tool();
  Step("{down}{enter}3");            // partition 2's system ID
  Step("{backspace}{backspace}05{enter}");
  ASSERT_TRUE(Shows("是 否 嘗 試 載 入？")) << Screen();
  Step("y");
  for (const char* row : {"     5             20        49", "     6             50        79", "     7             80        99"})
    EXPECT_TRUE(Shows(row)) << row << "\n" << Screen();
  auto r = More("{esc}nyq");  // leave without saving
  EXPECT_TRUE(r.ok()) << r.message << "\n" << Screen();
}

}  // namespace
