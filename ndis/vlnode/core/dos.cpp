// VLNODE / PVRND2 in DOS: the entry frames' handlers, DEVICE OPEN and
// DEVICE CLOSE, the delays on the 8254 and the BIOS tick count, the BIOS
// teletype output, far addresses of our data, the upcalls and the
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
void vl_transmit_chain(rt::Frame* f, const common::TransmitChainArgs* a) { f->ax = vl::TransmitChain(*a); }
void vl_transfer_data(rt::Frame* f, const common::TransferDataArgs* a) { f->ax = vl::TransferData(*a); }
void vl_receive_release(rt::Frame* f, const void*) { f->ax = common::NOT_SUPPORTED; }
void vl_indication_on(rt::Frame* f, const void*) { f->ax = vl::IndicationOn(); }
void vl_indication_off(rt::Frame* f, const void*) { f->ax = vl::IndicationOff(); }
int vl_adapter_isr(rt::Frame*) { return vl::AdapterIsr() ? 1 : 0; }

// DEVICE OPEN / DEVICE CLOSE, one open at a time; other requests are
// unknown commands.
uint16_t dev_request(uint32_t req) {
  uint8_t cmd = rt::far_read8(rt::FarPtr::from_u32(req) + 2);
  if (cmd == common::DEV_CMD_OPEN) {
    if (vl::g.devOpen) return 0x800C;
    vl::g.devOpen = 1;
    return 0;
  }
  if (cmd == common::DEV_CMD_CLOSE) {
    if (!vl::g.devOpen) return 0x800C;
    vl::g.devOpen = 0;
    return 0;
  }
  return 0x8003;
}
}

namespace {

uint16_t pit() {
  uint16_t f = rt::save_flags();
  rt::cli();
  rt::outb(0x43, 0x06);
  uint8_t lo = rt::inb(0x40);
  uint8_t hi = rt::inb(0x40);
  rt::restore_flags(f);
  return uint16_t(hi << 8 | lo);
}

// Waits until counter 0 has counted down by counts (bounded: a counter
// that does not move ends the wait).
void pit_wait(uint16_t counts) {
  uint16_t start = pit();
  for (uint16_t i = 0; i < 2000; ++i)
    if (uint16_t(start - pit()) >= counts) return;
}

}  // namespace

namespace x4x {
void TinyDelay() { pit_wait(2); }
void ShortDelay() {
  rt::cli();
  pit_wait(4);
  rt::sti();
}
void MiiDelay() {
  rt::cli();
  pit_wait(2);
  rt::sti();
}
void SromDelay() {
  for (int i = 0; i < 10; ++i) pit_wait(2);
}
void TickDelay() {
  rt::sti();
  rt::FarPtr ticks(0x40, 0x6C);
  uint32_t start = rt::far_read32(ticks);
  while (rt::far_read32(ticks) - start < 2) {
  }
}
}  // namespace x4x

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

void Say(const char* s) {
  for (; *s; ++s) {
    rt::Regs r;
    r.ah = 0x0E;
    r.al = uint8_t(*s);
    r.bx = 0x000F;
    rt::intr<0x10>(r);
  }
}

}  // namespace vl
