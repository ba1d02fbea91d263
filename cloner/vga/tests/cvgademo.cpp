// Draws the test picture in mode 12h, writes the four planes to VGA.DMP
// (38,400 bytes each, plane 0 first) and ends, leaving the picture on the
// screen.
#include "cloner/vga/vga_dos.h"
#include "rt/dos.h"
#include "rt/io.h"
#include "scene.h"

extern "C" int dos_main(char*) {
  cloner::DosVgaPort port;
  cloner::Graphics g(port);
  scene::Draw(g);

  uint16_t h;
  if (rt::dos::create("VGA.DMP", 0, h)) return 2;
  for (uint8_t plane = 0; plane < 4; plane++) {
    rt::outb(0x3CE, 4);  // read map select
    rt::outb(0x3CF, plane);
    uint16_t done;
    if (rt::dos::write_far(h, rt::FarPtr(0xA000, 0), 38400, done) || done != 38400) return 3;
  }
  rt::dos::close(h);
  return 0;
}
