// QENLAN in DOS: the entry frames' handlers, DEVICE OPEN and DEVICE
// CLOSE, far addresses of our data, the upcalls, the interrupt line and
// the timer tick.
#include <common/devhdr.h>
#include <ndis/call.h>
#include <ndis/irq.h>
#include <ndis/timer.h>
#include <ndis/maclinks.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>

#include "core/qenlan.h"

extern "C" {
ndis::irq::Hook qn_adapter_hook;
ndis::timer::Hook qn_timer_hook;
void qn_isr();
void qn_tick();

void qn_system_request(rt::Frame* f, const common::SystemRequestArgs* a) { f->ax = qn::SystemRequest(*a); }
void qn_general_requests(rt::Frame* f, const common::GeneralRequestsArgs* a) { f->ax = qn::GeneralRequests(*a); }
// The lean frames of the frame path: the status in AX, no register record.
uint16_t qn_transmit_chain(const common::TransmitChainArgs* a) { return qn::TransmitChain(*a); }
void qn_transfer_data(rt::Frame* f, const common::TransferDataArgs* a) { f->ax = qn::TransferData(*a); }
// The driver never lends buffers.
void qn_receive_release(rt::Frame* f, const void*) { f->ax = common::GENERAL_FAILURE; }
void qn_indication_on(rt::Frame* f, const void*) { f->ax = qn::IndicationOn(); }
void qn_indication_off(rt::Frame* f, const void*) { f->ax = qn::IndicationOff(); }
bool qn_adapter_isr() { return qn::AdapterIsr(); }
int qn_tick_handler(rt::Frame*) {
  ndis::timer::tick(qn_timer_hook, qn::TimerWork);
  return 0;
}

uint16_t dev_request(uint32_t req) { return x4x::DeviceRequest(req, qn::g.devOpen); }
}

namespace qn {

FarAddr FarOf(const void* p) { return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }

uint16_t Upcall(FarAddr target, const void* args, uint16_t n) { return ndis::call(target, args, n); }

void HookAdapterIrq() {
  if (g.irqHooked) return;
  x4x::set_csr(x4x::CSR7, 0);
  ndis::irq::hook(qn_adapter_hook, g.irq, ndis::entry_at(rt::code_seg(), qn_isr), false);
  g.irqHooked = 1;
}

void UnhookAdapterIrq() {
  if (g.irqHooked && ndis::irq::unhook(qn_adapter_hook, ndis::entry_at(rt::code_seg(), qn_isr))) g.irqHooked = 0;
}

void UnmaskIrq() {
  uint8_t m = rt::inb(qn_adapter_hook.maskPort);
  asm volatile("nop; nop; nop; nop; nop; nop; nop; nop; nop; nop");
  rt::outb(qn_adapter_hook.maskPort, uint8_t(m & ~qn_adapter_hook.maskBit));
}

void HookTimerTick() {
  g.txWatch = g.rxWatch = 0;
  ndis::timer::hook(qn_timer_hook, 0x08, ndis::entry_at(rt::code_seg(), qn_tick));
  g.timerHooked = 1;
}

void Say(const char* s) { x4x::Say(s); }

}  // namespace qn
