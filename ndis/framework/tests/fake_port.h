// The host's framework/port.h: a recording protocol behind the upcalls,
// far addresses of our own data through the shared registry
// (testsupport/hostport.h), the caller's far memory in rt::host_memory(),
// and a settable tick count.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <testsupport/hostport.h>

namespace fake {

struct Port {
  std::vector<Upcall> calls;
  std::function<void(const Upcall&)> during;
  std::string printed;
  unsigned eois = 0, hooks = 0;
};
extern Port g;

void reset();
// Upcalls of one kind.
std::vector<Upcall> calls(uint16_t which);

// Lays out a protocol CommChar and lower dispatch table and binds.
uint16_t bind();
// A general request as the protocol makes it.
uint16_t request(uint16_t opcode, uint16_t param1 = 0, FarAddr param2 = {}, uint16_t protId = 1);
// TransmitChain of one frame in one data block (in the caller's memory).
uint16_t transmit(const std::vector<uint8_t>& frame, uint16_t handle);

}  // namespace fake
