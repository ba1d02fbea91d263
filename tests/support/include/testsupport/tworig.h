// Two virtual PCs on one wire, each with a network card (a register model
// of the bench), loading the protocol manager stand-in, a network driver
// and the test protocol from CONFIG.SYS; TPCTL drives the test protocol
// and dumps what it recorded. `Nic` is the model's class (or the base
// class of a family of models) with its Options.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include <testsupport/tpctl.h>
#include <vpc/pc.h>
#include <vpc/pci.h>
#include <vpc/wire.h>

namespace netdrv {

// A driver and the card it drives.
template <class Nic>
struct DriverOn {
  const char* name;    // test name suffix
  const char* file;    // KELGN2.DOS
  const char* path;    // the built driver
  const char* module;  // its DRIVERNAME
  const char* map;     // its link map
  unsigned lend;       // receive buffers a protocol may keep
  std::function<std::unique_ptr<Nic>(vpc::Machine&, vpc::Wire*, const typename Nic::Options&)> make;
  std::function<void(typename Nic::Options&)> tune = nullptr;  // the card's usual set-up
};

constexpr int kRigIrq = 11;
const Bytes kMacA = {0x02, 0x00, 0x00, 0x4B, 0x49, 0x0A};
const Bytes kMacB = {0x02, 0x00, 0x00, 0x4B, 0x49, 0x0B};
const Bytes kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kJoined = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
const Bytes kUnjoined = {0x01, 0x00, 0x5E, 0x07, 0x08, 0x09};

template <class Nic>
struct Node {
  fs::path dir;
  std::unique_ptr<vpc::Pc> pc;
  std::unique_ptr<vpc::PciBus> bus;
  std::vector<std::unique_ptr<vpc::PciFunction>> cards;
  Nic* nic = nullptr;
  ~Node() {
    cards.clear();
    bus.reset();
    pc.reset();
  }
  void put(const std::string& name, const std::string& bytes) const { write_all(dir / name, bytes); }
  std::string get(const std::string& name) const { return read_all(dir / name); }
  std::string tpctl(const std::string& args) { return netdrv::tpctl(*pc, args); }
  // Directed frames only (SetPacketFilter 1), every one taken.
  void take_directed() {
    EXPECT_EQ(tpctl("GEN 7 1"), "00\r\n");
    EXPECT_EQ(tpctl("VERDICT 1"), "00\r\n");
  }
  Dump dump() { return netdrv::dump(*pc, dir); }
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

template <class Nic>
class Rig {
 public:
  explicit Rig(const DriverOn<Nic>& d) : drv(d) {}
  ~Rig() {
    a.reset();
    b.reset();
    std::error_code ec;
    if (!std::getenv("VPC_KEEP_TEMP")) fs::remove_all(root, ec);
  }

  // A PC with its chip (station address mac) and the kit driver; `more`
  // goes into the driver's PROTOCOL.INI section.
  std::unique_ptr<Node<Nic>> node(const char* name, const Bytes& mac, const std::string& more = "",
                             std::function<void(typename Nic::Options&)> opts = nullptr) {
    auto n = std::make_unique<Node<Nic>>();
    n->dir = root / name;
    fs::create_directories(n->dir);
    vpc::Pc::Options o;
    o.dir = n->dir.string();
    o.check = true;
    put_test_protocol(n->dir);
    n->put(drv.file, read_all(drv.path));
    o.config_sys = std::string("DEVICE=C:\\PROTMAN.DOS\r\n") + configBefore + "DEVICE=C:\\" + drv.file + "\r\n" +
                   configAfter + "DEVICE=C:\\TESTPROT.DOS\r\n";
    n->put("PROTOCOL.INI", std::string("[PROTMAN]\r\n  DriverName = PROTMAN$\r\n[NIF]\r\n  DriverName = ") +
                               drv.module + "\r\n" + more + iniMore + "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = " +
                               bindings + "\r\n");
    n->pc = std::make_unique<vpc::Pc>(o);
    n->bus = std::make_unique<vpc::PciBus>(n->pc->machine());
    typename Nic::Options no;
    std::copy(mac.begin(), mac.end(), no.mac.begin());
    if (drv.tune) drv.tune(no);
    if (opts) opts(no);
    auto nic = drv.make(n->pc->machine(), &wire, no);
    n->nic = nic.get();
    n->bus->add(*nic, 0, 5, 0, kRigIrq);
    n->cards.push_back(std::move(nic));
    if (addDevices) addDevices(*n);
    n->pc->dos();
    for (const auto& d : n->pc->dos().drivers())
      EXPECT_EQ(d.status, 0x0100) << name << " " << d.path << ": " << d.error << "\n" << n->pc->out();
    bind_and_open(*n->pc);
    return n;
  }
  void nodes(const std::string& moreB = "", std::function<void(typename Nic::Options&)> optsB = nullptr) {
    a = node("A", kMacA);
    b = node("B", kMacB, moreB, optsB);
  }
  // Lets a PC whose clock is behind `ns` sleep until it is past it.
  static void level(Node<Nic>& n, uint64_t ns) {
    const uint64_t now = n.pc->machine().now_ns();
    if (now >= ns) return;
    constexpr uint64_t kTickNs = 54'925'439;
    n.tpctl("SLEEP " + std::to_string((ns - now) / kTickNs + 2));
  }
  // Runs TPCTL on two PCs together (the second usually waits for frames
  // the first sends), the one behind first brought level with the other's
  // clock: a frame reaches the other PC at the sender's time, and a
  // receiver that has run ahead takes it late.
  void together(Node<Nic>& s, Node<Nic>& r, const std::string& argsS, const std::string& argsR, std::string* outS = nullptr,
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
  std::function<void(Node<Nic>&)> addDevices;

  const DriverOn<Nic>& drv;
  fs::path root = fs::temp_directory_path() /
                  ("net-traffic-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  vpc::Wire wire;
  std::unique_ptr<Node<Nic>> a, b;
};

}  // namespace netdrv
