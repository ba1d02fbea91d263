// A small DP8390 card for the host tests of the NE2000-type chip layer:
// pages, remote DMA over a PROM and card memory, the receive ring with
// its headers, a transmitter, and the faults the tests need.
#pragma once
#include <cstdint>
#include <vector>

// Answers a driver's port accesses as the card would: rd and wr take an offset from the I/O base
// and a width in bytes, and the top two bits of cr choose the register page behind the offsets
// below 0x10. Reads and writes of the data port at 0x10 share rsar and rbcr, and set isr bit 0x40
// when the count is at zero. A test plays the wire with receive, which stores a frame in the ring
// from page curr on, and finds transmitted frames in sent. The driver must have programmed pstart,
// pstop and curr before receive is called.
struct FakeNe {
  uint8_t mem[0x10000] = {};
  uint8_t prom[32] = {};
  bool wordWide = false;
  int badCell = -1;     // a card address that reads back changed
  bool stuck = false;   // the transmitter never finishes
  bool aborts = false;  // every transmit ends aborted
  uint8_t cr = 0x21, pstart = 0, pstop = 0, bnry = 0, tpsr = 0, tsr = 0, isr = 0, rcr = 0, tcr = 0, dcr = 0, imr = 0, curr = 0;
  uint8_t par[6] = {}, mar[8] = {};
  uint16_t tbcr = 0, rsar = 0, rbcr = 0;
  std::vector<std::vector<uint8_t>> sent;

  explicit FakeNe(bool word, const uint8_t mac[6]) : wordWide(word) {
    // Each address byte is stored twice, so mac[1] sits at offsets 2 and 3, and a reader of single
    // bytes has to take every second one.
    for (int i = 0; i < 16; ++i) prom[2 * i] = prom[2 * i + 1] = i < 6 ? mac[i] : 0;
    // On a byte-wide card these four bytes stay zero; the PROM is where a driver can see the
    // width.
    if (word) prom[28] = prom[29] = prom[30] = prom[31] = 'W';
  }
  uint8_t page() const { return cr >> 6; }
  uint8_t card_read(uint16_t a) {
    if (a < 32) return prom[a];
    // A write to this range lands in mem but cannot be read back through the data port.
    if (a < 0x4000) return 0xFF;
    // The bit is flipped on reading alone and the stored byte stays right, so setting badCell back
    // to -1 heals the cell.
    return int(a) == badCell ? uint8_t(mem[a] ^ 0x10) : mem[a];
  }
  uint32_t rd(uint16_t off, unsigned n) {
    if (off == 0x10) {
      uint32_t v = 0;
      for (unsigned i = 0; i < n; ++i) {
        // The first byte goes into the low bits: 0x34 followed by 0x12 reads as the word 0x1234.
        v |= uint32_t(card_read(rsar)) << (8 * i);
        ++rsar;
        // The count stops at zero instead of wrapping to 0xFFFF.
        if (rbcr) --rbcr;
      }
      if (!rbcr) isr |= 0x40;
      return v;
    }
    if (off == 0x1F) {
      isr |= 0x80;
      return 0;
    }
    if (off == 0) return cr;
    switch (page()) {
      case 0:
        switch (off) {
          case 3: return bnry;
          case 4: return tsr;
          case 7: return isr;
          case 0x0D: case 0x0E: case 0x0F: return 0;
        }
        return 0xFF;
      case 1:
        if (off >= 1 && off <= 6) return par[off - 1];
        if (off == 7) return curr;
        if (off >= 8) return mar[off - 8];
        return 0xFF;
      default:
        if (off == 1) return pstart;
        if (off == 2) return pstop;
        return 0xFF;
    }
  }
  void wr(uint16_t off, unsigned n, uint32_t v) {
    if (off == 0x10) {
      for (unsigned i = 0; i < n; ++i) {
        mem[rsar++] = uint8_t(v >> (8 * i));
        if (rbcr) --rbcr;
      }
      if (!rbcr) isr |= 0x40;
      return;
    }
    if (off == 0x1F) return;
    uint8_t b = uint8_t(v);
    if (off == 0) {
      if (b & 0x01) isr |= 0x80;
      if (b & 0x04) {
        // A stuck card records no frame and leaves tsr and isr as they were, yet the transmit bit
        // still drops out of cr below; the missing isr bit is the sign to look for.
        if (!stuck) {
          sent.emplace_back(mem + (tpsr << 8), mem + (tpsr << 8) + tbcr);
          tsr = aborts ? 0x08 : 0x01;
          isr |= aborts ? 0x08 : 0x02;
        }
        b = uint8_t(b & ~0x04);
        b |= 0x02;
      }
      cr = b;
      return;
    }
    switch (page()) {
      case 0:
        switch (off) {
          case 1: pstart = b; break;
          case 2: pstop = b; break;
          case 3: bnry = b; break;
          case 4: tpsr = b; break;
          case 5: tbcr = uint16_t((tbcr & 0xFF00) | b); break;
          case 6: tbcr = uint16_t((tbcr & 0xFF) | b << 8); break;
          // Writing a one clears that bit: 0x43 written with 0x01 leaves 0x42.
          case 7: isr = uint8_t(isr & ~b); break;
          case 8: rsar = uint16_t((rsar & 0xFF00) | b); break;
          case 9: rsar = uint16_t((rsar & 0xFF) | b << 8); break;
          case 0x0A: rbcr = uint16_t((rbcr & 0xFF00) | b); break;
          case 0x0B: rbcr = uint16_t((rbcr & 0xFF) | b << 8); break;
          case 0x0C: rcr = b; break;
          case 0x0D: tcr = b; break;
          case 0x0E: dcr = b; break;
          case 0x0F: imr = b; break;
        }
        break;
      case 1:
        if (off >= 1 && off <= 6) par[off - 1] = b;
        if (off == 7) curr = b;
        if (off >= 8) mar[off - 8] = b;
        break;
      default:
        break;
    }
  }
  // A frame arrives: header, frame and a 4-byte FCS, which the count covers.
  void receive(const std::vector<uint8_t>& frame, int forceNext = -1) {
    uint16_t count = uint16_t(4 + frame.size() + 4);
    uint8_t start = curr;
    // Rounds up to whole 256-byte pages: 200 bytes make a count of 208 and one page, 600 bytes
    // make 608 and three pages.
    uint8_t pages = uint8_t((count + 255) >> 8);
    uint8_t next = uint8_t(start + pages);
    // With a ring of 0x4C to 0x60, three pages from 0x5E give 0x61, which becomes 0x4D.
    if (next >= pstop) next = uint8_t(next - (pstop - pstart));
    uint16_t a = uint16_t(start << 8);
    auto put = [&](uint8_t v) {
      mem[a++] = v;
      if (a == uint16_t(pstop << 8)) a = uint16_t(pstart << 8);
    };
    put(0x01);
    // A forced value changes just the link in the header; curr still moves to the true next page,
    // as it does when a header is damaged in card memory.
    put(uint8_t(forceNext >= 0 ? forceNext : next));
    put(uint8_t(count));
    put(uint8_t(count >> 8));
    for (uint8_t v : frame) put(v);
    for (int i = 0; i < 4; ++i) put(0xC5);
    curr = next;
    isr |= 0x01;
  }
};
