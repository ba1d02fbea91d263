// The framework in the driver: the entry handlers of the frames
// (entries.S) and the machine behind framework/port.h.
#include <ndis/call.h>
#include <ndis/irq.h>
#include <ndis/timer.h>
#include <rt/config.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/port.h"

extern "C" {
ndis::irq::Hook fw_adapter_hook;
ndis::timer::Hook fw_tick_hook;
void fw_isr();

// These handlers leave their result in the frame's AX, so the caller gets it when the registers
// are restored.
void fw_system_request(rt::Frame* f, const common::SystemRequestArgs* a) { f->ax = fw::system_request(*a); }
void fw_general_requests(rt::Frame* f, const common::GeneralRequestsArgs* a) { f->ax = fw::general_requests(*a); }
// Takes no frame: the status goes back as the plain return value, so the entry code has to carry
// it to the caller itself.
uint16_t fw_transmit_chain(const common::TransmitChainArgs* a) { return fw::chip::TransmitChain(*a); }
void fw_transfer_data(rt::Frame* f, const common::TransferDataArgs* a) { f->ax = fw::chip::TransferData(*a); }
void fw_receive_release(rt::Frame* f, const common::ReceiveReleaseArgs*) { f->ax = fw::receive_release(); }
void fw_indication_on(rt::Frame* f, const void*) { f->ax = fw::indication_on(); }
void fw_indication_off(rt::Frame* f, const void*) { f->ax = fw::indication_off(); }
bool fw_adapter_isr() { return fw::chip::AdapterIsr(); }
int fw_tick_handler(rt::Frame*) {
  ndis::timer::tick(fw_tick_hook, fw::chip::TimerTick);
  return 0;
}
}

namespace fw::port {

// Keeps only the low 16 bits of p as the offset, so p must point into the driver's data segment.
FarAddr far_of(const void* p) { return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }

void copy_to(FarAddr dst, const void* src, uint16_t n) { rt::far_copy_out(rt::FarPtr(dst.seg, dst.off), src, n); }
void write16(FarAddr a, uint16_t v) { rt::far_write16(rt::FarPtr(a.seg, a.off), v); }
// The segment goes in the high word, so memory holds the offset first: B800:0010 is stored as
// B8000010h.
void write_far(FarAddr a, FarAddr v) { rt::far_write32(rt::FarPtr(a.seg, a.off), uint32_t(v.seg) << 16 | v.off); }

// g.irq must already hold the adapter's line when this runs.
void hook_irq() {
  ndis::irq::hook(fw_adapter_hook, g.irq, FarAddr::of(rt::code_seg(), uint16_t(reinterpret_cast<uintptr_t>(&fw_isr))),
                  true);
}

// The count alone ends the text; a zero byte or a '$' is sent like any other character.
void print(const char* s, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) {
    rt::Regs r;
    r.ah = 0x02;
    r.dl = uint8_t(s[i]);
    rt::intr<0x21>(r);
  }
}

// The BIOS sets this count back to zero at midnight, so a later reading can be smaller than an
// earlier one.
uint32_t bios_ticks() { return rt::far_read32(rt::FarPtr(0x40, 0x6C)); }

}  // namespace fw::port

#include <ndis/vds.h>

namespace fw::port {
namespace {
constexpr uint8_t kMaxLocks = 10;
ndis::vds::Dds g_dds[kMaxLocks];
// Entries of g_dds below this count are locked regions; the others are free.
uint8_t g_locks;
}  // namespace

RT_INIT bool lock_dma(const void* area, uint16_t size, uint32_t& phys) {
  uint16_t off = uint16_t(uintptr_t(area));
  // The answer when no VDS is present: 1234:0010 gives 12350h.
  phys = ndis::vds::physical(rt::data_seg(), off);
  if (!ndis::vds::present()) return true;
  // Areas locked by earlier calls stay locked after a refusal until unlock_dma runs. phys is
  // already written by then, so only the return value tells whether it may be used.
  if (g_locks >= kMaxLocks) return false;
  // One contiguous region without a buffer of the VDS's own: the chip
  // reaches it by bus-master DMA.
  ndis::vds::Dds& d = g_dds[g_locks];
  // A nonzero result is a refusal. The entry is then not counted, so unlock_dma will not try to
  // release it.
  if (ndis::vds::lock(d, rt::data_seg(), off, size, ndis::vds::kNoAutoBuffer)) return false;
  ++g_locks;
  // Under a memory manager the linear address may be mapped elsewhere, so the address VDS reports
  // replaces the computed one.
  phys = d.Physical;
  return true;
}

// Releases the last lock first and ends with the count at zero, so a second call does nothing.
RT_INIT void unlock_dma() {
  while (g_locks) ndis::vds::unlock(g_dds[--g_locks]);
}
}  // namespace fw::port
