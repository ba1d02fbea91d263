// The test rig of the kit chip models: one PC with the chip on the PCI bus
// (IRQ 11), a host station on the wire, register access at the I/O BAR, and
// a host-side MII master that bit-bangs management frames through a chip
// register the way the drivers do.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vpc/bios.h"
#include "vpc/kitnic.h"
#include "vpc/machine.h"
#include "vpc/pci.h"
#include "vpc/wire.h"
#include "benchtest/idle_guest.h"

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
  Bytes f(dst.begin(), dst.end());
  f.insert(f.end(), src.begin(), src.end());
  f.push_back(0x08);
  f.push_back(0x00);
  for (size_t i = 14; i < len; ++i) f.push_back(uint8_t(tag * 7 + i));
  f.resize(len);
  return f;
}

// Bit positions of the management lines in a chip register.
struct MiiBits {
  uint32_t mdc, out, drive, in;
};

template <class Chip>
struct KitRig {
  vpc::Wire wire;
  std::unique_ptr<vpc::Machine> m;
  std::unique_ptr<vpc::Bios> bios;
  std::unique_ptr<Chip> nic;
  std::unique_ptr<vpc::PciBus> bus;
  std::unique_ptr<vpc::HostStation> peer;
  std::unique_ptr<vpc::Cluster> cl;
  uint16_t io = 0;

  explicit KitRig(typename Chip::Options o = {}) {
    m = std::make_unique<vpc::Machine>();
    bios = std::make_unique<vpc::Bios>(*m);
    nic = std::make_unique<Chip>(*m, &wire, o);
    bus = std::make_unique<vpc::PciBus>(*m);
    bus->add(*nic, 0, DEV, 0, IRQ);
    cfg_write(vpc::pcireg::COMMAND, 2, vpc::pcireg::CMD_IO | vpc::pcireg::CMD_MASTER);
    io = uint16_t(nic->bar_address(0));
    peer = std::make_unique<vpc::HostStation>(*m, kPeer);
    wire.attach(*peer);
    benchtest::idle_guest(*m, SEG);
    cl = std::make_unique<vpc::Cluster>(wire);
    cl->add(*m);
  }
  ~KitRig() {
    cl.reset();
    peer.reset();
    bus.reset();
    nic.reset();
  }
  uint32_t cfg(unsigned reg, unsigned size) { return bus->config_read(0, DEV << 3, reg, size); }
  void cfg_write(unsigned reg, unsigned size, uint32_t v) { bus->config_write(0, DEV << 3, reg, size, v); }
  uint32_t rd(uint32_t off, unsigned size = 4) { return m->io_read(uint16_t(io + off), size); }
  void wr(uint32_t off, uint32_t v, unsigned size = 4) { m->io_write(uint16_t(io + off), size, v); }
  void run_ns(uint64_t ns) { cl->run(m->now_ns() + ns); }
  // The interrupt request as the slave 8259 sees it (IRR bit of the line).
  bool pic_request() {
    m->io_write(0xA0, 1, 0x0A);
    return m->io_read(0xA0, 1) & (1u << (IRQ - 8));
  }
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

}  // namespace kittest
