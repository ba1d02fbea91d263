// VALMORE's resident frame: the INT 2Fh handler, the device calls into the
// CD-ROM drivers, and the uninstall call.
//
// The handler keeps everything but AH=11h and AH=15h away from the
// redirector, answers the presence check and the private uninstall call
// itself, and runs every other such call through CdDispatch on its own
// stack; a call that is not ours goes on to the previous handler with the
// caller's registers as they were. A call that arrives while one is being
// served (DOS or a driver calling INT 2Fh from inside our work) is passed
// on untouched.
#include <cdredir/cd.h>
#include <rt/frame.h>
#include <rt/start.h>

#include "resident.h"

namespace cd {

extern uint8_t reentry;  // in the PSP, with g and cd_old_2f (frame.S)
static_assert(sizeof(State) == CD_STATE_BYTES);

void CdDeviceCall(const Drive& d, rt::FarPtr req) { cd_device_call(d.strategy.to_u32(), d.interrupt.to_u32(), req.to_u32()); }

uint32_t CdTicks() { return rt::far_read32(rt::FarPtr(0x40, 0x6C)); }

namespace {

// AX=1104h, BX=DADAh: the CDS entries go back to DOS, DOS is told to end
// this copy and continue at the caller's DS:DX with the caller's PSP as
// parent. Refused (the call returns) while another program has hooked
// INT 2Fh after us: unhooking would cut it off.
void CdUninstallCall(rt::Frame* f) {
  if (!cd_vector_ours()) return;
  CdReleaseDrives();
  // Tiny model: the PSP is the code segment (the start code's copy of it
  // lies in memory the stack reuses).
  uint16_t seg = rt::code_seg();
  rt::FarPtr psp(seg, 0);
  rt::far_write16(psp + 0x16, f->cx);
  rt::far_write16(psp + 0x0A, f->dx);
  rt::far_write16(psp + 0x0C, f->ds);
  cd_unload_exit(seg);
}

}  // namespace

}  // namespace cd

extern "C" int CdInt2FHandler(rt::Frame* f) {
  using namespace cd;
  // Only AH=11h and AH=15h outside our own work reach here (cd_int2f).
  if (f->ax == 0x1100) {
    // The word the caller pushed right before the INT lies above the IRET image.
    rt::FarPtr above = f->caller_frame() + 6;
    if (rt::far_read16(above) == 0xDADA) rt::far_write16(above, 0xADAD);
    f->ax = 0x00FF;
    return 0;
  }
  if (f->ax == 0x1104) {
    if (f->bx != 0xDADA) return 1;
    CdUninstallCall(f);
    return 0;
  }
  asm volatile("sti");
  static_assert(offsetof(Call, flags) == offsetof(rt::Frame, flags) && offsetof(Call, es) == offsetof(rt::Frame, es));
  CdDispatch(*reinterpret_cast<Call*>(f));
  // A call that is not ours was left as it came: the frame hands it on.
  return g.pass ? 1 : 0;
}
