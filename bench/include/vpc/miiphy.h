// A copper PHY with the IEEE 802.3 clause 22 management registers, for the
// chip models whose drivers reach their PHY by bit-banging the management
// lines (MDC, MDIO) through a chip register, or through the chip's own
// register window.
//
// Registers: 0 control (bit 15 reset, 14 loopback, 13 speed 100, 12
// autonegotiation, 11 power down, 9 restart autonegotiation (clears itself),
// 8 full duplex, 6 speed 1000), 1 status (abilities in bits 15-8 and 0, bit
// 5 autonegotiation complete, bit 2 link, latched low), 2 and 3 identifier,
// 4 advertisement (bits 5-8: 10 half, 10 full, 100 half, 100 full; bit 10
// pause), 5 the partner's abilities, 6 expansion, 9 1000BASE-T control (bit
// 8 half, 9 full), 10 1000BASE-T status (bit 11 partner full, 10 partner
// half, bits 12-14 receivers and master ok), 15 extended status; registers
// 16-31 hold what was written except the speed-and-duplex status register
// of the PHY's kind (Options::status), which reports the resolved link.
//
// Management frames on the lines: the PHY samples MDIO at each rising edge
// of MDC and changes what it drives right after a rising edge. A frame is at
// least 32 ones of preamble, start 01, opcode 10 (read) or 01 (write), PHY
// address and register (5 bits each, most significant first), turn-around
// and 16 data bits. In a read the PHY drives the second turn-around bit (0)
// after the 15th rising edge and data bit 15-k after the (16+k)th, and lets
// go after the 32nd; a PHY whose address was not named stays silent (the
// line floats high). A write takes effect at its 32nd rising edge.
#pragma once
#include <cstdint>
#include <functional>

namespace vpc {

class MiiPhy {
 public:
  // Link abilities (of this PHY's advertisement, and of the partner).
  static constexpr unsigned A10H = 1, A10F = 2, A100H = 4, A100F = 8, A1000H = 16, A1000F = 32, AALL = 63,
                            A10_100 = 15;
  // Where the PHY reports the resolved speed and duplex (registers 16-31).
  enum class Status {
    None,     // nowhere
    Reg17,    // register 17: bits 15-14 speed (10 = 1000, 01 = 100, 00 = 10), 13 full, 11 resolved, 10 link
    Reg17B,   // register 17: bits 15-14 speed (11 = 1000, 10 = 100, else 10), 9 full
    Reg18A,   // register 18: bit 7 100, bit 6 full
    Reg18B,   // register 18: bit 10 100, bit 11 full
  };
  struct Options {
    uint8_t address = 1;
    uint16_t id1 = 0x0243, id2 = 0x0C54;
    bool gigabit = true;            // 1000BASE-T abilities and registers 9, 10, 15
    Status status = Status::Reg17;
    bool cable = true;              // plugged in at power-on
    unsigned partner = AALL;        // what the far end offers
  };

  explicit MiiPhy(const Options& o);

  // ---- register access ----
  uint16_t read(unsigned reg);
  void write(unsigned reg, uint16_t value);
  void reset();                     // power-on registers (the cable stays as it is)

  // ---- bit-banged management interface ----
  // One rising edge of MDC; `mdio` is the line level at the edge (what the
  // host drives, or 1 when nobody drives it). Returns what the PHY drives
  // after the edge: 0 or 1, or -1 when it does not drive the line.
  int clock(int mdio);
  int driving() const { return out_; }

  // ---- the cable (test hooks) ----
  void set_link(bool up, unsigned partner = AALL);
  bool link() const { return link_; }
  unsigned speed() const { return link_ ? speed_ : 0; }  // Mbit/s
  bool full_duplex() const { return link_ && full_; }
  uint8_t address() const { return opt_.address; }
  // Called after every change of the link state.
  std::function<void()> on_link_change;
  // Frames the interface decoded (reads, writes), for tests.
  unsigned frames_read = 0, frames_written = 0;

 private:
  void update();
  Options opt_;
  uint16_t r_[32] = {};
  bool cable_;
  unsigned partner_;
  bool link_ = false, full_ = false, link_low_ = false;
  unsigned speed_ = 0;
  // management frame decoder
  unsigned ones_ = 0, bits_ = 0;
  uint32_t shift_ = 0;
  bool in_frame_ = false, reading_ = false;
  uint16_t rdata_ = 0;
  int out_ = -1;
};

}  // namespace vpc
