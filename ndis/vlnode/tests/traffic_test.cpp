// The 21x4x drivers carrying frames on the bench's 21x4x register model: a
// PC with the chip, the protocol manager stand-in, the driver and the test
// protocol from CONFIG.SYS, and a host station on the same wire that sends
// the frames the PC receives and records the frames the PC sends.
#include <string>
#include <tuple>
#include <vector>

#include "node.h"

namespace {

using namespace x4xnode;
using netdrv::frame;
using netdrv::hex;
using netdrv::same_frames;

// 200 frames of every length from 60 to 1,514 bytes, one right after the
// other: the wire carries each as sent, in order, none lost, with a ring of
// one transmit buffer as with five.
class VlnodeTraffic : public ::testing::TestWithParam<std::tuple<size_t, unsigned>> {
 protected:
  const Kind& kind() const { return kKinds[std::get<0>(GetParam())]; }
  unsigned txb() const { return std::get<1>(GetParam()); }
  std::string ini() const { return "  TX_BUFFER = " + std::to_string(txb()) + "\r\n"; }
};

TEST_P(VlnodeTraffic, SendsBackToBackByteForByte) {
  Node n(kVlnode, kind().make(), ini());
  std::vector<Bytes> sent;
  for (unsigned i = 0; i < 200; ++i) sent.push_back(frame(kPeer, n.mac, 60 + (i * 977) % 1455, uint8_t(i)));
  n.put("F.BIN", netdrv::frames_file(sent));
  const std::string out = n.tpctl("SENDFILE F.BIN 2 14 4");
  EXPECT_EQ(out.find_first_not_of("0 \r\n"), std::string::npos) << out;
  EXPECT_TRUE(same_frames(n.peer_got(), sent)) << counted(*n.nic);
  EXPECT_TRUE(same_frames(n.nic->transmitted(), sent));
  // No frame raised an interrupt of its own: UpdateStatistics counts them.
  EXPECT_EQ(n.tpctl("GEN 10 0"), "00\r\n");
  EXPECT_EQ(n.tpctl("STATS"), "FR 0 RFCRC 0 FRMC 0 FRBC 0 FS 200 FSMC 0 FSBC 0\r\n");
  netdrv::Dump d = n.dump();
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
}

// What reaches the protocol: 60 and 1,514 bytes whole; a runt with a bad
// CRC and a frame with a CRC error never; broadcast only once the filter
// takes it; a joined group's frames, not another group's.
TEST_P(VlnodeTraffic, TheReceiveTable) {
  Node n(kVlnode, kind().make(), ini());
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");  // directed (and joined groups)
  EXPECT_EQ(n.tpctl("GEN 8 0 " + hex(kJoined)), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  const Bytes f60 = frame(n.mac, kPeer, 60, 1), f1514 = frame(n.mac, kPeer, 1514, 2);
  const Bytes bc = frame(kBcast, kPeer, 100, 3), in = frame(kJoined, kPeer, 200, 4), out = frame(kUnjoined, kPeer, 90, 5);
  netdrv::Dump d = n.receive({f60, bc, f1514, in, out}, 3);
  EXPECT_TRUE(same_frames(d.received, {f60, f1514, in})) << counted(*n.nic);
  EXPECT_TRUE(d.sizesAgree);
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
  // A CRC error on the wire, then a runt with a bad CRC: neither goes up;
  // the frame after them does.
  n.tpctl("FORGET");
  n.nic->corrupt_fcs(1);
  EXPECT_TRUE(n.peer->send(frame(n.mac, kPeer, 300, 6)));
  n.tpctl("SLEEP 2");
  Bytes runt = frame(n.mac, kPeer, 60, 7);
  runt.resize(40);
  n.nic->inject(runt, true);
  const Bytes after = frame(n.mac, kPeer, 61, 8);
  d = n.receive({after}, 1);
  EXPECT_TRUE(same_frames(d.received, {after})) << counted(*n.nic);
  // Broadcast taken once the filter says so.
  EXPECT_EQ(n.tpctl("GEN 7 3"), "00\r\n");
  d = n.receive({bc, out, f60}, 2);
  EXPECT_TRUE(same_frames(d.received, {bc, f60})) << counted(*n.nic);
}

// CloseAdapter and OpenAdapter, twice: frames go both ways after each, the
// filter as it was.
TEST_P(VlnodeTraffic, CloseAndOpenAgain) {
  Node n(kVlnode, kind().make(), ini());
  EXPECT_EQ(n.tpctl("GEN 7 3"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(n.tpctl("GEN 5 0"), "00\r\n");  // CloseAdapter
    EXPECT_EQ(n.tpctl("GEN 4 0"), "00\r\n");  // OpenAdapter
    const std::vector<Bytes> in = {frame(n.mac, kPeer, 64, uint8_t(10 + round)), frame(kBcast, kPeer, 700, 3)};
    netdrv::Dump d = n.receive(in, 2);
    EXPECT_TRUE(same_frames(d.received, in)) << counted(*n.nic);
    n.peer->got.clear();
    std::vector<Bytes> sent;
    for (unsigned i = 0; i < 12; ++i) sent.push_back(frame(kPeer, n.mac, 100 + 100 * i, uint8_t(round * 16 + i)));
    n.put("F.BIN", netdrv::frames_file(sent));
    n.tpctl("SENDFILE F.BIN 1 0 2");
    EXPECT_TRUE(same_frames(n.peer_got(), sent)) << counted(*n.nic);
  }
}

// Kind 2 is the SIA chip without an MII PHY: its resets wait out the PHY
// reset in full (no PHY answers), so its runs take longer.
INSTANTIATE_TEST_SUITE_P(Kinds, VlnodeTraffic, ::testing::Combine(::testing::Values<size_t>(0, 1, 2, 3), ::testing::Values(1u, 5u)),
                         [](const auto& i) {
                           return std::string(kKinds[std::get<0>(i.param)].name) + "_tx" +
                                  std::to_string(std::get<1>(i.param));
                         });

// Under a memory manager whose VDS gives physical addresses 16 MB above
// the linear ones: the rings, buffers and setup frame are reached at the
// addresses the lock gave, frames go both ways, also after CloseAdapter and
// OpenAdapter, and the chip touches nothing outside the locked region.
struct VdsCase {
  const char* name;
  const Driver* driver;
  Nic21x4x::Options (*chip)();
};
const VdsCase kVdsCases[] = {
    {"vlnode_kind0", &kVlnode, [] { return Nic21x4x::Options::kind0(); }},
    {"vlnode_kind1", &kVlnode, [] { return Nic21x4x::Options::kind1(); }},
    {"vlnode_kind3", &kVlnode, [] { return Nic21x4x::Options::kind3(); }},
#ifdef QENLAN_DOS
    {"qenlan", &kQenlan, [] { return Nic21x4x::Options::qen(0x5263); }},
#endif
};

class UnderVds : public ::testing::TestWithParam<size_t> {};

TEST_P(UnderVds, TheChipUsesTheLockedAddresses) {
  const VdsCase& c = kVdsCases[GetParam()];
  Node n(*c.driver, c.chip(), "", 0x01000000);
  ASSERT_GE(n.vds->locks(), 1u);
  EXPECT_EQ(n.tpctl("GEN 7 3"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round) {
      EXPECT_EQ(n.tpctl("GEN 5 0"), "00\r\n");  // CloseAdapter
      EXPECT_EQ(n.tpctl("GEN 4 0"), "00\r\n");  // OpenAdapter
    }
    n.peer->got.clear();
    std::vector<Bytes> out;
    for (unsigned i = 0; i < 12; ++i) out.push_back(frame(kPeer, n.mac, 60 + 120 * i, uint8_t(round * 16 + i)));
    n.put("F.BIN", netdrv::frames_file(out));
    n.tpctl("SENDFILE F.BIN 1 0 2");
    EXPECT_TRUE(same_frames(n.peer_got(), out)) << counted(*n.nic);
    std::vector<Bytes> in;
    for (unsigned i = 0; i < 12; ++i) in.push_back(frame(n.mac, kPeer, 1514 - 110 * i, uint8_t(0x80 + round * 16 + i)));
    in.push_back(frame(kBcast, kPeer, 64, 0x7F));
    EXPECT_TRUE(same_frames(n.receive(in, unsigned(in.size())).received, in)) << counted(*n.nic);
  }
  EXPECT_EQ(n.vds->strays(), 0u);
  EXPECT_EQ(n.vds->unlocked_accesses(), 0u);
  EXPECT_EQ(n.nic->counters().bus_errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, UnderVds, ::testing::Range<size_t>(0, sizeof kVdsCases / sizeof kVdsCases[0]),
                         [](const auto& i) { return std::string(kVdsCases[i.param].name); });

// PVRND2 in automatic media with an MII PHY: what the partner advertises
// decides the medium it reports, the CSR6 media bits and (where the chip
// has it) the control value in the internal PHY register.
struct PartnerCase {
  unsigned offers;
  bool negotiates;
  const char* line;  // as on the screen (without the trailing blanks)
  uint32_t csr6;  // media bits of CSR6
  uint16_t control;
};
const PartnerCase kPartners[] = {
    {Nic21x4x::A10H, true, "Media Type : 10BaseT", 0x024C0000, 0x0800},
    {Nic21x4x::A10H | Nic21x4x::A10F, true, "Media Type : 10BaseT FullDuplex", 0x024C0200, 0x0900},
    {Nic21x4x::A10H | Nic21x4x::A10F | Nic21x4x::A100H, true, "Media Type : 100BaseTx", 0x020C0000, 0x2800},
    {Nic21x4x::A100F, true, "Media Type : 100BaseTx FullDuplex", 0x020C0200, 0x2900},
    {Nic21x4x::AALL, true, "Media Type : 100BaseTx FullDuplex", 0x020C0200, 0x2900},
    // A partner that does not negotiate leaves the ability register 0,
    // which the driver takes for 100BASE-TX full duplex.
    {Nic21x4x::A100H, false, "Media Type : 100BaseTx FullDuplex", 0x020C0200, 0x2900},
};
constexpr uint32_t kMediaBits = 0x03CC0200;

std::string media_line(Node& n) {
  const std::string s = n.pc->screen_text();
  const size_t at = s.rfind("Media Type : ");
  if (at == std::string::npos) return "";
  return s.substr(at, s.find('\n', at) - at);
}
uint32_t csr(Node& n, unsigned i) { return n.nic->reg_read(8 * i, 4); }

const Kind kMiiKinds[] = {
    {"kind1", [] { return Nic21x4x::Options::kind1(); }},
    {"kind2", [] {
       auto o = Nic21x4x::Options::kind2();
       o.phy = Nic21x4x::Phy::Mii;
       return o;
     }},
    {"kind3", [] { return Nic21x4x::Options::kind3(0x1985); }},
};

class Pvrnd2Media : public ::testing::TestWithParam<size_t> {};

TEST_P(Pvrnd2Media, ThePartnersAbilitiesDecideTheMedium) {
  const Kind& k = kMiiKinds[GetParam()];
  for (const PartnerCase& c : kPartners) {
    SCOPED_TRACE(c.line);
    Nic21x4x::Options o = k.make();
    o.partner = c.offers, o.partner_autoneg = c.negotiates;
    Node n(kPvrnd2, o);
    EXPECT_EQ(media_line(n), c.line);
    EXPECT_EQ(csr(n, 6) & kMediaBits, c.csr6);
    if (std::string(k.name) == "kind3") {
      EXPECT_EQ(n.nic->reg_read(0xB4, 2), c.control);
    }
    const std::vector<Bytes> out = {frame(kPeer, n.mac, 300, 1)};
    n.put("F.BIN", netdrv::frames_file(out));
    n.tpctl("SENDFILE F.BIN 1 0 2");
    EXPECT_TRUE(same_frames(n.peer_got(), out)) << counted(*n.nic);
  }
}

// The cable goes and comes back with another partner: the timer sees the
// loss, and once the link is back it negotiates again (over the MII PHY or
// the SIA) and runs the chip in the new medium; frames go out in it.
// (The timer watches the link on kinds 1 and 2.)
struct LinkKind {
  Kind kind;
  bool sia;
};
const LinkKind kLinkKinds[] = {{kMiiKinds[0], false}, {kMiiKinds[1], false}, {{"kind2_sia", kKinds[2].make}, true}};

class Pvrnd2Link : public ::testing::TestWithParam<size_t> {};

TEST_P(Pvrnd2Link, LinkLossAndRenegotiation) {
  const LinkKind& k = kLinkKinds[GetParam()];
  auto bits = [&](bool fast, bool full) {
    return (k.sia ? (fast ? 0x038C0000u : 0x02C00000u) : (fast ? 0x020C0000u : 0x024C0000u)) | (full ? 0x200u : 0);
  };
  Node n(kPvrnd2, k.kind.make());
  EXPECT_EQ(csr(n, 6) & kMediaBits, bits(true, true));
  struct Step {
    unsigned offers;
    bool fast, full;
  };
  const Step steps[] = {
      {Nic21x4x::A10H | Nic21x4x::A10F, false, true}, {Nic21x4x::A10H, false, false}, {Nic21x4x::AALL, true, true}};
  uint8_t tag = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.offers);
    n.nic->set_link(false);
    n.tpctl("SLEEP 40");
    EXPECT_EQ(csr(n, 13), 1u);
    EXPECT_EQ(csr(n, 14), 0xFFF3FFFFu);
    n.nic->set_link(true, s.offers);
    n.tpctl("SLEEP 40");
    EXPECT_EQ(csr(n, 6) & kMediaBits, bits(s.fast, s.full));
    EXPECT_EQ(n.nic->link_full(), s.full);
    n.peer->got.clear();
    const std::vector<Bytes> out = {frame(kPeer, n.mac, 200, ++tag), frame(kPeer, n.mac, 1514, ++tag)};
    n.put("F.BIN", netdrv::frames_file(out));
    n.tpctl("SENDFILE F.BIN 1 0 2");
    EXPECT_TRUE(same_frames(n.peer_got(), out)) << counted(*n.nic);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Pvrnd2Media, ::testing::Range<size_t>(0, 3),
                         [](const auto& i) { return std::string(kMiiKinds[i.param].name); });
INSTANTIATE_TEST_SUITE_P(Kinds, Pvrnd2Link, ::testing::Range<size_t>(0, 3),
                         [](const auto& i) { return std::string(kLinkKinds[i.param].kind.name); });

#ifdef QENLAN_DOS
// QENLAN on the CSR10 chip and on the HomePNA board.
class QenlanTraffic : public ::testing::TestWithParam<uint16_t> {
 protected:
  Nic21x4x::Options chip() const { return Nic21x4x::Options::qen(GetParam()); }
};

// A frame whose FCS is bad never goes up; the good ones around it do.
TEST_P(QenlanTraffic, ABadFcsFrameIsDropped) {
  Node n(kQenlan, chip());
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  const Bytes good1 = frame(n.mac, kPeer, 80, 1), good2 = frame(n.mac, kPeer, 1514, 3);
  netdrv::Dump d = n.receive({good1}, 1);
  EXPECT_TRUE(same_frames(d.received, {good1})) << counted(*n.nic);
  n.tpctl("FORGET");
  n.nic->corrupt_fcs(1);
  EXPECT_TRUE(n.peer->send(frame(n.mac, kPeer, 300, 2)));
  n.tpctl("SLEEP 2");
  d = n.receive({good2}, 1);
  EXPECT_TRUE(same_frames(d.received, {good2})) << counted(*n.nic);
  EXPECT_EQ(n.nic->counters().rx_bad_fcs, 1u);
}

// A burst that comes while indications are off is held back and goes up,
// all of it and in order, once they are on again.
TEST_P(QenlanTraffic, ABurstDuringIndicationOffArrivesInOrder) {
  Node n(kQenlan, chip());
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("INDOFF"), "00\r\n");
  std::vector<Bytes> burst;
  for (unsigned i = 0; i < 8; ++i) burst.push_back(frame(n.mac, kPeer, 64 + 150 * i, uint8_t(i)));
  n.tpctl("FORGET");
  for (const Bytes& f : burst) EXPECT_TRUE(n.peer->send(f));
  n.tpctl("SLEEP 3");
  EXPECT_EQ(n.dump().frames, 0u);
  EXPECT_EQ(n.tpctl("INDON"), "00\r\n");
  n.tpctl("WAIT 8 18");
  netdrv::Dump d = n.dump();
  EXPECT_TRUE(same_frames(d.received, burst)) << counted(*n.nic);
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
}

// The transmitter hangs with a frame on it: the watchdog restarts the
// chip and frames go out again.
TEST_P(QenlanTraffic, AStalledTransmitIsRestartedByTheWatchdog) {
  Node n(kQenlan, chip());
  n.nic->set_tx_stall(true);
  const std::vector<Bytes> stuck = {frame(kPeer, n.mac, 200, 1)};
  n.put("S.BIN", netdrv::frames_file(stuck));
  n.tpctl("SENDFILE S.BIN 1 0 2");
  EXPECT_TRUE(n.peer_got().empty());
  n.tpctl("SLEEP 90");  // the watchdog's time
  n.peer->got.clear();
  std::vector<Bytes> sent;
  for (unsigned i = 0; i < 6; ++i) sent.push_back(frame(kPeer, n.mac, 100 + 200 * i, uint8_t(0x20 + i)));
  n.put("F.BIN", netdrv::frames_file(sent));
  n.tpctl("SENDFILE F.BIN 1 0 2");
  EXPECT_TRUE(same_frames(n.peer_got(), sent)) << counted(*n.nic);
}

// The HomePNA board loses its cable: within the seventh tick the driver
// switches to the phone line and sends the remote command (PHY register
// 10h) at once and three times more, 144 ticks apart; frames go over the
// line meanwhile. The cable back, it runs on the MII link again.
TEST(QenlanHomePna, LinkLossSwitchesToTheLineAndRepeatsTheRemoteCommand) {
  Node n(kQenlan, Nic21x4x::Options::qen(0x9009), "  SEND_REMCMD = ENABLE\r\n");
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  vpc::Machine& m = n.pc->machine();
  constexpr uint64_t kTickNs = 54'925'494;  // one BIOS timer tick
  const size_t logged = n.nic->phy_writes().size();
  const uint64_t lost = m.now_ns();
  n.nic->set_link(false);
  n.tpctl("SLEEP 9");
  const uint32_t csr6 = n.nic->reg_read(8 * 6, 4);
  EXPECT_TRUE(csr6 & (1u << 18)) << std::hex << csr6;  // the line's port
  EXPECT_FALSE(csr6 & (1u << 9));                      // half duplex
  EXPECT_TRUE(n.nic->link_up());
  n.peer->got.clear();
  const std::vector<Bytes> out = {frame(kPeer, n.mac, 100, 1), frame(kPeer, n.mac, 1514, 2)};
  n.put("F.BIN", netdrv::frames_file(out));
  n.tpctl("SENDFILE F.BIN 1 0 2");
  EXPECT_TRUE(same_frames(n.peer_got(), out)) << counted(*n.nic);
  const Bytes in = frame(n.mac, kPeer, 300, 3);
  EXPECT_TRUE(same_frames(n.receive({in}, 1).received, {in})) << counted(*n.nic);
  n.tpctl("SLEEP 440");
  std::vector<uint64_t> at;
  for (size_t i = logged; i < n.nic->phy_writes().size(); ++i) {
    const auto& w = n.nic->phy_writes()[i];
    if (w.reg != vpc::nic21::HPNA_COMMAND) continue;
    EXPECT_EQ(w.value, 0x8905) << i;  // control 8005h with the power and speed words
    at.push_back(w.at_ns);
  }
  ASSERT_EQ(at.size(), 4u);
  EXPECT_LE(at[0] - lost, 8 * kTickNs);
  for (size_t i = 1; i < at.size(); ++i) {
    const double ticks = double(at[i] - at[i - 1]) / double(kTickNs);
    EXPECT_NEAR(ticks, 144.0, 1.0) << i;
  }
  // The cable comes back: the MII port again, full duplex off (the partner
  // offering every ability is taken as 10 Mb/s half duplex), frames out.
  n.nic->set_link(true);
  n.tpctl("SLEEP 9");
  EXPECT_FALSE(n.nic->reg_read(8 * 6, 4) & (1u << 18));
  n.peer->got.clear();
  n.tpctl("SENDFILE F.BIN 1 0 2");
  EXPECT_TRUE(same_frames(n.peer_got(), out)) << counted(*n.nic);
}

INSTANTIATE_TEST_SUITE_P(Chips, QenlanTraffic, ::testing::Values(uint16_t(0x5263), uint16_t(0x9009)),
                         [](const auto& i) { return i.param == 0x5263 ? std::string("csr10") : std::string("homepna"); });
#endif

}  // namespace
