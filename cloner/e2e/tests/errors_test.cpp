// Disk errors injected into the BIOS of the sender or a receiver, each with
// its outcome: a sender read that fails for good stops the transfer with no
// restart offered; a receiver that cannot write leaves, while the others
// finish; a passing error is retried; a failed read in the range scan
// sends that partition whole.
#include "e2e.h"

namespace e2e {
namespace {

vpc::InjectedError Error(uint64_t lba, unsigned ops, unsigned attempts) {
  vpc::InjectedError e;
  e.lba = lba;
  e.ops = ops;
  e.attempts = attempts;
  return e;
}

// The small disk's copy range is [1,292): its second block (LBA 126..251)
// holds directory and file sectors that the scan never reads.
constexpr uint64_t kSecondBlock = 200;

TEST_F(CloneTest, SenderReadFailsForGood) {
  const SenderDisk& s = sender(Layout::kSmall);
  ASSERT_FALSE(s.path.empty());
  Rig& r = rig();
  clone_setup(true, {pattern_disk("r1.img", s.geometry)}, 1);
  r.node(0).pc->disks().inject_error(Error(kSecondBlock, vpc::kDiskRead, 0));
  r.when(r.quiet_after_data(300'000'000), 0, "{Enter}", "sender closes the error box");
  r.stop_when([&] { return r.finished(0) && r.now_ns() > r.traffic().last_ns + 1'000'000'000; });
  ASSERT_TRUE(r.run(30'000'000'000ull)) << r.summary() << r.pending();
  SCOPED_TRACE(r.summary());

  Node& snd = r.node(0);
  EXPECT_TRUE(snd.result.ok()) << snd.result.message;
  EXPECT_EQ(snd.result.exit_code, kExitDisk);
  EXPECT_EQ(r.traffic().restarts + r.traffic().shutdowns, 0u) << "no end command after a failed read";
  EXPECT_EQ(snd.ivt(), snd.ivt_before);
  EXPECT_EQ(snd.pd->open_handles(), 0u);
  Node& rx = r.node(1);
  EXPECT_FALSE(r.finished(1)) << "the receiver must not end as if the clone were whole";
  ASSERT_EQ(rx.pc->disks().writes().size(), 1u) << "only the first block was sent";
  EXPECT_EQ(rx.pc->disks().writes()[0].lba, 0u);
  ExpectOk(VerifyPartial(s, rx.as_image(), rx.pc->disks().writes()));
}

// Receiver 2 cannot write its second block and leaves; receiver 1's first
// write and the sender's second block read each fail once and succeed on
// the retry; the clone completes for receiver 1.
TEST_F(CloneTest, ReceiverWriteFailsForGoodOthersFinish) {
  const SenderDisk& s = sender(Layout::kSmall);
  ASSERT_FALSE(s.path.empty());
  Rig& r = rig();
  clone_setup(true, {pattern_disk("r1.img", s.geometry), pattern_disk("r2.img", s.geometry)}, 2);
  r.node(0).pc->disks().inject_error(Error(kSecondBlock, vpc::kDiskRead, 1));
  r.node(1).pc->disks().inject_error(Error(10, vpc::kDiskWrite, 1));
  r.node(2).pc->disks().inject_error(Error(130, vpc::kDiskWrite, 0));
  auto left = std::make_shared<uint64_t>(0);
  r.when([&r, left] {
    if (!*left && !r.traffic().leaves.empty()) *left = r.now_ns();
    return *left && r.now_ns() > *left + 300'000'000;
  }, 2, "{Enter}", "receiver 2 closes its error box");
  ASSERT_TRUE(r.run(30'000'000'000ull)) << r.summary() << r.pending();
  SCOPED_TRACE(r.summary());

  ASSERT_FALSE(r.traffic().leaves.empty());
  for (const MacAddr& a : r.traffic().leaves) EXPECT_EQ(a, r.node(2).mac) << "only receiver 2 leaves";
  Node& bad = r.node(2);
  EXPECT_TRUE(bad.result.ok()) << bad.result.message;
  EXPECT_EQ(bad.result.exit_code, kExitDisk);
  const auto& bw = bad.pc->disks().writes();
  ASSERT_GE(bw.size(), 2u);
  EXPECT_EQ(bw[0].status, 0u);
  for (size_t i = 1; i < bw.size(); i++) EXPECT_NE(bw[i].status, 0u) << "write " << i << " after the failing one";
  ExpectOk(VerifyPartial(s, bad.as_image(), bw));
  EXPECT_EQ(bad.ivt(), bad.ivt_before);
  EXPECT_EQ(bad.pd->open_handles(), 0u);

  Node& good = r.node(1);
  EXPECT_EQ(good.result.outcome, vpc::Pc::Outcome::Reboot) << good.result.message;
  const auto& gw = good.pc->disks().writes();
  ASSERT_GE(gw.size(), 2u);
  EXPECT_NE(gw[0].status, 0u) << "the first attempt fails";
  EXPECT_EQ(gw[1].lba, gw[0].lba) << "and is tried again";
  EXPECT_EQ(gw[1].status, 0u);
  ExpectOk(VerifyReceiver(s, good.as_image(), r.traffic().ranges, Expect::kCopy, scratch()));
  EXPECT_EQ(r.node(0).result.exit_code, kExitOk);
}

// A read of the scan fails for good (the boot sector, the first or the
// last sector of the first FAT): the partition goes whole. The agreement
// shows the range; the transfer is not run.
TEST_F(CloneTest, ScanReadFailureSendsThePartitionWhole) {
  const SenderDisk& s = sender(Layout::kSmall);
  ASSERT_FALSE(s.path.empty());
  std::vector<uint8_t> boot = ReadImage(s.path, 63, 1);
  uint32_t fat = 63 + (boot[14] | boot[15] << 8), fat_size = boot[22] | boot[23] << 8;
  const Partition& p = s.parts[0];
  const Range whole{1, p.start + p.size + 1};
  struct Row {
    const char* what;
    int64_t lba;  // -1: no error
    bool whole;
  } rows[] = {
      {"no error", -1, false},
      {"boot sector", 63, true},
      {"first FAT sector", fat, true},
      {"last FAT sector", fat + fat_size - 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    rig_.reset();
    Rig& r = rig();
    clone_setup(true, {pattern_disk("r1.img", s.geometry)}, 0);
    if (row.lba >= 0) r.node(0).pc->disks().inject_error(Error(uint64_t(row.lba), vpc::kDiskRead, 0));
    r.stop_when(r.logged_in(1));
    ASSERT_TRUE(r.run(10'000'000'000ull)) << r.summary();
    ASSERT_EQ(r.traffic().ranges.size(), 1u) << RangesText(r.traffic().ranges);
    if (row.whole)
      EXPECT_EQ(r.traffic().ranges[0], whole) << RangesText(r.traffic().ranges);
    else
      EXPECT_LT(r.traffic().ranges[0].end, whole.end / 4) << RangesText(r.traffic().ranges);
  }
}

}  // namespace
}  // namespace e2e
