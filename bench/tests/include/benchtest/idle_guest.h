// A guest that idles with interrupts on (sti; hlt; jmp back) at seg:0, with
// its stack at the top of that segment, so that the host can drive devices
// and stations while the machine's time runs on.
#pragma once
#include <cstdint>

#include "vpc/machine.h"

namespace benchtest {

inline void idle_guest(vpc::Machine& m, uint16_t seg) {
  static const uint8_t idle[] = {0xFB, 0xF4, 0xEB, 0xFC};
  m.write(vpc::linear(seg, 0), idle, sizeof idle);
  m.set(vpc::Reg::SS, seg);
  m.set(vpc::Reg::ESP, 0xFFFE);
  m.jump({seg, 0});
}

}  // namespace benchtest
