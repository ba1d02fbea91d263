// A whole clone with TANDREL.EXE from one PC to two over our own NDIS
// drivers on the bench's chip models, the packet-driver interface offered
// by the test protocol bound to the driver through the protocol manager;
// the receivers judged byte for byte (sfdisk, fsck.fat, mtools) as in the
// cloner's own clone test.
#include "e2e.h"
#include "ndisnet.h"

namespace e2e {
namespace {

class NdisClone : public CloneTest {
 protected:
  // The sender and two receivers on `n`'s network; Start once both are in,
  // then Restart and Exit on the finished screen.
  void clone_over(NdisNet& n) {
    const SenderDisk& s = sender();
    ASSERT_FALSE(s.path.empty());
    Rig& r = rig();
    n.install(dir() + "/pcs/C");
    const vpc::Geometry g = s.geometry;
    r.add({.label = "sender", .disk = sender_disk(), .keys = keys::kSend, .network = &n.net});
    r.add({.label = "receiver 1", .disk = pattern_disk("r1.img", g), .keys = keys::kReceive, .network = &n.net});
    r.add({.label = "receiver 2", .disk = pattern_disk("r2.img", g), .keys = keys::kReceive, .network = &n.net});
    ASSERT_TRUE(n.started) << n.log;
    r.when(r.logged_in(2), 0, keys::kStart, "sender presses Start");
    r.when(r.finished_screen(0), 0, std::string(keys::kRestart) + keys::kExit, "sender presses Restart, then Exit");
    const bool done = r.run(120'000'000'000ull);
    std::string cards;
    for (int i = 0; i < 3; ++i) cards += r.node(i).label + ": " + n.report(r.node(i)) + "\n";
    ASSERT_TRUE(done) << r.summary() << r.pending() << n.log << cards;
    SCOPED_TRACE(r.summary());
    const Traffic& t = r.traffic();
    ASSERT_FALSE(t.ranges.empty());
    Node& snd = r.node(0);
    EXPECT_TRUE(snd.result.ok()) << snd.result.message;
    EXPECT_EQ(snd.result.exit_code, kExitOk);
    EXPECT_EQ(snd.ivt(), snd.ivt_before) << "the sender left a vector changed";
    for (int i : {1, 2}) {
      Node& rx = r.node(i);
      EXPECT_EQ(rx.result.outcome, vpc::Pc::Outcome::Reboot) << rx.label << ": " << rx.result.message;
      ExpectOk(VerifyReceiver(s, rx.as_image(), t.ranges, Expect::kCopy, scratch()));
    }
  }
};

TEST_F(NdisClone, ThroughPorvd) {
  NdisNet n = porvd();
  clone_over(n);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST_F(NdisClone, ThroughVqgbnd) {
  NdisNet n = vqgbnd();
  clone_over(n);
}

}  // namespace
}  // namespace e2e
