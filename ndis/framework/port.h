// How the framework reaches what lies outside it: the bound protocol (NDIS
// far calls), far memory, the interrupt flag, the adapter's interrupt line
// and the BIOS data area. port_dos.cpp implements these in the drivers;
// host tests supply their own (tests/fake_port.cpp).
#pragma once
#include <stdint.h>

#include <common/faraddr.h>

namespace fw::port {

using common::FarAddr;

uint16_t upcall(FarAddr target, const void* args, uint16_t argbytes);
template <class Args>
inline uint16_t upcall(FarAddr target, const Args& a) {
  return upcall(target, &a, uint16_t(sizeof(Args)));
}

FarAddr far_of(const void* p);

void copy_from(void* dst, FarAddr src, uint16_t n);
void copy_to(FarAddr dst, const void* src, uint16_t n);
void write16(FarAddr a, uint16_t v);
void write_far(FarAddr a, FarAddr v);

// The adapter's interrupt line: hooked at Bind; end of interrupt.
void hook_irq();
void send_eoi();

// Text to standard output with DOS function 02h, n characters.
void print(const char* s, uint16_t n);

// The BIOS tick count (0040:006Ch).
uint32_t bios_ticks();

}  // namespace fw::port

namespace fw::port {
// DMA memory: the physical address of a static area of the driver. With
// Virtual DMA Services present the area is locked as one contiguous region
// (answers false when they refuse); without them segment x 16 + offset.
bool lock_dma(const void* area, uint16_t size, uint32_t& phys);
// A load that fails gives the locked regions back.
void unlock_dma();
}  // namespace fw::port
