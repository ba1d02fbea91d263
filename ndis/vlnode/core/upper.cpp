// VLNODE / PVRND2 resident part: SystemRequest and Bind, the general
// requests, the frame path (TransmitChain, the receive walk, TransferData)
// and the adapter interrupt.
#include <ndis/mcast.h>
#include <rt/far.h>
#include <rt/io.h>

#include "core/vlnode.h"

namespace vl {

using namespace x4x;
using common::FarAddr;

Tables t;
State g;

namespace {

// The filter bits SetPacketFilter accepts; a request with another bit set is refused whole.
constexpr uint16_t kFilterMask = common::MssFilterBit::DirectedMulticast | common::MssFilterBit::Broadcast |
                                 common::MssFilterBit::Promiscuous;
// The receive status bits that make a frame unusable: ES, DE, RF, TL, CS, RW, CE and OF. DB is not
// among them, so that bit alone does not drop a frame.
constexpr uint32_t kDropMask = 0xC8D3u;

// Restores the saved flags instead of enabling interrupts outright, so it can be nested and used
// where interrupts are already off.
struct Irq {
  uint16_t f;
  Irq() : f(rt::save_flags()) { rt::cli(); }
  ~Irq() { rt::restore_flags(f); }
};

Desc& tx(uint8_t i) { return g.tx[i]; }
Desc& rx(uint8_t i) { return g.rx[i]; }
// Wraps at the configured count: with 5 descriptors, 4 is followed by 0.
uint8_t next_tx(uint8_t i) { return uint8_t(i + 1 == g.txCount ? 0 : i + 1); }
uint8_t next_rx(uint8_t i) { return uint8_t(i + 1 == g.rxCount ? 0 : i + 1); }

bool is_broadcast(const uint8_t* a) {
  for (int i = 0; i < 6; ++i)
    if (a[i] != 0xFF) return false;
  return true;
}

// Frees every transmit descriptor the chip is done with, oldest first,
// while any is outstanding (a full ring included), and counts the frames.
// Interrupts are off: TransmitChain and the interrupt service both reclaim.
void TransmitComplete() {
  uint8_t i = g.txOldest, free = g.txFree;
  const uint8_t n = g.txCount;
  for (; free < n; ++free) {
    const Desc& d = tx(i);
    const uint32_t st = d.d.status;
    // The chip works through the ring in order, so the first descriptor it still owns ends the
    // search.
    if (st & DES0_OWN) break;
    // A setup frame loads the address filter and never reaches the wire, so it is freed but not
    // counted.
    if (!(d.d.control & TDES1_SET)) {
      // The low 16 bits are the frame length, because TransmitChain puts its flags at bit 24 and
      // above.
      const uint16_t len = uint16_t(d.d.control);
      const uint8_t* f = g.txBuf[i];
      ++t.mss.MssFS;
      t.mss.MssFSByt += len;
      if (f[0] & 1) {  // group addresses, broadcast among them
        ++t.mss.MssFSMC;
        t.mss.MssFSMCByt += len;
        if (is_broadcast(f)) {
          ++t.mss.MssFSBC;
          t.mss.MssFSBCByt += len;
        }
      }
    }
    // After an underflow the chip is told to look at the ring again, but only if another
    // descriptor is outstanding behind this one: with 5 descriptors and free at 3, one more waits.
    if ((st & TDES0_UF) && free + 1 < n) set_csr(CSR1, 1);
    i = uint8_t(i + 1 == n ? 0 : i + 1);
  }
  g.txFree = free;
  g.txOldest = i;
}

// The same from anywhere (interrupts off meanwhile): before the statistics
// are read, and before a stop forgets the ring.
void ReclaimSent() {
  Irq i;
  if (g.txFree < g.txCount) TransmitComplete();
}

// Copies the far bytes at src into dst.
void copy_in(uint8_t* dst, FarAddr src, uint16_t n) { rt::far_copy_in(dst, rt::FarPtr(src.seg, src.off), n); }

void rebuild_filter_quiet();

}  // namespace

// The next free transmit descriptor, reclaiming finished ones first;
// null when the chip still holds them all.
static Desc* free_tx() {
  // This only finds a descriptor. The caller claims it by lowering txFree and advancing txNext,
  // and must fetch free_tx_buffer() before that, since the buffer is looked up through txNext too.
  ReclaimSent();
  return g.txFree ? &tx(g.txNext) : nullptr;
}
static uint8_t* free_tx_buffer() { return g.txBuf[g.txNext]; }

// Sends the setup frame through the transmit ring (kinds 1 and 2).
static bool LoadSetupFrame() {
  // Stops receive and transmit, queues the frame, starts the transmitter alone and polls until the
  // chip hands the descriptor back. Both registers return to their saved values on every path. The
  // answer is false if no descriptor came free or the chip kept this one. ShortDelay leaves
  // interrupts enabled, so callers cannot rely on them staying off.
  uint32_t saved6 = g_chip.csr6, saved7 = g_chip.csr7;
  g_chip.csr6 &= ~(CSR6_SR | CSR6_ST);
  WriteCsr6();
  // Wait for a free descriptor (the transmitter is running on the old ring).
  Desc* d = free_tx();
  // Bounded at 500 short delays, so a chip that never releases a descriptor cannot hang the
  // caller.
  for (uint16_t i = 0; !d && i < 500; ++i) {
    ShortDelay();
    d = free_tx();
  }
  bool ok = false;
  if (d) {
    BuildSetupFrame(free_tx_buffer(), t.msc.MscCurrStnAdr, reinterpret_cast<const uint8_t(*)[16]>(t.mcb.McbAddrs),
                    uint8_t(t.mcb.McbCnt));
    // The upper byte sets IC, LS, FS, SET and TCH. SET marks the setup frame for the chip and
    // keeps TransmitComplete from counting it.
    d->d.control = 0xE9000000u | kSetupFrameSize;
    // Ownership passes last, because the chip may read the descriptor as soon as this bit is set.
    d->d.status = DES0_OWN;
    {
      Irq i;
      // The interrupt service also changes txFree when it reclaims, so both fields move with
      // interrupts off.
      --g.txFree;
      g.txNext = next_tx(g.txNext);
    }
    g_chip.csr6 |= CSR6_ST;
    WriteCsr6();
    // The interrupt service acknowledges only the bits it knows enabled:
    // the setup frame's completion interrupt is one of them while it goes.
    g_chip.csr7 |= CSR5_TI;
    set_csr(CSR7, g_chip.csr7);
    set_csr(CSR1, 1);
    for (uint16_t i = 0; i < 500 && (d->d.status & DES0_OWN); ++i) ShortDelay();
    ok = !(d->d.status & DES0_OWN);
    // Frees the setup descriptor, unless the interrupt service already did so.
    ReclaimSent();
  }
  g_chip.csr6 = saved6;
  WriteCsr6();
  g_chip.csr7 = saved7;
  set_csr(CSR7, g_chip.csr7);
  return ok;
}

// The receive filter from the station address and the multicast list.
static bool RebuildFilter() {
  // Hash kinds are programmed through registers and cannot fail here; the others depend on the
  // setup frame getting through the transmit ring.
  if (HashKind(g_chip.kind)) {
    SetMulticastHash(reinterpret_cast<const uint8_t(*)[16]>(t.mcb.McbAddrs), uint8_t(t.mcb.McbCnt));
    return true;
  }
  return LoadSetupFrame();
}

namespace {
void rebuild_filter_quiet() { (void)RebuildFilter(); }
}  // namespace

// Divides the pool into transmit descriptors, transmit buffers, receive descriptors and receive
// buffers, in that order, and links each ring. It clears the whole pool, so the chip must not be
// using it.
void LayOutRings() {
  uint8_t* p = g.pool;
  uint16_t at = 0;
  auto carve = [&](uint16_t size) {
    // Rounds the offset up to a multiple of 32: 33 becomes 64, while 160, the end of five
    // descriptors, stays.
    at = uint16_t((at + 31) & ~31u);
    uint8_t* r = p + at;
    at = uint16_t(at + size);
    return r;
  };
  uint16_t need = uint16_t((g.txCount + g.rxCount) * (kBufferSize + 32) + 124);
  for (uint16_t i = 0; i < need; ++i) p[i] = 0;
  g.tx = reinterpret_cast<Desc*>(carve(uint16_t(32 * g.txCount)));
  uint8_t* txb = carve(uint16_t(kBufferSize * g.txCount));
  g.rx = reinterpret_cast<Desc*>(carve(uint16_t(32 * g.rxCount)));
  uint8_t* rxb = carve(uint16_t(kBufferSize * g.rxCount));
  // One base address is enough because plan_pool obtained the pool as a single physically
  // contiguous region.
  auto phys = [p](const void* q) { return g.poolPhys + uint32_t(static_cast<const uint8_t*>(q) - p); };
  for (uint8_t i = 0; i < g.txCount; ++i) {
    Desc& d = g.tx[i];
    uint8_t n = uint8_t(i + 1 == g.txCount ? 0 : i + 1);
    g.txBuf[i] = txb + kBufferSize * i;
    d.bufferOff = uint16_t(uintptr_t(g.txBuf[i]));
    d.d.buffer = phys(g.txBuf[i]);
    d.d.next = phys(&g.tx[n]);
    d.nextOff = uint16_t(uintptr_t(&g.tx[n]));
  }
  // Unlike the transmit ring, this one is not chained for the chip: next stays zero, and the RER
  // bit that ResetRings puts on the last descriptor sends the chip back to the first.
  for (uint8_t i = 0; i < g.rxCount; ++i) {
    Desc& d = g.rx[i];
    uint8_t n = uint8_t(i + 1 == g.rxCount ? 0 : i + 1);
    g.rxBuf[i] = rxb + kBufferSize * i;
    d.bufferOff = uint16_t(uintptr_t(g.rxBuf[i]));
    d.endOff = uint16_t(d.bufferOff + kBufferSize);
    d.d.buffer = phys(g.rxBuf[i]);
    d.nextOff = uint16_t(uintptr_t(&g.rx[n]));
  }
  g.txPhys = phys(g.tx);
  g.rxPhys = phys(g.rx);
  // A Bind that fails later can be tried again, and it then reuses these rings instead of carving
  // the pool anew.
  g.ringsBuilt = 1;
  ResetRings();
}

// Takes every descriptor back to its starting owner and both rings to index 0. The chip must be
// stopped, and must be given the ring bases again afterwards so that it also starts at index 0.
void ResetRings() {
  for (uint8_t i = 0; i < g.txCount; ++i) {
    tx(i).d.status = 0;
    tx(i).d.control = kBufferSize;
  }
  for (uint8_t i = 0; i < g.rxCount; ++i) {
    // Empty receive buffers belong to the chip from the start; transmit descriptors stay with the
    // driver until a frame is queued.
    rx(i).d.status = DES0_OWN;
    rx(i).d.control = kBufferSize | (i + 1 == g.rxCount ? RDES1_RER : 0);
  }
  g.txNext = g.txOldest = 0;
  g.txFree = g.txCount;
  g.rxCur = 0;
  g.indicating = 0;
  // The far addresses every indication passes (they never move).
  g.indicateFar = FarOf(&g.indicate);
  for (uint8_t i = 0; i < g.rxCount; ++i) g.rxFar[i] = FarOf(g.rxBuf[i]);
}

// Any filter bit at all turns the receiver on. Promiscuous also lets bad frames through, and
// ReceiveFrames then drops those by their status. Only the copy in g_chip is changed, so the
// caller has to bring it to the chip.
static void apply_filter_bits() {
  uint16_t f = t.mss.MssFilter;
  if (f) g_chip.csr6 |= CSR6_SR;
  else g_chip.csr6 &= ~CSR6_SR;
  if (f & common::MssFilterBit::Promiscuous) g_chip.csr6 |= CSR6_PB | CSR6_PR;
  else g_chip.csr6 &= ~(CSR6_PB | CSR6_PR);
}

bool StartAdapter() {
  if (!ResetChip()) return false;
  // Each call waits for two BIOS ticks, so at 18.2 ticks a second the loop takes about two
  // seconds.
  for (int i = 0; i < 18; ++i) TickDelay();
  if (g_chip.kind != KIND_HASH_INTERNAL_PHY) FindPhy();
  else g_chip.phyKind = PHY_INTERNAL;
  SettleMedia();
  Say(MediaLine(g_chip.media));
  StopChip();
  LoadRingBases(g.rxPhys, g.txPhys);
  // The hook survives a failed Bind, so a second attempt must not install it again.
  if (!g.hooked) HookAdapterIrq();
  StopChip();
  bool ok = true;
  if (HashKind(g_chip.kind)) {
    WriteStationRegisters(t.msc.MscCurrStnAdr);
    rebuild_filter_quiet();
  } else {
    ok = LoadSetupFrame();
  }
  if (g_chip.kind == KIND_HASH_MII) {
    if (reg32(REG_CFG) & REG_CFG_BIT23) set_reg32(REG_A0, reg32(REG_A0) & ~REG_A0_BIT31);
    MiiWrite(g_chip.phyAddr, MII_KIND3, uint16_t(MiiRead(g_chip.phyAddr, MII_KIND3) & ~0x20));
  }
  g.closed = 0;
  StartGpTimer();
  return ok;
}

// Brings a chip that CloseAdapter stopped and reset back: rings, bases,
// station address, filter and media.
static bool Reopen() {
  // The PHY search and the interrupt hook are not repeated, since their results outlast a reset.
  // The rings are reset before the bases are loaded, so the driver and the chip both start at
  // descriptor 0.
  if (!ResetChip()) return false;
  ResetRings();
  SettleMedia();
  StopChip();
  LoadRingBases(g.rxPhys, g.txPhys);
  if (HashKind(g_chip.kind)) WriteStationRegisters(t.msc.MscCurrStnAdr);
  bool ok = RebuildFilter();
  StartGpTimer();
  return ok;
}

uint16_t SystemRequest(const common::SystemRequestArgs& a) {
  if (a.Opcode > 5) return common::INVALID_FUNCTION;
  if (a.Opcode != common::SystemRequestOp::Bind) return common::NOT_SUPPORTED;
  // The status is 7 only between a successful INIT and the first successful Bind, so a second Bind
  // is refused.
  if ((t.mss.MssStatus & common::MssStatusBit::Bound) || t.mss.MssStatus != 7) return common::INVALID_FUNCTION;
  if (!g.ringsBuilt) LayOutRings();
  // The status is still 7 at this point, so the protocol may try Bind again.
  if (!StartAdapter()) return common::INITIALIZATION_FAILED;
  t.mss.MssStatus |= common::MssStatusBit::Bound;
  common::CommChar prot;
  copy_in(reinterpret_cast<uint8_t*>(&prot), a.Param1, sizeof prot);
  g.protDS = prot.CcDataSeg;
  // The protocol's dispatch table is copied into our own data, so the receive path can call its
  // entries without following far pointers for each frame.
  copy_in(reinterpret_cast<uint8_t*>(&g.lower), prot.CcLDp, sizeof g.lower);
  FarAddr self = FarOf(&t.cc);
  // Hands the protocol our characteristics table by writing its far address where Param2 points,
  // offset in the low word and segment in the high word.
  rt::far_write32(rt::FarPtr(a.Param2.seg, a.Param2.off), uint32_t(self.seg) << 16 | self.off);
  return common::SUCCESS;
}

uint16_t GeneralRequests(const common::GeneralRequestsArgs& a) {
  using namespace common::GeneralRequestOp;
  if (!(t.mss.MssStatus & common::MssStatusBit::Bound)) return common::GENERAL_FAILURE;
  if (a.Opcode > 14) return common::INVALID_FUNCTION;
  switch (a.Opcode) {
    case SetStationAddress: {
      uint8_t addr[6];
      copy_in(addr, a.Param2, 6);
      // The table is updated first because LoadSetupFrame takes the station address from there.
      for (int i = 0; i < 6; ++i) t.msc.MscCurrStnAdr[i] = addr[i];
      if (HashKind(g_chip.kind)) WriteStationRegisters(addr);
      return RebuildFilter() ? common::SUCCESS : common::GENERAL_FAILURE;
    }
    case OpenAdapter: {
      if (t.mss.MssStatus & common::MssStatusBit::Open) return common::INVALID_FUNCTION;
      if (g.closed && !Reopen()) return common::GENERAL_FAILURE;
      t.mss.MssStatus |= common::MssStatusBit::Open;
      apply_filter_bits();
      {
        // The chip starts and the line is unmasked as one step, so no interrupt is served in
        // between.
        Irq i;
        StartChip();
        UnmaskIrq();
      }
      g.closed = 0;
      return common::SUCCESS;
    }
    case CloseAdapter:
      if (!(t.mss.MssStatus & common::MssStatusBit::Open)) return common::INVALID_FUNCTION;
      t.mss.MssStatus &= ~common::MssStatusBit::Open;
      // Emptied before the chip goes down, so the filter Reopen builds holds no multicast address
      // from the earlier session.
      t.mcb.McbCnt = 0;
      StopChip();
      ReclaimSent();  // the frames it sent count before the ring is reset
      ResetChip();
      g.closed = 1;
      return common::SUCCESS;
    case SetPacketFilter:
      if (a.Param1 & ~kFilterMask) return common::INVALID_PARAMETER;
      t.mss.MssFilter = a.Param1;
      apply_filter_bits();
      WriteCsr6();
      return common::SUCCESS;
    case AddMulticastAddress: {
      uint8_t addr[6];
      copy_in(addr, a.Param2, 6);
      // The address must have the group bit set and must not be in the list already; a full list
      // is answered with a different code.
      if (!(addr[0] & 1) || ndis::mcast::find(t.mcb, addr) >= 0) return common::INVALID_PARAMETER;
      if (t.mcb.McbCnt >= kMcbMax) return common::INVALID_FUNCTION;
      ndis::mcast::append(t.mcb, addr);
      rebuild_filter_quiet();
      return common::SUCCESS;
    }
    case DeleteMulticastAddress: {
      uint8_t addr[6];
      copy_in(addr, a.Param2, 6);
      int at = ndis::mcast::find(t.mcb, addr);
      if (!(addr[0] & 1) || at < 0) return common::INVALID_PARAMETER;
      ndis::mcast::remove_at(t.mcb, uint16_t(at));
      return RebuildFilter() ? common::SUCCESS : common::GENERAL_FAILURE;
    }
    case UpdateStatistics:
      ReclaimSent();  // the frames sent since the last reclaim count now
      return common::SUCCESS;
    case ClearStatistics: {
      // Keeps the interrupt service from counting a frame while only part of the counters is zero.
      Irq i;
      common::MACSpecStat& s = t.mss;
      s.MssFR = s.MssRFCRC = s.MssFRByt = s.MssFRMC = s.MssFRBC = s.MssFRMCByt = s.MssFRBCByt = s.MssRFHW = 0;
      s.MssFS = s.MssFSByt = s.MssFSMC = s.MssFSBC = s.MssFSBCByt = s.MssFSMCByt = 0;
      return common::SUCCESS;
    }
    case SetLookAhead:
      // The size is checked but not stored, because ReceiveFrames offers the whole frame as
      // lookahead anyway.
      return a.Param1 > 256 ? common::INVALID_PARAMETER : common::SUCCESS;
    default:
      return common::NOT_SUPPORTED;
  }
}

// Data frames ask for no completion interrupt: TransmitChain answers only
// after the copy (no confirmation is owed), and the descriptors the chip is
// done with are reclaimed, and counted, by a TransmitChain that finds no
// free one, by the interrupt service (the general-purpose timer's, every
// 0.8 s, at the latest), by UpdateStatistics and before a reset.
constexpr uint32_t kTxData = TDES1_LS | TDES1_FS | TDES1_TCH;

uint16_t TransmitChain(const common::TransmitChainArgs& a) {
  if (!(t.mss.MssStatus & common::MssStatusBit::Open)) return common::INVALID_FUNCTION;
  // The descriptor: its head, then its blocks only (it ends there).
  const rt::FarPtr dp(a.TxBufDescPtr.seg, a.TxBufDescPtr.off);
  common::TxBufDesc desc;
  // The block count is read on its own first: it limits the copy to the blocks that exist (two
  // blocks make 8 + 8 * 2 = 24 bytes), and checking it keeps the copy within desc.
  const uint16_t count = rt::far_read16(dp + 6);
  if (count > common::MAX_DATA_BLOCKS) return common::INVALID_PARAMETER;
  rt::far_copy_in(&desc, dp, uint16_t(8 + 8 * count));
  const uint16_t immed = desc.TxImmedLen;
  if (immed > common::MAX_IMMED_LEN) return common::INVALID_PARAMETER;
  // Summed in 32 bits, because several 16-bit lengths could wrap to a small total and pass the
  // limit. The check comes before any copying, so the frame fits its buffer.
  uint32_t len = immed;
  for (uint16_t b = 0; b < count; ++b) len += desc.TxDataBlk[b].TxDataLen;
  if (len == 0 || len > kMaxFrame) return common::INVALID_PARAMETER;
  const uint16_t f = rt::save_flags();
  // Interrupts stay off from the search to the claim, so neither a nested call nor the interrupt
  // service can touch the same descriptor or the ring counters.
  rt::cli();
  if (!g.txFree) TransmitComplete();
  uint16_t r = common::OUT_OF_RESOURCE;
  if (g.txFree) {
    const uint8_t i = g.txNext;
    uint8_t* p = g.txBuf[i];
    uint16_t at = immed;
    if (immed) copy_in(p, desc.TxImmedPtr, immed);
    for (uint16_t b = 0; b < count; ++b) {
      const common::TxDataBlock& k = desc.TxDataBlk[b];
      if (!k.TxDataLen) continue;
      copy_in(p + at, k.TxDataPtr, k.TxDataLen);
      at = uint16_t(at + k.TxDataLen);
    }
    Desc& d = tx(i);
    // The length and flags must be in place before the next line gives the descriptor to the chip.
    d.d.control = kTxData | at;
    d.d.status = DES0_OWN;
    set_csr(CSR1, 1);
    --g.txFree;
    g.txNext = next_tx(i);
    r = common::SUCCESS;
  }
  rt::restore_flags(f);
  return r;
}

uint16_t TransferData(const common::TransferDataArgs& a) {
  rt::FarPtr copied(a.BytesCopied.seg, a.BytesCopied.off);
  // Frame data can be copied only during the lookahead upcall; at other times the receive buffers
  // may already be the chip's again.
  if (!g.indicating) {
    rt::far_write16(copied, 0);
    return common::GENERAL_FAILURE;
  }
  common::TDBufDesc desc;
  copy_in(reinterpret_cast<uint8_t*>(&desc), a.TDBufDescPtr, sizeof desc);
  if (desc.TDDataCount > common::MAX_DATA_BLOCKS) return common::INVALID_PARAMETER;
  uint16_t done = 0;
  uint16_t off = a.FrameOffset;
  uint8_t di = g.rxFirst;
  // Skip whole buffers before the offset.
  uint16_t skip = off;
  while (skip >= kBufferSize && di != g.rxLast) {
    skip = uint16_t(skip - kBufferSize);
    di = next_rx(di);
  }
  uint16_t inBuf = skip;
  // An offset at or past the end of the frame leaves nothing to copy: the call succeeds and
  // reports 0 bytes.
  uint16_t left = off < g.frameSize ? uint16_t(g.frameSize - off) : 0;
  for (uint16_t b = 0; b < desc.TDDataCount && left; ++b) {
    rt::FarPtr dst(desc.TDDataBlk[b].TDDataPtr.seg, desc.TDDataBlk[b].TDDataPtr.off);
    uint16_t room = desc.TDDataBlk[b].TDDataLen;
    // Each piece is the smallest of what remains in the receive buffer, the block and the frame.
    // For a 100-byte frame, offset 14 and two blocks of 60, the pieces are 60 and 26 bytes, and 86
    // is reported.
    while (room && left) {
      uint16_t n = uint16_t(kBufferSize - inBuf);
      if (n > room) n = room;
      if (n > left) n = left;
      rt::far_copy_out(dst, g.rxBuf[di] + inBuf, n);
      dst = dst + n;
      room = uint16_t(room - n);
      left = uint16_t(left - n);
      done = uint16_t(done + n);
      inBuf = uint16_t(inBuf + n);
      if (inBuf == kBufferSize) {
        inBuf = 0;
        di = next_rx(di);
      }
    }
  }
  rt::far_write16(copied, done);
  return common::SUCCESS;
}

// Calls nest: each one raises indOff, and IndicationOn enables receive interrupts only when the
// count is back at 0.
uint16_t IndicationOff() {
  Irq i;
  g_chip.csr7Off |= CSR5_RI;
  // A zero value means no interrupts are enabled at all, and it is left that way.
  if (g_chip.csr7) g_chip.csr7 &= ~CSR5_RI;
  // While the interrupt service runs, the chip's CSR7 must stay 0. The service writes the register
  // at its end and picks up the changed RI bit then.
  if (!g.handlerActive) set_csr(CSR7, g_chip.csr7);
  ++g.indOff;
  return common::SUCCESS;
}

uint16_t IndicationOn() {
  Irq i;
  // A surplus call does not take the count below zero.
  if (g.indOff) --g.indOff;
  if (g.indOff == 0) {
    g_chip.csr7Off &= ~CSR5_RI;
    if (g_chip.csr7) g_chip.csr7 |= CSR5_RI;
    if (!g.handlerActive) set_csr(CSR7, g_chip.csr7);
  }
  return common::SUCCESS;
}

namespace {

// Both ends are included and the walk wraps: in a ring of 10, from 9 to 1 returns descriptors 9, 0
// and 1.
void give_back(uint8_t from, uint8_t to) {
  for (uint8_t i = from;; i = next_rx(i)) {
    rx(i).d.status = DES0_OWN;
    if (i == to) break;
  }
}

bool runt_crc_bad(const uint8_t* f, uint16_t len) {
  // Other lengths answer false, so the caller does not count them as CRC errors on this ground.
  if (len < 14 || len > 63) return false;
  uint32_t crc = Crc32(f, uint16_t(len - 4));
  uint32_t fcs = uint32_t(f[len - 4]) | uint32_t(f[len - 3]) << 8 | uint32_t(f[len - 2]) << 16 |
                 uint32_t(f[len - 1]) << 24;
  return crc != fcs;
}

void ReceiveFrames() {
  // The limit on rounds keeps steady traffic from holding the interrupt service here forever.
  for (uint8_t guard = 0; guard < 2 * kMaxBuffers; ++guard) {
    // A first descriptor.
    uint8_t first = g.rxCur;
    uint32_t st = rx(first).d.status;
    // A descriptor that does not begin a frame is a leftover and goes straight back to the chip.
    // The loop ends after one lap at the latest, since each descriptor passed is marked as the
    // chip's.
    while (!(st & DES0_OWN) && !(st & RDES0_FS)) {
      rx(first).d.status = DES0_OWN;
      first = next_rx(first);
      st = rx(first).d.status;
    }
    g.rxCur = first;
    if (st & DES0_OWN) break;
    // Its last descriptor: the frame's status and length.
    uint8_t last = first;
    if (!(st & RDES0_LS)) {
      bool complete = false;
      for (uint8_t n = 1; n < g.rxCount; ++n) {
        last = next_rx(last);
        st = rx(last).d.status;
        if (st & DES0_OWN) break;
        if (st & RDES0_LS) {
          complete = true;
          break;
        }
      }
      // The chip is still writing this frame. rxCur already points at its first descriptor, so a
      // later call starts over from there.
      if (!complete) break;
    }
    // This length includes the four CRC bytes, which are taken off below: 64 becomes 60.
    const uint16_t len = uint16_t((st >> RDES0_FL_SHIFT) & 0x3FFF);
    const uint8_t* f = g.rxBuf[first];
    bool drop = false;
    if (st & kDropMask) {
      if (st & RDES0_ES) {
        // A short frame counts as a CRC error only if its checksum is really wrong; otherwise CE
        // counts only without overflow, watchdog, collision or runt, which would explain the
        // damage.
        if ((st & RDES0_RF) && runt_crc_bad(f, len)) ++t.mss.MssRFCRC;
        else if ((st & RDES0_CE) && !(st & (RDES0_OF | RDES0_RW | RDES0_CS | RDES0_RF))) ++t.mss.MssRFCRC;
      }
      drop = true;
    }
    const uint16_t size = uint16_t(len - 4);
    // The test on len is needed as well: a length of 3 would make the unsigned size wrap to 65533
    // + 2 = 65535.
    if (len < 5 || size > kMaxFrame) drop = true;
    if (!drop && (f[0] & 1)) {  // group addresses, broadcast among them
      ++t.mss.MssFRMC;
      t.mss.MssFRMCByt += size;
      if (is_broadcast(f)) {
        if (!(t.mss.MssFilter & (common::MssFilterBit::Broadcast | common::MssFilterBit::Promiscuous | 8))) {
          drop = true;
        } else {
          ++t.mss.MssFRBC;
          t.mss.MssFRBCByt += size;
        }
      }
    }
    if (!drop) {
      ++t.mss.MssFR;
      t.mss.MssFRByt += size;
      rt::cli();
      if (g.indOff) {
        rt::sti();
        break;  // stays in the ring until indications are on again
      }
      // Holds off further indications during the upcall. Adding g.indicate afterwards decides the
      // outcome: a byte of 0xFF brings the count from 1 back to 0, while a 0 left by the protocol
      // keeps it at 1 until IndicationOn is called.
      ++g.indOff;
      rt::sti();
      g.indicate = common::INDICATE_KEEP_ON;
      g.indicating = 1;
      g.rxFirst = first;
      g.rxLast = last;
      g.frameSize = size;
      common::ReceiveLookaheadArgs la;  // every field set
      la.ProtDS = g.protDS;
      la.Indicate = g.indicateFar;
      la.Buffer = g.rxFar[first];
      la.BytesAvail = size;  // at most 1514: all in the first buffer
      la.FrameSize = size;
      la.MACID = t.cc.CcModuleID;
      Upcall(g.lower.PldRcvLkAhead, &la, sizeof la);
      g.completeDue = 1;
      g.indicating = 0;
      rt::cli();
      g.indOff = uint8_t(g.indOff + g.indicate);
      rt::sti();
    }
    // Only now may the chip reuse the buffers, because the protocol reads them through
    // TransferData during the upcall.
    give_back(first, last);
    g.rxCur = next_rx(last);
  }
  if (g.completeDue) {
    // One completion call covers all frames indicated above. The flag is cleared first, so it is
    // not lost if it is set again during the upcall.
    g.completeDue = 0;
    common::IndicationCompleteArgs ic{g.protDS, t.cc.CcModuleID};
    Upcall(g.lower.PldIndComplete, &ic, sizeof ic);
  }
}

// Each underflow raises the threshold by one step, with the transmitter stopped while the bits
// change. Steps 1 to 3 go into the TR field, step 2 giving 2 << 14 = 0x8000, and step 4 switches
// to store and forward. After that only the poll demand remains.
void RaiseTxThreshold() {
  if (g.txStep < 4) {
    g_chip.csr6 &= ~CSR6_ST;
    WriteCsr6();
    ++g.txStep;
    if (g.txStep == 4) g_chip.csr6 |= CSR6_SF;
    else g_chip.csr6 = (g_chip.csr6 & ~CSR6_TR) | uint32_t(g.txStep) << CSR6_TR_SHIFT;
    g_chip.csr6 |= CSR6_ST;
    WriteCsr6();
  }
  set_csr(CSR1, 1);
}

void ServiceInterrupts() {
  rt::cli();
  g.handlerActive = 1;
  uint32_t saved7 = g_chip.csr7;
  // The chip is silenced before the end-of-interrupt, so other devices can interrupt during the
  // long receive work without this adapter raising its line again.
  set_csr(CSR7, 0);
  // Status bits are cleared by writing ones, and g.status holds just the enabled bits AdapterIsr
  // saw, so an event that comes later stays pending.
  set_csr(CSR5, g.status);
  ndis::irq::eoi(g.irq);
  rt::sti();
  if (g.status & (CSR5_FBE | CSR5_TJT)) {
    if (g.status & CSR5_FBE) ++t.mss.MssRFHW;
    // The reset forgets the ring, so the finished frames are counted first.
    ReclaimSent();
    ResetChip();
    StopChip();
    ResetChip();
    // A later OpenAdapter sees this and rebuilds the chip's state through Reopen.
    g.closed = 1;
    g.handlerActive = 0;
    return;
  }
  if ((g.status & CSR5_GTE) && g_chip.build == Build::Pvrnd2 &&
      (g_chip.kind == KIND_21140 || g_chip.kind == KIND_21143) && g_chip.mediaSetting != SET_UTP_100FD) {
    bool down = LinkDown();
    // Acts only when the link changes, not on every timer interrupt; linkLost remembers the last
    // state.
    if (down && !g.linkLost) {
      set_csr(CSR14, 0xFFF3FFFFu);
      set_csr(CSR13, 1);
      g.linkLost = 1;
    } else if (!down && g.linkLost) {
      g.linkLost = 0;
      if (g_chip.phyKind == PHY_SIA) SiaAutoNegotiate();
      else ResolveAutoMedia();
      // The chip runs in the medium just settled: CSR6 takes it with
      // receive and transmit stopped, then both go on.
      uint32_t run = g_chip.csr6 & (CSR6_SR | CSR6_ST);
      // Only the bits that were on are cleared and set again, so a receiver the filter keeps off
      // stays off.
      g_chip.csr6 &= ~run;
      WriteCsr6();
      g_chip.csr6 |= run;
      WriteCsr6();
    }
  }
  // The ring is checked whatever the interrupt cause, so frames that arrived meanwhile are also
  // picked up by a timer or transmit interrupt.
  if (!(rx(g.rxCur).d.status & DES0_OWN)) ReceiveFrames();
  // TransmitComplete expects interrupts off, and the upcalls above ran with them on.
  rt::cli();
  if (g.txFree < g.txCount) TransmitComplete();
  if (g.status & CSR5_UNF) RaiseTxThreshold();
  g.handlerActive = 0;
  // The protocol may have called IndicationOn or IndicationOff during an upcall, so RI comes from
  // the current value and the other bits from the one saved on entry.
  g_chip.csr7 = (saved7 & ~CSR5_RI) | (g_chip.csr7 & CSR5_RI);
  set_csr(CSR7, g_chip.csr7);
}

}  // namespace

bool AdapterIsr() {
  // Before the first Bind has laid out the rings there is nothing to serve. A true answer means
  // the interrupt was not handled here, false that it was, with the end-of-interrupt already sent.
  if (!g.tx) return true;
  uint32_t st = csr(CSR5);
  g.status = st & g_chip.csr7;
  // The service runs with interrupts enabled, so busy turns away a second entry that would walk
  // the same rings.
  if (!g.status || g.busy) return true;
  g.busy = 1;
  ServiceInterrupts();
  // The service can return with interrupts enabled, as after a fatal error, so they are turned off
  // before busy is cleared.
  rt::cli();
  g.busy = 0;
  return false;
}

}  // namespace vl
