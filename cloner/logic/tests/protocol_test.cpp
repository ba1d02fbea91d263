// The login and transfer state machines: whole clones over the simulated
// segment with loss, duplicates and a receiver that leaves, and the rules
// fed event by event: the acknowledgement quorum, old-range packets,
// frames from strangers, ranges beyond the disk, failed reads and writes,
// the midnight wrap of the tick count.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <tuple>

#include "cloner/logic/receiver.h"
#include "cloner/logic/sender.h"
#include "wire.h"

using namespace cloner;
using namespace clonertest;

namespace {

constexpr DiskGeometry kGeo{19, 16, 63, 19 * 16 * 63};  // 19,152 sectors
constexpr uint16_t kEsc = 0x011B;

RANGE_TABLE MakeRanges(std::initializer_list<std::pair<uint32_t, uint32_t>> rs) {
  RANGE_TABLE t{};
  int i = 0;
  for (auto& r : rs) t.rec[i++] = {r.first, r.second};
  return t;
}

bool InRanges(const RANGE_TABLE& t, uint32_t lba) {
  for (uint8_t i = 0; i < RangeCount(t); i++)
    if (lba + 1 >= t.rec[i].PartitionStartSector && lba + 1 < t.rec[i].PartitionEndSector) return true;
  return false;
}

struct Rx {
  Rx(Wire& w, uint8_t last, DiskGeometry g) : net(w, last), disk(g.totalSectors, 0xE5), r(net, disk, net.mac, g) {}
  Station net;
  MemStore disk;
  Receiver r;
  std::vector<RxEvent> events;
  bool Saw(RxEvent e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
};

struct Rig {
  explicit Rig(const RANGE_TABLE& ranges, DiskGeometry g = kGeo)
      : net(wire, 1), disk(g.totalSectors), sender(net, disk, net.mac, g, ranges) {}
  Rx& Add(DiskGeometry g = kGeo) {
    rx.push_back(std::make_unique<Rx>(wire, uint8_t(10 + rx.size()), g));
    return *rx.back();
  }
  // Every receiver works off what it has queued (and one key).
  void RunReceivers() {
    for (auto& x : rx) {
      // The queued frames, then one turn with the ring empty: a key.
      bool keyTurn = false;
      while (!keyTurn) {
        keyTurn = x->net.rx.empty();
        RxEvent e = x->r.Turn();
        if (e != RxEvent::kNone) x->events.push_back(e);
        if (onEvent) onEvent(*x, e);
      }
    }
  }
  void LoginAll() {
    for (int turn = 0; turn < 200; turn++) {
      bool waiting = false;
      for (auto& x : rx) {
        if (x->r.State() != RxState::kLoggingIn) continue;
        waiting = true;
        RxEvent e = x->r.LoginTurn();
        if (e != RxEvent::kNone) x->events.push_back(e);
      }
      while (!net.rx.empty()) sender.LoginTurn();
      if (!waiting) return;
    }
    FAIL() << "logins do not finish";
  }
  SendResult Transfer() {
    for (uint8_t i = 0; i < sender.Ranges(); i++) {
      if (!sender.BeginRange(i)) continue;
      for (int step = 0;; step++) {
        if (step > 200000) {
          ADD_FAILURE() << "range " << int(i) << " does not finish";
          return SendResult::kNoReceivers;
        }
        SendResult r = sender.Waiting() ? sender.AckTurn() : sender.SendBlock();
        RunReceivers();
        if (r == SendResult::kRangeDone) break;
        if (r == SendResult::kNoReceivers || r == SendResult::kReadFailed) return r;
      }
    }
    return SendResult::kRangeDone;
  }

  Wire wire;
  Station net;
  MemStore disk;
  Sender sender;
  std::vector<std::unique_ptr<Rx>> rx;
  std::function<void(Rx&, RxEvent)> onEvent;
};

TEST(Clone, ThreeReceiversWithLossDuplicatesAndALeaver) {
  // 299 sectors (three blocks), 127 (a full block and one sector), 5, a
  // single sector, and 300 with a stretch of zeros that goes without payload.
  RANGE_TABLE ranges = MakeRanges({{1, 300}, {400, 527}, {600, 605}, {1000, 1001}, {2000, 2300}});
  Rig g(ranges);
  std::mt19937 rng(12345);
  for (size_t i = 0; i < g.disk.disk.size(); i++) g.disk.disk[i] = uint8_t(rng());
  memset(&g.disk.disk[2100 * 512], 0, 100 * 512);
  Rx& a = g.Add();
  Rx& leaver = g.Add();
  Rx& c = g.Add(DiskGeometry{40, 16, 63, 40 * 16 * 63});  // a larger disk
  g.wire.rule = [&](const Station&, const Station&, Bytes&) {
    unsigned r = rng() % 100;
    return r < 8 ? 0 : r < 12 ? 2 : 1;
  };
  size_t leaverWrites = 0;
  g.onEvent = [&](Rx& x, RxEvent e) {
    if (&x == &leaver && e == RxEvent::kBlockWritten && x.net.keys.empty() && leaverWrites == 0) {
      x.net.keys.push_back(kEsc);  // in the middle of the first range
      leaverWrites = x.disk.writes.size();
    }
  };

  g.LoginAll();
  EXPECT_EQ(g.sender.ClientCount(), 3);
  ASSERT_EQ(g.Transfer(), SendResult::kRangeDone);
  for (int i = 0; i < 10 && !(a.Saw(RxEvent::kRestart) && c.Saw(RxEvent::kRestart)); i++) {
    ASSERT_TRUE(g.sender.EndClients(true));
    g.RunReceivers();
  }

  EXPECT_TRUE(a.Saw(RxEvent::kRestart));
  EXPECT_TRUE(c.Saw(RxEvent::kRestart));
  EXPECT_TRUE(leaver.Saw(RxEvent::kLeft));
  EXPECT_FALSE(leaver.Saw(RxEvent::kRestart));
  EXPECT_EQ(leaver.disk.writes.size(), leaverWrites) << "the leaver wrote after asking to leave";
  EXPECT_EQ(g.sender.ActiveCount(), 2);
  EXPECT_FALSE(g.sender.IsActive(leaver.r.ClientId()));

  for (Rx* x : {&a, &c}) {
    for (uint32_t lba = 0; lba < x->disk.disk.size() / 512; lba++) {
      bool in = InRanges(ranges, lba);
      const uint8_t* want = in ? g.disk.Sector(lba) : nullptr;
      const uint8_t* got = x->disk.Sector(lba);
      if (in) {
        ASSERT_EQ(memcmp(got, want, 512), 0) << "sector " << lba;
      } else {
        ASSERT_TRUE(std::all_of(got, got + 512, [](uint8_t b) { return b == 0xE5; })) << "sector " << lba;
      }
    }
    // A range's last block is written with its own length: 5 sectors, not 6.
    auto& w = x->disk.writes;
    EXPECT_NE(std::find(w.begin(), w.end(), std::make_pair(uint32_t(599), uint16_t(5))), w.end());
    EXPECT_NE(std::find(w.begin(), w.end(), std::make_pair(uint32_t(525), uint16_t(1))), w.end());
    for (auto& [lba, count] : w) EXPECT_GT(count, 0);
  }
  size_t empty = 0;
  for (auto& f : g.net.Sent(PKT_DATA)) empty += HeaderOf(f).wDataLength == 0;
  EXPECT_GE(empty, 50u);  // the zero stretch went without payload
}

// Receivers of an earlier build acknowledge a block only when a later frame
// of the sender (its next poll) shows it still waiting: the sender's wait
// must bring that poll by itself. Modelled by dropping every first
// acknowledgement a receiver sends of a block.
TEST(Clone, ReceiversThatAcknowledgeOnlyOnALaterPollFinish) {
  RANGE_TABLE ranges = MakeRanges({{1, 300}, {400, 527}});
  Rig g(ranges);
  std::mt19937 rng(99);
  for (size_t i = 0; i < g.disk.disk.size(); i++) g.disk.disk[i] = uint8_t(rng());
  Rx& a = g.Add();
  Rx& b = g.Add();
  std::set<std::tuple<const Station*, uint32_t, uint32_t>> seen;
  g.wire.rule = [&](const Station& from, const Station&, Bytes& f) {
    PACKET_HEADER h = HeaderOf(f);
    if (h.wPacketType != PKT_ACK) return 1;
    return seen.insert({&from, uint32_t(h.dwEndSector), uint32_t(h.dwSequence)}).second ? 0 : 1;
  };
  g.LoginAll();
  ASSERT_EQ(g.Transfer(), SendResult::kRangeDone);
  EXPECT_EQ(g.sender.ActiveCount(), 2);  // nobody was dropped by the time-out
  for (Rx* x : {&a, &b})
    for (uint32_t lba = 0; lba < 527; lba++)
      if (InRanges(ranges, lba)) ASSERT_EQ(memcmp(x->disk.Sector(lba), g.disk.Sector(lba), 512), 0) << lba;
  EXPECT_LT(g.wire.us, 2'000'000u);  // no wait ran into the time-out
}

TEST(Clone, AnotherHeadCountTakesTheFirstRangeAndHoldsNobodyUp) {
  RANGE_TABLE ranges = MakeRanges({{1, 300}, {400, 527}});
  Rig g(ranges);
  for (auto& b : g.disk.disk) b = 0x3C;
  Rx& same = g.Add();
  Rx& other = g.Add(DiskGeometry{2, 255, 63, 2 * 255 * 63});
  g.LoginAll();
  ASSERT_EQ(g.Transfer(), SendResult::kRangeDone);
  EXPECT_LT(g.wire.us, 2000000u) << "a time-out held the transfer up";
  ASSERT_TRUE(g.sender.EndClients(false));
  g.RunReceivers();
  EXPECT_TRUE(same.Saw(RxEvent::kShutdown));
  EXPECT_TRUE(other.Saw(RxEvent::kShutdown));
  EXPECT_FALSE(same.r.NeedsRefit());
  EXPECT_TRUE(other.r.NeedsRefit());
  for (auto& [lba, count] : other.disk.writes) EXPECT_LT(lba + count, 300u);
  EXPECT_EQ(other.disk.Sector(298)[0], 0x3C);
  EXPECT_EQ(other.disk.Sector(399)[0], 0xE5);
  EXPECT_EQ(same.disk.Sector(399)[0], 0x3C);
}

TEST(Clone, BlockShapes) {
  struct Case {
    uint32_t sectors;
    std::vector<int> packetsPerBlock;
  } cases[] = {{126, {63}}, {127, {63, 1}}, {5, {3}}, {1, {1}}, {252, {63, 63}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sectors);
    RANGE_TABLE t = MakeRanges({{10, 10 + c.sectors}});
    Rig g(t);
    for (auto& b : g.disk.disk) b = 0x11;
    Rx& x = g.Add();
    g.LoginAll();
    ASSERT_TRUE(g.sender.BeginRange(0));
    std::vector<int> seen;
    for (int step = 0; step < 100; step++) {
      size_t before = g.net.Sent(PKT_DATA).size();
      SendResult r = g.sender.SendBlock();
      if (r != SendResult::kWaiting) break;
      seen.push_back(int(g.net.Sent(PKT_DATA).size() - before));
      while ((r = g.sender.AckTurn()) == SendResult::kWaiting) g.RunReceivers();
      g.RunReceivers();
      if (r == SendResult::kRangeDone) break;
    }
    EXPECT_EQ(seen, c.packetsPerBlock);
    // The last packet of an odd range carries zeros behind the range.
    Bytes last = g.net.Sent(PKT_DATA).back();
    if (c.sectors % 2) {
      EXPECT_TRUE(std::all_of(last.begin() + 41 + 512, last.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(x.r.State(), RxState::kEnded);
    EXPECT_EQ(memcmp(x.disk.Sector(9), g.disk.Sector(9), size_t(c.sectors) * 512), 0);
    EXPECT_EQ(x.disk.Sector(9 + c.sectors)[0], 0xE5);
  }
}

// ---------------------------------------------------------------------------
// Frames made by hand

const uint8_t kServer[6] = {0x02, 0x00, 0x5E, 0x20, 0x00, 0x01};
const uint8_t kStranger[6] = {0x02, 0x00, 0x5E, 0x66, 0x66, 0x66};

Bytes Make(const uint8_t* from, const uint8_t* to, uint16_t type, std::function<void(PACKET&)> fill = {}) {
  PACKET p;
  SendBuffer b;
  memcpy(&p, &b.Packet(), sizeof p);
  memcpy(p.h.SourceAddress, from, 6);
  memcpy(p.h.DestAddress, to, 6);
  p.h.wPacketType = type;
  if (fill) fill(p);
  Bytes f(reinterpret_cast<uint8_t*>(&p), reinterpret_cast<uint8_t*>(&p) + 41 + p.h.wDataLength);
  if (f.size() < 60) f.resize(60, 0);
  return f;
}

Bytes Login(const uint8_t* from, uint32_t total, uint8_t heads, uint8_t sectors) {
  return Make(from, kBroadcast, PKT_LOGIN, [&](PACKET& p) {
    p.h.dwEndSector = total;
    p.h.bHead = heads;
    p.h.bSectorPerTrack = sectors;
  });
}

Bytes FromClient(uint16_t type, const uint8_t* from, uint8_t id, uint32_t seq, uint32_t end, uint16_t index = 0) {
  return Make(from, kServer, type, [&](PACKET& p) {
    p.h.bClientID = id;
    p.h.dwSequence = seq;
    p.h.dwEndSector = end;
    p.h.wPacketIndex = index;
  });
}

Bytes Agree(const uint8_t* to, uint8_t id, bool sameHead, const RANGE_TABLE& t) {
  return Make(kServer, to, PKT_AGREE, [&](PACKET& p) {
    p.h.bClientID = id;
    p.h.wDataLength = 193;
    p.payload[0] = sameHead;
    memcpy(p.payload + 1, &t, 192);
  });
}

Bytes Data(const uint8_t* from, uint32_t end, uint32_t seq, uint16_t index, uint32_t sectorNo, uint8_t fill) {
  return Make(from, kBroadcast, PKT_DATA, [&](PACKET& p) {
    p.h.dwEndSector = end;
    p.h.dwSequence = seq;
    p.h.wPacketIndex = index;
    p.h.dwSectorNo = sectorNo;
    p.h.wDataLength = 1024;
    memset(p.payload, fill, 1024);
  });
}

Bytes Poll(const uint8_t* from, uint32_t end, uint32_t seq) {
  return Make(from, kBroadcast, PKT_POLL, [&](PACKET& p) {
    p.h.dwEndSector = end;
    p.h.dwSequence = seq;
  });
}

struct Mac {
  uint8_t a[6];
};
Mac ClientMac(int i) { return Mac{{0x02, 0x00, 0x5E, 0x30, uint8_t(i >> 8), uint8_t(i)}}; }

TEST(Login, AdmissionAndRefusals) {
  Wire w;
  Station net(w, 1);
  MemStore disk(kGeo.totalSectors);
  RANGE_TABLE t = MakeRanges({{1, 500}, {600, 700}});
  Sender s(net, disk, net.mac, kGeo, t);
  Mac m1 = ClientMac(1), m2 = ClientMac(2);
  auto login = [&](const Bytes& f) { return s.OnLoginFrame(f.data(), uint16_t(f.size())); };

  EXPECT_EQ(login(Login(m1.a, kGeo.totalSectors, 16, 63)), LoginResult::kAdmitted);
  EXPECT_EQ(login(Login(m2.a, kGeo.totalSectors + 1, 16, 63)), LoginResult::kAdmitted);
  EXPECT_EQ(login(Login(m1.a, kGeo.totalSectors, 16, 63)), LoginResult::kAgreedAgain);  // its agreement was lost
  EXPECT_EQ(s.ClientCount(), 2);
  PACKET_HEADER last = HeaderOf(net.sent.back());
  EXPECT_EQ(last.wPacketType, PKT_AGREE);
  EXPECT_EQ(last.bClientID, 1);
  EXPECT_TRUE(SameAddress(last.DestAddress, m1.a));
  EXPECT_EQ(net.sent.back()[41], 1);  // same head count

  struct {
    const char* what;
    uint32_t total;
    uint8_t heads, sectors;
  } refused[] = {
      {"a smaller disk", kGeo.totalSectors - 1, 16, 63},
      {"other sectors per track", kGeo.totalSectors * 2, 16, 32},
      {"no heads", kGeo.totalSectors, 0, 63},
      {"no sectors per track", kGeo.totalSectors, 16, 0},
  };
  Mac m3 = ClientMac(3);
  for (auto& r : refused) {
    EXPECT_EQ(login(Login(m3.a, r.total, r.heads, r.sectors)), LoginResult::kRefused) << r.what;
    PACKET_HEADER h = HeaderOf(net.sent.back());
    EXPECT_EQ(h.wPacketType, PKT_LOGOUT) << r.what;
    EXPECT_TRUE(SameAddress(h.DestAddress, m3.a));
  }
  EXPECT_EQ(s.ClientCount(), 2);

  // More heads and a larger disk: admitted, told the head counts differ.
  EXPECT_EQ(login(Login(m3.a, kGeo.totalSectors * 2, 255, 63)), LoginResult::kAdmitted);
  EXPECT_EQ(net.sent.back()[41], 0);
  for (int i = 4; i <= 200; i++) EXPECT_EQ(login(Login(ClientMac(i).a, kGeo.totalSectors, 16, 63)), LoginResult::kAdmitted);
  EXPECT_EQ(login(Login(ClientMac(201).a, kGeo.totalSectors, 16, 63)), LoginResult::kRefused);
  EXPECT_EQ(s.ClientCount(), 200);
  EXPECT_EQ(s.ActiveCount(), 200);
  // Once sending has begun, logins are no longer read.
  ASSERT_TRUE(s.BeginRange(0));
  EXPECT_EQ(login(Login(ClientMac(300).a, kGeo.totalSectors, 16, 63)), LoginResult::kIgnored);
}

TEST(Login, ReceiverTakesOnlyTheFirstRangeWhenHeadsDiffer) {
  Wire w;
  Station net(w, 10);
  MemStore disk(kGeo.totalSectors);
  Receiver r(net, disk, net.mac, kGeo);
  RANGE_TABLE t = MakeRanges({{1, 500}, {600, 700}});
  Bytes f = Agree(net.mac, 7, false, t);
  EXPECT_EQ(r.OnFrame(f.data(), uint16_t(f.size())), RxEvent::kAgreed);
  EXPECT_EQ(RangeCount(r.Ranges()), 1);
  EXPECT_TRUE(r.NeedsRefit());
  EXPECT_EQ(r.ClientId(), 7);
}

// ---------------------------------------------------------------------------
// The acknowledgement quorum

// Three receivers, and a range of three blocks (or up to `end`), then one
// of five sectors. Without a second buffer (overlap false) every block is
// waited for alone.
struct QuorumRig {
  explicit QuorumRig(bool overlap = false, uint32_t end = 379)
      : end(end), net(w, 1), disk(kGeo.totalSectors), s(net, disk, net.mac, kGeo, MakeRanges({{1, end}, {end + 121, end + 126}})) {
    disk.twoBuffers = overlap;
    for (size_t i = 0; i < disk.disk.size(); i++) disk.disk[i] = uint8_t(i / 512 * 7 + i);
    for (int i = 1; i <= 3; i++) {
      Bytes f = Login(ClientMac(i).a, kGeo.totalSectors, 16, 63);
      EXPECT_EQ(s.OnLoginFrame(f.data(), uint16_t(f.size())), LoginResult::kAdmitted);
    }
  }
  uint32_t Seq() const { return HeaderOf(net.Sent(PKT_DATA).back()).dwSequence; }
  // Queues frames for the sender and runs one turn of the wait.
  SendResult Turn(std::vector<Bytes> frames) {
    for (auto& f : frames) net.rx.push_back(f);
    SendResult r = SendResult::kWaiting;
    do r = s.AckTurn();
    while (r == SendResult::kWaiting && !net.rx.empty());
    return r;
  }
  Bytes Ack(int id, uint32_t seq, uint32_t rangeEnd = 0, int macOf = 0) {
    return FromClient(PKT_ACK, ClientMac(macOf ? macOf : id).a, uint8_t(id), seq, rangeEnd ? rangeEnd : end);
  }
  uint32_t end;
  Wire w;
  Station net;
  MemStore disk;
  Sender s;
};

TEST(Quorum, CountsASetOfActiveReceivers) {
  QuorumRig q;
  ASSERT_TRUE(q.s.BeginRange(0));
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  uint32_t seq = q.Seq();
  EXPECT_EQ(seq, 63u);
  EXPECT_EQ(q.Turn({q.Ack(1, seq), q.Ack(1, seq), q.Ack(1, seq)}), SendResult::kWaiting);  // one receiver, three times
  EXPECT_EQ(q.Turn({q.Ack(2, seq - 1)}), SendResult::kWaiting);                          // another block
  EXPECT_EQ(q.Turn({q.Ack(2, seq, 505)}), SendResult::kWaiting);                         // another range
  EXPECT_EQ(q.Turn({q.Ack(3, seq, 379, 1)}), SendResult::kWaiting);                      // ID 3 from 1's address
  EXPECT_EQ(q.Turn({q.Ack(201, seq)}), SendResult::kWaiting);
  EXPECT_EQ(q.Turn({q.Ack(2, seq)}), SendResult::kWaiting);
  // 3 stays silent: after the time-out only 1 and 2 take part.
  q.w.AdvanceTicks(253);
  EXPECT_EQ(q.Turn({}), SendResult::kBlockDone);
  EXPECT_EQ(q.s.ActiveCount(), 2);

  // Next block: 3's late leave must not count a second time.
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  seq = q.Seq();
  size_t sent = q.net.sent.size();
  EXPECT_EQ(q.Turn({FromClient(PKT_LEAVE, ClientMac(3).a, 3, 0, 379)}), SendResult::kWaiting);
  EXPECT_EQ(q.s.ActiveCount(), 2);
  int answers = 0;
  for (size_t i = sent; i < q.net.sent.size(); i++) {
    PACKET_HEADER h = HeaderOf(q.net.sent[i]);
    if (h.wPacketType == PKT_LEAVE && SameAddress(h.DestAddress, ClientMac(3).a)) answers++;
  }
  EXPECT_EQ(answers, 5);
  EXPECT_EQ(q.Turn({q.Ack(1, seq), q.Ack(1, seq)}), SendResult::kWaiting);  // 2 has not acknowledged
  EXPECT_EQ(q.Turn({q.Ack(2, seq)}), SendResult::kBlockDone);

  // A leave from a receiver taking part shrinks the quorum at once.
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  seq = q.Seq();
  EXPECT_EQ(q.Turn({q.Ack(1, seq)}), SendResult::kWaiting);
  EXPECT_EQ(q.Turn({FromClient(PKT_LEAVE, ClientMac(2).a, 2, 0, 379)}), SendResult::kRangeDone);
  EXPECT_EQ(q.s.ActiveCount(), 1);
}

// A receiver dropped by a time-out may still acknowledge a later block; it
// must not stand in for a receiver still taking part that has not, whether
// its acknowledgement comes through the ring or is counted at the upcall.
TEST(Quorum, ALateAcknowledgementOfADroppedReceiverDoesNotCount) {
  for (bool upcall : {false, true}) {
    SCOPED_TRACE(upcall ? "counted at the upcall" : "through the ring");
    QuorumRig q;
    ASSERT_TRUE(q.s.BeginRange(0));
    ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
    uint32_t seq = q.Seq();
    EXPECT_EQ(q.Turn({q.Ack(1, seq), q.Ack(2, seq)}), SendResult::kWaiting);
    q.w.AdvanceTicks(253);  // 3 is silent: dropped
    EXPECT_EQ(q.Turn({}), SendResult::kBlockDone);
    ASSERT_EQ(q.s.ActiveCount(), 2);
    EXPECT_FALSE(q.s.IsActive(3));

    ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
    seq = q.Seq();
    // 3 comes back and acknowledges, and so does 1; 2 does not (yet): two
    // acknowledgements for two receivers taking part, but not theirs.
    if (upcall) {
      q.net.counted = {3, 1};
      EXPECT_EQ(q.s.AckTurn(), SendResult::kWaiting);
    } else {
      EXPECT_EQ(q.Turn({q.Ack(3, seq), q.Ack(1, seq)}), SendResult::kWaiting);
    }
    EXPECT_EQ(q.s.AckTurn(), SendResult::kWaiting);
    EXPECT_EQ(q.s.ActiveCount(), 2);
    if (upcall) {
      q.net.counted = {2};
      EXPECT_EQ(q.s.AckTurn(), SendResult::kBlockDone);
    } else {
      EXPECT_EQ(q.Turn({q.Ack(2, seq)}), SendResult::kBlockDone);
    }
  }
}

// The wait polls at its start and again only after a pause in which nothing
// arrived: answers still coming in bring no further polls.
TEST(Quorum, PollsAgainOnlyAfterAQuietPause) {
  QuorumRig q;
  ASSERT_TRUE(q.s.BeginRange(0));
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  uint32_t seq = q.Seq();
  auto polls = [&] { return q.net.Sent(PKT_POLL).size(); };
  EXPECT_EQ(q.Turn({q.Ack(1, seq)}), SendResult::kWaiting);
  EXPECT_EQ(polls(), 1u);
  q.net.rx.push_back(q.Ack(2, seq));  // came in after that turn's quiet pause: no poll yet
  EXPECT_EQ(q.s.AckTurn(), SendResult::kWaiting);
  EXPECT_EQ(polls(), 1u);
  EXPECT_EQ(q.s.AckTurn(), SendResult::kWaiting);  // a quiet pause and nothing since: a poll
  EXPECT_EQ(polls(), 2u);
  EXPECT_EQ(q.Turn({q.Ack(3, seq)}), SendResult::kBlockDone);
}

// A packet lost on the wire is lost for every receiver: the first request
// is answered to its sender, a second one for the same packet before the
// next poll by one frame to everybody, and further ones wait for the poll.
TEST(Quorum, APacketAskedForTwiceGoesOnceToEverybody) {
  QuorumRig q;
  ASSERT_TRUE(q.s.BeginRange(0));
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  size_t data = q.net.Sent(PKT_DATA).size();
  auto resend = [&](int id, uint16_t index) { return FromClient(PKT_RESEND, ClientMac(id).a, uint8_t(id), 63, 379, index); };
  q.Turn({resend(1, 5), resend(2, 5), resend(3, 5), resend(2, 7)});
  auto sent = q.net.Sent(PKT_DATA);
  ASSERT_EQ(sent.size(), data + 3);
  EXPECT_TRUE(SameAddress(HeaderOf(sent[data]).DestAddress, ClientMac(1).a));
  EXPECT_TRUE(IsBroadcast(HeaderOf(sent[data + 1]).DestAddress));
  EXPECT_EQ(HeaderOf(sent[data + 1]).wPacketIndex, 5);
  EXPECT_TRUE(SameAddress(HeaderOf(sent[data + 2]).DestAddress, ClientMac(2).a));
  EXPECT_EQ(HeaderOf(sent[data + 2]).wPacketIndex, 7);
  // After the next poll a request is served again.
  while (q.net.Sent(PKT_POLL).size() < 2) q.s.AckTurn();
  q.Turn({resend(3, 5)});
  EXPECT_EQ(q.net.Sent(PKT_DATA).size(), data + 4);
}

TEST(Quorum, TheMidnightWrapIsNoTimeOut) {
  QuorumRig q;
  q.w.tickBase = 0x1800AF - 100;
  ASSERT_TRUE(q.s.BeginRange(0));
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  uint32_t seq = q.Seq();
  EXPECT_EQ(q.Turn({q.Ack(1, seq), q.Ack(2, seq)}), SendResult::kWaiting);
  q.w.AdvanceTicks(175);  // past midnight, 175 ticks into the wait
  EXPECT_EQ(q.Turn({}), SendResult::kWaiting);
  EXPECT_EQ(q.s.ActiveCount(), 3);
  q.w.AdvanceTicks(80);
  EXPECT_EQ(q.Turn({}), SendResult::kBlockDone);
  EXPECT_EQ(q.s.ActiveCount(), 2);
}

TEST(Quorum, UserWaitKeys) {
  QuorumRig q;
  for (int i = 0; i < 15; i++) q.s.OnKey(0x0D2B);
  EXPECT_EQ(q.s.UserWait(), 216);
  for (int i = 0; i < 15; i++) q.s.OnKey(0x4A2D);
  EXPECT_EQ(q.s.UserWait(), 18);
}

TEST(Quorum, ResendsOnlyForTheCurrentRange) {
  QuorumRig q;
  ASSERT_TRUE(q.s.BeginRange(1));  // sectors 500..504: 3 packets
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  size_t data = q.net.Sent(PKT_DATA).size();
  q.Turn({FromClient(PKT_RESEND, ClientMac(1).a, 1, 63, 379, 1)});  // a receiver still on the old range
  q.Turn({FromClient(PKT_RESEND, ClientMac(1).a, 1, 63, 505, 9)});  // a packet the block lacks
  q.Turn({FromClient(PKT_RESEND, ClientMac(9).a, 1, 63, 505, 1)});  // a stranger with ID 1
  EXPECT_EQ(q.net.Sent(PKT_DATA).size(), data);
  q.Turn({FromClient(PKT_RESEND, ClientMac(1).a, 1, 63, 505, 2)});
  ASSERT_EQ(q.net.Sent(PKT_DATA).size(), data + 1);
  PACKET_HEADER h = HeaderOf(q.net.Sent(PKT_DATA).back());
  EXPECT_TRUE(SameAddress(h.DestAddress, ClientMac(1).a));
  EXPECT_EQ(h.wPacketIndex, 2);
  EXPECT_EQ(h.dwSectorNo, 502u);
  EXPECT_EQ(h.dwSequence, 3u);
  EXPECT_EQ(h.dwEndSector, 505u);
}

// ---------------------------------------------------------------------------
// The receiver, frame by frame

struct RxRig {
  RxRig() : net(w, 10), disk(kGeo.totalSectors, 0xE5), r(net, disk, net.mac, kGeo) {}
  RxEvent Feed(const Bytes& f) { return r.OnFrame(f.data(), uint16_t(f.size())); }
  size_t Count(uint16_t type) const { return net.Sent(type).size(); }
  Wire w;
  Station net;
  MemStore disk;
  Receiver r;
};

TEST(ReceiverRules, OldRangePacketsNeverEnterTheNewBlock) {
  RxRig x;
  ASSERT_EQ(x.Feed(Agree(x.net.mac, 1, true, MakeRanges({{1, 6}, {100, 105}}))), RxEvent::kAgreed);
  // Range 1: a single block of three packets, written and acknowledged as
  // its last packet arrives.
  for (uint16_t i = 1; i <= 2; i++) x.Feed(Data(kServer, 6, i, i, 1 + 2 * (i - 1), 0xA0 + i));
  ASSERT_EQ(x.Feed(Data(kServer, 6, 3, 3, 5, 0xA3)), RxEvent::kRangeDone);
  EXPECT_EQ(x.r.RangeEnd(), 105u);
  ASSERT_EQ(x.Count(PKT_ACK), 1u);

  // The sender still polls for range 1; its sequence numbers fall into the
  // new window. The first poll, which was on its way behind the data, needs
  // no second acknowledgement; a later one is answered with the old block's.
  x.Feed(Poll(kServer, 6, 3));
  EXPECT_EQ(x.Count(PKT_ACK), 1u);
  x.Feed(Poll(kServer, 6, 3));
  EXPECT_EQ(x.Count(PKT_RESEND), 0u);
  ASSERT_EQ(x.Count(PKT_ACK), 2u);
  PACKET_HEADER ack = HeaderOf(x.net.Sent(PKT_ACK).back());
  EXPECT_EQ(ack.dwSequence, 3u);
  EXPECT_EQ(ack.dwEndSector, 6u);
  // A packet of the old block, even one naming a sector of the new block, is ignored.
  x.Feed(Data(kServer, 6, 3, 1, 100, 0x55));

  x.Feed(Data(kServer, 105, 2, 2, 102, 0xB2));
  x.Feed(Data(kServer, 105, 3, 3, 104, 0xB3));
  EXPECT_EQ(x.Feed(Poll(kServer, 105, 3)), RxEvent::kNone);
  ASSERT_EQ(x.Count(PKT_RESEND), 1u);
  EXPECT_EQ(HeaderOf(x.net.Sent(PKT_RESEND).back()).wPacketIndex, 1);
  ASSERT_EQ(x.Feed(Data(kServer, 105, 3, 1, 100, 0xB1)), RxEvent::kRangeDone);
  EXPECT_EQ(x.r.State(), RxState::kEnded);
  EXPECT_EQ(x.disk.Sector(99)[0], 0xB1);
  EXPECT_EQ(x.disk.Sector(103)[0], 0xB3);
  EXPECT_EQ(x.disk.Sector(104)[0], 0xE5);  // the fifth sector's packet half is not written
  EXPECT_EQ(x.disk.Sector(0)[0], 0xA1);

  // The last block of the last range is acknowledged as well.
  x.Feed(Poll(kServer, 105, 3));
  ack = HeaderOf(x.net.Sent(PKT_ACK).back());
  EXPECT_EQ(ack.dwEndSector, 105u);
  EXPECT_EQ(ack.dwSequence, 3u);
}

TEST(ReceiverRules, OnlyTheSenderItLoggedInToCounts) {
  RxRig x;
  // Before the login: an agreement broadcast to all is no answer to us.
  RANGE_TABLE t = MakeRanges({{1, 6}});
  EXPECT_EQ(x.Feed(Agree(kBroadcast, 1, true, t)), RxEvent::kNone);
  EXPECT_EQ(x.r.State(), RxState::kLoggingIn);
  ASSERT_EQ(x.Feed(Agree(x.net.mac, 1, true, t)), RxEvent::kAgreed);
  // Another station speaks like a sender: nothing changes, nothing is sent.
  size_t sent = x.net.sent.size();
  for (uint16_t i = 1; i <= 3; i++) x.Feed(Data(kStranger, 6, i, i, 1 + 2 * (i - 1), 0x77));
  EXPECT_EQ(x.Feed(Poll(kStranger, 6, 3)), RxEvent::kNone);
  EXPECT_EQ(x.Feed(Make(kStranger, kBroadcast, PKT_RESTART)), RxEvent::kNone);
  EXPECT_EQ(x.Feed(Make(kStranger, x.net.mac, PKT_LEAVE)), RxEvent::kNone);
  EXPECT_EQ(x.Feed(Make(kStranger, x.net.mac, PKT_AGREE)), RxEvent::kNone);
  EXPECT_EQ(x.net.sent.size(), sent);
  EXPECT_TRUE(x.disk.writes.empty());
  EXPECT_EQ(x.r.State(), RxState::kReceiving);
  // Malformed frames from the sender itself are dropped too.
  Bytes bad = Data(kServer, 6, 1, 1, 1, 0x66);
  bad.resize(1000);  // payload cut short
  x.Feed(bad);
  Bytes badIndex = Data(kServer, 6, 1, 1, 1, 0x66);
  badIndex[22] = 64;
  x.Feed(badIndex);
  x.Feed(Poll(kServer, 6, 3));
  ASSERT_EQ(x.Count(PKT_RESEND), 1u);
  EXPECT_EQ(HeaderOf(x.net.Sent(PKT_RESEND).back()).wPacketIndex, 1);
  // A restart is no command while ranges remain.
  EXPECT_EQ(x.Feed(Make(kServer, kBroadcast, PKT_RESTART)), RxEvent::kNone);
}

TEST(ReceiverRules, RangesBeyondTheDiskAreRefused) {
  const uint32_t size = kGeo.totalSectors;
  struct {
    const char* what;
    RANGE_TABLE t;
  } cases[] = {
      {"end beyond the disk", MakeRanges({{1, 100}, {size - 10, size + 2}})},
      {"start 0", MakeRanges({{0, 100}})},
      {"start behind the end", MakeRanges({{200, 100}})},
  };
  for (auto& c : cases) {
    RxRig x;
    EXPECT_EQ(x.Feed(Agree(x.net.mac, 1, true, c.t)), RxEvent::kBadRanges) << c.what;
    EXPECT_EQ(x.r.State(), RxState::kFinished);
    EXPECT_EQ(x.Count(PKT_LEAVE), 1u);
    x.Feed(Data(kServer, 100, 1, 1, 1, 0x66));
    x.Feed(Poll(kServer, 100, 1));
    EXPECT_TRUE(x.disk.writes.empty()) << c.what;
  }
  RxRig x;  // the last sector of the disk is fine
  EXPECT_EQ(x.Feed(Agree(x.net.mac, 1, true, MakeRanges({{size, size + 1}}))), RxEvent::kAgreed);
}

TEST(ReceiverRules, AFailedWriteLeaves) {
  RxRig x;
  x.disk.failWrite = true;
  ASSERT_EQ(x.Feed(Agree(x.net.mac, 1, true, MakeRanges({{1, 6}, {100, 105}}))), RxEvent::kAgreed);
  for (uint16_t i = 1; i <= 2; i++) x.Feed(Data(kServer, 6, i, i, 1 + 2 * (i - 1), 0x11));
  EXPECT_EQ(x.Feed(Data(kServer, 6, 3, 3, 5, 0x11)), RxEvent::kWriteFailed);
  EXPECT_EQ(x.r.State(), RxState::kFinished);
  EXPECT_GE(x.Count(PKT_LEAVE), 1u);
  x.disk.failWrite = false;
  for (uint16_t i = 1; i <= 3; i++) x.Feed(Data(kServer, 105, i, i, 100 + 2 * (i - 1), 0x22));
  x.Feed(Poll(kServer, 105, 3));
  EXPECT_EQ(x.disk.writes.size(), 1u);  // the failed attempt only
}

// A block with more of its range behind it is acknowledged before it is
// written (the next one comes in while the disk writes); a failed write then
// makes the receiver leave. A range's last block is acknowledged only once
// written, so a failed write there leaves without an acknowledgement.
TEST(ReceiverRules, AcknowledgedBeforeTheWriteUnlessTheRangeEnds) {
  for (bool lastBlock : {false, true}) {
    SCOPED_TRACE(lastBlock ? "the range's last block" : "a block with more behind it");
    RxRig x;
    x.disk.failWrite = true;
    uint32_t end = lastBlock ? 128 : 300;  // a full block, then one sector or 47 more
    ASSERT_EQ(x.Feed(Agree(x.net.mac, 1, true, MakeRanges({{1, end}}))), RxEvent::kAgreed);
    if (lastBlock) {
      x.disk.failWrite = false;
      for (uint16_t i = 1; i <= 63; i++) x.Feed(Data(kServer, end, i, i, 1 + 2 * (i - 1), 0x11));
      ASSERT_EQ(x.Count(PKT_ACK), 1u);
      x.disk.failWrite = true;
      EXPECT_EQ(x.Feed(Data(kServer, end, 64, 1, 127, 0x12)), RxEvent::kWriteFailed);
      EXPECT_EQ(x.Count(PKT_ACK), 1u);
    } else {
      for (uint16_t i = 1; i < 63; i++) x.Feed(Data(kServer, end, i, i, 1 + 2 * (i - 1), 0x11));
      EXPECT_EQ(x.Count(PKT_ACK), 0u);
      EXPECT_EQ(x.Feed(Data(kServer, end, 63, 63, 125, 0x11)), RxEvent::kWriteFailed);
      EXPECT_EQ(x.Count(PKT_ACK), 1u);
    }
    EXPECT_GE(x.Count(PKT_LEAVE), 1u);
    EXPECT_EQ(x.r.State(), RxState::kFinished);
  }
}

TEST(ReceiverRules, LeaveOnEscWritesNothingMore) {
  RxRig x;
  ASSERT_EQ(x.Feed(Agree(x.net.mac, 1, true, MakeRanges({{1, 6}}))), RxEvent::kAgreed);
  for (uint16_t i = 1; i <= 2; i++) x.Feed(Data(kServer, 6, i, i, 1 + 2 * (i - 1), 0x11));
  EXPECT_EQ(x.r.OnKey(kEsc), RxEvent::kLeaveRequested);
  EXPECT_EQ(x.Count(PKT_LEAVE), 1u);
  EXPECT_EQ(x.Feed(Data(kServer, 6, 3, 3, 5, 0x11)), RxEvent::kNone);  // the block's last packet: not written
  EXPECT_EQ(x.Feed(Poll(kServer, 6, 3)), RxEvent::kNone);  // answered with another leave
  EXPECT_EQ(x.Count(PKT_LEAVE), 2u);
  EXPECT_TRUE(x.disk.writes.empty());
  EXPECT_EQ(x.Feed(Make(kServer, x.net.mac, PKT_LEAVE)), RxEvent::kLeft);
}

TEST(SenderRules, AFailedReadStopsTheTransferWithoutAnEndCommand) {
  QuorumRig q;
  q.disk.failRead = true;
  ASSERT_TRUE(q.s.BeginRange(0));
  EXPECT_EQ(q.s.SendBlock(), SendResult::kReadFailed);
  EXPECT_TRUE(q.net.Sent(PKT_DATA).empty());
  EXPECT_FALSE(q.s.EndClients(true));
  EXPECT_FALSE(q.s.EndClients(false));
  EXPECT_TRUE(q.net.Sent(PKT_RESTART).empty());
  EXPECT_TRUE(q.net.Sent(PKT_SHUTDOWN).empty());
}

}  // namespace

// ---------------------------------------------------------------------------
// Two blocks on their way

// The first acknowledgement of a block lets the next one go while the others
// come in; the one after waits until the first block is done, and an
// acknowledgement of the later block stands for the earlier one. A receiver
// dropped by the time-out stands for nobody.
TEST(Overlap, TheNextBlockGoesWhileAcknowledgementsComeIn) {
  for (bool upcall : {false, true}) {
    SCOPED_TRACE(upcall ? "counted at the upcall" : "through the ring");
    QuorumRig q(true);
    auto data = [&] { return q.net.Sent(PKT_DATA).size(); };
    // An acknowledgement of the later of two blocks on their way is
    // counted apart at the upcall.
    auto ack = [&](int id, uint32_t seq, bool later = false) {
      if (!upcall) return q.Turn({q.Ack(id, seq)});
      (later ? q.net.countedNext : q.net.counted).push_back(uint8_t(id));
      return q.s.AckTurn();
    };
    ASSERT_TRUE(q.s.BeginRange(0));
    ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
    EXPECT_EQ(q.Turn({}), SendResult::kWaiting);
    EXPECT_EQ(data(), 63u);
    if (upcall) q.net.counted.push_back(1);
    EXPECT_EQ(upcall ? q.s.AckTurn() : q.Turn({q.Ack(1, 63)}), SendResult::kWaiting);
    ASSERT_EQ(data(), 126u);  // block 2 is on its way
    EXPECT_EQ(q.Seq(), 126u);
    EXPECT_EQ(HeaderOf(q.net.Sent(PKT_POLL).back()).dwSequence, 126u);
    EXPECT_EQ(ack(2, 63), SendResult::kWaiting);
    EXPECT_EQ(data(), 126u);  // block 3 waits for block 1
    if (upcall) q.net.AdvanceAcks();  // what the upcall had counted for block 2 moves up
    // 3's acknowledgement of block 2 completes block 1, and block 3 follows.
    if (upcall) {
      q.net.counted.clear();
      q.net.countedNext = {3};
    }
    EXPECT_EQ(upcall ? q.s.AckTurn() : q.Turn({q.Ack(3, 126)}), SendResult::kBlockDone);
    EXPECT_TRUE(q.s.Waiting());
    EXPECT_EQ(q.s.SendBlock(), SendResult::kWaiting);  // nothing more while a wait is open
    ASSERT_EQ(data(), 189u);
    EXPECT_EQ(HeaderOf(q.net.Sent(PKT_DATA).back()).dwSectorNo, 377u);
    // 2 falls silent: the time-out drops it; its late acknowledgement of
    // block 3 does not stand in for 1, which has not acknowledged it.
    if (upcall) q.net.counted.clear(), q.net.countedNext.clear();
    EXPECT_EQ(ack(1, 126), SendResult::kWaiting);  // block 2, the earlier now
    q.w.AdvanceTicks(253);
    EXPECT_EQ(q.Turn({}), SendResult::kBlockDone);
    EXPECT_FALSE(q.s.IsActive(2));
    if (upcall) q.net.counted.clear(), q.net.countedNext.clear();
    EXPECT_EQ(ack(2, 189), SendResult::kWaiting);
    EXPECT_EQ(ack(3, 189), SendResult::kWaiting);
    EXPECT_EQ(ack(1, 189), SendResult::kRangeDone);
    EXPECT_FALSE(q.s.Waiting());
  }
}

// A receiver that asks for a packet of the earlier block gets it from the
// second buffer, under that block's sequence number; it let the later
// block's frames pass, so once the earlier block is done the later one goes
// out again whole and is waited for alone.
TEST(Overlap, APacketAskedForOfTheEarlierBlockSendsTheLaterAgain) {
  QuorumRig q(true);
  ASSERT_TRUE(q.s.BeginRange(0));
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  EXPECT_EQ(q.Turn({q.Ack(1, 63)}), SendResult::kWaiting);
  ASSERT_EQ(q.net.Sent(PKT_DATA).size(), 126u);
  q.Turn({FromClient(PKT_RESEND, ClientMac(2).a, 2, 63, 379, 5)});
  auto sent = q.net.Sent(PKT_DATA);
  ASSERT_EQ(sent.size(), 127u);
  PACKET_HEADER h = HeaderOf(sent.back());
  EXPECT_TRUE(SameAddress(h.DestAddress, ClientMac(2).a));
  EXPECT_EQ(h.dwSequence, 63u);
  EXPECT_EQ(h.dwSectorNo, 9u);
  EXPECT_EQ(memcmp(sent.back().data() + HEADER_SIZE, q.disk.Sector(8), 1024), 0);
  // A packet of block 2 asked for meanwhile comes from block 2.
  q.Turn({FromClient(PKT_RESEND, ClientMac(3).a, 3, 126, 379, 5)});
  sent = q.net.Sent(PKT_DATA);
  EXPECT_EQ(HeaderOf(sent.back()).dwSectorNo, 135u);
  EXPECT_EQ(HeaderOf(sent.back()).dwSequence, 126u);
  EXPECT_EQ(memcmp(sent.back().data() + HEADER_SIZE, q.disk.Sector(134), 1024), 0);
  EXPECT_EQ(q.Turn({q.Ack(2, 63), q.Ack(3, 63)}), SendResult::kBlockDone);
  sent = q.net.Sent(PKT_DATA);
  ASSERT_EQ(sent.size(), 128u + 63u);  // block 2 again, to everybody
  for (uint8_t i = 1; i <= 63; i++) {
    PACKET_HEADER d = HeaderOf(sent[127 + i]);
    EXPECT_TRUE(IsBroadcast(d.DestAddress));
    EXPECT_EQ(d.wPacketIndex, i);
    EXPECT_EQ(d.dwSequence, 63u + i);
  }
  EXPECT_EQ(HeaderOf(q.net.Sent(PKT_POLL).back()).dwSequence, 126u);
  // Block 2 alone: an acknowledgement of it brings no block 3 yet.
  EXPECT_EQ(q.Turn({q.Ack(1, 126)}), SendResult::kWaiting);
  EXPECT_EQ(q.net.Sent(PKT_DATA).size(), 191u);
  EXPECT_EQ(q.Turn({q.Ack(2, 126), q.Ack(3, 126)}), SendResult::kBlockDone);
  EXPECT_FALSE(q.s.Waiting());
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  EXPECT_EQ(q.net.Sent(PKT_DATA).size(), 254u);
}

// While the earlier block still lacks acknowledgements, a quiet pause polls
// for it as well as for the later one: a receiver that acknowledges only on
// a poll of the block it wrote last is asked again.
TEST(Overlap, AQuietPausePollsBothBlocks) {
  QuorumRig q(true);
  ASSERT_TRUE(q.s.BeginRange(0));
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  EXPECT_EQ(q.Turn({q.Ack(1, 63), q.Ack(2, 63)}), SendResult::kWaiting);
  ASSERT_EQ(q.net.Sent(PKT_DATA).size(), 126u);
  size_t polls = q.net.Sent(PKT_POLL).size();
  while (q.net.Sent(PKT_POLL).size() < polls + 2) ASSERT_EQ(q.s.AckTurn(), SendResult::kWaiting);
  auto p = q.net.Sent(PKT_POLL);
  EXPECT_EQ(HeaderOf(p[polls]).dwSequence, 63u);
  EXPECT_EQ(HeaderOf(p[polls + 1]).dwSequence, 126u);
  EXPECT_EQ(q.Turn({q.Ack(3, 63)}), SendResult::kBlockDone);
}

// On a clean wire the sender stops waiting for a first acknowledgement:
// once four blocks were done with no sign of loss, a block goes as soon as
// the one two before it is done, before anybody acknowledged the one
// between. A packet asked for (of either block on its way) or a poll that
// brought nothing falls back to waiting for an acknowledgement, until
// eight blocks sent after it are done (twice four: the loss came while
// blocks went early). Counted after each block's acknowledgements: the
// highest block on its way.
TEST(Overlap, AheadOnACleanWireAndBackOnASignOfLoss) {
  static_assert(Sender::kCleanBlocks == 4, "the counts below are for four clean blocks");
  enum class Loss { kNone, kPacketOfTheLaterBlock, kPacketOfTheEarlierBlock, kQuietPause };
  struct Case {
    const char* name;
    Loss loss;
    std::vector<uint32_t> out;  // after blocks 5 to 15 are done
  } cases[] = {
      {"no loss", Loss::kNone, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}},
      {"a packet of the later block asked for", Loss::kPacketOfTheLaterBlock, {6, 6, 8, 9, 10, 11, 12, 13, 14, 16, 16}},
      {"a packet of the earlier block asked for", Loss::kPacketOfTheEarlierBlock, {6, 6, 8, 9, 10, 11, 12, 13, 14, 16, 16}},
      {"a poll that brought nothing", Loss::kQuietPause, {6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuorumRig q(true, 2017);  // sixteen blocks
    auto out = [&] {
      uint32_t seq = 0;
      for (auto& f : q.net.Sent(PKT_DATA)) seq = std::max(seq, uint32_t(HeaderOf(f).dwSequence));
      return seq / 63;
    };
    auto all = [&](uint32_t block) {
      uint32_t seq = block * 63;
      return q.Turn({q.Ack(1, seq), q.Ack(2, seq), q.Ack(3, seq)});
    };
    // A request fed as the event alone (a wait turn would end in a quiet pause).
    auto resend = [&](uint32_t block) {
      Bytes f = FromClient(PKT_RESEND, ClientMac(2).a, 2, block * 63, 2017, 5);
      q.s.OnAckWaitFrame(f.data(), uint16_t(f.size()));
    };
    ASSERT_TRUE(q.s.BeginRange(0));
    ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
    EXPECT_EQ(out(), 1u);  // nothing done yet: block 2 waits for an acknowledgement of 1
    for (uint32_t b = 1; b <= 3; b++) {
      EXPECT_EQ(all(b), SendResult::kBlockDone);
      EXPECT_EQ(out(), b + 1);  // the next one on the first acknowledgement
    }
    EXPECT_EQ(all(4), SendResult::kBlockDone);
    EXPECT_EQ(out(), 6u);  // block 5 on the first acknowledgement of 4, block 6 with 4 done
    switch (c.loss) {
      case Loss::kNone:
        break;
      case Loss::kPacketOfTheLaterBlock:
        resend(6);
        break;
      case Loss::kPacketOfTheEarlierBlock:
        resend(5);
        break;
      case Loss::kQuietPause: {
        EXPECT_EQ(q.Turn({q.Ack(1, 5 * 63), q.Ack(2, 5 * 63)}), SendResult::kWaiting);
        size_t polls = q.net.Sent(PKT_POLL).size();
        while (q.net.Sent(PKT_POLL).size() < polls + 2) ASSERT_EQ(q.s.AckTurn(), SendResult::kWaiting);
        break;
      }
    }
    std::vector<uint32_t> seen;
    for (uint32_t b = 5; b <= 16; b++) {
      if (!q.s.Waiting()) ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
      SendResult r = all(b);
      ASSERT_EQ(r, b == 16 ? SendResult::kRangeDone : SendResult::kBlockDone) << "block " << b;
      if (b < 16) seen.push_back(out());
    }
    EXPECT_EQ(seen, c.out);
    EXPECT_FALSE(q.s.Waiting());
  }
}

// Whole clones with two ranges of four blocks on a clean wire: the second
// range's second block follows its first block's poll straight away, before
// any acknowledgement. A packet of that first block lost for everybody
// makes the receivers pass over the second block's frames: it goes again
// whole, and every receiver ends with the right sectors.
TEST(Clone, ABlockStraightBehindThePollAndItsFallBack) {
  for (bool lose : {false, true}) {
    SCOPED_TRACE(lose ? "a packet lost for everybody" : "clean wire");
    RANGE_TABLE ranges = MakeRanges({{1, 505}, {1000, 1504}});
    Rig g(ranges);
    std::mt19937 rng(7);
    for (auto& b : g.disk.disk) b = uint8_t(rng());
    Rx& a = g.Add();
    Rx& b = g.Add();
    std::vector<std::pair<uint16_t, uint32_t>> order;  // what the sender sent and got, in wire order
    bool lost = false;
    g.wire.rule = [&](const Station& from, const Station& to, Bytes& f) {
      PACKET_HEADER h = HeaderOf(f);
      if (&from == &g.net && &to == &a.net) order.push_back({uint16_t(h.wPacketType), uint32_t(h.dwSequence)});
      if (&to == &g.net && h.wPacketType == PKT_ACK) order.push_back({uint16_t(PKT_ACK), uint32_t(h.dwSequence)});
      if (lose && h.wPacketType == PKT_DATA && h.dwEndSector == 1504 && h.dwSequence == 10 && !lost) {
        if (&to == &b.net) lost = true;
        return 0;
      }
      return 1;
    };
    g.LoginAll();
    ASSERT_EQ(g.Transfer(), SendResult::kRangeDone);
    EXPECT_EQ(g.sender.ActiveCount(), 2);
    for (Rx* x : {&a, &b})
      for (uint32_t lba = 0; lba < 1504; lba++)
        if (InRanges(ranges, lba)) ASSERT_EQ(memcmp(x->disk.Sector(lba), g.disk.Sector(lba), 512), 0) << lba;
    bool straight = false;
    for (size_t i = 0; i + 1 < order.size(); i++)
      if (order[i] == std::make_pair(uint16_t(PKT_POLL), uint32_t(63)) && order[i + 1].first == PKT_DATA &&
          order[i + 1].second == 64)
        straight = true;
    EXPECT_TRUE(straight) << "no block followed a poll straight away";
    size_t data = 0, broadcast = 0;
    for (auto& f : g.net.Sent(PKT_DATA)) {
      data++;
      broadcast += IsBroadcast(HeaderOf(f).DestAddress);
    }
    EXPECT_EQ(broadcast, lose ? 8u * 63 + 63 + 1 : 8u * 63) << data << " data frames";
    EXPECT_LT(g.wire.us, 2'000'000u);  // no wait ran into the time-out
  }
}

// Once an answer came in while a block was read ahead (a disk no faster
// than the wire), no block is sent early for the rest of the transfer, even
// on a clean wire: each waits for a first acknowledgement as before.
TEST(Overlap, ABlockReadWhileAnswersCameWaitsForAnAcknowledgement) {
  QuorumRig q(true, 2017);
  ASSERT_TRUE(q.s.BeginRange(0));
  ASSERT_EQ(q.s.SendBlock(), SendResult::kWaiting);
  auto all = [&](uint32_t block) {
    uint32_t seq = block * 63;
    return q.Turn({q.Ack(1, seq), q.Ack(2, seq), q.Ack(3, seq)});
  };
  for (uint32_t b = 1; b <= 3; b++) ASSERT_EQ(all(b), SendResult::kBlockDone);
  // Block 6 is read while 1's acknowledgement of block 5 comes in.
  q.disk.duringRead = [&] { q.net.rx.push_back(q.Ack(1, 5 * 63)); };
  ASSERT_EQ(all(4), SendResult::kBlockDone);
  EXPECT_EQ(q.net.Sent(PKT_DATA).size(), 5u * 63);  // block 5 on its way, block 6 not yet
  q.disk.duringRead = nullptr;
  // On that acknowledgement block 6 goes; the others complete block 5.
  ASSERT_EQ(q.Turn({q.Ack(2, 5 * 63), q.Ack(3, 5 * 63)}), SendResult::kBlockDone);
  EXPECT_EQ(q.net.Sent(PKT_DATA).size(), 6u * 63);
  std::vector<size_t> out;
  for (uint32_t b = 6; b <= 8; b++) {
    ASSERT_EQ(all(b), SendResult::kBlockDone);
    out.push_back(q.net.Sent(PKT_DATA).size() / 63);
  }
  EXPECT_EQ(out, (std::vector<size_t>{7, 8, 9}));
}
