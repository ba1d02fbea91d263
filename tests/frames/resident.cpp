// RESIDENT.COM: a resident program that answers calls on INT 2Fh under the
// multiplex number C7h, and removes itself when run a second time.
//
//   AX = C700h  installation check: AL = FFh, BX = its segment, DX = 5253h
//   AX = C701h  BX = BX * 3, CX = calls answered so far, AL = 0
// Any other AH goes on to the handler that was there before.
//
// First run: hooks INT 2Fh, gives its environment back and stays resident
// with the resident part only (AH=31h): the initialisation code and data
// below lie after the break address and are released.
// Second run: if INT 2Fh still points at the resident copy, puts the old
// vector back, frees the copy and exits 0; if another program hooked INT 2Fh
// after it, unhooking would cut that program off, so it says so, stays and
// exits 1.
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/print.h>
#include <rt/start.h>

extern "C" {
void resident_2f();
rt::FarPtr old_2f;
}

namespace {
constexpr uint8_t kMux = 0xC7;
constexpr uint16_t kSignature = 0x5253;
uint16_t calls;
}  // namespace

extern "C" int h_resident_2f(rt::Frame* f) {
  if (f->ah != kMux) return 1;
  if (f->al == 0x00) {
    f->al = 0xFF;
    f->bx = rt::code_seg();
    f->dx = kSignature;
  } else if (f->al == 0x01) {
    f->bx = uint16_t(f->bx * 3);
    f->cx = ++calls;
    f->al = 0;
  }
  return 0;
}

namespace {

RT_INIT_RODATA const char kInstalled[] = "RESIDENT installed: %u paragraphs kept\n";
RT_INIT_RODATA const char kRemoved[] = "RESIDENT removed\n";
RT_INIT_RODATA const char kHooked[] =
    "RESIDENT cannot be removed: INT 2Fh was hooked by another program after it\n";

// The resident copy's segment, or 0 when there is none.
RT_INIT uint16_t find_resident() {
  rt::Regs r;
  r.ax = uint16_t(kMux << 8);
  rt::intr<0x2F>(r);
  return r.al == 0xFF && r.dx == kSignature ? r.bx : 0;
}

RT_INIT int install() {
  old_2f = rt::dos::get_vector(0x2F);
  rt::dos::set_vector(0x2F, rt::FarPtr(rt::code_seg(), uint16_t(uintptr_t(resident_2f))));
  // The environment is not needed once resident.
  rt::FarPtr env_word(_rt_psp, 0x2C);
  if (uint16_t env = rt::far_read16(env_word)) {
    rt::dos::free(env);
    rt::far_write16(env_word, 0);
  }
  uint16_t paras = uint16_t((uintptr_t(__break) + 15) >> 4);
  rt::printf(kInstalled, paras);
  rt::dos::keep(0, paras);
}

RT_INIT int remove(uint16_t seg) {
  // The copy is this very program, so its handler and its saved vector sit
  // at the same offsets there as here.
  rt::FarPtr ours(seg, uint16_t(uintptr_t(resident_2f)));
  if (!(rt::dos::get_vector(0x2F) == ours)) {
    rt::printf("%s", kHooked);
    return 1;
  }
  rt::FarPtr saved = rt::FarPtr::from_u32(rt::far_read32(rt::FarPtr(seg, uint16_t(uintptr_t(&old_2f)))));
  rt::dos::set_vector(0x2F, saved);
  if (rt::dos::free(seg) != 0) return 2;
  rt::printf("%s", kRemoved);
  return 0;
}

}  // namespace

extern "C" RT_INIT int dos_main(char*) {
  uint16_t seg = find_resident();
  return seg ? remove(seg) : install();
}
