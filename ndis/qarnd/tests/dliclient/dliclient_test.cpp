// A DLI client program beside the NDIS protocol: on B, DLICLI.COM opens a
// client of the station's frames on INT 7Ch before the protocol binds; the
// driver's upper edge then shares the category and goes first. A sends
// frames of two EtherTypes; B's test protocol is indicated every frame and
// declines those of one type. The program gets exactly the declined
// frames, in order.
#include "../traffic/rig.h"

namespace {

using namespace traffic;

class DliClient : public Rig {
 protected:
  // B as the traffic rig builds it, with DLICLI's client opened before the
  // protocol is bound.
  std::unique_ptr<Node> node_with_client() {
    auto n = std::make_unique<Node>();
    n->dir = root / "B";
    fs::create_directories(n->dir / "NET");
    vpc::Pc::Options o;
    o.dir = n->dir.string();
    o.check = true;
    o.config_sys = "DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\NET\\QARND.DOS\r\nDEVICE=C:\\TESTPROT.DOS\r\n";
    netdrv::put_test_protocol(n->dir);
    n->put("DLICLI.COM", read_all(DLICLI_COM));
    write_all(n->dir / "NET" / "QARND.DOS", read_all(QARND_DOS));
    n->put("PROTOCOL.INI", std::string("[PROTMAN]\r\n  DriverName = PROTMAN$\r\n[Qarnd_Nif]\r\n") + kSectionB +
                               "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = QARND_NIF\r\n");
    n->pc = std::make_unique<vpc::Pc>(o);
    n->bus = std::make_unique<vpc::PciBus>(n->pc->machine());
    vpc::GigNic::Options no;
    std::copy(kNicB.begin(), kNicB.end(), no.mac.begin());
    n->nic = std::make_unique<vpc::GigNic>(n->pc->machine(), &wire, no);
    n->bus->add(*n->nic, 0, 5, 0, kIrq);
    n->pc->dos();
    auto r = n->pc->run("DLICLI.COM", "OPEN 4 FFFF");  // station frames, no sharing
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_NE(n->pc->out().find("open 0000\r\n"), std::string::npos) << n->pc->out();
    EXPECT_EQ(n->tpctl("BIND"), "BindAndStart 00\r\n") << n->pc->out();
    return n;
  }
};

Bytes typed(const Bytes& f, uint16_t type) {
  Bytes g = f;
  g[12] = uint8_t(type >> 8);
  g[13] = uint8_t(type);
  return g;
}

TEST_F(DliClient, GetsOnlyTheFramesTheProtocolDeclined) {
  a = node("A", kMacA, "  DriverName = qarnd$\r\n");
  b = node_with_client();
  EXPECT_EQ(b->tpctl("GEN 7 3"), "00\r\n");
  EXPECT_EQ(b->tpctl("VERDICT 2 0x88B6"), "00\r\n");  // decline EtherType 88B6h only
  // Two rounds of one frame of each type (no more at once than B's two
  // receive buffers hold).
  std::vector<Bytes> sent;
  for (unsigned round = 0; round < 2; ++round) {
    std::vector<Bytes> two;
    for (unsigned i = 0; i < 2; ++i) two.push_back(typed(frame(kMacB, kMacA, 64 + 40 * round + 10 * i, uint8_t(round * 2 + i)), i ? 0x88B6 : 0x88B5));
    a->put("FRAMES.BIN", frames_file(two));
    together("SENDFILE FRAMES.BIN 1 14 2", "WAIT " + std::to_string(2 * round + 2) + " 18");
    sent.insert(sent.end(), two.begin(), two.end());
  }
  Dump d = b->dump();
  EXPECT_EQ(d.received, sent);  // the protocol saw every frame, and declined two
  auto r = b->pc->run("DLICLI.COM", "DUMP CLIENT.TXT");
  ASSERT_TRUE(r.ok()) << r.message;
  std::string want;
  for (unsigned i = 1; i < 4; i += 2) want += std::to_string(sent[i].size()) + " " + hex(sent[i]) + "\n";
  EXPECT_EQ(b->get("CLIENT.TXT"), want);
}

}  // namespace
