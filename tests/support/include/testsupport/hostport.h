// Host stand-ins shared by the network drivers' host tests (each driver's
// tests/fake_port.cpp builds its port.h from them): the caller's far memory
// in rt::host_memory(), far addresses of the driver's own data through a
// small registry of blocks (segment F000h + i, offset 0, in the order they
// were first asked for), the I/O ports of one fake chip, a recorded upcall,
// and the protocol's side of a Bind.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include <common/faraddr.h>
#include <common/ndis.h>
#include <rt/far.h>
#include <rt/io.h>

namespace fake {

using common::FarAddr;

// Where the upcalls go: offsets in the protocol's segment, as the lower
// dispatch table laid out by bind_args names them.
enum : uint16_t { kReqConfirm = 0x10, kXmitConfirm = 0x14, kLookahead = 0x18, kIndComplete = 0x1C, kChain = 0x20, kStatus = 0x24 };
constexpr uint16_t kProtSeg = 0x1000;  // the protocol's CommChar at 1000:0000, its lower dispatch at 1000:0100
constexpr uint16_t kBlockSeg = 0xF000;

// The caller's memory at seg:off.
inline uint8_t* rt_host(uint16_t seg, uint16_t off) { return rt::host_memory() + (uint32_t(seg) << 4) + off; }

// An upcall: where it went and its arguments as the callee found them.
struct Upcall {
  uint16_t which;  // kChain, ...
  std::vector<uint8_t> args;
  std::vector<uint8_t> lookahead;  // ReceiveLookahead, where a fake keeps them: the bytes offered
  template <class A>
  A as() const {
    A a;
    std::memcpy(&a, args.data(), sizeof a);
    return a;
  }
};

// The registry of the driver's own objects that have been given a far
// address (emptied by each fake's reset).
inline std::vector<const uint8_t*>& blocks() {
  static std::vector<const uint8_t*> b;
  return b;
}
// A far address back to a host pointer: one of our blocks, or the caller's
// memory.
inline uint8_t* host(FarAddr a) {
  if (a.seg >= kBlockSeg && size_t(a.seg - kBlockSeg) < blocks().size())
    return const_cast<uint8_t*>(blocks()[a.seg - kBlockSeg]) + a.off;
  return rt_host(a.seg, a.off);
}
// The far address of one of our objects (registered at the first ask).
inline FarAddr block_far_of(const void* p) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  auto& b = blocks();
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] == q) return FarAddr::of(uint16_t(kBlockSeg + i), 0);
  b.push_back(q);
  return FarAddr::of(uint16_t(kBlockSeg + b.size() - 1), 0);
}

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

// The protocol's side of a Bind: its CommChar at kProtSeg:0000 (data
// segment 1234h) and lower dispatch table at kProtSeg:0100, every entry
// one of the targets above (ReceiveChain's only when withChain), laid out
// in the caller's memory; answers the Bind request (our CommChar's address
// goes to kProtSeg:0180).
inline common::SystemRequestArgs bind_args(bool withChain) {
  using namespace common;
  std::memset(rt_host(kProtSeg, 0), 0, 0x200);
  CommChar cc{};
  cc.CcSize = 64;
  cc.CcDataSeg = 0x1234;
  cc.CcLDp = FarAddr::of(kProtSeg, 0x100);
  std::memcpy(rt_host(kProtSeg, 0), &cc, sizeof cc);
  ProtLwrDisp d{};
  d.PldReqConfirm = FarAddr::of(kProtSeg, kReqConfirm);
  d.PldXmitConfirm = FarAddr::of(kProtSeg, kXmitConfirm);
  d.PldRcvLkAhead = FarAddr::of(kProtSeg, kLookahead);
  d.PldIndComplete = FarAddr::of(kProtSeg, kIndComplete);
  if (withChain) d.PldRcvChain = FarAddr::of(kProtSeg, kChain);
  d.PldStatInd = FarAddr::of(kProtSeg, kStatus);
  std::memcpy(rt_host(kProtSeg, 0x100), &d, sizeof d);
  SystemRequestArgs a{};
  a.Opcode = SystemRequestOp::Bind;
  a.Param1 = FarAddr::of(kProtSeg, 0);
  a.Param2 = FarAddr::of(kProtSeg, 0x180);
  return a;
}

}  // namespace fake

// The far-memory functions of a driver's port.h (copy_from, copy_to,
// read8, read16, read_far, write16, write_far) over fake::host, defined in
// the namespace where the macro stands.
#define FAKE_HOST_FAR_MEMORY()                                                                      \
  void copy_from(void* dst, common::FarAddr src, uint16_t n) { std::memcpy(dst, fake::host(src), n); } \
  void copy_to(common::FarAddr dst, const void* src, uint16_t n) { std::memcpy(fake::host(dst), src, n); } \
  uint8_t read8(common::FarAddr a) { return *fake::host(a); }                                     \
  uint16_t read16(common::FarAddr a) {                                                            \
    uint16_t v;                                                                                   \
    std::memcpy(&v, fake::host(a), 2);                                                            \
    return v;                                                                                     \
  }                                                                                               \
  common::FarAddr read_far(common::FarAddr a) {                                                   \
    common::FarAddr v;                                                                            \
    std::memcpy(&v, fake::host(a), 4);                                                            \
    return v;                                                                                     \
  }                                                                                               \
  void write16(common::FarAddr a, uint16_t v) { std::memcpy(fake::host(a), &v, 2); }              \
  void write_far(common::FarAddr a, common::FarAddr v) { std::memcpy(fake::host(a), &v, 4); }
