// The ring helpers the chip layer's frame path (frame_path.cpp) and the
// rest of its data path (rings.cpp) share: the descriptor's control word as
// the adapter leaves it, ring and FIFO steps, the queue starts, and the
// tests the service makes before it works a ring or the status list.
#pragma once
#include "chip/ctx.h"

namespace qarnd::chip {

RT_ALWAYS_INLINE uint16_t ctl_of(const RingDesc* d) { return *reinterpret_cast<const volatile uint16_t*>(&d->control); }

RT_ALWAYS_INLINE uint16_t advance(const Ring& r, uint16_t i) { return uint16_t(i + 1 == r.count ? 0 : i + 1); }

RT_ALWAYS_INLINE void fifo_push(Ring& r, FrameDesc* f) {
  r.fifo[(r.head + r.held) % kMaxBuffers] = f;
  ++r.held;
}

RT_ALWAYS_INLINE FrameDesc* fifo_pop(Ring& r) {
  FrameDesc* f = r.fifo[r.head];
  r.head = uint8_t((r.head + 1) % kMaxBuffers);
  --r.held;
  return f;
}

// First generation: the queue starts (StartQueues resolved the registers).
RT_ALWAYS_INLINE void start_rx() { wr32(g_ctx.rxStart, QC_START); }

RT_ALWAYS_INLINE void start_tx() { wr32(g_ctx.txStart, QC_START); }

// The oldest frame buffer on a ring is back from the adapter (the test
// the service makes before it works the ring).
RT_ALWAYS_INLINE bool handed_back(const Ring& r) { return r.held && !(ctl_of(&r.first[r.check]) & DC_OWN); }

// Second generation: the adapter has written the status entry at the read
// position (the test the callers make before they walk the list).
RT_ALWAYS_INLINE bool status_waiting() {
  const Context& c = g_ctx;
  if (!c.lists) return false;
  const volatile StatusEntry& e = c.lists->status[c.statusRead];  // written by the adapter
  return e.opcode & SE_VALID;
}
// Second generation: a receive buffer, and a frame, written as list
// elements with the new put index (GEN2.md).
void post_rx2(uint32_t addr);
void post_tx2(uint32_t addr, uint16_t len);

}  // namespace qarnd::chip
