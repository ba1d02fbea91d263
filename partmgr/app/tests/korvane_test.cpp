// The partition manager program and its platform in the bench: the file
// wrappers and the drive swap (FILETEST.EXE), the BIOS disk driver over the
// bench's disks (DISKTEST.EXE), and KORVANE.EXE itself: start-up, the
// options, the DOS shell and every way out.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "x86elf/elf32.h"
#include "peers.h"
#include "vpc/disk.h"
#include "vpc/fixture.h"
#include "vpc/swaphook.h"
#include "vpc/vga.h"
#include "korvane_fixture.h"

namespace {

using vpc::Pc;
using korvanetest::Korvane;
using korvanetest::big5;
using korvanetest::elf_symbol;

// Every INT 13h call a program makes (through the vector table, in front
// of whatever INT 13h pointed at when installed).
struct Int13Call {
  uint8_t ah, al, dl;
  uint16_t cx;
  uint8_t dh;
};

class Int13Log {
 public:
  explicit Int13Log(vpc::Machine& m) : m_(m) {
    old_ = m_.vector(0x13);
    m_.set_vector(0x13, m_.add_iret_entry([this] {
      calls_.push_back({m_.ah(), m_.al(), m_.dl(), m_.cx(), m_.dh()});
      m_.jump(old_);
    }));
  }
  const std::vector<Int13Call>& calls() const { return calls_; }
  // The function codes in order ("02 00 02"), D0h and the parameter
  // queries (08h, 41h, 48h) left out.
  std::string transfers() const {
    std::string s;
    for (const Int13Call& c : calls_) {
      if (c.ah == 0xD0 || c.ah == 0x08 || c.ah == 0x41 || c.ah == 0x48 || c.ah == 0x15) continue;
      char b[4];
      std::snprintf(b, sizeof b, "%02X", c.ah);
      s += (s.empty() ? "" : " ") + std::string(b);
    }
    return s;
  }
  int count(uint8_t ah) const {
    return int(std::count_if(calls_.begin(), calls_.end(), [&](const Int13Call& c) { return c.ah == ah; }));
  }

 private:
  vpc::Machine& m_;
  vpc::Far old_;
  std::vector<Int13Call> calls_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::string cur;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      v.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) v.push_back(cur);
  return v;
}

// ---------------------------------------------------------------------------
// The file wrappers and the drive swap.

class FileWrappers : public vpc::PcTest {
 protected:
  // DOS file calls and the swap state each ran with.
  struct DosCall {
    uint8_t ah;
    uint16_t bx;
    int state;  // the hook's swap state, -1 without the hook
  };
  std::vector<DosCall> dos_calls;

  Pc::Result run_filetest() {
    put_file("FILETEST.EXE", FILETEST_EXE);
    vpc::SwapHook* hook = pc().swap_hook();
    dos().on_int21([this, hook](uint16_t ax) {
      uint8_t ah = uint8_t(ax >> 8);
      static const std::set<uint8_t> file_calls = {0x1A, 0x2F, 0x3C, 0x3D, 0x3E, 0x3F,
                                                   0x40, 0x41, 0x42, 0x43, 0x4E};
      if (file_calls.count(ah))
        dos_calls.push_back({ah, machine().bx(), hook && hook->installed() ? hook->state() : -1});
    });
    return run("FILETEST.EXE");
  }
};

// With the hook's swap on at start: the swap goes off, every file call runs
// with it on (standard output excepted) and it is off again after each.
TEST_F(FileWrappers, EveryFileCallRunsWithTheSwapOn) {
  options().swap_hook = 1;
  auto r = run_filetest();
  ASSERT_TRUE(r.ok()) << r.message;
  std::vector<std::string> want = {
      "start=1", "off=0", "open=1", "printf=7", "putc=120", "write=3", "flush=0", "close=0",
      "stat=0", "size=13", "access=0", "access_missing=-1", "text=line 1|xyz|", "eof=1", "seek=0",
      "eof_after_seek=0", "getc_at_5=49", "read=13", "raw6=13", "raw_eof=1", "getc_after_put=105",
      "closed_all=1", "left_size=9", "unlink=1", "unlink_missing=-1", "open_missing=0", "error=2",
      "to stdout 7"};
  EXPECT_EQ(lines(out()), want);
  EXPECT_EQ(get("OUT.TXT"), "Line 1\r\nxyz\r\nmore");
  EXPECT_FALSE(exists("LEFT.TXT"));

  // FE 00 at start, then FE 01 00 around each wrapped call.
  std::string req = pc().swap_hook()->requests();
  ASSERT_EQ(req.substr(0, 6), "FE 00 ") << req;
  std::string rest = req.substr(6);
  ASSERT_EQ(rest.size() % 9, 8u) << req;
  for (size_t i = 0; i < rest.size(); i += 9) EXPECT_EQ(rest.substr(i, 8), "FE 01 00") << req;
  EXPECT_GE(rest.size() / 9 + 1, 30u) << "wrapped calls";
  EXPECT_EQ(pc().swap_hook()->state(), 0);

  ASSERT_FALSE(dos_calls.empty());
  // The test program's own reports on standard output aside, every file
  // call ran with the swap on.
  int file_calls = 0;
  for (const DosCall& c : dos_calls) {
    if (c.ah == 0x40 && c.bx == 1) continue;
    ++file_calls;
    EXPECT_EQ(c.state, 1) << "AH=" << std::hex << int(c.ah) << " BX=" << c.bx;
  }
  EXPECT_GE(file_calls, 30);
}

// Without the hook, or with its swap off at start, the swap is never
// touched: one query, and the files work the same.
TEST_F(FileWrappers, ASwapThatWasNotOnIsLeftAlone) {
  struct Case {
    int hook;
    const char* start;
    const char* requests;
  };
  for (Case c : {Case{-1, "start=-1", ""}, Case{0, "start=0", "FE"}}) {
    SCOPED_TRACE(c.hook);
    reset();
    options().swap_hook = c.hook;
    Int13Log log(machine());
    auto r = run_filetest();
    ASSERT_TRUE(r.ok()) << r.message;
    std::vector<std::string> got = lines(out());
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], c.start);
    EXPECT_EQ(got[1], "off=65535");  // SetDriveSwap did nothing
    EXPECT_EQ(got[2], "open=1");
    EXPECT_EQ(got.back(), "to stdout 7");
    EXPECT_EQ(log.count(0xD0), 1) << "only the query at start";
    if (c.hook >= 0) {
      EXPECT_EQ(pc().swap_hook()->requests(), c.requests);
      EXPECT_EQ(pc().swap_hook()->state(), 0);
    }
    EXPECT_EQ(get("OUT.TXT"), "Line 1\r\nxyz\r\nmore");
  }
}

// The same program under DOSBox's own DOS (no drive-swap hook there): the
// same answers and the same file.
TEST(FileWrappersDosbox, DosboxAnswersAsTheBenchDoes) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "no dosbox";
  peers::TempDir dir("filetest");
  peers::write_file(dir / "FILETEST.EXE", peers::read_file(FILETEST_EXE));
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.program = "FILETEST.EXE";
  opt.stdout_file = "STDOUT.TXT";
  peers::DosboxResult r = peers::run_dosbox(opt, std::chrono::seconds(60));
  ASSERT_FALSE(r.timed_out) << r.log;
  EXPECT_EQ(r.exit_code, 0) << r.log;
  std::vector<std::string> want = {
      "start=-1", "off=65535", "open=1", "printf=7", "putc=120", "write=3", "flush=0", "close=0",
      "stat=0", "size=13", "access=0", "access_missing=-1", "text=line 1|xyz|", "eof=1", "seek=0",
      "eof_after_seek=0", "getc_at_5=49", "read=13", "raw6=13", "raw_eof=1", "getc_after_put=105",
      "closed_all=1", "left_size=9", "unlink=1", "unlink_missing=-1", "open_missing=0", "error=2",
      "to stdout 7"};
  EXPECT_EQ(lines(r.output()), want);
  EXPECT_EQ(r.files["OUT.TXT"], "Line 1\r\nxyz\r\nmore");
  EXPECT_EQ(r.files.count("LEFT.TXT"), 0u);
}

// ---------------------------------------------------------------------------
// The BIOS disk driver over the bench's disks.

class DiskDriver : public vpc::PcTest {
 protected:
  // A 4 MB hard disk (8 cylinders, 16 heads, 63 sectors); the bytes of
  // each of its first 200 sectors are the sector's number.
  void small_disk(bool extensions) {
    std::string bytes(200 * 512, 0);
    for (int i = 0; i < 200; ++i) std::memset(&bytes[size_t(i) * 512], i & 0xFF, 512);
    vpc::DiskOptions d;
    d.path = image("hd0.img", bytes);
    d.sectors = 8 * 16 * 63;
    d.geometry = {8, 16, 63};
    d.extensions = extensions;
    options().hard_disks.push_back(d);
  }
  Pc::Result disktest(const std::string& args) {
    put_file("DISKTEST.EXE", DISKTEST_EXE);
    return run("DISKTEST.EXE", args);
  }
  // The checksum DISKTEST prints for n sectors of the host image from lba.
  std::string sum_of(uint8_t drive, uint64_t lba, uint32_t n) {
    std::vector<uint8_t> d = disk_sectors(drive, lba, n);
    uint32_t s = 0;
    for (uint8_t b : d) s = s * 31 + b;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", s);
    return buf;
  }
};

// Injected errors: up to three attempts with a reset after each failed one;
// the status of the last attempt when all three fail. Through the CHS calls
// and through the extensions alike.
TEST_F(DiskDriver, ThreeAttemptsWithResets) {
  struct Case {
    bool ext;
    unsigned failing;  // attempts that fail (0: every one)
    const char* result;
    const char* calls;
  };
  const Case cases[] = {
      {false, 2, "r=0", "02 00 02 00 02"},
      {false, 0, "r=16", "02 00 02 00 02 00"},
      {true, 1, "r=0", "42 00 42"},
      {true, 0, "r=16", "42 00 42 00 42 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext ? "extensions" : "CHS") + " failing " + std::to_string(c.failing));
    reset();
    options().hard_disks.clear();
    small_disk(c.ext);
    vpc::InjectedError e;
    e.lba = 70;
    e.ops = vpc::kDiskRead;
    e.attempts = c.failing;
    e.status = 0x10;
    pc().disks().inject_error(e);
    put_file("DISKTEST.EXE", DISKTEST_EXE);
    Int13Log log(machine());
    auto r = run("DISKTEST.EXE", "read 80 68 4");
    ASSERT_TRUE(r.ok()) << r.message;
    std::vector<std::string> got = lines(out());
    ASSERT_EQ(got.size(), 1u) << out();
    EXPECT_EQ(got[0].substr(0, got[0].find(' ')), c.result);
    if (std::string(c.result) == "r=0") {
      EXPECT_EQ(got[0], "r=0 sum=" + sum_of(0x80, 68, 4));
    }
    // Detection's resets and queries come first; the read is what follows.
    std::string t = log.transfers();
    EXPECT_EQ(t.substr(t.size() - std::strlen(c.calls)), c.calls) << t;
  }
}

// A disk beyond cylinder 1023: with the extensions its far sectors are read
// by LBA; without them the BIOS's CHS calls cannot address them, and the
// driver refuses instead of wrapping the cylinder onto the start of the disk.
TEST_F(DiskDriver, BeyondCylinder1023) {
  const uint32_t cyls = 1100, heads = 16, spt = 63;
  const uint32_t far_lba = 1050 * heads * spt + 5;
  for (bool ext : {true, false}) {
    SCOPED_TRACE(ext ? "extensions" : "CHS");
    reset();
    options().hard_disks.clear();
    vpc::DiskOptions d;
    d.path = image("big.img", "");
    d.sectors = uint64_t(cyls) * heads * spt;
    d.geometry = {cyls, heads, spt};
    d.extensions = ext;
    options().hard_disks.push_back(d);
    std::vector<uint8_t> marker(512, 0x5A);
    pc().disks().write_sectors(0x80, far_lba, marker.data(), 1);
    put_file("DISKTEST.EXE", DISKTEST_EXE);
    Int13Log log(machine());
    auto r = run("DISKTEST.EXE", "read 80 " + std::to_string(far_lba) + " 1");
    ASSERT_TRUE(r.ok()) << r.message;
    if (ext) {
      EXPECT_EQ(out(), "r=0 sum=" + sum_of(0x80, far_lba, 1) + "\r\n");
      EXPECT_EQ(log.count(0x42), 1);
    } else {
      EXPECT_EQ(out().substr(0, 5), "r=-1 ");
      EXPECT_EQ(log.count(0x02), 0) << "no CHS read was made";
    }
  }
}

// Writes disabled: the write succeeds and nothing reaches the disk.
TEST_F(DiskDriver, NoWritesWhileWritesAreDisabled) {
  small_disk(true);
  auto r = disktest("write 80 5 3 0xAA off");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "r=0\r\n");
  EXPECT_TRUE(pc().disks().writes().empty());
  EXPECT_EQ(disk_sectors(0x80, 5, 1), std::vector<uint8_t>(512, 5));
  // The same write enabled reaches it.
  clear_out();
  r = disktest("write 80 5 3 0xAA");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "r=0\r\n");
  ASSERT_EQ(pc().disks().writes().size(), 1u);
  EXPECT_EQ(disk_sectors(0x80, 7, 1), std::vector<uint8_t>(512, 0xAA));
}

// An overlapping copy upwards goes from the end backwards, in blocks of 10;
// a failed read ends it before its block is written.
TEST_F(DiskDriver, CopySectorsOverlappingAndFailing) {
  struct Case {
    bool fail;
    const char* result;
    std::vector<std::pair<uint64_t, uint32_t>> writes;  // (lba, count)
  };
  const Case cases[] = {
      {false, "r=0", {{118, 10}, {108, 10}, {105, 3}}},
      {true, "r=16", {{118, 10}}},  // the second block's read covers the bad sector 110
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail ? "failing read" : "clean");
    reset();
    options().hard_disks.clear();
    small_disk(true);
    if (c.fail) {
      vpc::InjectedError e;
      e.lba = 110;
      e.ops = vpc::kDiskRead;
      e.attempts = 0;
      e.status = 0x10;
      pc().disks().inject_error(e);
    }
    auto r = disktest("copy 80 100 105 23");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(out(), std::string(c.result) + "\r\n");
    std::vector<std::pair<uint64_t, uint32_t>> got;
    for (const vpc::WriteRecord& w : pc().disks().writes()) got.push_back({w.lba, w.count});
    EXPECT_EQ(got, c.writes);
    if (!c.fail) {
      for (int i = 0; i < 23; ++i)
        EXPECT_EQ(disk_sectors(0x80, 105 + i, 1), std::vector<uint8_t>(512, uint8_t(100 + i))) << "sector " << 105 + i;
      EXPECT_EQ(disk_sectors(0x80, 104, 1), std::vector<uint8_t>(512, 104));
    } else {
      for (int i = 0; i < 13; ++i)
        EXPECT_EQ(disk_sectors(0x80, 105 + i, 1), std::vector<uint8_t>(512, uint8_t(105 + i))) << "sector " << 105 + i;
    }
  }
}

// Detection: a floppy by its drive type, hard disks by AH=08h, or by the
// extensions' sector count where they answer (AH=08h keeps a cylinder back
// and cannot count past 1024).
TEST_F(DiskDriver, DetectsEveryDisk) {
  floppy("fd0.img", std::string(1474560, 0));
  struct Hd {
    uint32_t cyls;
    bool ext;
  };
  for (Hd h : {Hd{8, true}, Hd{8, false}, Hd{1100, true}, Hd{1100, false}}) {
    vpc::DiskOptions d;
    d.path = image("hd" + std::to_string(options().hard_disks.size()) + ".img", "");
    d.sectors = uint64_t(h.cyls) * 16 * 63;
    d.geometry = {h.cyls, 16, 63};
    d.extensions = h.ext;
    options().hard_disks.push_back(d);
  }
  auto r = disktest("info");
  ASSERT_TRUE(r.ok()) << r.message;
  std::vector<std::string> want = {
      "00 flags=5 cyl=79 head=1 spt=18 total=2880",
      "80 flags=B cyl=7 head=15 spt=63 total=8064",
      "81 flags=9 cyl=6 head=15 spt=63 total=7056",
      "82 flags=B cyl=1099 head=15 spt=63 total=1108800",
      "83 flags=9 cyl=1022 head=15 spt=63 total=1031184",
  };
  EXPECT_EQ(lines(out()), want);
}

// ---------------------------------------------------------------------------
// KORVANE.EXE.


// The first screen on a machine with two hard disks and a floppy: the
// title row and the about box over the blue screen; a key leads to the
// boot-manager screen with its main menu; Q, or Esc (which moves the bar to
// Q) and Enter, ends the program through its exit with the resident swap
// switched back on.
TEST_F(Korvane, StartsShowsTheMainScreenAndEnds) {
  for (const char* quit : {"q", "{Esc}{Enter}"}) {
    SCOPED_TRACE(quit);
    reset();
    options().floppies.clear();
    options().hard_disks.clear();
    usual_disks();
    options().swap_hook = 1;
    auto r = start();
    ASSERT_TRUE(waiting(r)) << r.message;
    EXPECT_EQ(pc().vga().mode(), 0x12);
    EXPECT_NE(row(10).find(big5("Korvane  開機管理及硬盤分區工具")), std::string::npos) << shadow_text();
    EXPECT_NE(row(25).find(big5("版本 2000-3t")), std::string::npos);
    EXPECT_EQ(attr(1, 25), 0x4F);
    EXPECT_EQ(attr(1, 1), 0x1F);
    EXPECT_EQ(pc().swap_hook()->state(), 0) << "off while the program works";

    r = more(" ");
    ASSERT_TRUE(waiting(r)) << r.message;
    EXPECT_TRUE(shows("Q.  結 束 離 開")) << shadow_text();
    EXPECT_TRUE(shows("A.  創 建 激 活 選 單"));
    EXPECT_TRUE(shows("軟式磁盤機數：  1  部"));
    EXPECT_TRUE(shows("硬式磁盤機數：  2  部"));
    EXPECT_TRUE(shows("使 用 上 下 鍵 移 動 光 棒 選 擇 ！"));

    r = more(quit);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(out(), "Bye Bye!\r\n");
    EXPECT_EQ(pc().vga().mode(), 0x03);
    EXPECT_EQ(pc().swap_hook()->requests(), "FE 00 01");
    EXPECT_EQ(pc().swap_hook()->state(), 1);
  }
}

// Ctrl-C while a menu waits: the break handler takes the exit path; the
// vector table, the memory chain and text mode are as before, the swap on.
TEST_F(Korvane, CtrlCFromAMenuEndsThroughTheExitPath) {
  usual_disks();
  options().swap_hook = 1;
  std::array<vpc::Far, 256> vectors = dos().vectors();
  std::vector<vpc::Mcb> chain = mcbs();
  auto r = start("", " ");
  ASSERT_TRUE(waiting(r)) << r.message;
  r = more("{Ctrl+C}");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(dos().exit_type(), 1) << "ended by the break";
  EXPECT_TRUE(ends_with(out(), "Bye Bye!\r\n")) << out();
  EXPECT_EQ(pc().vga().mode(), 0x03);
  std::array<vpc::Far, 256> after = dos().vectors();
  for (int v = 0; v < 256; ++v)
    EXPECT_TRUE(after[v] == vectors[v]) << "INT " << std::hex << v << " " << after[v].seg << ":" << after[v].off;
  EXPECT_EQ(mcbs(), chain) << vpc::to_string(mcbs());
  EXPECT_EQ(pc().swap_hook()->requests(), "FE 00 01");
  EXPECT_EQ(pc().swap_hook()->state(), 1);
}

// F5 from the main screen: the question, then the program named by COMSPEC
// runs in text mode with DOS's own INT 23h and INT 24h handlers and the
// swap on; afterwards the screen, the INT 24h stub and the swap (off) are
// as before. Without the interpreter the program goes on the same way. F5
// inside the question opens no second one; N goes back at once.
TEST_F(Korvane, DosShellRunsComspecAndComesBack) {
  for (bool interpreter : {true, false}) {
    SCOPED_TRACE(interpreter ? "with COMMAND.COM" : "without");
    reset();
    options().floppies.clear();
    options().hard_disks.clear();
    usual_disks();
    options().swap_hook = 1;
    std::array<vpc::Far, 256> dos_vectors = dos().vectors();
    if (interpreter)
      put_file("COMMAND.COM", SHELL_COM);
    else
      std::filesystem::remove(path("COMMAND.COM"));
    auto r = start("", " ");
    ASSERT_TRUE(waiting(r)) << r.message;
    std::vector<uint16_t> screen = cells();
    std::vector<int> image = pixels();
    vpc::Far stub24 = machine().vector(0x24);
    EXPECT_FALSE(stub24 == dos_vectors[0x24]) << "the program's INT 24h handler";

    r = more("{F5}");
    ASSERT_TRUE(waiting(r)) << r.message;
    EXPECT_TRUE(shows("確 定 要 暫 時 回 到 DOS ？")) << shadow_text();
    r = more("{F5}n");  // the second F5 opens nothing; N closes the one question
    ASSERT_TRUE(waiting(r)) << r.message;
    EXPECT_EQ(cells(), screen);

    r = more("{F5}y");
    ASSERT_TRUE(waiting(r)) << r.message;
    char want[120];
    std::snprintf(want, sizeof want, "shell: tail=[] int23=%04X:%04X int24=%04X:%04X mode=03", dos_vectors[0x23].seg,
                  dos_vectors[0x23].off, dos_vectors[0x24].seg, dos_vectors[0x24].off);
    EXPECT_EQ(out().substr(0, 27), "type 'EXIT' back to Korvane");
    if (interpreter)
      EXPECT_NE(out().find(want), std::string::npos) << out();
    else
      EXPECT_EQ(out().find("shell:"), std::string::npos) << out();
    EXPECT_EQ(pc().vga().mode(), 0x12);
    EXPECT_EQ(cells(), screen);
    EXPECT_TRUE(pixels() == image) << "the screen is drawn again";
    EXPECT_TRUE(machine().vector(0x24) == stub24);
    EXPECT_EQ(pc().swap_hook()->requests(), "FE 00 01 00");
    EXPECT_EQ(pc().swap_hook()->state(), 0);

    r = more("q");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(ends_with(out(), "Bye Bye!\r\n"));
    EXPECT_TRUE(machine().vector(0x24) == dos_vectors[0x24]);
  }
}

// The shell from the deepest dialogue level: four regions already saved.
// It keeps its own save, so the screen comes back whole, and the four
// regions are still there to be put back afterwards.
TEST_F(Korvane, DosShellWithFourRegionsSaved) {
  usual_disks();
  put_file("COMMAND.COM", SHELL_COM);
  auto r = start("", "", SHELLTEST_EXE, SHELLTEST_ELF);
  ASSERT_TRUE(waiting(r)) << r.message;
  EXPECT_NE(row(25).find("saved 1 1 1 1"), std::string::npos) << shadow_text();
  EXPECT_NE(row(14).find("level 4"), std::string::npos) << shadow_text();
  std::vector<uint16_t> screen = cells();
  std::vector<int> image = pixels();

  // The question's own box cannot be saved on the full stack: a box that
  // says so may come first (Space closes it), then Y.
  r = more("{F5} y");
  ASSERT_TRUE(waiting(r)) << r.message;
  EXPECT_NE(out().find("shell: tail=[]"), std::string::npos) << out();
  EXPECT_EQ(cells(), screen) << shadow_text();
  EXPECT_TRUE(pixels() == image);

  r = more("x");  // the key the deepest level waited for; then the levels go back
  ASSERT_TRUE(waiting(r)) << r.message;
  EXPECT_NE(row(24).find("key 0078"), std::string::npos) << shadow_text();
  EXPECT_NE(row(1).find("SHELLTEST level 0"), std::string::npos);
  for (int y = 3; y <= 18; ++y) EXPECT_EQ(row(y), std::string(80, ' ')) << "row " << y << "\n" << shadow_text();
  r = more("x");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(ends_with(out(), "Bye Bye!\r\n"));
}

// Ctrl-C with a file open and partition tables written: the exit path
// warns, closes the file (its buffered line reaches the disk) and ends.
TEST_F(Korvane, BreakClosesOpenFilesAndWarnsOfWrittenTables) {
  usual_disks();
  auto r = start("file tables", "", SHELLTEST_EXE, SHELLTEST_ELF);
  ASSERT_TRUE(waiting(r)) << r.message;
  EXPECT_EQ(get("OPEN.TXT"), "") << "still in the stream's buffer";
  // The box waits inside the break handler, where a run cannot pause: the
  // screen is read by timers while it is up (from 0.9 s on, every 50 ms
  // until the box is seen), and the key comes later. The region stack is
  // full (four levels), so a box saying so comes first.
  std::string during;
  const std::string warning = big5("分區表有異動，請記得重新開機！");
  for (uint64_t ms = 900; ms < 2000; ms += 50)
    machine().add_timer(machine().now_ns() + ms * 1'000'000, [&] {
      if (during.find(warning) == std::string::npos) during = shadow_text();
    });
  r = more("{Ctrl+C}{wait 800ms} {wait 800ms} ");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_NE(during.find(warning), std::string::npos) << during;
  EXPECT_EQ(dos().exit_type(), 1);
  EXPECT_EQ(get("OPEN.TXT"), "still buffered\r\n");
  EXPECT_TRUE(ends_with(out(), "Bye Bye!\r\n")) << out();
  EXPECT_EQ(pc().vga().mode(), 0x03);
}

// With the break handler off, Ctrl-C is ignored and the program goes on.
TEST_F(Korvane, BreakIgnoredWhileTheHandlerIsOff) {
  usual_disks();
  auto r = start("nobreak", "", SHELLTEST_EXE, SHELLTEST_ELF);
  ASSERT_TRUE(waiting(r)) << r.message;
  r = more("{Ctrl+C}");
  ASSERT_TRUE(waiting(r)) << r.message;
  EXPECT_NE(row(25).find("saved 1 1 1 1"), std::string::npos) << shadow_text();
  r = more("x");
  ASSERT_TRUE(waiting(r)) << r.message;
  EXPECT_NE(row(24).find("key 0078"), std::string::npos) << shadow_text();
  r = more("x");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(dos().exit_type(), 0);
  EXPECT_TRUE(ends_with(out(), "Bye Bye!\r\n")) << out();
}

// A drive without a medium: DOS asks INT 24h, the program's handler
// answers at once, and the file call fails with an error code instead of
// ending the program or prompting.
TEST_F(Korvane, CriticalErrorsFailTheCall) {
  usual_disks();
  auto r = start("floppy", "", SHELLTEST_EXE, SHELLTEST_ELF);
  ASSERT_TRUE(waiting(r)) << r.message;
  vpc::Far stub = machine().vector(0x24);
  int answered = machine().add_counter(stub.linear(), stub.linear() + 3);  // MOV AL, 0; IRET
  r = more("x");
  ASSERT_TRUE(waiting(r)) << r.message;
  EXPECT_NE(out().find("[floppy 0 83]"), std::string::npos) << out();  // 53h: failed on INT 24h's answer
  EXPECT_GE(machine().counter(answered), 2u) << "the program's handler answered";
  r = more("x");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(dos().exit_type(), 0);
  EXPECT_TRUE(ends_with(out(), "Bye Bye!\r\n"));
}

// The options and the start-up's own ends: what each shows, and that the
// program then ends without the screen loop (no "Bye Bye!"), in text mode.
TEST_F(Korvane, OptionsAndStartUpEnds) {
  struct Case {
    const char* args;
    int hard_disks, floppies;
    const char* first_keys;  // answers before the screen to check
    std::vector<const char*> shown, not_shown;
  };
  const char* help = "語法：  Korvane  [/參數]";
  const char* invalid = "無效的參數！";
  const char* undo_box = "無法開啟或創建此檔！";  // J.UND does not exist
  const char* mbr_box = "Master Boot Record 重 製 完 畢 ！";
  const Case cases[] = {
      {"/?", 2, 1, "", {help, "/undo [filename]    回存 Korvane 的備份檔或 UNDO 檔"}, {invalid}},
      {"/mbr /x", 2, 1, "", {help, invalid}, {mbr_box}},
      {"/undo", 2, 1, "", {help, invalid}, {undo_box}},
      {"/undo J.UND /?", 2, 1, "", {help}, {undo_box, invalid}},
      {"/MBR", 2, 1, "", {mbr_box}, {help}},
      {"/mbr /undo J.UND", 2, 1, "", {undo_box, "filename: J.UND"}, {mbr_box}},
      // Twenty arguments, more than a small fixed table holds: every one is read.
      {"/mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr /mbr", 2, 1, "",
       {mbr_box}, {help, invalid}},
      // No hard disk: the question first; /mbr then says there is none.
      {"/mbr", 0, 1, "y", {"偵測不到硬盤設備，無法重製 MBR！"}, {mbr_box}},
      {"", 0, 1, "", {"偵測不到硬盤設備，確定繼續使用？"}, {}},
      {"", 0, 0, "", {"偵測不到任何儲存設備"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " disks " + std::to_string(c.hard_disks) + "/" + std::to_string(c.floppies));
    reset();
    options().floppies.clear();
    options().hard_disks.clear();
    for (int i = 0; i < c.floppies; ++i) floppy("fd" + std::to_string(i) + ".img", std::string(1474560, 0));
    for (int i = 0; i < c.hard_disks; ++i) {
      vpc::DiskOptions d;
      d.path = image("hd" + std::to_string(i) + ".img", "");
      d.sectors = 20 * 16 * 63;
      d.geometry = {20, 16, 63};
      options().hard_disks.push_back(d);
    }
    auto r = start(c.args);
    ASSERT_TRUE(waiting(r)) << r.message;
    if (*c.first_keys) {
      r = more(c.first_keys);
      ASSERT_TRUE(waiting(r)) << r.message;
    }
    for (const char* t : c.shown) EXPECT_TRUE(shows(t)) << t << "\n" << shadow_text();
    for (const char* t : c.not_shown) EXPECT_FALSE(shows(t)) << t << "\n" << shadow_text();
    r = more("n");  // any key closes the box; N declines the question
    ASSERT_TRUE(r.ok()) << r.message << "\n" << shadow_text();
    EXPECT_EQ(out(), "");
    EXPECT_EQ(pc().vga().mode(), 0x03);
  }
}

// The resident video extension's probe: ESC "IA" on standard output only
// when one answers with DH bit 7 clear.
TEST_F(Korvane, VideoExtensionProbe) {
  struct Case {
    int dh;
    const char* out;
  };
  for (Case c : {Case{-1, "Bye Bye!\r\n"}, Case{0x00, "\x1bIABye Bye!\r\n"}, Case{0x80, "Bye Bye!\r\n"}}) {
    SCOPED_TRACE(c.dh);
    reset();
    options().hard_disks.clear();
    options().video_ext_dh = c.dh;
    if (options().hard_disks.empty()) {
      vpc::DiskOptions d;
      d.path = image("hd0.img", "");
      d.sectors = 20 * 16 * 63;
      d.geometry = {20, 16, 63};
      options().hard_disks.push_back(d);
    }
    auto r = start("", " q");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(out(), c.out);
  }
}

// Every symbol the medium-model programs reference is defined: an
// undefined weak one links as address 0 (a call to it runs the gate table).
TEST(KorvaneLink, NoUndefinedSymbol) {
  for (const char* elf : {KORVANE_ELF, SHELLTEST_ELF, DISKTEST_ELF}) {
    std::string why;
    auto f = elf32::File::load(elf, &why);
    ASSERT_TRUE(f) << why;
    for (const elf32::Symbol& y : f->symbols())
      if (!y.name.empty() && !y.defined() && y.global()) ADD_FAILURE() << elf << ": " << y.name;
  }
}

}  // namespace
