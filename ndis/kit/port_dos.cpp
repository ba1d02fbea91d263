// The kit in the driver: the entry handlers of the frames (entries.S) and
// the machine behind kit/port.h.
#include <ndis/call.h>
#include <ndis/irq.h>
#include <ndis/vds.h>
#include <rt/config.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "kit/kit.h"
#include "kit/port.h"

extern "C" {
void kit_isr();

void kit_system_request(rt::Frame* f, const common::SystemRequestArgs* a) { f->ax = kit::system_request(*a); }
void kit_general_requests(rt::Frame* f, const common::GeneralRequestsArgs* a) { f->ax = kit::general_requests(*a); }
uint16_t kit_transmit_chain(const common::TransmitChainArgs* a) { return kit::transmit_chain(*a); }
void kit_transfer_data(rt::Frame* f, const common::TransferDataArgs* a) { f->ax = kit::transfer_data(*a); }
void kit_receive_release(rt::Frame* f, const common::ReceiveReleaseArgs* a) {
  f->ax = kit::receive_release(a->ReqHandle);
}
// IndicationOn/Off leave with the caller's interrupt flag (the frame puts
// the caller's FLAGS back).
void kit_indication_on(rt::Frame* f, const void*) { f->ax = kit::indication_on(); }
void kit_indication_off(rt::Frame* f, const void*) { f->ax = kit::indication_off(); }
bool kit_adapter_isr() { return kit::adapter_isr(); }
}

namespace kit::port {

uint16_t upcall(FarAddr target, const void* args, uint16_t argbytes) { return ndis::call(target, args, argbytes); }

FarAddr far_of(const void* p) { return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }

void copy_from(void* dst, FarAddr src, uint16_t n) { rt::far_copy_in(dst, rt::FarPtr(src.seg, src.off), n); }
void copy_to(FarAddr dst, const void* src, uint16_t n) { rt::far_copy_out(rt::FarPtr(dst.seg, dst.off), src, n); }
uint8_t read8(FarAddr a) { return rt::far_read8(rt::FarPtr(a.seg, a.off)); }
uint16_t read16(FarAddr a) { return rt::far_read16(rt::FarPtr(a.seg, a.off)); }
FarAddr read_far(FarAddr a) {
  uint32_t v = rt::far_read32(rt::FarPtr(a.seg, a.off));
  return FarAddr::of(uint16_t(v >> 16), uint16_t(v));
}
void write16(FarAddr a, uint16_t v) { rt::far_write16(rt::FarPtr(a.seg, a.off), v); }
void write_far(FarAddr a, FarAddr v) { rt::far_write32(rt::FarPtr(a.seg, a.off), uint32_t(v.seg) << 16 | v.off); }


void hook_irq() {
  ndis::irq::hook(kit_adapter_hook, g.irq,
                  FarAddr::of(rt::code_seg(), uint16_t(reinterpret_cast<uintptr_t>(&kit_isr))), true);
}
void send_eoi() { ndis::irq::eoi(kit_adapter_hook.irq); }

uint32_t bios_ticks() { return rt::far_read32(rt::FarPtr(0x40, 0x6C)); }

namespace {
ndis::vds::Dds g_dds[2];
uint8_t g_locks;
}  // namespace

RT_INIT bool lock_area(const void* area, uint16_t size, uint32_t& phys) {
  uint16_t off = uint16_t(uintptr_t(area));
  phys = ndis::vds::physical(rt::data_seg(), off);
  if (!ndis::vds::present()) return true;
  if (g_locks >= 2) return false;
  // A contiguous region without automatic buffer allocation (flag 04h):
  // the chip reaches it by bus-master DMA.
  ndis::vds::Dds& d = g_dds[g_locks];
  if (ndis::vds::lock(d, rt::data_seg(), off, size, ndis::vds::kNoAutoBuffer)) return false;
  ++g_locks;
  phys = d.Physical;
  return true;
}

void say(const char* s) {
  uint16_t n = 0, done;
  while (s[n]) ++n;
  rt::dos::write(rt::dos::kStdout, s, n, done);
}

void unlock_areas() {
  while (g_locks) ndis::vds::unlock(g_dds[--g_locks]);
}

uint8_t* receive_area(uint16_t) { return reinterpret_cast<uint8_t*>(__break); }

namespace {
// Counter 0 latched and read, interrupts off between the latch and the
// second byte (nothing else may read the counter in between).
// Latch counter 0 (command 06h) and read it, low byte first; the bytes are
// gathered in AX directly (this runs twice for every frame sent).
__attribute__((always_inline)) inline uint16_t latch_and_read0() {
  uint16_t v;
  asm volatile(
      "movb $0x06, %%al\n\t"
      "outb %%al, $0x43\n\t"
      "inb $0x40, %%al\n\t"
      "movb %%al, %%ah\n\t"
      "inb $0x40, %%al\n\t"
      "xchgb %%al, %%ah"
      : "=a"(v)
      :
      : "memory");
  return v;
}
__attribute__((always_inline)) inline uint16_t read_counter0() {
  uint16_t f = rt::save_flags();
  rt::cli();
  uint16_t v = latch_and_read0();
  rt::restore_flags(f);
  return v;
}
}  // namespace

uint16_t pit_counter() { return latch_and_read0(); }

void pit_wait(uint16_t counts) {
  uint16_t start = read_counter0();
  for (unsigned guard = 0; guard < 0x10000u; ++guard)
    if (uint16_t(start - read_counter0()) >= counts) return;
}

}  // namespace kit::port
