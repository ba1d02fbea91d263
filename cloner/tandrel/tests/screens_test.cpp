// TANDREL.EXE's screens in the bench, driven by keys: each screenshot is
// compared pixel by pixel with a rendering of its own from the same glyph
// records; after the program, the text mode is back, every vector is as
// before and the packet driver holds no handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "compare.h"
#include "refscreens.h"
#include "rig.h"
#include "vpc/fixture.h"

namespace {

constexpr refscr::Disk kDisk{8064, 8, 16, 63};
// A PC alone on the wire needs no slices as short as a frame.
constexpr uint64_t kAlone = 1'000'000;
// PCs on the wire run in slices of 100 us: frames may reach a PC up to a
// slice late, which the protocol tolerates, and the runs stay repeatable.
constexpr uint64_t kSlice = 100'000;

class TandrelScreens : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    put_file("TANDREL.EXE", TANDREL_EXE);
  }
  // disk.sectors 0: no hard disk at all.
  std::unique_ptr<rig::Node> Node(uint8_t n, const std::string& keys, bool driver = true,
                                  const refscr::Disk& disk = kDisk) {
    vpc::Pc::Options o = options();
    o.hard_disks.clear();
    if (disk.sectors) {
      vpc::DiskOptions d;
      // The image holds the first cylinder; the rest of the disk reads as zeros.
      uint32_t stored = std::min<uint32_t>(disk.sectors, disk.heads * disk.spt);
      d.path = image("disk" + std::to_string(n) + ".img", rig::Disk(stored, {{0x07, 63, 200}}, n));
      d.sectors = disk.sectors;
      d.geometry = vpc::Geometry{disk.cylinders, disk.heads, disk.spt};
      o.hard_disks.push_back(d);
    }
    o.keys = keys;
    o.budget = 40'000'000'000ull;
    return std::make_unique<rig::Node>(o, driver ? &wire : nullptr, n);
  }
  static std::string Screen(rig::Node& n, const ref::Picture& want) {
    vpc::Vga& v = n.pc->vga();
    if (v.mode() != 0x12) return "not in mode 12h";
    return Diff([&](int x, int y) { return v.pixel(unsigned(x), unsigned(y)); }, want);
  }
  // The program has ended with `code`, and left the machine as it found it.
  static void Clean(vpc::Cluster& cl, int i, rig::Node& n, int code) {
    ASSERT_TRUE(cl.finished(i));
    EXPECT_TRUE(cl.result(i).ok()) << cl.result(i).message;
    EXPECT_EQ(cl.result(i).exit_code, code);
    EXPECT_EQ(n.pc->vga().mode(), 3) << "text mode restored";
    EXPECT_TRUE(rig::ivt(*n.pc) == n.before) << "every vector as before";
    if (n.pd) {
      EXPECT_EQ(n.pd->open_handles(), 0u) << "release_type at the end";
    }
  }
  vpc::Wire wire;
};

// Tab and Shift-Tab move the focus round the three buttons; Enter on Exit
// and Esc anywhere end the program.
TEST_F(TandrelScreens, RoleChoiceFollowsTheKeys) {
  const struct {
    const char* keys;
    int focus;
    std::vector<int> visited;
    const char* end;
  } cases[] = {
      {"", 0, {}, "{Tab}{Tab}\n"},
      {"{Tab}", 1, {0}, "{Esc}"},
      {"{Shift+Tab}", 2, {0}, "\n"},
      {"{Tab}{Tab}{Tab}", 0, {0, 1, 2}, "{Esc}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto n = Node(1, c.keys);
    vpc::Cluster cl(wire, kAlone);
    int i = cl.add(*n->pc, "TANDREL.EXE");
    cl.run(600'000'000);
    ASSERT_FALSE(cl.finished(i)) << cl.result(i).message;
    EXPECT_EQ(Screen(*n, refscr::RoleChoice(c.focus, c.visited)), "");
    n->pc->keyboard().type(c.end);
    cl.run(cl.now_ns() + 2'000'000'000);
    Clean(cl, i, *n, 0);
  }
}

// Without a packet driver: the error box, and after Enter the end.
TEST_F(TandrelScreens, NoPacketDriverShowsTheErrorBox) {
  auto n = Node(1, "", false);
  vpc::Cluster cl(wire, kAlone);
  int i = cl.add(*n->pc, "TANDREL.EXE");
  cl.run(500'000'000);
  ASSERT_FALSE(cl.finished(i)) << cl.result(i).message;
  ref::Picture want = refdlg::Cyan();
  refscr::MessageBox(want, cloner::msg::szError, cloner::msg::szErrmsg);
  EXPECT_EQ(Screen(*n, want), "");
  n->pc->keyboard().type("\n");
  cl.run(cl.now_ns() + 2'000'000'000);
  Clean(cl, i, *n, 1);
}

// The sender's screen shows its disk and address; a disk of 65,536 MB
// and more shows the low 16 bits of its size, as every number does (its
// BIOS gives 16,383 x 16 x 63 as the geometry of so large a disk); Start
// with nobody logged in does nothing.
TEST_F(TandrelScreens, SenderScreenShowsTheDisk) {
  const struct {
    refscr::Disk disk, shown;
  } cases[] = {{kDisk, kDisk}, {{65541u * 2048, 8355, 255, 63}, {65541u * 2048, 16383, 16, 63}}};
  for (const auto& [d, shown] : cases) {
    SCOPED_TRACE(d.sectors);
    auto tx = Node(1, "\n{wait 300ms}\n", true, d);
    vpc::Cluster cl(wire, kAlone);
    int s = cl.add(*tx->pc, "TANDREL.EXE");
    cl.run(1'200'000'000);
    ASSERT_FALSE(cl.finished(s)) << cl.result(s).message;
    EXPECT_TRUE(tx->pc->keyboard().script_done());
    EXPECT_EQ(Screen(*tx, refscr::SenderScreen(shown, "02-00-00-00-00-01", 0)), "");
    tx->pc->keyboard().type("{Esc}");
    cl.run(cl.now_ns() + 2'000'000'000, [&] { return cl.finished(s); });
    Clean(cl, s, *tx, 0);
  }
}

// A receiver's login adds number 001 to the sender's list; Exit ends the
// sender.
TEST_F(TandrelScreens, SenderScreenListsTheLogins) {
  auto tx = Node(1, "\n");
  auto rx = Node(2, "{wait 1s}{Tab}\n");
  vpc::Cluster cl(wire, kSlice);
  int s = cl.add(*tx->pc, "TANDREL.EXE");
  cl.add(*rx->pc, "TANDREL.EXE");
  auto agreed = [&] {
    for (const auto& f : wire.sent())
      if (f.from == tx->pd->id() && rig::IsKind(f.bytes, 4)) return true;
    return false;
  };
  ASSERT_TRUE(cl.run(6'000'000'000, agreed)) << "no login";
  cl.run(cl.now_ns() + 100'000'000);
  EXPECT_EQ(Screen(*tx, refscr::SenderScreen(kDisk, "02-00-00-00-00-01", 1)), "");
  tx->pc->keyboard().type("{Tab}\n");
  cl.run(cl.now_ns() + 2'000'000'000, [&] { return cl.finished(s); });
  Clean(cl, s, *tx, 0);
}

// The receiver's screen while it logs in; Esc ends it.
TEST_F(TandrelScreens, ReceiverScreenWhileLoggingIn) {
  auto rx = Node(2, "{Tab}\n");
  vpc::Cluster cl(wire, kAlone);
  int r = cl.add(*rx->pc, "TANDREL.EXE");
  cl.run(600'000'000);
  ASSERT_FALSE(cl.finished(r)) << cl.result(r).message;
  EXPECT_EQ(Screen(*rx, refscr::ReceiverScreen()), "");
  rx->pc->keyboard().type("{Esc}");
  cl.run(cl.now_ns() + 2'000'000'000, [&] { return cl.finished(r); });
  Clean(cl, r, *rx, 0);
}

// A first hard disk whose geometry cannot be had: the error box over the
// role's screen, and after Enter the end, with the packet driver released.
TEST_F(TandrelScreens, UnusableDiskEndsThroughTheErrorBox) {
  for (const char* role : {"\n", "{Tab}\n"}) {
    SCOPED_TRACE(role);
    auto n = Node(1, role, true, refscr::Disk{0, 0, 0, 0});
    vpc::Cluster cl(wire, kAlone);
    int i = cl.add(*n->pc, "TANDREL.EXE");
    cl.run(1'500'000'000);
    ASSERT_FALSE(cl.finished(i)) << cl.result(i).message;
    ref::Picture want = refdlg::Cyan();
    refscr::MessageBox(want, cloner::msg::szError, cloner::msg::szDiskError);
    vpc::Vga& v = n->pc->vga();
    EXPECT_EQ(Diff([&](int x, int y) { return v.pixel(unsigned(x), unsigned(y)); }, want, 160, 101, 471, 249), "");
    EXPECT_TRUE(wire.sent().empty()) << "nothing was sent";
    n->pc->keyboard().type("\n");
    cl.run(cl.now_ns() + 2'000'000'000, [&] { return cl.finished(i); });
    Clean(cl, i, *n, 2);
  }
}

// A receiver with a smaller disk than the sender's is refused: the refusal
// box, and after Enter the end; nothing is written.
TEST_F(TandrelScreens, RefusedReceiverShowsWhy) {
  auto tx = Node(1, "\n");
  auto rx = Node(2, "{wait 1s}{Tab}\n", true, refscr::Disk{kDisk.sectors - 16 * 63, 7, 16, 63});
  vpc::Cluster cl(wire, kSlice);
  cl.add(*tx->pc, "TANDREL.EXE");
  int r = cl.add(*rx->pc, "TANDREL.EXE");
  auto refused = [&] {
    for (const auto& f : wire.sent())
      if (f.from == tx->pd->id() && rig::IsKind(f.bytes, 2)) return true;
    return false;
  };
  ASSERT_TRUE(cl.run(6'000'000'000, refused)) << "no refusal";
  cl.run(cl.now_ns() + 300'000'000);
  ASSERT_FALSE(cl.finished(r)) << cl.result(r).message;
  ref::Picture want = refscr::ReceiverScreen();
  refscr::MessageBox(want, cloner::msg::szDenyLogin, cloner::msg::szDiskParamError);
  EXPECT_EQ(Screen(*rx, want), "");
  rx->pc->keyboard().type("\n");
  cl.run(cl.now_ns() + 2'000'000'000, [&] { return cl.finished(r); });
  Clean(cl, r, *rx, 3);
  EXPECT_TRUE(rx->pc->disks().writes().empty());
}

// The sender's progress screen: a station that logs in and then never
// acknowledges keeps the sender waiting after the first block, with the
// screen as it opened.
TEST_F(TandrelScreens, SenderProgressScreen) {
  auto tx = Node(1, "\n");
  vpc::HostStation quiet(tx->pc->machine(), rig::mac(9));
  wire.attach(quiet);
  vpc::Cluster cl(wire, kSlice);
  int s = cl.add(*tx->pc, "TANDREL.EXE");
  cl.run(1'000'000'000);
  std::vector<uint8_t> login(60, 0);
  for (int i = 0; i < 6; i++) login[size_t(i)] = 0xFF;
  for (int i = 0; i < 6; i++) login[size_t(6 + i)] = rig::mac(9)[size_t(i)];
  const uint8_t type[4] = {0x42, 0x58, 0x42, 0x58};
  std::copy(type, type + 4, login.begin() + 12);
  login[18] = 1;   // PKT_LOGIN
  login[20] = 63;  // packets per block
  uint32_t total = kDisk.sectors;
  std::memcpy(&login[29], &total, 4);
  login[37] = uint8_t(kDisk.cylinders);
  login[39] = uint8_t(kDisk.heads);
  login[40] = uint8_t(kDisk.spt);
  ASSERT_TRUE(quiet.send(login));
  auto agreed = [&] {
    for (const auto& f : quiet.got)
      if (rig::IsKind(f.bytes, 4)) return true;
    return false;
  };
  ASSERT_TRUE(cl.run(cl.now_ns() + 2'000'000'000, agreed)) << "no agreement";
  tx->pc->keyboard().type("\n");  // Start
  cl.run(cl.now_ns() + 1'500'000'000);
  ASSERT_FALSE(cl.finished(s)) << cl.result(s).message;
  EXPECT_EQ(Screen(*tx, refscr::SenderProgressAtStart(kDisk, "02-00-00-00-00-01")), "");
  tx->pc->keyboard().type("{Esc}");  // ends the transfer: the finished screen
  cl.run(cl.now_ns() + 1'000'000'000);
  EXPECT_EQ(Screen(*tx, refscr::Finished()), "");
}

}  // namespace
