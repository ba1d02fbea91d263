// CRCFRAME.COM: the 21x4x drivers' frame CRC (x4x::Crc32Frame, the routine
// the drivers run) over the bytes of IN.BIN (at most 1,600): for every
// length n below the file's size, a line with the CRC of the n bytes at
// offset 0 and at offset 1 of the buffer, in hex. Exit code 1 without
// IN.BIN.
#include <rt/dos.h>
#include <rt/print.h>

#include "chip/x4x.h"

namespace {
uint8_t g_buf[1600];
}

extern "C" int dos_main(char*) {
  uint16_t h, got = 0;
  if (rt::dos::open("IN.BIN", rt::dos::kRead, h) != 0) {
    rt::printf("IN.BIN not found\n");
    return 1;
  }
  rt::dos::read(h, g_buf, sizeof g_buf, got);
  rt::dos::close(h);
  for (uint16_t n = 0; n < got; ++n)
    rt::printf("%lx %lx\n", static_cast<unsigned long>(x4x::Crc32Frame(g_buf, n)),
               static_cast<unsigned long>(x4x::Crc32Frame(g_buf + 1, n)));
  return 0;
}
