// A register model of the gigabit Ethernet controller that the qarnd and
// nrx880 drivers drive, as a PCI function with one or two ports, each a
// station on a Wire. It is a first-generation chip (32-byte descriptor
// queues); the list-element queues of the second generation are not here.
//
// PCI: class 020000h, BAR0 16 KB of memory (the register space, direct),
// BAR1 256 I/O ports (the register space through a window), INTA#, and a
// vital-product-data capability at 50h (address word 52h, bit 15 = done;
// data 54h-57h) whose identifier string is Options::name.
//
// Register space (offsets; through the I/O BAR an offset below 80h is at
// base + offset, a higher one at base + 80h + (offset mod 128) after
// offset / 128 was written to the window byte at base + 0). Byte, word and
// dword accesses; registers not listed hold what was written (zero after
// reset).
//   000h  window byte
//   004h  control: write bit 0 = software reset (every register, queue,
//         timer and MAC back to power-on; held in reset), bit 1 = release;
//         reads bit 0 while held, bit 1 otherwise
//   008h  interrupt source (read only; each bit is cleared at its cause)
//   00Ch  interrupt mask; INTA# is asserted while source & mask != 0
//   060h-074h  control of queues 0-5 (same register as queue base + 434h)
//   100h-105h, 108h-10Dh  permanent station address of port 0, port 1 (read only)
//   119h  media letter ('T' copper)   11Ah  revision << 4 | bit 0 (one port)
//   11Bh  chip id (B0h)   11Ch  on-chip RAM in 4 KB units   11Dh  stored
//   11Eh  0
//   130h  timer initial value   134h  timer count (read only, counts down
//         at the host clock from the initial value to 0, then stops there)
//   138h  timer control: 4 start (loads the count), 2 stop, 1 clear its interrupt
//   3FCh  bus status: 04000000h (a plain PCI bus)
//   0E00h  clock scale (stored)   0E08h  free-running counter control:
//         2 start, 1 stop   0E14h  free-running counter (up at the host clock)
//   0F10h + 80h x port  port reset: 1 holds the port's MAC and PHY in reset
//         (PHY registers to power-on, link down), 2 releases
//   Queues: bases port 0 receive 0000h, synchronous transmit 0200h,
//   asynchronous transmit 0280h; port 1 0080h, 0300h, 0380h; from a base:
//   +420h  current descriptor address (the queue's next descriptor)
//   +434h  control: write 1 clears the queue's error interrupt, 2 its
//          end-of-frame interrupt, 10h starts, 20h stops (after the frame in
//          progress); reads 10h while running, 20h while stopped
//   MAC block of port p at 2800h + 1000h x p: +0Ch receive control (bit 15
//   unicast filter, bit 14 multicast hash filter; both clear: promiscuous),
//   +1Ch/20h/24h station address (words, low byte first; loaded from the
//   permanent address at reset), +28h/2Ch/30h second station address
//   (stored), +34h-40h multicast hash (four words), +80h management control
//   (PHY address 15-11, register 10-6, bit 5 read; reads bit 3 busy, bit 4
//   read data valid), +84h management data.
//
// Interrupt source bits: 16 port 0 receive end-of-frame, 13 port 1 receive,
// 7 port 0 asynchronous transmit, 1 port 1 asynchronous transmit (cleared by
// writing 2 to the queue's control), 25 PHY (some port's PHY has an enabled
// interrupt status: PHY register 19 & register 18; reading 19 clears it),
// 26 timer (cleared by 1 at 138h). The synchronous transmit queues are not
// used by the drivers and never run.
//
// Descriptors (32 bytes, in guest memory, reached by bus-master DMA): +0
// word length, +2 word control (bit 15 owned by the chip, 14 start of frame,
// 13 end of frame, 9 status valid), +4 dword physical address of the next
// descriptor, +8 dword buffer address, +10h status word, +12h received
// length. Transmit: the queue, once started, takes descriptors while they
// are owned, gathers a frame from start-of-frame to end-of-frame, puts it on
// the wire and hands each descriptor back (owner bit cleared) when its data
// has left; the end-of-frame interrupt follows each frame. Receive: an
// accepted frame goes into the next owned descriptor's buffer; the chip
// writes length and received length, status 0 (bit 3 when the frame was
// longer than the buffer: the buffer is filled, end of frame is not set),
// then control with start of frame, end of frame and status valid and the
// owner bit cleared. With no owned descriptor (or the queue stopped) the
// frame is dropped and counted.
//
// PHY (per port, at Options::phy_address): IEEE clause 22 registers 0-10 and
// 15 (0 control: bit 15 reset, 12 autonegotiation, 9 restart; 1 status with
// link status latched low; 4, 9 advertisement; 5, 10 partner), 16-25 the
// PHY's own (17 status: 15-14 speed 10=1000, 01=100, 00=10; 13 full duplex;
// 11 resolved; 10 link; 18 interrupt mask, 19 interrupt status: bit 10 link
// changed; 16, 20, 22, 24, 25 stored). The link comes up at once when a
// cable is plugged in (set_link) and the advertisements meet.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vpc/pci.h"
#include "vpc/wire.h"

namespace vpc {

class GigNic : public PciFunction {
 public:
  // PCI identities of the two driver builds.
  static constexpr uint16_t kVendor = 0x11AB, kDevice = 0x4320;
  static constexpr uint16_t kOemVendor = 0x1186, kOemDevice = 0x4C00;

  // Interrupt source bits.
  static constexpr uint32_t IS_RX0 = 1u << 16, IS_RX1 = 1u << 13, IS_TX0 = 1u << 7, IS_TX1 = 1u << 1,
                            IS_PHY = 1u << 25, IS_TIMER = 1u << 26;
  // Descriptor control bits.
  static constexpr uint16_t D_OWN = 0x8000, D_STF = 0x4000, D_EOF = 0x2000, D_STAT = 0x0200;
  // Link abilities (set_link's partner, PHY advertisement).
  static constexpr unsigned A10H = 1, A10F = 2, A100H = 4, A100F = 8, A1000H = 16, A1000F = 32, AALL = 63;

  struct Options {
    uint16_t vendor = kVendor, device = kDevice;
    uint16_t subsys_vendor = 0, subsys_id = 0;
    uint8_t chip_id = 0xB0, revision = 1;
    unsigned ports = 1;             // 1 or 2
    char media = 'T';
    unsigned ram_kb = 512;
    unsigned host_mhz = 125;        // clock of the timers
    MacAddr mac = {0x02, 0x00, 0x00, 0x47, 0x4E, 0x01};  // port 0; port 1 gets the last byte + 1
    uint8_t phy_address = 0;
    std::string name = "Gigabit Ethernet Adapter";  // VPD identifier string; empty: none
    uint64_t mdio_ns = 20000;       // a management frame's time
    bool link = true;               // cable plugged in at power-on (every port)
    bool capture = true;            // keep transmitted() per port
    static Options oem() {
      Options o;
      o.vendor = kOemVendor;
      o.device = kOemDevice;
      return o;
    }
  };

  struct Counters {
    uint64_t tx_frames = 0, tx_refused = 0, tx_no_link = 0;
    uint64_t rx_frames = 0, rx_no_buffer = 0, rx_too_long = 0, rx_dma_failed = 0, filtered = 0;
  };

  // Attaches each port to `wire` (nullptr: none).
  GigNic(Machine& m, Wire* wire, const Options& opt);
  GigNic(Machine& m, Wire* wire) : GigNic(m, wire, Options{}) {}
  ~GigNic() override;

  // ---- test hooks ----
  // Plugs a cable in or pulls it out; `partner` is what the far end offers.
  void set_link(unsigned port, bool up, unsigned partner = AALL);
  bool link_up(unsigned port) const;
  unsigned link_speed(unsigned port) const;  // Mbit/s, 0 without link
  // The adapter leaves the bus: every register reads all ones.
  void set_gone(bool gone) { gone_ = gone; }
  Station& station(unsigned port);
  const Counters& counters(unsigned port) const;
  // Frames as the MAC took them from the descriptors (before any padding).
  const std::vector<std::vector<uint8_t>>& transmitted(unsigned port) const;
  // Bit of the multicast hash an address selects (0-63): the low six bits
  // of the reflected CRC-32 of the address.
  static unsigned hash_bit(const uint8_t* addr);
  // Register access as the driver makes it (offset in the register space).
  uint32_t reg_read(uint32_t off, unsigned size);
  void reg_write(uint32_t off, unsigned size, uint32_t value);

 protected:
  uint32_t io_read(int bar, uint32_t off, unsigned size) override;
  void io_write(int bar, uint32_t off, unsigned size, uint32_t value) override;
  uint32_t mem_read(int bar, uint32_t off, unsigned size) override;
  void mem_write(int bar, uint32_t off, unsigned size, uint32_t value) override;
  void config_written(unsigned reg, unsigned size, uint32_t value) override;

 private:
  struct Port;
  struct Queue {
    uint32_t cur = 0;
    bool running = false, stopping = false, busy = false;
    std::vector<uint8_t> frame;  // transmit: gathered so far
  };
  static constexpr uint32_t kRegs = 0x4000;

  uint32_t live_read(uint32_t off);  // dword at an aligned offset
  void live_write(uint32_t off, uint32_t value, uint32_t bytes);
  void reset_chip();
  void update_irq();
  uint32_t source() const;
  void queue_control(unsigned q, uint32_t cmd);
  void tx_pump(unsigned q);
  void tx_done(unsigned q, uint32_t desc, uint32_t next);
  void rx_frame(unsigned port, const std::vector<uint8_t>& f);
  bool mac_accepts(unsigned port, const uint8_t* dst) const;
  uint32_t timer_count() const;
  uint32_t free_counter() const;
  void timer_arm();
  uint16_t mdio_status(Port& p);
  void mdio_issue(Port& p, uint16_t ctl);
  uint16_t phy_read(Port& p, unsigned r);
  void phy_write(Port& p, unsigned r, uint16_t v);
  void phy_reset(Port& p);
  void phy_update(Port& p);
  uint64_t ticks_to_ns(uint64_t t) const;
  void later(uint64_t at_ns, std::function<void()> fn);

  Machine& m_;
  Options opt_;
  std::vector<std::unique_ptr<Port>> ports_;
  std::vector<uint8_t> regs_;
  std::vector<uint8_t> vpd_;
  Queue q_[6];
  uint32_t latched_ = 0;   // queue end-of-frame bits
  bool in_reset_ = false, gone_ = false;
  // hardware timer
  uint32_t timer_left_ = 0;     // count while stopped
  uint64_t timer_start_ns_ = 0;
  bool timer_running_ = false, timer_irq_ = false;
  uint64_t timer_gen_ = 0;
  uint64_t epoch_ = 0;          // bumped by reset: stale callbacks do nothing
  // free-running counter
  bool free_running_ = false;
  uint64_t free_base_ns_ = 0;
  uint32_t free_base_ = 0;
  std::shared_ptr<bool> alive_;
};

}  // namespace vpc
