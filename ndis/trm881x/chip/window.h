// TRM881X chip layer: a run of configuration cycles to the controller,
// inline. Port 0CF8h's value is read once before the run and written back
// once after it, so that other software that uses the ports between two of
// our accesses finds its address as it left it, and a register or
// NIC-memory word costs two cycles and no calls. Interrupts must be off
// for the whole run (every chip-layer function runs so; the functions of
// access.cpp see to it themselves).
#pragma once
#include <stdint.h>

#include <rt/io.h>

#include "chip/chip.h"

namespace trm {

class Window {
 public:
  static constexpr uint16_t kAddressPort = 0x0CF8, kDataPort = 0x0CFC;

  TRM_INLINE explicit Window(const Device& d) : address_(d.cfgAddress), old_(rt::inl(kAddressPort)) {}
  TRM_INLINE ~Window() { rt::outl(kAddressPort, old_); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  TRM_INLINE uint32_t config(uint8_t reg) {
    rt::outl(kAddressPort, address_ | reg);
    return rt::inl(kDataPort);
  }
  TRM_INLINE void config(uint8_t reg, uint32_t v) {
    rt::outl(kAddressPort, address_ | reg);
    rt::outl(kDataPort, v);
  }
  TRM_INLINE uint32_t reg(uint32_t off) { return read_through(CFG_REG_BASE, CFG_REG_DATA, off); }
  TRM_INLINE void reg(uint32_t off, uint32_t v) { write_through(CFG_REG_BASE, CFG_REG_DATA, off, v); }
  // NIC memory without the memory arbiter's check: for a controller whose
  // arbiter stays on (see NicNeedsArbiterCheck).
  TRM_INLINE uint32_t nic(uint32_t addr) { return read_through(CFG_MEM_BASE, CFG_MEM_DATA, addr); }
  TRM_INLINE void nic(uint32_t addr, uint32_t v) { write_through(CFG_MEM_BASE, CFG_MEM_DATA, addr, v); }

 private:
  // A window's base register, then its data register.
  TRM_INLINE uint32_t read_through(uint8_t base, uint8_t data, uint32_t at) {
    config(base, at);
    return config(data);
  }
  TRM_INLINE void write_through(uint8_t base, uint8_t data, uint32_t at, uint32_t v) {
    config(base, at);
    config(data, v);
  }

  uint32_t address_;
  uint32_t old_;
};

// The revision whose NIC-memory accesses turn the memory arbiter on first
// when it is off (ReadNicMemory, WriteNicMemory).
TRM_INLINE bool NicNeedsArbiterCheck(const Device& d) { return d.revision == 0x2002; }

}  // namespace trm
