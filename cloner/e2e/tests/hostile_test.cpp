// A receiver facing frames it must not act on. A host station plays the
// sender: it answers the receiver's login with a range of one block, then
// sends that block with one packet replaced by a malformed or spoofed form,
// and polls. Nothing may be written: the receiver asks for the missing
// packet instead. Then the station completes the block properly, the
// receiver writes it, and a restart command ends the run, which shows that
// the receiver was refusing the bad frames rather than dead.
#include "e2e.h"
#include "fake_sender.h"

namespace e2e {
namespace {

struct Case {
  const char* name;
  std::vector<Range> ranges;  // the agreement's
  // Sends the block with its bad part (sender: the station logged in to,
  // other: a third station).
  std::function<void(FakeSender& sender, FakeSender& other)> bad;
  bool range_ok;  // the receiver takes the range: the block gets written at the end
};

void AllBut1(FakeSender& s) {
  for (uint16_t i = 2; i <= 63; i++) s.data(i);
}

class HostileFrames : public CloneTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HostileFrames, NothingWritten) {
  const Case& c = GetParam();
  const SenderDisk& s = sender(Layout::kSmall);
  ASSERT_FALSE(s.path.empty());
  Rig& r = rig();
  r.add({.label = "receiver", .disk = pattern_disk("rx.img", s.geometry), .keys = keys::kReceive, .mac = 0x21});
  FakeSender snd(r, 0x51), other(r, 0x77);
  r.each_slice([&] { snd.watch(); });

  uint64_t t0 = 0;  // the receiver's first login
  auto after = [&](uint64_t ms) { return [&r, &t0, ms] { return t0 && r.now_ns() >= t0 + ms * 1'000'000; }; };
  r.when([&] { return !r.traffic().logins.empty(); }, [&] { t0 = r.now_ns(); }, "the receiver asks to log in");
  r.when(after(10), [&] { snd.agree(c.ranges); }, "agreement sent");
  r.when(after(300), [&] { c.bad(snd, other); }, "the bad block sent");
  size_t asked = 0;
  r.when(after(700), [&] { asked = r.traffic().resends.size(); }, "written nothing so far");
  size_t writes_before = SIZE_MAX;
  r.when(after(700), [&] { writes_before = r.node(0).pc->disks().writes().size(); });
  if (c.range_ok) {
    r.when(after(720), [&] {
      snd.serve();
      snd.data(1);
      snd.poll();
    }, "the block completed");
    r.when([&] { return !r.node(0).pc->disks().writes().empty(); }, [&] { snd.command(kRestartCmd); },
           "restart sent");
  } else {
    r.stop_when(after(1500));
  }
  ASSERT_TRUE(r.run(20'000'000'000ull)) << r.summary() << r.pending();
  SCOPED_TRACE(r.summary());
  if (getenv("E2E_VERBOSE")) std::cerr << r.summary();

  EXPECT_EQ(writes_before, 0u) << "a write before the block was complete";
  Node& n = r.node(0);
  if (!c.range_ok) {
    EXPECT_TRUE(n.pc->disks().writes().empty());
    ExpectOk(VerifyUntouched(n.as_image()));
    EXPECT_EQ(r.traffic().acks, 0u);
    return;
  }
  EXPECT_GT(asked, 0u) << "the receiver never asked for the missing packet";
  for (const Frame& f : r.traffic().resends) EXPECT_EQ(f.dst, snd.mac()) << "a request to a station it did not log in to";
  ASSERT_EQ(n.pc->disks().writes().size(), 1u);
  EXPECT_EQ(n.pc->disks().writes()[0].lba, 0u);
  EXPECT_EQ(n.pc->disks().writes()[0].written, 126u);
  EXPECT_EQ(ReadImage(n.image(), 0, 126), snd.block()) << "the block written is not the sender's";
  EXPECT_EQ(n.result.outcome, vpc::Pc::Outcome::Reboot) << n.result.message;
}

const Case kCases[] = {
    {"OversizedFrame", {{1, kEnd}}, [](FakeSender& s, FakeSender&) {
       AllBut1(s);
       std::vector<uint8_t> p = s.payload(1);
       p.resize(1024 + 150, 0xEE);  // longer than a ring slot
       s.station().send(s.data_frame(1), p);
       s.poll();
     }, true},
    {"TruncatedFrame", {{1, kEnd}}, [](FakeSender& s, FakeSender&) {
       AllBut1(s);
       s.station().send(s.data_frame(1), s.payload(1), 41 + 600);  // says 1,024 bytes, carries 600
       s.poll();
     }, true},
    {"BadIndex", {{1, kEnd}}, [](FakeSender& s, FakeSender&) {
       AllBut1(s);
       for (uint16_t bad : {0, 64, 127, 0xFFFF}) {
         Frame f = s.data_frame(1);
         f.index = bad;
         s.station().send(f, s.payload(1));
       }
       s.poll();
     }, true},
    {"OldRangeEnd", {{1, kEnd}}, [](FakeSender& s, FakeSender&) {
       AllBut1(s);
       Frame f = s.data_frame(1);
       f.end = 5000;  // a packet of another range that happens to share the window
       s.station().send(f, s.payload(1));
       s.poll();
     }, true},
    {"OtherStation", {{1, kEnd}}, [](FakeSender& s, FakeSender& o) {
       // The whole block and its poll, then a leave, a restart and a
       // shut-down, all from a station the receiver did not log in to.
       for (uint16_t i = 1; i <= 63; i++) o.data(i);
       o.poll();
       for (uint16_t k : {kLeave, kRestartCmd, kShutdownCmd}) o.command(k);
       AllBut1(s);
       s.poll();
     }, true},
    {"RangeBeyondTheDisk", {{1, 16128 + 2}}, [](FakeSender& s, FakeSender&) {
       for (uint16_t i = 1; i <= 63; i++) s.data(i);
       s.poll();
     }, false},
    {"RangeStartAfterEnd", {{200, 100}}, [](FakeSender& s, FakeSender&) {
       for (uint16_t i = 1; i <= 63; i++) s.data(i);
       s.poll();
     }, false},
    {"SecondRangeBeyondTheDisk", {{1, kEnd}, {16000, 20000}}, [](FakeSender& s, FakeSender&) {
       for (uint16_t i = 1; i <= 63; i++) s.data(i);
       s.poll();
     }, false},
};

INSTANTIATE_TEST_SUITE_P(Frames, HostileFrames, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
