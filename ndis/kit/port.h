// How the kit reaches what lies outside it: the bound protocol (NDIS far
// calls with callee-removed arguments), far memory of the protocol, the
// interrupt flag, the interrupt line, the BIOS data area and DMA memory.
// port_dos.cpp implements these in the driver; host tests supply their
// own, so the upper edge and the chip layers run against a recording
// protocol and fake chips.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>
#include <rt/io.h>

namespace kit::port {

using common::FarAddr;

// A far call into the protocol with its arguments as the callee finds them
// (common::*Args); answers its AX.
uint16_t upcall(FarAddr target, const void* args, uint16_t argbytes);
template <class Args>
inline uint16_t upcall(FarAddr target, const Args& a) {
  return upcall(target, &a, uint16_t(sizeof(Args)));
}

// Our own data as a far address (DS:offset), and its offset alone.
FarAddr far_of(const void* p);
inline uint16_t near_of(const void* p) { return far_of(p).off; }

// Far memory of the caller.
void copy_from(void* dst, FarAddr src, uint16_t n);
void copy_to(FarAddr dst, const void* src, uint16_t n);
uint8_t read8(FarAddr a);
uint16_t read16(FarAddr a);
FarAddr read_far(FarAddr a);
void write16(FarAddr a, uint16_t v);
void write_far(FarAddr a, FarAddr v);

// The interrupt flag: the runtime's own (inline; on the host, its flag
// model).
inline void cli() { rt::cli(); }
inline void sti() { rt::sti(); }
inline uint16_t save_flags() { return rt::save_flags(); }
inline void restore_flags(uint16_t f) { rt::restore_flags(f); }

// The interrupt line of the adapter: hook (Bind), end of interrupt.
void hook_irq();
void send_eoi();

// The BIOS tick count (0040:006Ch), read where it lies: the midnight flag
// beside it is DOS's to consume, not ours.
uint32_t bios_ticks();

// DMA memory: the physical address of a ring area (a static part of the
// resident image). With Virtual DMA Services present the area is locked
// as one contiguous region, once (at load); answers false when they
// refuse, and the load fails. Without them: segment x 16 + offset.
bool lock_area(const void* area, uint16_t size, uint32_t& phys);
// A load that fails after locking gives the regions back.
void unlock_areas();

// The receive ring area: in the driver it lies over the initialisation
// part (which is done with by the time the ring is laid out, see
// load_dos.cpp) and the break address is moved past it; size bytes.
uint8_t* receive_area(uint16_t size);

// Text to standard output (load time: the chip layers' progress lines).
void say(const char* s);

// Waits until 8254 counter 0 has counted down by at least `counts` from
// its value at the call (ShortDelay and the timer counts of the chip
// layers); the distance is taken modulo 2^16, as the counter reloads.
void pit_wait(uint16_t counts);
// 8254 counter 0 as it reads now (it counts down). Interrupts must be off
// (nothing may read the counter between its latch and its second byte).
uint16_t pit_counter();

}  // namespace kit::port
