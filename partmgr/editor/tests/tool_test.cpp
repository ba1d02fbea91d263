// The partition tool's screens and key flows on the widgets' host machine,
// over disk images behind the editor's stand-in BIOS: a layout typed in,
// saved (with and without an undo journal) and checked with sfdisk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "edit_fixture.h"
#include "kv/app.h"
#include "kv/dosfile.h"
#include "kv/editor.h"
#include "kv/filtered.h"
#include "kv/input.h"
#include "machine.h"

using namespace kv;

namespace {

constexpr int ENTER = 0x0D, ESC = 0x1B, TAB = 0x09, UP = 0x4800, DOWN = 0x5000, CTRL_HOME = 0x7700;

std::vector<int> Text(const std::string& s) {
  std::vector<int> k;
  for (char c : s) k.push_back(uint8_t(c));
  return k;
}

class ToolTest : public editfx::EditorTest {
 protected:
  std::string cwd;
  std::vector<int> keys;
  void SetUp() override {
    EditorTest::SetUp();
    char b[4096];
    cwd = getcwd(b, sizeof b);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    uitest::Reset(' ');
    ExpertMode = 0;
    SetWidgetFileAccess(d_fputc, d_access);  // as the program's start-up does
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    EditorTest::TearDown();
  }
  void K(std::initializer_list<int> k) { keys.insert(keys.end(), k); }
  void K(const std::string& s) {
    auto t = Text(s);
    keys.insert(keys.end(), t.begin(), t.end());
  }
  // Runs the tool over the keys typed so far; true when it returned.
  bool Tool() {
    uitest::Type(keys);
    keys.clear();
    try {
      PartitionTool(&EditList);
      return true;
    } catch (const uitest::KeysExhausted&) {
      return false;
    }
  }
  bool Shows(const std::string& big5) {
    for (int y = 1; y <= 25; ++y)
      if (uitest::Row(y).find(big5) != std::string::npos) return true;
    return false;
  }
  std::string Screen() {
    std::string s;
    for (int y = 1; y <= 25; ++y) s += uitest::Row(y) + "\n";
    return s;
  }
  // A primary typed in from the free entry the bar is on: the whole area,
  // or from `start` to "+size" MB.
  void CreatePrimary(const std::string& start, const std::string& size) {
    K({ENTER, '1', '1', 'n'});
    K(start);
    K({ENTER});
    K(size);
    K({ENTER});
  }
};

// On a blank disk: the bad-MBR box, one primary of "+800" MB, the active
// flag, then the save with no journal; sfdisk reads the table back.
TEST_F(ToolTest, CreateActivateSave) {
  AddDisk(1300, 255, 63);
  K({ENTER});  // "無效的硬盤分區表！"
  CreatePrimary("", "+800");
  K({ENTER, '2'});                // the new partition: set it active
  K({TAB, '9'});                  // the function menu: save
  K({'y', 'y'});                  // the right disk; destructive
  K({'n'});                       // no journal
  K({ENTER});                     // "分區表現在已儲存完畢！"
  K({ESC});
  ASSERT_TRUE(Tool()) << Screen();
  auto dump = editfx::SfdiskDump(Image(0));
  // "+800": 101 whole cylinders of 7.8 MB counted from the end prompt's low
  // bound (cylinder 1), so cylinders 0-102 from head 1; above 511 MB with
  // FAT32 on: type 0Bh.
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0], "63 " + std::to_string(103 * 255 * 63 - 63) + " b *");
  EXPECT_EQ(TablesWritten, 1);
}

// A save with a journal: the recording pass, the real pass, then the
// backup menu restores the journal and the disk is as before.
TEST_F(ToolTest, SaveWithJournalThenRestoreFromTheMenu) {
  AddDisk(200, 16, 63);
  std::string before = editfx::Sh("sha256sum < " + Image(0).string()).out;
  K({ENTER});
  CreatePrimary("", "+20");
  K({TAB, '9'});
  K({'y'});            // no active partition: save anyway
  K({'y', 'y'});       // the right disk; destructive
  K({'y'});            // an undo journal
  K("UNDO.DAT");
  K({ENTER});
  K({'y'});            // "UNDO 檔 創 建 完 成 ！ 是 否 要 繼 續 進 行 ？"
  K({ENTER});          // message 1: no active partition
  K({TAB, '8', '2'});  // backup menu: restore
  K("UNDO.DAT");
  K({ENTER, 'y'});
  K({ENTER});          // "回存完畢，按任意鍵重新讀取分區表！"
  K({ENTER});          // the read of the restored (blank) disk: "無效的硬盤分區表！"
  K({ESC});
  ASSERT_TRUE(Tool()) << Screen();
  EXPECT_TRUE(editfx::fs::exists(dir / "UNDO.DAT"));
  EXPECT_EQ(editfx::Sh("sha256sum < " + Image(0).string()).out, before);
}

// The list shows the entries with their numbers, cylinders, sizes and
// names; marked and free rows in their own colours; a refused journal name.
TEST_F(ToolTest, ListRowsAndADeviceNameRefused) {
  AddDisk(1100, 16, 63);
  std::vector<uint8_t> mbr(512, 0);
  editfx::PutEntry(mbr, 0, 0x80, 0x83, 63, 100 * 1008 - 63);
  editfx::PutEntry(mbr, 1, 0, 0x07, 100 * 1008, 100 * 1008);
  fakebios::WriteSectors(0, 0, mbr);
  K({TAB, '8', '1'});  // backup of all tables
  K("NUL");
  K({ENTER, ENTER});   // message 8 for the device name
  K({ESC});            // no name: back
  ASSERT_FALSE(Tool());
  EXPECT_NE(uitest::Row(6).find("   1     \x03        0        99"), std::string::npos) << Screen();
  EXPECT_NE(uitest::Row(6).find("83     Linux native"), std::string::npos) << uitest::Row(6);
  EXPECT_NE(uitest::Row(7).find("07     HPFS/NTFS"), std::string::npos) << uitest::Row(7);
  EXPECT_NE(uitest::Row(8).find(" ???"), std::string::npos) << uitest::Row(8);
  EXPECT_EQ(uitest::Attr(5, 8), 0x1B);
  EXPECT_FALSE(editfx::fs::exists(dir / "NUL"));
}

// An extended partition with two logical drives typed in through the
// menus, the first drive hidden; the save; sfdisk sees the chain.
TEST_F(ToolTest, ExtendedPartitionWithLogicalDrives) {
  AddDisk(1300, 255, 63);
  K({ENTER});
  CreatePrimary("", "+500");
  K({CTRL_HOME, DOWN, ENTER, '1', '2', 'y'});  // the free rest: an extended partition, all of it
  K({'y', 'n', ENTER});                        // go on with a logical drive: from its start
  K("+300");
  K({ENTER});
  K({CTRL_HOME, DOWN, DOWN, DOWN, ENTER, '1', 'y'});  // the free rest of it: logical 6
  K({CTRL_HOME, DOWN, DOWN, ENTER, '9'});             // hide logical 5
  K({TAB, '9', 'y', 'y', 'y', 'n', ENTER, ESC});
  ASSERT_TRUE(Tool()) << Screen();
  auto dump = editfx::SfdiskDump(Image(0));
  const uint32_t spc = 255 * 63;
  std::vector<std::string> want = {
      "63 " + std::to_string(65 * spc - 63) + " 6",  // cylinders 0-64: 509 MB
      std::to_string(65 * spc) + " " + std::to_string(1235 * spc) + " f",  // 65-1299
      // "+300" from cylinder 65: 38 whole cylinders more, so 65-103; hidden
      std::to_string(65 * spc + 63) + " " + std::to_string(39 * spc - 63) + " 16",
      std::to_string(104 * spc + 63) + " " + std::to_string(1196 * spc - 63) + " c",
  };
  EXPECT_EQ(dump, want) << Screen();
  EXPECT_NE(editfx::Sh("sfdisk -V " + Image(0).string()).out.find("No errors detected"), std::string::npos);
}

// A move with data through the menus: the FAT volume follows its
// partition forward, checked with fsck.fat and mtools.
TEST_F(ToolTest, MoveWithDataFromTheMenu) {
  AddDisk(400, 16, 63);
  const uint32_t spc = 16 * 63;
  std::vector<uint8_t> mbr(512, 0);
  editfx::PutEntry(mbr, 0, 0x80, 0x06, 63, 10 * spc - 63);
  editfx::PutEntry(mbr, 1, 0, 0x06, 100 * spc, 60 * spc);
  fakebios::WriteSectors(0, 0, mbr);
  auto r = editfx::Sh("mkfs.fat -F 16 -S 512 -s 1 --offset=" + std::to_string(100 * spc) + " -h " +
                      std::to_string(100 * spc) + " " + Image(0).string() + " " + std::to_string(60 * spc / 2));
  ASSERT_EQ(r.status, 0) << r.out;
  std::ofstream(dir / "f.txt") << std::string(100000, 'q') << "end\n";
  r = editfx::Sh("mcopy -i " + Image(0).string() + "@@" + std::to_string(uint64_t(100) * spc * 512) + " " +
                 (dir / "f.txt").string() + " ::/");
  ASSERT_EQ(r.status, 0) << r.out;
  K({CTRL_HOME, DOWN, DOWN, ENTER, '5', '2', '1', 'y', 'y', ESC});
  ASSERT_TRUE(Tool()) << Screen();
  auto dump = editfx::SfdiskDump(Image(0));
  ASSERT_EQ(dump.size(), 2u);
  EXPECT_EQ(dump[1], std::to_string(10 * spc) + " " + std::to_string(60 * spc) + " 6");
  auto vol = dir / "vol.img";
  editfx::Sh("dd if=" + Image(0).string() + " of=" + vol.string() + " bs=512 skip=" + std::to_string(10 * spc) +
             " count=" + std::to_string(60 * spc) + " status=none");
  r = editfx::Sh("fsck.fat -n " + vol.string());
  EXPECT_EQ(r.status, 0) << r.out;
  r = editfx::Sh("mcopy -n -i " + vol.string() + " ::/f.txt " + (dir / "out.txt").string() + " && cmp " +
                 (dir / "out.txt").string() + " " + (dir / "f.txt").string());
  EXPECT_EQ(r.status, 0) << r.out;
  auto boot = fakebios::ReadSectors(0, 10 * spc, 1);
  EXPECT_EQ(editfx::Rd32(&boot[0x1C]), 10 * spc);
}

// A FAT16 primary shrunk by ten cylinders in the resize dialog, saved
// non-destructively with the boot-sector fix: the volume's total follows.
TEST_F(ToolTest, ResizeThenSaveWithTheBootSectorFix) {
  AddDisk(400, 16, 63);
  const uint32_t spc = 16 * 63;
  std::vector<uint8_t> mbr(512, 0);
  editfx::PutEntry(mbr, 0, 0x80, 0x06, 63, 100 * spc - 63);
  fakebios::WriteSectors(0, 0, mbr);
  auto r = editfx::Sh("mkfs.fat -F 16 -S 512 -s 2 --offset=63 -h 63 " + Image(0).string() + " " +
                      std::to_string((100 * spc - 63) / 2));
  ASSERT_EQ(r.status, 0) << r.out;
  K({CTRL_HOME, ENTER, '5', '1', ' ', UP, ENTER});  // resize: past the warning, the end 10 lower
  K({TAB, '9', 'y', 'n', 'y', 'n', ENTER, ESC});    // save: right disk, not destructive, fix, no journal
  ASSERT_TRUE(Tool()) << Screen();
  auto dump = editfx::SfdiskDump(Image(0));
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0], "63 " + std::to_string(90 * spc - 63) + " 6 *");
  auto boot = fakebios::ReadSectors(0, 63, 1);
  EXPECT_EQ(editfx::Rd32(&boot[0x20]), 90 * spc - 63);
  EXPECT_EQ(boot[0x13] | boot[0x14] << 8, 0);
}

}  // namespace
