// The data path against the bench's controller model: the adapter started
// as at load, frames sent and received through the rings, receive errors
// classified, buffers accounted for, and the interrupt claim.
#include <gtest/gtest.h>

#include <cstring>

#include <ndis/irq.h>
#include <rt/frame.h>

#include "rig.h"

extern "C" {
// The interrupt hook is declared here so that a test can set its shared flag by hand; the rig's
// hook() ignores its last argument and never writes that flag.
extern ndis::irq::Hook qarnd_adapter_hook;
// Called directly in place of a hardware interrupt. A nonzero answer means that the interrupt was
// passed on.
int qarnd_adapter_irq(rt::Frame*);
}

namespace {

using namespace qarnd::chip;
using chiptest::Bytes;
using chiptest::frame;
using chiptest::kPeer;
using chiptest::Rig;
using vpc::GigNic;

// Selects and starts the rig's first controller as the load road does;
// the transmit buffers go on the rig's free list.
void start(Rig& rig, qarnd::Settings s = {}) {
  // SelectAdapter has to come first, since it lays out the descriptors that the loop below hands
  // out. Both calls answer nullptr for success and a message text for failure.
  ASSERT_EQ(SelectAdapter(s, 0), nullptr) << rig.console;
  // Descriptors below rx_bufs are left for StartAdapter to post to the receive ring. With the
  // default two receive buffers out of four descriptors, numbers 2 and 3 land on the free list.
  for (uint16_t i = s.rx_bufs; i < frame_count(); ++i) rig.free_list.push_back(&frames()[i]);
  ASSERT_EQ(StartAdapter(s), nullptr) << rig.console;
}

// Gives the address the adapter answers to now, which is valid only after start(): the rig's
// constructor clears g_adapter. The argument merely ties the call to a living rig.
vpc::MacAddr us(const Rig& rig) {
  vpc::MacAddr a;
  std::memcpy(a.data(), g_adapter.current, 6);
  (void)rig;
  return a;
}

TEST(ChipPath, StartsWithBuffersPostedAndLinkReported) {
  Rig rig;
  start(rig);
  // The rig's hook() records the line it is asked for, and the rig puts its controllers on IRQ 11.
  EXPECT_EQ(rig.hooked_irq, 11);
  EXPECT_EQ(g_ctx.rx.held, 2);
  EXPECT_FALSE(WantsReceiveBuffer());
  EXPECT_EQ(rig.free_list.size(), 2u);
  EXPECT_EQ(g_adapter.portLetter, 'A');
  EXPECT_EQ(rig.console.substr(rig.console.size() - 1), "\n") << "one port: an empty line after Using:";
  EXPECT_EQ(std::memcmp(g_adapter.permanent, rig.nic().station(0).filter().mac.data(), 6), 0);
  // The link comes up through the chip's events and is reported once.
  rig.serve_for(1'200'000'000);
  // dli_link_speed appends one entry per call, in bits per second, so a repeated report would show
  // up here as a second entry.
  ASSERT_EQ(rig.speeds.size(), 1u);
  EXPECT_EQ(rig.speeds[0], 1000000000u);
  EXPECT_EQ(g_adapter.linkSpeed, 1000000000u);
}

// Each row checks a frame at three places: the bytes the controller took from memory, the arrival
// at the peer, and the completion handed back to the DLI.
TEST(ChipPath, SendsFramesAsGivenAndPadsShortIpv4) {
  struct Row {
    const char* what;
    size_t len;
    uint16_t type;
    size_t onWire;
  };
  const Row rows[] = {
      {"42-byte ARP goes as it is", 42, 0x0806, 42},
      {"42-byte IPv4 is padded to 60", 42, 0x0800, 60},
      {"60-byte IPv4", 60, 0x0800, 60},
      {"1514 bytes", 1514, 0x4258, 1514},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Every row gets a new rig. Its constructor clears g_ctx and g_adapter, and the previous rig
    // is gone by then, as only one may exist at a time.
    Rig rig;
    start(rig);
    Bytes f = frame(kPeer, us(rig), r.len, r.type, 3);
    qarnd::FrameDesc* d = rig.frame_with(f);
    // Stale bytes behind the frame must not go out as padding.
    std::memset(hw::area(d) + r.len, 0xEE, 100);
    SendFrame(d);
    rig.serve_for(2'000'000);
    ASSERT_EQ(rig.nic().transmitted(0).size(), 1u);
    // The expected frame is the original filled up with zeros. For the 42-byte IPv4 row that is 18
    // zero bytes after the data; in the other rows the size stays as it was, so the resize changes
    // nothing.
    Bytes want = f;
    want.resize(r.onWire, 0);
    EXPECT_EQ(rig.nic().transmitted(0)[0], want) << "as the adapter took it from the descriptor";
    ASSERT_EQ(rig.peer->got.size(), 1u);
    ASSERT_EQ(rig.sent.size(), 1u);
    // The completion must name the very descriptor that was sent, because the DLI puts that
    // pointer back on its free list.
    EXPECT_EQ(rig.sent[0], d);
  }
}

TEST(ChipPath, CompletesSendsInOrder) {
  Rig rig;
  start(rig);
  std::vector<qarnd::FrameDesc*> order;
  // Two frames use up the whole free list, and a third frame_with() before a completion would
  // throw. Nothing is served in between, and the lengths 100 and 101 tell the frames apart at the
  // peer.
  for (uint8_t k = 0; k < 2; ++k) {
    order.push_back(rig.frame_with(frame(kPeer, us(rig), 100 + k, 0x4258, k)));
    SendFrame(order.back());
  }
  rig.serve_for(2'000'000);
  ASSERT_EQ(rig.peer->got.size(), 2u);
  EXPECT_EQ(rig.peer->got[0].bytes.size(), 100u);
  EXPECT_EQ(rig.peer->got[1].bytes.size(), 101u);
  // This compares descriptor pointers, not contents: the buffers must come back in the order in
  // which they were sent.
  EXPECT_EQ(rig.sent, order);
  EXPECT_EQ(g_ctx.tx.held, 0);
}

TEST(ChipPath, ReceivesWholeFrames) {
  // 60 and 1514 bytes are the shortest and the longest Ethernet frame without its checksum; 61
  // adds an odd length.
  for (size_t len : {60, 61, 1514}) {
    SCOPED_TRACE(len);
    Rig rig;
    start(rig);
    Bytes f = frame(us(rig), kPeer, len, 0x4258, 5);
    ASSERT_TRUE(rig.peer->send(f));
    rig.serve_for(2'000'000);
    ASSERT_EQ(rig.received.size(), 1u);
    EXPECT_EQ(rig.received[0].flags, 0);
    EXPECT_EQ(rig.received[0].bytes, f);
    // dli_receive reposts the buffer from inside the receive upcall, so the count is back at two
    // by the time the service ends.
    EXPECT_EQ(g_ctx.rx.held, 2) << "the buffer went back to the ring";
  }
}

// Calls the classification alone, without a rig. The length comes from the descriptor and rxLength
// from the status side; they must agree, and neither may exceed 1514. In the row without DC_STAT
// the lengths 60 and 0 differ and the status has the CRC bit, yet only the overrun flag comes out,
// so neither is examined there.
TEST(ChipPath, ClassifiesReceiveErrors) {
  using namespace qarnd;
  struct Row {
    const char* what;
    uint16_t control, status, length, rxLength;
    uint8_t flags;
  };
  // A frame that lies whole in one buffer and has a valid status word. Rows that use it vary only
  // the status bits or the lengths.
  const uint16_t good = DC_STF | DC_EOF | DC_STAT;
  const Row rows[] = {
      {"good", good, 0, 60, 60, 0},
      {"1514 bytes", good, 0, 1514, 1514, 0},
      {"1515 bytes", good, 0, 1515, 1515, RXF_ERROR},
      {"lengths differ", good, 0, 100, 101, RXF_ERROR},
      {"start without end: longer than the buffer", DC_STF | DC_STAT, 0x0008, 1528, 1600,
       RXF_ERROR | RXF_OVERRUN},
      {"no status: the status word is not looked at", DC_STF | DC_EOF, 0x0002, 60, 0, RXF_OVERRUN},
      {"CRC", good, 0x0002, 60, 60, RXF_CRC},
      {"bit 0", good, 0x0001, 60, 60, RXF_ERROR},
      {"bit 3", good, 0x0008, 60, 60, RXF_OVERRUN},
      {"bit 6", good, 0x0040, 60, 60, RXF_SPECIAL | RXF_ERROR},
      {"bit 7", good, 0x0080, 60, 60, RXF_SPECIAL},
      {"bit 11", good, 0x0800, 60, 60, RXF_ERROR},
      {"bits outside 18FBh", good, 0x0704, 60, 60, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // No rig is built in this test, so nothing else resets the global context between the rows.
    g_ctx = Context{};
    EXPECT_EQ(ClassifyReceive(r.control, r.status, r.length, r.rxLength), r.flags);
  }
}

TEST(ChipPath, BurstBeyondTheBuffersIsCountedNotCorrupted) {
  Rig rig;
  start(rig);
  // With repost off, dli_receive puts the buffers on the free list, and the ring runs dry after
  // its two.
  rig.repost = false;  // the client keeps every buffer it gets
  std::vector<Bytes> burst;
  for (uint8_t k = 0; k < 5; ++k) {
    burst.push_back(frame(us(rig), kPeer, 200 + k, 0x4258, k));
    ASSERT_TRUE(rig.peer->send(burst.back()));
  }
  rig.serve_for(2'000'000);
  ASSERT_EQ(rig.received.size(), 2u);
  EXPECT_EQ(rig.received[0].bytes, burst[0]);
  EXPECT_EQ(rig.received[1].bytes, burst[1]);
  // Five frames were sent to a ring of two buffers, so three find none. The controller counts them
  // and they never reach the DLI.
  EXPECT_EQ(rig.nic().counters(0).rx_no_buffer, 3u);
  // An empty ring gives no work even though its descriptors are the
  // adapter's no more.
  EXPECT_EQ(g_ctx.rx.held, 0);
  EXPECT_EQ(ReceiveFrames(), 0);
  // The buffers come back; the next frames arrive in order.
  EXPECT_TRUE(WantsReceiveBuffer());
  // The list holds four buffers by now: the two transmit buffers, unused in this test, and the two
  // the client kept. All of them go to the ring, and the list must be emptied afterwards, or a
  // descriptor would have two owners.
  for (auto* f : rig.free_list) PostReceiveBuffer(f);
  rig.free_list.clear();
  rig.repost = true;
  for (uint8_t k = 0; k < 4; ++k) {
    burst.push_back(frame(us(rig), kPeer, 300 + k, 0x4258, k));
    ASSERT_TRUE(rig.peer->send(burst.back()));
    rig.serve_for(200'000);
  }
  ASSERT_EQ(rig.received.size(), 6u);
  // Entries 0 and 1 came from the first burst, whose frames 2 to 4 were lost. The later frames are
  // therefore received[2] to received[5], matching burst[5] to burst[8].
  for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(rig.received[2 + k].bytes, burst[5 + k]);
}

TEST(ChipPath, InterruptClaimAndMask) {
  Rig rig;
  start(rig);
  rig.serve_for(1'200'000'000);  // link up, events done
  // Register 00Ch holds the interrupt mask. This is its value while the adapter is started and not
  // being served.
  EXPECT_EQ(rig.nic().reg_read(0x00C, 4), 0xBFFFFBEFu);
  EXPECT_FALSE(rig.irq_pending());
  EXPECT_EQ(ClaimInterrupt(), 0) << "nothing raised";
  ASSERT_TRUE(rig.peer->send(frame(us(rig), kPeer, 64)));
  // run_ns rather than serve_for, which would claim the interrupt itself and leave nothing to look
  // at.
  rig.run_ns(100'000);
  ASSERT_TRUE(rig.irq_pending());
  // A successful claim masks the chip and obliges the caller to run ServiceInterrupts, which
  // restores the mask at its end.
  ASSERT_EQ(ClaimInterrupt(), 1);
  EXPECT_EQ(rig.nic().reg_read(0x00C, 4), 0u) << "masked while served";
  ServiceInterrupts();
  EXPECT_EQ(rig.received.size(), 1u);
  EXPECT_EQ(rig.nic().reg_read(0x00C, 4), 0xBFFFFBEFu);
  EXPECT_FALSE(rig.irq_pending()) << "the end-of-frame cause was cleared";
  // An adapter that has left the bus never claims (every register reads ones).
  rig.nic().set_gone(true);
  EXPECT_EQ(ClaimInterrupt(), 0);
}

TEST(ChipPath, PromiscuousAndAddressFilter) {
  Rig rig;
  start(rig);
  // A unicast address that differs from the adapter's, so only promiscuous mode lets its frames
  // in.
  vpc::MacAddr other = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
  ASSERT_TRUE(rig.peer->send(frame(other, kPeer, 64, 0x4258, 1)));
  rig.serve_for(1'000'000);
  EXPECT_EQ(rig.received.size(), 0u) << "another station's frame";
  Promiscuous(true);
  ASSERT_TRUE(rig.peer->send(frame(other, kPeer, 64, 0x4258, 2)));
  rig.serve_for(1'000'000);
  EXPECT_EQ(rig.received.size(), 1u);
  Promiscuous(false);
  // The lowest bit of the first byte marks a group address: 03h has it set, 02h in the address
  // above does not.
  vpc::MacAddr group = {0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  ASSERT_TRUE(rig.peer->send(frame(other, kPeer, 64, 0x4258, 3)));
  ASSERT_TRUE(rig.peer->send(frame(group, kPeer, 64, 0x4258, 4)));
  ASSERT_TRUE(rig.peer->send(frame(vpc::kBroadcast, kPeer, 64, 0x4258, 5)));
  rig.serve_for(1'000'000);
  // The frame with tag 3 is sent after promiscuous mode ended and must be missing: one frame from
  // before plus the group and the broadcast frame make three, not four.
  ASSERT_EQ(rig.received.size(), 3u) << "every group frame is taken; the DLI filters them";
  EXPECT_EQ(rig.received[1].bytes[0], 0x03);
  EXPECT_EQ(rig.received[2].bytes[0], 0xFF);
}

TEST(ChipPath, NetAddressReplacesTheStationAddress) {
  Rig rig;
  qarnd::Settings s;
  s.have_netaddr = true;
  const uint8_t na[6] = {0x02, 0x12, 0x34, 0x56, 0x78, 0x9A};
  std::memcpy(s.netaddr, na, 6);
  start(rig, s);
  EXPECT_EQ(std::memcmp(g_adapter.current, na, 6), 0);
  // The override touches the current address only; the permanent one still shows what the
  // controller reported.
  EXPECT_NE(std::memcmp(g_adapter.permanent, na, 6), 0);
  vpc::MacAddr to;
  std::memcpy(to.data(), na, 6);
  ASSERT_TRUE(rig.peer->send(frame(to, kPeer, 64)));
  rig.serve_for(1'000'000);
  EXPECT_EQ(rig.received.size(), 1u);
  // A later change of the current address moves the filter with it.
  const uint8_t next[6] = {0x02, 0x55, 0x44, 0x33, 0x22, 0x11};
  SetCurrentAddress(next);
  EXPECT_EQ(std::memcmp(g_adapter.current, next, 6), 0);
  vpc::MacAddr to2;
  std::memcpy(to2.data(), next, 6);
  // The lengths 65 and 66 show which address was accepted. Only the second frame may arrive, next
  // to the one received before the change.
  ASSERT_TRUE(rig.peer->send(frame(to, kPeer, 65)));
  ASSERT_TRUE(rig.peer->send(frame(to2, kPeer, 66)));
  rig.serve_for(1'000'000);
  ASSERT_EQ(rig.received.size(), 2u) << "the old address is no longer ours";
  EXPECT_EQ(rig.received[1].bytes.size(), 66u);
}

TEST(ChipPath, StopGivesEveryBufferBackAndUninstallRespectsTheVector) {
  Rig rig;
  start(rig);
  // The frame is sent but not served, so its buffer may still belong to the transmit ring when the
  // adapter is stopped.
  SendFrame(rig.frame_with(frame(kPeer, us(rig), 64)));
  rig.vector_taken = true;
  // The rig's unhook() refuses before it calls the stop routine. A vector that someone hooked
  // later cannot be taken back, so the adapter has to stay in service.
  EXPECT_EQ(UninstallAdapter(), 0x4AFF);
  EXPECT_TRUE(g_ctx.started) << "nothing changed";
  rig.vector_taken = false;
  EXPECT_EQ(UninstallAdapter(), 0);
  EXPECT_FALSE(g_ctx.started);
  EXPECT_EQ(rig.nic().reg_read(0x00C, 4), 0u);
  // A stopped adapter must not ask for buffers, although its ring is no longer full.
  EXPECT_FALSE(WantsReceiveBuffer());
  unsigned back = 0;
  while (TakeFinishedBuffer()) ++back;
  // Two receive buffers always come back, and the transmit buffer too unless its completion was
  // already delivered. Not completed: 3 back and 1 on the free list. Completed: 2 back and 2 on
  // the list. Either way the four are accounted for.
  EXPECT_EQ(back, 2u + (rig.sent.empty() ? 1u : 0u));
  EXPECT_EQ(rig.free_list.size() + back, 4u);
}

// An interrupt on a shared line while the chip is being served (here a
// poll, whose receive upcall has interrupts on) is the other owner's: the
// handler passes it on and leaves the running service alone, which keeps
// the chip masked until it ends and delivers the frames in order.
TEST(ChipPath, InterruptDuringTheServiceIsPassedOn) {
  Rig rig;
  start(rig);
  rig.serve_for(1'200'000'000);  // link up
  // Set by hand, because the rig's hook() does not pass sharing on. The hook is a global that no
  // rig resets, hence the matching 0 at the end of the test.
  qarnd_adapter_hook.shared = 1;
  const Bytes first = frame(us(rig), kPeer, 64, 0x4258, 1), second = frame(us(rig), kPeer, 80, 0x4258, 2);
  // -1 means that the handler has not been called yet. It also keeps the callback below from
  // acting a second time.
  int answer = -1;
  size_t inside = 0;
  // Starts nonzero, so that the 0 expected later can only come from reading the register.
  uint32_t maskInside = 1;
  const unsigned eois = rig.eois;
  const size_t events = rig.dli_events.size();
  rig.on_receive = [&] {
    // dli_receive calls this for the second frame as well, which must not send yet another one.
    if (answer != -1) return;
    // The next frame lands while the first is being handed over.
    ASSERT_TRUE(rig.peer->send(second));
    rig.run_ns(100'000);
    answer = qarnd_adapter_irq(nullptr);
    // dli_receive records a frame before it calls on_receive, so 1 is the first frame alone. A
    // nested service would have made it 2.
    inside = rig.received.size();
    maskInside = rig.nic().reg_read(0x00C, 4);
  };
  ASSERT_TRUE(rig.peer->send(first));
  rig.run_ns(100'000);
  // One poll delivers both frames: the second arrives while the first is being handed over, and
  // the running service still finds it.
  EXPECT_EQ(Poll(), 0);
  rig.on_receive = nullptr;
  EXPECT_NE(answer, 0) << "passed on to the line's other owner";
  EXPECT_EQ(inside, 1u) << "no second service inside the first";
  EXPECT_EQ(maskInside, 0u) << "the chip stayed masked under the running service";
  // No end of interrupt was sent and no DLI event raised, neither by the call that was passed on
  // nor by the poll.
  EXPECT_EQ(rig.eois, eois);
  EXPECT_EQ(rig.dli_events.size(), events);
  ASSERT_EQ(rig.received.size(), 2u);
  EXPECT_EQ(rig.received[0].bytes, first);
  EXPECT_EQ(rig.received[1].bytes, second);
  EXPECT_EQ(rig.nic().reg_read(0x00C, 4), 0xBFFFFBEFu);
  EXPECT_FALSE(rig.irq_pending());
  qarnd_adapter_hook.shared = 0;
}

TEST(ChipPath, PollServesWithoutTheInterrupt) {
  Rig rig;
  start(rig);
  ASSERT_TRUE(rig.peer->send(frame(us(rig), kPeer, 64)));
  // The interrupt is left pending on purpose, so that Poll and not the interrupt path delivers the
  // frame.
  rig.run_ns(100'000);
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(rig.received.size(), 1u);
  EXPECT_EQ(Control(6), 0);
  EXPECT_EQ(Control(1), 0xFFFF);
  EXPECT_EQ(Control(5), 0xFFFF);
  EXPECT_EQ(Control(3), 0);
  // Read after Control(3), since its answer alone does not show that anything reached the chip.
  EXPECT_EQ(rig.nic().reg_read(0x2800 + 0x34, 2), 0xFFFFu);
}

}  // namespace

namespace {

// SelectAdapter succeeds in every row; the port is settled in StartAdapter from the letter and the
// links. In the second row 'L' finds link on B alone, so port is 1 and the frames must pass
// through station 1 and not station 0. A port asked for by letter is not swapped for the other
// one, even if that has link.
TEST(ChipPorts, TwoPortAdapterChoosesItsPort) {
  struct Row {
    const char* what;
    char letter;
    bool link0, link1;
    const char* text;      // nullptr: started
    char active;
  };
  const Row rows[] = {
      {"either port, both with link: the first", 'L', true, true, nullptr, 'A'},
      {"either port, only B with link", 'L', false, true, nullptr, 'B'},
      {"port B asked for", 'B', true, true, nullptr, 'B'},
      {"port A asked for, no link there", 'A', false, true, "No link on designated port.", 0},
      {"either port, no link anywhere: port A", 'L', false, false, nullptr, 'A'},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    GigNic::Options o;
    o.ports = 2;
    Rig rig({o});
    // The links must be set before the adapter is started, because the choice of port depends on
    // them.
    rig.nic().set_link(0, r.link0);
    rig.nic().set_link(1, r.link1);
    qarnd::Settings s;
    s.port = r.letter;
    ASSERT_EQ(SelectAdapter(s, 0), nullptr);
    // The same steps as start(), written out because StartAdapter is expected to fail in one row.
    for (uint16_t i = s.rx_bufs; i < frame_count(); ++i) rig.free_list.push_back(&frames()[i]);
    const char* got = StartAdapter(s);
    if (r.text) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, r.text);
      EXPECT_EQ(rig.hooked_irq, -1) << "the line is not taken";
      continue;
    }
    ASSERT_EQ(got, nullptr) << rig.console;
    EXPECT_EQ(g_adapter.portLetter, r.active);
    EXPECT_NE(rig.console.find(std::string("Active port: ") + r.active + ".\n"), std::string::npos) << rig.console;
    unsigned port = r.active == 'B' ? 1 : 0;
    // Each port has its own station address, and the adapter must take over that of the active
    // port.
    EXPECT_EQ(std::memcmp(g_adapter.current, rig.nic().station(port).filter().mac.data(), 6), 0);
    // Frames go out and come in on the active port.
    vpc::MacAddr me;
    std::memcpy(me.data(), g_adapter.current, 6);
    // The row without any link starts on port A but cannot carry traffic, so it ends with the
    // address check.
    if ((port ? r.link1 : r.link0)) {
      SendFrame(rig.frame_with(frame(kPeer, me, 64)));
      ASSERT_TRUE(rig.peer->send(frame(me, kPeer, 70)));
      rig.serve_for(2'000'000);
      EXPECT_EQ(rig.nic().transmitted(port).size(), 1u);
      EXPECT_EQ(rig.nic().transmitted(1 - port).size(), 0u);
      ASSERT_EQ(rig.received.size(), 1u);
      EXPECT_EQ(rig.received[0].bytes.size(), 70u);
    }
  }
}

}  // namespace
