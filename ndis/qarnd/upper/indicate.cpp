// The receive path, built for speed within ../frame_path.cpp (the rest
// of the driver is built for size): frames from the DLI's callbacks are
// filtered by MssFilter and indicated to the protocol with ReceiveLookahead
// (the whole frame is the lookahead), kept in arrival order while
// indications are off (receive.cpp), and each burst ends with
// IndicationComplete from the deferred work (end of an adapter interrupt,
// the timer tick, IndicationOn).
#include <rt/far.h>
#include <rt/io.h>
#include <ndis/macaddr.h>

#include "upper/port.h"
#include "upper/state.h"

namespace qarnd::upper {

using common::FarAddr;

namespace {

// The argument and answer of the indication that runs on the receive stack.
FrameDesc* rxFrame;
bool rxTaken;

void indicate_on_stack() {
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

void call_indication_complete() {
  common::IndicationCompleteArgs a;  // both fields set here
  a.ProtDS = g.protDS;
  a.MACID = g_cc.CcModuleID;
  rt::sti();
  port::upcall(g.lower.PldIndComplete, a);
  rt::cli();
}

}  // namespace

// IndicateReceive: true when the frame was taken (and released here).
QARND_HOT bool indicate(FrameDesc* d) {
  rxFrame = d;
  port::on_stack(port::RxStack, indicate_on_stack);
  return rxTaken;
}

QARND_HOT bool frame_arrived(FrameDesc* d, uint8_t flags) {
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

// RunDeferredWork from an interrupt-level entry (end of an adapter
// interrupt, the timer tick): never nested in itself.
void run_deferred_guarded() {
  if (g.deferredBusy || g.inIndication) return;
  g.deferredBusy = 1;
  run_deferred();
  g.deferredBusy = 0;
}

void run_deferred() {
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

QARND_HOT bool receive_callback(FrameDesc* d, uint8_t flags) { return frame_arrived(d, flags); }

QARND_HOT void event_callback(uint16_t event, uint16_t status) {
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

}  // namespace qarnd::upper
