// The test rig of the kit chip models: one PC with the chip on the PCI bus
// (IRQ 11), a host station on the wire, register access at the I/O BAR, and
// a host-side MII master that bit-bangs management frames through a chip
// register the way the drivers do.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vpc/kitnic.h"
#include "benchtest/frames.h"
#include "benchtest/pci_rig.h"

namespace kittest {

using vpc::KitNic;
using vpc::MacAddr;
using vpc::MiiPhy;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t SEG = 0x1000;
constexpr int IRQ = 11;
constexpr uint8_t DEV = 6;
constexpr MacAddr kPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
constexpr MacAddr kUs = {0x02, 0x00, 0x00, 0x4B, 0x49, 0x01};

inline Bytes frame(const MacAddr& dst, const MacAddr& src, size_t len, uint8_t tag = 0) {
  return benchtest::test_frame(dst, src, len, tag);
}

// Bit positions of the management lines in a chip register.
struct MiiBits {
  uint32_t mdc, out, drive, in;
};

template <class Chip>
struct KitRig : benchtest::PciNicRig<Chip> {
  using Base = benchtest::PciNicRig<Chip>;
  using Base::m, Base::io, Base::run_ns;

  explicit KitRig(typename Chip::Options o = {})
      : Base(o, {DEV, IRQ, kPeer, vpc::pcireg::CMD_IO | vpc::pcireg::CMD_MASTER, 0, 0, SEG}) {}
  uint32_t rd(uint32_t off, unsigned size = 4) { return m->io_read(uint16_t(io + off), size); }
  void wr(uint32_t off, uint32_t v, unsigned size = 4) { m->io_write(uint16_t(io + off), size, v); }
  // Polls `off` until (value & mask) == want, running 1 us at a time; false on time-out.
  bool wait(uint32_t off, unsigned size, uint32_t mask, uint32_t want, unsigned us = 1000) {
    for (unsigned i = 0; i < us; ++i) {
      if ((rd(off, size) & mask) == want) return true;
      run_ns(1000);
    }
    return false;
  }

  // ---- management frames through the register at `off` (one byte) ----
  void mii_send(uint32_t off, const MiiBits& b, unsigned bit) {
    uint32_t d = b.drive | (bit ? b.out : 0);
    wr(off, d, 1);
    wr(off, d | b.mdc, 1);
  }
  void mii_release(uint32_t off, const MiiBits& b) {
    wr(off, 0, 1);
    wr(off, b.mdc, 1);
  }
  unsigned mii_sample(uint32_t off, const MiiBits& b) { return rd(off, 1) & b.in ? 1 : 0; }
  void mii_bits(uint32_t off, const MiiBits& b, uint32_t v, unsigned n) {
    for (unsigned k = n; k-- > 0;) mii_send(off, b, v >> k & 1);
  }
  // A read frame; -1 when no PHY answered the turn-around.
  int mii_read(uint32_t off, const MiiBits& b, unsigned phy, unsigned reg) {
    mii_bits(off, b, 0xFFFFFFFFu, 32);
    mii_bits(off, b, 0x1800u | phy << 5 | reg, 14);  // 01 10 aaaaa rrrrr
    mii_release(off, b);
    bool answered = mii_sample(off, b) == 0;
    unsigned v = 0;
    for (int k = 0; k < 16; ++k) {
      wr(off, 0, 1);
      wr(off, b.mdc, 1);
      v = v << 1 | mii_sample(off, b);
    }
    for (int k = 0; k < 3; ++k) mii_release(off, b);
    wr(off, 0, 1);
    return answered ? int(v) : -1;
  }
  void mii_write(uint32_t off, const MiiBits& b, unsigned phy, unsigned reg, uint16_t v) {
    mii_bits(off, b, 0xFFFFFFFFu, 32);
    mii_bits(off, b, 0x50020000u | phy << 23 | reg << 18 | v, 32);  // 01 01 aaaaa rrrrr 10 data
    for (int k = 0; k < 3; ++k) mii_release(off, b);
    wr(off, 0, 1);
  }
};

// The options of a chip answering as `vendor`:`device` at `revision`.
inline KitNic::Options identity(uint16_t vendor, uint16_t device, uint8_t revision) {
  KitNic::Options o;
  o.vendor = vendor;
  o.device = device;
  o.revision = revision;
  return o;
}

// Configuration space shows that identity, and BAR0 is an I/O BAR.
template <class Chip>
void expect_identity(KitRig<Chip>& g, uint16_t vendor, uint16_t device, uint8_t revision) {
  EXPECT_EQ(g.cfg(0x00, 4), uint32_t(device) << 16 | vendor);
  EXPECT_EQ(g.cfg(0x08, 1), unsigned(revision));
  EXPECT_EQ(g.cfg(0x10, 4) & 0xF, 1u) << "BAR0: I/O";
}

// ---- the ZR chips' common registers ----

// An EEPROM word read through the data word at `data` and the control word
// after it (0200h | address starts the read, bit 15 busy); -1 when the read
// never ends.
template <class Chip>
int zr_eeprom_word(KitRig<Chip>& g, uint32_t data, unsigned addr) {
  g.wr(data, 0, 2);
  g.wr(data + 2, 0x0200 | addr, 2);
  if (!g.wait(data + 2, 2, 0x8000, 0, 200)) return -1;
  return int(g.rd(data, 2));
}

// The statistics interrupt (status bit 7, the enable word at `enable`, the
// status word after it) is raised when the counter at `reg` reaches `half`
// of its range and no sooner; the counter then reads `half`.
template <class Chip>
void zr_stats_at_half(KitRig<Chip>& g, uint32_t enable, uint32_t reg, unsigned size, uint32_t half) {
  g.wr(enable, 0x0080, 2);
  g.nic->add_counter(reg, half - 1);
  EXPECT_EQ(g.rd(enable + 2, 2) & 0x0080, 0u);
  g.nic->add_counter(reg, 1);
  EXPECT_EQ(g.rd(enable + 2, 2) & 0x0080, 0x0080u);
  EXPECT_TRUE(g.pic_request());
  EXPECT_EQ(g.rd(reg, size), half);
}

}  // namespace kittest
