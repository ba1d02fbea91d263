// The few machine accesses under the console's drawing layer and the BIOS
// routines: VGA ports, the VGA memory window at A000h, far memory (the ROM
// font, the interrupt vector table), the interrupt flag and the ROM font
// query.
//
// In the DOS build they are inline assembly, forced inline so that every
// routine of the kernel code image carries its own copies and calls nothing
// outside the image. In a host build they are plain declarations that a test
// defines (a fake VGA that records plane writes), so the drawing logic runs
// and is checked on the host.
#pragma once
#include <stdint.h>

#if RT_DOS
#define KV_INLINE inline __attribute__((always_inline))
#else
#define KV_INLINE
#endif

namespace kv::plat {

#if RT_DOS

KV_INLINE void port_out(uint16_t port, uint8_t v) { asm volatile("outb %0, %w1" : : "a"(v), "Nd"(port) : "memory"); }
KV_INLINE uint8_t port_in(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port) : "memory");
  return v;
}

// One byte at seg:off. ES is set for the access and put back, since the
// compiler's string instructions take ES to equal DS.
KV_INLINE uint8_t far_read8(uint16_t seg, uint16_t off) {
  uint8_t v;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovb %%es:(%w2), %0\n\tpopw %%es"
               : "=q"(v)
               : "r"(seg), "b"(off)
               : "memory");
  return v;
}
KV_INLINE uint16_t far_read16(uint16_t seg, uint16_t off) {
  uint16_t v;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tmovw %%es:(%w2), %0\n\tpopw %%es"
               : "=r"(v)
               : "r"(seg), "b"(off)
               : "memory");
  return v;
}
KV_INLINE void far_write8(uint16_t seg, uint16_t off, uint8_t v) {
  asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovb %2, %%es:(%w1)\n\tpopw %%es"
               :
               : "r"(seg), "b"(off), "q"(v)
               : "memory");
}
KV_INLINE void far_write16(uint16_t seg, uint16_t off, uint16_t v) {
  asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovw %2, %%es:(%w1)\n\tpopw %%es"
               :
               : "r"(seg), "b"(off), "r"(v)
               : "memory");
}

// Video memory in segment A000h. A read loads the VGA latches.
KV_INLINE uint8_t vram_read(uint16_t off) { return far_read8(0xA000, off); }
KV_INLINE void vram_write(uint16_t off, uint8_t v) { far_write8(0xA000, off, v); }
// A latch read of a byte and a write of v to it, with one load of ES.
KV_INLINE void vram_latch_write(uint16_t off, uint8_t v) {
  asm volatile("pushw %%es\n\tmovw %w0, %%es\n\tmovb %%es:(%w1), %%ah\n\tmovb %2, %%es:(%w1)\n\tpopw %%es"
               :
               : "r"(uint16_t(0xA000)), "b"(off), "q"(v)
               : "ah", "memory");
}

// FLAGS, interrupts off; and back to the saved FLAGS.
KV_INLINE uint16_t irq_save() {
  uint16_t f;
  asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(f) : : "memory");
  return f;
}
KV_INLINE void irq_restore(uint16_t f) { asm volatile("pushw %0\n\tpopfw" : : "r"(f) : "memory", "cc"); }

// INT 10h AX=1130h BH=06h: the video BIOS's 8x16 font, as segment << 16 |
// offset (ES:BP). This is the one direct interrupt of the drawing layer.
KV_INLINE uint32_t rom_font() {
  uint16_t seg, off;
  asm volatile(
      "pushw %%es\n\tpushw %%bp\n\tmovw $0x1130, %%ax\n\tmovb $6, %%bh\n\tint $0x10\n\t"
      "movw %%es, %%ax\n\tmovw %%bp, %%bx\n\tpopw %%bp\n\tpopw %%es"
      : "=a"(seg), "=b"(off)
      :
      : "ecx", "edx", "memory", "cc");
  return uint32_t(seg) << 16 | off;
}

#else

void port_out(uint16_t port, uint8_t v);
uint8_t port_in(uint16_t port);
uint8_t far_read8(uint16_t seg, uint16_t off);
uint16_t far_read16(uint16_t seg, uint16_t off);
void far_write8(uint16_t seg, uint16_t off, uint8_t v);
void far_write16(uint16_t seg, uint16_t off, uint16_t v);
uint8_t vram_read(uint16_t off);
void vram_write(uint16_t off, uint8_t v);
inline void vram_latch_write(uint16_t off, uint8_t v) {
  vram_read(off);
  vram_write(off, v);
}
uint16_t irq_save();
void irq_restore(uint16_t f);
uint32_t rom_font();

#endif

}  // namespace kv::plat
