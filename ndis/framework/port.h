// How the framework reaches what lies outside it: the bound protocol (NDIS
// far calls), far memory, the interrupt flag, the adapter's interrupt line
// and the BIOS data area. port_dos.cpp implements these in the drivers;
// host tests supply their own (tests/fake_port.cpp).
#pragma once
#include <stdint.h>

#include <common/faraddr.h>
#include <rt/config.h>
#if RT_DOS
#include <ndis/call.h>
#include <ndis/irq.h>
#include <rt/far.h>
#include <rt/io.h>
extern "C" ndis::irq::Hook fw_adapter_hook;
#endif

namespace fw::port {

using common::FarAddr;

// A far call into the protocol (inline in the driver: the NDIS library's
// far call itself, for every frame).
#if RT_DOS
inline uint16_t upcall(FarAddr target, const void* args, uint16_t argbytes) {
  return ndis_call(target.to_u32(), args, argbytes);
}
#else
uint16_t upcall(FarAddr target, const void* args, uint16_t argbytes);
#endif
template <class Args>
inline uint16_t upcall(FarAddr target, const Args& a) {
  return upcall(target, &a, uint16_t(sizeof(Args)));
}

FarAddr far_of(const void* p);

#if RT_DOS
inline void copy_from(void* dst, FarAddr src, uint16_t n) { rt::far_copy_in(dst, rt::FarPtr(src.seg, src.off), n); }
#else
void copy_from(void* dst, FarAddr src, uint16_t n);
#endif
void copy_to(FarAddr dst, const void* src, uint16_t n);
void write16(FarAddr a, uint16_t v);
void write_far(FarAddr a, FarAddr v);
// Reads of the caller's memory (inline in the driver: they run for every
// frame sent).
#if RT_DOS
inline uint8_t read8(FarAddr a) { return rt::far_read8(rt::FarPtr(a.seg, a.off)); }
inline uint16_t read16(FarAddr a) { return rt::far_read16(rt::FarPtr(a.seg, a.off)); }
inline FarAddr read_far(FarAddr a) {
  uint32_t v = rt::far_read32(rt::FarPtr(a.seg, a.off));
  return FarAddr::of(uint16_t(v >> 16), uint16_t(v));
}
// Reads of the caller's memory in one segment; in the driver the segment
// register is loaded once, for a run of reads with nothing else between
// them that loads it (a descriptor read field by field).
struct SegReader {
  explicit SegReader(uint16_t seg) { asm volatile("movw %w0, %%fs" : : "r"(seg) : "memory"); }
  uint16_t read16(uint16_t off) const {
    uint16_t v;
    asm volatile("movw %%fs:(%k1), %0" : "=r"(v) : "r"(uint32_t(off)) : "memory");
    return v;
  }
  FarAddr read_far(uint16_t off) const {
    uint32_t v;
    asm volatile("movl %%fs:(%k1), %0" : "=r"(v) : "r"(uint32_t(off)) : "memory");
    return FarAddr::of(uint16_t(v >> 16), uint16_t(v));
  }
};
// n words (bytes) of the caller's memory to one port (string I/O).
// One string instruction (rep outsw or outsb) from FS:SI.
#define FW_REP_OUTS_FS(insn, port, seg, off, n)                                              \
  asm volatile("movw %w3, %%fs\n\tcld\n\trep " insn " %%fs:(%%si), (%%dx)" : "+S"(off), "+c"(n) \
               : "d"(port), "r"(seg)                                                          \
               : "memory")
inline void out_words(uint16_t port, FarAddr src, uint16_t n) {
  uint32_t off = src.off;
  FW_REP_OUTS_FS("outsw", port, src.seg, off, n);
}
inline void out_bytes(uint16_t port, FarAddr src, uint16_t n) {
  uint32_t off = src.off;
  FW_REP_OUTS_FS("outsb", port, src.seg, off, n);
}
#else
uint8_t read8(FarAddr a);
uint16_t read16(FarAddr a);
FarAddr read_far(FarAddr a);
struct SegReader {
  uint16_t seg;
  explicit SegReader(uint16_t s) : seg(s) {}
  uint16_t read16(uint16_t off) const { return port::read16(FarAddr::of(seg, off)); }
  FarAddr read_far(uint16_t off) const { return port::read_far(FarAddr::of(seg, off)); }
};
void out_words(uint16_t port, FarAddr src, uint16_t n);
void out_bytes(uint16_t port, FarAddr src, uint16_t n);
#endif

// The adapter's interrupt line: hooked at Bind; end of interrupt.
void hook_irq();
#if RT_DOS
// The end of interrupt for the adapter's line (the library's, inline).
inline void send_eoi() { ndis::irq::eoi(fw_adapter_hook.irq); }
#else
void send_eoi();
#endif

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
