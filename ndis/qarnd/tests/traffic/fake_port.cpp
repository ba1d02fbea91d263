/*
 * Answers the upper edge's port calls out of two global objects, dli and proto, so a test can
 * script the answers beforehand and inspect the traffic afterwards. A test starts with reset,
 * which rebuilds all of that state and the tables in host memory, then usually calls bind. Calls
 * going down end in port::dli, which logs the function number and acts on the pool and lists;
 * calls going up end in port::upcall, which records them and gives back the scripted verdict.
 * Hooks in both directions can re-enter the upper edge in the middle of a call.
 */
#include "fake_port.h"

#include <rt/cstring.h>
#include <rt/io.h>

#include <cstring>
#include <deque>
#include <memory>

namespace fake {

using common::FarAddr;
using qarnd::FrameDesc;
namespace D = qarnd::upper::port::Dli;

Dli dli;
Protocol proto;
uint32_t tickCount;
int tickStep;
std::vector<qarnd::upper::port::Stack> stacksUsed;

namespace {
// Owns every descriptor until the next reset. The pool, sent, released and passedOn lists hold
// bare pointers into it, which stay valid while it grows because each descriptor is its own
// allocation.
std::deque<std::unique_ptr<FrameDesc>> descs;
uint16_t rxNext;      // next receive frame area
uint16_t protNext;    // bump allocator in the protocol's segment

uint8_t* mem(FarAddr a) { return rt::host_memory() + a.linear(); }
uint8_t* frame_bytes(const FrameDesc* d) { return mem(FarAddr::of(d->data.seg, uint16_t(d->data.off + d->dataOffset))); }

FrameDesc* new_desc(uint16_t seg) {
  descs.push_back(std::make_unique<FrameDesc>());
  FrameDesc* d = descs.back().get();
  std::memset(d, 0, sizeof *d);
  d->data = FarAddr::of(seg, 0);
  return d;
}
}  // namespace

int Dli::count(uint16_t fn) const {
  int n = 0;
  for (uint16_t f : log) n += f == fn;
  return n;
}

std::vector<UpcallRec> Protocol::of(Upcall u) const {
  std::vector<UpcallRec> r;
  for (const auto& c : calls)
    if (c.which == u) r.push_back(c);
  return r;
}

// The upper edge is reset last, so any port call it makes meets the rebuilt state.
void reset(const qarnd::Settings& s, int buffers) {
  std::memset(rt::host_memory(), 0, rt::kHostMemorySize);
  descs.clear();
  dli = Dli{};
  proto = Protocol{};
  tickCount = 1000;
  tickStep = 0;
  stacksUsed.clear();
  rxNext = 0;
  // Starts above the tables at offsets 0, 40h and 80h. Nothing is given back before the next
  // reset, so immediate data and blocks together must stay under F000h bytes, or the offset wraps
  // onto those tables.
  protNext = 0x1000;
  // Areas lie 60h paragraphs (1,536 bytes) apart, room for a 1,514-byte frame: buffer 1 is at
  // 5060h. More than 85 buffers would run into the receive areas at 7000h.
  for (int i = 0; i < buffers; ++i) dli.freeBufs.push_back(new_desc(uint16_t(kFrameSeg + i * 0x60)));
  auto& in = dli.info;
  const uint8_t perm[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(in.permanent, perm, 6);
  std::memcpy(in.current, perm, 6);
  in.type = 0x20;
  in.irq = 11;
  in.topology = 1;
  in.maxFrame = 1514;
  in.totalBuffers = uint16_t(buffers + 2);
  in.txBuffers = uint16_t(buffers);
  in.linkSpeed = 1000000000;

  // The protocol's CommChar at kProtSeg:0 and its lower dispatch.
  common::CommChar cc{};
  cc.CcSize = 64;
  cc.CcDataSeg = kProtSeg;
  cc.CcLDp = FarAddr::of(kProtSeg, kLowerOff);
  std::memcpy(mem(FarAddr::of(kProtSeg, 0)), &cc, sizeof cc);
  common::ProtLwrDisp lower{};
  // No code stands at these addresses. The offset is the Upcall value itself, and port::upcall
  // reads it back to tell which entry was called.
  lower.PldReqConfirm = FarAddr::of(kUpcallSeg, kReqConfirm);
  lower.PldXmitConfirm = FarAddr::of(kUpcallSeg, kXmitConfirm);
  lower.PldRcvLkAhead = FarAddr::of(kUpcallSeg, kLookahead);
  lower.PldIndComplete = FarAddr::of(kUpcallSeg, kIndComplete);
  lower.PldRcvChain = FarAddr::of(kUpcallSeg, kRcvChain);
  lower.PldStatInd = FarAddr::of(kUpcallSeg, kStatInd);
  std::memcpy(mem(FarAddr::of(kProtSeg, kLowerOff)), &lower, sizeof lower);

  qarnd::upper::reset(s, 1);
}

// Needs a reset first, since Param1 points at the CommChar written there.
uint16_t bind() {
  common::SystemRequestArgs a{};
  a.Opcode = common::SystemRequestOp::Bind;
  a.Param1 = FarAddr::of(kProtSeg, 0);
  a.Param2 = FarAddr::of(kProtSeg, kSlotOff);
  return qarnd::upper::system_request(a);
}

FrameDesc* rx_frame(const std::vector<uint8_t>& bytes) {
  // The areas are reused after 64 frames: the 65th overwrites the bytes of the first, whose
  // descriptor still points there.
  FrameDesc* d = new_desc(uint16_t(0x7000 + (rxNext++ % 64) * 0x60));
  d->dataOffset = 2;  // frames need not start at the area's start
  d->length = uint16_t(bytes.size());
  std::memcpy(frame_bytes(d), bytes.data(), bytes.size());
  return d;
}

// Byte i holds fill + i modulo 256, so with fill 10h byte 6 is 16h. The destination then replaces
// the first six bytes, or fewer if len is shorter.
std::vector<uint8_t> frame(const uint8_t dst[6], uint16_t len, uint8_t fill) {
  std::vector<uint8_t> f(len);
  for (uint16_t i = 0; i < len; ++i) f[i] = uint8_t(fill + i);
  for (int i = 0; i < 6 && i < len; ++i) f[i] = dst[i];
  return f;
}

// After a reset, 14 immediate bytes go to offset 1000h and the first block to 100Eh. The
// descriptor at off must not overlap that data.
FarAddr tx_desc(uint16_t off, const std::vector<uint8_t>& immed, const std::vector<std::vector<uint8_t>>& blocks) {
  common::TxBufDesc d{};
  d.TxImmedLen = uint16_t(immed.size());
  if (!immed.empty()) {
    d.TxImmedPtr = FarAddr::of(kProtSeg, protNext);
    std::memcpy(mem(d.TxImmedPtr), immed.data(), immed.size());
    protNext = uint16_t(protNext + immed.size());
  }
  d.TxDataCount = uint16_t(blocks.size());
  for (size_t i = 0; i < blocks.size() && i < 8; ++i) {
    d.TxDataBlk[i].TxPtrType = common::PTR_TYPE_VIRTUAL;
    d.TxDataBlk[i].TxDataLen = uint16_t(blocks[i].size());
    d.TxDataBlk[i].TxDataPtr = FarAddr::of(kProtSeg, protNext);
    std::memcpy(mem(d.TxDataBlk[i].TxDataPtr), blocks[i].data(), blocks[i].size());
    protNext = uint16_t(protNext + blocks[i].size());
  }
  // A caller's descriptor ends after its blocks; more than 8 are written as
  // the count says only as far as the record reaches.
  std::memcpy(mem(FarAddr::of(kProtSeg, off)), &d, sizeof d);
  return FarAddr::of(kProtSeg, off);
}

common::TransmitChainArgs tx_args(FarAddr desc, uint16_t handle) {
  common::TransmitChainArgs a{};
  a.MacDS = 0;
  a.TxBufDescPtr = desc;
  a.ReqHandle = handle;
  a.ProtID = 0x42;
  return a;
}

}  // namespace fake

// ---- the port the upper edge calls ----

namespace qarnd::upper::port {

namespace D = qarnd::upper::port::Dli;

uint16_t dli(DliCall& c) {
  // Logged before the switch, because every case overwrites c.ax with its answer. Refused and
  // unknown functions are therefore counted too.
  fake::dli.log.push_back(c.ax);
  FrameDesc* d = static_cast<FrameDesc*>(c.ptr);
  const uint8_t* addr = static_cast<const uint8_t*>(c.ptr);
  switch (c.ax) {
    case D::Query: c.cx = 1; c.dx = 0x564A; return c.ax = fake::dli.version;
    case D::SetStation: return c.ax = fake::dli.setStation;
    case D::GetTxBuffer:
      if (fake::dli.freeBufs.empty()) {
        if (fake::dli.onNoBuffer) {
          // Runs a copy, so the hook may replace or clear onNoBuffer while it executes. Even if it
          // refills the pool, this call still fails and the caller has to ask again.
          auto f = fake::dli.onNoBuffer;
          f();
        }
        c.desc = nullptr;
        return c.ax = 7;
      }
      c.desc = fake::dli.freeBufs.back();
      fake::dli.freeBufs.pop_back();
      return c.ax = 0;
    // Only recorded: a released frame does not return to freeBufs.
    case D::Release: fake::dli.released.push_back(d); return c.ax = 0;
    case D::SendGiveBack:
    case D::Send: {
      const uint8_t* p = fake::frame_bytes(d);
      // The bytes are copied now, since the buffer may be refilled before the test looks at them.
      fake::dli.sent.push_back(fake::Sent{c.ax, std::vector<uint8_t>(p, p + d->length), d});
      // Buffers are taken from the back and returned at the front, so the one just sent is handed
      // out last. After SendGiveBack the buffer stays out of the pool until the test puts it back.
      if (c.ax == D::Send) fake::dli.freeBufs.insert(fake::dli.freeBufs.begin(), d);
      return c.ax = 0;
    }
    case D::Open: {
      auto* b = static_cast<DliClientBlock*>(c.ptr);
      // Recorded before the refusal check and before a handle is assigned, so refused opens appear
      // as well. With refuseOpens 2, the third open is the first to succeed.
      fake::dli.opens.push_back(*b);
      if (fake::dli.refuseOpens > 0) {
        --fake::dli.refuseOpens;
        return c.ax = 0x0C;
      }
      b->handle = fake::dli.nextHandle++;
      ++fake::dli.openClients;
      return c.ax = 0;
    }
    case D::Close:
      --fake::dli.openClients;
      fake::dli.multicast.clear();  // closing a client drops its addresses
      return c.ax = 0;
    case D::AddMulticast: {
      // The low bit of the first byte marks a group address: 01h passes, 02h is refused.
      // Duplicates are checked before the limit of eight, so repeating an address on a full list
      // answers 5, not 8.
      if (!(addr[0] & 1)) return c.ax = 0x0D;
      for (auto& m : fake::dli.multicast)
        if (std::memcmp(m.data(), addr, 6) == 0) return c.ax = 0x05;
      if (fake::dli.multicast.size() >= 8) return c.ax = 0x08;
      fake::dli.multicast.emplace_back(addr, addr + 6);
      return c.ax = 0;
    }
    case D::DeleteMulticast:
      for (size_t i = 0; i < fake::dli.multicast.size(); ++i)
        if (std::memcmp(fake::dli.multicast[i].data(), addr, 6) == 0) {
          fake::dli.multicast.erase(fake::dli.multicast.begin() + long(i));
          return c.ax = 0;
        }
      return c.ax = 0x05;
    case D::AdapterInfo: {
      // cx carries the caller's buffer size in and the number of bytes copied out, cut to the size
      // of the record.
      uint16_t n = c.cx;
      if (n > sizeof fake::dli.info) n = sizeof fake::dli.info;
      std::memcpy(c.ptr, &fake::dli.info, n);
      c.cx = n;
      return c.ax = 0;
    }
    case D::PassOn: fake::dli.passedOn.push_back(d); return c.ax = 0;
    case D::Lock: ++fake::dli.lock; return c.ax = 0;
    case D::Unlock: --fake::dli.lock; return c.ax = 0;
    case D::Poll: return c.ax = fake::dli.poll;
    default: return c.ax = 0xFFFF;
  }
}

// The per-frame functions, as the DLI functions they stand for.
FrameDesc* tx_buffer() {
  // Goes through dli() like the other per-frame functions, so these calls show up in the same log
  // and counts.
  DliCall c;
  c.ax = D::GetTxBuffer;
  c.dx = g.handle;
  return dli(c) == 0 ? c.desc : nullptr;
}
void send(FrameDesc* d, bool giveBack) {
  DliCall c;
  c.ax = giveBack ? D::SendGiveBack : D::Send;
  c.ptr = d;
  dli(c);
}
void release(FrameDesc* d) {
  if (rt::host_interrupt_flag()) ++fake::dli.releasesWithInterruptsOn;
  DliCall c;
  c.ax = D::Release;
  c.ptr = d;
  dli(c);
}

void dli_tick() {}

uint16_t upcall(common::FarAddr target, const void* args, uint16_t argbytes) {
  fake::UpcallRec r;
  r.which = fake::Upcall(target.off);
  const uint8_t* p = static_cast<const uint8_t*>(args);
  // Copied, because the caller's argument record need not outlive the call.
  r.args.assign(p, p + argbytes);
  uint16_t answer = common::SUCCESS;
  switch (r.which) {
    case fake::kLookahead: {
      auto* a = static_cast<const common::ReceiveLookaheadArgs*>(args);
      r.a = a->FrameSize;
      r.b = a->BytesAvail;
      // The frame is captured while it is still current; with none current, r.frame stays empty.
      const FrameDesc* d = g.current;
      if (d) {
        const uint8_t* f = fake::frame_bytes(d);
        r.frame.assign(f, f + d->length);
      }
      g.indicate = fake::proto.indicate;
      answer = fake::proto.verdict;
      break;
    }
    case fake::kXmitConfirm: {
      auto* a = static_cast<const common::TransmitConfirmArgs*>(args);
      r.a = a->ReqHandle;
      r.b = a->Status;
      break;
    }
    case fake::kStatInd: {
      auto* a = static_cast<const common::StatusIndicationArgs*>(args);
      r.a = a->Opcode;
      r.b = a->Param1;
      break;
    }
    default: break;
  }
  // Recorded before the hook runs, so the hook finds this call in proto.calls and any nested
  // upcall is listed after it. The answer is already fixed, so a verdict changed in the hook
  // counts from the next lookahead.
  fake::proto.calls.push_back(r);
  if (fake::proto.during) {
    auto f = fake::proto.during;
    f(r.which);
  }
  return answer;
}

// No stack is switched; fn runs on the host's, and only the choice is noted.
void on_stack(Stack s, void (*fn)()) {
  fake::stacksUsed.push_back(s);
  fn();
}

void copy(rt::FarPtr dst, rt::FarPtr src, uint16_t n) { rt::far_copy(dst, src, n); }

uint32_t ticks() {
  // Advances before answering: with tickStep 5 the first read after a reset gives 1005. With 0 the
  // clock stands still, so a loop waiting for time to pass needs a step.
  fake::tickCount += uint32_t(fake::tickStep);
  return fake::tickCount;
}

// Keeps only the low 16 bits of the host pointer, so the result cannot be turned back into it or
// read through mem().
common::FarAddr data_addr(const void* p) { return common::FarAddr::of(0x1000, uint16_t(uintptr_t(p))); }
common::FarAddr code_addr(void (*fn)()) { return common::FarAddr::of(0x1000, uint16_t(uintptr_t(fn))); }

}  // namespace qarnd::upper::port

// The entry labels the tables point at (assembly in the driver).
extern "C" {
// Empty bodies suffice, since here the labels only have to exist and have addresses.
void qarnd_tick_isr() {}
void upper_sysreq() {}
void upper_genreq() {}
void upper_xmitchain() {}
void upper_qxmitchain() {}
void upper_xferdata() {}
void upper_rcvrelease() {}
void upper_indon() {}
void upper_indoff() {}
void upper_rx_callback() {}
void upper_feedback_callback() {}
void upper_event_callback() {}
}
