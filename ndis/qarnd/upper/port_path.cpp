// The upper edge's calls that every frame makes, built for speed within
// ../frame_path.cpp (the rest of the driver is built for size): the
// transmit buffer, the send and the release through the driver's own DLI,
// the far call into the protocol, the private stacks, the block copy.
#include <ndis/call.h>
#include <rt/config.h>
#include <rt/far.h>
#include <rt/io.h>

#include <core/core.h>
#include <core/dli.h>

#include "upper/port.h"
#include "upper/state.h"

extern "C" {
extern char upper_rx_stack_area[], upper_nd_stack_area[];
void upper_call_on(void (*fn)(), uint32_t top);
}

namespace qarnd::upper::port {

namespace {
inline uint16_t sp_now() {
  uint16_t sp;
  asm volatile("movw %%sp, %0" : "=r"(sp));
  return sp;
}
}  // namespace

QARND_HOT FrameDesc* tx_buffer() {
  const uint16_t flags = rt::save_flags();
  rt::cli();
  FrameDesc* d = qarnd::dli::own_tx_buffer();
  rt::restore_flags(flags);
  return d;
}

QARND_HOT void send(FrameDesc* d, bool giveBack) {
  const uint16_t flags = rt::save_flags();
  rt::cli();
  qarnd::dli::own_send(d, giveBack);
  rt::restore_flags(flags);
}

QARND_HOT void release(FrameDesc* d) { qarnd::dli::own_release(d); }

QARND_HOT uint16_t upcall(common::FarAddr target, const void* args, uint16_t argbytes) {
  return ndis_call(target.to_u32(), args, argbytes);
}

QARND_HOT void on_stack(Stack s, void (*fn)()) {
  char* area = s == RxStack ? upper_rx_stack_area : upper_nd_stack_area;
  const uint16_t lo = uint16_t(uintptr_t(area));
  const uint16_t sp = sp_now();
  if (sp > lo && sp <= uint16_t(lo + kStackSize))
    fn();
  else
    upper_call_on(fn, uint16_t(lo + kStackSize));
}

QARND_HOT void copy(rt::FarPtr dst, rt::FarPtr src, uint16_t n) { qarnd::block_copy(dst, src, n); }

QARND_HOT common::FarAddr data_addr(const void* p) { return common::FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }

}  // namespace qarnd::upper::port
