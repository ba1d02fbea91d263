// A register model of the ZR4400 gigabit Ethernet controller that KELGN2
// drives, as a PCI function (class 020000h, BAR0 256 I/O ports, INTA#) and
// one station on a Wire. Identities 13F0h:1021h (default), 1186h:4000h,
// 13F0h:1023h, 1186h:4020h, 13F0h:1022h.
//
// Registers (offsets from the I/O base; byte, word and dword access;
// registers not listed hold what was written):
//   00h  DMA control: a write with bits 2 and 10 (00010404h) makes both
//        engines go on at their list pointers at once
//   04h  reads 0 (the driver reads it after handing a frame over)
//   10h  transmit list: the descriptor the transmit engine works on
//   1Ah  transmit poll: the engine looks at its descriptor every 1Ah
//        microseconds (0: only at a write of 10h or 00h)
//   1Ch  receive list: the descriptor the next frame goes into
//   30h  ASIC control: bits 16-22 reset (bit 16 the chip: interrupt state,
//        DMA and list registers, MAC control, counters, all but the station
//        address, receive mode, hash, option bits and the PHY; bit 17 the
//        receive engine; bits 18-22 the transmit engine and its status);
//        bit 26 reads 1 while a reset runs; bits 14, 27, 29 options (stored)
//   38h  MAC busy: bit 14 a frame is on the wire
//   48h  EEPROM data (the word read)   4Ah EEPROM control: 0200h | address
//        starts a read; bit 15 reads 1 until it is done
//   5Ah  interrupt status; reading it acknowledges the bits it returns and
//        holds the interrupt line low until 5Ch is written
//   5Ch  interrupt enable   5Eh interrupt status (reading has no effect;
//        each bit written 1 is cleared)
//   60h  transmit status: bit 0 valid, bit 3 the frame was aborted (the
//        transmit engine halts until its reset)
//   6Ch  MAC control: bits 0-15 stored (duplex bits); write bit 21/22
//        statistics on/off, 24/25 transmitter on/off, 27/28 receiver on/off;
//        reads bits 21, 24, 27 as the state and bit 29 the power-on strap
//   75h  PHY set (stored)   76h PHY control: bit 0 MDC, bit 1 MDIO, bit 2
//        the host drives MDIO (bit 1 reads the line); bits 6-7 the link
//        (11 1000, 10 100, 01 10 Mbit/s, 00 none), bit 4 full duplex
//   78h, 7Ah, 7Ch  station address (loaded from EEPROM words 16-18 at power-on)
//   88h  receive mode: bit 0 the station address, 2 broadcast, 3 all, 4 the
//        multicast hash   8Ch, 90h  multicast hash (bit = low 6 bits of
//        KitNic::address_crc)
//   A8h-FCh  statistics counters (cleared by reading; below)
// Interrupt status bits (bit 7 is raised when a counter reaches half its
// range): 1 host error, 2 transmit complete (status in 60h),
// 4 frame received, 7 statistics, 8 link changed, 9 transmit DMA complete,
// 10 receive DMA complete.
//
// Receive descriptor (the chip reads +0 next, +8 status, +16 buffer, +22
// buffer length): the chip fills a descriptor whose status bit 31 is clear,
// writes status = bit 31 done | bit 30 first | bit 29 last | bytes in this
// buffer, and follows next; a frame longer than the buffer goes on in the
// next descriptors (first and last set only where they belong). At a
// descriptor with bit 31 set the frame is dropped and counted.
// Transmit descriptor (+0 next, +8 frame control, +16 buffer, +22 length):
// the engine sends a descriptor whose frame control has bit 31 clear, sets
// bit 31 when the frame has left and follows next.
//
// EEPROM: 64 words; default image words 16-18 the station address.
#pragma once
#include "vpc/kitnic.h"

namespace vpc {

class Zr4400 : public ZrNic {
 public:
  static constexpr uint16_t kVendor = 0x13F0, kDevice = 0x1021;
  // Interrupt status bits.
  static constexpr uint16_t IS_HOST_ERROR = 0x0002, IS_TX_DONE = 0x0004, IS_RX_DONE = 0x0010, IS_STATS = 0x0080,
                            IS_LINK = 0x0100, IS_TX_DMA = 0x0200, IS_RX_DMA = 0x0400;
  // Receive descriptor status error bits (for corrupt_receives).
  static constexpr uint32_t RS_RUNT = 1u << 17, RS_ALIGNMENT = 1u << 18;

  Zr4400(Machine& m, Wire* wire, const Options& opt);
  Zr4400(Machine& m, Wire* wire) : Zr4400(m, wire, Options{}) {}
  static std::vector<uint16_t> default_eeprom(const MacAddr& mac, uint16_t options = 0);

 protected:
  uint32_t live_read(uint32_t off, uint32_t bytes) override;
  void live_write(uint32_t off, uint32_t value, uint32_t bytes) override;
  uint32_t irq_enabled() const override;
  bool filter_accepts(const uint8_t* dst) const override;
  void frame_arrived(const std::vector<uint8_t>& f) override;
  void counter_half() override { raise_source(IS_STATS); }
  void poll() override { tx_poll(); }
  void chip_reset() override;
  void tx_reset() override { tx_status_ = 0; }

 private:
  void tx_poll();
  void count_frame(bool rx, const std::vector<uint8_t>& f);
  uint32_t tx_status_ = 0;
  bool held_ = false;
};

}  // namespace vpc
