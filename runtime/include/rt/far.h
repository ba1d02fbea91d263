// Far memory: segment:offset pointers and the helpers that read, write,
// copy, fill and compare through them.
//
// In the DOS build a FarPtr is an offset and a segment (the layout of a far
// pointer in memory and in DOS structures: offset first), and the helpers
// load FS (and ES for a far destination) explicitly; ES is put back before
// they return, since code built from C++ relies on ES = DS.
//
// In host builds a FarPtr is a plain pointer. FarPtr(seg, off) then points
// into a host buffer that stands for the first megabyte (host_memory()),
// at seg * 16 + off, so code that takes segment values from DOS-like
// tables runs unchanged in a unit test; far_of(p) wraps a host pointer.
//
// Offsets do not wrap: an access must stay within the 64 KB of its segment
// (a real CPU faults past offset FFFFh; the bench reports it in check
// mode). Use normalized() or add_linear() to walk a buffer larger than
// 64 KB. Counts are at most 65536 bytes.
//
// far_copy* move dwords, then the remaining bytes: do not use them on
// memory-mapped devices whose byte accesses have side effects (VGA latches);
// loop over far_read8/far_write8 there.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/config.h>
#include <rt/regs.h>

namespace rt {

#if RT_DOS

struct FarPtr {
  uint16_t off = 0;
  uint16_t seg = 0;

  constexpr FarPtr() = default;
  constexpr FarPtr(uint16_t s, uint16_t o) : off(o), seg(s) {}
  // From the 32-bit form used in registers and DOS tables (segment high).
  static constexpr FarPtr from_u32(uint32_t v) { return FarPtr(uint16_t(v >> 16), uint16_t(v)); }
  constexpr uint32_t to_u32() const { return uint32_t(seg) << 16 | off; }
  constexpr uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
  constexpr bool is_null() const { return seg == 0 && off == 0; }
  // Same segment, offset moved (within the segment).
  constexpr FarPtr operator+(uint16_t d) const { return FarPtr(seg, uint16_t(off + d)); }
  // The same address with the offset below 16.
  constexpr FarPtr normalized() const { return FarPtr(uint16_t(seg + (off >> 4)), off & 15); }
  // n bytes further on, normalized: for walking more than 64 KB.
  constexpr FarPtr add_linear(uint32_t n) const {
    uint32_t l = linear() + n;
    return FarPtr(uint16_t(l >> 4), uint16_t(l & 15));
  }
  constexpr bool operator==(const FarPtr& o) const { return seg == o.seg && off == o.off; }
};
static_assert(sizeof(FarPtr) == 4);

// A near pointer to our data as a far pointer (DS:offset).
inline FarPtr far_of(const void* p) { return FarPtr(data_seg(), uint16_t(uintptr_t(p))); }

// rt/regs.h primitives with a FarPtr target.
inline void far_call(FarPtr target, Regs& r) { rt_far_call(target.to_u32(), &r); }
inline void call_handler(FarPtr target, Regs& r) { rt_call_handler(target.to_u32(), &r); }

inline uint8_t far_read8(FarPtr p) {
  uint8_t v;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(v) : "r"(p.seg), "r"(uint32_t(p.off)) : "memory");
  return v;
}
inline uint16_t far_read16(FarPtr p) {
  uint16_t v;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0" : "=r"(v) : "r"(p.seg), "r"(uint32_t(p.off)) : "memory");
  return v;
}
inline uint32_t far_read32(FarPtr p) {
  uint32_t v;
  asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%k2), %0" : "=r"(v) : "r"(p.seg), "r"(uint32_t(p.off)) : "memory");
  return v;
}
inline void far_write8(FarPtr p, uint8_t v) {
  asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%k1)" : : "r"(p.seg), "r"(uint32_t(p.off)), "q"(v) : "memory");
}
inline void far_write16(FarPtr p, uint16_t v) {
  asm volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%k1)" : : "r"(p.seg), "r"(uint32_t(p.off)), "r"(v) : "memory");
}
inline void far_write32(FarPtr p, uint32_t v) {
  asm volatile("movw %w0, %%fs\n\tmovl %2, %%fs:(%k1)" : : "r"(p.seg), "r"(uint32_t(p.off)), "r"(v) : "memory");
}

#else  // host

struct FarPtr {
  uint8_t* p = nullptr;

  constexpr FarPtr() = default;
  FarPtr(uint16_t s, uint16_t o);  // into host_memory()
  explicit constexpr FarPtr(uint8_t* q) : p(q) {}
  bool is_null() const { return p == nullptr; }
  FarPtr operator+(uint16_t d) const { return FarPtr(p + d); }
  FarPtr normalized() const { return *this; }
  FarPtr add_linear(uint32_t n) const { return FarPtr(p + n); }
  bool operator==(const FarPtr& o) const { return p == o.p; }
};

// The host's stand-in for the first megabyte (plus the 64 KB above it that
// FFFF:FFFF reaches), zero at start.
uint8_t* host_memory();
constexpr size_t kHostMemorySize = 0x110000;

inline FarPtr far_of(const void* p) { return FarPtr(static_cast<uint8_t*>(const_cast<void*>(p))); }

inline uint8_t far_read8(FarPtr p) { return *p.p; }
inline uint16_t far_read16(FarPtr p) { return uint16_t(p.p[0] | p.p[1] << 8); }
inline uint32_t far_read32(FarPtr p) { return far_read16(p) | uint32_t(far_read16(p + 2)) << 16; }
inline void far_write8(FarPtr p, uint8_t v) { *p.p = v; }
inline void far_write16(FarPtr p, uint16_t v) {
  p.p[0] = uint8_t(v);
  p.p[1] = uint8_t(v >> 8);
}
inline void far_write32(FarPtr p, uint32_t v) {
  far_write16(p, uint16_t(v));
  far_write16(p + 2, uint16_t(v >> 16));
}

#endif

// Far to near, near to far, far to far (overlapping ranges are handled, as
// memmove does), fill, and comparisons with the sign of memcmp.
void far_copy_in(void* dst, FarPtr src, size_t n);
void far_copy_out(FarPtr dst, const void* src, size_t n);
void far_copy(FarPtr dst, FarPtr src, size_t n);
void far_fill(FarPtr dst, uint8_t v, size_t n);
int far_compare(FarPtr a, const void* b, size_t n);
int far_compare(FarPtr a, FarPtr b, size_t n);

}  // namespace rt
