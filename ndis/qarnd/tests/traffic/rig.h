// The two-PC rig of the traffic tests and the frame-cost benchmark: two
// virtual PCs on one wire, each with the bench's gigabit controller,
// loading the protocol manager stand-in, the driver and the test protocol
// from CONFIG.SYS with a PROTOCOL.INI section of their own; TPCTL drives
// the test protocol and dumps what it recorded.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include <testsupport/tpctl.h>
#include <vpc/gignic.h>
#include <vpc/pc.h>
#include <vpc/pci.h>
#include <vpc/vds.h>
#include <vpc/wire.h>

namespace traffic {

namespace fs = std::filesystem;
using netdrv::Bytes;
using netdrv::Dump;
using netdrv::frame;
using netdrv::hex;
using netdrv::parse;
using netdrv::read_all;
using netdrv::write_all;

constexpr int kIrq = 11;
const Bytes kMacA = {0x02, 0x00, 0x00, 0x47, 0x4E, 0x0A};
const Bytes kNicB = {0x02, 0x00, 0x00, 0x47, 0x4E, 0x0B};
const Bytes kMacB = {0x02, 0x00, 0x00, 0xAB, 0x00, 0x0B};  // B's NETADDRESS
const Bytes kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kJoined = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
const Bytes kUnjoined = {0x01, 0x00, 0x5E, 0x07, 0x08, 0x09};

struct Node {
  fs::path dir;
  std::unique_ptr<vpc::Pc> pc;
  std::unique_ptr<vpc::PciBus> bus;
  std::unique_ptr<vpc::GigNic> nic, second;
  std::unique_ptr<vpc::Vds> vds;
  ~Node() {
    second.reset();
    nic.reset();
    vds.reset();
    bus.reset();
    pc.reset();
  }
  void put(const std::string& name, const std::string& bytes) const { write_all(dir / name, bytes); }
  std::string get(const std::string& name) const { return read_all(dir / name); }
  // Runs TPCTL with args and answers what it printed.
  std::string tpctl(const std::string& args) { return netdrv::tpctl(*pc, args); }
  Dump dump() { return netdrv::dump(*pc, dir); }
};

// How a PC is built besides its driver section.
struct Build {
  uint32_t vdsOffset = 0;   // non-zero: a VDS whose physical addresses are linear + this
  bool sharedLine = false;  // a second controller (no cable) on the same interrupt line
  // Non-zero: the chip id of A's and of B's controller, and B's revision and ports.
  uint8_t chipA = 0, chipB = 0, revisionB = 1;
  unsigned portsB = 1;
};

class Rig : public ::testing::Test {
 public:
  void TearDown() override {
    a.reset();
    b.reset();
    std::error_code ec;
    if (!std::getenv("VPC_KEEP_TEMP")) fs::remove_all(root, ec);
  }

  // A PC with its controller (station address mac) and the three drivers;
  // `section` goes into its PROTOCOL.INI as the driver's section.
  std::unique_ptr<Node> node(const char* name, const Bytes& mac, const std::string& section, const Build& build = {}) {
    auto n = std::make_unique<Node>();
    n->dir = root / name;
    fs::create_directories(n->dir);
    vpc::Pc::Options o;
    o.dir = n->dir.string();
    o.check = true;
    o.config_sys = "DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\NET\\QARND.DOS\r\nDEVICE=C:\\TESTPROT.DOS\r\n";
    netdrv::put_test_protocol(n->dir);
    fs::create_directories(n->dir / "NET");
    write_all(n->dir / "NET" / "QARND.DOS", read_all(QARND_DOS));
    n->put("PROTOCOL.INI",
           "[PROTMAN]\r\n  DriverName = PROTMAN$\r\n"
           "[Qarnd_Nif]\r\n" +
               section +
               "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = QARND_NIF\r\n");
    n->pc = std::make_unique<vpc::Pc>(o);
    n->bus = std::make_unique<vpc::PciBus>(n->pc->machine());
    vpc::GigNic::Options no;
    std::copy(mac.begin(), mac.end(), no.mac.begin());
    const bool isB = std::string(name) == "B";
    if (!isB && build.chipA) no.chip_id = build.chipA;
    if (isB && build.chipB) no.chip_id = build.chipB, no.revision = build.revisionB, no.ports = build.portsB;
    n->nic = std::make_unique<vpc::GigNic>(n->pc->machine(), &wire, no);
    n->bus->add(*n->nic, 0, 5, 0, kIrq);
    if (build.sharedLine) {
      vpc::GigNic::Options so = no;
      so.mac[5] = uint8_t(so.mac[5] + 0x40);
      so.link = false;
      n->second = std::make_unique<vpc::GigNic>(n->pc->machine(), nullptr, so);
      n->bus->add(*n->second, 0, 9, 0, kIrq);
    }
    if (build.vdsOffset) {
      vpc::Vds::Options vo;
      vo.phys_offset = build.vdsOffset;
      n->vds = std::make_unique<vpc::Vds>(n->pc->machine(), vo);
      n->bus->attach_vds(n->vds.get());
    }
    n->pc->dos();
    for (const auto& d : n->pc->dos().drivers()) EXPECT_EQ(d.status, 0x0100) << name << " " << d.path << ": " << d.error << "\n" << n->pc->out();
    EXPECT_EQ(n->tpctl("BIND"), "BindAndStart 00\r\n") << n->pc->out();
    return n;
  }
  void nodes(const Build& build) {
    a = node("A", kMacA, "  DriverName = qarnd$\r\n", build);
    b = node("B", kNicB, kSectionB, build);
  }
  static constexpr const char* kSectionB =
      "  DRIVERNAME = QaRnD$\r\n  NETADDRESS = \"020000AB000B\"\r\n  CONTYPE = AUTO\r\n";
  void nodes(const std::string& sectionA = "  DriverName = qarnd$\r\n",
             const std::string& sectionB = "  DRIVERNAME = QaRnD$\r\n  NETADDRESS = \"020000AB000B\"\r\n"
                                           "  CONTYPE = AUTO\r\n") {
    a = node("A", kMacA, sectionA);
    b = node("B", kNicB, sectionB);
  }
  // Runs A's and B's TPCTL together (B usually waits for frames).
  //
  // Each PC keeps its own virtual time, and a command run on one PC alone
  // moves only its clock. A frame reaches the other PC at the sender's
  // time: were the receiver ahead, frames would land in its past, all at
  // once, and find its two receive buffers full. So A is first brought
  // level with (a little past) B: it sleeps the ticks by which B's BIOS
  // tick count is ahead, and longer where the clocks show that is not
  // enough, since a PC's tick count need not keep step with its clock
  // (after the load on a two-port adapter B's count stands about ten ticks
  // behind it).
  void together(const std::string& argsA, const std::string& argsB, std::string* outA = nullptr) {
    const uint64_t na = a->pc->machine().now_ns(), nb = b->pc->machine().now_ns();
    if (nb > na) {
      uint32_t ta = 0, tb = 0;
      a->pc->machine().read(0x46C, &ta, 4);
      b->pc->machine().read(0x46C, &tb, 4);
      int64_t ticks = int64_t(tb) - int64_t(ta) + 1;
      if (ticks < 1 || na + uint64_t(ticks) * kTickNs < nb) ticks = int64_t((nb - na) / kTickNs + 2);
      a->tpctl("SLEEP " + std::to_string(ticks));
    }
    vpc::Cluster cl(wire);
    const size_t fromA = a->pc->out().size();
    cl.add(*a->pc, "TPCTL.COM", argsA);
    cl.add(*b->pc, "TPCTL.COM", argsB);
    ASSERT_TRUE(cl.run(20'000'000'000ull)) << "virtual time ran out";
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(cl.result(i).ok()) << i << ": " << cl.result(i).message;
    if (outA) *outA = a->pc->out().substr(fromA);
  }
  static constexpr uint64_t kTickNs = 54925494;  // one BIOS tick (65536 / 1193182 s)
  static std::string frames_file(const std::vector<Bytes>& fs) { return netdrv::frames_file(fs); }
  // A frame as B sees it: short frames padded to 60 bytes.
  static Bytes on_wire(Bytes f) {
    if (f.size() < 60) f.resize(60, 0);
    return f;
  }

  fs::path root = fs::temp_directory_path() /
                  ("qarnd-traffic-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  vpc::Wire wire;
  std::unique_ptr<Node> a, b;
};

}  // namespace traffic
