// A register model of the gigabit Ethernet controller that the qarnd and
// nrx880 drivers drive, as a PCI function with one or two ports, each a
// station on a Wire. The chip id selects the generation: B0h-B2h the first
// (32-byte descriptor queues), B3h-B7h the second (list-element queues with
// a status list, below).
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
// Interrupt source bits (each stays set until its cause is cleared):
//   16, 13, 7, 1  end of frame of port 0 receive, port 1 receive, port 0
//                 asynchronous transmit, port 1 asynchronous transmit (first
//                 generation; 2 to the queue's control clears it)
//   17, 14, 8, 2  queue error of the same queues (first generation; 1 to the
//                 queue's control clears it)
//   30  status list: an entry was written (second generation; 10h to 0E80h)
//   25  PHY: some port's PHY has an enabled interrupt status (PHY register
//       19 & register 18); reading register 19 clears it
//   26  timer expired (1 at 138h clears it)
//   31  bus error (40h to the control register 004h clears it)
//   29  RAM error: register 1F0h holds the causes in bits 10-13; each bit
//       written 1 is cleared; the source stays while any of them is set
//   27  port interface error: 0C38h (port 0) or 0CB8h (port 1) reads 1;
//       1 written there clears it
//   24  time-stamp error: 168h reads 1; 1 written there clears it
// The synchronous transmit queues are not used by the drivers and never run.
//
// Second generation (chip ids B3h-B7h). Identification: 11Eh reads 03h on a
// two-port chip (0 on one port; 11Dh bit 7 clear), the bus status is at
// 1C7Ch (0: an express bus) and 3FCh is plain storage; the host clock is
// 202 MHz (B6h), 161 MHz (B7h) or 250 MHz. Control register 004h also takes
// 1000h (ends the bus interface's reset; nothing else to model); 0E68h,
// 1C80h, 1CE8h, 158h and the queue controls at 60h-74h hold what was
// written (queue control is at queue base + 434h only). The queues take list
// elements from one 4 KB page of guest memory and report completions in a
// status list there:
//   0E80h  status list control (write): 1 reset (write position back to
//          entry 0, source bit 30 cleared), 2 run, 10h acknowledge bit 30
//   0E84h  physical address of the list page (4 KB aligned)
//   0E88h  offset of the status list in the page, in 8-byte units
//   queue base +420h  offset of the queue's list area in the page, in
//          8-byte units (receive: two elements, transmit: one)
//   +434h  control, whole values: 10h run, 200h stop (transmit: after the
//          frame in flight), 11h reset (stopped, nothing posted); any other
//          value changes nothing; reads 10h while running, 20h while stopped
//   +44Ch  put index (receive: elements modulo 10000h, two per buffer;
//          transmit: elements modulo 200)
//   +450h  write 1: put and get index back to 0
//   +460h  get index (read only): elements taken from the list area
// A put written while the queue runs makes the chip take the elements from
// get to put at once (element k at area + 8 x (k mod area elements)); one
// written while stopped is taken at the next run. List element: +0 dword
// buffer address, +4 word length, +6 flags, +7 opcode. Receive buffers are
// posted as the pair C1h (buffer) and C0h (its copy, the same address and
// length); any other pair is refused and counted. Transmit elements have
// opcode C1h; flags bit 7 ends the frame. Status entry (8 bytes, a ring of
// four): +0 word bytes stored (receive), +2 word receive status (as the
// first generation's descriptor status: bit 3 too long), +4 word the get
// index after this buffer (receive, two per buffer) or frame (transmit,
// modulo 200), +6 port, +7 opcode written last: 80h | 60h receive, 80h |
// 68h transmit. The driver clears bit 7 when it has taken an entry; while
// the next entry still has it set the chip does not write: a receive
// completion is dropped (the buffer stays posted), a transmit completion
// waits (for the next completion or a write of 10h to 0E80h).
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
  static constexpr uint32_t IS_RXERR0 = 1u << 17, IS_RXERR1 = 1u << 14, IS_TXERR0 = 1u << 8, IS_TXERR1 = 1u << 2;
  static constexpr uint32_t IS_STATUS_LIST = 1u << 30, IS_BUS_ERROR = 1u << 31, IS_RAM_ERROR = 1u << 29,
                            IS_PORT_ERROR = 1u << 27, IS_TIMESTAMP_ERROR = 1u << 24;
  // Status list entry opcodes (bit 7: valid) and list element opcodes.
  static constexpr uint8_t ST_VALID = 0x80, ST_RECEIVE = 0x60, ST_TRANSMIT = 0x68;
  static constexpr uint8_t LE_PACKET = 0xC1, LE_COPY = 0xC0, LE_LAST = 0x80;
  static bool second_generation(uint8_t chip_id) { return chip_id >= 0xB3 && chip_id <= 0xB7; }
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
    unsigned host_mhz = 0;          // clock of the timers; 0: the chip's own (125, second generation 202/161/250)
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
    uint64_t posts_refused = 0, status_full = 0;  // second generation: refused receive posts, dropped completions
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
  // Sets the cause of interrupt source `bit` (one of the IS_* bits but the
  // end-of-frame and status-list ones, whose causes are traffic), on `port`
  // where the source has one per port: PHY (PHY register 19 bit 15, enabled
  // in register 18 bit 15), timer, bus error, RAM error (1F0h bit 10), port
  // interface error, time-stamp error, queue errors (first generation: the
  // port's receive or asynchronous transmit queue). Throws
  // std::invalid_argument otherwise.
  void raise_source(uint32_t bit, unsigned port = 0);
  // How often the driver cleared source `bit` (one IS_* bit) while it was set.
  unsigned clears(uint32_t bit) const;
  bool gen2() const { return gen2_; }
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
  uint32_t latched_ = 0;   // queue end-of-frame and error bits, status list, bus error
  unsigned clears_[32] = {};
  bool gen2_ = false;
  // second generation: list-element queues and the status list
  struct Element {
    uint32_t addr;
    uint16_t len;
    uint8_t flags, op;
  };
  struct Queue2 {
    uint16_t put = 0, get = 0, area = 0, done = 0;  // done: the get index the next completion reports
    std::vector<Element> taken;   // receive: posted buffers; transmit: elements to send
    Element half{};               // receive: the first element of a post whose copy is still to come
    uint64_t gen = 0;             // bumped by a queue reset: its frame in flight completes silently
  };
  Queue2 q2_[6];
  uint32_t list_page_ = 0;
  uint16_t status_off_ = 0;
  unsigned status_pos_ = 0;
  bool status_run_ = false;
  struct Waiting {
    unsigned port;
    uint16_t index;
  };
  std::vector<Waiting> status_waiting_;  // transmit completions waiting for a free status entry
  void q2_control(unsigned q, uint32_t cmd);
  void q2_take(unsigned q);
  void q2_pump(unsigned q);
  bool status_free();
  bool status_write(unsigned port, uint8_t op, uint16_t w0, uint16_t w1, uint16_t w2);
  bool status_retry();
  void rx_frame2(unsigned port, const std::vector<uint8_t>& f);
  void cleared(uint32_t bit, bool was_set);
  // error causes
  uint16_t ram_error_ = 0;       // 1F0h bits 10-13
  bool port_error_[2] = {}, ts_error_ = false;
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
