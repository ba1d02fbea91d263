// A register model of the Velquar gigabit Ethernet controller family, as a
// PCI function (class 020000h, BAR0 256 I/O ports, INTA#) and one station on
// a Wire. Identities 10ECh:8169h (default), 8168h, 8167h, 8136h.
//
// Registers (offsets from the I/O base; byte, word and dword access;
// registers not listed hold what was written):
//   00h-05h  ID0-5 the station address (written only while 50h is C0h)
//   08h-0Fh  MAR0-7 the multicast hash: index = bits 31-26 of the
//            destination's CRC, bit (index & 7) of byte (index >> 3); on the
//            newer chips (TCR bit 29) of byte 7 - (index >> 3)
//   20h      TNPDS the transmit ring (low dword; 24h the high, kept 0)
//   37h      CR: 10h reset (reads 1 until done; the rings start over at
//            descriptor 0, ISR and IMR 0, both engines off; the station
//            address, hash and receive configuration stay), 08h RE, 04h TE
//   38h      TPPOLL: 40h the transmit engine walks its ring
//   3Ch      IMR (16 bits)   3Eh ISR (16 bits, each bit written 1 cleared):
//            01h ROK, 02h RER, 04h TOK, 08h TER, 10h RDU, 40h FOVW, 80h TDU
//   40h      TCR: reads the chip's family bits (30-26, 23) with the low bits
//            written
//   44h      RCR: 01h every physical address, 02h our own, 04h multicast
//            by the hash, 08h broadcast
//   48h      TCTR: counts at 33 MHz from the last write (virtual time)
//   50h      9346CR: C0h unlocks the configuration registers and ID0-5
//   60h      PHYAR: a write of 80000000h | reg << 16 | value writes a PHY
//            register, a write of reg << 16 reads one; bit 31 flips (clears
//            after a write, sets with the value in bits 15-0 after a read)
//            when the PHY is done, a few microseconds later
//   64h      TBICSR: bit 25 1000 Mb/s full duplex while the link is so
//   6Ch      PHYSTATUS: bit 0 full duplex, 1 link, 2 10 Mb/s, 3 100 Mb/s,
//            4 1000 Mb/s (from the PHY's resolved link)
//   E4h      RDSAR the receive ring (low dword; E8h the high, kept 0)
//
// Descriptors (16 bytes; dword 0 bit 31 OWN, 30 EOR, 29 FS, 28 LS, 21 RES,
// bits 13-0 the length; dword 2 the buffer's address): the engines walk
// their rings from descriptor 0, the next after a descriptor with EOR being
// descriptor 0. Transmit: every owned descriptor from the engine's place is
// sent (its length from its buffer) and handed back with OWN clear, then
// TOK. Receive: a frame that passes the filter goes, with its FCS, into the
// next owned descriptor's buffer, which is handed back with FS, LS and the
// length (FCS included), then ROK; a frame with an error (a fault knob) is
// handed back with RES set and RER; no owned descriptor: RDU and the frame
// is lost; a frame longer than the buffer is cut to it with RES set.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vpc/miiphy.h"
#include "vpc/pci.h"
#include "vpc/wire.h"

namespace vpc {

class Velquar : public PciFunction, public Station {
 public:
  static constexpr uint16_t kVendor = 0x10EC, kDevice = 0x8169;
  static constexpr uint16_t ISR_ROK = 0x01, ISR_RER = 0x02, ISR_TOK = 0x04, ISR_TER = 0x08, ISR_RDU = 0x10,
                            ISR_FOVW = 0x40, ISR_TDU = 0x80;
  static constexpr uint32_t D_OWN = 1u << 31, D_EOR = 1u << 30, D_FS = 1u << 29, D_LS = 1u << 28,
                            D_RES = 1u << 21, D_LEN = 0x3FFF;
  static constexpr uint32_t TCR_NEWER = 1u << 29;

  struct Options {
    uint16_t device = kDevice;
    uint32_t family = 0;  // TCR bits 30-26 and 23 (TCR_NEWER marks the newer chips)
    MacAddr mac = {0x02, 0x00, 0x00, 0x56, 0x51, 0x01};
    MiiPhy::Options phy;
    uint64_t reset_ns = 10000;  // a reset's busy time
    uint64_t phy_ns = 20000;    // one PHY register access
    bool capture = true;        // keep transmitted()
  };
  struct Counters {
    uint64_t tx_frames = 0, tx_no_link = 0, rx_frames = 0, rx_no_descriptor = 0, rx_errors = 0, filtered = 0;
  };

  Velquar(Machine& m, Wire* wire, const Options& opt);
  Velquar(Machine& m, Wire* wire) : Velquar(m, wire, Options{}) {}
  ~Velquar() override;

  // ---- test hooks ----
  void set_link(bool up, unsigned partner = MiiPhy::AALL) { phy_.set_link(up, partner); }
  MiiPhy& phy() { return phy_; }
  // The next `n` received frames come with a receive error.
  void corrupt_receives(unsigned n) { rx_errors_ = n; }
  const Counters& counters() const { return counters_; }
  const std::vector<std::vector<uint8_t>>& transmitted() const { return sent_; }
  uint32_t reg_read(uint32_t off, unsigned size);
  void reg_write(uint32_t off, unsigned size, uint32_t value);

  Machine& machine() override { return m_; }

 protected:
  uint32_t io_read(int bar, uint32_t off, unsigned size) override;
  void io_write(int bar, uint32_t off, unsigned size, uint32_t value) override;

 private:
  void receive(const std::vector<uint8_t>& f) override;
  bool accepts(const std::vector<uint8_t>& f) const override;
  uint8_t read_byte(uint32_t off);
  void write_byte(uint32_t off, uint8_t v);
  void written(uint32_t off, unsigned size);
  void reset();
  void transmit();
  void raise(uint16_t bits);
  void update_irq();
  uint16_t isr() const { return uint16_t(regs_[0x3E] | regs_[0x3F] << 8); }
  void set_isr(uint16_t v) { regs_[0x3E] = uint8_t(v), regs_[0x3F] = uint8_t(v >> 8); }
  uint32_t reg32(uint32_t off) const;
  void later(uint64_t at_ns, std::function<void()> fn);

  Machine& m_;
  Options opt_;
  MiiPhy phy_;
  std::vector<uint8_t> regs_;
  Counters counters_;
  std::vector<std::vector<uint8_t>> sent_;
  std::shared_ptr<bool> alive_;
  uint64_t epoch_ = 0, reset_done_ns_ = 0, tctr_base_ns_ = 0;
  unsigned tx_pos_ = 0, rx_pos_ = 0, rx_errors_ = 0;
};

}  // namespace vpc
