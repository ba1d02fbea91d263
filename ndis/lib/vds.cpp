// VDS wrappers (see ndis/vds.h).
#include <ndis/config.h>
#include <ndis/vds.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/regs.h>

namespace ndis::vds {

NDIS_INIT_ONLY bool present() {
  rt::FarPtr vec(0, 0x4B * 4);
  // A zero vector has no handler to enter, so INT 4Bh is issued only once this and the BIOS data
  // flag pass.
  if (rt::far_read32(vec) == 0) return false;
  if (!(rt::far_read8(rt::FarPtr(0x40, 0x7B)) & 0x20)) return false;
  rt::Regs r;
  r.ax = 0x8102;
  r.dx = 0;
  rt::intr<0x4B>(r);
  return !r.cf();
}

NDIS_INIT_ONLY uint16_t lock(Dds& d, uint16_t seg, uint16_t off, uint32_t size, uint16_t flags) {
  d.RegionSize = size;
  d.Offset = off;
  d.Segment = seg;
  d.BufferId = 0;
  d.Physical = 0;
  rt::Regs r;
  r.ax = 0x8103;
  r.dx = flags;
  r.es = rt::data_seg();
  // Only the offset of d is passed, with ES as the data segment, so d must lie there.
  r.di = uint16_t(uintptr_t(&d));
  rt::intr<0x4B>(r);
  if (!r.cf()) return 0;
  // Zero means success to the caller, so a failure with AL = 0 becomes FFh.
  return r.al ? r.al : 0xFF;
}

uint16_t unlock(Dds& d) {
  rt::Regs r;
  r.ax = 0x8104;
  r.dx = 0;
  r.es = rt::data_seg();
  r.di = uint16_t(uintptr_t(&d));
  rt::intr<0x4B>(r);
  if (!r.cf()) return 0;
  return r.al ? r.al : 0xFF;
}

}  // namespace ndis::vds
