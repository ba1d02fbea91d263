// DosVgaPort (see vga_dos.h).
#include "cloner/vga/vga_dos.h"

#include "rt/far.h"
#include "rt/io.h"
#include "rt/regs.h"

namespace cloner {

namespace {
// Mode 12h shows 480 rows of 80 bytes, 38,400 in all, so a 16-bit offset from this segment reaches
// the whole screen.
constexpr uint16_t kVideoSegment = 0xA000;
}

void DosVgaPort::Out(uint16_t port, uint8_t value) { rt::outb(port, value); }
uint8_t DosVgaPort::In(uint16_t port) { return rt::inb(port); }
uint8_t DosVgaPort::Read(uint16_t offset) { return rt::far_read8(rt::FarPtr(kVideoSegment, offset)); }
void DosVgaPort::Write(uint16_t offset, uint8_t value) { rt::far_write8(rt::FarPtr(kVideoSegment, offset), value); }

// Stores of the same value only (dwords, then bytes): no latch is needed.
void DosVgaPort::Fill(uint16_t offset, uint8_t value, uint16_t count) {
  rt::far_fill(rt::FarPtr(kVideoSegment, offset), value, count);
}

// The read must reach the VGA (it loads the latches), hence the asm.
void DosVgaPort::Merge(uint16_t offset, uint8_t value) {
  uint8_t latch;
  // The early clobber on latch keeps it out of the registers holding the offset and the value,
  // which are still needed after the read.
  asm volatile(
      "movw %w[seg], %%fs\n\t"
      "movb %%fs:(%k[off]), %[latch]\n\t"
      "movb %[v], %%fs:(%k[off])"
      : [latch] "=&q"(latch)
      : [seg] "r"(kVideoSegment), [off] "r"(uint32_t(offset)), [v] "q"(value)
      : "memory");
}

void DosVgaPort::MergeRun(uint16_t offset, uint8_t value, uint16_t count, uint16_t step) {
  // The loop below tests its counter only after a pass, so a count of 0 would wrap to FFFFFFFFh
  // and keep writing.
  if (!count) return;
  uint32_t off = offset, n = count;
  uint8_t latch;
  // The 16-bit add leaves the upper half of off at zero, so offsets wrap inside the segment as in
  // the base class: FFF0h + 80 gives 0040h.
  asm volatile(
      "movw %w[seg], %%fs\n"
      "1:\n\t"
      "movb %%fs:(%k[off]), %[latch]\n\t"
      "movb %[v], %%fs:(%k[off])\n\t"
      "addw %w[step], %w[off]\n\t"
      "decl %k[n]\n\t"
      "jnz 1b"
      : [off] "+r"(off), [n] "+r"(n), [latch] "=&q"(latch)
      : [seg] "r"(kVideoSegment), [v] "q"(value), [step] "r"(step)
      : "memory", "cc");
}

// Only AX goes back to the caller; whatever else the BIOS answers in r is dropped.
uint16_t DosVgaPort::Int10(uint16_t ax, uint16_t bx) {
  rt::Regs r;
  r.ax = ax;
  r.bx = bx;
  rt::intr<0x10>(r);
  return r.ax;
}

}  // namespace cloner
