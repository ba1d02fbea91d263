// The key reader's DOS and BIOS calls.
#include "ui_internal.h"

#include <rt/regs.h>

#include "uiplat.h"

namespace kv::uiplat {

int dos_key_status() {
  rt::Regs r;
  r.ah = 0x0B;
  rt::intr<0x21>(r);
  return r.al != 0;
}

uint8_t dos_read_byte() {
  rt::Regs r;
  r.ah = 0x07;
  rt::intr<0x21>(r);
  return r.al;
}

uint16_t bios_read_key() {
  rt::Regs r;
  r.ah = 0x00;
  rt::intr<0x16>(r);
  return r.ax;
}

}  // namespace kv::uiplat
