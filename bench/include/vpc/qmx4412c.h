// A register model of the QMX4412C Fast Ethernet controller that QMX12C
// drives, as a PCI function (class 020000h, BAR0 256 I/O ports, INTA#) and
// one station on a Wire. Identities 1516h:0800h (default), 1516h:0803h,
// 1516h:0891h. No EEPROM: the station address is in the chip at power-on.
// Its PHY is either inside (Options::internal_phy) or an external MII PHY
// behind bit-banged lines.
//
// Registers (offsets from the I/O base; dwords unless noted):
//   00h, 04h (word)  station address bytes 0-3, 4-5
//   08h, 0Ch  multicast hash bits 0-31, 32-63 (bit = top 6 bits of
//        KitNic::address_crc)
//   18h  configuration: bit 0 receiver on, 5 multicast by the hash, 6
//        broadcast, 7 every frame; bit 18 transmitter on; bits 19 (10
//        Mbit/s), 16 (1000), 20 (full duplex) and the others stored; reads
//        bit 15 receiver stopped, bit 26 transmitter stopped (and idle), and
//        with the internal PHY bits 19 and 20 as its link has them; bit 0
//        reads the power-on strap until first written
//   1Ch  bus configuration: bit 0 written 1 resets the chip (at once; all
//        but the station address and the PHY), the rest stored
//   20h  transmit poll demand (write): the engine looks at its descriptor
//   24h  receive poll demand (write): a receiver stopped for want of
//        buffers goes on (so does a write of 18h with bit 0)
//   2Ch  transmit list: the descriptor the engine works on
//   30h  receive list: the descriptor the next frame goes into
//   34h  interrupt status (each bit written 1 is cleared)   38h interrupt mask
//   40h  MII lines of the external PHY: bit 0 MDC, bit 1 MDIO in, bit 2
//        MDIO out, bit 3 the host drives MDIO
//   48h  collision counters (cleared by reading): bits 0-15 one collision,
//        16-23 late collisions, 24-31 excessive collisions
//   4Ch (word)  internal PHY control (as clause 22 register 0); reads bit 5
//        autonegotiation complete   4Eh (word) internal PHY status (as
//        register 1)   50h  0302h in the low word with an internal PHY
//   54h (word)  internal PHY advertisement (as register 4)
// Interrupt status bits: 2 frame received, 3 frame sent, 5 no receive
// buffer (the receiver stops), 8 the transmit engine found nothing more to
// send, 10 transmit underrun, 15 link changed.
//
// Receive descriptor (+0 status, +4 buffer size, +8 buffer, +12 next): the
// chip fills a descriptor whose status bit 31 is set (the chip's) with the
// frame and its 4-byte frame check sequence and writes status: bit 31
// clear, bit 11 first, bit 10 last, bits 16-26 the length with the check
// sequence, bit 14 multicast, bit 13 broadcast, bit 7 error (with bit 3
// CRC, 2 hardware), bit 4 alignment. A frame longer than a buffer goes on
// in the next descriptors (its length in the last).
// Transmit descriptor (+0 status, +4 control with the length in bits 0-10,
// +8 buffer, +12 next): the engine sends a descriptor whose status bit 31 is
// set, then writes status with bit 31 clear (bit 13 for an aborted frame;
// bits 0-7 the collision count) and follows next; at a descriptor that is
// not its own it stops until the next poll demand.
#pragma once
#include "vpc/kitnic.h"

namespace vpc {

class Qmx4412c : public KitNic {
 public:
  static constexpr uint16_t kVendor = 0x1516, kDevice = 0x0800;
  static constexpr uint32_t IS_RX_DONE = 1u << 2, IS_TX_DONE = 1u << 3, IS_RX_NO_BUFFER = 1u << 5,
                            IS_TX_IDLE = 1u << 8, IS_TX_UNDERRUN = 1u << 10, IS_LINK = 1u << 15;
  // Receive status error bits (for corrupt_receives).
  static constexpr uint32_t RS_ERROR = 1u << 7, RS_CRC = 1u << 3, RS_HARDWARE = 1u << 2, RS_ALIGNMENT = 1u << 4;

  Qmx4412c(Machine& m, Wire* wire, const Options& opt);
  Qmx4412c(Machine& m, Wire* wire) : Qmx4412c(m, wire, Options{}) {}
  // The Ethernet frame check sequence of a frame (what follows it on the wire).
  static uint32_t fcs(const std::vector<uint8_t>& f);

 protected:
  uint32_t live_read(uint32_t off, uint32_t bytes) override;
  void live_write(uint32_t off, uint32_t value, uint32_t bytes) override;
  uint32_t irq_enabled() const override { return stored(0x38); }
  bool filter_accepts(const uint8_t* dst) const override;
  void frame_arrived(const std::vector<uint8_t>& f) override;

 private:
  void reset();
  void tx_poll();
  uint32_t tx_ptr_ = 0, rx_ptr_ = 0;
  bool tx_busy_ = false, rx_stopped_ = false, strap_ = false;
  uint64_t tx_gen_ = 0;
};

}  // namespace vpc
