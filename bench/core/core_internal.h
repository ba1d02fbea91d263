// Internal pieces of the machine core: the 8259 pair and the 8254 with port
// 61h. Only bench/core includes this; everyone else uses machine.h.
#pragma once
#include <cstdint>
#include <functional>

#include "vpc/machine.h"

namespace vpc::core {

// One 8259A. Priorities rotate around `low` (the line with the lowest priority).
struct Chip8259 {
  uint8_t irr = 0, isr = 0, imr = 0xFF, base = 0, lines = 0, elcr = 0;
  uint8_t low = 7;
  uint8_t init_step = 0;  // 0: operating; 2, 3, 4: expecting ICW2, ICW3, ICW4
  bool need_icw4 = false, single = false, read_isr = false, aeoi = false, smm = false, poll = false;

  int rank(int line) const { return (line - low - 1) & 7; }  // 0 = highest priority
  int highest(uint8_t bits) const;
  int pending_line(uint8_t extra) const;  // best request allowed through, or -1
  void ack(int line);
  void eoi_nonspecific(bool rotate);
};

class PicPair final : public Pic {
 public:
  explicit PicPair(std::function<void()> changed) : changed_(std::move(changed)) {}
  void raise(unsigned line) override;
  void lower(unsigned line) override;
  bool pending() const override;
  int acknowledge() override;
  uint16_t imr() const override { return uint16_t(m_.imr | (s_.imr << 8)); }
  uint16_t isr() const override { return uint16_t(m_.isr | (s_.isr << 8)); }
  uint16_t irr() const override { return uint16_t(visible_irr(m_, true) | (s_.irr << 8)); }
  void set_level_triggered(unsigned line, bool level) override;

  void power_on();  // the initialisation the BIOS performs: vectors 08h and 70h, cascade on 2
  uint32_t io_read(uint16_t port);
  void io_write(uint16_t port, uint8_t v);
  void eoi_line(unsigned line);  // specific EOI (and the cascade EOI for 8-15) if in service

 private:
  uint8_t visible_irr(const Chip8259& c, bool master) const;
  bool slave_out() const { return s_.pending_line(0) >= 0; }
  void write_cmd(Chip8259& c, uint8_t v);
  void write_data(Chip8259& c, uint8_t v);
  uint8_t read_cmd(Chip8259& c, bool master);
  void set_elcr(Chip8259& c, uint8_t v, uint8_t fixed_edge);
  Chip8259 m_, s_;
  std::function<void()> changed_;
};

class PitImpl final : public Pit {
 public:
  explicit PitImpl(Machine& m) : m_(m) {}
  uint64_t channel0_period_ns() const override;
  bool speaker_on() const override;
  void power_on();
  uint32_t io_read(uint16_t port);
  void io_write(uint16_t port, uint8_t v);

  struct Channel {
    uint8_t mode = 3, rw = 3, bcd = 0;
    uint32_t reload = 0x10000;     // 0 written means 65536 (10000 in BCD)
    uint8_t write_lo = 0;
    bool write_hi_next = false, read_hi_next = false;
    bool latched = false, latch_hi_next = false;
    uint16_t latch = 0;
    bool status_latched = false;
    uint8_t status = 0;
    bool null_count = true;
    bool gate = true;
    bool armed = false;            // a count is loaded and the counter runs
    bool paused = false;           // modes 0/4 with the gate low
    uint64_t start_ns = 0;         // virtual time the counter started from `reload`
    uint64_t paused_ticks = 0;
  };

 private:
  uint64_t ticks(const Channel& c) const;  // input clocks counted so far
  uint16_t count(const Channel& c) const;
  bool output(const Channel& c) const;
  void load(int ch);
  void set_gate(int ch, bool g);
  void schedule0();
  uint64_t tick_time(const Channel& c, uint64_t t) const;  // virtual ns of input clock t
  uint64_t next_visible_61h_change() const;
  Machine& m_;
  Channel c_[3];
  uint8_t p61_ = 0;
  Machine::TimerId t0_ = 0;
  bool t0_set_ = false;
  uint64_t t0_k_ = 0;  // periods of channel 0 already signalled
  uint64_t last61_insn_ = 0;
  unsigned streak61_ = 0;
};

constexpr uint32_t PIT_HZ = 1193182;
constexpr uint64_t REFRESH_NS = 15085;  // port 61h bit 4 toggles at this period

}  // namespace vpc::core
