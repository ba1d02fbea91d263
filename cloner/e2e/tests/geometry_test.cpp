// Receivers whose disks differ from the sender's: another head count is
// admitted and gets the first partition re-fitted to its own geometry; a
// smaller disk or another sectors-per-track count is refused and nothing is
// written.
#include "e2e.h"

namespace e2e {
namespace {

TEST_F(CloneTest, OtherHeadsRefittedSmallerDiskAndOtherTrackRefused) {
  const SenderDisk& s = sender(Layout::kFull);
  ASSERT_FALSE(s.path.empty());
  Rig& r = rig();
  clone_setup(true, {pattern_disk("heads.img", Chs(49, 32, 63)), pattern_disk("small.img", Chs(96)),
                     pattern_disk("track.img", Chs(200, 16, 32))}, 0);
  r.when([&] { return r.traffic().agreed.size() == 1 && r.traffic().refused.size() == 2; }, 0, keys::kStart,
         "sender presses Start");
  for (int i : {2, 3}) r.when(r.refused(i), i, "{Enter}", r.node(i).label + " closes the refusal box");
  r.when(r.finished_screen(0), 0, std::string(keys::kRestart) + keys::kExit, "sender presses Restart, then Exit");
  ASSERT_TRUE(r.run(60'000'000'000ull)) << r.summary() << r.pending();
  SCOPED_TRACE(r.summary());

  const Traffic& t = r.traffic();
  EXPECT_EQ(t.agreed.count(r.node(1).mac), 1u);
  EXPECT_FALSE(t.same_head_seen) << "the agreement says the head counts differ";
  Node& heads = r.node(1);
  EXPECT_EQ(heads.result.outcome, vpc::Pc::Outcome::Reboot) << heads.result.message;
  ExpectOk(VerifyReceiver(s, heads.as_image(), t.ranges, Expect::kRefit, scratch()));

  for (int i : {2, 3}) {
    Node& n = r.node(i);
    SCOPED_TRACE(n.label);
    EXPECT_EQ(t.refused.count(n.mac), 1u);
    EXPECT_TRUE(n.result.ok()) << n.result.message;
    EXPECT_EQ(n.result.exit_code, kExitRefused);
    EXPECT_TRUE(n.pc->disks().writes().empty());
    ExpectOk(VerifyUntouched(n.as_image()));
    EXPECT_EQ(n.ivt(), n.ivt_before) << "a vector was left changed";
    EXPECT_EQ(n.pd->open_handles(), 0u) << "no release_type";
  }
}

}  // namespace
}  // namespace e2e
