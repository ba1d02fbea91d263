// VLNODE / PVRND2 in DOS: the entry frames' handlers, DEVICE OPEN and
// DEVICE CLOSE, far addresses of our data, the upcalls and the
// interrupt line.
#include <common/devhdr.h>
#include <ndis/call.h>
#include <ndis/irq.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "core/vlnode.h"

extern "C" {
ndis::irq::Hook vl_adapter_hook;
void vl_isr();

void vl_system_request(rt::Frame* f, const common::SystemRequestArgs* a) { f->ax = vl::SystemRequest(*a); }
void vl_general_requests(rt::Frame* f, const common::GeneralRequestsArgs* a) { f->ax = vl::GeneralRequests(*a); }
// The lean frames of the frame path: the status in AX, no register record.
uint16_t vl_transmit_chain(const common::TransmitChainArgs* a) { return vl::TransmitChain(*a); }
void vl_transfer_data(rt::Frame* f, const common::TransferDataArgs* a) { f->ax = vl::TransferData(*a); }
void vl_receive_release(rt::Frame* f, const void*) { f->ax = common::NOT_SUPPORTED; }
void vl_indication_on(rt::Frame* f, const void*) { f->ax = vl::IndicationOn(); }
void vl_indication_off(rt::Frame* f, const void*) { f->ax = vl::IndicationOff(); }
bool vl_adapter_isr() { return vl::AdapterIsr(); }

uint16_t dev_request(uint32_t req) { return x4x::DeviceRequest(req, vl::g.devOpen); }
}

namespace vl {

FarAddr FarOf(const void* p) { return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }

uint16_t Upcall(FarAddr target, const void* args, uint16_t n) { return ndis::call(target, args, n); }

void HookAdapterIrq() {
  ndis::irq::hook(vl_adapter_hook, g.irq, FarAddr::of(rt::code_seg(), uint16_t(reinterpret_cast<uintptr_t>(&vl_isr))),
                  false);
  g.hooked = 1;
}

void UnmaskIrq() {
  uint8_t m = rt::inb(vl_adapter_hook.maskPort);
  for (int i = 0; i < 4; ++i) (void)rt::inb(0x61);
  rt::outb(vl_adapter_hook.maskPort, uint8_t(m & ~vl_adapter_hook.maskBit));
}

void Say(const char* s) { x4x::Say(s); }

}  // namespace vl
