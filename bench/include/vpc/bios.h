// The BIOS services of the virtual PC that are neither video, disk nor
// keyboard: the BIOS data area, the timer tick (INT 08h, calling INT 1Ch),
// INT 11h, 12h, 15h, 19h and 1Ah. Construct one on a Machine after the
// Machine and keep it alive as long as the Machine runs.
#pragma once
#include <cstdint>

#include "vpc/machine.h"

namespace vpc {

class Bios {
 public:
  struct Options {
    uint16_t equipment = 0x0020;  // 0040:0010: 80x25 colour, no floppy, no coprocessor
    // The real-time clock at power-on; it then runs with virtual time.
    int year = 2024, month = 1, day = 1, hour = 8, minute = 0, second = 0;
  };
  Bios(Machine& m, const Options& opt);
  explicit Bios(Machine& m) : Bios(m, Options{}) {}
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  // Where INT 15h AH=C0h points ES:BX (8-byte length word, model FCh, ...).
  Far config_table() const { return config_; }
  // Seconds since 1970 that the real-time clock shows now.
  int64_t rtc_seconds() const;

 private:
  void int08();
  void int15();
  void int1a();
  Machine& m_;
  Options opt_;
  int64_t start_epoch_ = 0;
  Far config_{}, wait_loop_{}, iret_{};
  bool waiting_ = false;
  uint64_t wait_until_ = 0;  // when the INT 15h AH=86h wait ends (virtual ns)
};

}  // namespace vpc
