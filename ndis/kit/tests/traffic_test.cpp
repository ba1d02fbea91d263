// Each kit driver on its chip's register model, two PCs on one wire: A
// sends through TransmitChain, B's test protocol records what it was
// indicated, compared byte for byte with what A sent.
#include "rig.h"

#include <vpc/gignic.h>

namespace {

using namespace kittraffic;

class KitTraffic : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { rig = std::make_unique<Rig>(kits()[GetParam()]); }
  void TearDown() override { rig.reset(); }
  std::unique_ptr<Rig> rig;
};

std::string stats_line(unsigned fr, unsigned fs, unsigned frmc, unsigned frbc, unsigned fsmc, unsigned fsbc) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "FR %u RFCRC 0 FRMC %u FRBC %u FS %u FSMC %u FSBC %u\r\n", fr, frmc, frbc, fs, fsmc,
                fsbc);
  return buf;
}

// 60, 61, 64 and 1,514 bytes to B, to a joined group and to everyone, as
// immediate data only, in several blocks and with empty blocks among
// them: B gets each whole, in order, as sent; an unjoined group's frame
// does not reach it.
TEST_P(KitTraffic, TheFrameTableArrivesByteForByte) {
  rig->nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  EXPECT_EQ(b->tpctl("GEN 7 3"), "00\r\n");  // directed and broadcast
  EXPECT_EQ(b->tpctl("GEN 8 0 " + hex(kJoined)), "00\r\n");
  EXPECT_EQ(b->tpctl("VERDICT 1"), "00\r\n");
  struct Way {
    const char* what;
    unsigned blocks, immed;
  };
  const Way ways[] = {{"immediate data only", 0, 64}, {"several blocks", 3, 14}, {"empty blocks", 8, 58}};
  uint8_t seed = 1;
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    std::vector<Bytes> sent, want;
    for (size_t len : {60u, 61u, 64u, 1514u}) {
      if (w.blocks == 0 && len > 64) continue;
      for (const Bytes& dst : {kMacB, kJoined, kBcast, kUnjoined}) {
        sent.push_back(frame(dst, kMacA, len, seed++));
        if (dst != kUnjoined) want.push_back(sent.back());
      }
    }
    a->put("FRAMES.BIN", Rig::frames_file(sent));
    b->tpctl("FORGET");
    std::string outA;
    rig->together("SENDFILE FRAMES.BIN " + std::to_string(w.blocks) + " " + std::to_string(w.immed) + " 4 1",
                  "WAIT " + std::to_string(want.size()) + " 36", &outA);
    std::string ok;
    for (size_t i = 0; i < sent.size(); ++i) ok += "00 ";
    EXPECT_EQ(outA, ok + "\r\n");
    Dump d = b->dump();
    EXPECT_TRUE(same_frames(d.received, want)) << counted(*a->nic) << " / " << counted(*b->nic);
    EXPECT_TRUE(d.sizesAgree);
    EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
    EXPECT_EQ(d.reentered, 0u);
    Dump da = a->dump();
    EXPECT_EQ(da.confirmCount, 0u);  // copied at once: no TransmitConfirm
    EXPECT_EQ(da.stackFaults + da.registerFaults + da.interruptFaults, 0u);
  }
}

// The counts of the test protocol's upcalls (STATUS "calls:" line):
// RequestConfirm, TransmitConfirm, ReceiveLookahead, IndicationComplete,
// ReceiveChain, StatusIndication.
std::vector<unsigned> calls(Node& n) {
  const std::string st = n.tpctl("STATUS");
  std::vector<unsigned> v;
  size_t at = st.find("calls:");
  if (at == std::string::npos) return v;
  at += 6;
  for (int i = 0; i < 6; ++i) {
    size_t used = 0;
    v.push_back(unsigned(std::stoul(st.substr(at), &used)));
    at += used;
  }
  return v;
}

// The protocol keeps every buffer ReceiveChain lends it: the driver lends
// up to its limit, then indicates with ReceiveLookahead, never lending a
// buffer twice; buffers given back in a shuffled order are lent again, and
// every frame arrives whole and in order, the kept ones untouched while
// kept.
TEST_P(KitTraffic, ReceiveChainLendsUpToTheLimitAndTakesBuffersBackInAnyOrder) {
  rig->nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  const unsigned lend = rig->drv.lend;
  b->take_directed();
  EXPECT_EQ(b->tpctl("HOLD 16"), "00\r\n");
  std::vector<Bytes> sent;
  for (unsigned i = 0; i < lend + 3; ++i) sent.push_back(frame(kMacB, kMacA, 100 + 7 * i, uint8_t(i)));
  a->put("F.BIN", Rig::frames_file(sent));
  rig->together("SENDFILE F.BIN 1 0 2 1", "WAIT " + std::to_string(sent.size()) + " 36");
  Dump d = b->dump();
  EXPECT_TRUE(same_frames(d.received, sent)) << counted(*a->nic) << " / " << counted(*b->nic);
  std::vector<unsigned> c = calls(*b);
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[4], lend);      // ReceiveChain
  EXPECT_EQ(c[2], 3u);        // ReceiveLookahead once the limit is reached
  EXPECT_EQ(b->tpctl("HELD"), "held " + std::to_string(lend) + " twice 0 changed 0\r\n");
  // Back in a shuffled order: from the middle, the end, the front.
  const unsigned order[] = {5, 0, 7, 2, 2, 0, 3, 1};
  unsigned kept = lend;
  for (unsigned i : order) {
    if (!kept) break;
    if (i >= kept) i = kept - 1;
    EXPECT_EQ(b->tpctl("RELEASE " + std::to_string(i)), "00\r\n");
    --kept;
  }
  EXPECT_EQ(b->tpctl("RELEASE 99"), "07\r\n");  // not kept: not passed on
  b->tpctl("FORGET");
  sent.clear();
  for (unsigned i = 0; i < lend; ++i) sent.push_back(frame(kMacB, kMacA, 1514 - i, uint8_t(0x40 + i)));
  a->put("G.BIN", Rig::frames_file(sent));
  rig->together("SENDFILE G.BIN 2 14 2 1", "WAIT " + std::to_string(sent.size()) + " 36");
  d = b->dump();
  EXPECT_TRUE(same_frames(d.received, sent)) << counted(*a->nic) << " / " << counted(*b->nic);
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
  const std::string held = b->tpctl("HELD");
  EXPECT_EQ(held, "held " + std::to_string(lend) + " twice 0 changed 0\r\n");
  // All back: the ring is whole again and lends from the start.
  for (unsigned i = 0; i < lend; ++i) EXPECT_EQ(b->tpctl("RELEASE 0"), "00\r\n");
  EXPECT_EQ(b->tpctl("HOLD 0"), "00\r\n");
  b->tpctl("FORGET");
  sent = {frame(kMacB, kMacA, 300, 0x77)};
  a->put("H.BIN", Rig::frames_file(sent));
  rig->together("SENDFILE H.BIN 1 0 2", "WAIT 1 18");
  EXPECT_TRUE(same_frames(b->dump().received, sent)) << counted(*a->nic) << " / " << counted(*b->nic);
  EXPECT_EQ(b->tpctl("HELD"), "held 0 twice 0 changed 0\r\n");
}

// ResetMAC on the receiver while frames come in, and on the sender between
// frames: what arrives is whole and in order, and traffic goes on after.
TEST_P(KitTraffic, ResetMacDuringTraffic) {
  rig->nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  b->take_directed();
  std::vector<Bytes> sent;
  for (unsigned i = 0; i < 12; ++i) sent.push_back(frame(kMacB, kMacA, 200 + 50 * i, uint8_t(i)));
  a->put("F.BIN", Rig::frames_file(sent));
  std::string outB;
  rig->together("SENDFILE F.BIN 1 0 2 1", "GEN 6 0", nullptr, &outB);
  EXPECT_EQ(outB, "00\r\n");
  rig->together("SLEEP 1", "WAIT 12 18");  // B catches up with what A sent meanwhile
  Dump d = b->dump();
  EXPECT_TRUE(in_order(d.received, sent));
  EXPECT_GE(d.received.size(), 10u);
  EXPECT_EQ(a->tpctl("GEN 6 0"), "00\r\n");
  b->tpctl("FORGET");
  sent = {frame(kMacB, kMacA, 60, 1), frame(kMacB, kMacA, 1514, 2)};
  a->put("G.BIN", Rig::frames_file(sent));
  rig->together("SENDFILE G.BIN 1 0 2 1", "WAIT 2 18");
  EXPECT_TRUE(same_frames(b->dump().received, sent)) << counted(*a->nic) << " / " << counted(*b->nic);
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
}

// ClearStatistics on both sides, then a known mix: the counters say what
// went over the wire (UpdateStatistics first, for the chip's counters).
TEST_P(KitTraffic, StatisticsAfterClearStatistics) {
  rig->nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  b->tpctl("GEN 7 3");
  b->tpctl("GEN 8 0 " + hex(kJoined));
  b->tpctl("VERDICT 1");
  // Some traffic before the counters are cleared.
  a->put("PRE.BIN", Rig::frames_file({frame(kMacB, kMacA, 80, 1), frame(kBcast, kMacA, 80, 2)}));
  rig->together("SENDFILE PRE.BIN 1 0 2 1", "WAIT 2 18");
  EXPECT_EQ(a->tpctl("GEN 11 0"), "00\r\n");
  EXPECT_EQ(b->tpctl("GEN 11 0"), "00\r\n");
  a->tpctl("GEN 10 0");
  b->tpctl("GEN 10 0");
  EXPECT_EQ(a->tpctl("STATS"), stats_line(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(b->tpctl("STATS"), stats_line(0, 0, 0, 0, 0, 0));
  const std::vector<Bytes> sent = {frame(kMacB, kMacA, 60, 1),   frame(kMacB, kMacA, 1514, 2), frame(kJoined, kMacA, 64, 3),
                                   frame(kBcast, kMacA, 61, 4),  frame(kBcast, kMacA, 100, 5), frame(kMacB, kMacA, 70, 6),
                                   frame(kUnjoined, kMacA, 90, 7)};
  a->put("F.BIN", Rig::frames_file(sent));
  b->tpctl("FORGET");
  rig->together("SENDFILE F.BIN 2 14 2 1", "WAIT 6 36");
  EXPECT_EQ(b->dump().frames, 6u);
  a->tpctl("GEN 10 0");
  b->tpctl("GEN 10 0");
  EXPECT_EQ(b->tpctl("STATS"), stats_line(6, 0, 1, 2, 0, 0));
  EXPECT_EQ(a->tpctl("STATS"), stats_line(0, 7, 0, 0, 2, 2));
}

// Sixteen groups joined: frames to the first and the last arrive, to an
// unjoined one not; the seventeenth is refused and the list stays as it
// was; a deleted group's frames no longer arrive. The groups are chosen
// with hash bits of their own (the chips filter by the hash), none the
// PAUSE address's.
TEST_P(KitTraffic, MulticastFiltersAndTheRefusedSeventeenth) {
  rig->nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  b->take_directed();
  auto bit = [&](const Bytes& g) {
    const uint32_t crc = vpc::KitNic::address_crc(g.data());
    return GetParam() == 2 ? crc >> 26 : crc & 63;
  };
  std::vector<Bytes> groups;
  uint64_t used = 1ull << bit({0x01, 0x80, 0xC2, 0x00, 0x00, 0x01});
  for (unsigned i = 0; groups.size() < 19; ++i) {
    Bytes g = {0x01, 0x00, 0x5E, 0x10, uint8_t(i >> 8), uint8_t(i)};
    if (used >> bit(g) & 1) continue;
    used |= 1ull << bit(g);
    groups.push_back(g);
  }
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(b->tpctl("GEN 8 0 " + hex(groups[i])), "00\r\n") << i;
  EXPECT_NE(b->tpctl("GEN 8 0 " + hex(groups[16])), "00\r\n");
  EXPECT_EQ(b->tpctl("GEN 9 0 " + hex(groups[5])), "00\r\n");
  std::vector<Bytes> sent = {frame(groups[0], kMacA, 64, 1), frame(groups[15], kMacA, 64, 2),
                             frame(groups[5], kMacA, 64, 3), frame(groups[16], kMacA, 64, 4),
                             frame(groups[17], kMacA, 64, 5), frame(kMacB, kMacA, 64, 6)};
  a->put("F.BIN", Rig::frames_file(sent));
  rig->together("SENDFILE F.BIN 1 0 4 1", "WAIT 9 9");
  Dump d = b->dump();
  EXPECT_TRUE(same_frames(d.received, (std::vector<Bytes>{sent[0], sent[1], sent[5]})))
      << counted(*a->nic) << " / " << counted(*b->nic);
  // The seventeenth fits once a place is free, and its frames arrive.
  EXPECT_EQ(b->tpctl("GEN 8 0 " + hex(groups[16])), "00\r\n");
  b->tpctl("FORGET");
  rig->together("SENDFILE F.BIN 1 0 4 1", "WAIT 9 9");
  EXPECT_TRUE(same_frames(b->dump().received, (std::vector<Bytes>{sent[0], sent[1], sent[3], sent[5]})));
}

// The cable pulled out and plugged in again with a full-duplex partner:
// the driver notes the link, the MAC runs full duplex, and frames go both
// ways.
TEST_P(KitTraffic, LinkLossAndReturnAtFullDuplex) {
  rig->nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  b->take_directed();
  a->take_directed();
  b->nic->set_link(false);
  b->tpctl("SLEEP 4");
  b->nic->set_link(true, GetParam() == 0 ? vpc::MiiPhy::AALL : vpc::MiiPhy::A10_100);
  b->tpctl("SLEEP 36");
  std::vector<Bytes> sent = {frame(kMacB, kMacA, 60, 1), frame(kMacB, kMacA, 1514, 2)};
  a->put("F.BIN", Rig::frames_file(sent));
  rig->together("SENDFILE F.BIN 1 0 2 1", "WAIT 2 18");
  EXPECT_TRUE(same_frames(b->dump().received, sent)) << counted(*a->nic) << " / " << counted(*b->nic);
  std::vector<Bytes> back = {frame(kMacA, kMacB, 200, 3)};
  b->put("B.BIN", Rig::frames_file(back));
  a->tpctl("FORGET");
  rig->together(*b, *a, "SENDFILE B.BIN 1 0 2", "WAIT 1 18");
  EXPECT_TRUE(same_frames(a->dump().received, back)) << counted(*a->nic) << " / " << counted(*b->nic);
  // Full duplex in the MAC.
  vpc::KitNic& n = *b->nic;
  switch (GetParam()) {
    case 0: EXPECT_EQ(n.reg_read(0x6C, 2) & 0x01A0, 0x01A0u); break;
    case 1: EXPECT_EQ(n.reg_read(0x50, 2) & 0x0120, 0x0120u); break;
    case 2: EXPECT_NE(n.reg_read(0x18, 4) & (1u << 20), 0u); break;
  }
}

// A burst of frames while the protocol keeps buffers and the adapter's
// interrupt line is masked a while (another program keeping interrupts
// off): the ring runs out, the chip stops for want of buffers, the driver
// counts the frames lost and restarts the receiver; what arrives is in
// order, and once the buffers are back traffic flows as before.
TEST_P(KitTraffic, FramesArriveWhileTheProtocolKeepsBuffers) {
  rig->nodes();
  auto& a = rig->a;
  auto& b = rig->b;
  const unsigned lend = rig->drv.lend;
  b->take_directed();
  b->tpctl("HOLD " + std::to_string(lend));
  std::vector<Bytes> kept;
  for (unsigned i = 0; i < lend; ++i) kept.push_back(frame(kMacB, kMacA, 300, uint8_t(i)));
  a->put("K.BIN", Rig::frames_file(kept));
  rig->together("SENDFILE K.BIN 1 0 2 1", "WAIT " + std::to_string(lend) + " 36");
  EXPECT_EQ(b->tpctl("HELD"), "held " + std::to_string(lend) + " twice 0 changed 0\r\n");
  b->tpctl("FORGET");
  vpc::HostStation host(b->pc->machine(), {0x02, 0x00, 0x00, 0x4B, 0x49, 0x0C});
  rig->wire.attach(host);
  std::vector<Bytes> burst;
  vpc::Machine& m = b->pc->machine();
  const uint32_t mask = m.io_read(0xA1, 1);
  m.io_write(0xA1, 1, mask | 1u << (kIrq - 8));
  for (unsigned i = 0; i < 20; ++i) {
    burst.push_back(frame(kMacB, {0x02, 0x00, 0x00, 0x4B, 0x49, 0x0C}, 60, uint8_t(0x80 + i)));
    ASSERT_TRUE(rig->wire.send(host, burst.back()));
  }
  b->tpctl("SLEEP 1");
  m.io_write(0xA1, 1, mask);
  b->tpctl("WAIT 20 9");
  Dump d = b->dump();
  ASSERT_FALSE(d.received.empty());
  EXPECT_TRUE(in_order(d.received, burst));
  EXPECT_LT(d.received.size(), burst.size());
  if (GetParam() == 2) {  // QMX12C counts the chip's stops
    EXPECT_GT(b->nic->counters().rx_no_buffer, 0u);
    EXPECT_NE(b->tpctl("LACK"), "lack 0\r\n");
  }
  EXPECT_EQ(b->tpctl("HELD"), "held " + std::to_string(lend) + " twice 0 changed 0\r\n");
  for (unsigned i = 0; i < lend; ++i) EXPECT_EQ(b->tpctl("RELEASE 0"), "00\r\n");
  b->tpctl("HOLD 0");
  b->tpctl("FORGET");
  std::vector<Bytes> after;
  for (unsigned i = 0; i < 14; ++i) after.push_back(frame(kMacB, kMacA, 64 + 100 * i, uint8_t(0x20 + i)));
  a->put("A.BIN", Rig::frames_file(after));
  rig->together("SENDFILE A.BIN 1 0 2 1", "WAIT 14 36");
  EXPECT_TRUE(same_frames(b->dump().received, after)) << counted(*b->nic);
}

std::string name(const ::testing::TestParamInfo<size_t>& i) { return kits()[i.param].name; }
INSTANTIATE_TEST_SUITE_P(Kit, KitTraffic, ::testing::Range<size_t>(0, 3), name);


// QMX12C's keywords in its chip's registers: burst lengths, FIFO
// threshold and bus options, and forced speed and duplex of the internal
// PHY; frames still go both ways.
TEST(KitQmx12c, KeywordsSeenInTheChipRegisters) {
  Rig rig(kits()[2]);
  rig.a = rig.node("A", kMacA);
  rig.b = rig.node("B", kMacB,
                   "  RPBL = 8\r\n  TFT = 768\r\n  PBL = 32\r\n  RLE = Enable\r\n  RME = 'Disable'\r\n  WIE = enab\r\n"
                   "  PORTSPEED = _100M\r\n  FULLDUPLEX = Enable\r\n");
  vpc::KitNic& n = *rig.b->nic;
  EXPECT_EQ(n.reg_read(0x18, 4) & 0x00E00F00u, 0x0A00u + 0xA00000u);
  EXPECT_EQ(n.reg_read(0x1C, 4), 0x20u + 0x100 + 0x40);
  EXPECT_EQ(n.reg_read(0x4C, 2) & 0x3100, 0x2100u);  // forced 100 Mb/s full duplex
  EXPECT_NE(n.reg_read(0x18, 4) & (1u << 20), 0u);
  rig.b->take_directed();
  std::vector<Bytes> sent = {frame(kMacB, kMacA, 60, 1), frame(kMacB, kMacA, 1514, 2)};
  rig.a->put("F.BIN", Rig::frames_file(sent));
  rig.together("SENDFILE F.BIN 1 0 2 1", "WAIT 2 18");
  EXPECT_TRUE(same_frames(rig.b->dump().received, sent));
}

// External MII PHYs: QMX12C on a 0141h gigabit PHY, KELGN2 forced to
// 100 Mb/s full duplex on one (the forced set-up must leave it powered):
// the link comes up and frames arrive.
TEST(KitPhy, ExternalPhysComeUpAndCarryFrames) {
  struct Case {
    size_t kit;
    const char* more;
  };
  for (const Case& c : {Case{2, ""}, Case{0, "  MEDIA = S100FD_FORCE\r\n"}}) {
    SCOPED_TRACE(kits()[c.kit].name);
    Rig rig(kits()[c.kit]);
    auto phy0141 = [](vpc::KitNic::Options& o) {
      o.internal_phy = false;
      o.phy = true;
      o.phy_options.address = 7;
      o.phy_options.id1 = 0x0141;
      o.phy_options.id2 = 0x0CC2;
      o.phy_options.status = vpc::MiiPhy::Status::Reg17;
    };
    rig.a = rig.node("A", kMacA);
    rig.b = rig.node("B", kMacB, c.more, phy0141);
    vpc::KitNic& n = *rig.b->nic;
    EXPECT_TRUE(n.link_up());
    EXPECT_EQ(n.phy().read(0) & 0x0800, 0u);  // not powered down
    EXPECT_GT(n.phy().frames_read, 0u);
    rig.b->take_directed();
    std::vector<Bytes> sent = {frame(kMacB, kMacA, 60, 1), frame(kMacB, kMacA, 1514, 2)};
    rig.a->put("F.BIN", Rig::frames_file(sent));
    rig.together("SENDFILE F.BIN 1 0 2 1", "WAIT 2 18");
    EXPECT_TRUE(same_frames(rig.b->dump().received, sent)) << rig.b->pc->out();
  }
}


// Three cards of one chip and the driver loaded twice: the first copy
// takes the first card and names itself after the driver, the second the
// card its NODEADDRESS names and a name of its own; the test protocol,
// bound to the second, gets the frames sent to that card's address.
TEST_P(KitTraffic, ThreeCardsTwoInstances) {
  const Kit& k = rig->drv;
  const Bytes third = {0x02, 0x00, 0x00, 0x4B, 0x49, 0x3C};
  std::string second = std::string(k.module);
  second.insert(second.size() - 1, "2");  // KELGN2$ -> KELGN22$
  rig->a = rig->node("A", kMacA);
  rig->configAfter = std::string("DEVICE=C:\\") + k.file + "\r\n";
  rig->iniMore = "[SECOND]\r\n  DriverName = " + second + "\r\n  NODEADDRESS = \"'" + hex(third) + "'\"\r\n";
  rig->bindings = "SECOND";
  rig->addDevices = [&](Node& n) {
    for (uint8_t i = 0; i < 2; ++i) {
      vpc::KitNic::Options o;
      Bytes mac = i == 0 ? Bytes{0x02, 0x00, 0x00, 0x4B, 0x49, 0x2C} : third;
      std::copy(mac.begin(), mac.end(), o.mac.begin());
      if (k.tune) k.tune(o);
      auto nic = k.make(n.pc->machine(), &rig->wire, o);
      n.bus->add(*nic, 0, uint8_t(6 + i), 0, kIrq - 1 - i);
      n.cards.push_back(std::move(nic));
    }
  };
  rig->b = rig->node("B", kMacB);
  auto& b = rig->b;
  std::vector<const vpc::Dos::DriverLoad*> loads;
  for (const auto& d : b->pc->dos().drivers())
    if (d.path.find(k.file) != std::string::npos) loads.push_back(&d);
  ASSERT_EQ(loads.size(), 2u);
  auto name_of = [&](const vpc::Dos::DriverLoad* l) {
    char nm[9] = {};
    b->pc->machine().read(uint32_t(l->segment) * 16 + 10, nm, 8);
    return std::string(nm);
  };
  std::string first = k.module;
  first.resize(8, ' ');
  EXPECT_EQ(name_of(loads[0]), first);
  EXPECT_EQ(name_of(loads[1]), second);
  const std::string text = b->pc->out();
  const size_t one = text.find("ID=02:00:00:4B:49:0B"), three = text.find("ID=02:00:00:4B:49:3C");
  EXPECT_NE(one, std::string::npos) << text;
  EXPECT_LT(one, three) << text;
  EXPECT_NE(b->tpctl("STATUS").find("bound 1 to SECOND"), std::string::npos) << b->tpctl("STATUS");
  b->take_directed();
  std::vector<Bytes> sent = {frame(kMacB, kMacA, 100, 1), frame(third, kMacA, 200, 2), frame(third, kMacA, 1514, 3)};
  rig->a->put("F.BIN", Rig::frames_file(sent));
  rig->together("SENDFILE F.BIN 1 0 2 1", "WAIT 2 18");
  EXPECT_TRUE(same_frames(b->dump().received, (std::vector<Bytes>{sent[1], sent[2]})));
}

// The kit driver and qarnd in one PC, each on its own chip and line: both
// load, and frames go through the kit driver to the other PC and back.
TEST_P(KitTraffic, BesideQarndOnAnotherChip) {
  rig->a = rig->node("A", kMacA);
  rig->configBefore = "DEVICE=C:\\QARND.DOS\r\n";
  rig->iniMore = "[QNIF]\r\n  DriverName = qarnd$\r\n";
  std::unique_ptr<vpc::GigNic> gig;
  rig->addDevices = [&](Node& n) {
    n.put("QARND.DOS", read_all(QARND_DOS));
    gig = std::make_unique<vpc::GigNic>(n.pc->machine(), nullptr, vpc::GigNic::Options{});
    n.bus->add(*gig, 0, 9, 0, 10);
  };
  rig->b = rig->node("B", kMacB);
  auto& b = rig->b;
  unsigned loaded = 0;
  for (const auto& d : b->pc->dos().drivers()) loaded += d.ok();
  EXPECT_EQ(loaded, 4u) << b->pc->out();
  EXPECT_NE(b->pc->out().find("IRQ=0B, ID=02:00:00:4B:49:0B"), std::string::npos) << b->pc->out();
  b->take_directed();
  rig->a->take_directed();
  std::vector<Bytes> sent = {frame(kMacB, kMacA, 60, 1), frame(kMacB, kMacA, 1514, 2)};
  rig->a->put("F.BIN", Rig::frames_file(sent));
  rig->together("SENDFILE F.BIN 1 0 2 1", "WAIT 2 18");
  EXPECT_TRUE(same_frames(b->dump().received, sent));
  std::vector<Bytes> back = {frame(kMacA, kMacB, 300, 3)};
  b->put("K.BIN", Rig::frames_file(back));
  std::string outB;
  rig->together(*b, *rig->a, "SENDFILE K.BIN 1 0 2", "WAIT 1 18", &outB);
  EXPECT_EQ(outB, "00 \r\n");
  EXPECT_TRUE(same_frames(rig->a->dump().received, back)) << counted(*b->nic) << " / " << counted(*rig->a->nic);
  b.reset();
}

}  // namespace
