// The transmit path, built for speed within ../frame_path.cpp (the rest
// of the driver is built for size): TransmitChain copies each frame into a
// DLI transmit buffer before it returns. The queueing entry (FIX bit 1) is
// in queue.cpp.
#include <rt/far.h>
#include <rt/io.h>
#include <ndis/macaddr.h>
#include <ndis/mcast.h>

#include "upper/port.h"
#include "upper/state.h"

namespace qarnd::upper {

using common::FarAddr;

namespace {

constexpr uint16_t kBlk = offsetof(common::TxBufDesc, TxDataBlk);

// A transmit buffer for client 1, waiting for one as long as the wait
// allows; null when none came.
FrameDesc* get_buffer() {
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
uint16_t frame_send(rt::FarPtr d, const uint8_t* immedHere, bool enableInterrupts) {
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
    loop = ndis::mcast::find(g_mcb, dst) >= 0 && (filter & (DirectedMulticast | Promiscuous));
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

uint16_t transmit_chain(const common::TransmitChainArgs& a) {
  return frame_send(rt::FarPtr(a.TxBufDescPtr.seg, a.TxBufDescPtr.off), nullptr, !g.queueing);
}

}  // namespace qarnd::upper
