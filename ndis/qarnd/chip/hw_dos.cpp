// The chip layer's view of the machine in the driver: the BIOS tick count,
// far and physical addresses of the DMA region (locked through VDS when a
// memory manager offers it, else segment x 16 + offset) that holds the
// rings and frame areas, and another copy's DLI.
#include <ndis/vds.h>
#include <rt/config.h>
#include <rt/far.h>
#include <rt/regs.h>

#include "chip/ctx.h"

namespace qarnd::chip::hw {

namespace {
uint16_t g_regionStart;   // offset of the DMA region in our segment
uint32_t g_regionPhys;    // its physical address
ndis::vds::Dds g_dds;
bool g_locked;

uint16_t near_of(const void* p) { return uint16_t(reinterpret_cast<uintptr_t>(p)); }

constexpr uint16_t kBiosData = 0x40, kBiosTicks = 0x6C;   // the BIOS tick count, 0040:006Ch
constexpr uint16_t kDliAdapterInfo = 2;    // DLI function: the adapter information record
constexpr unsigned kInfoSize = 34;         // the bytes of the record it answers
constexpr unsigned kInfoIoBase = 0x16;     // the I/O base (word)
}  // namespace

uint32_t bios_ticks() { return rt::far_read32(rt::FarPtr(kBiosData, kBiosTicks)); }

uint32_t phys(const void* p) { return g_regionPhys + uint16_t(near_of(p) - g_regionStart); }

uint8_t* area(const FrameDesc* f) { return reinterpret_cast<uint8_t*>(uintptr_t(f->data.off)); }

common::FarAddr far_of(void* p) { return common::FarAddr::of(rt::data_seg(), near_of(p)); }

common::FarAddr code_far(void (*fn)()) {
  return common::FarAddr::of(rt::code_seg(), uint16_t(reinterpret_cast<uintptr_t>(fn)));
}

RT_INIT bool map_dma(void* start, void* top, uint32_t& phys, uint32_t& size) {
  uint16_t s = near_of(start);
  size = uint16_t(near_of(top) - s);
  phys = ndis::vds::physical(rt::data_seg(), s);
  if (ndis::vds::present()) {
    if (ndis::vds::lock(g_dds, rt::data_seg(), s, size)) return false;
    g_locked = true;
    phys = g_dds.Physical;
  }
  g_regionStart = s;
  g_regionPhys = phys;
  return true;
}

void unmap_dma() {
  if (!g_locked) return;
  ndis::vds::unlock(g_dds);
  g_locked = false;
}

RT_INIT void idle() { asm volatile("sti\n\thlt" : : : "memory"); }

RT_INIT uint16_t other_copy_io(uint8_t dli) {
  if (!dli) return 0;
  uint8_t info[kInfoSize] = {};
  rt::Regs r;
  r.ax = kDliAdapterInfo;
  r.es = rt::data_seg();
  r.di = near_of(info);
  uint32_t vec = rt::far_read32(rt::FarPtr(0, uint16_t(dli * 4)));
  rt::call_handler(vec, r);
  if (r.ax != 0) return 0;
  return uint16_t(info[kInfoIoBase] | info[kInfoIoBase + 1] << 8);
}

}  // namespace qarnd::chip::hw
