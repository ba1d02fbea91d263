// The test rig of the gigabit controller model: one PC with the controller
// on the PCI bus, a host station on the wire, and register, descriptor and
// PHY access as the driver makes them.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vpc/gignic.h"
#include "benchtest/frames.h"
#include "benchtest/pci_rig.h"

namespace gigtest {

using vpc::GigNic;
using vpc::MacAddr;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t SEG = 0x1000;
constexpr int IRQ = 11;
constexpr MacAddr kPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
constexpr MacAddr kUs = {0x02, 0x00, 0x00, 0x47, 0x4E, 0x01};
// Register offsets the tests use.
constexpr uint32_t CTRL = 0x004, SRC = 0x008, MASK = 0x00C, RXQ = 0x000, TXQ = 0x280, QDESC = 0x420,
                   QCTL = 0x434, MAC = 0x2800, RXCTL = MAC + 0x0C, SA1 = MAC + 0x1C, HASH = MAC + 0x34,
                   MDIO = MAC + 0x80, MDATA = MAC + 0x84;
// Descriptor rings and buffers in guest memory.
constexpr uint32_t RX_RING = 0x20000, TX_RING = 0x21000, RX_BUF = 0x30000, TX_BUF = 0x50000, BUF = 0x800;

inline Bytes frame(const MacAddr& dst, const MacAddr& src, size_t len, uint8_t tag = 0) {
  return benchtest::test_frame(dst, src, len, tag, 0x4258);
}

// One PC with the controller on the PCI bus and a host station on the wire.
struct Rig : benchtest::PciNicRig<GigNic> {
  explicit Rig(GigNic::Options o = {}, uint32_t phys_offset = 0)
      : PciNicRig(o, {5, IRQ, kPeer,
                      vpc::pcireg::CMD_IO | vpc::pcireg::CMD_MEM | vpc::pcireg::CMD_MASTER, 1, phys_offset, SEG}) {}
  // Register access through the I/O window, as the driver makes it.
  uint32_t rd(uint32_t off, unsigned size = 4) {
    if (off < 0x80) return m->io_read(uint16_t(io + off), size);
    m->io_write(io, 1, off >> 7);
    return m->io_read(uint16_t(io + 0x80 + (off & 0x7F)), size);
  }
  void wr(uint32_t off, uint32_t v, unsigned size = 4) {
    if (off < 0x80) return m->io_write(uint16_t(io + off), size, v);
    m->io_write(io, 1, off >> 7);
    m->io_write(uint16_t(io + 0x80 + (off & 0x7F)), size, v);
  }
  // A descriptor at linear `at`: length, control, next, buffer (linear
  // addresses; the descriptor holds them as the chip sees them).
  void desc(uint32_t at, uint16_t len, uint16_t ctl, uint32_t next, uint32_t buf) {
    next += phys, buf += phys;
    uint8_t d[32] = {};
    d[0] = uint8_t(len), d[1] = uint8_t(len >> 8), d[2] = uint8_t(ctl), d[3] = uint8_t(ctl >> 8);
    for (int k = 0; k < 4; ++k) d[4 + k] = uint8_t(next >> (8 * k)), d[8 + k] = uint8_t(buf >> (8 * k));
    m->write(at, d, sizeof d);
  }
  uint16_t dw(uint32_t at, unsigned field) { return m->rd16(at + field); }
  // A receive ring of n posted descriptors, started.
  void rx_ring(unsigned n, uint16_t buflen = 1528) {
    for (unsigned i = 0; i < n; ++i)
      desc(RX_RING + 32 * i, buflen, 0xE855, RX_RING + 32 * ((i + 1) % n), RX_BUF + BUF * i);
    wr(RXQ + QDESC, RX_RING + phys);
    wr(RXQ + QCTL, 0x10);
  }
  // PHY register access through the management interface, polling.
  int phy(unsigned reg, int write = -1, unsigned addr = 0) {
    uint16_t ctl = uint16_t(addr << 11 | reg << 6);
    if (write >= 0) {
      wr(MDATA, uint16_t(write), 2);
      wr(MDIO, ctl, 2);
    } else {
      wr(MDIO, ctl | 0x20, 2);
    }
    for (int i = 0; i < 100; ++i) {
      uint16_t s = uint16_t(rd(MDIO, 2));
      if (s == 0xFFFF) return -1;
      if (!(s & 0x08) && (write >= 0 || (s & 0x10))) return write >= 0 ? 0 : int(rd(MDATA, 2));
      run_ns(5000);
    }
    return -2;
  }
};

}  // namespace gigtest
