// The host's framework/port.h: a recording protocol behind the upcalls,
// far addresses of our own data through a small registry, the caller's far
// memory in rt::host_memory(), and a settable tick count.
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

enum : uint16_t { kReqConfirm = 0x10, kXmitConfirm = 0x14, kLookahead = 0x18, kIndComplete = 0x1C, kStatus = 0x24 };
constexpr uint16_t kProtSeg = 0x1000;

struct Upcall {
  uint16_t which;
  std::vector<uint8_t> args;
  std::vector<uint8_t> lookahead;  // ReceiveLookahead: the bytes offered
  template <class A>
  A as() const {
    A a;
    std::memcpy(&a, args.data(), sizeof a);
    return a;
  }
};

struct Port {
  std::vector<Upcall> calls;
  std::function<void(const Upcall&)> during;
  std::string printed;
  unsigned eois = 0, hooks = 0;
};
extern Port g;

void reset();
uint8_t* host(FarAddr a);
uint8_t* rt_host(uint16_t seg, uint16_t off);
// Upcalls of one kind.
std::vector<Upcall> calls(uint16_t which);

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

// Lays out a protocol CommChar and lower dispatch table and binds.
uint16_t bind();
// A general request as the protocol makes it.
uint16_t request(uint16_t opcode, uint16_t param1 = 0, FarAddr param2 = {}, uint16_t protId = 1);
// TransmitChain of one frame in one data block (in the caller's memory).
uint16_t transmit(const std::vector<uint8_t>& frame, uint16_t handle);

}  // namespace fake
