// What the register models of the kit's three Ethernet chips (Zr4400,
// Zr440, Qmx4412c) share (the two ZR chips more again: ZrNic, at the end): a PCI function with one I/O BAR and INTA#, one
// station on a Wire, a 256-byte register file reached in bytes, words and
// dwords, an interrupt status ANDed with an enable mask onto the pin, an
// optional serial EEPROM read a word at a time through a data and a control
// register, a clause 22 PHY (MiiPhy) behind bit-banged management lines,
// statistics counters that clear when read, and the test hooks.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vpc/miiphy.h"
#include "vpc/pci.h"
#include "vpc/wire.h"

namespace vpc {

class KitNic : public PciFunction, public Station {
 public:
  struct Options {
    uint16_t vendor = 0, device = 0;  // 0: the chip's first identity
    uint8_t revision = 0;
    MacAddr mac = {0x02, 0x00, 0x00, 0x4B, 0x49, 0x01};  // station address (EEPROM or power-on registers)
    bool phy = true;                  // an external PHY answers on the management lines
    bool internal_phy = false;        // QMX4412C: the PHY is inside the chip (registers 4Ch-54h), none outside
    MiiPhy::Options phy_options;      // its address, identifier, abilities, the cable
    std::vector<uint16_t> eeprom;     // EEPROM words; empty: the chip's default image
    uint64_t eeprom_ns = 20000;       // one EEPROM word read
    uint64_t reset_ns = 10000;        // a reset's busy time
    bool capture = true;              // keep transmitted()
    bool iret_strap = false;          // the power-on strap a driver reads at load (each chip names its bit)
  };

  struct Counters {
    uint64_t tx_frames = 0, tx_refused = 0, tx_no_link = 0, tx_errors = 0;
    uint64_t rx_frames = 0, rx_no_buffer = 0, rx_dma_failed = 0, filtered = 0, rx_split = 0;
  };

  // A statistics counter of the chip: register and width in bits (8 to 32).
  struct Counter {
    uint32_t reg;
    unsigned bits;
  };

  ~KitNic() override;

  // ---- test hooks ----
  // Plugs the cable in or pulls it out; `partner` is what the far end offers.
  void set_link(bool up, unsigned partner = MiiPhy::AALL) { phy_.set_link(up, partner); }
  MiiPhy& phy() { return phy_; }
  bool link_up() const { return phy_.link(); }
  // Sets interrupt status bits as their causes would.
  void raise_source(uint32_t bits);
  // Adds `n` to the hardware statistics counter at register `reg`.
  void add_counter(uint32_t reg, uint32_t n);
  // The next `n` frames fail on the wire with the chip's transmit error
  // status (`bits`: the error bits to report; 0: the chip's abort bit).
  void fail_transmits(unsigned n, uint32_t bits = 0) { tx_fail_ = n, tx_fail_bits_ = bits; }
  // The next `n` received frames carry `status_bits` (the chip's receive
  // error bits) in their descriptor status.
  void corrupt_receives(unsigned n, uint32_t status_bits) { rx_fail_ = n, rx_fail_bits_ = status_bits; }
  // Resets never finish (the busy bit stays set).
  void set_reset_stuck(bool stuck) { reset_stuck_ = stuck; }
  // EEPROM reads never finish (the busy bit stays set).
  void set_eeprom_stuck(bool stuck) { eeprom_stuck_ = stuck; }
  // The adapter leaves the bus: every register reads all ones.
  void set_gone(bool gone) { gone_ = gone; }
  const Counters& counters() const { return counters_; }
  const std::vector<std::vector<uint8_t>>& transmitted() const { return sent_; }
  const std::vector<uint16_t>& eeprom() const { return eeprom_; }
  // Register access as the driver makes it (offset from the I/O base).
  uint32_t reg_read(uint32_t off, unsigned size);
  void reg_write(uint32_t off, unsigned size, uint32_t value);
  // CRC-32 of an address as the chips' multicast filters compute it
  // (generator 04C11DB7h, preset all ones, bytes fed least significant bit
  // first into the top of the register, no final inversion).
  static uint32_t address_crc(const uint8_t* addr);

  Machine& machine() override { return m_; }

 protected:
  KitNic(Machine& m, Wire* wire, const Options& opt, uint16_t vendor, uint16_t device, uint32_t bar_size);

  uint32_t io_read(int bar, uint32_t off, unsigned size) override;
  void io_write(int bar, uint32_t off, unsigned size, uint32_t value) override;

  // A chip's register file: the dword at an aligned offset, live, of which
  // the bytes in `bytes` (a byte mask) are being read; and a write of the
  // bytes in `bytes` of `value` to it.
  virtual uint32_t live_read(uint32_t off, uint32_t bytes) = 0;
  virtual void live_write(uint32_t off, uint32_t value, uint32_t bytes) = 0;
  virtual uint32_t irq_enabled() const = 0;  // the enable mask in force now
  virtual bool filter_accepts(const uint8_t* dst) const = 0;
  virtual void frame_arrived(const std::vector<uint8_t>& f) = 0;

  uint32_t stored(uint32_t off) const;  // the dword held at `off`
  void store(uint32_t off, uint32_t value, uint32_t bytes);
  uint16_t stored16(uint32_t off) const { return uint16_t(regs_[off] | regs_[off + 1] << 8); }
  void update_irq();
  // Runs `fn` at `at_ns` unless the chip was reset (or destroyed) meanwhile.
  void later(uint64_t at_ns, std::function<void()> fn);
  void bump_epoch() {
    ++epoch_;
    poll_armed_ = false;
  }
  // Calls poll() every `period_reg` microseconds (the byte there, read each
  // time; 0 stops it) until the next reset.
  void arm_poll(uint32_t period_reg);
  virtual void poll() {}
  // The ZR chips' register of the management lines (bit 0 MDC, bit 1 MDIO,
  // bit 2 the host drives MDIO): the byte as read, bit 1 the line.
  uint8_t zr_mii(uint8_t ctl);
  // The ZR chips' receive filter: receive mode bit 0 the station address
  // (six bytes at `station`), 2 broadcast, 3 every frame, 4 the multicast
  // hash at `hash` (bit = low 6 bits of address_crc).
  bool zr_filter(const uint8_t* dst, uint8_t mode, uint32_t hash, uint32_t station) const;
  // A command word's pair of on and off bits applied to `state`.
  static void on_off(uint32_t cmd, uint32_t on, uint32_t off, bool& state) {
    if (cmd & on) state = true;
    if (cmd & off) state = false;
  }
  void set_counters(std::vector<Counter> table) { counter_table_ = std::move(table); }
  unsigned counter_bits(uint32_t reg) const;  // 0: not a counter
  void count(uint32_t reg, uint32_t n);       // wrapping at its width
  // Called when a counter reaches half its range (the chips that have a
  // statistics interrupt raise it here).
  virtual void counter_half() {}
  void clear_counters();
  // The dword at `off` with the counter bytes among `bytes` read and cleared.
  uint32_t read_counters(uint32_t off, uint32_t bytes);
  // The bytes of `bytes` that do not belong to a counter (counters are read only).
  uint32_t not_counters(uint32_t off, uint32_t bytes) const;

  // Bit-banged management lines: a new state of the chip register's MDC,
  // the host's MDIO level and whether the host drives it. Returns the level
  // on the line now (what the host reads back).
  int mii_lines(bool mdc, bool mdio, bool drive);
  // EEPROM: starts reading word `addr`; busy until it is done.
  void eeprom_start(unsigned addr);
  bool eeprom_busy() const;
  uint16_t eeprom_data() const { return eeprom_word_; }
  // Reset busy: set for Options::reset_ns (for ever when stuck).
  void reset_begin();
  bool reset_busy() const;

  // Puts a frame on the wire; returns when the transmitter is free again.
  // `failed` (set when a fault was asked for) means the frame did not go out.
  uint64_t transmit(const std::vector<uint8_t>& f, bool& failed);

  bool dst_is_broadcast(const uint8_t* dst) const;
  // The error bits the next received frame carries (0 for a good frame).
  uint32_t rx_fault() {
    if (!rx_fail_) return 0;
    --rx_fail_;
    return rx_fail_bits_;
  }

  Machine& m_;
  Options opt_;
  MiiPhy phy_;
  std::vector<uint8_t> regs_;
  std::vector<uint16_t> eeprom_;
  uint32_t status_ = 0;
  Counters counters_;
  std::vector<std::vector<uint8_t>> sent_;
  uint64_t tx_free_ns_ = 0;

 private:
  void receive(const std::vector<uint8_t>& f) override { frame_arrived(f); }
  bool accepts(const std::vector<uint8_t>& f) const override;

  bool gone_ = false, reset_stuck_ = false, eeprom_stuck_ = false;
  std::vector<Counter> counter_table_;
  unsigned tx_fail_ = 0, rx_fail_ = 0;
  uint32_t rx_fail_bits_ = 0;

 protected:
  uint32_t tx_fail_bits_ = 0;  // the error bits of the failing frames (0: the chip's abort bit)
  uint64_t epoch_ = 0, reset_done_ns_ = 0, eeprom_done_ns_ = 0;
  uint16_t eeprom_word_ = 0;
  bool mdc_ = false, poll_armed_ = false;
  std::shared_ptr<bool> alive_;
};

// What the two ZR chips (Zr440, Zr4400) keep beyond KitNic: the list
// pointers, the engines' states and the ASIC control's reset over them.
class ZrNic : public KitNic {
 protected:
  using KitNic::KitNic;

  // The ASIC control's reset bits: bit 16 the chip (pending work, the
  // interrupt state, chip_reset(), the counters, the engines' states, the
  // receive list and the transmit engine), bit 17 the receive engine, bits
  // 18-22 the transmit engine (with tx_reset()).
  void reset(uint32_t bits);
  // A write to the ASIC control at `off`: stored but for the bits `resets`
  // (the chip's reset bits, which start the reset) and the busy bit.
  void asic_write(uint32_t off, uint32_t value, uint32_t bytes, uint32_t resets);
  virtual void chip_reset() = 0;  // the chip's own registers and state at a chip reset
  virtual void tx_reset() = 0;    // the chip's own transmit state at a transmit engine reset

  uint32_t tx_ptr_ = 0, rx_ptr_ = 0;
  bool tx_busy_ = false, tx_halted_ = false;
  bool stats_on_ = false, tx_on_ = false, rx_on_ = false;
  uint64_t tx_gen_ = 0;  // a transmit engine reset forgets the frame in flight
};

}  // namespace vpc
