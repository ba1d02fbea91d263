// PCI BIOS wrappers (see ndis/pci.h).
#include <ndis/pci.h>
#include <rt/regs.h>

namespace ndis::pci {

namespace {

// Wraps the PCI BIOS calls of INT 1Ah: each function loads the registers, bios issues the
// interrupt, and the carry flag alone decides between success and kFail. The find functions answer
// the device address that the read and write functions take.
bool bios(rt::Regs& r) {
  rt::intr<0x1A>(r);
  return !r.cf();
}

rt::Regs config(uint8_t fn, uint16_t addr, uint16_t reg) {
  rt::Regs r;
  r.ax = uint16_t(0xB100 | fn);
  r.bx = addr;
  r.di = reg;
  return r;
}

}  // namespace

uint16_t find_device(uint16_t vendor, uint16_t device, uint16_t index) {
  rt::Regs r;
  r.ax = 0xB102;
  r.cx = device;
  r.dx = vendor;
  r.si = index;
  return bios(r) ? r.bx : kFail;
}

uint16_t find_class(uint32_t classCode, uint16_t index) {
  rt::Regs r;
  r.ax = 0xB103;
  // A class code has 24 bits, so the top byte of ECX is cleared.
  r.ecx = classCode & 0xFFFFFF;
  r.si = index;
  return bios(r) ? r.bx : kFail;
}

uint16_t read8(uint16_t addr, uint16_t reg, uint8_t& v) {
  rt::Regs r = config(0x08, addr, reg);
  if (!bios(r)) return kFail;
  // v is written only on success, so a refused read leaves the caller's value as it was.
  v = r.cl;
  return 0;
}

uint16_t read16(uint16_t addr, uint16_t reg, uint16_t& v) {
  rt::Regs r = config(0x09, addr, reg);
  if (!bios(r)) return kFail;
  v = r.cx;
  return 0;
}

uint16_t read32(uint16_t addr, uint16_t reg, uint32_t& v) {
  rt::Regs r = config(0x0A, addr, reg);
  if (!bios(r)) return kFail;
  v = r.ecx;
  return 0;
}

uint16_t write8(uint16_t addr, uint16_t reg, uint8_t v) {
  rt::Regs r = config(0x0B, addr, reg);
  r.cl = v;
  return bios(r) ? 0 : kFail;
}

uint16_t write16(uint16_t addr, uint16_t reg, uint16_t v) {
  rt::Regs r = config(0x0C, addr, reg);
  r.cx = v;
  return bios(r) ? 0 : kFail;
}

uint16_t write32(uint16_t addr, uint16_t reg, uint32_t v) {
  rt::Regs r = config(0x0D, addr, reg);
  r.ecx = v;
  return bios(r) ? 0 : kFail;
}

}  // namespace ndis::pci
