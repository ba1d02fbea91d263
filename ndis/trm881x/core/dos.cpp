// TRM881X in DOS: the entry frames' handlers, far addresses of our data,
// the upcalls, the adapter's interrupt line at the 8259 and the timer
// tick.
#include <ndis/call.h>
#include <ndis/irq.h>
#include <ndis/timer.h>
#include <ndis/maclinks.h>
#include <rt/far.h>
#include <rt/dos.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>

#include "core/trm.h"

extern "C" {
ndis::irq::Hook trm_adapter_hook;
ndis::timer::Hook trm_timer_hook;
void trm_isr();
// Far address of the handler that had the line before, copied out of trm_adapter_hook because the
// hook object fills it in only when HookAdapterIrq runs.
extern uint32_t trm_isr_prev;
void trm_tick();

void trm_system_request(rt::Frame* f, const common::SystemRequestArgs* a) { f->ax = trm::DoSystemRequest(*a); }
void trm_general_requests(rt::Frame* f, const common::GeneralRequestsArgs* a) { f->ax = trm::DoGeneralRequests(*a); }
void trm_transfer_data(rt::Frame* f, const common::TransferDataArgs* a) { f->ax = trm::DoTransferData(*a); }
// The driver never indicates with ReceiveChain.
void trm_receive_release(rt::Frame* f, const void*) { f->ax = common::INVALID_FUNCTION; }
void trm_indication_on(rt::Frame* f, const void*) { f->ax = trm::DoIndicationOn(); }
void trm_indication_off(rt::Frame* f, const void*) { f->ax = trm::DoIndicationOff(); }
int trm_tick_handler(rt::Frame*) {
  ndis::timer::tick(trm_timer_hook, trm::TimerWork);
  return 0;
}

// Every request other than INIT.
uint16_t dev_request(uint32_t) { return 0x8003; }
}

namespace trm {

FarAddr FarOf(const void* p) { return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }

uint16_t Upcall(FarAddr target, const void* args, uint16_t n) { return ndis::call(target, args, n); }

// Runs once per hook: irqHooked turns a second call into a no-op, which would otherwise record
// trm_isr as its own predecessor. Interrupts stay off until trm_isr_prev is filled, so trm_isr
// can't be entered while that address is still stale.
void HookAdapterIrq() {
  if (g.irqHooked) return;
  t.msc.MscInterrupt = g_dev.irq;
  uint16_t f = rt::save_flags();
  rt::cli();
  ndis::irq::hook(trm_adapter_hook, g_dev.irq, ndis::entry_at(rt::code_seg(), trm_isr), false);
  trm_isr_prev = trm_adapter_hook.prev.to_u32();
  rt::restore_flags(f);
  g.irqHooked = 1;
}

// Saves the line's mask bit as it was before setting it, for UnmaskAdapterIrq to put back. Calls
// must pair up: a second mask before the unmask would save our own set bit, and the line would
// then stay masked.
void MaskAdapterIrq() {
  uint16_t port = trm_adapter_hook.maskPort;
  uint8_t m = rt::inb(port);
  g.keptMask = uint8_t(m & trm_adapter_hook.maskBit);
  rt::outb(port, uint8_t(m | trm_adapter_hook.maskBit));
  g.flags |= 4;
}

void UnmaskAdapterIrq() {
  uint16_t port = trm_adapter_hook.maskPort;
  uint8_t m = rt::inb(port);
  // ORing keptMask back restores the earlier state instead of forcing the line open: with maskBit
  // 0x08, a port that read 0x08 before masking keeps that bit set.
  rt::outb(port, uint8_t((m & ~trm_adapter_hook.maskBit) | g.keptMask));
  g.flags &= ~4;
}

void EndOfInterrupt() { ndis::irq::eoi(g_dev.irq); }

RT_INIT void HookTimerTick() {
  ndis::timer::hook(trm_timer_hook, 0x08, ndis::entry_at(rt::code_seg(), trm_tick));
  g.timerHooked = 1;
}

void Print(const char* s) {
  while (*s) rt::dos::put_char(*s++);
}

}  // namespace trm
