// A small Velquar controller for the host tests of its chip layer:
// registers, descriptor rings walked by "DMA" into the chip layer's own
// memory (physical addresses from fake_dma.h), a link that can be down.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/velquar.h"

// Plays the controller's side of the descriptor rings: a write to REG_TPPOLL walks the transmit
// ring from txIndex, and receive fills the descriptor at rxIndex. DESC_OWN decides whose turn it
// is; the driver sets it to hand a descriptor over and the model clears it when done. The rings
// are found through tnpds and rdsar, which the driver must write first, and a program that uses
// this model must define fake_dma_host to turn physical addresses into host pointers. Both
// directions report by setting bits in isr, which stay until they are written back.
uint8_t* fake_dma_host(uint32_t phys);

struct FakeVq {
  uint8_t idr[6] = {0x00, 0xE0, 0x4C, 0x01, 0x02, 0x03};
  uint8_t mar[8] = {};
  uint32_t tnpds = 0, rdsar = 0, tcr, rcr = 0, phyar = 0;
  uint16_t imr = 0, isr = 0;
  uint8_t cr = 0, lock = 0, config1 = 0, phystatus = 0x0B;  // link, 100 full
  uint16_t mii[32] = {};
  bool link = true;
  uint8_t txIndex = 0, rxIndex = 0;
  std::vector<std::vector<uint8_t>> sent;

  explicit FakeVq(uint32_t tcrValue) : tcr(tcrValue) {}
  // Descriptors are 16 bytes apart, so index 3 lies at ring + 48.
  fw::vq::Desc* desc(uint32_t ring, uint8_t i) { return reinterpret_cast<fw::vq::Desc*>(fake_dma_host(ring + 16u * i)); }

  void poll() {
    // While the link is down, handed-over descriptors keep DESC_OWN. Raising the link sends
    // nothing by itself; the driver has to poll again.
    if (!link) return;
    // One poll sends at most eight frames; txIndex keeps the place for the next poll.
    for (int n = 0; n < 8; ++n) {
      fw::vq::Desc* d = desc(tnpds, txIndex);
      if (!(d->opts & fw::vq::DESC_OWN)) break;
      uint16_t len = uint16_t(d->opts & fw::vq::DESC_LEN_MASK);
      uint8_t* b = fake_dma_host(d->addr);
      sent.emplace_back(b, b + len);
      d->opts &= ~fw::vq::DESC_OWN;
      txIndex = (d->opts & fw::vq::DESC_EOR) ? 0 : uint8_t(txIndex + 1);
      isr |= fw::vq::ISR_TOK;
    }
  }
  // A frame arrives (frame bytes without FCS); error: the chip flags it.
  bool receive(const std::vector<uint8_t>& f, bool error = false) {
    fw::vq::Desc* d = desc(rdsar, rxIndex);
    // Without a free descriptor the frame is lost and rxIndex stays, so the next frame tries the
    // same descriptor again.
    if (!(d->opts & fw::vq::DESC_OWN)) {
      isr |= fw::vq::ISR_RDU;
      return false;
    }
    std::memcpy(fake_dma_host(d->addr), f.data(), f.size());
    uint32_t eor = d->opts & fw::vq::DESC_EOR;
    // The whole word is rewritten, which drops DESC_OWN; DESC_EOR has to survive or the ring would
    // lose its end. The length covers the FCS, so a 100-byte frame reports 104, though no FCS
    // bytes are put in the buffer.
    d->opts = eor | fw::vq::DESC_FS | fw::vq::DESC_LS | (error ? fw::vq::DESC_RES : 0) | uint32_t(f.size() + 4);
    rxIndex = eor ? 0 : uint8_t(rxIndex + 1);
    isr |= error ? fw::vq::ISR_RER : fw::vq::ISR_ROK;
    return true;
  }
  uint32_t rd(uint16_t off, unsigned n) {
    using namespace fw::vq;
    if (off < 6) return n == 2 ? uint32_t(idr[off] | idr[off + 1] << 8) : idr[off];
    switch (off) {
      case REG_MAR0: return uint32_t(mar[0] | mar[1] << 8 | mar[2] << 16 | uint32_t(mar[3]) << 24);
      case REG_MAR4: return uint32_t(mar[4] | mar[5] << 8 | mar[6] << 16 | uint32_t(mar[7]) << 24);
      case REG_CR: return cr;
      case REG_IMR: return imr;
      case REG_ISR: return isr;
      case REG_TCR: return tcr;
      case REG_RCR: return rcr;
      case REG_TCTR: return 0xFFFFFFFFu;
      case REG_9346CR: return lock;
      case REG_CONFIG1: return config1;
      case REG_PHYAR: return phyar;
      case REG_PHYSTATUS: return phystatus;
    }
    return 0;
  }
  void wr(uint16_t off, unsigned n, uint32_t v) {
    using namespace fw::vq;
    if (off < 6) {
      if (lock != CFG_UNLOCK) return;  // the address registers are locked
      idr[off] = uint8_t(v);
      if (n == 2) idr[off + 1] = uint8_t(v >> 8);
      return;
    }
    switch (off) {
      case REG_MAR0: for (int i = 0; i < 4; ++i) mar[i] = uint8_t(v >> (8 * i)); break;
      case REG_MAR4: for (int i = 0; i < 4; ++i) mar[4 + i] = uint8_t(v >> (8 * i)); break;
      case REG_TNPDS: tnpds = v; break;
      case REG_RDSAR: rdsar = v; break;
      case REG_CR:
        // A reset sends both ring positions back to the start. The bit is gone from cr at once, so
        // a driver that waits for it to clear goes on at its first read.
        if (v & CR_RESET) txIndex = rxIndex = 0;
        cr = uint8_t(v & ~CR_RESET);
        break;
      case REG_TPPOLL: poll(); break;
      case REG_IMR: imr = uint16_t(v); break;
      // Writing ones clears those bits and leaves the others pending.
      case REG_ISR: isr = uint16_t(isr & ~v); break;
      case REG_RCR: rcr = v; break;
      case REG_9346CR: lock = uint8_t(v); break;
      case REG_CONFIG1: config1 = uint8_t(v); break;
      case REG_PHYAR:
        // The two directions end with opposite flags: a write finishes with PHYAR_FLAG clear, a
        // read with it set and the data in the low half. Bits 16 to 20 pick the register, so
        // 0x41234 with the flag set stores 0x1234 in mii[4].
        if (v & PHYAR_FLAG) {
          mii[(v >> 16) & 31] = uint16_t(v);
          phyar = v & ~PHYAR_FLAG;
        } else {
          phyar = PHYAR_FLAG | (v & 0x1F0000) | mii[(v >> 16) & 31];
        }
        break;
    }
  }
};
