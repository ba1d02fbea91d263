// Timing edges of a run: frames that pile up before the program reads any,
// and a transfer across the midnight wrap of the BIOS tick count.
#include "e2e.h"
#include "fake_sender.h"

#include "cloner/net/ring.h"

namespace e2e {
namespace {

// One frame more than the receive ring has slots reaches the receiver while
// it still shows the role choice, where it reads none: an agreement for the
// one-block range, polls, and an agreement for a five-sector range. The
// ring keeps the oldest and refuses the last, so the receiver logs in with
// the first agreement and writes the whole block.
TEST_F(CloneTest, MoreFramesThanSlotsQueuedBeforeTheFirstRead) {
  const unsigned slots = cloner::ReceiveRing::kSlots;
  const SenderDisk& s = sender(Layout::kSmall);
  ASSERT_FALSE(s.path.empty());
  Rig& r = rig();
  r.add({.label = "receiver", .disk = pattern_disk("rx.img", s.geometry), .keys = "", .mac = 0x21});
  FakeSender snd(r, 0x51);
  r.each_slice([&] { snd.watch(); });
  vpc::PacketDriver& pd = *r.node(0).pd;

  uint64_t t0 = 0;
  auto after = [&](uint64_t ms) { return [&r, &t0, ms] { return t0 && r.now_ns() >= t0 + ms * 1'000'000; }; };
  r.when([&] { return pd.open_handles() > 0 && r.now_ns() > 200'000'000; }, [&] {
    t0 = r.now_ns();
    snd.agree({{1, kEnd}});
    for (unsigned i = 0; i + 1 < slots; i++) snd.poll();
    snd.agree({{1, 5}});
  }, "one frame more than the slots sent");
  size_t upcalls = 0, refused = 0;
  r.when(after(50), [&] {
    upcalls = pd.stats().received;
    refused = pd.stats().no_buffer;
  });
  r.when(after(60), 0, keys::kReceive, "the receiver picks its role");
  r.when(after(400), [&] {
    snd.serve();
    for (uint16_t i = 1; i <= 63; i++) snd.data(i);
    snd.poll();
  }, "block sent");
  r.when([&] { return !r.node(0).pc->disks().writes().empty(); }, [&] { snd.command(kRestartCmd); }, "restart sent");
  ASSERT_TRUE(r.run(20'000'000'000ull)) << r.summary() << r.pending();
  SCOPED_TRACE(r.summary());

  EXPECT_EQ(upcalls, slots) << "frames taken into the ring";
  EXPECT_EQ(refused, 1u) << "the last was refused a buffer";
  Node& n = r.node(0);
  ASSERT_EQ(n.pc->disks().writes().size(), 1u);
  EXPECT_EQ(n.pc->disks().writes()[0].written, 126u) << "the range of the first agreement";
  EXPECT_EQ(ReadImage(n.image(), 0, 126), snd.block());
  EXPECT_EQ(n.result.outcome, vpc::Pc::Outcome::Reboot) << n.result.message;
}

// A sixth of a second before midnight the tick count of every PC is set to
// just below its wrap (1800B0h ticks a day); the clone goes on across the
// wrap without a time-out dropping the receiver. The sender then shuts the
// receiver down: it ends its program, vectors and packet driver as before.
TEST_F(CloneTest, TransferAcrossMidnight) {
  const SenderDisk& s = sender(Layout::kFull);
  ASSERT_FALSE(s.path.empty());
  Rig& r = rig();
  clone_setup(true, {pattern_disk("r1.img", s.geometry)}, 0);
  constexpr uint32_t kDay = 0x1800B0;
  bool set = false;
  r.when(r.logged_in(1), [&] {
    for (int i = 0; i < 2; i++) {
      vpc::Machine& m = r.node(i).pc->machine();
      m.wr32(0x46C, kDay - 3);
      m.wr8(0x470, 0);
    }
    set = true;
    r.node(0).pc->keyboard().type(keys::kStart);
  }, "ticks set before midnight, sender presses Start");
  uint64_t wrap_ns = 0;
  r.each_slice([&] {
    if (set && !wrap_ns && r.node(0).pc->machine().rd32(0x46C) < 3) wrap_ns = r.now_ns();
  });
  r.when(r.finished_screen(0), 0, std::string(keys::kShutDown) + keys::kExit, "sender presses Shut down, then Exit");
  ASSERT_TRUE(r.run(60'000'000'000ull)) << r.summary() << r.pending();
  SCOPED_TRACE(r.summary());

  ASSERT_NE(wrap_ns, 0u) << "the tick count never wrapped";
  EXPECT_LT(r.traffic().first_data_ns, wrap_ns);
  EXPECT_GT(r.traffic().last_data_ns, wrap_ns) << "the transfer went on past the wrap";
  Node& rx = r.node(1);
  EXPECT_TRUE(rx.result.ok()) << rx.result.message;
  EXPECT_EQ(rx.result.exit_code, kExitOk);
  EXPECT_GT(r.traffic().shutdowns, 0u);
  EXPECT_EQ(rx.ivt(), rx.ivt_before) << "a vector was left changed";
  EXPECT_EQ(rx.pd->open_handles(), 0u) << "no release_type";
  ExpectOk(VerifyReceiver(s, rx.as_image(), r.traffic().ranges, Expect::kCopy, scratch()));
}

}  // namespace
}  // namespace e2e
