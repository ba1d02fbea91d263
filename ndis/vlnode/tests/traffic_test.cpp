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

INSTANTIATE_TEST_SUITE_P(Chips, QenlanTraffic, ::testing::Values(uint16_t(0x5263), uint16_t(0x9009)),
                         [](const auto& i) { return i.param == 0x5263 ? std::string("csr10") : std::string("homepna"); });
#endif

}  // namespace
