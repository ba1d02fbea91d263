// TANDREL.EXE as sender and receiver on the wire, driven by keys: the
// login, the transfer, the finished screen, the restart command, and what
// the disks hold after.
#include <optional>
#include <gtest/gtest.h>

#include "compare.h"
#include "refscreens.h"
#include "rig.h"
#include "vpc/fixture.h"

namespace {

constexpr uint32_t kSectors = 8064;  // 8 cylinders of 16 heads x 63 sectors
constexpr uint32_t kRangeEnd = 1 + 63 + 1000;  // 1-based, exclusive: the MBR, the gap and the partition
// PCs on the wire run in slices of 100 us: frames may reach a PC up to a
// slice late, which the protocol tolerates, and the runs stay repeatable.
constexpr uint64_t kSlice = 100'000;

class TandrelClone : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    put_file("TANDREL.EXE", TANDREL_EXE);
  }
  std::unique_ptr<rig::Node> Node(uint8_t n, const std::string& disk, const std::string& keys,
                                  vpc::Geometry g = {8, 16, 63}, bool extensions = true,
                                  std::optional<vpc::DiskTiming> timing = std::nullopt) {
    vpc::Pc::Options o = options();
    o.hard_disks.clear();
    vpc::DiskOptions d;
    d.path = image("disk" + std::to_string(n) + ".img", disk);
    d.geometry = g;
    d.extensions = extensions;
    d.timing = timing;
    o.hard_disks.push_back(d);
    o.keys = keys;
    o.budget = 40'000'000'000ull;
    return std::make_unique<rig::Node>(o, &wire, n);
  }
  bool OnWire(uint16_t kind, int from) {
    for (const auto& s : wire.sent())
      if (s.from == from && rig::IsKind(s.bytes, kind)) return true;
    return false;
  }
  static std::string Screen(rig::Node& n, const ref::Picture& want) {
    vpc::Vga& v = n.pc->vga();
    return Diff([&](int x, int y) { return v.pixel(unsigned(x), unsigned(y)); }, want);
  }
  vpc::Wire wire;
};

TEST_F(TandrelClone, SenderToReceiverThenRestart) {
  std::string src = rig::Disk(kSectors, {{0x07, 63, 1000}}, 1);
  std::string pattern = rig::Disk(kSectors, {}, 0x5A);
  auto tx = Node(1, src, "\n");
  auto rx = Node(2, pattern, "{Tab}\n");
  vpc::Cluster cl(wire, kSlice);
  int s = cl.add(*tx->pc, "TANDREL.EXE");
  int r = cl.add(*rx->pc, "TANDREL.EXE");
  ASSERT_TRUE(cl.run(20'000'000'000ull, [&] { return OnWire(4, tx->pd->id()); })) << "no login agreed";
  tx->pc->keyboard().type("\n");  // Start

  // The finished screen, as the key scripts of the clone tests recognise it.
  vpc::Vga& v = tx->pc->vga();
  auto finished = [&] { return v.pixel(130, 60) == 3 && v.pixel(300, 102) == 1 && v.pixel(200, 150) == 15; };
  ASSERT_TRUE(cl.run(cl.now_ns() + 30'000'000'000ull, finished)) << "the transfer does not end";
  cl.run(cl.now_ns() + 200'000'000);
  EXPECT_EQ(Screen(*tx, refscr::Finished()), "");
  EXPECT_FALSE(OnWire(9, tx->pd->id()));

  tx->pc->keyboard().type("\n");  // Restart
  ASSERT_TRUE(cl.run(cl.now_ns() + 5'000'000'000ull, [&] { return cl.finished(r); }));
  EXPECT_EQ(cl.result(r).outcome, vpc::Pc::Outcome::Reboot) << cl.result(r).message;
  EXPECT_EQ(Screen(*rx, refscr::ReceiverDone(1, "02-00-00-00-00-02", "02-00-00-00-00-01", kRangeEnd)), "");
  EXPECT_EQ(rx->pd->open_handles(), 0u) << "released before the restart";

  tx->pc->keyboard().type("{Tab}{Tab}\n");  // Exit
  ASSERT_TRUE(cl.run(cl.now_ns() + 5'000'000'000ull, [&] { return cl.finished(s); }));
  EXPECT_TRUE(cl.result(s).ok()) << cl.result(s).message;
  EXPECT_EQ(cl.result(s).exit_code, 0);
  EXPECT_EQ(tx->pc->vga().mode(), 3);
  EXPECT_EQ(tx->pd->open_handles(), 0u);
  EXPECT_TRUE(rig::ivt(*tx->pc) == tx->before);

  const uint32_t n = kRangeEnd - 1;  // sectors of the range, from LBA 0
  std::vector<uint8_t> want(src.begin(), src.begin() + n * 512);
  EXPECT_TRUE(rx->Sectors(0, n) == want) << "the range arrived";
  std::vector<uint8_t> rest(pattern.begin() + n * 512, pattern.end());
  EXPECT_TRUE(rx->Sectors(n, kSectors - n) == rest) << "nothing beyond it was written";
  EXPECT_TRUE(tx->pc->disks().writes().empty()) << "the sender writes nothing";
}

// A sector that cannot be read on the sender, or written on the receiver,
// however often it is tried: that side shows the error box and ends with
// code 2. A sender never offers the restart after it, so that no receiver
// takes a broken copy for finished; a receiver leaves, writes nothing more,
// and the sender goes on without it to the finished screen.
TEST_F(TandrelClone, DiskErrorsEndThroughTheErrorBox) {
  for (bool senderSide : {true, false}) {
    SCOPED_TRACE(senderSide ? "sender read" : "receiver write");
    wire.clear_capture();
    std::string src = rig::Disk(kSectors, {{0x07, 63, 1000}}, 1);
    auto tx = Node(1, src, "\n");
    auto rx = Node(2, rig::Disk(kSectors, {}, 0x5A), "{Tab}\n");
    rig::Node& bad = senderSide ? *tx : *rx;
    bad.pc->disks().inject_error(vpc::InjectedError{0x80, 600, vpc::disk_status::crc,
                                                    senderSide ? vpc::kDiskRead : vpc::kDiskWrite, 0});
    vpc::Cluster cl(wire, kSlice);
    int s = cl.add(*tx->pc, "TANDREL.EXE");
    int r = cl.add(*rx->pc, "TANDREL.EXE");
    int b = senderSide ? s : r;
    ASSERT_TRUE(cl.run(20'000'000'000ull, [&] { return OnWire(4, tx->pd->id()); })) << "no login agreed";
    tx->pc->keyboard().type("\n");  // Start
    vpc::Vga& v = bad.pc->vga();
    auto box = [&] { return v.pixel(300, 102) == 1 && v.pixel(290, 205) == 15 && v.pixel(400, 52) == 1; };
    ASSERT_TRUE(cl.run(cl.now_ns() + 10'000'000'000ull, box)) << "no error box";
    cl.run(cl.now_ns() + 200'000'000);
    ref::Picture want = refdlg::Cyan();
    refscr::MessageBox(want, cloner::msg::szError, cloner::msg::szDiskError);
    EXPECT_EQ(Diff([&](int x, int y) { return v.pixel(unsigned(x), unsigned(y)); }, want, 160, 101, 471, 249), "");
    bad.pc->keyboard().type("\n");
    ASSERT_TRUE(cl.run(cl.now_ns() + 5'000'000'000ull, [&] { return cl.finished(b); }));
    EXPECT_TRUE(cl.result(b).ok()) << cl.result(b).message;
    EXPECT_EQ(cl.result(b).exit_code, 2);
    EXPECT_EQ(bad.pc->vga().mode(), 3);
    EXPECT_EQ(bad.pd->open_handles(), 0u);
    EXPECT_TRUE(rig::ivt(*bad.pc) == bad.before);
    if (senderSide) {
      EXPECT_FALSE(OnWire(9, tx->pd->id()) || OnWire(10, tx->pd->id())) << "no end command after a failed read";
    } else {
      EXPECT_TRUE(OnWire(8, rx->pd->id())) << "the receiver left";
      for (const vpc::WriteRecord& w : rx->pc->disks().writes()) EXPECT_LE(w.lba, 600u);
      vpc::Vga& sv = tx->pc->vga();
      auto finished = [&] { return sv.pixel(130, 60) == 3 && sv.pixel(300, 102) == 1 && sv.pixel(200, 150) == 15; };
      EXPECT_TRUE(cl.run(cl.now_ns() + 30'000'000'000ull, finished)) << "the sender goes on to the finished screen";
    }
  }
}

// How a receiver's run ends: the sender's shut-down command ends its
// program (after re-fitting its table when its head count differs from the
// sender's); a leave asked for with Esc in the middle of the range ends it
// with code 4, without the end wait and without writing anything more. The
// first case runs both PCs without the INT 13h extensions (CHS transfers).
TEST_F(TandrelClone, ReceiverEnds) {
  enum How { kShutdown, kShutdownOtherHeads, kLeave };
  const struct {
    How how;
    const char* name;
  } cases[] = {{kShutdown, "shut down"}, {kShutdownOtherHeads, "shut down, 32 heads"}, {kLeave, "leave"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire.clear_capture();
    std::string src = rig::Disk(kSectors, {{0x07, 63, 1000}}, 1);
    bool ext = c.how != kShutdown;
    auto tx = Node(1, src, "\n", {8, 16, 63}, ext);
    vpc::Geometry g = c.how == kShutdownOtherHeads ? vpc::Geometry{4, 32, 63} : vpc::Geometry{8, 16, 63};
    // The leaver's disk is slow (0.1 s a block), so that the range is still
    // coming in when its Esc is read.
    std::optional<vpc::DiskTiming> slow;
    if (c.how == kLeave) slow = vpc::DiskTiming{0, 800'000};
    auto rx = Node(2, rig::Disk(kSectors, {}, 0x5A), "{Tab}\n", g, ext, slow);
    vpc::Cluster cl(wire, kSlice);
    int s = cl.add(*tx->pc, "TANDREL.EXE");
    int r = cl.add(*rx->pc, "TANDREL.EXE");
    ASSERT_TRUE(cl.run(20'000'000'000ull, [&] { return OnWire(4, tx->pd->id()); })) << "no login agreed";
    tx->pc->keyboard().type("\n");  // Start
    size_t writesAtLeave = 0;
    if (c.how == kLeave) {
      ASSERT_TRUE(cl.run(cl.now_ns() + 10'000'000'000ull, [&] { return !rx->pc->disks().writes().empty(); }));
      rx->pc->keyboard().type("{Esc}");
      ASSERT_TRUE(cl.run(cl.now_ns() + 10'000'000'000ull, [&] { return OnWire(8, rx->pd->id()); }));
      writesAtLeave = rx->pc->disks().writes().size();
    }
    vpc::Vga& v = tx->pc->vga();
    auto finished = [&] { return v.pixel(130, 60) == 3 && v.pixel(300, 102) == 1 && v.pixel(200, 150) == 15; };
    ASSERT_TRUE(cl.run(cl.now_ns() + 30'000'000'000ull, finished)) << "the transfer does not end";
    if (c.how != kLeave) tx->pc->keyboard().type("{Tab}\n");  // Shut down
    ASSERT_TRUE(cl.run(cl.now_ns() + 5'000'000'000ull, [&] { return cl.finished(r); }));
    EXPECT_TRUE(cl.result(r).ok()) << cl.result(r).message;
    EXPECT_EQ(cl.result(r).exit_code, c.how == kLeave ? 4 : 0);
    EXPECT_EQ(rx->pc->vga().mode(), 3);
    EXPECT_EQ(rx->pd->open_handles(), 0u);
    EXPECT_TRUE(rig::ivt(*rx->pc) == rx->before);
    const auto& w = rx->pc->disks().writes();
    if (c.how == kLeave) {
      EXPECT_EQ(w.size(), writesAtLeave) << "nothing written after the leave";
      EXPECT_LT(w.size(), 9u) << "the range was not finished";
    } else {
      const uint32_t n = kRangeEnd - 1;
      std::vector<uint8_t> got = rx->Sectors(1, n - 1), want(src.begin() + 512, src.begin() + n * 512);
      EXPECT_TRUE(got == want) << "the range arrived";
      for (const vpc::WriteRecord& x : w) EXPECT_EQ(x.extended, ext);
      bool refitted = !w.empty() && w.back().lba == 0 && w.back().count == 1;
      EXPECT_EQ(refitted, c.how == kShutdownOtherHeads) << "the table is re-fitted only for another head count";
      if (c.how == kShutdownOtherHeads) {
        std::vector<uint8_t> mbr = rx->Sectors(0, 1);
        EXPECT_EQ(mbr[446 + 4], 0x07) << "the entry stays";
        EXPECT_EQ(mbr[446 + 5], 31) << "and ends on the last head of the receiver's geometry";
      }
    }
    tx->pc->keyboard().type(c.how == kLeave ? "{Tab}{Tab}\n" : "{Tab}\n");  // Exit, from Restart or Shut down
    ASSERT_TRUE(cl.run(cl.now_ns() + 5'000'000'000ull, [&] { return cl.finished(s); }));
    EXPECT_EQ(cl.result(s).exit_code, 0);
  }
}

}  // namespace
