// The receive path outside the per-frame work (that is in indicate.cpp):
// the frames kept while indications are off, the give-back frames, the
// status indications, TransferData, IndicationOn and IndicationOff, and the
// timer tick's share.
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

void pass_on(FrameDesc* d) {
  port::DliCall c;
  c.ax = Dli::PassOn;
  c.ptr = d;
  port::dli(c);
}

bool interrupt_frame(const FrameDesc* d) {
  if (d->length != sizeof g.intFrame) return false;
  uint8_t head[14];
  rt::far_copy_in(head, frame_data(d), sizeof head);
  return memcmp(head, g.intFrame, sizeof head) == 0;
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

}  // namespace

void status_indication(uint16_t opcode, uint16_t param) {
  statusOpcode = opcode;
  statusParam = param;
  port::on_stack(port::NdisStack, call_status_indication);
}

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

bool feedback_callback(FrameDesc* d) {
  if (interrupt_frame(d)) {
    // The frame the Interrupt request sent to make the adapter interrupt.
    port::release(d);
    return true;
  }
  return frame_arrived(d, 0);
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
