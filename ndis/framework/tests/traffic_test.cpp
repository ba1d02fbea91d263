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

void mac_of(vpc::Ne2000::Options& o, const Bytes& mac) { std::copy(mac.begin(), mac.end(), o.mac.begin()); }

class PorvdTraffic : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { rig = std::make_unique<Porvd>(porvd()); }
  // Both PCs with cards of the test's width.
  void nodes(std::function<void(vpc::Ne2000::Options&)> more = nullptr) {
    const bool word = GetParam();
    rig->a = rig->node("A", kMacA, "", [&](vpc::Ne2000::Options& o) {
      o.word_wide = word;
      mac_of(o, kMacA);
    });
    rig->b = rig->node("B", kMacB, "", [&](vpc::Ne2000::Options& o) {
      o.word_wide = word;
      mac_of(o, kMacB);
      if (more) more(o);
    });
  }
  std::unique_ptr<Porvd> rig;
};

std::string oks(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "00 ";
  return s + "\r\n";
}

// 60, 61, 64 and 1,514 bytes to B, to a joined group and to everyone; a
// burst long enough to wrap the receive ring several times: B gets each
// whole, in order, as sent; the unjoined group's frame does not reach it.
TEST_P(PorvdTraffic, FramesArriveByteForByteAcrossTheRingsWrap) {
  nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  EXPECT_EQ(b->tpctl("GEN 7 3"), "00\r\n");
  EXPECT_EQ(b->tpctl("GEN 8 0 " + hex(kJoined)), "00\r\n");
  EXPECT_EQ(b->tpctl("VERDICT 1"), "00\r\n");
  std::vector<Bytes> sent, want;
  uint8_t seed = 1;
  for (size_t len : {60u, 61u, 64u, 1514u})
    for (const Bytes& dst : {kMacB, kJoined, kBcast, kUnjoined}) {
      sent.push_back(frame(dst, kMacA, len, seed++));
      if (dst != kUnjoined) want.push_back(sent.back());
    }
  for (int i = 0; i < 30; ++i) {  // about 12 KB: past the ring's end at least once
    sent.push_back(frame(kMacB, kMacA, 300 + 7 * i, seed++));
    want.push_back(sent.back());
  }
  a->put("FRAMES.BIN", frames_file(sent));
  std::string outA;
  rig->together("SENDFILE FRAMES.BIN 2 14 9", "WAIT " + std::to_string(want.size()) + " 36", &outA);
  Dump d = b->dump();
  Dump da = a->dump();
  EXPECT_EQ(da.confirmCount, sent.size());
  EXPECT_EQ(da.confirmFaults, 0u);
  EXPECT_TRUE(same_frames(d.received, want))
      << "frames " << d.frames << " lost " << d.lost << " A sent " << a->nic->counters().tx_frames << " B got " << b->nic->counters().rx_frames << " filtered "
      << b->nic->counters().filtered << " overflows " << b->nic->counters().rx_overflows;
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
  std::string outA = a->tpctl("SENDFILE S.BIN 1 0 2");
  EXPECT_NE(outA, oks(1));  // queued, not yet sent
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
    for (int i = 0; i < 2; ++i) {
      const Bytes& mac = i ? kMacB : kMacA;
      auto n = rig->node(i ? "B" : "A", mac, "", [&](vpc::Velquar::Options& o) {
        o.family = family;
        std::copy(mac.begin(), mac.end(), o.mac.begin());
      });
      (i ? rig->b : rig->a) = std::move(n);
    }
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
  EXPECT_EQ(b->tpctl("GEN 7 3"), "00\r\n");
  EXPECT_EQ(b->tpctl("GEN 8 0 " + hex(kJoined)), "00\r\n");
  EXPECT_EQ(b->tpctl("VERDICT 1"), "00\r\n");
  std::vector<Bytes> sent, want;
  uint8_t seed = 1;
  for (size_t len : {42u, 59u, 60u, 61u, 1514u})
    for (const Bytes& dst : {kMacB, kJoined, kBcast, kUnjoined}) {
      sent.push_back(frame(dst, kMacA, len, seed++));
      Bytes w = sent.back();
      if (w.size() < 60) w.resize(60, 0);
      if (dst != kUnjoined) want.push_back(w);
    }
  a->put("F.BIN", frames_file(sent));
  std::string outA;
  rig->together("SENDFILE F.BIN 2 14 9", "WAIT " + std::to_string(want.size()) + " 36", &outA);
  Dump d = b->dump();
  EXPECT_TRUE(same_lookaheads(d, want)) << "rx " << b->nic->counters().rx_frames;
  Dump da = a->dump();
  EXPECT_EQ(da.confirmFaults, 0u);
  for (size_t i = 0; i < da.confirms.size(); ++i) EXPECT_EQ(da.confirms[i], i + 1) << "confirm " << i;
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
