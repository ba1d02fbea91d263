// The host's kit/port.h: a recording protocol behind the upcalls, far
// addresses of our own data through a small registry, the caller's far
// memory in rt::host_memory(), a settable tick count and 8254, and the
// receive area in host memory (segment 3000h) so that buffer offsets are
// real offsets. The interrupt flag is the host runtime's flag model
// (rt::host_interrupt_flag()), which kit/port.h's cli/sti reach.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <common/faraddr.h>
#include <common/ndis.h>
#include <rt/io.h>

namespace fake {

using common::FarAddr;

// The address an upcall went to (the ProtLwrDisp the test handed over at
// Bind names these) and its arguments as the callee found them.
enum : uint16_t { kReqConfirm = 0x10, kXmitConfirm = 0x14, kLookahead = 0x18, kIndComplete = 0x1C, kChain = 0x20, kStatus = 0x24 };
constexpr uint16_t kProtSeg = 0x1000;  // the protocol's CommChar at 1000:0000, its lower dispatch at 1000:0100

struct Upcall {
  uint16_t which;  // kChain, ...
  std::vector<uint8_t> args;
  template <class A>
  A as() const {
    A a;
    std::memcpy(&a, args.data(), sizeof a);
    return a;
  }
};

struct Port {
  std::vector<Upcall> calls;
  std::function<uint16_t(const Upcall&)> answer;  // default SUCCESS
  std::function<void(const Upcall&)> during;      // runs inside the upcall (TransferData, ...)
  std::string said;
  uint32_t ticks = 0;
  uint16_t pit = 0;  // 8254 counter 0: runs down by 3 at every read
  unsigned eois = 0, hooks = 0;
  uint32_t physBase = 0x00300000;  // what the lock answers for the areas
  bool refuseLock = false;
};
extern Port g;

void reset();
// Our far address back to a host pointer (ours, or the caller's memory).
uint8_t* host(FarAddr a);
// The caller's memory at seg:off.
uint8_t* rt_host(uint16_t seg, uint16_t off);
// Routes the I/O ports io .. io + size - 1 to chip.rd(offset, size) and
// chip.wr(offset, size, value); other ports read as all ones.
template <class Chip>
void hook_ports(Chip& chip, uint16_t io, uint16_t size) {
  static uint16_t base, span;
  base = io;
  span = size;
  rt::set_port_hooks(
      [](void* c, uint16_t port, unsigned n) -> uint32_t {
        if (port < base || port >= base + span) return n == 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1;
        return static_cast<Chip*>(c)->rd(uint16_t(port - base), n);
      },
      [](void* c, uint16_t port, unsigned n, uint32_t v) {
        if (port >= base && port < base + span) static_cast<Chip*>(c)->wr(uint16_t(port - base), n, v);
      },
      &chip);
}

// A physical address of our DMA areas back to a host pointer.
uint8_t* phys_host(uint32_t phys);
// Lays out a protocol CommChar and lower dispatch table and binds.
uint16_t bind();

}  // namespace fake
