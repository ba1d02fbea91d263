// A stand-in for the resident drive-swap hook's private INT 13h function,
// for testing programs that switch the swap off and on. It answers only
// AH=D0h (AL=FEh: AL = the swap state; AL=FFh: remove the hook, the INT 13h
// vector gets the BIOS's handler back; any other AL: the swap state = AL;
// AH = 0 and CF clear on every answer) and passes every other INT 13h call
// to the handler it was installed in front of, unchanged. It does not
// exchange drives. Every AH=D0h call it answers is recorded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vpc/machine.h"

namespace vpc {

class SwapHook {
 public:
  struct Call {
    uint8_t al = 0;       // the request
    uint8_t state = 0;    // the swap state after the call
    uint64_t ns = 0;      // virtual time of the call
    Far from;             // the caller's return address (CS:IP after its INT 13h)
  };
  // Hooks INT 13h now, in front of whatever handler it points at.
  SwapHook(Machine& m, uint8_t state = 1);
  SwapHook(const SwapHook&) = delete;
  SwapHook& operator=(const SwapHook&) = delete;

  uint8_t state() const { return state_; }
  void set_state(uint8_t s) { state_ = s; }
  bool installed() const { return installed_; }  // false after AL=FFh
  Far entry() const { return entry_; }            // the handler INT 13h points at while installed
  const std::vector<Call>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  // The requests in order, as "FE 00 01 ..." (hex), for test messages.
  std::string requests() const;

 private:
  void service();
  Machine& m_;
  Far entry_, old_;
  uint8_t state_;
  bool installed_ = true;
  std::vector<Call> calls_;
};

}  // namespace vpc
