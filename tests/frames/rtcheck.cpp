// RTCHECK.COM: the runtime's checks in DOS (rtcheck_body.h), then what only
// DOS can answer: the INT and far-call primitives and the command tail.
#include <rt/cmdline.h>
#include <rt/dos.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "rtcheck_body.h"

extern "C" void far_triple();

extern "C" int dos_main(char* tail) {
  uint16_t seg;
  if (rt::dos::alloc(256, seg) != 0) return 2;
  rtcheck::all(rt::FarPtr(seg, 0));
  rt::dos::free(seg);

  // The same call three ways: intr<N>, int86 with the vector at run time,
  // and the saved vector called as an INT would.
  rt::Regs a, b, c;
  a.ax = b.ax = c.ax = 0x3000;
  a.ebx = b.ebx = c.ebx = 0x12340000;
  rt::intr<0x21>(a);
  rt::int86(0x21, b);
  rt::call_handler(rt::dos::get_vector(0x21), c);
  rt::printf("X version %u.%u %u.%u %u.%u\n", a.al, a.ah, b.al, b.ah, c.al, c.ah);

  rt::Regs f;
  f.eax = 14;
  f.ebx = 0xB0B0B0B0;
  f.esi = 0x51515151;
  f.edi = 0xD1D1D1D1;
  f.ebp = 0xBEBEBEBE;
  f.fs = 0x1234;
  f.gs = 0x4321;
  f.es = 0x5678;
  rt::far_call(rt::FarPtr(rt::code_seg(), uint16_t(uintptr_t(far_triple))), f);
  rt::printf("X far_call %lu %08lx %08lx %08lx %08lx %04x %04x %04x %d\n", (unsigned long)f.eax,
             (unsigned long)f.ebx, (unsigned long)f.esi, (unsigned long)f.edi, (unsigned long)f.ebp, f.fs,
             f.gs, f.es, f.ds == rt::data_seg());

  char* argv[8];
  int argc = rt::split_args(tail, argv, 8);
  rt::printf("X args %d", argc);
  for (int i = 0; i < argc && i < 8; ++i) rt::printf(" <%s>", argv[i]);
  rt::puts("");
  return 0;
}
