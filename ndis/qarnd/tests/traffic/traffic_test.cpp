// Two virtual PCs on the wire, each with the bench's gigabit controller,
// loading the protocol manager stand-in, the driver and the test protocol
// from CONFIG.SYS with a PROTOCOL.INI section of their own. The test
// protocol on A sends through TransmitChain; what the test protocol on B
// was indicated is compared byte for byte with what A sent.
#include "rig.h"

namespace {

using namespace traffic;
using Traffic = Rig;

std::string stats_line(unsigned fr, unsigned fs, unsigned frmc, unsigned frbc, unsigned fsmc, unsigned fsbc) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "FR %u RFCRC 0 FRMC %u FRBC %u FS %u FSMC %u FSBC %u\r\n", fr, frmc, frbc, fs, fsmc,
                fsbc);
  return buf;
}

// Broadcast, unicast, joined and unjoined multicast, a frame to A itself,
// 42- and 1,514-byte frames, each sent as immediate data and three blocks:
// B gets exactly the frames addressed to it, whole and in order, with the
// whole frame as lookahead; A gets its own frame back; the statistics of
// both agree with that; and no entry broke a promise.
void frames_arrive_whole_and_in_order(Traffic& t, const Build& build) {
  t.nodes(build);
  auto& a = t.a;
  auto& b = t.b;
  EXPECT_EQ(b->tpctl("GEN 7 3"), "00\r\n");  // directed and broadcast
  EXPECT_EQ(b->tpctl("GEN 8 0 " + hex(kJoined)), "00\r\n");
  EXPECT_EQ(b->tpctl("VERDICT 1"), "00\r\n");
  EXPECT_EQ(a->tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(a->tpctl("VERDICT 1"), "00\r\n");
  const std::vector<Bytes> sent = {
      frame(kBcast, kMacA, 60, 1),     frame(kMacB, kMacA, 42, 2),    frame(kJoined, kMacA, 100, 3),
      frame(kUnjoined, kMacA, 100, 4), frame(kMacA, kMacA, 80, 5),    frame(kMacB, kMacA, 1514, 6),
      frame(kBcast, kMacA, 1514, 7),   frame(kMacB, kMacA, 61, 8),
  };
  a->put("FRAMES.BIN", Rig::frames_file(sent));
  std::string outA;
  // One tick apart: B (two receive buffers) takes each before the next.
  t.together("SENDFILE FRAMES.BIN 3 14 2 1", "WAIT 6 36", &outA);
  EXPECT_EQ(outA, "00 00 00 00 00 00 00 00 \r\n");
  const std::vector<Bytes> wantB = {Rig::on_wire(sent[0]), Rig::on_wire(sent[1]), Rig::on_wire(sent[2]),
                                    Rig::on_wire(sent[5]), Rig::on_wire(sent[6]), Rig::on_wire(sent[7])};
  Dump db = b->dump();
  EXPECT_EQ(db.received, wantB);
  EXPECT_TRUE(db.sizesAgree);
  EXPECT_EQ(db.lost, 0u);
  EXPECT_EQ(db.stackFaults + db.registerFaults + db.interruptFaults, 0u);
  EXPECT_EQ(db.reentered, 0u);
  Dump da = a->dump();
  EXPECT_EQ(da.received, std::vector<Bytes>{sent[4]});
  EXPECT_EQ(da.stackFaults + da.registerFaults + da.interruptFaults, 0u);
  EXPECT_EQ(da.confirmCount, 0u);  // copied at once: no TransmitConfirm
  EXPECT_EQ(b->tpctl("STATS"), stats_line(6, 0, 1, 2, 0, 0));
  EXPECT_EQ(a->tpctl("STATS"), stats_line(1, 8, 0, 0, 2, 2));
  // The burst ended with IndicationComplete.
  EXPECT_NE(b->tpctl("STATUS").find("calls: 0 0 6 "), std::string::npos) << b->tpctl("STATUS");
}

TEST_F(Traffic, FramesArriveWholeAndInOrder) { frames_arrive_whole_and_in_order(*this, {}); }

// The same with B on a two-port adapter, whose load waits for a link on
// either port.
TEST_F(Traffic, FramesArriveWholeAndInOrderOnATwoPortAdapter) {
  frames_arrive_whole_and_in_order(*this, {.chipB = 0xB0, .portsB = 2});
}

// The test protocol calls each entry with interrupts disabled and then
// enabled: IndicationOn and IndicationOff return with them disabled either
// way, TransmitChain and GeneralRequests leave the flag as they found it.
TEST_F(Traffic, EveryEntryKeepsItsInterruptPromiseWithInterruptsOnAndOff) {
  nodes();
  for (const char* mode : {"0", "1"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(a->tpctl(std::string("INTS ") + mode), "00\r\n");
    EXPECT_EQ(a->tpctl("INDOFF"), "00\r\n");
    EXPECT_EQ(a->tpctl("INDON"), "00\r\n");
    EXPECT_EQ(a->tpctl("GEN 7 3"), "00\r\n");
    a->tpctl("SEND 60");
    Dump d = a->dump();
    EXPECT_EQ(d.interruptFaults, 0u);
    EXPECT_EQ(d.stackFaults + d.registerFaults, 0u);
  }
}

// The same table between two second-generation adapters: id B6h on A, a
// two-port B3h of revision 2 on B.
TEST_F(Traffic, SecondGenerationAdaptersExchangeTheFrameTable) {
  frames_arrive_whole_and_in_order(*this, {.chipA = 0xB6, .chipB = 0xB3, .revisionB = 2, .portsB = 2});
  EXPECT_EQ(a->nic->reg_read(0x00C, 4), 0xEF000000u);
  EXPECT_EQ(b->nic->reg_read(0x00C, 4), 0xEF000000u);
}

// The same when VDS hands out physical addresses other than segment x 16
// (the adapter's DMA must use them), and when a second controller shares
// the interrupt line.
TEST_F(Traffic, FramesArriveWithRemappedDmaAddresses) {
  frames_arrive_whole_and_in_order(*this, {.vdsOffset = 0x01000000});
  for (auto* n : {a.get(), b.get()}) {
    EXPECT_GT(n->vds->locks(), 0u);
    EXPECT_EQ(n->vds->strays(), 0u);
    EXPECT_EQ(n->vds->unlocked_accesses(), 0u);
  }
}

TEST_F(Traffic, FramesArriveWithTheLineShared) { frames_arrive_whole_and_in_order(*this, {.sharedLine = true}); }

// IndicationOff while a burst arrives: nothing is indicated until
// IndicationOn, which delivers every frame in order and ends with
// IndicationComplete. A burst the size of the receive buffers is
// delivered whole; a larger one loses frames at the adapter, but what is
// delivered is whole and in order, and traffic goes on afterwards.
TEST_F(Traffic, IndicationOffHoldsABurstUntilIndicationOn) {
  nodes();
  b->tpctl("GEN 7 3");
  b->tpctl("VERDICT 1");
  auto burst = [&](unsigned n, uint8_t seed) {
    std::vector<Bytes> sent;
    for (unsigned i = 0; i < n; ++i) sent.push_back(frame(kMacB, kMacA, 200 + i, uint8_t(seed + i)));
    a->put("BURST.BIN", frames_file(sent));
    b->tpctl("FORGET");
    EXPECT_EQ(b->tpctl("INDOFF"), "00\r\n");
    together("SENDFILE BURST.BIN 1 0 4", "WAIT 99 6");
    EXPECT_EQ(b->dump().frames, 0u);
    EXPECT_EQ(b->tpctl("INDON"), "00\r\n");
    b->tpctl("WAIT " + std::to_string(n) + " 9");
    return sent;
  };
  const std::string before = b->tpctl("STATUS");
  std::vector<Bytes> sent = burst(2, 0x30);  // the driver's two receive buffers
  Dump d = b->dump();
  EXPECT_EQ(d.received, sent);
  EXPECT_TRUE(d.sizesAgree);
  const std::string after = b->tpctl("STATUS");
  EXPECT_NE(after.find("calls: 0 0 2 1 "), std::string::npos) << before << after;

  sent = burst(6, 0x50);
  d = b->dump();
  ASSERT_FALSE(d.received.empty());
  EXPECT_LT(d.received.size(), sent.size());
  size_t next = 0;  // each delivered frame is one that was sent, in order
  for (const Bytes& got : d.received) {
    while (next < sent.size() && sent[next] != got) ++next;
    EXPECT_LT(next, sent.size()) << "a frame that was not sent, or out of order";
    ++next;
  }
  sent = {frame(kMacB, kMacA, 300, 0x70)};
  a->put("ONE.BIN", frames_file(sent));
  b->tpctl("FORGET");
  together("SENDFILE ONE.BIN 1 0 2", "WAIT 1 18");
  EXPECT_EQ(b->dump().received, sent);
}

// With FIX asking for the transmit queue, a burst made with interrupts
// disabled fills the two transmit buffers and queues the rest: every
// REQUEST_QUEUED is confirmed exactly once, in order. The burst leaves at
// line rate, faster than B's two receive buffers are handed back, so B
// gets some of it: whole, in order, none twice.
TEST_F(Traffic, QueuedTransmitsAreConfirmedOnceInOrder) {
  nodes("  DriverName = qarnd$\r\n  FIX = 2\r\n");
  b->tpctl("GEN 7 3");
  b->tpctl("VERDICT 1");
  std::string outA;
  together("BURST 12 600 18", "WAIT 12 9", &outA);
  // Answers: SUCCESS while a buffer is free, then REQUEST_QUEUED while a
  // queue slot is free (the eight, and those that frames leaving meanwhile
  // give back: the driver takes finished frames when it asks for a buffer),
  // then OUT_OF_RESOURCE.
  std::vector<unsigned> answers;
  for (size_t at = 0; at + 2 <= outA.size() && outA[at] != '\r'; at += 3) answers.push_back(std::stoul(outA.substr(at, 2), nullptr, 16));
  ASSERT_EQ(answers.size(), 12u) << outA;
  std::vector<unsigned> queued;
  EXPECT_EQ(answers[0], 0u) << outA;
  EXPECT_EQ(answers[1], 0u) << outA;
  unsigned accepted = 2;
  while (accepted < answers.size() && answers[accepted] == 2) ++accepted;
  EXPECT_GE(accepted, 10u) << outA;
  for (unsigned i = accepted; i < answers.size(); ++i) EXPECT_EQ(answers[i], 6u) << outA;
  for (unsigned i = 0; i < answers.size(); ++i)
    if (answers[i] == 2) queued.push_back(i + 1);
  Dump da = a->dump();
  EXPECT_EQ(da.confirms, queued);
  EXPECT_EQ(da.confirmFaults, 0u);
  EXPECT_EQ(da.stackFaults + da.registerFaults + da.interruptFaults, 0u);
  // On the wire: the accepted copies, in order, each with its own number
  // (the immediate data was copied when the frame was queued).
  ASSERT_EQ(a->nic->transmitted(0).size(), accepted);
  for (unsigned i = 0; i < accepted; ++i) EXPECT_EQ(a->nic->transmitted(0)[i][15], i) << i;
  Dump db = b->dump();
  ASSERT_FALSE(db.received.empty());
  int last = -1;
  for (const Bytes& f : db.received) {
    ASSERT_EQ(f.size(), 600u);
    EXPECT_GT(int(f[15]), last);  // the burst's copy number: in order, none twice
    last = f[15];
    EXPECT_LT(last, int(accepted));
    for (size_t i = 16; i < f.size(); ++i) ASSERT_EQ(f[i], uint8_t(i)) << "copy " << last << " byte " << i;
  }
}

// A frame shorter than its Ethernet header is refused before a transmit
// buffer is taken (the DLI could not send it): every one answers
// INVALID_PARAMETER, and the two transmit buffers are all there for the
// frame after them.
TEST_F(Traffic, FramesShorterThanAHeaderAreRefusedAndKeepNoBuffer) {
  nodes();
  EXPECT_EQ(b->tpctl("GEN 7 3"), "00\r\n");
  EXPECT_EQ(b->tpctl("VERDICT 1"), "00\r\n");
  const Bytes whole = frame(kMacB, kMacA, 60, 9);
  const std::vector<Bytes> sent = {Bytes(whole.begin(), whole.begin() + 1), Bytes(whole.begin(), whole.begin() + 13),
                                   Bytes(whole.begin(), whole.begin() + 10), whole};
  a->put("SHORT.BIN", frames_file(sent));
  std::string outA;
  together("SENDFILE SHORT.BIN 1 0 2 1", "WAIT 1 18", &outA);
  EXPECT_EQ(outA, "07 07 07 00 \r\n");
  EXPECT_EQ(b->dump().received, std::vector<Bytes>{Rig::on_wire(whole)});
  EXPECT_EQ(a->nic->transmitted(0).size(), 1u);
}

// A frame A sends to itself comes back to its own protocol within a few
// ticks even when nothing is sent after it (the first generation raises no
// interrupt per sent frame, so its frames are taken back at the timer tick
// as well as at the next send), on both generations.
TEST_F(Traffic, AFrameToItselfComesBackWithNothingSentAfterIt) {
  for (uint8_t chip : {uint8_t(0), uint8_t(0xB6)}) {
    SCOPED_TRACE(testing::Message() << "chip " << int(chip));
    nodes(Build{.chipA = chip, .chipB = chip});
    EXPECT_EQ(a->tpctl("GEN 7 1"), "00\r\n");
    EXPECT_EQ(a->tpctl("VERDICT 1"), "00\r\n");
    const Bytes self = frame(kMacA, kMacA, 80, 5);
    a->put("SELF.BIN", frames_file({self}));
    EXPECT_EQ(a->tpctl("SENDFILE SELF.BIN 1 0 0"), "00 \r\n");
    EXPECT_EQ(a->tpctl("WAIT 1 3"), "frames 1\r\n");
    EXPECT_EQ(a->dump().received, std::vector<Bytes>{self});
  }
}

// The multicast list stays at the DLI through every close and reopen of
// the upper edge's client: a refused station-address change, promiscuous
// mode on and off, and a delete made while promiscuous.
TEST_F(Traffic, MulticastListSurvivesFilterAndAddressChanges) {
  nodes();
  const Bytes other = {0x01, 0x00, 0x5E, 0x0A, 0x0B, 0x0C};
  EXPECT_EQ(b->tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(b->tpctl("VERDICT 1"), "00\r\n");
  EXPECT_EQ(b->tpctl("GEN 8 0 " + hex(kJoined)), "00\r\n");
  EXPECT_EQ(b->tpctl("GEN 8 0 " + hex(other)), "00\r\n");
  EXPECT_EQ(b->tpctl("GEN 3 0 020000AB00CC"), "08\r\n");  // the station address cannot change
  EXPECT_EQ(b->tpctl("GEN 7 5"), "00\r\n");               // promiscuous
  EXPECT_EQ(b->tpctl("GEN 9 0 " + hex(other)), "00\r\n");  // deleted while promiscuous
  EXPECT_EQ(b->tpctl("GEN 7 1"), "00\r\n");
  const std::vector<Bytes> sent = {frame(kJoined, kMacA, 64, 1), frame(other, kMacA, 64, 2),
                                   frame(kUnjoined, kMacA, 64, 3), frame(kMacB, kMacA, 64, 4)};
  a->put("MC.BIN", frames_file(sent));
  together("SENDFILE MC.BIN 1 0 2 1", "WAIT 2 18");
  EXPECT_EQ(b->dump().received, (std::vector<Bytes>{sent[0], sent[3]}));
}

}  // namespace
