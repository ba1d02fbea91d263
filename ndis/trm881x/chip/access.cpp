// TRM881X chip layer: configuration mechanism #1 with the port's old value
// kept, the register and memory windows, firmware commands, and the
// microsecond delay calibrated against the controller's own timer.
#include <rt/config.h>
#include <rt/io.h>

#include "chip/chip.h"
#include "chip/host.h"
#include "chip/window.h"

namespace trm {

namespace {
struct NoInterrupts {
  uint16_t f;
  TRM_INLINE NoInterrupts() : f(rt::save_flags()) { rt::cli(); }
  TRM_INLINE ~NoInterrupts() { rt::restore_flags(f); }
};
}  // namespace

uint32_t g_loopsPerUs = 1;

namespace {
// One access through a window: the window's base register gets `at`, then
// its data register is read, or written with v. With base 0 the access is
// to configuration register `data` itself.
uint32_t window_access(Device& d, uint8_t base, uint32_t at, uint8_t data, bool write, uint32_t v) {
  NoInterrupts n;
  Window w(d);
  if (base) w.config(base, at);
  if (write) {
    w.config(data, v);
    return 0;
  }
  return w.config(data);
}
}  // namespace

uint32_t ReadPciConfig(Device& d, uint8_t reg) { return window_access(d, 0, 0, reg & 0xFC, false, 0); }
void WritePciConfig(Device& d, uint8_t reg, uint32_t v) { window_access(d, 0, 0, reg & 0xFC, true, v); }
uint32_t ReadReg(Device& d, uint32_t off) { return window_access(d, CFG_REG_BASE, off, CFG_REG_DATA, false, 0); }
void WriteReg(Device& d, uint32_t off, uint32_t v) { window_access(d, CFG_REG_BASE, off, CFG_REG_DATA, true, v); }

void SetRegBits(Device& d, uint32_t off, uint32_t bits) { WriteReg(d, off, ReadReg(d, off) | bits); }
void ClearRegBits(Device& d, uint32_t off, uint32_t bits) { WriteReg(d, off, ReadReg(d, off) & ~bits); }

static void arbiter_for_memory(Device& d) {
  if (NicNeedsArbiterCheck(d) && !(ReadReg(d, REG_MEM_ARBITER) & MEM_ARBITER_ENABLE)) MemoryArbiterOn(d);
}

uint32_t ReadNicMemory(Device& d, uint32_t addr) {
  arbiter_for_memory(d);
  return window_access(d, CFG_MEM_BASE, addr, CFG_MEM_DATA, false, 0);
}

void WriteNicMemory(Device& d, uint32_t addr, uint32_t v) {
  arbiter_for_memory(d);
  window_access(d, CFG_MEM_BASE, addr, CFG_MEM_DATA, true, v);
}

void MemoryArbiterOn(Device& d) { SetRegBits(d, REG_MEM_ARBITER, MEM_ARBITER_ENABLE); }

void FirmwareCommand(Device& d, uint32_t command) {
  WriteNicMemory(d, NIC_COMMAND, command);
  SetRegBits(d, REG_RX_CPU_EVENT, CPU_EVENT_COMMAND);
  for (uint16_t i = 0; i < 1000 && (ReadReg(d, REG_RX_CPU_EVENT) & CPU_EVENT_COMMAND); ++i) Delay(1);
}

#if RT_DOS
bool HasTsc() {
  // CPUID exists when the ID flag (EFLAGS bit 21) can be changed.
  uint32_t a, b;
  asm volatile(
      "pushfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl $0x200000, %0\n\t"
      "pushl %0\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %0\n\t"
      "popfl"
      : "=&r"(a), "=&r"(b));
  if (!((a ^ b) & 0x200000)) return false;
  uint32_t eax = 0, ebx, ecx, edx;
  asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
  if (eax < 1) return false;
  eax = 1;
  asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
  return (edx & (1u << 4)) != 0;
}

uint32_t ReadTsc() {
  uint32_t lo, hi;
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return lo;
}

static void delay_loops(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) (void)ReadTsc();
}
#else
bool HasTsc() { return host::g_hasTsc; }
uint32_t ReadTsc() { return ++host::g_tsc; }
static void delay_loops(uint32_t n) {
  if (host::g_delay) host::g_delay(n);
}
#endif

void CalibrateDelay(Device& d) {
  constexpr uint32_t kLoops = 1000000;
  WriteReg(d, REG_MISC_CONFIG, (ReadReg(d, REG_MISC_CONFIG) & ~MISC_PRESCALER_MASK) | MISC_PRESCALER_1US);
  WriteReg(d, REG_TIMER, 0);
  delay_loops(kLoops);
  uint32_t us = ReadReg(d, REG_TIMER);
  // A timer that did not move (or moved more than a second) gives the
  // bounds, never a division by 0 or a delay of no loops at all.
  if (us == 0) us = 1;
  uint32_t per = kLoops / us;
  g_loopsPerUs = per ? per : 1;
}

void Delay(uint32_t us) {
  // At most 0FFFFFFFFh loops: a long wait is split so the product cannot wrap.
  while (us) {
    uint32_t part = us > 1000 ? 1000 : us;
    delay_loops(part * g_loopsPerUs);
    us -= part;
  }
}

}  // namespace trm
