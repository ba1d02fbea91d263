// DosVgaPort (see vga_dos.h).
#include "cloner/vga/vga_dos.h"

#include "rt/far.h"
#include "rt/io.h"
#include "rt/regs.h"

namespace cloner {

namespace {
constexpr uint16_t kVideoSegment = 0xA000;
}

void DosVgaPort::Out(uint16_t port, uint8_t value) { rt::outb(port, value); }
uint8_t DosVgaPort::In(uint16_t port) { return rt::inb(port); }
uint8_t DosVgaPort::Read(uint16_t offset) { return rt::far_read8(rt::FarPtr(kVideoSegment, offset)); }
void DosVgaPort::Write(uint16_t offset, uint8_t value) { rt::far_write8(rt::FarPtr(kVideoSegment, offset), value); }

uint16_t DosVgaPort::Int10(uint16_t ax, uint16_t bx) {
  rt::Regs r;
  r.ax = ax;
  r.bx = bx;
  rt::intr<0x10>(r);
  return r.ax;
}

}  // namespace cloner
