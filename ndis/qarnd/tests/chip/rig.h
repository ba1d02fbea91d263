// A virtual PC with one or more of the bench's gigabit controllers on its
// PCI bus and a host station on the wire, for running the chip layer from
// the host: port I/O goes to the PC (and lets virtual time pass), PCI BIOS
// calls to its bus, the resident heap lies in guest memory so that the
// controller's DMA reaches the rings, and the DLI side records what the
// chip layer hands it.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chip/ctx.h"
#include "vpc/bios.h"
#include "vpc/gignic.h"
#include "vpc/machine.h"
#include "vpc/pci.h"
#include "vpc/wire.h"

namespace chiptest {

using Bytes = std::vector<uint8_t>;
constexpr vpc::MacAddr kPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};

struct Rig {
  // Controllers: one per entry, at bus 0, device 5 + index, IRQ 11.
  explicit Rig(std::vector<vpc::GigNic::Options> nics = {vpc::GigNic::Options{}}, vpc::Wire::Options wire = {});
  ~Rig();

  vpc::Wire wire;
  std::unique_ptr<vpc::Machine> m;
  std::unique_ptr<vpc::Bios> bios;
  std::unique_ptr<vpc::PciBus> bus;
  std::vector<std::unique_ptr<vpc::GigNic>> nics;
  std::unique_ptr<vpc::HostStation> peer;
  std::unique_ptr<vpc::Cluster> cl;

  uint16_t io(unsigned i = 0) const;      // I/O base of controller i
  vpc::GigNic& nic(unsigned i = 0) { return *nics.at(i); }
  void run_ns(uint64_t ns);               // lets virtual time pass
  // Each port access costs 1 us; the PC runs in steps of this much.
  uint64_t step_ns = 50000;
  // Runs the interrupt service (claim and service, as the handler does)
  // whenever the controller raises its interrupt, for ns of virtual time.
  void serve_for(uint64_t ns);
  bool irq_pending();                     // the controller's INTA# level, as source & mask shows it

  // The resident heap: linear addresses [heap_base, heap_limit).
  uint32_t heap_base = 0x20000, heap_next = 0x20000, heap_limit = 0x30000;
  uint32_t linear(const void* p) const;

  // Answers of the platform fakes.
  bool lock_fails = false;                // VDS refuses the lock
  uint16_t other_io = 0;                  // another copy drives this I/O base
  bool vector_taken = false;              // the IRQ vector was hooked again
  int hooked_irq = -1;
  unsigned eois = 0;

  // What the chip layer handed the DLI.
  struct Rx {
    Bytes bytes;
    uint8_t flags;
  };
  std::vector<Rx> received;
  std::vector<qarnd::FrameDesc*> sent;    // transmit completions, in order
  std::vector<uint16_t> dli_events;
  std::vector<uint32_t> speeds;
  std::vector<qarnd::FrameDesc*> free_list;  // the DLI's free buffers
  bool repost = true;                     // received buffers go straight back to the ring
  std::function<void()> on_receive;       // runs inside each receive, as the DLI's upcalls do
  std::string console;                    // rt::printf output

  // A transmit buffer from the free list with these bytes.
  qarnd::FrameDesc* frame_with(const Bytes& bytes);
};

extern Rig* g_rig;

// A frame from src to dst of len bytes with EtherType type.
Bytes frame(const vpc::MacAddr& dst, const vpc::MacAddr& src, size_t len, uint16_t type = 0x4258, uint8_t tag = 0);

}  // namespace chiptest
