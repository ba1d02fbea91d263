// Byte, word and dword access to a device's register space made of aligned
// dwords: how the chip models split an access at any offset into the
// dwords it touches.
#pragma once
#include <cstdint>

namespace vpc {

// Reads `size` bytes at `off`: `dword(aligned offset, byte mask)` is called
// once for each dword the access touches (the mask names the bytes read);
// bytes at or above `limit` read 0.
template <class F>
uint32_t read_register_bytes(uint32_t off, unsigned size, uint32_t limit, F&& dword) {
  uint32_t v = 0, have = UINT32_MAX, d = 0;
  for (unsigned k = 0; k < size; ++k) {
    uint32_t a = off + k;
    if (a >= limit) continue;
    if ((a & ~3u) != have) {
      have = a & ~3u;
      uint32_t bytes = 0;
      for (unsigned j = 0; j < size; ++j)
        if (((off + j) & ~3u) == have) bytes |= 0xFFu << (8 * ((off + j) & 3));
      d = dword(have, bytes);
    }
    v |= ((d >> (8 * (a & 3))) & 0xFF) << (8 * k);
  }
  return v;
}

// Writes `size` bytes of `value` at `off`: `dword(aligned offset, value in
// place, byte mask)` is called once for each dword below `limit` touched.
template <class F>
void write_register_bytes(uint32_t off, unsigned size, uint32_t value, uint32_t limit, F&& dword) {
  unsigned k = 0;
  while (k < size) {
    uint32_t base = (off + k) & ~3u, v = 0, bytes = 0;
    for (; k < size && ((off + k) & ~3u) == base; ++k) {
      unsigned sh = 8 * ((off + k) & 3);
      v |= ((value >> (8 * k)) & 0xFF) << sh;
      bytes |= 0xFFu << sh;
    }
    if (base < limit) dword(base, v, bytes);
  }
}

}  // namespace vpc
