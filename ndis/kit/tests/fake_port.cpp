// The host's kit/port.h (see fake_port.h).
#include "fake_port.h"

#include <cstring>

#include <gtest/gtest.h>
#include <rt/far.h>

#include "kit/kit.h"
#include "kit/port.h"

namespace fake {

// Stands in for the driver's port layer on the host: upcalls are recorded in g and answered by a
// test's callback, while interrupt hooks, EOIs, ticks and the 8254 become counters and settable
// values in the same g. lock_area turns our areas into made-up physical addresses and phys_host
// turns those back, so a fake chip can follow what the driver wrote. reset() puts back g, the
// registry blocks and the interrupt flag between tests.
Port g;

namespace {
constexpr uint16_t kAreaSeg = 0x3000;
}  // namespace

void reset() {
  g = Port{};
  blocks().clear();
  rt::host_interrupt_flag() = true;
}

uint8_t* phys_host(uint32_t phys) {
  uint32_t r = phys - g.physBase;
  // Window 0 of 64 KB is the receive area, window k is registry block k - 1: with physBase
  // 00300000h, 00320010h gives k = 2, byte 10h of blocks()[1].
  uint32_t k = r >> 16;
  if (k == 0) return rt_host(kAreaSeg, uint16_t(r));
  return const_cast<uint8_t*>(blocks()[k - 1]) + (r & 0xFFFF);
}

uint16_t bind() { return kit::system_request(bind_args(true)); }

}  // namespace fake

namespace kit::port {

using fake::g;

uint16_t upcall(FarAddr target, const void* args, uint16_t argbytes) {
  EXPECT_TRUE(rt::host_interrupt_flag()) << "an upcall with interrupts off";
  fake::Upcall u{target.off, std::vector<uint8_t>(static_cast<const uint8_t*>(args), static_cast<const uint8_t*>(args) + argbytes), {}};
  // Recorded before during runs, so upcalls made from inside it come later in the list.
  g.calls.push_back(u);
  if (g.during) g.during(u);
  return g.answer ? g.answer(u) : common::SUCCESS;
}

FarAddr far_of(const void* p) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  const uint8_t* area = fake::rt_host(fake::kAreaSeg, 0);
  if (q >= area && q < area + 0x10000) return FarAddr::of(fake::kAreaSeg, uint16_t(q - area));
  return fake::block_far_of(p);
}

FAKE_HOST_FAR_MEMORY()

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
  // Each read takes 3 off, so a wait of 20 counts ends at the loop's seventh read (21); the 16-bit
  // difference also holds across the wrap.
  for (unsigned guard = 0; guard < 0x10000u; ++guard)
    if (uint16_t(start - pit_counter()) >= counts) return;
}

}  // namespace kit::port
