// The machine under the console's drawing layer for host tests: a VGA that
// keeps its four planes, its latches and the graphics controller registers
// and applies their write mode to every video-memory write, a 1 MB memory for
// the far accesses (the vector table, the ROM font at C000:0000), and a
// record of the CallInt calls.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "kv/bios.h"

namespace kvtest {

struct FakeMachine {
  std::array<std::vector<uint8_t>, 4> planes;
  std::array<uint8_t, 4> latch{};
  std::array<uint8_t, 9> gc{};
  uint8_t gc_index = 0;
  unsigned writes = 0;            // video-memory writes
  unsigned bad_writes = 0;        // writes made outside write mode 3 or with rotation or a function
  unsigned gc_port_writes = 0;    // writes to ports 3CEh and 3CFh (a word write is two)
  unsigned set_reset_writes = 0;  // of them, values written to the set/reset register
  std::vector<uint8_t> memory;    // 1 MB
  struct Call {
    uint8_t n;
    kv::IntRegs in;
  };
  std::vector<Call> calls;
  unsigned irq_off_writes = 0;    // far writes made with interrupts off
  bool irq_on = true;

  FakeMachine();
  void clear_planes();
  // The colour (0-15) of pixel (x, y) from the four planes.
  int pixel(unsigned x, unsigned y) const;
};

// The machine the plat functions and CallInt of this test act on.
FakeMachine& machine();
void reset_machine();

}  // namespace kvtest
