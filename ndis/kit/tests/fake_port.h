// The host's kit/port.h: a recording protocol behind the upcalls, far
// addresses of our own data through the shared registry
// (testsupport/hostport.h), the caller's far memory in rt::host_memory(),
// a settable tick count and 8254, and the receive area in host memory
// (segment 3000h) so that buffer offsets are real offsets. The interrupt
// flag is the host runtime's flag model (rt::host_interrupt_flag()), which
// kit/port.h's cli/sti reach.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <testsupport/hostport.h>

namespace fake {

struct Port {
  std::vector<Upcall> calls;
  std::function<uint16_t(const Upcall&)> answer;  // default SUCCESS
  std::function<void(const Upcall&)> during;      // runs inside the upcall (TransferData, ...)
  std::string said;
  uint32_t ticks = 0;
  uint16_t pit = 0;  // 8254 counter 0: runs down by 3 at every read
  unsigned eois = 0, hooks = 0;
  uint32_t physBase = 0x00300000;  // what the lock answers for the areas
  bool refuseLock = false;
};
extern Port g;

void reset();
// A physical address of our DMA areas back to a host pointer.
uint8_t* phys_host(uint32_t phys);
// Lays out a protocol CommChar and lower dispatch table and binds.
uint16_t bind();

}  // namespace fake
