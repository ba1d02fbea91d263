// Register access inside the adapter's window, the CRC-32 and the setup
// frame's entries (x4x.h).
#include "x4x.h"

namespace x4x {

Io g_io;

bool in_window(uint16_t off, uint8_t width) { return uint32_t(off) + width <= g_io.window; }

uint32_t reg32(uint16_t off) { return in_window(off, 4) ? rt::inl(uint16_t(g_io.base + off)) : 0; }
void set_reg32(uint16_t off, uint32_t v) {
  if (in_window(off, 4)) rt::outl(uint16_t(g_io.base + off), v);
}
uint16_t reg16(uint16_t off) { return in_window(off, 2) ? rt::inw(uint16_t(g_io.base + off)) : 0; }
void set_reg16(uint16_t off, uint16_t v) {
  if (in_window(off, 2)) rt::outw(uint16_t(g_io.base + off), v);
}
uint8_t reg8(uint16_t off) { return in_window(off, 1) ? rt::inb(uint16_t(g_io.base + off)) : 0; }

uint32_t Crc32(const uint8_t* p, uint16_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint16_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The byte table of the frame CRC, computed by the compiler.
struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      v[i] = c;
    }
  }
};

}  // namespace x4x

// crc_dos.S reads it under this name in the DOS build.
extern "C" {
extern const x4x::CrcTable x4x_crc_table;
constexpr x4x::CrcTable x4x_crc_table;
}

namespace x4x {

#if !RT_DOS
// The host build's Crc32Frame (the DOS build's is crc_dos.S).
uint32_t Crc32Frame(const uint8_t* p, uint16_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t* e = p + n; p != e; ++p) crc = x4x_crc_table.v[uint8_t(crc ^ *p)] ^ (crc >> 8);
  return ~crc;
}
#endif

void PutSetupEntry(uint8_t* frame, uint8_t entry, const uint8_t addr[6], uint16_t high) {
  uint8_t* e = frame + 12 * entry;
  for (int w = 0; w < 3; ++w) {
    e[4 * w] = addr[2 * w];
    e[4 * w + 1] = addr[2 * w + 1];
    e[4 * w + 2] = uint8_t(high);
    e[4 * w + 3] = uint8_t(high >> 8);
  }
}

}  // namespace x4x
