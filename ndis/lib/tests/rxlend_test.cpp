// The receive ring's lending rules and the 802.3 statistics table helpers.
#include <gtest/gtest.h>
#include <ndis/rxlend.h>
#include <ndis/stat8023.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

using ndis::rx::Lend;

// A model of the ring the way a chip layer keeps it: which buffer each
// descriptor's registers name, and which descriptors the chip owns.
struct Ring {
  explicit Ring(uint8_t n) {
    ndis::rx::init(r, n);
    for (uint8_t i = 0; i < n; ++i) hw.push_back(i), owned.push_back(true);
  }
  void arm(int d) {
    ASSERT_GE(d, 0);
    ASSERT_FALSE(owned[size_t(d)]) << "descriptor " << d << " armed twice";
    hw[size_t(d)] = r.buf[d];
    owned[size_t(d)] = true;
  }
  // The chip completed the frame at current; the protocol answers.
  uint8_t frame(bool keep) {
    uint8_t d = r.current, b = hw[d];
    EXPECT_TRUE(owned[d]);
    EXPECT_EQ(r.buf[d], b);
    owned[d] = false;
    if (keep && ndis::rx::chain_allowed(r)) {
      EXPECT_FALSE(lentNow.count(b)) << "buffer " << int(b) << " lent twice";
      lentNow.insert(b);
      ndis::rx::lend(r);
    } else {
      arm(ndis::rx::rearm(r));
    }
    return b;
  }
  void release(uint8_t b) {
    int d = ndis::rx::release(r, b);
    if (!lentNow.count(b)) {
      EXPECT_EQ(d, -1);
      return;
    }
    lentNow.erase(b);
    arm(d);
  }
  // Every buffer is in exactly one place: an armed descriptor or the protocol.
  void check() {
    std::set<uint8_t> seen(lentNow);
    unsigned armedSeen = 0;
    for (uint8_t i = 0; i < r.n; ++i)
      if (owned[i]) {
        ++armedSeen;
        EXPECT_TRUE(seen.insert(hw[i]).second) << "buffer " << int(hw[i]) << " in two places";
      }
    EXPECT_EQ(armedSeen, r.armed);
    EXPECT_EQ(seen.size(), r.n);
    // The chip-owned run starts at current; the empty run follows it.
    for (uint8_t k = 0, d = r.current; k < r.n; ++k, d = ndis::rx::next(r, d)) EXPECT_EQ(owned[d], k < r.armed);
  }
  Lend r;
  std::vector<uint8_t> hw;
  std::vector<bool> owned;
  std::set<uint8_t> lentNow;
};

TEST(RxLend, LendingFromAFullRingAndReArmingIntoTheEmptySlot) {
  Ring g(20);
  g.frame(true);
  EXPECT_EQ(g.r.armed, 19);
  EXPECT_EQ(ndis::rx::first_empty(g.r), 0);
  // The next frame's buffer moves into the empty slot; its own descriptor
  // becomes the newest empty one.
  uint8_t b = g.frame(false);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(g.r.armed, 19);
  EXPECT_EQ(g.hw[0], 1);
  EXPECT_EQ(ndis::rx::first_empty(g.r), 1);
  g.check();
}

TEST(RxLend, ChainOnlyAboveSixArmedSoAtMostThirteenOfTwentyAreLent) {
  Ring g(20);
  for (int i = 0; i < 40; ++i) g.frame(true);
  EXPECT_EQ(g.lentNow.size(), 13u);
  EXPECT_EQ(g.r.armed, 7);
  EXPECT_FALSE(ndis::rx::chain_allowed(g.r));  // the frame examined and six more: lookahead
  g.check();
  Ring q(12);
  for (int i = 0; i < 40; ++i) q.frame(true);
  EXPECT_EQ(q.lentNow.size(), 5u);
  q.check();
}

TEST(RxLend, ShuffledReleasesFillTheEmptyRunInRingOrder) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    Ring g(20);
    for (int step = 0; step < 400; ++step) {
      if (!g.lentNow.empty() && rng() % 3 == 0) {
        std::vector<uint8_t> v(g.lentNow.begin(), g.lentNow.end());
        uint8_t first = ndis::rx::first_empty(g.r);
        g.release(v[rng() % v.size()]);
        EXPECT_TRUE(g.owned[first]);
      } else {
        g.frame(rng() % 2);
      }
      g.check();
    }
  }
}

TEST(RxLend, ReleasesOfBuffersNotLentChangeNothing) {
  Ring g(20);
  g.release(3);  // nothing lent
  g.frame(true);
  g.frame(true);
  EXPECT_EQ(ndis::rx::release(g.r, 5), -1);   // held by the chip
  EXPECT_EQ(ndis::rx::release(g.r, 200), -1); // no such buffer
  g.release(1);
  EXPECT_EQ(ndis::rx::release(g.r, 1), -1);   // released already
  EXPECT_EQ(g.r.armed, 19);
  g.check();
}

TEST(RxLend, ResetKeepsTheEmptyRunWhileBuffersAreLent) {
  Ring g(20);
  g.frame(false);
  g.frame(false);
  ndis::rx::reset(g.r);
  EXPECT_EQ(g.r.current, 0);  // full ring: starts again at the first descriptor
  g.frame(true);
  g.frame(false);
  uint8_t cur = g.r.current, empty = ndis::rx::first_empty(g.r);
  ndis::rx::reset(g.r);
  EXPECT_EQ(g.r.current, cur);
  EXPECT_EQ(ndis::rx::first_empty(g.r), empty);
  EXPECT_EQ(g.lentNow.size(), 1u);
}

TEST(Stat8023, InitClearAndAdd) {
  common::MediaStat8023 m;
  ndis::stat8023::init(m);
  EXPECT_EQ(m.Size, 64);
  EXPECT_EQ(m.Version, 1);
  ndis::stat8023::add(m, common::M8023::AlignmentErrors, 3);
  m.Counter[14] = 0xFFFFFFFFu;
  ndis::stat8023::add(m, 14, 2);  // wraps
  EXPECT_EQ(m.Counter[14], 1u);
  ndis::stat8023::clear(m);
  EXPECT_EQ(m.Size, 64);
  EXPECT_EQ(m.Version, 1);
  for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(m.Counter[i], 0u);
  // The short form has no last counter.
  ndis::stat8023::init(m, common::MEDIASTAT8023_SHORT_SIZE);
  m.Counter[14] = 9;
  ndis::stat8023::add(m, 14, 1);
  ndis::stat8023::clear(m);
  EXPECT_EQ(m.Counter[14], 9u);
  EXPECT_EQ(ndis::stat8023::counters(m), 14u);
}

}  // namespace
