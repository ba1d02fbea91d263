// The 21x4x drivers carrying frames on the bench's 21x4x register model: a
// PC with the chip, the protocol manager stand-in, the driver and the test
// protocol from CONFIG.SYS, and a host station on the same wire that sends
// the frames the PC receives and records the frames the PC sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <testsupport/netdrv.h>
#include <vpc/nic21x4x.h>
#include <vpc/pc.h>
#include <vpc/pci.h>
#include <vpc/wire.h>

namespace {

namespace fs = std::filesystem;
using netdrv::Bytes;
using netdrv::frame;
using netdrv::hex;
using netdrv::read_all;
using netdrv::write_all;
using vpc::Nic21x4x;

const Bytes kPeer = {0x02, 0x00, 0x00, 0x21, 0x43, 0x0A};
const Bytes kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kJoined = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
const Bytes kUnjoined = {0x01, 0x00, 0x5E, 0x07, 0x08, 0x09};

struct Driver {
  const char* file;
  const char* path;
  const char* module;
};
const Driver kVlnode = {"VLNODE.DOS", VLNODE_DOS, "VLNODE$"};
#ifdef QENLAN_DOS
const Driver kQenlan = {"QENLAN.DOS", QENLAN_DOS, "QENLAN$"};
#endif

using netdrv::same_frames;

std::string counted(const Nic21x4x& n) {
  const auto& c = n.counters();
  char b[200];
  std::snprintf(b, sizeof b, "tx %llu setup %llu nocarrier %llu rx %llu missed %llu runt %llu badfcs %llu filtered %llu",
                (unsigned long long)c.tx_frames, (unsigned long long)c.tx_setup, (unsigned long long)c.tx_no_carrier,
                (unsigned long long)c.rx_frames, (unsigned long long)c.rx_missed, (unsigned long long)c.rx_runt,
                (unsigned long long)c.rx_bad_fcs, (unsigned long long)c.filtered);
  return b;
}

// One PC with its chip and driver, bound and opened, and the peer.
class Node {
 public:
  Node(const Driver& d, const Nic21x4x::Options& chip, const std::string& more = "") {
    dir = fs::temp_directory_path() / ("x4x-traffic-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    put("PROTMAN.DOS", read_all(PROTMAN_DOS));
    put("TESTPROT.DOS", read_all(TESTPROT_DOS));
    put("TPCTL.COM", read_all(TPCTL_COM));
    put(d.file, read_all(d.path));
    put("PROTOCOL.INI", std::string("[PROTMAN]\r\n  DriverName = PROTMAN$\r\n[NIF]\r\n  DriverName = ") + d.module +
                            "\r\n" + more + "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = NIF\r\n");
    vpc::Pc::Options o;
    o.dir = dir.string();
    o.check = true;
    o.config_sys = std::string("DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\") + d.file + "\r\nDEVICE=C:\\TESTPROT.DOS\r\n";
    pc = std::make_unique<vpc::Pc>(o);
    bus = std::make_unique<vpc::PciBus>(pc->machine());
    nic = std::make_unique<Nic21x4x>(pc->machine(), &wire, chip);
    bus->add(*nic, 0, 6, 0, 11);
    vpc::MacAddr pm;
    std::copy(kPeer.begin(), kPeer.end(), pm.begin());
    peer = std::make_unique<vpc::HostStation>(pc->machine(), pm);
    wire.attach(*peer);
    peer->filter().promiscuous = true;
    mac.assign(chip.mac.begin(), chip.mac.end());
    pc->dos();
    for (const auto& l : pc->dos().drivers()) EXPECT_EQ(l.status, 0x0100) << l.path << ": " << l.error << pc->out();
    EXPECT_EQ(tpctl("BIND"), "BindAndStart 00\r\n") << pc->out();
    EXPECT_EQ(tpctl("GEN 4 0"), "00\r\n") << pc->out();  // OpenAdapter
  }
  ~Node() {
    peer.reset();
    nic.reset();
    bus.reset();
    pc.reset();
    std::error_code ec;
    if (!std::getenv("VPC_KEEP_TEMP")) fs::remove_all(dir, ec);
  }
  void put(const std::string& name, const std::string& bytes) const { write_all(dir / name, bytes); }
  std::string tpctl(const std::string& args) {
    const size_t from = pc->out().size();
    auto r = pc->run("TPCTL.COM", args);
    EXPECT_TRUE(r.ok()) << args << ": " << r.message;
    EXPECT_EQ(r.exit_code, 0) << args << ": " << pc->out().substr(from);
    return pc->out().substr(from);
  }
  netdrv::Dump dump() {
    tpctl("DUMP RX.BIN");
    return netdrv::parse(read_all(dir / "RX.BIN"));
  }
  // The peer's frames on the wire now; the PC waits until `want` came.
  netdrv::Dump receive(const std::vector<Bytes>& fs, unsigned want) {
    tpctl("FORGET");
    for (const Bytes& f : fs) EXPECT_TRUE(peer->send(f));
    tpctl("WAIT " + std::to_string(want) + " 18");
    tpctl("SLEEP 2");  // anything that should not have come has had its time
    return dump();
  }
  std::vector<Bytes> peer_got() const {
    std::vector<Bytes> v;
    for (const auto& r : peer->got) v.push_back(r.bytes);
    return v;
  }

  fs::path dir;
  vpc::Wire wire;
  std::unique_ptr<vpc::Pc> pc;
  std::unique_ptr<vpc::PciBus> bus;
  std::unique_ptr<Nic21x4x> nic;
  std::unique_ptr<vpc::HostStation> peer;
  Bytes mac;
};

struct Kind {
  const char* name;
  Nic21x4x::Options (*make)();
};
const Kind kKinds[] = {
    {"kind0", [] { return Nic21x4x::Options::kind0(); }},
    {"kind1", [] { return Nic21x4x::Options::kind1(); }},
    {"kind2", [] { return Nic21x4x::Options::kind2(); }},
    {"kind3", [] { return Nic21x4x::Options::kind3(); }},
};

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
