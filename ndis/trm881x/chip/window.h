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
  TRM_INLINE uint32_t reg(uint32_t off) {
    config(CFG_REG_BASE, off);
    return config(CFG_REG_DATA);
  }
  TRM_INLINE void reg(uint32_t off, uint32_t v) {
    config(CFG_REG_BASE, off);
    config(CFG_REG_DATA, v);
  }
  // NIC memory without the memory arbiter's check: for a controller whose
  // arbiter stays on (see NicNeedsArbiterCheck).
  TRM_INLINE uint32_t nic(uint32_t addr) {
    config(CFG_MEM_BASE, addr);
    return config(CFG_MEM_DATA);
  }
  TRM_INLINE void nic(uint32_t addr, uint32_t v) {
    config(CFG_MEM_BASE, addr);
    config(CFG_MEM_DATA, v);
  }

 private:
  uint32_t address_;
  uint32_t old_;
};

// The revision whose NIC-memory accesses turn the memory arbiter on first
// when it is off (ReadNicMemory, WriteNicMemory).
TRM_INLINE bool NicNeedsArbiterCheck(const Device& d) { return d.revision == 0x2002; }

}  // namespace trm
