// TRM881X upper edge: Bind, the general requests, the queueing transmit
// path with TransmitConfirm, the receive indication with its own address
// filter and the TCP checksum fix-up, TransferData, the indication gate,
// the deferred upcalls at the end of each adapter interrupt, and the
// timer's watchdog.
#include <ndis/macaddr.h>
#include <ndis/mcast.h>
#include <rt/far.h>
#include <rt/io.h>

#include "core/trm.h"

namespace trm {

// Carries frames and requests between the bound protocol and the chip layer. A transmit record
// moves from the free list to pending or straight to sent, then through confirm, or directly, back
// to free. Received frames pass a software filter and are offered upward at once, while
// confirmations, completions and owed status indications wait for the loop at the end of
// InterruptBody. InitUpper must run before the chip layer calls back, and Bind before any upcall,
// because it fills the record lists and the protocol's entry table. The lists, flags and counters
// in g are shared with interrupt code, so they are changed with interrupts off.
Tables t;
State g;
Device g_dev;

namespace {

// The destructor puts back the flags it found instead of turning interrupts on, so these objects
// nest: DoGeneralRequests holds one while ChipSetReceiveMode takes another, and the inner one
// leaves interrupts off.
struct NoInterrupts {
  uint16_t f;
  TRM_INLINE NoInterrupts() : f(rt::save_flags()) { rt::cli(); }
  TRM_INLINE ~NoInterrupts() { rt::restore_flags(f); }
};

void copy_in(void* dst, FarAddr src, uint16_t n) { rt::far_copy_in(dst, rt::FarPtr(src.seg, src.off), n); }

// A near address of ours as a far address (FarOf without the call).
TRM_INLINE FarAddr near_far(const void* p) {
#if RT_DOS
  return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p)));
#else
  return FarOf(p);
#endif
}

TRM_INLINE uint16_t word_at(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
TRM_INLINE uint32_t dword_at(const uint8_t* p) { return word_at(p) | uint32_t(word_at(p + 2)) << 16; }

// Compares a dword and a word instead of six bytes. Both are assembled from single bytes, so
// neither address needs any alignment.
TRM_INLINE bool same6(const uint8_t* a, const uint8_t* b) {
  return dword_at(a) == dword_at(b) && word_at(a + 4) == word_at(b + 4);
}

// All ones, or the token-ring broadcast functional address C0 00 FF FF FF FF
// (as ndis::macaddr::is_broadcast, by words).
TRM_INLINE bool broadcast(const uint8_t* a) {
  // The words are read low byte first, so the bytes C0 00 give 0x00C0 here, not 0xC000.
  uint16_t head = word_at(a);
  return dword_at(a + 2) == 0xFFFFFFFFu && (head == 0xFFFF || head == 0x00C0);
}

// Returns the index in the multicast table, which DeleteMulticastAddress hands to remove_at, or -1
// when the address is not listed. Only the first McbCnt entries count.
int find_multicast(const uint8_t* a) {
  for (uint16_t i = 0; i < t.mcb.McbCnt; ++i)
    if (same6(t.mcb.McbAddrs[i].Addr, a)) return i;
  return -1;
}

// The Open bit is derived from adapterState alone, so a change of state has to be followed by this
// call. DoTransmitChain refuses frames while the bit is clear.
void IndicateLinkState() {
  if (g_dev.adapterState == STATE_RUNNING) t.mss.MssStatus |= common::MssStatusBit::Open;
  else t.mss.MssStatus &= ~common::MssStatusBit::Open;
}

// ---- bridges ----
void ChipSetReceiveMode() {
  NoInterrupts n;
  // The software filter decides what goes up; the chip takes directed,
  // multicast and broadcast frames, and every frame in promiscuous mode.
  bool promiscuous = t.mss.MssFilter & common::MssFilterBit::Promiscuous;
  g_dev.rxMode = uint16_t(7);
  SetReceiveModeRegs(g_dev, promiscuous ? 0x10007u : 7u);
}

// The frame copied into the transmit buffer and posted: the buffer, or
// null when there is none.
const uint8_t* ChipSend(const TxRecord& r, uint16_t length, bool pad) {
  uint8_t* buf = PeekTransmitBuffer(g_dev);
  if (!buf) return nullptr;
  // Zeroes the buffer before the fragments go in. A 42-byte frame is sent as 60, and without this
  // bytes 42 to 59 would carry whatever the buffer held before.
  if (pad)
    for (uint16_t i = 0; i < length; ++i) buf[i] = 0;
  uint16_t at = 0;
  for (uint16_t i = 0; i < r.fragments; ++i) {
    const Fragment& f = r.frag[i];
    rt::far_copy_in(buf + at, rt::FarPtr(f.ptr.seg, f.ptr.off), f.len);
    at = uint16_t(at + f.len);
  }
  // Posting comes last, when the whole frame is in the buffer.
  PostSend(g_dev, length);
  return buf;
}

void ChipForceInterrupt() {
  NoInterrupts n;
  ForceInterrupt(g_dev);
}

// A record to the chip (one frame in flight at a time; interrupts off).
void Send(TxRecord* r) {
  uint16_t len = r->length;
  bool pad = len < kMinFrame;
  if (pad) len = kMinFrame;
  g.inFlight = 1;
  // The destination is read from the copy in the transmit buffer (the
  // first fragment may be shorter than an address).
  const uint8_t* dst = ChipSend(*r, len, pad);
  // The byte counters take the padded length: a 42-byte frame adds 60.
  t.mss.MssFS++;
  t.mss.MssFSByt += len;
  if (dst && (dst[0] & 1)) {
    if (dword_at(dst) == 0xFFFFFFFFu && word_at(dst + 4) == 0xFFFF) ++t.mss.MssFSBC, t.mss.MssFSBCByt += len;
    else ++t.mss.MssFSMC, t.mss.MssFSMCByt += len;
  }
  g.sent.append(r);
}

// Interrupts are off in every caller.
TRM_INLINE uint16_t StartPendingTransmit() {
  if (g.pending.head && !g.inFlight) Send(g.pending.take());
  return common::REQUEST_QUEUED;
}

// Empties the confirm list, one upcall per record. It returns with interrupts off, because the
// loop is left just after the cli that guards the list.
void ConfirmTransmits() {
  for (;;) {
    rt::cli();
    TxRecord* r = g.confirm.take();
    if (!r) break;
    --g.confirmCount;
    // The arguments are copied out first because the record goes back to the free list before the
    // upcall. The protocol may transmit again from inside its confirm routine and can then reuse
    // this very record.
    common::TransmitConfirmArgs a{g.protDS, r->status, r->reqHandle, t.cc.CcModuleID, r->protId};
    r->reqHandle = 0;
    g.freeList.append(r);
    rt::sti();
    Upcall(g.lower.PldXmitConfirm, &a, sizeof a);
  }
  StartPendingTransmit();
}

// The flag is cleared before interrupts come on, so an indication made during the upcall sets it
// again and gets a completion of its own.
void CompleteIndications() {
  g.completePending = 0;
  common::IndicationCompleteArgs a{g.protDS, t.cc.CcModuleID};
  rt::sti();
  Upcall(g.lower.PldIndComplete, &a, sizeof a);
  rt::cli();
}

// Closes the indication gate around the upcall. The protocol may write 0 to indicate to keep the
// gate closed; the count then stays raised until DoIndicationOn lowers it.
void IndicateStatus(uint16_t opcode) {
  if (++g.indOff == 1) MaskAdapterIrq();
  g.indicate = 0xFF;
  common::StatusIndicationArgs a{};
  a.ProtDS = g.protDS;
  a.Opcode = opcode;
  a.Indicate = g.indicateFar;
  a.Param1 = 0;
  a.MACID = t.cc.CcModuleID;
  rt::sti();
  Upcall(g.lower.PldStatInd, &a, sizeof a);
  rt::cli();
  // Asks the loop in InterruptBody for an IndicationComplete upcall on its next round.
  g.completePending = 1;
  if (g.indicate) {
    // Undoes this call's own increment. The line is unmasked only if no one else, such as
    // DoIndicationOff, still holds the gate.
    if (--g.indOff == 0) UnmaskAdapterIrq();
  }
}


}  // namespace

// Connects the chip layer to this one. It gets the address of indOff itself, so it sees each
// change of the gate without a call.
void InitUpper() {
  g_up.receive = IndicateReceive;
  g_up.transmitDone = TransmitComplete;
  g_up.indicationsOff = &g.indOff;
  g.lookahead = 64;
  g.indicateFar = FarOf(&g.indicate);
}

// Leaves the adapter in STATE_STOPPED with Open cleared. Bind relies on this and waits for
// OpenAdapter, while the watchdog in TimerWork has to set the running state again.
uint16_t ChipRestart() {
  NoInterrupts n;
  StartChipRings(g_dev);
  g_dev.adapterState = STATE_STOPPED;
  IndicateLinkState();
  return 0;
}

uint16_t StartChipFar(uint32_t cfgAddress) {
  NoInterrupts n;
  g_dev.cfgAddress = cfgAddress;
  return InitAdapterChip(g_dev);
}

uint16_t ChipConfigure() {
  NoInterrupts n;
  return ReadAdapterInfo(g_dev, 0) ? 0 : 1;
}

void ReleaseAdapter() {
  NoInterrupts n;
  WriteNicMemory(g_dev, NIC_IN_USE, 0);
}

bool HostRingsWithoutProgram() { return !NewerClass(g_dev) && !FirmwareAvailable(); }

const char kAdapterDescription[] = "Tremonta Gigabit Ethernet";

uint16_t ChipSetStationAddress() {
  NoInterrupts n;
  SetStationAddressRegs(g_dev, g_dev.station);
  return 0;
}

// Accepts a single Bind, and only once loading is over. A second one fails on the Bound bit before
// the lists are rebuilt, which would lose records still queued.
uint16_t DoSystemRequest(const common::SystemRequestArgs& a) {
  NoInterrupts n;
  if (!g.loaded) return common::DRIVER_NOT_INITIALIZED;
  if (a.Opcode != common::SystemRequestOp::Bind || a.MacDS != t.cc.CcDataSeg ||
      (t.mss.MssStatus & common::MssStatusBit::Bound))
    return common::GENERAL_FAILURE;
  t.mss.MssStatus |= 0x0F;
  g.freeList = g.pending = g.sent = g.confirm = List{};
  for (TxRecord& r : g.records) {
    r.immediateFar = FarOf(r.immediate);
    g.freeList.append(&r);
  }
  FarAddr self = FarOf(&t.cc);
  // Gives the protocol the far address of our common table, offset in the low word and segment in
  // the high word.
  rt::far_write32(rt::FarPtr(a.Param2.seg, a.Param2.off), uint32_t(self.seg) << 16 | self.off);
  common::CommChar prot;
  copy_in(&prot, a.Param1, sizeof prot);
  g.protDS = prot.CcDataSeg;
  // The protocol's data segment and entry table have to be in place before the interrupt is
  // hooked, since interrupt work calls up through them.
  copy_in(&g.lower, prot.CcLDp, sizeof g.lower);
  HookAdapterIrq();
  g.busy = 0;
  ChipRestart();
  if (g_dev.overrideAddress && ChipSetStationAddress()) return common::GENERAL_FAILURE;
  t.msc.MscStnAdrSz = 6;
  for (int i = 0; i < 6; ++i) {
    t.msc.MscPermStnAdr[i] = g_dev.permanent[i];
    t.msc.MscCurrStnAdr[i] = g_dev.station[i];
  }
  return common::SUCCESS;
}

// Splitting off whole multiples of 36413 keeps the result exact: the remainder's product stays
// below 36413 x 2000 = 72,826,000. For example, 1092 ticks give 59 seconds and 1093 give 60.
uint32_t TicksToSeconds(uint32_t ticks) {
  // ticks x 2000 / 36413 without a 32-bit product that can wrap.
  return ticks / 36413u * 2000u + (ticks % 36413u) * 2000u / 36413u;
}

uint16_t DoGeneralRequests(const common::GeneralRequestsArgs& a) {
  using namespace common::GeneralRequestOp;
  NoInterrupts n;
  if (g.busy == 0xFFFF || a.Opcode > 14) return common::INVALID_FUNCTION;
  bool open = t.mss.MssStatus & common::MssStatusBit::Open;
  uint8_t addr[6] = {};
  // Param2 is read as an address pointer for these three requests alone.
  if (a.Opcode == SetStationAddress || a.Opcode == AddMulticastAddress || a.Opcode == DeleteMulticastAddress)
    copy_in(addr, a.Param2, 6);
  switch (a.Opcode) {
    case SetStationAddress: {
      bool zero = true, ones = true;
      for (uint8_t b : addr) zero = zero && b == 0, ones = ones && b == 0xFF;
      if ((addr[0] & 1) || zero || ones) return common::INVALID_PARAMETER;
      // The new address goes into g_dev.station first, because ChipSetStationAddress takes it from
      // there.
      for (int i = 0; i < 6; ++i) g_dev.station[i] = addr[i];
      ChipSetStationAddress();
      for (int i = 0; i < 6; ++i) t.msc.MscCurrStnAdr[i] = addr[i];
      return common::SUCCESS;
    }
    case OpenAdapter:
      if (open) return common::INVALID_FUNCTION;
      // Rings are started only if they never were. From STATE_STOPPED the interrupts are enabled,
      // and from STATE_CLOSED the change of state is enough.
      if (g_dev.adapterState == STATE_NOT_STARTED) StartChipRings(g_dev);
      else if (g_dev.adapterState == STATE_STOPPED) EnableChipInterrupts(g_dev);
      g_dev.adapterState = STATE_RUNNING;
      IndicateLinkState();
      return common::SUCCESS;
    case CloseAdapter:
      if (!open) return common::INVALID_FUNCTION;
      t.mss.MssStatus &= ~common::MssStatusBit::Open;
      t.mcb.McbCnt = 0;
      g_dev.mcCount = 0;
      if (g_dev.adapterState == STATE_NOT_STARTED) return 0x12;
      g_dev.adapterState = STATE_CLOSED;
      IndicateLinkState();
      return common::SUCCESS;
    case SetPacketFilter:
      if (a.Param1 > 7) return common::INVALID_PARAMETER;
      t.mss.MssFilter = a.Param1;
      ChipSetReceiveMode();
      return common::SUCCESS;
    case AddMulticastAddress:
      if (!(addr[0] & 1) || ndis::macaddr::is_broadcast(addr) || find_multicast(addr) >= 0)
        return common::INVALID_PARAMETER;
      if (t.mcb.McbCnt >= kMcbMax) return common::OUT_OF_RESOURCE;
      // The chip is asked before the table is changed, so a refusal leaves the table as it was.
      if (AddMulticastToChip(g_dev, addr)) return common::INVALID_FUNCTION;
      ndis::mcast::append(t.mcb, addr);
      return common::SUCCESS;
    case DeleteMulticastAddress: {
      if (!(addr[0] & 1) || ndis::macaddr::is_broadcast(addr)) return common::INVALID_PARAMETER;
      int at = find_multicast(addr);
      // Deleting an address that is not listed succeeds and changes nothing.
      if (at >= 0) ndis::mcast::remove_at(t.mcb, uint16_t(at));
      return common::SUCCESS;
    }
    case UpdateStatistics:
      return common::SUCCESS;
    case ClearStatistics: {
      uint32_t ticks = g.ticks;
      g.ticks = 0;
      // The ticks counted since the last clear move into MssClearDT as whole seconds; the part
      // below a second is dropped. With interrupts off, no tick falls between reading and zeroing
      // the counter.
      t.mss.MssClearDT += TicksToSeconds(ticks);
      common::MACSpecStat& s = t.mss;
      s.MssFR = s.MssFRByt = s.MssFS = s.MssFSByt = s.MssSFHW = s.MssFRMC = s.MssFRBC = 0;
      s.MssFRMCByt = s.MssFRBCByt = s.MssFSMC = s.MssFSBC = s.MssFSBCByt = s.MssFSMCByt = 0;
      s.MssSFTime = s.MssRFCRC = s.MssRFMax = s.MssRFHW = 0;
      return common::SUCCESS;
    }
    case Interrupt:
      // The status upcall is not made from here. The bit records that it is owed, and the forced
      // interrupt brings InterruptBody round to deliver it.
      g.pendingStatus |= 0x10;
      ChipForceInterrupt();
      return common::SUCCESS;
    case SetLookAhead:
      if (a.Param1 > 256) return common::INVALID_PARAMETER;
      // The lookahead only grows, from the 64 set in InitUpper up to 256. DoTransferData uses it
      // as the largest frame offset it accepts.
      if (a.Param1 > g.lookahead) g.lookahead = a.Param1;
      return common::SUCCESS;
    default:
      return common::NOT_SUPPORTED;
  }
}

// Checks the descriptor, copies it into a record and sends or queues that. Success is
// REQUEST_QUEUED; the completion is reported later by ConfirmTransmits if the request handle is
// not 0.
uint16_t DoTransmitChain(const common::TransmitChainArgs& a) {
  if (g.busy || !(t.mss.MssStatus & common::MssStatusBit::Open)) return common::INVALID_FUNCTION;
  // The descriptor's head, then only the blocks it counts (the caller's
  // descriptor ends after them).
  const rt::FarPtr at(a.TxBufDescPtr.seg, a.TxBufDescPtr.off);
  common::TxBufDesc desc;
  // Two dword reads fetch the 8-byte head. The immediate pointer straddles them: its offset is the
  // high word of the first, its segment the low word of the second.
  const uint32_t head = rt::far_read32(at), more = rt::far_read32(at + 4);
  desc.TxImmedLen = uint16_t(head);
  desc.TxImmedPtr = FarAddr::of(uint16_t(more), uint16_t(head >> 16));
  desc.TxDataCount = uint16_t(more >> 16);
  if (desc.TxImmedLen > 64 || desc.TxDataCount > 8) {
    ++g.rejected;
    return common::INVALID_PARAMETER;
  }
  if (desc.TxDataCount) rt::far_copy_in(desc.TxDataBlk, at + 8, uint16_t(desc.TxDataCount * 8));
  uint32_t sum = desc.TxImmedLen;  // at most 64 + 8 x 7FFFh: no carry in 32 bits
  for (uint16_t i = 0; i < desc.TxDataCount; ++i) sum += desc.TxDataBlk[i].TxDataLen & 0x7FFF;
  if (sum == 0) {
    ++g.rejected;
    return common::INVALID_PARAMETER;
  }
  if (sum > kMaxFrame) {
    ++t.mss.MssRFMax;
    return common::INVALID_PARAMETER;
  }
  // Interrupts stay off from here on, but for the waits for a free record.
  NoInterrupts off;
  TxRecord* r = g.freeList.take();
  for (uint16_t i = 0; !r && i < 10000; ++i) {
    rt::sti();
    rt::cli();
    r = g.freeList.take();
  }
  if (!r) return common::OUT_OF_RESOURCE;
  r->length = uint16_t(sum);
  r->reqHandle = a.ReqHandle;
  r->protId = a.ProtID;
  r->status = 0;
  uint16_t n = 0;
  if (desc.TxImmedLen) {
    // The immediate bytes are copied into the record, so a queued frame does not depend on the
    // caller's immediate buffer. The data blocks are kept as pointers and read only when Send
    // runs.
    rt::far_copy_in(r->immediate, rt::FarPtr(desc.TxImmedPtr.seg, desc.TxImmedPtr.off), desc.TxImmedLen);
    r->frag[n++] = Fragment{r->immediateFar, desc.TxImmedLen};
  }
  for (uint16_t i = 0; i < desc.TxDataCount; ++i) {
    uint16_t len = desc.TxDataBlk[i].TxDataLen & 0x7FFF;
    // Empty blocks are left out. One immediate fragment and at most 8 blocks fill the 9 entries of
    // frag exactly.
    if (len) r->frag[n++] = Fragment{desc.TxDataBlk[i].TxDataPtr, len};
  }
  r->fragments = n;
  // Nothing pending and nothing in flight: to the chip at once.
  if (!g.pending.head && !g.inFlight) {
    Send(r);
    return common::REQUEST_QUEUED;
  }
  // Appending before starting keeps the order: if older records wait, the oldest goes first and
  // not this one.
  g.pending.append(r);
  return StartPendingTransmit();
}

// Retires the oldest sent record and starts the next. A request handle of 0 means no confirmation
// is wanted, so that record is free at once; others wait for ConfirmTransmits, since no upcall is
// made here.
void TransmitComplete() {
  g.inFlight = 0;
  TxRecord* r = g.sent.take();
  if (r) {
    r->status = common::SUCCESS;
    if (r->reqHandle == 0) {
      g.freeList.append(r);
    } else {
      g.confirm.append(r);
      ++g.confirmCount;
    }
  }
  StartPendingTransmit();
}

void FixTcpChecksum(uint8_t* f, uint16_t len) {
  // 34 bytes are the 14-byte Ethernet header and the shortest IPv4 header, so the fields read
  // below are inside the frame.
  if (len < 34 || f[12] != 0x08 || f[13] != 0x00 || f[23] != 6) return;
  // Only the first fragment of a datagram carries the TCP header.
  if (((f[20] & 0x1F) | f[21]) != 0) return;
  // The checksum is 16 bytes into the TCP header. With a 20-byte IP header that is 14 + 20 + 16 =
  // 50, so the frame needs at least 52 bytes.
  uint16_t at = uint16_t(14 + 4 * (f[14] & 0x0F) + 16);
  if (uint32_t(at) + 2 > len) return;
  if (f[at] == 0xFF && f[at + 1] == 0xFF) f[at] = f[at + 1] = 0;
}

// Called by the chip layer with interrupts off, which are on during the upcall. Filtered frames
// return SUCCESS, so to the caller they look like accepted ones.
uint16_t IndicateReceive(const uint8_t* frame, uint16_t len) {
  if (len < kMinFrame || len > kMaxFrame) {
    ++g.dropped;
    return common::SUCCESS;
  }
  // DoTransferData copies from this frame, so both fields must be set before the protocol is
  // called.
  g.frame = frame;
  g.frameLen = len;
  uint16_t filter = t.mss.MssFilter;
  bool promiscuous = filter & common::MssFilterBit::Promiscuous;
  if (!ndis::macaddr::is_group(frame)) {
    bool mine = same6(frame, t.msc.MscCurrStnAdr);
    if (!promiscuous && !((filter & common::MssFilterBit::DirectedMulticast) && mine)) {
      ++g.dropped;
      return common::SUCCESS;
    }
  } else if (broadcast(frame)) {
    if (!(filter & (common::MssFilterBit::Broadcast | common::MssFilterBit::Promiscuous))) {
      ++g.dropped;
      return common::SUCCESS;
    }
    ++t.mss.MssFRBC, t.mss.MssFRBCByt += len;
  } else {
    // An empty list counts as a match, so with the DirectedMulticast bit set and no addresses
    // added, all multicast frames pass.
    bool listed = t.mcb.McbCnt == 0 || find_multicast(frame) >= 0;
    if (!promiscuous && !((filter & common::MssFilterBit::DirectedMulticast) && listed)) {
      ++g.dropped;
      return common::SUCCESS;
    }
    ++t.mss.MssFRMC, t.mss.MssFRMCByt += len;
  }
  // Done in place before the upcall, so the lookahead and a later DoTransferData both see the
  // changed field.
  if (g.fixChecksum && frame[12] == 0x08) FixTcpChecksum(const_cast<uint8_t*>(frame), len);
  ++t.mss.MssFR;
  t.mss.MssFRByt += len;
  g.indicate = 0xFF;
  common::ReceiveLookaheadArgs a;
  a.ProtDS = g.protDS;
  a.Indicate = g.indicateFar;
  a.Buffer = near_far(frame);
  a.BytesAvail = len;
  a.FrameSize = len;
  a.MACID = t.cc.CcModuleID;
  rt::sti();
  uint16_t r = Upcall(g.lower.PldRcvLkAhead, &a, sizeof a);
  rt::cli();
  g.completePending = 1;
  // A receive indication also settles an owed Interrupt status indication.
  g.pendingStatus &= ~0x10;
  if (r != common::SUCCESS) ++g.refused;
  if (g.indicate == 0) {
    // The protocol wrote 0 to indicate: indications stay off until it calls DoIndicationOn, which
    // takes this count back.
    ++g.indOff;
    return r;
  }
  return r == common::OUT_OF_RESOURCE ? r : common::SUCCESS;
}

// Scatters part of the current frame over the caller's blocks. With a 100-byte frame, offset 60
// and two blocks of 30, 40 bytes are left, so the blocks get 30 and 10 and BytesCopied is 40.
uint16_t DoTransferData(const common::TransferDataArgs& a) {
  NoInterrupts n;
  rt::FarPtr copied(a.BytesCopied.seg, a.BytesCopied.off);
  common::TDBufDesc desc;
  copy_in(&desc, a.TDBufDescPtr, sizeof desc);
  if (desc.TDDataCount == 0 || desc.TDDataCount > 8) return common::INVALID_PARAMETER;
  uint32_t total = 0;
  for (uint16_t i = 0; i < desc.TDDataCount; ++i) total += desc.TDDataBlk[i].TDDataLen & 0x7FFF;
  if (total == 0 || a.FrameOffset > g.lookahead) return common::INVALID_PARAMETER;
  // Past the end of the frame there is nothing to copy.
  uint16_t left = a.FrameOffset < g.frameLen ? uint16_t(g.frameLen - a.FrameOffset) : 0;
  uint16_t count = total < left ? uint16_t(total) : left;
  rt::far_write16(copied, count);
  // For an offset past the end, src stays at the start of the frame; count is 0 then and the loop
  // does not run.
  const uint8_t* src = g.frame + (a.FrameOffset < g.frameLen ? a.FrameOffset : 0);
  for (uint16_t i = 0; i < desc.TDDataCount && count; ++i) {
    uint16_t m = desc.TDDataBlk[i].TDDataLen & 0x7FFF;
    if (m > count) m = count;
    rt::far_copy_out(rt::FarPtr(desc.TDDataBlk[i].TDDataPtr.seg, desc.TDDataBlk[i].TDDataPtr.off), src, m);
    src += m;
    count = uint16_t(count - m);
  }
  return common::SUCCESS;
}

uint16_t DoIndicationOff() {
  NoInterrupts n;
  ++g.indOff;
  return common::SUCCESS;
}

uint16_t DoIndicationOn() {
  NoInterrupts n;
  // Calls nest: going from 2 to 1 leaves the gate closed, and only the step to 0 goes on to reopen
  // it.
  if (g.indOff && --g.indOff) return common::SUCCESS;
  // A status indication answered with Indicate = 0 masked the line: it
  // opens again with the gate.
  if (g.flags & 4) UnmaskAdapterIrq();
  // Frames held back while the gate was closed need a new service pass. During a service pass or
  // the upcall loop none is forced, because InterruptBody rearms at its end if the gate is open.
  if (!g.inService && !g.upcallPhase && g_dev.deferredReceive) ChipForceInterrupt();
  return common::SUCCESS;
}

uint16_t InterruptBody() {
  rt::cli();
  if (InterruptPending(g_dev)) return 1;
  // The adapter's line is masked before the end of interrupt is signalled, so this adapter cannot
  // interrupt again during the service pass.
  MaskAdapterIrq();
  EndOfInterrupt();
  ++g.nesting;
  g.inService = 0xFF;
  ServiceInterrupts(g_dev);
  g.inService = 0;
  UnmaskAdapterIrq();
  // Upcalls run with interrupts on, so this routine can be entered again. The inner call then does
  // just the service pass and leaves what it queued to the loop of the outer one.
  if (!g.upcallPhase) {
    g.upcallPhase = 0xFF;
    // Each upcall may create new work, so the checks restart from the top after every one. A
    // status indication, for instance, sets completePending and is completed on the next round.
    for (;;) {
      if (g.confirm.head) {
        ConfirmTransmits();
        rt::cli();
        continue;
      }
      if (g.completePending) {
        CompleteIndications();
        continue;
      }
      if ((g.pendingStatus & 0x10) && g.indOff == 0) {
        g.pendingStatus &= ~0x10;
        IndicateStatus(common::StatusIndicationOp::Interrupt);
        continue;
      }
      break;
    }
    rt::cli();
    // Interrupts are off from the last check to here; otherwise work queued in between would find
    // the phase still set and be left waiting.
    g.upcallPhase = 0;
    if (g.indOff == 0) RearmAfterDeferral(g_dev);
  }
  --g.nesting;
  return 0;
}

void TimerWork() {
  ++g.ticks;
  // A tick that lands inside a service pass or an upcall is counted but does nothing more, so the
  // chip is not restarted under that code.
  if (g.inService || g.upcallPhase) return;
  t.msc.MscLinkSpd = uint32_t(g_dev.speed) * 1000000u;
  if (g_dev.adapterState == STATE_RUNNING) {
    rt::cli();
    if (++g_dev.watchdog > 30) {
      // While busy is set, transmits and general requests are refused.
      g.busy = 0xFFFF;
      bool inFlight = g.inFlight;
      ChipRestart();  // a restart ends with the chip's interrupts on
      g.busy = 0;
      // ChipRestart left the adapter stopped with Open cleared; both are put back so the protocol
      // can go on sending.
      g_dev.adapterState = STATE_RUNNING;
      IndicateLinkState();
      // Releases the record of the frame that was in flight before the restart. Without this
      // inFlight would stay set and the pending list would never move.
      if (inFlight) TransmitComplete();
    }
  }
  if (g_dev.adapterState == STATE_RUNNING || g_dev.adapterState == STATE_STOPPED || g_dev.adapterState == STATE_CLOSED)
    ChipForceInterrupt();
}

}  // namespace trm
