// A register model of the ZR440 10/100 Ethernet controller that KELFN2
// drives, as a PCI function (class 020000h, BAR0 128 I/O ports, INTA#) and
// one station on a Wire. Identities 13F0h:0201h (default), 13F0h:0200h,
// 1186h:1002h.
//
// Registers (offsets from the I/O base; byte, word and dword access;
// registers not listed hold what was written):
//   00h  DMA control: a write with bits 9 and 11 (00020A00h) makes both
//        engines go on at once
//   04h  transmit list: a write starts the transmit engine at that
//        descriptor (also after it halted on an error)
//   0Ah  transmit poll: at the end of the list the engine looks at the last
//        descriptor's next field every 0Ah microseconds (0: not at all)
//   10h  receive list: the descriptor the next frame goes into
//   30h  ASIC control: bits 16-23 reset (bit 16 the chip: interrupt state,
//        DMA and list registers, MAC control 1, counters, all but the
//        station address, receive mode, hash, 45h and the PHY; bit 17 the
//        receive engine; bits 18-22 the transmit engine and its status);
//        bit 26 reads 1 while a reset runs; bits 0-14 the ASIC word (stored)
//   34h  EEPROM data   36h EEPROM control: 0200h | address starts a read;
//        bit 15 reads 1 until it is done
//   3Ah  MAC busy: bit 14 a frame is on the wire
//   46h  transmit status (word, read only): the oldest not released; bits
//        8-15 the frame's identifier (bits 2-9 of its frame control), bits
//        1-4 errors (bit 3: aborted); writing 46h releases it
//   4Ch  interrupt enable   4Eh interrupt status (reading has no effect;
//        each bit written 1 is cleared)
//   50h  MAC control 0 (stored)   52h MAC control 1: write bit 5/6
//        statistics on/off, 8/9 transmitter on/off, 11/12 receiver on/off;
//        reads bits 5, 8, 11 as the state and bit 13 the power-on strap
//   54h, 56h, 58h  station address (loaded from EEPROM words 16-18 at power-on)
//   5Ch  receive mode (as the ZR4400: bit 0 station, 2 broadcast, 3 all, 4 hash)
//   5Eh  PHY control: bit 0 MDC, bit 1 MDIO, bit 2 the host drives MDIO
//        (bit 1 reads the line); bit 7 link, bit 6 100 Mbit/s, bit 5 full duplex
//   60h-66h  multicast hash (four words; bit = low 6 bits of KitNic::address_crc)
//   68h-7Fh  statistics counters (cleared by reading): 68h bytes received
//        (20 bits: 68h word and 6Ah bits 0-3), 6Ch bytes sent (likewise
//        with 6Eh), 70h frames sent, 72h frames received (words); bytes 74h
//        carrier lost, 75h late collisions, 76h several collisions, 77h one
//        collision, 78h deferred, 79h frames lost, 7Ah alignment errors, 7Bh
//        excessive collisions (aborted), 7Ch broadcast sent, 7Dh broadcast
//        received, 7Eh multicast sent, 7Fh multicast received
// Interrupt status bits (bit 7 is raised when a counter reaches half its
// range): 1 host error, 2 transmit complete, 4 frame
// received, 7 statistics, 8 link changed, 9 transmit DMA complete, 10
// receive DMA complete.
//
// Receive descriptor (+0 next, +4 status, +8 buffer, +12 bit 31 last
// fragment, bits 0-12 buffer length): the chip fills a descriptor whose
// status bit 15 is clear and writes status = bit 15 done | bits 0-12 length
// (a frame longer than the buffer: bit 14 | bit 20, the buffer filled); a
// descriptor with bit 15 set drops the frame.
// Transmit descriptor (+0 next, 0 the end of the list; +4 frame control;
// +8 buffer; +12 bits 0-12 length): the engine sends a descriptor whose
// frame control has bit 16 clear, sets bit 16 when the frame has left (also
// when it failed: then it halts) and follows next.
//
// EEPROM: 64 words; the default image has word 1 (the ASIC word) 0, words
// 16-18 the station address and from byte 48 the list: an option-byte entry
// (type 3, data 0) and the end (type 1).
#pragma once
#include "vpc/kitnic.h"

namespace vpc {

class Zr440 : public ZrNic {
 public:
  static constexpr uint16_t kVendor = 0x13F0, kDevice = 0x0201;
  static constexpr uint16_t IS_HOST_ERROR = 0x0002, IS_TX_DONE = 0x0004, IS_RX_DONE = 0x0010, IS_STATS = 0x0080,
                            IS_LINK = 0x0100, IS_TX_DMA = 0x0200, IS_RX_DMA = 0x0400;
  // Receive status error bits (for corrupt_receives; bit 14 marks them).
  static constexpr uint32_t RS_ERROR = 1u << 14, RS_RUNT = 1u << 17, RS_ALIGNMENT = 1u << 18, RS_CRC = 1u << 19,
                            RS_TOO_LONG = 1u << 20;

  Zr440(Machine& m, Wire* wire, const Options& opt);
  Zr440(Machine& m, Wire* wire) : Zr440(m, wire, Options{}) {}
  static std::vector<uint16_t> default_eeprom(const MacAddr& mac, uint16_t asic = 0, uint8_t option = 0);

 protected:
  uint32_t live_read(uint32_t off, uint32_t bytes) override;
  void live_write(uint32_t off, uint32_t value, uint32_t bytes) override;
  uint32_t irq_enabled() const override { return stored16(0x4C); }
  bool filter_accepts(const uint8_t* dst) const override;
  void frame_arrived(const std::vector<uint8_t>& f) override;
  void counter_half() override { raise_source(IS_STATS); }
  void poll() override { tx_go(); }
  void chip_reset() override;
  void tx_reset() override;

 private:
  void tx_go();
  void count_frame(bool rx, const std::vector<uint8_t>& f);
  bool tx_waiting_ = false;  // at the end of the list: tx_ptr_ is the last descriptor, sent
  std::vector<uint16_t> tx_status_;
};

}  // namespace vpc
