// TRM881X in the bench (node.h): the report lines of two copies on two
// controllers, the frame path both ways on both controller classes, the
// gate, the Interrupt request, the watchdog, forced line settings and the
// firmware download.
#include "node.h"

namespace {

using namespace trmbench;
using netdrv::hex;
using netdrv::same_frames;

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Two controllers of the two classes, two copies: each copy reports its
// own adapter; the first lists the other one, the second takes it.
TEST(TrmLoad, TwoAdaptersTwoCopies) {
  Node n({{older(), 6}, {newer(), 7}}, {.copies = 2, .open = false});
  const std::string& out = n.out();
  for (const auto& l : n.pc->dos().drivers()) EXPECT_EQ(l.status, 0x0100) << l.path << ": " << out;
  EXPECT_EQ(count(out, "Tremonta Ethernet DOS NDIS2 Driver v8.19 (050402)\r\n"), 2u) << out;
  EXPECT_NE(out.find("On-chip receive program not available: the controller runs with host rings.\r\n"
                     "Device - Tremonta Farstream Gigabit Ethernet\r\n"
                     ", MAC Address - 001018010203\r\n"
                     "LineSpeed - 1000Mbps FullDuplex, IRQ - 11, BusNum - 0, DevNum - 6\r\n\r\n"
                     "Other device(s) found at: BusNum - 0, DevNum - 7\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Device - Tremonta Farstream Gigabit Ethernet\r\n"
                     ", MAC Address - 0010180A0B0C\r\n"
                     "LineSpeed - 1000Mbps FullDuplex, IRQ - 11, BusNum - 0, DevNum - 7\r\n\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(n.nics[0]->nic_read(vpc::trm::NIC_IN_USE), 1u);
  EXPECT_EQ(n.nics[1]->nic_read(vpc::trm::NIC_IN_USE), 1u);
}

class TrmTraffic : public ::testing::TestWithParam<bool> {
 protected:
  Card card() const { return GetParam() ? Card{newer(), 6} : Card{older(), 6}; }
};

// 30 frames queued back to back: the wire carries each as sent, in order,
// a short one padded with zeros; the protocol gets the confirmations in
// the same order.
TEST_P(TrmTraffic, ThirtyQueuedFramesInOrder) {
  Node n({card()});
  std::vector<Bytes> sent, want;
  for (unsigned i = 0; i < 30; ++i) {
    size_t len = i == 3 ? 42 : 60 + (i * 977) % 1455;
    sent.push_back(frame(kPeer, n.mac, len, uint8_t(i)));
    Bytes w = sent.back();
    w.resize(std::max<size_t>(60, len), 0);
    want.push_back(w);
  }
  n.put("F.BIN", netdrv::frames_file(sent));
  const std::string out = n.tpctl("SENDFILE F.BIN 2 14 18");
  EXPECT_EQ(out.find_first_not_of("02 \r\n"), std::string::npos) << out;
  EXPECT_TRUE(same_frames(n.peer_got(), want));
  netdrv::Dump d = n.dump();
  std::vector<unsigned> order;
  for (unsigned i = 1; i <= 30; ++i) order.push_back(i);
  EXPECT_EQ(d.confirms, order);
  EXPECT_EQ(d.confirmFaults, 0u);
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
}

Bytes tcp_frame(const Bytes& dst, uint16_t fragment) {
  Bytes f = frame(dst, kPeer, 80, 9);
  f[12] = 0x08, f[13] = 0x00, f[14] = 0x45, f[23] = 6;
  f[20] = uint8_t(fragment >> 8), f[21] = uint8_t(fragment);
  f[14 + 20 + 16] = 0xFF, f[14 + 20 + 17] = 0xFF;
  return f;
}

// What reaches the protocol: its own frames, a joined group's and not
// another group's, broadcast once the filter takes it; an IPv4 TCP frame
// with an FFFFh checksum gets 0000h there, a later fragment keeps it.
TEST_P(TrmTraffic, TheReceiveTable) {
  Node n({card()});
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("GEN 8 0 " + hex(kJoined)), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  const Bytes f60 = frame(n.mac, kPeer, 60, 1), f1514 = frame(n.mac, kPeer, 1514, 2);
  const Bytes bc = frame(kBcast, kPeer, 100, 3), in = frame(kJoined, kPeer, 200, 4), out = frame(kUnjoined, kPeer, 90, 5);
  netdrv::Dump d = n.receive({f60, bc, f1514, in, out}, 3);
  EXPECT_TRUE(same_frames(d.received, {f60, f1514, in}));
  EXPECT_TRUE(d.sizesAgree);
  EXPECT_EQ(n.tpctl("GEN 7 3"), "00\r\n");
  const Bytes first = tcp_frame(n.mac, 0x4000), later = tcp_frame(n.mac, 0x00B9);
  Bytes fixed = first;
  fixed[50] = fixed[51] = 0;
  d = n.receive({bc, first, later}, 3);
  EXPECT_TRUE(same_frames(d.received, {bc, fixed, later}));
  // Promiscuous: another station's frame and a group nobody joined.
  EXPECT_EQ(n.tpctl("GEN 7 4"), "00\r\n");
  const Bytes stranger = frame({0x02, 0, 0, 0, 0, 0x55}, kPeer, 70, 6);
  d = n.receive({stranger, out}, 2);
  EXPECT_TRUE(same_frames(d.received, {stranger, out}));
  EXPECT_EQ(d.stackFaults + d.registerFaults + d.interruptFaults, 0u);
}

// A frame the controller returns with an error word (a bad frame check
// sequence) is not indicated, and the one receive buffer goes straight
// back to the ring: the frames after it come up.
TEST_P(TrmTraffic, AFrameWithAnErrorIsDroppedAndTheBufferPostedAgain) {
  Node n({card()});
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  const Bytes bad = frame(n.mac, kPeer, 100, 1), good = frame(n.mac, kPeer, 200, 2), next = frame(n.mac, kPeer, 60, 3);
  n.nic().corrupt_fcs(1);
  netdrv::Dump d = n.receive({bad, good, next}, 2);
  EXPECT_TRUE(same_frames(d.received, {good, next}));
}

// A protocol that answers Indicate = 0 gets nothing more until
// IndicationOn; then the frame that waited comes up, and the ones after it.
TEST_P(TrmTraffic, IndicateZeroDefersUntilIndicationOn) {
  Node n({card()});
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("ZEROAT 1"), "00\r\n");
  std::vector<Bytes> fs;
  for (unsigned i = 0; i < 3; ++i) fs.push_back(frame(n.mac, kPeer, 64 + 100 * i, uint8_t(i)));
  n.tpctl("FORGET");
  EXPECT_TRUE(n.peer->send(fs[0]));
  n.tpctl("SLEEP 2");
  EXPECT_TRUE(n.peer->send(fs[1]));
  n.tpctl("SLEEP 3");
  EXPECT_EQ(n.dump().frames, 1u);
  EXPECT_EQ(n.tpctl("ZEROAT 0"), "00\r\n");
  EXPECT_EQ(n.tpctl("INDON"), "00\r\n");
  n.tpctl("WAIT 2 18");
  EXPECT_TRUE(n.peer->send(fs[2]));
  n.tpctl("WAIT 3 18");
  netdrv::Dump d = n.dump();
  EXPECT_TRUE(same_frames(d.received, fs));
}

// The Interrupt request: SUCCESS, and a StatusIndication with opcode 4
// after the next adapter interrupt.
TEST_P(TrmTraffic, TheInterruptRequestAndItsStatusIndication) {
  Node n({card()});
  EXPECT_EQ(n.tpctl("GEN 12 0"), "00\r\n");
  n.tpctl("SLEEP 2");
  const std::string st = n.tpctl("STATUS");
  EXPECT_NE(st.find("StatusIndication 0004"), std::string::npos) << st;
}

// The chip hangs: within two seconds of ticks the watchdog resets it and
// rebuilds the rings, and frames go both ways again.
TEST_P(TrmTraffic, AStalledChipIsRestartedByTheWatchdog) {
  Node n({card()});
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  const unsigned resets = n.nic().resets();
  n.nic().stall();
  n.tpctl("SLEEP 40");
  EXPECT_GT(n.nic().resets(), resets);
  EXPECT_FALSE(n.nic().stalled());
  n.tpctl("SLEEP 4");  // the link after the PHY reset
  n.peer->got.clear();
  std::vector<Bytes> sent;
  for (unsigned i = 0; i < 4; ++i) sent.push_back(frame(kPeer, n.mac, 100 + 200 * i, uint8_t(0x20 + i)));
  n.put("F.BIN", netdrv::frames_file(sent));
  n.tpctl("SENDFILE F.BIN 1 0 4");
  EXPECT_TRUE(same_frames(n.peer_got(), sent));
  const Bytes in = frame(n.mac, kPeer, 300, 7);
  netdrv::Dump d = n.receive({in}, 1);
  EXPECT_TRUE(same_frames(d.received, {in}));
}

INSTANTIATE_TEST_SUITE_P(Classes, TrmTraffic, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("newer") : std::string("older"); });

// LINESPEED=100 DUPLEX=FULL: the PHY is forced (control 2100h, advertising
// 100 full only), the link comes up at 100 full and the report says so.
TEST(TrmLoad, ForcedLineSpeedReachesThePhy) {
  Node n({{newer(), 6}}, {.more = "  LINESPEED = 100\r\n  DUPLEX = FULL\r\n"});
  EXPECT_NE(n.out().find("LineSpeed - 100Mbps FullDuplex (forced), IRQ - 11"), std::string::npos) << n.out();
  uint16_t control = 0, advertise = 0;
  for (const auto& w : n.nic().phy_writes()) {
    if (w.reg == 0) control = w.value;
    if (w.reg == 4) advertise = w.value;
  }
  EXPECT_EQ(control, 0x2100);
  EXPECT_EQ(advertise, 0x0101);
  EXPECT_EQ(n.nic().link_speed(), 100u);
  EXPECT_TRUE(n.nic().link_full());
}

// The test build carries an image of the descriptor's sizes: the older
// class without FULLSIZE loads it into the receive processor, the chip's
// check passes, and frames come in through the ring in NIC memory.
TEST(TrmLoad, TheFirmwareImageIsLoadedAndChecked) {
  Node n({{older(), 6}}, {.driver = TRMFWT_DOS});
  EXPECT_EQ(n.out().find("host rings"), std::string::npos) << n.out();
  EXPECT_EQ(n.nic().firmware_result(), Trm881x::FirmwareResult::Passed);
  EXPECT_TRUE(n.nic().firmware_running());
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  const Bytes a = frame(n.mac, kPeer, 60, 1), b = frame(n.mac, kPeer, 1514, 2);
  netdrv::Dump d = n.receive({a, b}, 2);
  EXPECT_TRUE(same_frames(d.received, {a, b}));
}

// Under a memory manager that moves memory up by 16 MB: the chip gets the
// addresses VDS gave, and every DMA access lands in a locked region.
TEST(TrmLoad, DmaThroughVdsAddresses) {
  const vpc::Vds::Options moved{.phys_offset = 0x01000000};
  for (const Card& c : {Card{older(), 6}, Card{newer(), 6}}) {
    Node n({c}, {.vds = &moved});
    EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
    EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
    const Bytes in = frame(n.mac, kPeer, 200, 1);
    netdrv::Dump d = n.receive({in}, 1);
    EXPECT_TRUE(same_frames(d.received, {in}));
    const std::vector<Bytes> sent = {frame(kPeer, n.mac, 300, 2)};
    n.put("F.BIN", netdrv::frames_file(sent));
    n.tpctl("SENDFILE F.BIN 1 0 2");
    EXPECT_TRUE(same_frames(n.peer_got(), sent));
    EXPECT_GE(n.vds->locks(), 1u);
    EXPECT_EQ(n.vds->strays() + n.vds->unlocked_accesses(), 0u);
  }
}

// Loads that fail keep nothing and leave the adapter free for the next
// copy: a refused VDS lock, and an NVRAM that never answers for an adapter
// whose address registers are empty.
TEST(TrmLoad, AFailedLoadLeavesTheAdapterFree) {
  const vpc::Vds::Options refusing{.lock_error = vpc::vdserr::UNABLE_TO_LOCK};
  Trm881x::Options silent = newer();
  silent.address_in_regs = false;
  silent.nvram_fault = Trm881x::NvramFault::NoDone;
  struct Case {
    const char* name;
    Card card;
    const vpc::Vds::Options* vds;
    const char* why;
  };
  for (const Case& c : {Case{"vds", {newer(), 6}, &refusing, "Could not lock the DMA memory.\r\n"},
                        Case{"nvram", {silent, 6}, nullptr, ""}}) {
    SCOPED_TRACE(c.name);
    Node n({c.card}, {.open = false, .vds = c.vds});
    const auto* l = [&]() -> const vpc::Dos::DriverLoad* {
      for (const auto& x : n.pc->dos().drivers())
        if (x.path.find("TRM881X") != std::string::npos) return &x;
      return nullptr;
    }();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->status, 0x810C);
    EXPECT_EQ(l->kept_paras, 0u);
    EXPECT_NE(n.out().find(std::string(c.why) + "The driver failed to load.\r\n"), std::string::npos) << n.out();
    EXPECT_EQ(n.nic().nic_read(vpc::trm::NIC_IN_USE), 0u);
  }
}

// A two-port controller at device 4 is two adapters, ports 0 and 1 (words
// 0024h and 0025h): PORTNUM=0 takes port 0, and port 1 is listed.
TEST(TrmLoad, ATwoPortControllerIsTwoAdapters) {
  Trm881x::Options two = newer();
  two.device = 0x1648;
  Node n({{two, 4}}, {.more = "  PORTNUM = 0\r\n", .open = false});
  EXPECT_NE(n.out().find("LineSpeed - 1000Mbps FullDuplex, IRQ - 11, BusNum - 0, DevNum - 4, PortNum - 0\r\n\r\n"
                         "Other device(s) found at: BusNum - 0, DevNum - 4, PortNum - 1\r\n"),
            std::string::npos)
      << n.out();
}

// Without tagged status frames go both ways as with it; FIXCHECKSUMOFF
// leaves an FFFFh TCP checksum as it came.
TEST(TrmLoad, WithoutTaggedStatusAndChecksumFixUp) {
  Node n({{newer(), 6}}, {.more = "  NOTAGSTATUS\r\n  FIXCHECKSUMOFF\r\n"});
  EXPECT_EQ(n.tpctl("GEN 7 1"), "00\r\n");
  EXPECT_EQ(n.tpctl("VERDICT 1"), "00\r\n");
  const Bytes tcp = tcp_frame(n.mac, 0), plain = frame(n.mac, kPeer, 1514, 3);
  netdrv::Dump d = n.receive({tcp, plain}, 2);
  EXPECT_TRUE(same_frames(d.received, {tcp, plain}));
  std::vector<Bytes> sent;
  for (unsigned i = 0; i < 6; ++i) sent.push_back(frame(kPeer, n.mac, 60 + 290 * i, uint8_t(i)));
  n.put("F.BIN", netdrv::frames_file(sent));
  n.tpctl("SENDFILE F.BIN 1 0 4");
  EXPECT_TRUE(same_frames(n.peer_got(), sent));
}

// A processor without the time-stamp counter: the load stops with a
// message before the adapter is touched, and nothing stays.
TEST(TrmLoad, AProcessorWithoutTimeStampCounter) {
  Node n({{newer(), 6}}, {.open = false, .tsc = false});
  EXPECT_NE(n.out().find("This driver needs a processor with a time-stamp counter.\r\nThe driver failed to load.\r\n"),
            std::string::npos)
      << n.out();
  for (const auto& l : n.pc->dos().drivers())
    if (l.path.find("TRM881X") != std::string::npos) EXPECT_EQ(l.kept_paras, 0u);
  EXPECT_EQ(n.nic().counters().config_cycles, 0u);
}

}  // namespace
