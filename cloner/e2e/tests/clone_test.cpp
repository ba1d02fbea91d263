// Whole clones with TANDREL.EXE: one sender and receivers on the wire,
// judged with sfdisk, fsck.fat and mtools.
#include "e2e.h"

namespace e2e {
namespace {

// One sender and three receivers on a wire that loses and duplicates
// frames at random; receiver 3 leaves in the middle of the first range.
// The two others get every range, keep the pattern everywhere else, pass
// sfdisk, fsck.fat and mcopy, and reboot on the restart command; the
// leaver writes nothing once the sender has let it go, and the sender and
// the leaver give back every vector and their packet-driver handle.
class FullClone : public CloneTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FullClone, ThreeReceiversLossyWireOneLeaves) {
  const bool ext = GetParam();
  const SenderDisk& s = sender(Layout::kFull);
  ASSERT_FALSE(s.path.empty());
  vpc::Wire::Options w;
  w.seed = ext ? 11 : 12;
  Rig& r = rig(w);
  for (vpc::Wire::Action a : {vpc::Wire::Action::Drop, vpc::Wire::Action::Duplicate})
    r.wire().add_rule({.action = a, .probability = 0.02});
  clone_setup(ext, {pattern_disk("r1.img", s.geometry, ext), pattern_disk("r2.img", s.geometry, ext),
                    pattern_disk("r3.img", s.geometry, ext)}, 0);
  const int leaver = 3;
  r.when(r.logged_in(3), 0, keys::kStart, "sender presses Start");
  r.when(r.writes_at_least(leaver, 2), leaver, keys::kLeave, "receiver 3 presses Esc");
  // Once the sender has answered the leave five times, the leaver has long
  // taken the first answer: from then on its write log must not grow.
  size_t writes_when_let_go = SIZE_MAX;
  r.each_slice([&] {
    auto it = r.traffic().leave_answers.find(r.node(leaver).mac);
    if (writes_when_let_go == SIZE_MAX && it != r.traffic().leave_answers.end() && it->second >= 5)
      writes_when_let_go = r.node(leaver).pc->disks().writes().size();
  });
  // The finished screen: Restart, again if a lost frame kept a receiver
  // from seeing it, then Exit once both have rebooted.
  auto rebooted = [&r] { return r.finished(1) && r.finished(2); };
  r.when(r.finished_screen(0), 0, keys::kRestart, "sender presses Restart");
  uint64_t again_at = 0;
  r.when([&] { return r.traffic().restarts > 0; }, [&] { again_at = r.now_ns() + 300'000'000; }, "restart sent");
  r.when([&] { return again_at && r.now_ns() >= again_at && !rebooted(); }, 0, keys::kRestart,
         "sender presses Restart again");
  r.when(rebooted, 0, keys::kExit, "sender presses Exit");

  ASSERT_TRUE(r.run(120'000'000'000ull)) << r.summary() << r.pending();
  SCOPED_TRACE(r.summary());
  if (getenv("E2E_VERBOSE")) std::cerr << r.summary() << RangesText(r.traffic().ranges) << "\n";

  const Traffic& t = r.traffic();
  ASSERT_EQ(t.ranges.size(), 3u) << RangesText(t.ranges);
  EXPECT_GT(r.wire().counters().lost, 0u);
  EXPECT_GT(r.wire().counters().duplicated, 0u);
  EXPECT_GT(t.resent, 0u) << "lost data was asked for again";

  Node& snd = r.node(0);
  EXPECT_TRUE(snd.result.ok()) << snd.result.message;
  EXPECT_EQ(snd.result.exit_code, kExitOk);
  EXPECT_EQ(snd.pc->disks().writes().size(), 0u) << "the sender writes nothing";
  for (int i : {1, 2}) {
    Node& n = r.node(i);
    EXPECT_EQ(n.result.outcome, vpc::Pc::Outcome::Reboot) << n.label << ": " << n.result.message;
    ExpectOk(VerifyReceiver(s, n.as_image(), t.ranges, Expect::kCopy, scratch()));
  }
  Node& lv = r.node(leaver);
  EXPECT_TRUE(lv.result.ok()) << lv.result.message;
  EXPECT_EQ(lv.result.exit_code, kExitLeft);
  ASSERT_NE(writes_when_let_go, SIZE_MAX) << "the sender never answered the leave five times";
  EXPECT_GE(writes_when_let_go, 2u);
  EXPECT_EQ(lv.pc->disks().writes().size(), writes_when_let_go) << "the leaver wrote after it was let go";
  ExpectOk(VerifyPartial(s, lv.as_image(), lv.pc->disks().writes()));
  for (Node* n : {&snd, &lv}) {
    EXPECT_EQ(n->ivt(), n->ivt_before) << n->label << ": a vector was left changed";
    EXPECT_EQ(n->pd->open_handles(), 0u) << n->label << ": no release_type";
  }
}

// Every drive logical and the first EBR without one: the receiver gets
// the MBR and that EBR with the drive, so that its table (sfdisk -d) is
// the sender's and leads to the volume, which fsck.fat and mcopy accept.
TEST_F(CloneTest, LogicalDrivesBehindAnEbrWithoutADriveKeepTheirTable) {
  const SenderDisk& s = sender(Layout::kLogical);
  ASSERT_FALSE(s.path.empty());
  Rig& r = rig();
  clone_setup(true, {pattern_disk("r1.img", s.geometry)}, 1);
  ASSERT_TRUE(r.run(60'000'000'000ull)) << r.summary() << r.pending();
  SCOPED_TRACE(r.summary());
  const Traffic& t = r.traffic();
  EXPECT_EQ(t.ranges.size(), 3u) << RangesText(t.ranges);
  Node& n = r.node(1);
  EXPECT_EQ(n.result.outcome, vpc::Pc::Outcome::Reboot) << n.result.message;
  ExpectOk(VerifyReceiver(s, n.as_image(), t.ranges, Expect::kCopy, scratch()));
}

INSTANTIATE_TEST_SUITE_P(Extensions, FullClone, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "ExtensionsOn" : "ExtensionsOff"; });

}  // namespace
}  // namespace e2e
