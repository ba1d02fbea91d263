// Port I/O, 8, 16 and 32 bits, and string I/O (insw/outsw, insb/outsb:
// `n` bytes or words between one port and a buffer of our data segment).
//
// Host builds route every access to a hook (see set_port_hooks), so that
// chip-level logic can run against a fake device in a unit test; without a
// hook, reads return all ones and writes go nowhere, as on an empty bus.
#pragma once
#include <stdint.h>

#include <rt/config.h>

namespace rt {

#if RT_DOS

inline uint8_t inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port) : "memory");
  return v;
}
inline uint16_t inw(uint16_t port) {
  uint16_t v;
  asm volatile("inw %w1, %0" : "=a"(v) : "Nd"(port) : "memory");
  return v;
}
inline uint32_t inl(uint16_t port) {
  uint32_t v;
  asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port) : "memory");
  return v;
}
inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %w1" : : "a"(v), "Nd"(port) : "memory"); }
inline void outw(uint16_t port, uint16_t v) { asm volatile("outw %0, %w1" : : "a"(v), "Nd"(port) : "memory"); }
inline void outl(uint16_t port, uint32_t v) { asm volatile("outl %0, %w1" : : "a"(v), "Nd"(port) : "memory"); }
// ES is our data segment in our code (every entry frame loads it).
inline void insb(uint16_t port, void* buf, uint16_t n) {
  asm volatile("cld\n\trep insb" : "+D"(buf), "+c"(n) : "d"(port) : "memory");
}
inline void insw(uint16_t port, void* buf, uint16_t n) {
  asm volatile("cld\n\trep insw" : "+D"(buf), "+c"(n) : "d"(port) : "memory");
}
inline void outsb(uint16_t port, const void* buf, uint16_t n) {
  asm volatile("cld\n\trep outsb" : "+S"(buf), "+c"(n) : "d"(port) : "memory");
}
inline void outsw(uint16_t port, const void* buf, uint16_t n) {
  asm volatile("cld\n\trep outsw" : "+S"(buf), "+c"(n) : "d"(port) : "memory");
}

inline void cli() { asm volatile("cli" : : : "memory"); }
inline void sti() { asm volatile("sti" : : : "memory"); }
// FLAGS now, and back to a saved FLAGS (for a critical section that must
// not turn interrupts on if they were off).
inline uint16_t save_flags() {
  uint16_t f;
  asm volatile("pushfw\n\tpopw %0" : "=r"(f) : : "memory");
  return f;
}
inline void restore_flags(uint16_t f) { asm volatile("pushw %0\n\tpopfw" : : "r"(f) : "memory", "cc"); }

#else

// size is 1, 2 or 4.
using PortRead = uint32_t (*)(void* ctx, uint16_t port, unsigned size);
using PortWrite = void (*)(void* ctx, uint16_t port, unsigned size, uint32_t v);
void set_port_hooks(PortRead rd, PortWrite wr, void* ctx);  // null: no device

uint32_t host_port_read(uint16_t port, unsigned size);
void host_port_write(uint16_t port, unsigned size, uint32_t v);

inline uint8_t inb(uint16_t port) { return uint8_t(host_port_read(port, 1)); }
inline uint16_t inw(uint16_t port) { return uint16_t(host_port_read(port, 2)); }
inline uint32_t inl(uint16_t port) { return host_port_read(port, 4); }
inline void outb(uint16_t port, uint8_t v) { host_port_write(port, 1, v); }
inline void outw(uint16_t port, uint16_t v) { host_port_write(port, 2, v); }
inline void outl(uint16_t port, uint32_t v) { host_port_write(port, 4, v); }
inline void insb(uint16_t port, void* buf, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) static_cast<uint8_t*>(buf)[i] = inb(port);
}
inline void insw(uint16_t port, void* buf, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) {
    const uint16_t w = inw(port);
    static_cast<uint8_t*>(buf)[2 * i] = uint8_t(w);
    static_cast<uint8_t*>(buf)[2 * i + 1] = uint8_t(w >> 8);
  }
}
inline void outsb(uint16_t port, const void* buf, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) outb(port, static_cast<const uint8_t*>(buf)[i]);
}
inline void outsw(uint16_t port, const void* buf, uint16_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(buf);
  for (uint16_t i = 0; i < n; ++i) outw(port, uint16_t(b[2 * i] | b[2 * i + 1] << 8));
}

// The host's model of the interrupt flag, so that host tests see what the
// code does with it: cli and sti clear and set it, save_flags reads it
// (FLAGS bit 9, with bit 1, which is always set), restore_flags takes it
// from bit 9. It starts set, as in a program DOS has just started.
inline bool& host_interrupt_flag() {
  static bool on = true;
  return on;
}
inline void cli() { host_interrupt_flag() = false; }
inline void sti() { host_interrupt_flag() = true; }
inline uint16_t save_flags() { return uint16_t(0x0002 | (host_interrupt_flag() ? 0x0200 : 0)); }
inline void restore_flags(uint16_t f) { host_interrupt_flag() = (f & 0x0200) != 0; }

#endif

}  // namespace rt
