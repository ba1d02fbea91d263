// One PC with a 21x4x chip (the bench's register model), the protocol
// manager stand-in, a 21x4x driver and the test protocol from CONFIG.SYS,
// bound and opened, and a host station on the same wire as its peer.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include <testsupport/tpctl.h>
#include <vpc/nic21x4x.h>
#include <vpc/pc.h>
#include <vpc/pci.h>
#include <vpc/vds.h>
#include <vpc/wire.h>

namespace x4xnode {

namespace fs = std::filesystem;
using netdrv::Bytes;
using netdrv::read_all;
using netdrv::write_all;
using vpc::Nic21x4x;

// The peer's own address is a unicast one. The low bit of the first byte marks a group address, so
// the other three are group addresses. The receive test hands kJoined to the driver and never
// kUnjoined, so a frame to the second shows whether groups are told apart.
const Bytes kPeer = {0x02, 0x00, 0x00, 0x21, 0x43, 0x0A};
const Bytes kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kJoined = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
const Bytes kUnjoined = {0x01, 0x00, 0x5E, 0x07, 0x08, 0x09};

// file is the name inside the guest, path the host file it is read from, and module the DriverName
// that PROTOCOL.INI must carry for the driver.
struct Driver {
  const char* file;
  const char* path;
  const char* module;
};
const Driver kVlnode = {"VLNODE.DOS", VLNODE_DOS, "VLNODE$"};
#ifdef PVRND2_DOS
const Driver kPvrnd2 = {"PVRND2.DOS", PVRND2_DOS, "PVRND2$"};
#endif
#ifdef QENLAN_DOS
const Driver kQenlan = {"QENLAN.DOS", QENLAN_DOS, "QENLAN$"};
#endif

// The chip's counters as one line for failure messages, so that a lost frame shows where it was
// counted. snprintf cuts the text at the buffer's end if it grows.
inline std::string counted(const Nic21x4x& n) {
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
  // vdsOffset non-zero: a VDS stand-in whose physical addresses lie that
  // far above the linear ones (as under a memory manager that remaps).
  Node(const Driver& d, const Nic21x4x::Options& chip, const std::string& more = "", uint32_t vdsOffset = 0) {
    // The process id keeps test processes that run at once apart. A parameterised test's name
    // holds a slash, so this can be a nested path, which is why create_directories is needed.
    dir = fs::temp_directory_path() / ("x4x-traffic-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A test that builds several Nodes in turn gets the same path each time, so each starts from
    // an empty directory.
    fs::remove_all(dir);
    fs::create_directories(dir);
    netdrv::put_test_protocol(dir);
    put(d.file, read_all(d.path));
    // The text in more lands inside the driver's own [NIF] section, before [tp] begins. "
    // TX_BUFFER = 5\r\n" is thus a setting of the driver and not of the test protocol.
    put("PROTOCOL.INI", std::string("[PROTMAN]\r\n  DriverName = PROTMAN$\r\n[NIF]\r\n  DriverName = ") + d.module +
                            "\r\n" + more + "[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = NIF\r\n");
    vpc::Pc::Options o;
    o.dir = dir.string();
    o.check = true;
    o.config_sys = std::string("DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\") + d.file + "\r\nDEVICE=C:\\TESTPROT.DOS\r\n";
    pc = std::make_unique<vpc::Pc>(o);
    bus = std::make_unique<vpc::PciBus>(pc->machine());
    // The offset is attached before the card is added and before dos(), so the driver finds the
    // remapping in place when it loads.
    if (vdsOffset) {
      vds = std::make_unique<vpc::Vds>(pc->machine(), vpc::Vds::Options{vdsOffset});
      bus->attach_vds(vds.get());
    }
    nic = std::make_unique<Nic21x4x>(pc->machine(), &wire, chip);
    bus->add(*nic, 0, 6, 0, 11);
    vpc::MacAddr pm;
    std::copy(kPeer.begin(), kPeer.end(), pm.begin());
    peer = std::make_unique<vpc::HostStation>(pc->machine(), pm);
    wire.attach(*peer);
    // The peer also records frames not addressed to it, so a wrong destination address shows up in
    // the comparison.
    peer->filter().promiscuous = true;
    mac.assign(chip.mac.begin(), chip.mac.end());
    pc->dos();
    // EXPECT and not ASSERT, since a constructor can't use the returning form. After a failed load
    // the bind is still tried, and the load's message stands first in the output.
    for (const auto& l : pc->dos().drivers()) EXPECT_EQ(l.status, 0x0100) << l.path << ": " << l.error << pc->out();
    netdrv::bind_and_open(*pc);
  }
  // Teardown runs from the users to what they use: the stations and the card go before the bus and
  // the machine they were built on, and the bus lets go of the VDS before it is destroyed. The
  // wire is a plain member and outlives them all.
  ~Node() {
    peer.reset();
    nic.reset();
    if (vds) bus->attach_vds(nullptr);
    vds.reset();
    bus.reset();
    pc.reset();
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do. Setting VPC_KEEP_TEMP to anything keeps the files.
    if (!std::getenv("VPC_KEEP_TEMP")) fs::remove_all(dir, ec);
  }
  void put(const std::string& name, const std::string& bytes) const { write_all(dir / name, bytes); }
  std::string tpctl(const std::string& args) { return netdrv::tpctl(*pc, args); }
  netdrv::Dump dump() { return netdrv::dump(*pc, dir); }
  // The peer's frames on the wire now; the PC waits until `want` came.
  netdrv::Dump receive(const std::vector<Bytes>& fs, unsigned want) {
    return netdrv::receive(*pc, dir, *peer, fs, want);
  }
  std::vector<Bytes> peer_got() const { return netdrv::frames_got(*peer); }

  fs::path dir;
  vpc::Wire wire;
  std::unique_ptr<vpc::Pc> pc;
  std::unique_ptr<vpc::PciBus> bus;
  std::unique_ptr<vpc::Vds> vds;
  std::unique_ptr<Nic21x4x> nic;
  std::unique_ptr<vpc::HostStation> peer;
  Bytes mac;
};

struct Kind {
  const char* name;
  Nic21x4x::Options (*make)();
};
// Tests pick a kind by its index here, and the link test takes entry 2 directly, so the order
// matters.
const Kind kKinds[] = {
    {"kind0", [] { return Nic21x4x::Options::kind0(); }},
    {"kind1", [] { return Nic21x4x::Options::kind1(); }},
    {"kind2", [] { return Nic21x4x::Options::kind2(); }},
    {"kind3", [] { return Nic21x4x::Options::kind3(); }},
};

}  // namespace x4xnode
