// Helpers the chip layers share: the short delay on the 8254, the CRC-32
// of a multicast address and the hash table it indexes, register access on
// the adapter's I/O base, the descriptor rings in the image, the station
// address registers, and the EEPROM, receive mode and bit-banged MII
// management of the ZR4400 and ZR440 chips.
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
// The same for N descriptors of type D: the first of them, null when the
// lock is refused.
template <uint8_t N, class D>
D* lock_descriptors(uint8_t* area, uint16_t size, Ring& r) {
  return lock_ring(area, size, uint16_t(N * sizeof(D)), r) ? reinterpret_cast<D*>(r.desc) : nullptr;
}

// Lays out the N receive descriptors d of ring r as a ring (every chip's
// D has nextPhys, next, bufPhys, selfPhys and rbd): each cleared, linked to
// the next by physical and far address, given buffer i with a one-block
// RxBufDesc, its own physical address; then fill(d[i]) sets the chip's own
// fields. The lending bookkeeping starts with every buffer at the chip.
template <uint8_t N, class D, class Fill>
inline void build_receive_ring(D* d, const Ring& r, Fill fill) {
  for (uint8_t i = 0; i < N; ++i) {
    D& e = d[i];
    D& n = d[(i + 1) % N];
    e = D{};
    e.nextPhys = r.phys_of(&n);
    e.next = port::far_of(&n);
    e.bufPhys = r.phys_of(r.buffer(i));
    e.selfPhys = r.phys_of(&e);
    e.rbd.RxDataCount = 1;
    e.rbd.RxDataBlk[0].RxDataPtr = port::far_of(r.buffer(i));
    fill(e);
  }
  ndis::rx::init(g.rx, N);
}
// Locks area for N transmit descriptors of type D (which has next, bufPhys
// and buf) and lays them out: each cleared, linked to the next by far
// address, given buffer i; then fill(d, i) sets the chip's own fields of
// d[i]. Answers the first descriptor, null when the lock is refused.
template <uint8_t N, class D, class Fill>
D* build_transmit_ring(uint8_t* area, uint16_t size, Ring& r, Fill fill) {
  D* d = lock_descriptors<N, D>(area, size, r);
  if (!d) return nullptr;
  for (uint8_t i = 0; i < N; ++i) {
    D& e = d[i];
    e = D{};
    e.next = port::far_of(&d[(i + 1) % N]);
    e.bufPhys = r.phys_of(r.buffer(i));
    e.buf = port::far_of(r.buffer(i));
    fill(d, i);
  }
  return d;
}
// Attaches buffer b of ring r to receive descriptor e and gives e to the
// chip with the status word `armed`.
template <class D>
__attribute__((always_inline)) inline void arm_receive(D& e, const Ring& r, uint8_t b, uint32_t armed) {
  uint8_t* buf = r.buffer(b);
  e.bufPhys = r.phys_of(buf);
  e.rbd.RxDataBlk[0].RxDataPtr = port::far_of(buf);
  e.status = armed;
}
// After a reset of the chip's receiver: the lending bookkeeping starts
// again at the descriptor after the last one indicated, and every
// descriptor of rx the chip holds gets the status word `armed` again.
template <class D>
__attribute__((always_inline)) inline void restart_receive_lending(D* rx, uint32_t armed) {
  ndis::rx::reset(g.rx);
  for (uint8_t k = 0, d = g.rx.current; k < g.rx.armed; ++k, d = ndis::rx::next(g.rx, d)) rx[d].status = armed;
}

// The station address as three words at io + off (bytes 0-1, 2-3, 4-5).
void read_station_words(uint16_t io, uint16_t off, uint8_t out[6]);
// MscCurrStnAdr into the three words at g.ioBase + off.
__attribute__((always_inline)) inline void write_station_words(uint16_t off) {
  const uint8_t* a = t.msc.MscCurrStnAdr;
  for (int i = 0; i < 3; ++i) wr16(uint16_t(off + 2 * i), uint16_t(a[2 * i] | a[2 * i + 1] << 8));
}

// CRC-32 (generator 04C11DB7h, preset FFFFFFFFh, each byte least
// significant bit first into the top of the register, no final inversion).
uint32_t hash_multicast(const uint8_t addr[6]);
// Sets in the 64-bit hash table h (h[0] bits 0-31, h[1] bits 32-63) the
// bit of every address of the multicast list: bits shift .. shift + 5 of
// its CRC.
__attribute__((always_inline)) inline void hash_multicast_list(uint32_t h[2], uint8_t shift) {
  for (uint16_t i = 0; i < mc_count(); ++i) {
    unsigned b = (hash_multicast(mc_addr(i)) >> shift) & 63u;
    h[b >> 5] |= 1u << (b & 31);
  }
}

// The ZR4400's and ZR440's receive-mode byte for a packet filter (the
// same bits on both): directed 11h, broadcast 05h, promiscuous 08h.
inline uint8_t zr_receive_mode(uint16_t filter) {
  return uint8_t(((filter & 1) ? 0x11 : 0) | ((filter & 2) ? 0x05 : 0) | ((filter & 4) ? 0x08 : 0));
}

// The ZR4400's and ZR440's SetPacketFilter: the receive-mode byte for
// filter kept in mode and written to the chip's receive-mode register,
// then the multicast hash programmed again (program_hash).
template <uint16_t rxModeReg, void (&program_hash)()>
__attribute__((always_inline)) inline void zr_set_packet_filter(uint8_t& mode, uint16_t filter) {
  mode = zr_receive_mode(filter);
  wr8(rxModeReg, mode);
  program_hash();
}

// The link handling of the ZR4400 and ZR440 layers, over the chip's own
// link test (up), speed and duplex read (read_speed) and duplex set-up of
// its MAC control and pause hash (apply_duplex). After a reset: a link not
// seen before and up now is read, and a full duplex applied.
template <bool (&up)(), void (&read_speed)(), void (&apply_duplex)()>
__attribute__((always_inline)) inline void zr_link_after_reset() {
  if (!g.linkSeen && up()) {
    g.linkSeen = 1;
    read_speed();
    if (g.duplex == 2) apply_duplex();
  }
}
// On a link interrupt: lost, or back with its speed read again and, when
// the duplex changed, the duplex applied and the hash table programmed.
template <bool (&up)(), void (&read_speed)(), void (&apply_duplex)(), void (&program_hash)()>
__attribute__((always_inline)) inline void zr_link_changed() {
  if (!up()) {
    g.linkSeen = 0;
    return;
  }
  g.linkSeen = 1;
  uint8_t old = g.duplex;
  read_speed();
  if (g.duplex != old) {
    apply_duplex();
    program_hash();
  }
}

// The load-time helpers below are inline in the chip layers' load-time
// functions (a chip layer's load-time code is given back after INIT).

// One EEPROM word of the ZR4400 or ZR440 through its data and control
// registers: the read started, then at most `tries` short delays for the
// busy bit (8000h) to clear; false when it does not.
__attribute__((always_inline)) inline bool zr_read_eeprom_word(uint16_t dataReg, uint16_t ctrlReg, uint8_t addr,
                                                               uint32_t tries, uint16_t& v) {
  wr16(dataReg, 0);
  wr16(ctrlReg, uint16_t(0x0200 | addr));
  if (!wait16(ctrlReg, 0x8000, 0, tries)) return false;
  v = rd16(dataReg);
  return true;
}
// The "Check connecting" line around init_phy (the PHY's set-up, answering
// whether the link is up): "Connected" with g.linkSeen set, or "Not
// connected". Answers what init_phy answered.
template <class InitPhy>
__attribute__((always_inline)) inline bool check_connecting(InitPhy init_phy) {
  port::say("     Check connecting....................");
  if (!init_phy()) {
    port::say("Not connected\r\n");
    return false;
  }
  g.linkSeen = 1;
  port::say("Connected\r\n");
  return true;
}
// A keyword's text against one of its forms, to the letter.
__attribute__((always_inline)) inline bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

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
