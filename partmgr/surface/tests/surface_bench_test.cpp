// KORVANE.EXE's surface test in the bench with bad tracks injected into the
// disk model (verify fails on one sector of each): the block map, the
// bad-track list, the report, and the safe areas of a whole-disk test.
#include <gtest/gtest.h>

#include <cstdio>

#include "korvane_bench.h"
#include "vpc/disk.h"

using kvbench::Big5;
using kvbench::Sh;

namespace {

class Surface : public kvbench::Korvane {
 protected:
  void SetUp() override {
    Korvane::SetUp();
    Disk({60, 16, 63});
    // An empty partition table (signed).
    ASSERT_EQ(Sh("printf 'label: dos\\n' | sfdisk -q --wipe never " + image_), "");
  }
  // A verify of the track fails at its fifth sector, every time.
  void BadTrack(uint32_t c, uint32_t h) {
    vpc::InjectedError e;
    e.lba = Lba(c, h, 5);
    e.ops = vpc::kDiskVerify;
    e.status = vpc::disk_status::crc;
    pc().disks().inject_error(e);
  }
  std::string Cell(uint32_t block) { return Row(4 + block / 30).substr(2 + 2 * (block % 30), 2); }
  uint8_t CellAttr(uint32_t block) { return Attr(3 + 2 * (block % 30), 4 + block / 30); }
};

// The partition menu's verify of cylinders 10-18 (144 tracks, one a
// block): three bad tracks in the list, on the map and in the report.
TEST_F(Surface, PartitionTestShowsBadTracksOnTheMapInTheListAndTheReport) {
  ASSERT_EQ(Sh("printf 'start=10080,size=9072,type=6\\n' | sfdisk -q --wipe never " + image_), "");
  Tool();
  BadTrack(12, 3);
  BadTrack(15, 0);
  BadTrack(15, 15);
  Step("{down}{enter}7");  // the partition's menu: verify
  Step("y");               // sure
  Step("y");               // into a report
  Step("SURF.TXT{enter}");
  ASSERT_TRUE(Shows("發 現 損 壞 磁 軌 ！")) << Screen();
  EXPECT_EQ(Row(2).substr(2, 36), Big5("檢查範圍：  第 10 磁柱 ～ 第 18 磁柱")) << Screen();
  EXPECT_EQ(Row(19).substr(53, 15), Big5(" 區塊 = 63 磁區"));
  for (uint32_t b = 0; b < 144; ++b) {
    bool bad = b == 2 * 16 + 3 || b == 5 * 16 || b == 5 * 16 + 15;
    EXPECT_EQ(Cell(b), Big5(bad ? "Ｂ" : "■")) << b;
    EXPECT_EQ(CellAttr(b), bad ? 0x1C : 0x1F) << b;
  }
  EXPECT_EQ(Row(8).substr(2 + 2 * 24, 2), "  ");  // nothing beyond the 144th block
  EXPECT_EQ(Row(6).substr(64, 14), "     12      3");
  EXPECT_EQ(Row(7).substr(64, 14), "     15      0");
  EXPECT_EQ(Row(8).substr(64, 14), "     15     15");
  EXPECT_EQ(Row(9).substr(64, 14), std::string(14, ' '));
  EXPECT_EQ(Row(20).substr(54, 15), Big5("損壞磁軌數：  3"));
  EXPECT_EQ(Row(21).substr(54, 12), "Cyl: 18 / 18");
  Step(" ");
  Leave();
  EXPECT_EQ(read_host(path("SURF.TXT")),
            Big5("損壞磁柱  盤面\r\n================\r\n     12      3\r\n     15      0\r\n     15     15\r\n"));
}

// More bad tracks than the list's twelve rows: the list scrolls and shows
// the last twelve; the report has them all.
TEST_F(Surface, BadTrackListScrolls) {
  ASSERT_EQ(Sh("printf 'start=10080,size=9072,type=6\\n' | sfdisk -q --wipe never " + image_), "");
  Tool();
  for (uint32_t h = 0; h < 14; ++h) BadTrack(11, h);
  Step("{down}{enter}7yy");
  Step("SCROLL.TXT{enter}");
  ASSERT_TRUE(Shows("發 現 損 壞 磁 軌 ！")) << Screen();
  for (int i = 0; i < 12; ++i) {
    char want[16];
    std::snprintf(want, sizeof want, "%7u%7u", 11u, unsigned(i + 2));
    EXPECT_EQ(Row(6 + i).substr(64, 14), want) << Screen();
  }
  EXPECT_EQ(Row(20).substr(54, 16), Big5("損壞磁軌數：  14"));
  Step(" ");
  Leave();
  std::string want = "損壞磁柱  盤面\r\n================\r\n";
  for (int h = 0; h < 14; ++h) {
    char line[24];
    std::snprintf(line, sizeof line, "%7u%7u\r\n", 11u, unsigned(h));
    want += line;
  }
  EXPECT_EQ(read_host(path("SCROLL.TXT")), Big5(want));
}

// The whole disk: the safe areas between the bad cylinders, shown and in
// the report; a test stopped with Esc empties the table again.
TEST_F(Surface, WholeDiskTestKeepsTheSafeAreasUntilStopped) {
  Tool();
  BadTrack(12, 3);
  BadTrack(40, 0);
  Step("{tab}3");  // the surface-test menu
  Step("1");       // every track
  Step("y");
  Step("y");
  Step("ALL.TXT{enter}");
  ASSERT_TRUE(Shows("發 現 損 壞 磁 軌 ！")) << Screen();
  Step(" ");
  const char* rows[] = {" 1.        0      11          5.91 MB ", " 2.       13      39         13.29 MB ",
                        " 3.       41      59          9.35 MB "};
  EXPECT_EQ(Row(6).substr(21, 37), Big5("編號    啟始    結束     安全區域容量")) << Screen();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Row(8 + i).substr(21, 38), rows[i]) << Screen();
  Step("{esc}");
  std::string want = "損壞磁柱  盤面\r\n================\r\n     12      3\r\n     40      0\r\n"
                     "\r\n\r\n------------- 安全區域表 -------------\r\n"
                     "編號    啟始    結束     安全區域容量\r\n" + std::string(38, '-');
  for (const char* r : rows) want += std::string("\r\n") + r;
  EXPECT_EQ(read_host(path("ALL.TXT")), Big5(want));

  // The table is offered until a test is stopped.
  Step("{tab}32");
  EXPECT_TRUE(Shows("安全區域容量")) << Screen();
  Step("{esc}");
  Step("{tab}31yn{esc}");  // no report; Esc as the test begins
  ASSERT_TRUE(Shows("使 用 者 中 斷 ！")) << Screen();
  Step(" ");
  Step("{tab}32");  // item 2 is off: the menu stays
  EXPECT_FALSE(Shows("安全區域容量")) << Screen();
  EXPECT_TRUE(Shows("2.   顯　示  安  全  分  區")) << Screen();
  Step("{esc}");
  Leave();
}

// A disk without bad tracks: the report and the box say so; the one safe
// area, every cylinder, is not shown but offered by the menu.
TEST_F(Surface, CleanDiskReportsNoBadTracks) {
  Tool();
  Step("{tab}31yy");
  Step("OK.TXT{enter}");
  ASSERT_TRUE(Shows("沒 有 發 現 損 壞 磁 軌 ！")) << Screen();
  Step(" ");
  EXPECT_FALSE(Shows("安全區域容量")) << Screen();
  Step("{tab}32");
  EXPECT_EQ(Row(8).substr(21, 38), " 1.        0      59         29.53 MB ") << Screen();
  EXPECT_EQ(Row(9).substr(21, 38), std::string(38, ' ')) << Screen();
  Step("{esc}");
  Leave();
  EXPECT_EQ(read_host(path("OK.TXT")), Big5("損壞磁柱  盤面\r\n================\r\n沒 有 發 現 損 壞 磁 軌 ！\r\n"));
}

}  // namespace
