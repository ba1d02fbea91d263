// Two virtual PCs on one wire, each with one of the kit's chips (the
// bench's register model), loading the protocol manager stand-in, the kit
// driver and the test protocol from CONFIG.SYS; TPCTL drives the test
// protocol and dumps what it recorded.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include <vpc/kitnic.h>
#include <vpc/pc.h>
#include <vpc/pci.h>
#include <vpc/qmx4412c.h>
#include <vpc/wire.h>
#include <vpc/zr440.h>
#include <vpc/zr4400.h>

namespace kittraffic {

namespace fs = std::filesystem;
using netdrv::Bytes;

constexpr int kIrq = 11;
const Bytes kMacA = {0x02, 0x00, 0x00, 0x4B, 0x49, 0x0A};
const Bytes kMacB = {0x02, 0x00, 0x00, 0x4B, 0x49, 0x0B};
const Bytes kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kJoined = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
const Bytes kUnjoined = {0x01, 0x00, 0x5E, 0x07, 0x08, 0x09};

// A kit driver and the chip it drives.
struct Kit {
  const char* name;    // test name suffix
  const char* file;    // KELGN2.DOS
  const char* path;    // the built driver
  const char* module;  // its DRIVERNAME
  const char* map;     // its link map
  unsigned lend;       // receive buffers a protocol may keep
  std::function<std::unique_ptr<vpc::KitNic>(vpc::Machine&, vpc::Wire*, const vpc::KitNic::Options&)> make;
  std::function<void(vpc::KitNic::Options&)> tune = nullptr;  // the chip's usual set-up
};

using netdrv::Dump;
using netdrv::frame;
using netdrv::hex;
using netdrv::read_all;
using netdrv::write_all;

struct Node {
  fs::path dir;
  std::unique_ptr<vpc::Pc> pc;
  std::unique_ptr<vpc::PciBus> bus;
  std::vector<std::unique_ptr<vpc::PciFunction>> cards;
  vpc::KitNic* nic = nullptr;
  ~Node() {
    cards.clear();
    bus.reset();
    pc.reset();
  }
  void put(const std::string& name, const std::string& bytes) const { write_all(dir / name, bytes); }
  std::string get(const std::string& name) const { return read_all(dir / name); }
  std::string tpctl(const std::string& args) {
    const size_t from = pc->out().size();
    auto r = pc->run("TPCTL.COM", args);
    EXPECT_TRUE(r.ok()) << args << ": " << r.message;
    EXPECT_EQ(r.exit_code, 0) << args << ": " << pc->out().substr(from);
    return pc->out().substr(from);
  }
  // Directed frames only (SetPacketFilter 1), every one taken.
  void take_directed() {
    EXPECT_EQ(tpctl("GEN 7 1"), "00\r\n");
    EXPECT_EQ(tpctl("VERDICT 1"), "00\r\n");
  }
  Dump dump() {
    tpctl("DUMP RX.BIN");
    return netdrv::parse(get("RX.BIN"));
  }
};

using netdrv::same_frames;

// Every frame of `got` is one of `sent`, in the order sent, none twice.
inline ::testing::AssertionResult in_order(const std::vector<Bytes>& got, const std::vector<Bytes>& sent) {
  size_t next = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    while (next < sent.size() && sent[next] != got[i]) ++next;
    if (next == sent.size())
      return ::testing::AssertionFailure() << "frame " << i << " was not sent, or came out of order";
    ++next;
  }
  return ::testing::AssertionSuccess();
}

// What a chip model counted, for failure messages.
inline std::string counted(const vpc::KitNic& n) {
  const auto& c = n.counters();
  char b[200];
  std::snprintf(b, sizeof b, "tx %llu refused %llu nolink %llu err %llu rx %llu nobuf %llu dmafail %llu filtered %llu",
                (unsigned long long)c.tx_frames, (unsigned long long)c.tx_refused, (unsigned long long)c.tx_no_link,
                (unsigned long long)c.tx_errors, (unsigned long long)c.rx_frames, (unsigned long long)c.rx_no_buffer,
                (unsigned long long)c.rx_dma_failed, (unsigned long long)c.filtered);
  return b;
}

class Rig {
 public:
  explicit Rig(const Kit& k) : kit(k) {}
  ~Rig() {
    a.reset();
    b.reset();
    std::error_code ec;
    if (!std::getenv("VPC_KEEP_TEMP")) fs::remove_all(root, ec);
  }

  // A PC with its chip (station address mac) and the kit driver; `more`
  // goes into the driver's PROTOCOL.INI section.
  std::unique_ptr<Node> node(const char* name, const Bytes& mac, const std::string& more = "",
                             std::function<void(vpc::KitNic::Options&)> opts = nullptr) {
    auto n = std::make_unique<Node>();
    n->dir = root / name;
    fs::create_directories(n->dir);
    vpc::Pc::Options o;
    o.dir = n->dir.string();
    o.check = true;
    o.config_sys = std::string("DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\") + kit.file + "\r\nDEVICE=C:\\TESTPROT.DOS\r\n";
    n->put("PROTMAN.DOS", read_all(PROTMAN_DOS));
    n->put("TESTPROT.DOS", read_all(TESTPROT_DOS));
    n->put("TPCTL.COM", read_all(TPCTL_COM));
    n->put(kit.file, read_all(kit.path));
    o.config_sys = std::string("DEVICE=C:\\PROTMAN.DOS\r\n") + configBefore + "DEVICE=C:\\" + kit.file + "\r\n" +
                   configAfter + "DEVICE=C:\\TESTPROT.DOS\r\n";
    n->put("PROTOCOL.INI", std::string("[PROTMAN]\r\n  DriverName = PROTMAN$\r\n[NIF]\r\n  DriverName = ") +
                               kit.module + "\r\n" + more + iniMore + "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = " +
                               bindings + "\r\n");
    n->pc = std::make_unique<vpc::Pc>(o);
    n->bus = std::make_unique<vpc::PciBus>(n->pc->machine());
    vpc::KitNic::Options no;
    std::copy(mac.begin(), mac.end(), no.mac.begin());
    if (kit.tune) kit.tune(no);
    if (opts) opts(no);
    auto nic = kit.make(n->pc->machine(), &wire, no);
    n->nic = nic.get();
    n->bus->add(*nic, 0, 5, 0, kIrq);
    n->cards.push_back(std::move(nic));
    if (addDevices) addDevices(*n);
    n->pc->dos();
    for (const auto& d : n->pc->dos().drivers())
      EXPECT_EQ(d.status, 0x0100) << name << " " << d.path << ": " << d.error << "\n" << n->pc->out();
    EXPECT_EQ(n->tpctl("BIND"), "BindAndStart 00\r\n") << n->pc->out();
    EXPECT_EQ(n->tpctl("GEN 4 0"), "00\r\n") << n->pc->out();  // OpenAdapter
    return n;
  }
  void nodes(const std::string& moreB = "", std::function<void(vpc::KitNic::Options&)> optsB = nullptr) {
    a = node("A", kMacA);
    b = node("B", kMacB, moreB, optsB);
  }
  // Lets a PC whose clock is behind `ns` sleep until it is past it.
  static void level(Node& n, uint64_t ns) {
    const uint64_t now = n.pc->machine().now_ns();
    if (now >= ns) return;
    constexpr uint64_t kTickNs = 54'925'439;
    n.tpctl("SLEEP " + std::to_string((ns - now) / kTickNs + 2));
  }
  // Runs TPCTL on two PCs together (the second usually waits for frames
  // the first sends), the one behind first brought level with the other's
  // clock: a frame reaches the other PC at the sender's time, and a
  // receiver that has run ahead takes it late.
  void together(Node& s, Node& r, const std::string& argsS, const std::string& argsR, std::string* outS = nullptr,
                std::string* outR = nullptr) {
    level(s, r.pc->machine().now_ns());
    level(r, s.pc->machine().now_ns());
    vpc::Cluster cl(wire);
    const size_t fromS = s.pc->out().size(), fromR = r.pc->out().size();
    cl.add(*s.pc, "TPCTL.COM", argsS);
    cl.add(*r.pc, "TPCTL.COM", argsR);
    ASSERT_TRUE(cl.run(20'000'000'000ull)) << "virtual time ran out";
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(cl.result(i).ok()) << i << ": " << cl.result(i).message;
    if (outS) *outS = s.pc->out().substr(fromS);
    if (outR) *outR = r.pc->out().substr(fromR);
  }
  void together(const std::string& argsA, const std::string& argsB, std::string* outA = nullptr,
                std::string* outB = nullptr) {
    together(*a, *b, argsA, argsB, outA, outB);
  }
  static std::string frames_file(const std::vector<Bytes>& fs) { return netdrv::frames_file(fs); }

  // For the next node(): more CONFIG.SYS lines before and after the kit
  // driver's, more PROTOCOL.INI sections, the test protocol's bindings and
  // further devices on the PC's bus.
  std::string configBefore, configAfter, iniMore, bindings = "NIF";
  std::function<void(Node&)> addDevices;

  const Kit& kit;
  fs::path root = fs::temp_directory_path() /
                  ("kit-traffic-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  vpc::Wire wire;
  std::unique_ptr<Node> a, b;
};

inline const std::vector<Kit>& kits() {
  static const std::vector<Kit> v = {
      {"KELGN2", "KELGN2.DOS", KELGN2_DOS, "KELGN2$", KELGN2_MAP, 13,
       [](vpc::Machine& m, vpc::Wire* w, const vpc::KitNic::Options& o) -> std::unique_ptr<vpc::KitNic> {
         return std::make_unique<vpc::Zr4400>(m, w, o);
       }},
      {"KELFN2", "KELFN2.DOS", KELFN2_DOS, "KELFN2$", KELFN2_MAP, 13,
       [](vpc::Machine& m, vpc::Wire* w, const vpc::KitNic::Options& o) -> std::unique_ptr<vpc::KitNic> {
         return std::make_unique<vpc::Zr440>(m, w, o);
       },
       [](vpc::KitNic::Options& o) { o.phy_options.gigabit = false; }},
      {"QMX12C", "QMX12C.DOS", QMX12C_DOS, "QMX12C$", QMX12C_MAP, 5,
       [](vpc::Machine& m, vpc::Wire* w, const vpc::KitNic::Options& o) -> std::unique_ptr<vpc::KitNic> {
         return std::make_unique<vpc::Qmx4412c>(m, w, o);
       },
       [](vpc::KitNic::Options& o) {
         o.internal_phy = true;
         o.phy_options.gigabit = false;
       }},
  };
  return v;
}

}  // namespace kittraffic
