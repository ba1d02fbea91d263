// The upper edge in the driver: its entry handlers (entries.S), the calls
// into the driver's own DLI and the protocol, the private stacks, and the
// load-time set-up.
#include <ndis/call.h>
#include <ndis/stack.h>
#include <ndis/timer.h>
#include <rt/config.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>

#include <core/core.h>
#include <core/dli.h>

#include "upper/port.h"
#include "upper/state.h"

extern "C" {
void qarnd_dli_entry();  // the DLI (INT 7Ch handler) of this image
extern char upper_rx_stack_area[], upper_nd_stack_area[];
void upper_call_on(void (*fn)(), uint32_t top);
}

namespace qarnd::upper {

namespace {
const char kRxPattern[8] = {'R', 'X', 'S', 'T', 'A', 'C', 'K', ' '};
const char kNdPattern[8] = {'N', 'D', 'S', 'T', 'A', 'C', 'K', ' '};

inline FrameDesc* desc_at(const rt::Frame* f) {
  if (f->es != rt::data_seg()) return nullptr;  // our descriptors are in our segment
  return reinterpret_cast<FrameDesc*>(uintptr_t(f->bx));
}

// The wait loop of TransmitChain without a DLI to ask: how many rounds
// pass within `limit` ticks.
RT_INIT uint32_t measure_rounds(uint8_t limit) {
  if (limit == 0) return 0;
  if (!(rt::save_flags() & rt::flags::IF)) return 0x10000;  // no tick would come
  constexpr uint32_t kCap = 0x400000;
  const uint32_t t0 = port::ticks();
  while (port::ticks() == t0) {
  }  // to the start of a tick (interrupts are on, so it comes)
  const uint32_t start = port::ticks();
  uint32_t rounds = 0;
  g.txWaiting = 1;
  for (;;) {
    if (!g.txWaiting) g.txWaiting = 1;
    if (port::ticks() - start >= limit) break;
    if (++rounds >= kCap) break;
  }
  g.txWaiting = 0;
  return rounds ? rounds : 1;
}
}  // namespace

RT_INIT void init(const Settings& s, uint8_t topology) {
  reset(s, topology);
  ndis::stack::fill(upper_rx_stack_area, port::kStackSize, kRxPattern);
  ndis::stack::fill(upper_nd_stack_area, port::kStackSize, kNdPattern);
  g.txWaitRounds = measure_rounds(g.txWaitTicks);
}

namespace port {

// A DLI function by a near call into the dispatcher, as the DLI's INT 7Ch
// entry makes it: interrupts off for the call, the caller's flag back
// afterwards.
uint16_t dli(DliCall& c) {
  qarnd::dli::Regs r;
  r.ax = c.ax;
  r.bx = c.bx;
  r.cx = c.cx;
  r.dx = c.dx;
  const uint16_t p = uint16_t(uintptr_t(c.ptr));
  switch (c.ax) {
    case Dli::SetStation:
    case Dli::AddMulticast:
    case Dli::DeleteMulticast:
    case Dli::AdapterInfo: r.di = p; break;
    default:
      if (c.ptr) r.bx = p;
      break;
  }
  r.es = rt::data_seg();
  const uint16_t flags = rt::save_flags();
  rt::cli();
  qarnd::dli::dispatch(r);
  rt::restore_flags(flags);
  c.desc = (c.ax == Dli::GetTxBuffer && r.ax == 0 && r.es == rt::data_seg())
               ? reinterpret_cast<FrameDesc*>(uintptr_t(r.bx))
               : nullptr;
  c.ax = r.ax;
  c.cx = r.cx;
  c.dx = r.dx;
  return r.ax;
}

void dli_tick() { qarnd::dli::tick(); }  // the tick's frame has interrupts off

uint32_t ticks() { return rt::far_read32(rt::FarPtr(0x40, 0x6C)); }

common::FarAddr code_addr(void (*fn)()) { return common::FarAddr::of(rt::code_seg(), uint16_t(uintptr_t(fn))); }

}  // namespace port
}  // namespace qarnd::upper

using namespace qarnd::upper;
using qarnd::FrameDesc;

extern "C" {

void upper_system_request(rt::Frame* f, const common::SystemRequestArgs* a) { f->ax = system_request(*a); }
void upper_general_requests(rt::Frame* f, const common::GeneralRequestsArgs* a) { f->ax = general_requests(*a); }
// On the lean frame (once per frame): no register record.
uint16_t upper_transmit_chain(const common::TransmitChainArgs* a) {
  return g.queueing ? queueing_transmit_chain(*a) : transmit_chain(*a);
}
void upper_transfer_data(rt::Frame* f, const common::TransferDataArgs* a) { f->ax = transfer_data(*a); }
// IndicationOn and IndicationOff return with interrupts disabled.
void upper_indication_on(rt::Frame* f, const common::IndicationOnOffArgs*) {
  f->ax = indication_on();
  f->flags &= uint16_t(~rt::flags::IF);
}
void upper_indication_off(rt::Frame* f, const common::IndicationOnOffArgs*) {
  f->ax = indication_off();
  f->flags &= uint16_t(~rt::flags::IF);
}

// CX: 0 receive, 1 feedback, 2 event (entries.S).
void upper_dli_upcall(rt::Frame* f, const void*) {
  if (f->cx == 2) {
    event_callback(f->ax, f->dx);
    f->set_cf(false);
    return;
  }
  FrameDesc* d = desc_at(f);
  const bool taken = d && (f->cx == 0 ? receive_callback(d, f->al) : feedback_callback(d));
  f->set_cf(!taken);
}

int upper_tick_handler(rt::Frame*) {
  ndis::timer::tick(g_tick, tick_work);
  return 0;
}

}  // extern "C"
