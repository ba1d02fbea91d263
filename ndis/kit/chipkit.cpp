// Helpers the chip layers share (see kit/chipkit.h).
#include <ndis/config.h>

#include "kit/chipkit.h"
#include "kit/port.h"

namespace kit::chipkit {

// The chip layer must set reg before any MII access, since line and sample go through it. find_phy
// fills in phy and found.
Mii g_mii;

// Looks once more after the last delay, so even zero tries test the register once. Bits of want
// outside mask can never match.
bool wait16(uint16_t reg, uint16_t mask, uint16_t want, uint32_t tries) {
  for (uint32_t i = 0; i < tries; ++i) {
    if ((rd16(reg) & mask) == want) return true;
    short_delay();
  }
  return (rd16(reg) & mask) == want;
}

bool wait32(uint16_t reg, uint32_t mask, uint32_t want, uint32_t tries) {
  for (uint32_t i = 0; i < tries; ++i) {
    if ((rd32(reg) & mask) == want) return true;
    short_delay();
  }
  return (rd32(reg) & mask) == want;
}

// The area needs up to 31 spare bytes for the alignment. On failure r is unchanged.
NDIS_INIT_ONLY bool lock_ring(uint8_t* area, uint16_t size, uint16_t descBytes, Ring& r) {
  uint32_t phys;
  if (!port::lock_area(area, size, phys)) return false;
  // Distance to the next 32-byte boundary: phys 0x12345 gives 27 and a ring at 0x12360; an aligned
  // address gives 0.
  uint32_t up = (32 - (phys & 31)) & 31;
  r.desc = area + up;
  r.phys = phys + up;
  r.buf = r.desc + descBytes;
  return true;
}

NDIS_INIT_ONLY void read_station_words(uint16_t io, uint16_t off, uint8_t out[6]) {
  for (int i = 0; i < 3; ++i) {
    uint16_t w = rt::inw(uint16_t(io + off + 2 * i));
    out[2 * i] = uint8_t(w);
    out[2 * i + 1] = uint8_t(w >> 8);
  }
}

// Bitwise CRC-32, each byte taken low bit first, returned without the final inversion. A group
// address starts with a 1 bit, so the first step only shifts, leaving 0xFFFFFFFE.
uint32_t hash_multicast(const uint8_t a[6]) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 6; ++i) {
    uint8_t b = a[i];
    for (int k = 0; k < 8; ++k, b >>= 1) {
      uint32_t fb = (crc >> 31) ^ (b & 1u);
      crc <<= 1;
      if (fb) crc ^= 0x04C11DB7u;
    }
  }
  return crc;
}

namespace {

void line(uint8_t v) {
  wr8(g_mii.reg, v);
  short_delay();
}
// Bit 2 drives the data line, bit 1 is the data and bit 0 the clock. Data is set up with the clock
// low, then held as it rises: a one is written as 6, 7.
void send_bit(unsigned b) {
  line(uint8_t(4 | (b ? 2 : 0)));
  line(uint8_t(5 | (b ? 2 : 0)));
}
void send_bits(uint32_t v, unsigned n) {
  while (n--) send_bit(v >> n & 1u);
}
// Clocks once with the data line undriven, so that the PHY can drive it.
void release_clock() {
  line(0);
  line(1);
}
unsigned sample() { return rd8(g_mii.reg) >> 1 & 1u; }
void preamble() { send_bits(0xFFFFFFFFu, 32); }

}  // namespace

// The value is returned even when no PHY answers; only answered, which may be null, tells the
// difference.
uint16_t mii_read(uint8_t phy, uint8_t reg, bool* answered) {
  preamble();
  // Start 01, read 10, then both addresses: PHY 1, register 1 sends 0x1821.
  send_bits(uint32_t(0x6u) << 10 | uint32_t(phy & 31) << 5 | (reg & 31), 14);
  release_clock();
  // An answering PHY pulls the line low here, ahead of its 16 data bits.
  bool ok = sample() == 0;
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i) {
    line(0);
    line(1);
    v = uint16_t(v << 1 | sample());
  }
  release_clock();
  release_clock();
  release_clock();
  line(0);
  if (answered) *answered = ok;
  return v;
}

void mii_write(uint8_t phy, uint8_t reg, uint16_t v) {
  preamble();
  // The whole frame in one go, turnaround 10 included: PHY 1, register 0, value 0x1200 sends
  // 0x50821200.
  send_bits(uint32_t(0x5u) << 28 | uint32_t(phy & 31) << 23 | uint32_t(reg & 31) << 18 | 0x2u << 16 | v, 32);
  release_clock();
  release_clock();
  release_clock();
  line(0);
}

bool find_phy() {
  for (uint8_t a = 0; a < 32; ++a) {
    bool ok = false;
    uint16_t v = mii_read(a, 1, &ok);
    // Status register 1 reading all zeros or all ones is taken as no PHY; the lowest address that
    // passes wins.
    if (ok && v != 0 && v != 0xFFFF) {
      g_mii.phy = a;
      g_mii.found = true;
      return true;
    }
  }
  g_mii.found = false;
  return false;
}

}  // namespace kit::chipkit
