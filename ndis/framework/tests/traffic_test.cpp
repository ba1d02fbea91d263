// PORVD and VQGBND on their chips' register models, two PCs on one wire: A
// sends through TransmitChain, B's test protocol records what it was
// indicated, compared byte for byte with what A sent; then the card's
// faults: a ring that wraps and overflows, a corrupt receive header, a
// stuck transmitter, a bad RAM cell.
#include <gtest/gtest.h>

#include <testsupport/tworig.h>
#include <vpc/ne2000.h>
#include <vpc/velquar.h>

namespace {

using namespace netdrv;
using Porvd = Rig<vpc::Ne2000>;

const DriverOn<vpc::Ne2000>& porvd() {
  static const DriverOn<vpc::Ne2000> d = {
      "PORVD", "PORVD.DOS", PORVD_DOS, "PORVD$", PORVD_MAP, 0,
      [](vpc::Machine& m, vpc::Wire* w, const vpc::Ne2000::Options& o) {
        return std::make_unique<vpc::Ne2000>(m, w, o);
      }};
  return d;
}

// Both PCs, each card with its station address and `tune`'s settings.
template <class Nic>
void make_nodes(Rig<Nic>& rig, const std::function<void(typename Nic::Options&)>& tune) {
  for (const Bytes* mac : {&kMacA, &kMacB}) {
    auto n = rig.node(mac == &kMacA ? "A" : "B", *mac, "", [&](typename Nic::Options& o) {
      tune(o);
      std::copy(mac->begin(), mac->end(), o.mac.begin());
    });
    (mac == &kMacA ? rig.a : rig.b) = std::move(n);
  }
}

// B takes directed and broadcast frames and those of a joined group; the
// table has a frame of each length to B, to the joined group, to everyone
// and to an unjoined group; `want` is what B must get (short frames padded
// with zero bytes).
struct Table {
  std::vector<Bytes> sent, want;
};
template <class Nic>
Table frame_table(Node<Nic>& b, std::initializer_list<size_t> lengths) {
  EXPECT_EQ(b.tpctl("GEN 7 3"), "00\r\n");
  EXPECT_EQ(b.tpctl("GEN 8 0 " + hex(kJoined)), "00\r\n");
  EXPECT_EQ(b.tpctl("VERDICT 1"), "00\r\n");
  Table t;
  uint8_t seed = 1;
  for (size_t len : lengths)
    for (const Bytes& dst : {kMacB, kJoined, kBcast, kUnjoined}) {
      t.sent.push_back(frame(dst, kMacA, len, seed++));
      Bytes w = t.sent.back();
      if (w.size() < 60) w.resize(60, 0);
      if (dst != kUnjoined) t.want.push_back(w);
    }
  return t;
}

class PorvdTraffic : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { rig = std::make_unique<Porvd>(porvd()); }
  // Both PCs with cards of the test's width.
  void nodes() {
    const bool word = GetParam();
    make_nodes<vpc::Ne2000>(*rig, [word](vpc::Ne2000::Options& o) { o.word_wide = word; });
  }
  std::unique_ptr<Porvd> rig;
};

// 60, 61, 64 and 1,514 bytes to B, to a joined group and to everyone, back
// to back; then frames enough to wrap the receive ring several times: B
// gets each whole, in order, as sent; the unjoined group's frame does not
// reach it.
TEST_P(PorvdTraffic, FramesArriveByteForByteAcrossTheRingsWrap) {
  nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  auto [sent, want] = frame_table(*b, {60, 61, 64, 1514});
  std::vector<Bytes> wrap;
  uint8_t seed = uint8_t(sent.size() + 1);
  for (int i = 0; i < 30; ++i)  // about 12 KB: past the ring's end at least once
    wrap.push_back(frame(kMacB, kMacA, 300 + 7 * i, seed++));
  a->put("FRAMES.BIN", frames_file(sent));
  a->put("WRAP.BIN", frames_file(wrap));
  rig->together("SENDFILE FRAMES.BIN 2 14 9", "WAIT " + std::to_string(want.size()) + " 36");
  // These one tick apart: B's side of each frame (the data port, then the
  // test protocol's copy) takes longer than A's, so a back-to-back run
  // longer than the ring would outrun B and overflow it (a loss the card
  // counts).
  sent.insert(sent.end(), wrap.begin(), wrap.end());
  want.insert(want.end(), wrap.begin(), wrap.end());
  rig->together("SENDFILE WRAP.BIN 2 14 9 1", "WAIT " + std::to_string(want.size()) + " 120");
  Dump d = b->dump();
  Dump da = a->dump();
  EXPECT_EQ(da.confirmCount, sent.size());
  EXPECT_EQ(da.confirmFaults, 0u);
  EXPECT_TRUE(same_frames(d.received, want)) << "frames " << d.frames << " lost " << d.lost << ", B's card got "
                                             << b->nic->counters().rx_frames << " overflows "
                                             << b->nic->counters().rx_overflows;
  EXPECT_TRUE(d.sizesAgree);
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
  EXPECT_EQ(b->nic->counters().rx_overflows, 0u);
}

// A corrupt receive header (its next page outside the ring) is taken as an
// overflow: the ring is reset and later frames arrive whole.
TEST_P(PorvdTraffic, ACorruptReceiveHeaderIsRecoveredFrom) {
  nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  b->take_directed();
  std::vector<Bytes> first = {frame(kMacB, kMacA, 200, 1)};
  a->put("F.BIN", frames_file(first));
  rig->together("SENDFILE F.BIN 1 0 2", "WAIT 1 18");
  b->nic->corrupt_next_header(0x10);
  a->put("BAD.BIN", frames_file({frame(kMacB, kMacA, 300, 2)}));
  rig->together("SENDFILE BAD.BIN 1 0 2", "SLEEP 9");
  std::vector<Bytes> later;
  for (uint8_t i = 0; i < 5; ++i) later.push_back(frame(kMacB, kMacA, 100 + i, uint8_t(10 + i)));
  a->put("G.BIN", frames_file(later));
  b->tpctl("FORGET");
  rig->together("SENDFILE G.BIN 1 0 2 1", "WAIT 5 36");
  Dump d = b->dump();
  EXPECT_TRUE(same_frames(d.received, later));
}

// The transmitter hangs: after the watchdog's time the frame is confirmed
// with an error, and the next frame goes out once the card works again.
TEST_P(PorvdTraffic, AStuckTransmitterIsConfirmedAfterTheWatchdog) {
  nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  b->take_directed();
  a->nic->set_stuck_transmitter(true);
  a->put("S.BIN", frames_file({frame(kMacB, kMacA, 400, 7)}));
  EXPECT_EQ(a->tpctl("SENDFILE S.BIN 1 0 2"), "02 \r\n");  // queued, not yet sent
  a->tpctl("SLEEP 20");
  Dump da = a->dump();
  ASSERT_EQ(da.confirmCount, 1u) << a->pc->out();
  EXPECT_NE(da.confirms[0], 0u);  // the error status
  a->nic->set_stuck_transmitter(false);
  const std::vector<Bytes> next = {frame(kMacB, kMacA, 90, 8)};
  a->put("N.BIN", frames_file(next));
  rig->together("SENDFILE N.BIN 1 0 2", "WAIT 1 18");
  EXPECT_TRUE(same_frames(b->dump().received, next));
}

INSTANTIATE_TEST_SUITE_P(Widths, PorvdTraffic, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "WordWide" : "ByteWide"; });

}  // namespace

namespace {

using Vqgbnd = Rig<vpc::Velquar>;

// VQGBND indicates a frame with a lookahead of its first bytes: each frame's
// size and those bytes against what was sent.
::testing::AssertionResult same_lookaheads(const Dump& d, const std::vector<Bytes>& want) {
  if (d.received.size() != want.size())
    return ::testing::AssertionFailure() << d.received.size() << " frames, want " << want.size();
  for (size_t i = 0; i < want.size(); ++i) {
    const Bytes& got = d.received[i];
    if (d.sizes[i] != want[i].size() || got.size() > want[i].size() || got.size() < 14 ||
        !std::equal(got.begin(), got.end(), want[i].begin()))
      return ::testing::AssertionFailure() << "frame " << i << ": size " << d.sizes[i] << " want " << want[i].size();
  }
  return ::testing::AssertionSuccess();
}

const DriverOn<vpc::Velquar>& vqgbnd() {
  static const DriverOn<vpc::Velquar> d = {
      "VQGBND", "VQGBND.DOS", VQGBND_DOS, "VQGBND$", VQGBND_MAP, 0,
      [](vpc::Machine& m, vpc::Wire* w, const vpc::Velquar::Options& o) {
        return std::make_unique<vpc::Velquar>(m, w, o);
      }};
  return d;
}

// The older chip family and a newer one (TCR bit 29: the other hash byte
// order).
class VqgbndTraffic : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override { rig = std::make_unique<Vqgbnd>(vqgbnd()); }
  void nodes() {
    const uint32_t family = GetParam();
    make_nodes<vpc::Velquar>(*rig, [family](vpc::Velquar::Options& o) { o.family = family; });
  }
  std::unique_ptr<Vqgbnd> rig;
};

// Short frames leave padded with zero bytes; directed, broadcast and a
// joined group's frames arrive byte for byte, the unjoined group's not;
// every ReqHandle is confirmed once, in order.
TEST_P(VqgbndTraffic, FramesPaddingConfirmsAndTheMulticastFilter) {
  nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  const auto [sent, want] = frame_table(*b, {42, 59, 60, 61, 1514});
  // The 42- and 59-byte frames back to back (six of them take a receive
  // descriptor: the ring holds them all), the others one tick apart: a
  // back-to-back run of more frames than the ring holds would outrun B's
  // protocol, which copies every frame.
  const size_t burst = 8;
  const std::vector<Bytes> first(sent.begin(), sent.begin() + burst), rest(sent.begin() + burst, sent.end());
  a->put("F.BIN", frames_file(first));
  a->put("G.BIN", frames_file(rest));
  std::string outA, outA2;
  rig->together("SENDFILE F.BIN 2 14 9", "WAIT 6 36", &outA);
  rig->together("SENDFILE G.BIN 2 14 9 1", "WAIT " + std::to_string(want.size()) + " 60", &outA2);
  Dump d = b->dump();
  EXPECT_TRUE(same_lookaheads(d, want)) << "rx " << b->nic->counters().rx_frames;
  // Every frame the driver queued (02) is confirmed once, in the order sent
  // (each file's ReqHandles count from 1).
  Dump da = a->dump();
  std::vector<unsigned> queued;
  for (size_t i = 0, at = 0; i < first.size(); ++i, at += 3)
    if (outA.compare(at, 2, "02") == 0) queued.push_back(unsigned(i + 1));
  for (size_t i = 0, at = 0; i < rest.size(); ++i, at += 3)
    if (outA2.compare(at, 2, "02") == 0) queued.push_back(unsigned(i + 1));
  EXPECT_EQ(queued.size(), sent.size()) << outA << outA2;
  EXPECT_EQ(da.confirms, queued);
  EXPECT_EQ(da.confirmFaults, 0u);
  // On the wire the short frames were padded with zeros.
  for (const auto& f : a->nic->transmitted()) EXPECT_GE(f.size(), 60u);
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
}

// An errored frame is not indicated, and the frames after it are.
TEST_P(VqgbndTraffic, AnErroredFrameThenGoodOnes) {
  nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  b->take_directed();
  b->nic->corrupt_receives(1);
  std::vector<Bytes> sent;
  for (uint8_t i = 0; i < 12; ++i) sent.push_back(frame(kMacB, kMacA, 100 + 50 * i, i));
  a->put("E.BIN", frames_file(sent));
  rig->together("SENDFILE E.BIN 1 0 9", "WAIT 11 36");
  Dump d = b->dump();
  EXPECT_TRUE(same_lookaheads(d, std::vector<Bytes>(sent.begin() + 1, sent.end())));
}

// With the link down TransmitChain still returns, and the frame is
// answered; once the link is back frames go out again.
TEST_P(VqgbndTraffic, TransmitChainReturnsWithTheLinkDown) {
  nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  b->take_directed();
  a->nic->set_link(false);
  a->put("D.BIN", frames_file({frame(kMacB, kMacA, 300, 1)}));
  const std::string out = a->tpctl("SENDFILE D.BIN 1 0 4");
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(a->nic->counters().tx_frames, 0u);
  a->nic->set_link(true);
  const std::vector<Bytes> next = {frame(kMacB, kMacA, 90, 8)};
  a->put("N.BIN", frames_file(next));
  rig->together("SENDFILE N.BIN 1 0 4", "WAIT 1 36");
  EXPECT_TRUE(same_lookaheads(b->dump(), next));
}

INSTANTIATE_TEST_SUITE_P(Families, VqgbndTraffic, ::testing::Values(0u, vpc::Velquar::TCR_NEWER),
                         [](const auto& i) { return i.param ? "Newer" : "Older"; });

}  // namespace
