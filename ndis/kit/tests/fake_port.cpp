// The host's kit/port.h (see fake_port.h).
#include "fake_port.h"

#include <cstring>

#include <gtest/gtest.h>
#include <rt/far.h>

#include "kit/kit.h"
#include "kit/port.h"

namespace fake {

Port g;

namespace {
struct Block {
  const uint8_t* base;
};
std::vector<const uint8_t*> g_blocks;
constexpr uint16_t kBlockSeg = 0xF000;
constexpr uint16_t kAreaSeg = 0x3000;
}  // namespace

uint8_t* rt_host(uint16_t seg, uint16_t off) { return rt::host_memory() + (uint32_t(seg) << 4) + off; }

void reset() {
  g = Port{};
  g_blocks.clear();
  rt::host_interrupt_flag() = true;
}

uint8_t* host(FarAddr a) {
  if (a.seg >= kBlockSeg && size_t(a.seg - kBlockSeg) < g_blocks.size())
    return const_cast<uint8_t*>(g_blocks[a.seg - kBlockSeg]) + a.off;
  return rt_host(a.seg, a.off);
}

uint8_t* phys_host(uint32_t phys) {
  uint32_t r = phys - g.physBase;
  uint32_t k = r >> 16;
  if (k == 0) return rt_host(kAreaSeg, uint16_t(r));
  return const_cast<uint8_t*>(g_blocks[k - 1]) + (r & 0xFFFF);
}

uint16_t bind() {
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
  d.PldRcvChain = FarAddr::of(kProtSeg, kChain);
  d.PldStatInd = FarAddr::of(kProtSeg, kStatus);
  std::memcpy(rt_host(kProtSeg, 0x100), &d, sizeof d);
  SystemRequestArgs a{};
  a.Opcode = SystemRequestOp::Bind;
  a.Param1 = FarAddr::of(kProtSeg, 0);
  a.Param2 = FarAddr::of(kProtSeg, 0x180);
  return kit::system_request(a);
}

}  // namespace fake

namespace kit::port {

using fake::g;

uint16_t upcall(FarAddr target, const void* args, uint16_t argbytes) {
  EXPECT_TRUE(rt::host_interrupt_flag()) << "an upcall with interrupts off";
  fake::Upcall u{target.off, std::vector<uint8_t>(static_cast<const uint8_t*>(args), static_cast<const uint8_t*>(args) + argbytes)};
  g.calls.push_back(u);
  if (g.during) g.during(u);
  return g.answer ? g.answer(u) : common::SUCCESS;
}

FarAddr far_of(const void* p) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  const uint8_t* area = fake::rt_host(fake::kAreaSeg, 0);
  if (q >= area && q < area + 0x10000) return FarAddr::of(fake::kAreaSeg, uint16_t(q - area));
  for (size_t i = 0; i < fake::g_blocks.size(); ++i)
    if (fake::g_blocks[i] == q) return FarAddr::of(uint16_t(fake::kBlockSeg + i), 0);
  fake::g_blocks.push_back(q);
  return FarAddr::of(uint16_t(fake::kBlockSeg + fake::g_blocks.size() - 1), 0);
}

void copy_from(void* dst, FarAddr src, uint16_t n) { std::memcpy(dst, fake::host(src), n); }
void copy_to(FarAddr dst, const void* src, uint16_t n) { std::memcpy(fake::host(dst), src, n); }
uint8_t read8(FarAddr a) { return *fake::host(a); }
uint16_t read16(FarAddr a) {
  uint16_t v;
  std::memcpy(&v, fake::host(a), 2);
  return v;
}
FarAddr read_far(FarAddr a) {
  FarAddr v;
  std::memcpy(&v, fake::host(a), 4);
  return v;
}
void write16(FarAddr a, uint16_t v) { std::memcpy(fake::host(a), &v, 2); }
void write_far(FarAddr a, FarAddr v) { std::memcpy(fake::host(a), &v, 4); }


void hook_irq() { ++g.hooks; }
void send_eoi() { ++g.eois; }
uint32_t bios_ticks() { return g.ticks; }

bool lock_area(const void* area, uint16_t, uint32_t& phys) {
  if (g.refuseLock) return false;
  FarAddr a = far_of(area);
  phys = g.physBase + a.off + (a.seg == fake::kAreaSeg ? 0u : uint32_t(a.seg - fake::kBlockSeg + 1) << 16);
  return true;
}

void unlock_areas() {}

uint8_t* receive_area(uint16_t) { return fake::rt_host(fake::kAreaSeg, 0); }

void say(const char* s) { g.said += s; }

uint16_t pit_counter() { return g.pit = uint16_t(g.pit - 3); }

void pit_wait(uint16_t counts) {
  uint16_t start = pit_counter();
  for (unsigned guard = 0; guard < 0x10000u; ++guard)
    if (uint16_t(start - pit_counter()) >= counts) return;
}

}  // namespace kit::port
