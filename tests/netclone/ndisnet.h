// The networks of the clones over our own NDIS drivers: on each PC the
// protocol manager stand-in, a driver on its chip's register model and the
// test protocol bound to it, offering the packet-driver interface on INT
// 60h.
#pragma once
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "rig.h"
#include "vpc/ne2000.h"
#include "vpc/pci.h"
#include "vpc/velquar.h"

namespace e2e {

inline std::string read_file(const char* p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One PC's adapter: its PCI bus and the card on it.
template <class Nic>
struct Adapter {
  std::unique_ptr<Nic> nic;
  std::unique_ptr<vpc::PciBus> bus;
  ~Adapter() {
    bus.reset();
    nic.reset();
  }
};

// The network of every PC: CONFIG.SYS loads the protocol manager, the
// driver and the test protocol; after the boot the test protocol is bound,
// the adapter opened with directed and broadcast frames, and the
// packet-driver interface put on INT 60h.
struct NdisNet {
  const char* file;    // PORVD.DOS
  const char* path;    // the built driver
  const char* module;  // its DRIVERNAME
  std::function<std::shared_ptr<void>(vpc::Machine&, vpc::Wire&, const MacAddr&)> card;
  Network net;
  std::string log;  // what the start-up commands answered, for failure messages
  bool started = true;  // every start-up command succeeded
  std::function<std::string(Node&)> report;  // the card's counters

  void install(const std::string& c) {
    auto put = [&](const std::string& name, const std::string& bytes) {
      std::ofstream(c + "/" + name, std::ios::binary) << bytes;
    };
    put(file, read_file(path));
    put("PROTMAN.DOS", read_file(PROTMAN_DOS));
    put("TESTPROT.DOS", read_file(TESTPROT_DOS));
    put("TPCTL.COM", read_file(TPCTL_COM));
    put("PROTOCOL.INI", std::string("[PROTMAN]\r\n  DriverName = PROTMAN$\r\n[NIF]\r\n  DriverName = ") + module +
                            "\r\n[tp]\r\n  DriverName = TESTPRT$\r\n  Bindings = NIF\r\n");
    net.prepare = [this](vpc::Pc::Options& o, int) {
      o.config_sys = std::string("DEVICE=C:\\PROTMAN.DOS\r\nDEVICE=C:\\") + file + "\r\nDEVICE=C:\\TESTPROT.DOS\r\n";
    };
    net.plug = [this](vpc::Pc& pc, vpc::Wire& w, int, const MacAddr& mac) { return card(pc.machine(), w, mac); };
    net.start = [this](vpc::Pc& pc, int node) {
      for (const char* args : {"BIND", "GEN 4 0", "GEN 7 3", "PKTDRV 0x60"}) {
        const size_t from = pc.out().size();
        auto r = pc.run("TPCTL.COM", args);
        log += "node " + std::to_string(node) + " TPCTL " + args + ": " + pc.out().substr(from);
        if (!r.ok() || r.exit_code != 0) started = false;
      }
    };
  }
};

inline NdisNet porvd() {
  NdisNet n = {"PORVD.DOS", PORVD_DOS, "PORVD$", [](vpc::Machine& m, vpc::Wire& w, const MacAddr& mac) {
            auto a = std::make_shared<Adapter<vpc::Ne2000>>();
            vpc::Ne2000::Options o;
            o.mac = mac;
            o.capture = false;
            a->nic = std::make_unique<vpc::Ne2000>(m, &w, o);
            a->bus = std::make_unique<vpc::PciBus>(m);
            a->bus->add(*a->nic, 0, 5, 0, 11);
            return std::shared_ptr<void>(a);
          }};
  n.report = [](Node& node) {
    auto* a = static_cast<Adapter<vpc::Ne2000>*>(node.net.get());
    const auto& c = a->nic->counters();
    char b[200];
    snprintf(b, sizeof b, "tx %llu aborted %llu rx %llu overflows %llu filtered %llu isr %02X started %d",
             (unsigned long long)c.tx_frames, (unsigned long long)c.tx_aborted, (unsigned long long)c.rx_frames,
             (unsigned long long)c.rx_overflows, (unsigned long long)c.filtered, a->nic->isr(), a->nic->started());
    return std::string(b);
  };
  return n;
}

inline NdisNet vqgbnd() {
  NdisNet n = {"VQGBND.DOS", VQGBND_DOS, "VQGBND$", [](vpc::Machine& m, vpc::Wire& w, const MacAddr& mac) {
                 auto a = std::make_shared<Adapter<vpc::Velquar>>();
                 vpc::Velquar::Options o;
                 o.mac = mac;
                 o.capture = false;
                 a->nic = std::make_unique<vpc::Velquar>(m, &w, o);
                 a->bus = std::make_unique<vpc::PciBus>(m);
                 a->bus->add(*a->nic, 0, 5, 0, 11);
                 return std::shared_ptr<void>(a);
               }};
  n.report = [](Node& node) {
    auto* a = static_cast<Adapter<vpc::Velquar>*>(node.net.get());
    const auto& c = a->nic->counters();
    char b[200];
    snprintf(b, sizeof b, "tx %llu no link %llu rx %llu no descriptor %llu errors %llu filtered %llu",
             (unsigned long long)c.tx_frames, (unsigned long long)c.tx_no_link, (unsigned long long)c.rx_frames,
             (unsigned long long)c.rx_no_descriptor, (unsigned long long)c.rx_errors, (unsigned long long)c.filtered);
    return std::string(b);
  };
  return n;
}

}  // namespace e2e
