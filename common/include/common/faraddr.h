// A real-mode far address as it is stored in fixed-layout records: a 16-bit
// offset followed by a 16-bit segment (little-endian), 4 bytes in all.
//
// Records shared with DOS, the BIOS and other modules hold far pointers in
// this form on the host as well as in the DOS build, so a record read from
// a disk image or from guest memory has the same bytes everywhere. It is
// never a host pointer; the runtime's far helpers turn it into something
// that can be dereferenced.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace common {

struct __attribute__((packed)) FarAddr {
  uint16_t off;
  uint16_t seg;

  static constexpr FarAddr of(uint16_t s, uint16_t o) { return FarAddr{o, s}; }
  // The 32-bit register form (segment in the high word), as in DX:AX or a
  // doubleword read of the field.
  static constexpr FarAddr from_u32(uint32_t v) { return FarAddr{uint16_t(v), uint16_t(v >> 16)}; }
  constexpr uint32_t to_u32() const { return uint32_t(seg) << 16 | off; }
  // Physical address below 1 MB + 64 KB, as the processor forms it.
  constexpr uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
  constexpr bool is_null() const { return seg == 0 && off == 0; }
  constexpr bool operator==(const FarAddr& o) const { return seg == o.seg && off == o.off; }
};
static_assert(sizeof(FarAddr) == 4);
static_assert(offsetof(FarAddr, off) == 0);
static_assert(offsetof(FarAddr, seg) == 2);

}  // namespace common
