// Opens the PROOF$ device by name (AH=3Dh), reads its IOCTL INPUT answer
// (AX=4402h) twice and prints both; exit code 0, or 1-3 for the call that
// failed.
#include "dosio.h"

namespace {

struct Result {
  unsigned short ax;
  bool carry;
};

Result dos(unsigned short ax, unsigned short bx, unsigned short cx, const void* dx) {
  Result r;
  asm volatile("int $0x21\n\tsetc %1" : "=a"(r.ax), "=qm"(r.carry), "+b"(bx), "+c"(cx) : "a"(ax), "d"(dx) : "memory", "cc");
  return r;
}

}  // namespace

extern "C" int dos_main(char*) {
  Result h = dos(0x3d02, 0, 0, "PROOF$");
  if (h.carry) {
    proof::put("open failed\r\n");
    return 1;
  }
  for (int i = 0; i < 2; ++i) {
    char buf[64] = {};
    Result r = dos(0x4402, h.ax, sizeof buf - 1, buf);
    if (r.carry) {
      proof::put("ioctl failed\r\n");
      return 2;
    }
    buf[r.ax] = 0;
    proof::put(buf);
    proof::put("\r\n");
  }
  if (dos(0x3e00, h.ax, 0, nullptr).carry) return 3;
  return 0;
}
