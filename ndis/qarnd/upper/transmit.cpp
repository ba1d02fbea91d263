// The transmit path: TransmitChain copies each frame into a DLI transmit
// buffer before it returns; with FIX bit 1 the queueing entry keeps up to
// eight frames of its own and confirms the ones it answered REQUEST_QUEUED
// for once they are sent.
#include <rt/cstring.h>
#include <rt/far.h>
#include <rt/io.h>
#include <ndis/macaddr.h>

#include "upper/port.h"
#include "upper/state.h"

namespace qarnd::upper {

using common::FarAddr;

namespace {

constexpr uint16_t kBlk = offsetof(common::TxBufDesc, TxDataBlk);

// The DLI sends no frame shorter than its Ethernet header (it writes the
// source address into bytes 6-11), so such a frame is refused here, before
// a transmit buffer is taken, rather than left in a buffer it never sends.
constexpr uint16_t kMinFrameLen = 14;

// The first byte of the second broadcast form, C0 00 FF FF FF FF (not a
// group address by its first bit).
constexpr uint8_t kOtherBroadcast0 = 0xC0;

// Checks a caller's descriptor before anything is copied: the immediate
// length, the block count and the total length (14 .. 1514 bytes).
QARND_FAST RT_ALWAYS_INLINE uint16_t check_desc(rt::FarPtr d, uint16_t* total) {
  const uint16_t immed = rt::far_read16(d);
  const uint16_t blocks = rt::far_read16(d + offsetof(common::TxBufDesc, TxDataCount));
  if (immed > common::MAX_IMMED_LEN || blocks > common::MAX_DATA_BLOCKS) return common::INVALID_PARAMETER;
  uint32_t sum = immed;
  for (uint16_t i = 0; i < blocks; ++i) sum += rt::far_read16(d + uint16_t(kBlk + 8 * i + 2));
  if (sum < kMinFrameLen || sum > kMaxFrameLen) return common::INVALID_PARAMETER;
  *total = uint16_t(sum);
  return common::SUCCESS;
}

// A transmit buffer for client 1, waiting for one as long as the wait
// allows; null when none came.
QARND_FAST FrameDesc* get_buffer() {
  // The waiting byte is set before asking, so that an event 0 that comes
  // between a refusal and the wait is not missed.
  g.txWaiting = 1;
  if (FrameDesc* d = port::tx_buffer()) return d;
  const uint32_t start = port::ticks();
  uint32_t rounds = 0;
  for (;;) {
    if (!g.txWaiting) {
      g.txWaiting = 1;
      if (FrameDesc* d = port::tx_buffer()) return d;
    }
    if (port::ticks() - start >= g.txWaitTicks) return nullptr;
    if (++rounds >= g.txWaitRounds) return nullptr;
  }
}

}  // namespace

// Sends the frame a descriptor describes. immed: the immediate data when
// it lies in our own memory (a queue slot), else null (TxImmedPtr).
QARND_FAST uint16_t frame_send(rt::FarPtr d, const uint8_t* immedHere, bool enableInterrupts) {
  if (!is_open()) return common::INVALID_FUNCTION;
  if (enableInterrupts) rt::sti();
  uint16_t total;
  if (check_desc(d, &total) != common::SUCCESS) return common::INVALID_PARAMETER;
  FrameDesc* buf = get_buffer();
  if (!buf) return common::OUT_OF_RESOURCE;

  buf->dataOffset = 0;
  rt::FarPtr out(buf->data.seg, buf->data.off);
  const uint16_t immed = rt::far_read16(d);
  if (immed) {
    const FarAddr ip = FarAddr::from_u32(rt::far_read32(d + offsetof(common::TxBufDesc, TxImmedPtr)));
    port::copy(out, immedHere ? rt::far_of(immedHere) : rt::FarPtr(ip.seg, ip.off), immed);
  }
  uint16_t at = immed;
  const uint16_t blocks = rt::far_read16(d + offsetof(common::TxBufDesc, TxDataCount));
  for (uint16_t i = 0; i < blocks; ++i) {
    rt::FarPtr b = d + uint16_t(kBlk + 8 * i);
    const uint16_t len = rt::far_read16(b + 2);
    const FarAddr p = FarAddr::from_u32(rt::far_read32(b + 4));
    if (len) port::copy(out + at, rt::FarPtr(p.seg, p.off), len);
    at = uint16_t(at + len);
  }

  const uint16_t filter = g_mss.MssFilter;
  using namespace common::MssFilterBit;
  bool loop;
  // Only a group address, or the other broadcast form (C0 00 FF FF FF FF),
  // needs the whole destination.
  const uint8_t first = rt::far_read8(out);
  uint8_t dst[6];
  bool broadcast = false, group = false;
  if ((first & 1) || first == kOtherBroadcast0) {
    rt::far_copy_in(dst, out, 6);
    broadcast = ndis::macaddr::is_broadcast(dst);
    group = !broadcast && (first & 1);
  }
  if (broadcast) {
    ++g_mss.MssFSBC;
    loop = filter & (Broadcast | Promiscuous);
  } else if (group) {
    ++g_mss.MssFSMC;
    bool listed = false;
    for (uint16_t i = 0; i < g_mcb.McbCnt && !listed; ++i) listed = memcmp(g_mcb.McbAddrs[i].Addr, dst, 6) == 0;
    loop = listed && (filter & (DirectedMulticast | Promiscuous));
  } else {
    // A directed frame: compared with the station address by dword and word.
    const uint8_t* st = g_msc.msc.MscCurrStnAdr;
    uint32_t st0;
    uint16_t st4;
    __builtin_memcpy(&st0, st, 4);
    __builtin_memcpy(&st4, st + 4, 2);
    loop = (filter & (DirectedMulticast | Promiscuous)) && rt::far_read32(out) == st0 && rt::far_read16(out + 4) == st4;
  }
  buf->length = total;
  port::send(buf, loop);
  ++g_mss.MssFS;
  return common::SUCCESS;
}

QARND_FAST uint16_t transmit_chain(const common::TransmitChainArgs& a) {
  return frame_send(rt::FarPtr(a.TxBufDescPtr.seg, a.TxBufDescPtr.off), nullptr, !g.queueing);
}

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
  rt::far_copy_in(s.desc.TxDataBlk, d + kBlk, uint16_t(8 * blocks));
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
