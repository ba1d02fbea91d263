// The wire on its own: address filtering, padding, link timing, fault rules
// and the capture, with host stations on idle machines.
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include "fixture.h"
#include "benchtest/idle_guest.h"

using namespace nettest;
using Action = vpc::Wire::Action;

namespace {

constexpr uint16_t T = 0x4258;

// Idle machines (sti; hlt; jmp back) that give the host stations their time.
struct Net {
  vpc::Wire w;
  std::vector<std::unique_ptr<vpc::Machine>> ms;
  std::vector<std::unique_ptr<vpc::HostStation>> st;
  std::unique_ptr<vpc::Cluster> cl;
  explicit Net(size_t n, vpc::Wire::Options o = {}) : w(o) {
    for (size_t i = 0; i < n; ++i) {
      ms.push_back(std::make_unique<vpc::Machine>());
      benchtest::idle_guest(*ms.back(), SEG);
      st.push_back(std::make_unique<vpc::HostStation>(*ms.back(), mac(uint8_t(i + 1))));
      w.attach(*st.back());
    }
    cl = std::make_unique<vpc::Cluster>(w);
    for (auto& m : ms) cl->add(*m);
  }
  // Station `from` sends each frame at `at_ns` (in its machine's time).
  void send_at(size_t from, uint64_t at_ns, std::vector<std::vector<uint8_t>> frames) {
    ms[from]->add_timer(at_ns, [this, from, frames] {
      for (auto& f : frames) st[from]->send(f);
    });
  }
  void run(uint64_t until_ns) { cl->run(until_ns); }
  // Payload tags (byte 14) in the order station i received them.
  std::vector<int> tags(size_t i) const {
    std::vector<int> v;
    for (auto& r : st[i]->got) v.push_back(r.bytes[14]);
    return v;
  }
};

std::vector<uint8_t> tagged(const MacAddr& dst, int tag, size_t len = 64) {
  auto f = frame(dst, mac(1), T, len);
  f[14] = uint8_t(tag);
  return f;
}

TEST(Wire, FilterDeliversWhatEachStationAccepts) {
  Net n(5);
  const MacAddr group = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, other = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x02};
  n.st[2]->filter().promiscuous = true;
  n.st[3]->filter().multicast = {group};
  n.st[4]->filter().all_multicast = true;
  n.st[4]->filter().broadcast = false;
  struct Row {
    MacAddr dst;
    std::vector<size_t> to;  // stations 1..4 that get it (station 0 sends)
  };
  const std::vector<Row> rows = {
      {vpc::kBroadcast, {1, 2, 3}},
      {mac(2), {1, 2}},
      {mac(4), {2, 3}},
      {mac(9), {2}},
      {mac(1), {2}},  // the sender's own address: it does not hear itself
      {group, {2, 3, 4}},
      {other, {2, 4}},
  };
  std::vector<std::vector<uint8_t>> tx;
  for (size_t k = 0; k < rows.size(); ++k) tx.push_back(tagged(rows[k].dst, int(k)));
  n.send_at(0, 10'000, tx);
  n.run(1'000'000);
  for (size_t s = 1; s < 5; ++s) {
    std::vector<int> want;
    for (size_t k = 0; k < rows.size(); ++k)
      if (std::find(rows[k].to.begin(), rows[k].to.end(), s) != rows[k].to.end()) want.push_back(int(k));
    EXPECT_EQ(n.tags(s), want) << "station " << s;
  }
  EXPECT_TRUE(n.st[0]->got.empty());
}

TEST(Wire, ShortFramesArePaddedAndBadLengthsRefused) {
  Net n(2);
  auto f = tagged(mac(2), 7, 20);
  n.ms[0]->add_timer(1000, [&] {
    EXPECT_TRUE(n.st[0]->send(f));
    EXPECT_FALSE(n.st[0]->send(std::vector<uint8_t>(13, 0)));
    EXPECT_FALSE(n.st[0]->send(tagged(mac(2), 8, 1515)));
    EXPECT_TRUE(n.st[0]->send(tagged(mac(2), 9, 1514)));
  });
  n.run(1'000'000);
  ASSERT_EQ(n.st[1]->got.size(), 2u);
  EXPECT_EQ(n.st[1]->got[0].bytes, padded(f));
  EXPECT_EQ(n.st[1]->got[1].bytes.size(), 1514u);
  EXPECT_EQ(n.w.counters().refused, 2u);
}

TEST(Wire, FramesQueuePerSenderAtTheLinkRate) {
  for (uint64_t rate : {100'000'000ull, 10'000'000ull}) {
    SCOPED_TRACE(rate);
    vpc::Wire::Options o;
    o.bit_rate = rate;
    Net n(3, o);
    const uint64_t t0 = 50'000;
    std::vector<std::vector<uint8_t>> burst;
    for (int k = 0; k < 10; ++k) burst.push_back(tagged(mac(3), k, 1514));
    n.send_at(0, t0, burst);
    // Another sender is not queued behind station 0 on its own link, but
    // both share station 2's switch port: station 0's frames reach it one
    // small frame later than they leave their link.
    n.send_at(1, t0, {tagged(mac(3), 100, 60)});
    n.run(t0 + 20'000'000);
    const uint64_t full = (1514 + 24) * 8 * 1'000'000'000ull / rate, small = (60 + 24) * 8 * 1'000'000'000ull / rate;
    ASSERT_EQ(n.st[2]->got.size(), 11u);
    EXPECT_EQ(n.st[2]->got[0].bytes[14], 100);
    EXPECT_EQ(n.st[2]->got[0].at_ns, t0 + small);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(n.st[2]->got[k + 1].at_ns, t0 + small + (k + 1) * full) << k;
    EXPECT_EQ(n.w.counters().late, 0u);
    EXPECT_EQ(n.w.counters().port_overflows, 0u);
  }
}

// Many stations answering one at the same instant: the answers reach it one
// after another through its switch port, and what its queue cannot hold is
// dropped and counted at that port.
TEST(Wire, FramesToOneStationShareItsPort) {
  struct Row {
    uint32_t queue;
    size_t got;
  };
  // With a queue of 8: the first answer passes the idle port as it comes,
  // eight wait behind it, the other eleven are dropped.
  for (Row row : {Row{0, 20}, Row{256, 20}, Row{8, 9}}) {
    SCOPED_TRACE(row.queue);
    vpc::Wire::Options o;
    o.port_queue = row.queue;
    Net n(21, o);
    const uint64_t t0 = 50'000;
    for (size_t i = 1; i <= 20; ++i) n.send_at(i, t0, {tagged(mac(1), int(i), 60)});
    n.run(t0 + 1'000'000);
    const uint64_t small = n.w.min_frame_ns();
    ASSERT_EQ(n.st[0]->got.size(), row.got);
    for (size_t k = 0; k < row.got; ++k) EXPECT_EQ(n.st[0]->got[k].at_ns, t0 + (k + 1) * small) << k;
    EXPECT_EQ(n.w.port_overflows(0), 20 - row.got);
    EXPECT_EQ(n.w.counters().port_overflows, 20 - row.got);
  }
}

// Each rule against a burst of six frames (tags 0..5) from station 0 to
// station 1; station 2 listens too and is touched only by rules on the wire.
TEST(Wire, RulesDropDuplicateReorderTruncate) {
  struct Row {
    const char* what;
    std::vector<vpc::Wire::Rule> rules;
    std::vector<int> at1, at2;
    size_t len_of_first = 64;
  };
  const std::vector<Row> rows = {
      {"none", {}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"drop by index", {{.action = Action::Drop, .frames = {1, 3}}}, {0, 2, 4, 5}, {0, 2, 4, 5}},
      {"duplicate", {{.action = Action::Duplicate, .frames = {2}}}, {0, 1, 2, 2, 3, 4, 5}, {0, 1, 2, 2, 3, 4, 5}},
      {"reorder behind two", {{.action = Action::Reorder, .frames = {1}, .hold = 2}}, {0, 2, 3, 1, 4, 5}, {0, 2, 3, 1, 4, 5}},
      {"truncate", {{.action = Action::Truncate, .frames = {0}, .length = 30}}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, 60},
      {"predicate", {{.action = Action::Drop, .when = [](const vpc::FrameInfo& f) { return f.bytes[14] % 2 == 1; }}},
       {0, 2, 4}, {0, 2, 4}},
      {"drop on the way to one station", {{.action = Action::Drop, .frames = {0, 5}, .to = 1}}, {1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}},
      {"duplicate for one station", {{.action = Action::Duplicate, .frames = {4}, .to = 2}}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 4, 5}},
      {"reorder for one station", {{.action = Action::Reorder, .frames = {0}, .to = 1, .hold = 1}}, {1, 0, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"only from another sender", {{.action = Action::Drop, .from = 2}}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Net n(3);
    for (auto& r : row.rules) n.w.add_rule(r);
    n.st[2]->filter().promiscuous = true;
    std::vector<std::vector<uint8_t>> tx;
    for (int k = 0; k < 6; ++k) tx.push_back(tagged(mac(2), k, 64));
    n.send_at(0, 10'000, tx);
    n.run(5'000'000);
    EXPECT_EQ(n.tags(1), row.at1);
    EXPECT_EQ(n.tags(2), row.at2);
    if (!n.st[1]->got.empty() && row.at1[0] == 0) {
      auto& first = n.st[1]->got[0].bytes;
      EXPECT_EQ(first.size(), row.len_of_first);
      if (row.len_of_first == 60) {
        EXPECT_TRUE(std::equal(first.begin(), first.begin() + 30, tx[0].begin()));
        EXPECT_EQ(std::vector<uint8_t>(first.begin() + 30, first.end()), std::vector<uint8_t>(30, 0));
      }
    }
    // Deliveries keep the time order of the receiving machine.
    for (size_t i = 1; i < n.st[1]->got.size(); ++i) EXPECT_LE(n.st[1]->got[i - 1].at_ns, n.st[1]->got[i].at_ns);
  }
}

TEST(Wire, HeldFrameGoesOutAfterItsTimeout) {
  Net n(2);
  n.w.add_rule({.action = Action::Reorder, .frames = {0}, .hold = 3, .hold_ns = 200'000});
  n.send_at(0, 10'000, {tagged(mac(2), 0), tagged(mac(2), 1)});
  n.run(1'000'000);
  EXPECT_EQ(n.tags(1), (std::vector<int>{1, 0}));
  ASSERT_EQ(n.st[1]->got.size(), 2u);
  EXPECT_EQ(n.st[1]->got[1].at_ns, 10'000 + 200'000 + n.w.frame_ns(64));
  EXPECT_TRUE(n.w.sent()[1].held);
}

TEST(Wire, RandomRulesFollowTheSeed) {
  auto pattern = [](uint64_t seed) {
    vpc::Wire::Options o;
    o.seed = seed;
    Net n(2, o);
    n.w.add_rule({.action = Action::Drop, .probability = 0.3});
    n.w.add_rule({.action = Action::Duplicate, .probability = 0.1});
    std::vector<std::vector<uint8_t>> tx;
    for (int k = 0; k < 400; ++k) tx.push_back(tagged(mac(2), k % 256, 60));
    n.send_at(0, 10'000, tx);
    n.run(60'000'000);
    std::vector<uint64_t> idx;
    for (auto& d : n.w.deliveries()) idx.push_back(d.index);
    return std::make_pair(idx, n.w.counters());
  };
  auto [a, ca] = pattern(7);
  auto [b, cb] = pattern(7);
  auto [c, cc] = pattern(8);
  EXPECT_EQ(a, b) << "the same seed gives the same losses";
  EXPECT_NE(a, c);
  EXPECT_GT(ca.lost, 80u);
  EXPECT_LT(ca.lost, 160u);
  EXPECT_GT(ca.duplicated, 15u);
  EXPECT_LT(ca.duplicated, 70u);
}

// The capture as a pcap file, read back by tcpdump.
TEST(Wire, CaptureReadsBackWithTcpdump) {
  if (std::system("command -v tcpdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "tcpdump is not installed (tools/install-deps.sh)";
  Net n(2);
  n.send_at(0, 1'000'000, {tagged(mac(2), 1, 20), tagged(vpc::kBroadcast, 2, 1514), tagged(mac(2), 3, 100)});
  n.run(3'000'000);
  auto path = std::filesystem::temp_directory_path() / ("vpc-wire-" + std::to_string(::getpid()) + ".pcap");
  ASSERT_TRUE(n.w.write_pcap(path.string()));
  std::string cmd = "tcpdump -nn -e -tt --time-stamp-precision=nano -r " + path.string() + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> lines;
  char buf[512];
  while (fgets(buf, sizeof buf, p))
    if (buf[0] != '\t') lines.push_back(buf);  // not the hex dump of unknown types
  pclose(p);
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 3u);
  const auto& s = n.w.sent();
  const char* len[] = {"length 60", "length 1514", "length 100"};
  for (size_t k = 0; k < 3; ++k) {
    char ts[32];
    snprintf(ts, sizeof ts, "%llu.%09llu", (unsigned long long)(s[k].start_ns / 1'000'000'000ull),
             (unsigned long long)(s[k].start_ns % 1'000'000'000ull));
    EXPECT_EQ(lines[k].rfind(ts, 0), 0u) << lines[k];
    EXPECT_NE(lines[k].find("02:00:00:00:00:01 > "), std::string::npos) << lines[k];
    EXPECT_NE(lines[k].find("ethertype Unknown (0x4258)"), std::string::npos) << lines[k];
    EXPECT_NE(lines[k].find(len[k]), std::string::npos) << lines[k];
  }
  EXPECT_NE(lines[1].find("ff:ff:ff:ff:ff:ff"), std::string::npos);
}

}  // namespace
