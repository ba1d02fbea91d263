// Far-memory access for the model proofs, through FS (compiled C++ never
// uses FS). `far` is a segment:offset pair, segment in the high half.
#pragma once
#include <stdint.h>

namespace proof {

inline uint16_t far_seg(uint32_t far) { return uint16_t(far >> 16); }

inline uint8_t peek8(uint32_t far, uint16_t off) {
  uint8_t v;
  asm volatile("mov %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(far_seg(far)), "b"(uint16_t(far + off)) : "memory");
  return v;
}
inline uint16_t peek16(uint32_t far, uint16_t off) {
  uint16_t v;
  asm volatile("mov %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(far_seg(far)), "b"(uint16_t(far + off)) : "memory");
  return v;
}
inline uint32_t peek32(uint32_t far, uint16_t off) {
  uint32_t v;
  asm volatile("mov %w1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(v) : "r"(far_seg(far)), "b"(uint16_t(far + off)) : "memory");
  return v;
}
inline void poke8(uint32_t far, uint16_t off, uint8_t v) {
  asm volatile("mov %w0, %%fs\n\tmovb %2, %%fs:(%1)" : : "r"(far_seg(far)), "b"(uint16_t(far + off)), "q"(v) : "memory");
}
inline void poke16(uint32_t far, uint16_t off, uint16_t v) {
  asm volatile("mov %w0, %%fs\n\tmovw %2, %%fs:(%1)" : : "r"(far_seg(far)), "b"(uint16_t(far + off)), "r"(v) : "memory");
}

}  // namespace proof
