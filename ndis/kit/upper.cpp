// The kit's upper edge: Bind, the general requests, TransmitChain,
// TransferData, ReceiveRelease, IndicationOn/Off, the adapter interrupt and
// the receive indication. Portable: the machine is reached through
// kit/port.h, the chip through kit/chip.h.
#include <ndis/mcast.h>
#include <ndis/rxlend.h>
#include <ndis/stat8023.h>

#include "kit/chip.h"
#include "kit/kit.h"
#include "kit/port.h"

namespace kit {

// Bind hands the protocol a far address of t.cc, so these tables must stay where they are; reset
// refills them in place.
Tables t;
State g;
}  // namespace kit
ndis::irq::Hook kit_adapter_hook;
namespace kit {

namespace {

using namespace common;

// The seconds since midnight from the BIOS tick count (1,573,040 ticks a
// day), and a midnight seen as the count going back since the last look.
uint32_t g_lastTicks;

// Scales ticks to seconds in 32 bits: 1573039 * 1080 = 1698882120 still fits, and dividing by
// 19663 gives 86399. May raise g.loadTime by a day, so a caller that adds the two must call this
// first.
uint32_t seconds_of_day() {
  uint32_t ticks = port::bios_ticks();
  if (ticks < g_lastTicks) g.loadTime += 86400;
  g_lastTicks = ticks;
  // A count of 1573040 would yield 86400, a second that belongs to the next day.
  if (ticks >= 1573040) ticks = 1573039;
  return ticks * 1080u / 19663u;
}

// Fills the whole field, padding with zeros. A name of n characters or more is cut and gets no
// terminator.
void copy_name(char* dst, size_t n, const char* src) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

bool is_open() { return t.mss.MssStatus & MssStatusBit::Open; }
// Replaces the hardware state bits and leaves Open and Bound alone; s must lie inside HardwareMask
// or it would set other bits.
void set_hw_state(uint32_t s) { t.mss.MssStatus = (t.mss.MssStatus & ~MssStatusBit::HardwareMask) | s; }

// The Indicate-byte protocol around one upcall: the counter is raised and
// the byte preset to FFh; afterwards the byte is added, so FFh undoes the
// raise and 0 leaves indications off. Interrupts are on during the call.
// Our far addresses that every indication passes: the Indicate byte, and
// per receive buffer the buffer and its descriptor. They never move: Bind
// finds them once.
void find_far_addresses() {
  g.indicateFar = port::far_of(&g.indicate);
  for (uint8_t b = 0; b < g.rx.n; ++b) {
    g.rxFar[b].buf = port::far_of(chip::RxBuffer(b));
    g.rxFar[b].desc = port::far_of(&g.rxDesc[b]);
  }
}

// The Indicate-byte protocol around one upcall: the counter is raised and
// the byte preset to FFh; afterwards the byte is added, so FFh undoes the
// raise and 0 leaves indications off. Interrupts are on during the call.
template <class Args>
uint16_t indicate_call(FarAddr target, Args& a) {
  // One shared byte serves every upcall, so it is preset while interrupts are still off; callers
  // enter with them off.
  g.indicate = INDICATE_KEEP_ON;
  ++g.indOff;
  a.Indicate = g.indicateFar;
  port::sti();
  uint16_t r = port::upcall(target, a);
  port::cli();
  // The sum wraps in 8 bits: from 0 the raise gives 1, and 1 + FFh is 0 again, while a byte of 0
  // leaves 1 until the protocol calls IndicationOn.
  g.indOff = uint8_t(g.indOff + g.indicate);
  return r;
}

void indication_complete() {
  IndicationCompleteArgs a{g.protDS, t.cc.CcModuleID};
  uint16_t f = port::save_flags();
  port::sti();
  port::upcall(g.lower.PldIndComplete, a);
  port::restore_flags(f);
}

// The same from the adapter interrupt, where interrupts are off.
void indication_complete_isr() {
  IndicationCompleteArgs a{g.protDS, t.cc.CcModuleID};
  port::sti();
  port::upcall(g.lower.PldIndComplete, a);
  port::cli();
}

// The address is copied to local memory first; the table update and the chip's reprogramming both
// happen inside change, with interrupts already off from general_requests.
uint16_t change_multicast(uint16_t opcode, FarAddr p) {
  uint8_t a[6];
  port::copy_from(a, p, 6);
  return ndis::mcast::change(t.mcb, opcode, a, ndis::mcast::Order::Kept, chip::ProgramMulticast);
}

uint16_t open_adapter() {
  if (is_open()) return INVALID_FUNCTION;
  t.mss.MssStatus |= MssStatusBit::Open;
  chip::OpenAdapter();
  return SUCCESS;
}

uint16_t close_adapter() {
  if (!is_open()) return INVALID_FUNCTION;
  chip::CloseAdapter();
  // Closing forgets the multicast list, so a protocol that reopens must add its addresses again.
  t.mcb.McbCnt = 0;
  t.mss.MssStatus &= ~MssStatusBit::Open;
  return SUCCESS;
}

uint16_t set_packet_filter(uint16_t filter) {
  // Refused before anything is stored, so the old filter stays both in the table and in the chip.
  if (filter & MssFilterBit::SourceRouting) return GENERAL_FAILURE;
  t.mss.MssFilter = filter;
  chip::SetPacketFilter(filter);
  return SUCCESS;
}

// Brackets the chip reset with StartReset and EndReset status upcalls. The flag goes up after the
// first upcall and comes down after the last, so a general request made from the EndReset or
// completion upcall gets INVALID_FUNCTION.
uint16_t reset_mac() {
  status_indication(StatusIndicationOp::StartReset, 0);
  g.flags |= Flag::ResetInProgress;
  uint16_t result;
  uint16_t f = port::save_flags();
  port::cli();
  bool wasOpen = is_open();
  if (!chip::ResetAdapter()) {
    // A dead chip counts as closed, so transmit_chain refuses frames from here on.
    t.mss.MssStatus &= ~MssStatusBit::Open;
    set_hw_state(3);
    result = HARDWARE_ERROR;
  } else {
    // Reopens the chip directly instead of through open_adapter, which would refuse because the
    // Open bit is still set.
    if (wasOpen) chip::OpenAdapter();
    set_hw_state(MssStatusBit::FullyOperational);
    result = SUCCESS;
  }
  port::restore_flags(f);
  status_indication(StatusIndicationOp::EndReset, result);
  indication_complete();
  g.flags &= ~Flag::ResetInProgress;
  return result;
}

}  // namespace

// Builds the tables and state from the driver's identity. It must run before Bind: it also wipes
// g.hooked and the hook record, which an installed interrupt handler still uses. MscLinkSpd stays
// zero until set_link fills it in.
void reset(const Identity& id) {
  t = Tables{};
  g = State{};
  CommChar& c = t.cc;
  c.CcSize = sizeof(CommChar);
  c.CcLvl = 2;
  c.CcSpLvl = 0;
  c.CcMjrVer = id.major;
  c.CcMnrVer = id.minor;
  c.CcBindFnc = 1;
  copy_name(c.CcName, sizeof c.CcName, id.name);
  c.CcUPLevel = 1;
  c.CcUIType = 1;
  c.CcLPLevel = 0;
  c.CcLIType = 1;
  MACSpecChar& m = t.msc;
  m.MscSize = sizeof(MACSpecChar);
  copy_name(m.MscType, sizeof m.MscType, "DIX+802.3");
  m.MscStnAdrSz = 6;
  m.MscService = 0x0000DD3Bu;
  m.MscMaxFrame = m.MscTBlkSz = m.MscRBlkSz = kMaxFrame;
  m.MscTBufCap = uint32_t(id.txCount) * kMaxFrame;
  m.MscRBufCap = uint32_t(id.rxCount) * kMaxFrame;
  m.MscTxQDepth = 16;
  m.MscMaxNumDataBlks = id.maxBlocks;
  MACSpecStat& s = t.mss;
  s.MssSize = sizeof(MACSpecStat);
  s.MssDiagDT = NOT_KEPT;
  s.MssClearDT = NOT_KEPT;
  ndis::stat8023::init(t.m8);
  t.mcb.McbMax = kMcbMax;
  g.lineSpeed = 100;
  g.duplex = 1;
  g.lookahead = kStartLookahead;
  g.txCount = g.txFree = id.txCount;
  kit_adapter_hook = ndis::irq::Hook{};
  ndis::rx::init(g.rx, id.rxCount);
  g_lastTicks = 0;
}

// Takes the present count as the starting point, so the next look at the clock compares against it
// rather than against the zero left by reset.
void start_clock() { g_lastTicks = port::bios_ticks(); }

void set_link(uint16_t mbps, uint8_t duplex) {
  g.lineSpeed = mbps;
  g.duplex = duplex;
  // 100 gives 100000000 bits a second. The 32-bit product holds speeds up to 4294.
  t.msc.MscLinkSpd = uint32_t(mbps) * 1000000u;
}

void clear_statistics() {
  ndis::stat8023::clear_counters(t.mss);
  ndis::stat8023::clear(t.m8);
  // Read before g.loadTime is used below: a midnight noticed in this call has then already been
  // added.
  uint32_t sec = seconds_of_day();
  t.mss.MssClearDT = g.loadTime + sec;
}

// An indication that comes while g.indOff is nonzero is dropped, not queued. Interrupt requests
// survive this because adapter_isr keeps their flag until indications are on.
void status_indication(uint16_t opcode, uint16_t param1) {
  if (g.indOff) return;
  uint16_t f = port::save_flags();
  port::cli();
  StatusIndicationArgs a{g.protDS, opcode, {}, param1, t.cc.CcModuleID};
  indicate_call(g.lower.PldStatInd, a);
  port::restore_flags(f);
}

// Bind swaps tables with the protocol: Param1 points to its characteristics, Param2 to where the
// address of ours is written. Its lower dispatch table is checked before any state changes, so a
// bad pointer leaves everything as it was.
uint16_t system_request(const SystemRequestArgs& a) {
  if (a.Opcode != SystemRequestOp::Bind) return INVALID_FUNCTION;
  if (a.Param1.is_null() || a.Param2.is_null()) return INVALID_PARAMETER;
  FarAddr lower = port::read_far(FarAddr::of(a.Param1.seg, uint16_t(a.Param1.off + offsetof(CommChar, CcLDp))));
  if (lower.is_null()) return INVALID_PARAMETER;
  uint16_t f = port::save_flags();
  port::cli();
  t.mss.MssStatus |= MssStatusBit::Bound;
  port::write_far(a.Param2, port::far_of(&t.cc));
  g.protCC = a.Param1;
  g.protDS = port::read16(FarAddr::of(a.Param1.seg, uint16_t(a.Param1.off + offsetof(CommChar, CcDataSeg))));
  // The entry points are copied here, so upcalls need no far read. They must be in place before
  // the interrupt is hooked, as the handler calls through them.
  port::copy_from(&g.lower, lower, sizeof g.lower);
  find_far_addresses();
  bool ok = chip::ResetAdapter();
  // A repeated Bind must not hook twice. After a failed chip reset the mark stays clear, so a
  // later Bind can still hook.
  if (ok && !g.hooked) {
    port::hook_irq();
    g.hooked = 1;
  }
  clear_statistics();
  g.indOff = 0;
  set_hw_state(ok ? MssStatusBit::FullyOperational : 3);
  port::restore_flags(f);
  return ok ? SUCCESS : HARDWARE_ERROR;
}

uint16_t general_requests(const GeneralRequestsArgs& a) {
  if ((g.flags & Flag::ResetInProgress) || a.Opcode > kLastGeneralRequest) return INVALID_FUNCTION;
  switch (a.Opcode) {
    case GeneralRequestOp::SetStationAddress: {
      uint8_t addr[6];
      port::copy_from(addr, a.Param2, 6);
      uint16_t f = port::save_flags();
      port::cli();
      // WriteStationAddress takes no argument, so the new address goes into the table before the
      // call.
      for (int i = 0; i < 6; ++i) t.msc.MscCurrStnAdr[i] = addr[i];
      chip::WriteStationAddress();
      port::restore_flags(f);
      return SUCCESS;
    }
    case GeneralRequestOp::OpenAdapter:
    case GeneralRequestOp::CloseAdapter:
    case GeneralRequestOp::SetPacketFilter:
    case GeneralRequestOp::AddMulticastAddress:
    case GeneralRequestOp::DeleteMulticastAddress:
    case GeneralRequestOp::UpdateStatistics: {
      uint16_t f = port::save_flags();
      port::cli();
      uint16_t r = SUCCESS;
      switch (a.Opcode) {
        case GeneralRequestOp::OpenAdapter: r = open_adapter(); break;
        case GeneralRequestOp::CloseAdapter: r = close_adapter(); break;
        case GeneralRequestOp::SetPacketFilter: r = set_packet_filter(a.Param1); break;
        case GeneralRequestOp::AddMulticastAddress:
        case GeneralRequestOp::DeleteMulticastAddress: r = change_multicast(a.Opcode, a.Param2); break;
        default: chip::ReadChipStatistics(); break;
      }
      port::restore_flags(f);
      return r;
    }
    case GeneralRequestOp::ResetMAC:
      // Called without an interrupts-off bracket, since reset_mac makes upcalls and guards just
      // the chip work itself.
      return reset_mac();
    case GeneralRequestOp::ClearStatistics: {
      uint16_t f = port::save_flags();
      port::cli();
      // The chip's counters clear when read: what they hold now counted
      // frames from before the clear.
      chip::ReadChipStatistics();
      clear_statistics();
      port::restore_flags(f);
      return SUCCESS;
    }
    case GeneralRequestOp::Interrupt:
      // Just leaves a mark; adapter_isr delivers the indication at the end of an interrupt that
      // finds indications on.
      g.flags |= Flag::InterruptPending;
      return SUCCESS;
    case GeneralRequestOp::SetLookAhead:
      if (a.Param1 > kMaxLookahead) return INVALID_PARAMETER;
      // The size can grow but not shrink: a smaller request succeeds and changes nothing.
      if (a.Param1 > g.lookahead) g.lookahead = a.Param1;
      return SUCCESS;
    // Zero passes the upper bound check above, and would otherwise fall to the default and answer
    // NOT_SUPPORTED.
    case 0:
      return INVALID_FUNCTION;
    default:  // InitiateDiagnostics, ReadErrorLog, SetFunctionalAddress
      return NOT_SUPPORTED;
  }
}

// Copies the whole frame into a chip buffer before returning, so the caller's blocks are not read
// afterwards. The checks run first and take no buffer.
uint16_t transmit_chain(const TransmitChainArgs& a) {
  if (!is_open()) return INVALID_FUNCTION;
  TxBufDesc d;
  // The first 8 bytes hold the immediate part and the block count. The blocks are fetched after
  // the count is checked, so they cannot overrun d.
  port::copy_from(&d, a.TxBufDescPtr, 8);
  if (d.TxImmedLen > MAX_IMMED_LEN || d.TxDataCount > MAX_DATA_BLOCKS) return INVALID_PARAMETER;
  if (d.TxDataCount)
    port::copy_from(d.TxDataBlk, FarAddr::of(a.TxBufDescPtr.seg, uint16_t(a.TxBufDescPtr.off + 8)),
                    uint16_t(d.TxDataCount * sizeof(TxDataBlock)));
  // Summed in 32 bits: blocks of 40000 and 25600 make 65600, which 16 bits would wrap to 64 and
  // let past the limit.
  uint32_t len = d.TxImmedLen;
  for (uint16_t i = 0; i < d.TxDataCount; ++i) len += d.TxDataBlk[i].TxDataLen;
  if (len > kMaxFrame) return INVALID_PARAMETER;
  uint16_t f = port::save_flags();
  port::cli();
  uint16_t r = OUT_OF_RESOURCE;
  if (!chip::TransmitBlocked() && g.txFree) {
    --g.txFree;
    uint8_t* buf = chip::NextTxBuffer();
    // o is the fill position: 14 immediate bytes and blocks of 100, 0 and 50 move it to 14, 114
    // and 164, the length handed to SendFrame.
    uint16_t o = d.TxImmedLen;
    if (o) port::copy_from(buf, d.TxImmedPtr, o);
    for (uint16_t i = 0; i < d.TxDataCount; ++i) {
      uint16_t n = d.TxDataBlk[i].TxDataLen;
      if (!n) continue;
      port::copy_from(buf + o, d.TxDataBlk[i].TxDataPtr, n);
      o = uint16_t(o + n);
    }
    chip::SendFrame(o);
    r = SUCCESS;
  }
  port::restore_flags(f);
  return r;
}

// Copies from the frame of the lookahead indication in progress. Outside one g.laFrame is null, so
// nothing is copied and BytesCopied is 0, still with SUCCESS. With a 60-byte frame and offset 14,
// 46 bytes are left: blocks of 20 and 100 receive 20 and 26.
uint16_t transfer_data(const TransferDataArgs& a) {
  uint16_t count = port::read16(a.TDBufDescPtr);
  if (count > MAX_DATA_BLOCKS) return INVALID_PARAMETER;
  uint16_t off = a.FrameOffset;
  uint16_t left = (g.laFrame && off < g.laLen) ? uint16_t(g.laLen - off) : 0;
  uint16_t copied = 0;
  for (uint16_t i = 0; i < count && left; ++i) {
    TDDataBlock b;
    // A 2-byte count comes before the 8-byte blocks, so block 1 starts at offset 10.
    port::copy_from(&b, FarAddr::of(a.TDBufDescPtr.seg, uint16_t(a.TDBufDescPtr.off + 2 + i * 8)), 8);
    uint16_t n = b.TDDataLen < left ? b.TDDataLen : left;
    if (!n) continue;
    port::copy_to(b.TDDataPtr, g.laFrame + off, n);
    off = uint16_t(off + n);
    left = uint16_t(left - n);
    copied = uint16_t(copied + n);
  }
  port::write16(a.BytesCopied, copied);
  return SUCCESS;
}

// The handle is the buffer's near offset, as rx_indicate passed it. The buffers lie kBufferSize
// apart, so base + 2 * kBufferSize is buffer 2. A handle that matches no buffer start is ignored
// and still answers SUCCESS.
uint16_t receive_release(uint16_t reqHandle) {
  uint16_t f = port::save_flags();
  port::cli();
  uint16_t base = port::near_of(chip::RxBuffer(0));
  uint16_t rel = uint16_t(reqHandle - base);
  if (reqHandle >= base && rel % kBufferSize == 0 && rel / kBufferSize < g.rx.n) {
    uint8_t b = uint8_t(rel / kBufferSize);
    int d = ndis::rx::release(g.rx, b);
    // A negative result means there is no descriptor to arm; otherwise descriptor d takes the
    // returned buffer.
    if (d >= 0) {
      chip::ArmRx(uint8_t(d), b);
      chip::AfterRelease();
    }
  }
  port::restore_flags(f);
  return SUCCESS;
}

// Undoes one IndicationOff; calls nest, so two offs need two ons. At zero the counter stays put
// instead of wrapping to 255. Interrupts are off on return, as the caller's flags are not
// restored.
uint16_t indication_on() {
  port::cli();
  if (g.indOff) --g.indOff;
  return SUCCESS;
}

uint16_t indication_off() {
  port::cli();
  ++g.indOff;
  return SUCCESS;
}

// Gives the current frame's buffer back to the chip. With buffers out on loan, rearm picks the
// descriptor, and the buffer recorded for it is armed there.
void rx_drop() {
  const uint8_t cur = g.rx.current;
  if (g.rx.armed == g.rx.n) {
    // A full ring (what rearm does then): the descriptor keeps its buffer.
    g.rx.current = ndis::rx::next(g.rx, cur);
    chip::RearmRx(cur);
    return;
  }
  const uint8_t d = ndis::rx::rearm(g.rx);
  chip::ArmRx(d, g.rx.buf[d]);
}

// Offers one received frame to the protocol. If the ring can spare the buffer it goes as a chain,
// which the protocol may keep until ReceiveRelease; otherwise as lookahead, where transfer_data
// must fetch the data during the upcall.
void rx_indicate(uint16_t len) {
  const uint8_t cur = g.rx.current, b = g.rx.buf[cur];
  uint8_t* buf = chip::RxBuffer(b);
  const State::RxFar& fa = g.rxFar[b];
  const bool chain = ndis::rx::chain_allowed(g.rx);
  uint16_t verdict;
  if (chain) {
    // The descriptor belongs to the buffer, so later frames in other buffers do not overwrite that
    // of a lent one.
    RxBufDesc& rd = g.rxDesc[b];
    rd.RxDataCount = 1;
    rd.RxDataBlk[0].RxDataLen = len;
    rd.RxDataBlk[0].RxDataPtr = fa.buf;
    // Every field is set (no zero fill first): Indicate by indicate_call.
    ReceiveChainArgs a;
    a.ProtDS = g.protDS;
    a.RxBufDescPtr = fa.desc;
    a.ReqHandle = fa.buf.off;
    a.FrameSize = len;
    a.MACID = t.cc.CcModuleID;
    verdict = indicate_call(g.lower.PldRcvChain, a);
  } else {
    g.laFrame = buf;
    g.laLen = len;
    // The whole frame lies in the buffer: all of it is available.
    ReceiveLookaheadArgs a;
    a.ProtDS = g.protDS;
    a.Buffer = fa.buf;
    a.BytesAvail = len;
    a.FrameSize = len;
    a.MACID = t.cc.CcModuleID;
    verdict = indicate_call(g.lower.PldRcvLkAhead, a);
    // Ends the window for transfer_data, because the buffer goes back to the chip below.
    g.laFrame = nullptr;
  }
  // A single flag, so several frames handled in one interrupt share one completion upcall from
  // adapter_isr.
  g.flags |= Flag::CompleteDue;
  if (chain && verdict == WAIT_FOR_RELEASE)
    ndis::rx::lend(g.rx);
  else
    rx_drop();
}

bool adapter_isr() {
  // Upcalls run with interrupts on, so the handler can be entered again; the outer run keeps the
  // work.
  if (g.nesting) return true;
  g.intStatus = chip::IsrStatus();
  if (!g.intStatus) return true;
  g.nesting = 1;
  // Holds off status indications while the chip is serviced.
  ++g.indOff;
  chip::IsrBegin();
  port::send_eoi();
  chip::ServiceInterrupts();
  // A count of 1 is this handler's own raise, so the protocol has indications on. The raise is
  // lifted around the call, or status_indication would drop it. Otherwise the flag waits for a
  // later interrupt.
  if ((g.flags & Flag::InterruptPending) && g.indOff == 1) {
    g.flags &= ~Flag::InterruptPending;
    --g.indOff;
    status_indication(StatusIndicationOp::Interrupt, 0);
    ++g.indOff;
  }
  --g.indOff;
  while (g.flags & Flag::CompleteDue) {
    // Cleared before the upcall, so a frame indicated while interrupts are on sets it again and
    // gets another round.
    g.flags &= ~Flag::CompleteDue;
    indication_complete_isr();
  }
  g.nesting = 0;
  chip::IsrEnd();
  return kit_adapter_hook.shared && !g.iretFlag;
}

}  // namespace kit
