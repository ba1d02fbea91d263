// The memory of the 21x4x drivers' upper-edge host tests (VLNODE's and
// QENLAN's): the rings, the buffers and the protocol's memory lie in
// rt::host_memory(), so that far addresses are real segment:offset pairs.
#pragma once
#include <cstdint>

#include <common/faraddr.h>
#include <rt/far.h>

namespace x4xtest {

// The byte at linear address l, and at the far address a.
inline uint8_t* lin(uint32_t l) { return rt::host_memory() + l; }
inline uint8_t* at(common::FarAddr a) { return lin((uint32_t(a.seg) << 4) + a.off); }

// The far address of p (in host memory), its offset below 16.
inline common::FarAddr far_in_host(const void* p) {
  uint32_t l = uint32_t(static_cast<const uint8_t*>(p) - rt::host_memory());
  return common::FarAddr::of(uint16_t(l >> 4), uint16_t(l & 15));
}

}  // namespace x4xtest
