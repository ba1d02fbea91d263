// The host's framework/port.h (see fake_port.h).
#include "fake_port.h"

#include <cstring>

#include <gtest/gtest.h>
#include <rt/far.h>

#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/port.h"

namespace fake {

// Records what the driver does to its surroundings and lets a test play the protocol. Calls go
// down through bind, request and transmit into fw, and what the driver sends up arrives in upcall,
// which stores a copy in g.calls before it runs the test's during hook. The record grows until
// reset or the test itself empties it.
Port g;

void reset() {
  g = Port{};
  blocks().clear();
  // Interrupts go back on because upcall expects them on for everything but a transmit confirm.
  rt::sti();
}

std::vector<Upcall> calls(uint16_t which) {
  std::vector<Upcall> v;
  for (const auto& c : g.calls)
    if (c.which == which) v.push_back(c);
  return v;
}

uint16_t bind() { return fw::system_request(bind_args(false)); }

uint16_t request(uint16_t opcode, uint16_t param1, FarAddr param2, uint16_t protId) {
  common::GeneralRequestsArgs a{};
  a.Opcode = opcode;
  a.Param1 = param1;
  a.Param2 = param2;
  a.ProtID = protId;
  a.ReqHandle = 7;
  return fw::general_requests(a);
}

uint16_t transmit(const std::vector<uint8_t>& frame, uint16_t handle) {
  using namespace common;
  // The frame lies at 0x2000:0x100 and its descriptor at 0x2000:0, so each call overwrites the
  // frame of the one before.
  std::memcpy(rt_host(0x2000, 0x100), frame.data(), frame.size());
  TxBufDesc d{};
  d.TxImmedLen = 0;
  d.TxDataCount = 1;
  d.TxDataBlk[0].TxDataLen = uint16_t(frame.size());
  d.TxDataBlk[0].TxDataPtr = FarAddr::of(0x2000, 0x100);
  std::memcpy(rt_host(0x2000, 0), &d, sizeof d);
  TransmitChainArgs a{};
  a.TxBufDescPtr = FarAddr::of(0x2000, 0);
  a.ReqHandle = handle;
  a.ProtID = 1;
  // The entry frame gives the caller its FLAGS back.
  const uint16_t f = rt::save_flags();
  const uint16_t status = fw::chip::TransmitChain(a);
  rt::restore_flags(f);
  return status;
}

}  // namespace fake

namespace fw::port {

using fake::g;

uint16_t upcall(FarAddr target, const void* args, uint16_t argbytes) {
  // TransmitConfirm comes from the transmit completion, which runs with
  // interrupts off; every other upcall is made with them on.
  if (target.off != fake::kXmitConfirm) {
    EXPECT_TRUE(rt::host_interrupt_flag()) << "an upcall with interrupts off";
  }
  // The argument bytes are copied so that a test can still read them after the driver has reused
  // its block.
  fake::Upcall u{target.off, std::vector<uint8_t>(static_cast<const uint8_t*>(args), static_cast<const uint8_t*>(args) + argbytes), {}};
  // The arguments hold just a far pointer to the lookahead data, so the bytes themselves are saved
  // now, while the frame is current.
  if (target.off == fake::kLookahead) {
    auto r = u.as<common::ReceiveLookaheadArgs>();
    const uint8_t* p = fake::host(r.Buffer);
    u.lookahead.assign(p, p + r.BytesAvail);
  }
  g.calls.push_back(u);
  // The hook gets the local copy, so it may clear g.calls or cause further upcalls without losing
  // its own argument.
  if (g.during) g.during(u);
  return common::SUCCESS;
}

FarAddr far_of(const void* p) { return fake::block_far_of(p); }

FAKE_HOST_FAR_MEMORY()
void out_words(uint16_t port, FarAddr src, uint16_t n) { rt::outsw(port, fake::host(src), n); }
void out_bytes(uint16_t port, FarAddr src, uint16_t n) { rt::outsb(port, fake::host(src), n); }

void hook_irq() { ++g.hooks; }
void send_eoi() { ++g.eois; }
void print(const char* s, uint16_t n) { g.printed.append(s, n); }
// The count stands still, so code that waits for it to change would not return on this host.
uint32_t bios_ticks() { return 0; }

}  // namespace fw::port
