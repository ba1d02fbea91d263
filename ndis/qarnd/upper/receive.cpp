// The receive path: frames from the DLI's callbacks are filtered by
// MssFilter and indicated to the protocol with ReceiveLookahead (the whole
// frame is the lookahead), kept in arrival order while indications are
// off, and each burst ends with IndicationComplete from the deferred work
// (end of an adapter interrupt, the timer tick, IndicationOn).
#include <rt/cstring.h>
#include <rt/far.h>
#include <rt/io.h>
#include <ndis/macaddr.h>

#include "upper/port.h"
#include "upper/state.h"

namespace qarnd::upper {

using common::FarAddr;
namespace Dli = port::Dli;

namespace {

// The first byte of the second broadcast form, C0 00 FF FF FF FF (not a
// group address by its first bit).
constexpr uint8_t kOtherBroadcast0 = 0xC0;

// The argument and answer of the indication that runs on the receive stack.
FrameDesc* rxFrame;
bool rxTaken;

RT_ALWAYS_INLINE rt::FarPtr frame_data(const FrameDesc* d) { return rt::FarPtr(d->data.seg, uint16_t(d->data.off + d->dataOffset)); }

void pass_on(FrameDesc* d) {
  port::DliCall c;
  c.ax = Dli::PassOn;
  c.ptr = d;
  port::dli(c);
}

QARND_FAST void indicate_on_stack() {
  FrameDesc* d = rxFrame;
  rxTaken = false;
  ++g_mss.MssFR;
  const rt::FarPtr data = frame_data(d);
  const uint16_t filter = g_mss.MssFilter;
  using namespace common::MssFilterBit;
  uint16_t needs = DirectedMulticast | Promiscuous;
  // Only a group address, or the other broadcast form (C0 00 FF FF FF FF),
  // needs the whole destination.
  const uint8_t first = rt::far_read8(data);
  if ((first & 1) || first == kOtherBroadcast0) {
    uint8_t dst[6];
    rt::far_copy_in(dst, data, 6);
    if (ndis::macaddr::is_broadcast(dst)) {
      ++g_mss.MssFRBC;
      needs = Broadcast | Promiscuous;
    } else if (first & 1) {
      ++g_mss.MssFRMC;
    }
  }
  if (!(filter & needs)) return;

  ++g.indOff;
  g.current = d;
  g.indicate = common::INDICATE_KEEP_ON;
  g.inIndication = 1;
  common::ReceiveLookaheadArgs la;  // every field set here: no zeroing first, on every frame
  la.ProtDS = g.protDS;
  la.Indicate = port::data_addr(&g.indicate);
#if RT_DOS
  la.Buffer = FarAddr::of(data.seg, data.off);
#else
  la.Buffer = FarAddr{};
#endif
  la.BytesAvail = d->length;
  la.FrameSize = d->length;
  la.MACID = g_cc.CcModuleID;
  const uint16_t verdict = port::upcall(g.lower.PldRcvLkAhead, la);
  rt::cli();
  g.indOff = uint8_t(g.indOff + g.indicate);
  g.icOwed = 1;
  g.indicatedSince = 1;
  g.inIndication = 0;
  g.current = nullptr;
  if (verdict == common::SUCCESS && !g.feedback) {
    port::release(d);
    rxTaken = true;
  }
}

// IndicateReceive: true when the frame was taken (and released here).
QARND_FAST bool indicate(FrameDesc* d) {
  rxFrame = d;
  port::on_stack(port::RxStack, indicate_on_stack);
  return rxTaken;
}

bool interrupt_frame(const FrameDesc* d) {
  if (d->length != sizeof g.intFrame) return false;
  uint8_t head[14];
  rt::far_copy_in(head, frame_data(d), sizeof head);
  return memcmp(head, g.intFrame, sizeof head) == 0;
}

QARND_FAST bool frame_arrived(FrameDesc* d, uint8_t flags) {
  if (!is_open()) return false;
  if (flags != 0 && flags != RXF_SPECIAL) {
    if (flags & RXF_CRC) ++g_mss.MssRFCRC;
    return false;
  }
  if (g.indOff || g.pendCount) {
    if (g.pendCount >= kPendingMax) return false;
    g.pending[(g.pendHead + g.pendCount) % kPendingMax] = d;
    ++g.pendCount;
    g.pendClients |= 1;
    if (!g.indOff) deliver_pending();
    return true;
  }
  return indicate(d);
}

QARND_FAST void call_indication_complete() {
  common::IndicationCompleteArgs a;  // both fields set here
  a.ProtDS = g.protDS;
  a.MACID = g_cc.CcModuleID;
  rt::sti();
  port::upcall(g.lower.PldIndComplete, a);
  rt::cli();
}

uint16_t statusOpcode, statusParam;

void call_status_indication() {
  g.statusGuard = 1;
  ++g.indOff;
  g.indicate = common::INDICATE_KEEP_ON;
  common::StatusIndicationArgs a{};
  a.ProtDS = g.protDS;
  a.Opcode = statusOpcode;
  a.Indicate = port::data_addr(&g.indicate);
  a.Param1 = statusParam;
  a.MACID = g_cc.CcModuleID;
  rt::sti();
  port::upcall(g.lower.PldStatInd, a);
  rt::cli();
  g.statusGuard = 0;
  g.icOwed = 1;
  g.indicatedSince = 1;
  g.indOff = uint8_t(g.indOff + g.indicate);
}

void status_indication(uint16_t opcode, uint16_t param) {
  statusOpcode = opcode;
  statusParam = param;
  port::on_stack(port::NdisStack, call_status_indication);
}

// RunDeferredWork from an interrupt-level entry (end of an adapter
// interrupt, the timer tick): never nested in itself.
QARND_FAST void run_deferred_guarded() {
  if (g.deferredBusy || g.inIndication) return;
  g.deferredBusy = 1;
  run_deferred();
  g.deferredBusy = 0;
}

}  // namespace

void deliver_pending() {
  if (g.inIndication) return;  // the receive stack is in use: later
  while (g.pendCount && !g.indOff) {
    FrameDesc* d = g.pending[g.pendHead];
    g.pendHead = uint8_t((g.pendHead + 1) % kPendingMax);
    --g.pendCount;
    if (!indicate(d)) pass_on(d);
  }
  if (!g.pendCount) g.pendClients = 0;
}

QARND_FAST void run_deferred() {
  for (;;) {
    rt::cli();
    if (g.pendCount) deliver_pending();
    if (g.icOwed && g.indicatedSince && g.icDepth < g.icLimit) {
      g.icOwed = 0;
      g.indicatedSince = 0;
      g.intIdle = 1;
      ++g.icDepth;
      if (g.icDepth == 1)
        port::on_stack(port::NdisStack, call_indication_complete);
      else
        call_indication_complete();
      --g.icDepth;
      continue;
    }
    if (!g.intIdle && !g.indOff && !g.statusGuard) {
      g.intIdle = 1;
      status_indication(common::StatusIndicationOp::Interrupt, 0);
      continue;
    }
    return;
  }
}

QARND_FAST bool receive_callback(FrameDesc* d, uint8_t flags) { return frame_arrived(d, flags); }

bool feedback_callback(FrameDesc* d) {
  if (interrupt_frame(d)) {
    // The frame the Interrupt request sent to make the adapter interrupt.
    port::release(d);
    return true;
  }
  return frame_arrived(d, 0);
}

QARND_FAST void event_callback(uint16_t event, uint16_t status) {
  switch (event) {
    case 0: resume_queued_transmits(); break;
    case 2: run_deferred_guarded(); break;
    case 4: {
      if (g.ignoreStatus) break;
      const uint16_t st = status & g.ringMask;
      if (!st || !is_open()) break;
      if (st & 0x0D00) g_mss.MssStatus &= ~common::MssStatusBit::Open;
      if (!g.indOff && !g.statusGuard) status_indication(common::StatusIndicationOp::RingStatus, st);
      if (g.pendCount) deliver_pending();
      break;
    }
    default: break;
  }
}

uint16_t transfer_data(const common::TransferDataArgs& a) {
  const FrameDesc* d = g.current;
  if (!d) return common::INVALID_FUNCTION;
  if (a.FrameOffset > d->length) return common::INVALID_PARAMETER;
  rt::FarPtr td(a.TDBufDescPtr.seg, a.TDBufDescPtr.off);
  const uint16_t count = rt::far_read16(td);
  if (count > common::MAX_DATA_BLOCKS) return common::INVALID_PARAMETER;
  uint16_t at = a.FrameOffset;
  uint16_t copied = 0;
  const rt::FarPtr data = frame_data(d);
  for (uint16_t i = 0; i < count && at < d->length; ++i) {
    rt::FarPtr b = td + uint16_t(offsetof(common::TDBufDesc, TDDataBlk) + 8 * i);
    uint16_t len = rt::far_read16(b + 2);
    const FarAddr p = FarAddr::from_u32(rt::far_read32(b + 4));
    if (len > d->length - at) len = uint16_t(d->length - at);
    if (len) port::copy(rt::FarPtr(p.seg, p.off), data + at, len);
    at = uint16_t(at + len);
    copied = uint16_t(copied + len);
  }
  rt::far_write16(rt::FarPtr(a.BytesCopied.seg, a.BytesCopied.off), copied);
  return common::SUCCESS;
}

uint16_t indication_off() {
  rt::cli();
  if (g.indOff != 0xFF) ++g.indOff;
  return common::SUCCESS;
}

uint16_t indication_on() {
  rt::cli();
  if (g.indOff) --g.indOff;
  if (g.indOff || g.inIndication) return common::SUCCESS;
  if (g.pollable) {
    if (g.pendCount) {
      port::DliCall c;
      c.ax = Dli::Poll;
      port::dli(c);
    }
    return common::SUCCESS;
  }
  // Without polling the frames that waited go now; an IndicationComplete
  // asked for inside IndicationComplete nests only as deep as allowed. The
  // end of an adapter interrupt meanwhile leaves the work to this run.
  const uint8_t was = g.deferredBusy;
  g.deferredBusy = 1;
  run_deferred();
  rt::cli();
  g.deferredBusy = was;
  return common::SUCCESS;
}

void tick_work() {
  // A frame sent to ourselves comes back at the tick as well as at the
  // next send (there is no interrupt per sent frame): it reaches the
  // protocol without a further send.
  port::dli_tick();
  if (g.pollable) return;
  if (!g.pendCount && (g.intIdle || g.indOff)) return;
  run_deferred_guarded();
}

}  // namespace qarnd::upper
