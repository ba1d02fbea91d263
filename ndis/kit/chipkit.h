// Helpers the chip layers share: the short delay on the 8254, the CRC-32
// of a multicast address, register access on the adapter's I/O base, and
// the bit-banged MII management frames of the ZR4400 and ZR440 chips.
#pragma once
#include <stdint.h>

#include <rt/io.h>

#include "kit/kit.h"
#include "kit/port.h"

namespace kit::chipkit {

// Registers at g.ioBase + offset.
inline uint8_t rd8(uint16_t off) { return rt::inb(uint16_t(g.ioBase + off)); }
inline uint16_t rd16(uint16_t off) { return rt::inw(uint16_t(g.ioBase + off)); }
inline uint32_t rd32(uint16_t off) { return rt::inl(uint16_t(g.ioBase + off)); }
inline void wr8(uint16_t off, uint8_t v) { rt::outb(uint16_t(g.ioBase + off), v); }
inline void wr16(uint16_t off, uint16_t v) { rt::outw(uint16_t(g.ioBase + off), v); }
inline void wr32(uint16_t off, uint32_t v) { rt::outl(uint16_t(g.ioBase + off), v); }

// Waits until 8254 counter 0 has counted down by at least `counts`
// (ShortDelay: 2, about 1.7 microseconds).
inline void pit_wait(uint16_t counts) { port::pit_wait(counts); }
inline void short_delay() { pit_wait(2); }
// Polls until (reg & mask) == want, at most `tries` short delays; answers
// whether it got there.
bool wait16(uint16_t reg, uint16_t mask, uint16_t want, uint32_t tries);
bool wait32(uint16_t reg, uint32_t mask, uint32_t want, uint32_t tries);

// A ring area locked for DMA: the descriptors start on the first 32-byte
// physical boundary in it, the buffers follow them.
struct Ring {
  uint8_t* desc;   // the first descriptor
  uint8_t* buf;    // the first buffer
  uint32_t phys;   // physical address of the first descriptor
  uint32_t phys_of(const void* p) const { return phys + uint32_t(static_cast<const uint8_t*>(p) - desc); }
  uint8_t* buffer(uint8_t i) const { return buf + uint16_t(i * kBufferSize); }
};
// Locks area (size bytes, a static part of the image) and lays out r with
// descBytes of descriptors; false when the lock is refused.
bool lock_ring(uint8_t* area, uint16_t size, uint16_t descBytes, Ring& r);

// The station address as three words at io + off (bytes 0-1, 2-3, 4-5).
void read_station_words(uint16_t io, uint16_t off, uint8_t out[6]);

// CRC-32 (generator 04C11DB7h, preset FFFFFFFFh, each byte least
// significant bit first into the top of the register, no final inversion).
uint32_t hash_multicast(const uint8_t addr[6]);

// MII management on one chip register (bit 0 MDC, bit 1 MDIO, bit 2 the
// driver drives MDIO); each write is followed by a short delay.
struct Mii {
  uint16_t reg;  // 76h on the ZR4400, 5Eh on the ZR440
  uint8_t phy;   // the PHY address found
  bool found;
};
extern Mii g_mii;
// answered: the PHY drove the turn-around bit to 0.
uint16_t mii_read(uint8_t phy, uint8_t reg, bool* answered = nullptr);
void mii_write(uint8_t phy, uint8_t reg, uint16_t v);
inline uint16_t phy_read(uint8_t reg) { return mii_read(g_mii.phy, reg); }
inline void phy_write(uint8_t reg, uint16_t v) { mii_write(g_mii.phy, reg, v); }
// The first address 0-31 whose register 1 answers with neither 0 nor FFFFh.
bool find_phy();

}  // namespace kit::chipkit
