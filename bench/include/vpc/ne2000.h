// A register model of an NE2000-type PCI Ethernet card: a DP8390-type
// controller with its card memory behind remote DMA, as a PCI function
// (class 020000h, BAR0 32 I/O ports, INTA#) and one station on a Wire.
// Identity 10ECh:8029h.
//
// Ports (offsets from the I/O base; the command register's bits 7-6 select
// the page of 01h-0Fh):
//   00h  CR: bit 0 STP stop, 1 STA start, 2 TXP transmit (cleared when the
//        frame has gone), bits 5-3 remote DMA (001 read, 010 write, 1xx
//        abort or complete), 7-6 the page. STP sets ISR RST; STA clears it.
//        A write with neither STA nor STP keeps the run state.
//   page 0 write: 01h PSTART, 02h PSTOP, 03h BNRY, 04h TPSR, 05h/06h TBCR,
//        07h ISR (each bit written 1 is cleared), 08h/09h RSAR, 0Ah/0Bh RBCR,
//        0Ch RCR, 0Dh TCR, 0Eh DCR, 0Fh IMR
//   page 0 read: 01h/02h the local DMA address, 03h BNRY, 04h TSR, 05h the
//        collision count (0), 07h ISR, 08h/09h the remote DMA address, 0Ch
//        RSR, 0Dh-0Fh the tally counters CNTR0 (alignment errors), CNTR1
//        (CRC errors), CNTR2 (missed frames), each cleared when read
//   page 1: 01h-06h PAR0-5 the station address, 07h CURR, 08h-0Fh MAR0-7
//   page 2 read: 01h PSTART, 02h PSTOP, 04h TPSR, 0Ch RCR, 0Dh TCR, 0Eh DCR,
//        0Fh IMR
//   10h  the data port of remote DMA: one byte, or one word with DCR bit 0
//        (WTS); the address goes up and the count down by as much; at count
//        0 ISR RDC sets. A remote read that reaches PSTOP goes on at PSTART.
//   1Fh  the reset port: a read resets the controller (stopped, ISR RST, IMR
//        0, remote DMA idle); a write is accepted and does nothing more.
// Interrupt status (ISR): 01h PRX received, 02h PTX sent, 04h RXE receive
// error, 08h TXE transmit aborted, 10h OVW ring overflow, 20h CNT a tally
// counter reached half, 40h RDC remote DMA complete, 80h RST stopped or
// overflowed. The pin is asserted while ISR AND IMR (bits 0-6) is not 0.
//
// Card memory: the address PROM at 0000h-001Fh (its 16 bytes each seen
// twice: the station address at bytes 0, 2 ... 10, "WW" in bytes 28-31 of a
// word-wide card), RAM at 4000h: 8 KB on a byte-wide card, 16 KB on a
// word-wide one. Reads elsewhere answer FFh, writes there are lost.
//
// Receive (started, TCR not in a loopback mode, the frame passing the
// filter): the frame goes to page CURR behind a 4-byte header (RSR, the next
// page, the byte count of header, frame and FCS, low then high), wrapping
// from PSTOP to PSTART; CURR moves to the next page and ISR PRX sets. A frame
// that would reach BNRY is dropped: ISR OVW and RST set and CNTR2 counts it.
// Filter (RCR): the station address always; 04h broadcast; 08h a group
// address whose hash bit is set in MAR (bits 31-29 of the address CRC the
// byte, 28-26 the bit); 10h every frame.
//
// Transmit: CR TXP sends TBCR bytes from page TPSR; when the frame has left
// (its time on the wire later) TSR bit 0 PTX and ISR PTX are set, or with a
// transmit abort asked for TSR bit 3 ABT and ISR TXE.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vpc/pci.h"
#include "vpc/wire.h"

namespace vpc {

class Ne2000 : public PciFunction, public Station {
 public:
  static constexpr uint16_t kVendor = 0x10EC, kDevice = 0x8029;
  // Command register.
  static constexpr uint8_t CR_STP = 0x01, CR_STA = 0x02, CR_TXP = 0x04, CR_RD_READ = 0x08, CR_RD_WRITE = 0x10,
                           CR_RD_ABORT = 0x20, CR_RD = 0x38, CR_PAGE = 0xC0;
  // Interrupt status and mask.
  static constexpr uint8_t ISR_PRX = 0x01, ISR_PTX = 0x02, ISR_RXE = 0x04, ISR_TXE = 0x08, ISR_OVW = 0x10,
                           ISR_CNT = 0x20, ISR_RDC = 0x40, ISR_RST = 0x80;
  // Transmit status, receive status, receive configuration, transmit
  // configuration, data configuration.
  static constexpr uint8_t TSR_PTX = 0x01, TSR_ABT = 0x08;
  static constexpr uint8_t RSR_PRX = 0x01, RSR_CRC = 0x02, RSR_PHY = 0x20;
  static constexpr uint8_t RCR_AB = 0x04, RCR_AM = 0x08, RCR_PRO = 0x10;
  static constexpr uint8_t TCR_LOOP = 0x06;
  static constexpr uint8_t DCR_WTS = 0x01;
  // Card memory.
  static constexpr uint32_t kRamStart = 0x4000, kByteWideRam = 0x2000, kWordWideRam = 0x4000;

  struct Options {
    bool word_wide = true;  // 16 KB of RAM and "W" in the PROM; else 8 KB, byte-wide
    MacAddr mac = {0x02, 0x00, 0x00, 0x8D, 0x80, 0x01};
    bool capture = true;    // keep transmitted()
  };
  struct Counters {
    uint64_t tx_frames = 0, tx_aborted = 0, rx_frames = 0, rx_overflows = 0, filtered = 0;
  };

  Ne2000(Machine& m, Wire* wire, const Options& opt);
  Ne2000(Machine& m, Wire* wire) : Ne2000(m, wire, Options{}) {}
  ~Ne2000() override;

  // ---- fault knobs ----
  // Transmits never finish: CR TXP stays set and no status comes until a
  // stop command ends the transmission (the frame unsent).
  void set_stuck_transmitter(bool stuck) { stuck_ = stuck; }
  // The next `n` frames are aborted (excessive collisions): not sent.
  void abort_transmits(unsigned n) { aborts_ = n; }
  // The RAM byte at card address `addr` keeps bit `mask` at its power-on
  // state (0) whatever is written: a bad cell (0 mask: none).
  void set_bad_cell(uint32_t addr, uint8_t mask = 0x01) { bad_addr_ = addr, bad_mask_ = mask; }
  // The next received frame's header carries next page `next` (and, when
  // not 0, byte count `count`) instead of the true ones.
  void corrupt_next_header(uint8_t next, uint16_t count = 0) { bad_next_ = next, bad_count_ = count, bad_hdr_ = true; }

  // ---- for tests ----
  const Counters& counters() const { return counters_; }
  const std::vector<std::vector<uint8_t>>& transmitted() const { return sent_; }
  uint8_t ram(uint32_t addr) const;  // a byte of card memory (PROM or RAM)
  uint8_t page_register(unsigned page, unsigned reg) const;
  uint8_t isr() const { return isr_; }
  bool started() const { return running_; }

  Machine& machine() override { return m_; }

 protected:
  uint32_t io_read(int bar, uint32_t off, unsigned size) override;
  void io_write(int bar, uint32_t off, unsigned size, uint32_t value) override;

 private:
  void receive(const std::vector<uint8_t>& f) override;
  bool accepts(const std::vector<uint8_t>& f) const override;
  uint8_t reg_read(unsigned off);
  void reg_write(unsigned off, uint8_t v);
  void command(uint8_t v);
  uint32_t data_read(unsigned size);
  void data_write(unsigned size, uint32_t v);
  void dma_step();
  void store(uint32_t addr, uint8_t v);
  void transmit();
  void reset();
  void raise(uint8_t bits);
  void update_irq();
  void tally(uint8_t& counter);
  uint32_t ram_size() const { return opt_.word_wide ? kWordWideRam : kByteWideRam; }

  Machine& m_;
  Options opt_;
  std::vector<uint8_t> prom_, ram_;
  Counters counters_;
  std::vector<std::vector<uint8_t>> sent_;
  std::shared_ptr<bool> alive_;
  uint64_t epoch_ = 0;  // transmits still in flight at a reset come to nothing

  uint8_t cr_ = CR_STP | CR_RD_ABORT, isr_ = ISR_RST, imr_ = 0;
  bool running_ = false, transmitting_ = false;
  uint8_t pstart_ = 0, pstop_ = 0, bnry_ = 0, curr_ = 0, tpsr_ = 0, tsr_ = 0, rsr_ = 0;
  uint16_t tbcr_ = 0, rsar_ = 0, rbcr_ = 0;
  uint8_t rcr_ = 0, tcr_ = 0, dcr_ = 0;
  uint8_t par_[6] = {}, mar_[8] = {};
  uint8_t cntr_[3] = {};
  uint16_t crda_ = 0;
  bool stuck_ = false;
  unsigned aborts_ = 0;
  uint32_t bad_addr_ = 0;
  uint8_t bad_mask_ = 0;
  bool bad_hdr_ = false;
  uint8_t bad_next_ = 0;
  uint16_t bad_count_ = 0;
};

}  // namespace vpc
