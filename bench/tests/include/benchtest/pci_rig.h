// The common ground of the PCI network-chip test rigs: one PC (BIOS and,
// when a physical offset is asked, the VDS stand-in) with the chip on the
// PCI bus, a host station on the wire, the guest idling with interrupts on,
// and the cluster that runs them. Each chip's rig adds its register access.
#pragma once
#include <memory>

#include "vpc/bios.h"
#include "vpc/machine.h"
#include "vpc/pci.h"
#include "vpc/vds.h"
#include "vpc/wire.h"
#include "benchtest/idle_guest.h"

namespace benchtest {

// Where the chip sits and how the rig sets it up.
struct PciSlot {
  uint8_t dev;               // device number on bus 0 (function 0)
  int irq;                   // its interrupt line (8-15: the slave 8259)
  vpc::MacAddr peer;         // the host station's address
  uint16_t command = 0;      // PCI command bits set at once (0: the test sets them)
  int bar = -1;              // the BAR whose address `io` takes (-1: none)
  uint32_t phys_offset = 0;  // physical = linear + this (0: no VDS stand-in)
  uint16_t seg = 0x1000;     // where the idle guest runs
};

template <class Chip>
struct PciNicRig {
  vpc::Wire wire{vpc::Wire::Options{}};
  std::unique_ptr<vpc::Machine> m;
  std::unique_ptr<vpc::Bios> bios;
  std::unique_ptr<vpc::Vds> vds;
  std::unique_ptr<vpc::PciFunction> bridge;  // at device 0 ahead of the chip, when given
  std::unique_ptr<Chip> nic;
  std::unique_ptr<vpc::PciBus> bus;
  std::unique_ptr<vpc::HostStation> peer;
  std::unique_ptr<vpc::Cluster> cl;
  uint16_t io = 0;
  uint32_t phys = 0;  // physical = linear + this (under the VDS stand-in)
  const uint8_t devfn;
  const int irq;

  PciNicRig(const typename Chip::Options& o, const PciSlot& s, std::unique_ptr<vpc::PciFunction> host = nullptr)
      : bridge(std::move(host)), phys(s.phys_offset), devfn(uint8_t(s.dev << 3)), irq(s.irq) {
    m = std::make_unique<vpc::Machine>();
    bios = std::make_unique<vpc::Bios>(*m);
    nic = std::make_unique<Chip>(*m, &wire, o);
    bus = std::make_unique<vpc::PciBus>(*m);
    if (s.phys_offset) {
      vds = std::make_unique<vpc::Vds>(*m, vpc::Vds::Options{s.phys_offset});
      bus->attach_vds(vds.get());
    }
    if (bridge) bus->add(*bridge, 0, 0, 0);
    bus->add(*nic, 0, s.dev, 0, s.irq);
    if (s.command) bus->config_write(0, devfn, vpc::pcireg::COMMAND, 2, s.command);
    if (s.bar >= 0) io = uint16_t(nic->bar_address(s.bar));
    peer = std::make_unique<vpc::HostStation>(*m, s.peer);
    wire.attach(*peer);
    idle_guest(*m, s.seg);
    cl = std::make_unique<vpc::Cluster>(wire);
    cl->add(*m);
  }
  ~PciNicRig() {
    cl.reset();
    peer.reset();
    bus.reset();
    nic.reset();
    vds.reset();
  }
  PciNicRig(const PciNicRig&) = delete;
  PciNicRig& operator=(const PciNicRig&) = delete;

  uint32_t cfg(unsigned reg, unsigned size = 4) { return bus->config_read(0, devfn, reg, size); }
  void set_cfg(unsigned reg, uint32_t v, unsigned size = 4) { bus->config_write(0, devfn, reg, size, v); }
  void run_ns(uint64_t ns) { cl->run(m->now_ns() + ns); }
  // The interrupt request as the slave 8259 sees it (IRR bit of the line).
  bool pic_request() {
    m->io_write(0xA0, 1, 0x0A);
    return m->io_read(0xA0, 1) & (1u << (irq - 8));
  }
};

}  // namespace benchtest
