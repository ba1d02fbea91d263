// The queueing TransmitChain (FIX bit 1): it keeps up to eight frames of
// its own, sends them through the transmit path as buffers come, and
// confirms the ones it answered REQUEST_QUEUED for once they are sent.
#include <rt/far.h>
#include <rt/io.h>

#include "upper/port.h"
#include "upper/state.h"

namespace qarnd::upper {

using common::FarAddr;

namespace {

void confirm(const TxSlot& s) {
  if (!s.reqHandle) return;
  common::TransmitConfirmArgs c{};
  c.ProtDS = g.protDS;
  c.Status = common::SUCCESS;
  c.ReqHandle = s.reqHandle;
  c.MACID = g_cc.CcModuleID;
  c.ProtID = s.protId;
  port::upcall(g.lower.PldXmitConfirm, c);
}

// Works the queue from the head under the busy byte (set by the caller,
// interrupts off). own: the slot this call queued (0xFF: none). Sends
// until the queue is empty or a frame cannot go; every frame sent other
// than own gets its TransmitConfirm. An event 0 that came while the queue
// was worked is not lost: the run goes on. Clears the busy byte; answers
// whether own was sent.
bool work_queue(uint8_t own) {
  bool ownSent = false;
  for (;;) {
    g.qResumeOwed = 0;
    bool stopped = false;
    while (g.qFree < kQueueSlots) {
      const uint8_t i = g.qHead;
      TxSlot& s = g.slots[i];
      if (frame_send(rt::far_of(&s.desc), s.immed, false) != common::SUCCESS) {
        stopped = true;
        break;
      }
      g.qHead = uint8_t(s.next);
      ++g.qFree;
      if (i == own) {
        ownSent = true;
      } else {
        confirm(s);  // may queue more frames: the busy byte stays set
      }
      rt::cli();
    }
    if (stopped && g.qResumeOwed) continue;
    break;
  }
  g.qBusy = 0;
  return ownSent;
}

}  // namespace

uint16_t queueing_transmit_chain(const common::TransmitChainArgs& a) {
  if (!is_open()) return common::INVALID_FUNCTION;
  rt::FarPtr d(a.TxBufDescPtr.seg, a.TxBufDescPtr.off);
  uint16_t total;
  if (check_desc(d, &total) != common::SUCCESS) return common::INVALID_PARAMETER;
  const uint16_t flags = rt::save_flags();
  rt::cli();
  if (g.qFree == 0) {
    rt::restore_flags(flags);
    return common::OUT_OF_RESOURCE;
  }
  const uint8_t i = g.qTail;
  TxSlot& s = g.slots[i];
  s.protId = a.ProtID;
  s.reqHandle = a.ReqHandle;
  const uint16_t immed = rt::far_read16(d);
  const uint16_t blocks = rt::far_read16(d + offsetof(common::TxBufDesc, TxDataCount));
  s.desc.TxImmedLen = immed;
  s.desc.TxImmedPtr = port::data_addr(s.immed);
  s.desc.TxDataCount = blocks;
  rt::far_copy_in(s.desc.TxDataBlk, d + offsetof(common::TxBufDesc, TxDataBlk), uint16_t(8 * blocks));
  if (immed) {
    const FarAddr ip = FarAddr::from_u32(rt::far_read32(d + offsetof(common::TxBufDesc, TxImmedPtr)));
    rt::far_copy_in(s.immed, rt::FarPtr(ip.seg, ip.off), immed);
  }
  g.qTail = uint8_t(s.next);
  --g.qFree;
  if (g.qBusy) {
    // The queue is being worked (we were called from a TransmitConfirm or
    // interrupted its runner): the runner sends this frame too.
    rt::restore_flags(flags);
    return common::REQUEST_QUEUED;
  }
  g.qBusy = 1;
  const bool sent = work_queue(i);
  rt::restore_flags(flags);
  return sent ? common::SUCCESS : common::REQUEST_QUEUED;
}

void resume_queued_transmits() {
  g.txWaiting = 0;
  if (!g.queueing) return;
  const uint16_t flags = rt::save_flags();
  rt::cli();
  if (g.qBusy) {
    g.qResumeOwed = 1;
  } else {
    g.qBusy = 1;
    work_queue(0xFF);
  }
  rt::restore_flags(flags);
}

}  // namespace qarnd::upper
