// The host's framework/port.h (see fake_port.h).
#include "fake_port.h"

#include <cstring>

#include <gtest/gtest.h>
#include <rt/far.h>

#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/port.h"

namespace fake {

Port g;

namespace {
std::vector<const uint8_t*> g_blocks;
constexpr uint16_t kBlockSeg = 0xF000;
}  // namespace

uint8_t* rt_host(uint16_t seg, uint16_t off) { return rt::host_memory() + (uint32_t(seg) << 4) + off; }

void reset() {
  g = Port{};
  g_blocks.clear();
  rt::sti();
}

uint8_t* host(FarAddr a) {
  if (a.seg >= kBlockSeg && size_t(a.seg - kBlockSeg) < g_blocks.size())
    return const_cast<uint8_t*>(g_blocks[a.seg - kBlockSeg]) + a.off;
  return rt_host(a.seg, a.off);
}

std::vector<Upcall> calls(uint16_t which) {
  std::vector<Upcall> v;
  for (const auto& c : g.calls)
    if (c.which == which) v.push_back(c);
  return v;
}

uint16_t bind() {
  using namespace common;
  std::memset(rt_host(kProtSeg, 0), 0, 0x200);
  CommChar cc{};
  cc.CcSize = 64;
  cc.CcDataSeg = 0x1234;
  cc.CcLDp = FarAddr::of(kProtSeg, 0x100);
  std::memcpy(rt_host(kProtSeg, 0), &cc, sizeof cc);
  ProtLwrDisp d{};
  d.PldReqConfirm = FarAddr::of(kProtSeg, kReqConfirm);
  d.PldXmitConfirm = FarAddr::of(kProtSeg, kXmitConfirm);
  d.PldRcvLkAhead = FarAddr::of(kProtSeg, kLookahead);
  d.PldIndComplete = FarAddr::of(kProtSeg, kIndComplete);
  d.PldStatInd = FarAddr::of(kProtSeg, kStatus);
  std::memcpy(rt_host(kProtSeg, 0x100), &d, sizeof d);
  SystemRequestArgs a{};
  a.Opcode = SystemRequestOp::Bind;
  a.Param1 = FarAddr::of(kProtSeg, 0);
  a.Param2 = FarAddr::of(kProtSeg, 0x180);
  return fw::system_request(a);
}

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
  return fw::chip::TransmitChain(a);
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
  fake::Upcall u{target.off, std::vector<uint8_t>(static_cast<const uint8_t*>(args), static_cast<const uint8_t*>(args) + argbytes), {}};
  if (target.off == fake::kLookahead) {
    auto r = u.as<common::ReceiveLookaheadArgs>();
    const uint8_t* p = fake::host(r.Buffer);
    u.lookahead.assign(p, p + r.BytesAvail);
  }
  g.calls.push_back(u);
  if (g.during) g.during(u);
  return common::SUCCESS;
}

FarAddr far_of(const void* p) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < fake::g_blocks.size(); ++i)
    if (fake::g_blocks[i] == q) return FarAddr::of(uint16_t(fake::kBlockSeg + i), 0);
  fake::g_blocks.push_back(q);
  return FarAddr::of(uint16_t(fake::kBlockSeg + fake::g_blocks.size() - 1), 0);
}

void copy_from(void* dst, FarAddr src, uint16_t n) { std::memcpy(dst, fake::host(src), n); }
void copy_to(FarAddr dst, const void* src, uint16_t n) { std::memcpy(fake::host(dst), src, n); }
void write16(FarAddr a, uint16_t v) { std::memcpy(fake::host(a), &v, 2); }
uint8_t read8(FarAddr a) { return *fake::host(a); }
void out_words(uint16_t port, FarAddr src, uint16_t n) { rt::outsw(port, fake::host(src), n); }
void out_bytes(uint16_t port, FarAddr src, uint16_t n) { rt::outsb(port, fake::host(src), n); }
uint16_t read16(FarAddr a) {
  uint16_t v;
  std::memcpy(&v, fake::host(a), 2);
  return v;
}
FarAddr read_far(FarAddr a) {
  FarAddr v;
  std::memcpy(&v, fake::host(a), 4);
  return v;
}
void write_far(FarAddr a, FarAddr v) { std::memcpy(fake::host(a), &v, 4); }

void hook_irq() { ++g.hooks; }
void send_eoi() { ++g.eois; }
void print(const char* s, uint16_t n) { g.printed.append(s, n); }
uint32_t bios_ticks() { return 0; }

}  // namespace fw::port
