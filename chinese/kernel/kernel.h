// What the kernel's services share: the fixed front of the image (the
// configuration fields the loader wrote, the hook table with the saved old
// vectors), the busy byte, calls of the old vectors and of the drivers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <jq/kernel_config.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/regs.h>
#include <jq/display.h>

namespace jqk {

// The image's first byte: every fixed field is kernel_front[offset].
extern "C" uint8_t kernel_front[];
extern "C" uint8_t kernel_busy;
extern "C" uint8_t serial_quiet;
extern "C" uint16_t last_tick;
extern "C" uint16_t pattern;
extern "C" uint32_t old_vectors[9];
extern "C" uint8_t iret_here[];

// Slots of old_vectors (the hook table's order).
enum Hook : uint8_t { kOld08, kOld09, kOld10, kOld16, kOld21, kOld2F, kOld33, kOld18, kOld7F };

// KernelBusy bits.
constexpr uint8_t kBusyTick = 1, kBusyKeyboard = 2, kBusyVideo = 4;

inline uint8_t& K8(uint16_t off) { return kernel_front[off]; }
inline uint16_t K16(uint16_t off) { return uint16_t(kernel_front[off] | kernel_front[off + 1] << 8); }
inline uint32_t K32(uint16_t off) { return uint32_t(K16(off)) | uint32_t(K16(off + 2)) << 16; }
inline jq::KernelSettings& Settings() {
  return *reinterpret_cast<jq::KernelSettings*>(kernel_front + jq::kcfg::kSettings);
}
// The display driver's kernel entry as a far pointer (segment:offset), 0 when none.
inline uint32_t DisplayEntry() {
  const auto& s = Settings();
  return s.display_entry[1] ? uint32_t(s.display_entry[1]) << 16 | s.display_entry[0] : 0;
}

inline rt::Regs NewRegs() {
  rt::Regs r{};
  r.ds = r.es = rt::data_seg();
  return r;
}
// The old handler of a hooked vector, called as INT (PUSHF + far call).
inline void CallOld(Hook h, rt::Regs& r) { rt_call_handler(old_vectors[h], &r); }
// A DOS call through the saved vector (never through our own hook).
inline void Dos(rt::Regs& r) { CallOld(kOld21, r); }
// The display driver's function `fn` with the other registers of r.
void Driver(uint8_t fn, rt::Regs& r);
uint16_t Driver(uint8_t fn, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0);

// The caller's registers into a call record and back (for calls that the
// kernel hands on with a far call and then answers itself).
rt::Regs RegsOf(const rt::Frame* f);
void BackToFrame(const rt::Regs& r, rt::Frame* f);

inline void EnableInterrupts() { rt::sti(); }
inline void DisableInterrupts() { rt::cli(); }
// FLAGS before interrupts go off, for RestoreFlags.
inline uint16_t SaveFlagsCli() {
  const uint16_t f = rt::save_flags();
  rt::cli();
  return f;
}
inline void RestoreFlags(uint16_t f) { rt::restore_flags(f); }

// BIOS data area.
inline rt::FarPtr Bda(uint16_t off) { return rt::FarPtr(0x40, off); }

// ---- text emulation (text.cpp) ----
extern uint8_t display_state;  // 0 off, 1 on, 2 suspended
// The INT 10h functions other than AH=DBh/FFh; false: the BIOS serves it.
bool EmulateVideo(rt::Frame* f);
// DB18h: on (true) or off.
void SwitchChineseDisplay(bool on);
// Work of one timer tick (the kernel's own stack, bit 0 of KernelBusy set).
void TickWork();
uint8_t RowHeight();

}  // namespace jqk
