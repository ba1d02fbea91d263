// The TRM881X bench rig: one PC with the register models of the
// controller family on its PCI bus,
// the protocol manager stand-in, copies of the driver and the test
// protocol from CONFIG.SYS, and a host station on the first controller's
// wire that sends the frames the PC receives and records those it sends.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include <testsupport/tpctl.h>
#include <vpc/pc.h>
#include <vpc/pci.h>
#include <vpc/trm881x.h>
#include <vpc/vds.h>
#include <vpc/wire.h>

namespace trmbench {

namespace fs = std::filesystem;
using netdrv::Bytes;
using netdrv::frame;
using netdrv::read_all;
using netdrv::write_all;
using vpc::Trm881x;

inline const Bytes kPeer = {0x02, 0x00, 0x00, 0x21, 0x43, 0x0A};
inline const Bytes kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const Bytes kJoined = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
inline const Bytes kUnjoined = {0x01, 0x00, 0x5E, 0x07, 0x08, 0x09};

struct Card {
  Trm881x::Options chip;
  uint8_t device;
};

// How a Node is set up.
struct Setup {
  std::string more = "";             // keyword lines of the driver's section
  unsigned copies = 1;               // the second copy's section is NIF2 (T882$)
  const char* driver = TRM881X_DOS;
  bool open = true;                  // bind and open after the boot
  const vpc::Vds::Options* vds = nullptr;
  bool tsc = true;                   // the processor has a time-stamp counter
};

// One PC with its controllers and copies of the driver, the first bound
// and opened, and the peer on the first controller's wire.
class Node {
 public:
  explicit Node(const std::vector<Card>& cards, const Setup& s = Setup{}) {
    const std::string& more = s.more;
    const unsigned copies = s.copies;
    dir = fs::temp_directory_path() / ("trm-bench-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    netdrv::put_test_protocol(dir);
    put("TRM881X.DOS", read_all(s.driver));
    std::string ini = "[PROTMAN]\r\n  DriverName = PROTMAN$\r\n[NIF]\r\n  DriverName = T88$\r\n" + more;
    if (copies > 1) ini += "[NIF2]\r\n  DriverName = T882$\r\n";
    ini += "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = NIF\r\n";
    put("PROTOCOL.INI", ini);
    vpc::Pc::Options o;
    o.dir = dir.string();
    o.check = true;
    o.tsc = s.tsc;
    o.config_sys = "DEVICE=C:\\PROTMAN.DOS\r\n";
    for (unsigned i = 0; i < copies; ++i) o.config_sys += "DEVICE=C:\\TRM881X.DOS\r\n";
    o.config_sys += "DEVICE=C:\\TESTPROT.DOS\r\n";
    pc = std::make_unique<vpc::Pc>(o);
    bus = std::make_unique<vpc::PciBus>(pc->machine());
    if (s.vds) {
      vds = std::make_unique<vpc::Vds>(pc->machine(), *s.vds);
      bus->attach_vds(vds.get());
    }
    for (const Card& c : cards) {
      wires.push_back(std::make_unique<vpc::Wire>());
      nics.push_back(std::make_unique<Trm881x>(pc->machine(), wires.back().get(), c.chip));
      bus->add(*nics.back(), 0, c.device, 0, 11);
    }
    vpc::MacAddr pm;
    std::copy(kPeer.begin(), kPeer.end(), pm.begin());
    peer = std::make_unique<vpc::HostStation>(pc->machine(), pm);
    wires[0]->attach(*peer);
    peer->filter().promiscuous = true;
    mac.assign(cards[0].chip.mac.begin(), cards[0].chip.mac.end());
    pc->dos();
    if (s.open) netdrv::bind_and_open(*pc);
  }
  ~Node() {
    peer.reset();
    nics.clear();
    bus.reset();
    vds.reset();
    pc.reset();
    std::error_code ec;
    if (!std::getenv("VPC_KEEP_TEMP")) fs::remove_all(dir, ec);
  }
  Trm881x& nic() { return *nics[0]; }
  void put(const std::string& name, const std::string& bytes) const { write_all(dir / name, bytes); }
  std::string tpctl(const std::string& args) { return netdrv::tpctl(*pc, args); }
  netdrv::Dump dump() { return netdrv::dump(*pc, dir); }
  // The peer's frames one tick apart: the driver posts one receive buffer
  // at a time, and the chip drops a frame that finds none.
  netdrv::Dump receive(const std::vector<Bytes>& fs, unsigned want) {
    return netdrv::receive(*pc, dir, *peer, fs, want, 1);
  }
  std::vector<Bytes> peer_got() const { return netdrv::frames_got(*peer); }
  const std::string& out() { return pc->out(); }

  fs::path dir;
  std::vector<std::unique_ptr<vpc::Wire>> wires;
  std::unique_ptr<vpc::Pc> pc;
  std::unique_ptr<vpc::PciBus> bus;
  std::unique_ptr<vpc::Vds> vds;
  std::vector<std::unique_ptr<Trm881x>> nics;
  std::unique_ptr<vpc::HostStation> peer;
  Bytes mac;
};

inline Trm881x::Options older() { return Trm881x::Options::older(); }
inline Trm881x::Options newer() {
  Trm881x::Options o = Trm881x::Options::newer();
  o.mac = {0x00, 0x10, 0x18, 0x0A, 0x0B, 0x0C};
  return o;
}

}  // namespace trmbench
