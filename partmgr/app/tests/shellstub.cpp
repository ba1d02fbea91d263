// A command interpreter for the DOS-shell tests (installed as the program
// COMSPEC names): it reports what it found when it started (its command
// tail, the INT 23h and INT 24h vectors, the video mode) and ends at once,
// as a user typing EXIT would.
#include <rt/dos.h>
#include <rt/print.h>
#include <rt/regs.h>

extern "C" int dos_main(char* tail) {
  rt::FarPtr v23 = rt::dos::get_vector(0x23), v24 = rt::dos::get_vector(0x24);
  rt::Regs r;
  r.ah = 0x0F;
  rt::intr<0x10>(r);
  rt::printf("\nshell: tail=[%s] int23=%04X:%04X int24=%04X:%04X mode=%02X\n", tail, v23.seg, v23.off, v24.seg,
             v24.off, r.al);
  return 0;
}
