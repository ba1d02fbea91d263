// The framework's upper edge: tables, Bind, the general requests and the
// upcalls (portable).
#include <rt/io.h>

#include <ndis/mcast.h>
#include <ndis/stat8023.h>

#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/port.h"

namespace fw {

// Bind hands the protocol a far pointer into t, so the tables must stay where they are while it is
// bound. g holds what the driver keeps for itself, including its copy of the protocol's entry
// points and the count that holds indications off.
Tables t;
State g;

namespace {

using namespace common;

// Cuts the text to size - 1 characters and fills the rest with zeros, so the field is terminated
// and holds no old bytes.
void copy_text(char* dst, const char* src, unsigned size) {
  unsigned i = 0;
  for (; src[i] && i + 1 < size; ++i) dst[i] = src[i];
  for (; i < size; ++i) dst[i] = 0;
}

constexpr uint16_t kStartLookahead = 64;

}  // namespace

// Has to run before Bind. It also clears the Bound bit and everything in g, so values such as the
// I/O base must be set afterwards.
void reset() {
  const Variant& v = chip::kVariant;
  t = Tables{};
  g = State{};
  t.cc.CcSize = sizeof(CommChar);
  t.cc.CcMjrVer = v.major;
  t.cc.CcMnrVer = v.minor;
  t.cc.CcBindFnc = 1;
  copy_text(t.cc.CcName, v.ccName, sizeof t.cc.CcName);
  t.cc.CcUPLevel = 1;
  t.cc.CcUIType = 1;
  t.cc.CcLPLevel = 0;
  t.cc.CcLIType = 1;
  t.cc.CcModuleID = 0xFFFF;

  t.msc.MscSize = MACSPECCHAR_SHORT_SIZE;
  copy_text(t.msc.MscType, "DIX+802.3", sizeof t.msc.MscType);
  t.msc.MscStnAdrSz = 6;
  // The first six bytes stay 0xFF until the chip layer stores the real address; the other ten are
  // unused by a 6-byte address and stay zero.
  for (int i = 0; i < 16; ++i) t.msc.MscPermStnAdr[i] = t.msc.MscCurrStnAdr[i] = i < 6 ? 0xFF : 0;
  t.msc.MscLinkSpd = 10000000;
  t.msc.MscService = 0x0000501B;
  t.msc.MscMaxFrame = 1514;
  t.msc.MscTBufCap = 3072;
  t.msc.MscTBlkSz = v.tBlkSz;
  t.msc.MscRBufCap = 0;
  t.msc.MscRBlkSz = 256;
  t.msc.MscVenCode[0] = 0x00;
  t.msc.MscVenCode[1] = 0xC0;
  t.msc.MscVenCode[2] = 0xF6;
  t.msc.MscVenAdapter = 0;
  t.mcb.McbMax = kMcbMax;

  t.mss.MssSize = sizeof(MACSpecStat);
  uint8_t* c = reinterpret_cast<uint8_t*>(&t.mss) + offsetof(MACSpecStat, MssFR);
  // Fills twenty 4-byte counters, starting at MssFR, with ones. The counters zeroed below lie in
  // this range, so the fill must come first.
  for (int i = 0; i < 20 * 4; ++i) c[i] = 0xFF;
  t.mss.MssDiagDT = t.mss.MssClearDT = NOT_KEPT;
  t.mss.MssFR = t.mss.MssRFCRC = t.mss.MssFRByt = t.mss.MssRFLack = 0;
  t.mss.MssFS = t.mss.MssSFTime = t.mss.MssSFHW = 0;
  ndis::stat8023::init(t.m8, MEDIASTAT8023_SHORT_SIZE);
  g.firstFilter = 1;
  g.lookahead = kStartLookahead;
}

bool bound() { return (t.mss.MssStatus & MssStatusBit::Bound) != 0; }

namespace {

uint16_t bind(const SystemRequestArgs& a) {
  if (bound()) return INVALID_FUNCTION;
  // A failure here leaves the driver unbound with no interrupt hooked, so the protocol may try
  // Bind again.
  if (uint16_t s = chip::BeforeBind()) {
    ++g.bindFailures;
    return s;
  }
  // Set before the interrupt is hooked, so that a handler running at once finds the right count.
  g.indOff = chip::kVariant.indOffAtBind;
  port::hook_irq();
  chip::AfterHook();
  port::write_far(a.Param2, port::far_of(&t.cc));
  CommChar proto;
  port::copy_from(&proto, a.Param1, sizeof proto);
  g.protDS = proto.CcDataSeg;
  // The protocol's entry points must be in g.lower before the Bound bit is set, because
  // indicate_interrupt_status takes that bit as leave to call through them.
  port::copy_from(&g.lower, proto.CcLDp, sizeof g.lower);
  g.indicateFar = port::far_of(&g.indicate);
  t.mss.MssStatus |= MssStatusBit::Bound;
  chip::StartAtBind();
  return SUCCESS;
}

uint16_t set_packet_filter(uint16_t filter) {
  // Only the three low bits are accepted; a filter of 8 is refused before anything changes.
  if (filter & ~uint16_t(7)) return INVALID_PARAMETER;
  // The first accepted filter takes one off the count set at Bind. Later calls must not, or they
  // would undo an IndicationOff made by the protocol.
  if (g.firstFilter) {
    g.firstFilter = 0;
    indication_on();
  }
  chip::ApplyPacketFilter(filter);
  t.mss.MssFilter = filter;
  return SUCCESS;
}

uint16_t change_multicast(uint16_t opcode, FarAddr p) {
  uint8_t a[6];
  port::copy_from(a, p, 6);
  return ndis::mcast::change(t.mcb, opcode, a, ndis::mcast::Order::LastMoves, chip::ProgramMulticastHash);
}

}  // namespace

uint16_t system_request(const SystemRequestArgs& a) {
  if (a.Opcode == SystemRequestOp::Bind) return bind(a);
  return INVALID_FUNCTION;
}

void clear_statistics() {
  uint16_t f = rt::save_flags();
  // Keeps an interrupt from updating some counters while others are being cleared. Restoring the
  // flags, instead of enabling interrupts, suits callers that already had them off.
  rt::cli();
  t.mss.MssFR = t.mss.MssRFCRC = t.mss.MssFRByt = t.mss.MssRFLack = 0;
  t.mss.MssFS = t.mss.MssSFHW = 0;
  // Table offsets 4, 8, 24 and 56: counters 0, 1, 5 and 13.
  t.m8.Counter[0] = t.m8.Counter[1] = t.m8.Counter[5] = t.m8.Counter[13] = 0;
  rt::restore_flags(f);
}

uint16_t general_requests(const GeneralRequestsArgs& a) {
  switch (a.Opcode) {
    case GeneralRequestOp::InitiateDiagnostics:
    case GeneralRequestOp::ReadErrorLog:
    case GeneralRequestOp::CloseAdapter:
    case GeneralRequestOp::ResetMAC:
    case GeneralRequestOp::SetFunctionalAddress:
      return NOT_SUPPORTED;
    case GeneralRequestOp::SetStationAddress: {
      uint8_t addr[6];
      port::copy_from(addr, a.Param2, 6);
      return chip::SetStationAddress(addr);
    }
    case GeneralRequestOp::OpenAdapter:
      return SUCCESS;
    case GeneralRequestOp::SetPacketFilter:
      return set_packet_filter(a.Param1);
    case GeneralRequestOp::AddMulticastAddress:
    case GeneralRequestOp::DeleteMulticastAddress:
      return change_multicast(a.Opcode, a.Param2);
    case GeneralRequestOp::UpdateStatistics:
      return chip::UpdateStatistics();
    case GeneralRequestOp::ClearStatistics:
      clear_statistics();
      return SUCCESS;
    case GeneralRequestOp::Interrupt: {
      uint16_t f = rt::save_flags();
      rt::cli();
      // A flag, not a count: requests made before the indication is delivered are merged into one.
      // It is set with interrupts off, before the chip layer is asked, so the handler cannot run
      // ahead of it.
      g.interruptPending = 1;
      chip::InterruptRequest(a.ProtID);
      rt::restore_flags(f);
      return REQUEST_QUEUED;
    }
    case GeneralRequestOp::SetLookAhead:
      if (a.Param1 > chip::kVariant.maxLookahead) return INVALID_PARAMETER;
      // The lookahead only grows: after 1600, a request for 100 succeeds but leaves 1600 in force.
      if (a.Param1 > g.lookahead) g.lookahead = a.Param1;
      return SUCCESS;
    default:
      return INVALID_FUNCTION;
  }
}

uint16_t receive_release() { return INVALID_PARAMETER; }

// IndicationOn and IndicationOff return with interrupts disabled.
uint16_t indication_on() {
  rt::cli();
  // Calls nest, so two IndicationOff calls need two IndicationOn calls; an extra one at zero does
  // nothing.
  if (g.indOff) --g.indOff;
  return SUCCESS;
}

uint16_t indication_off() {
  rt::cli();
  ++g.indOff;
  return SUCCESS;
}

// Indications are held off during the upcall, which runs with interrupts enabled. The protocol can
// change g.indicate through the far pointer it is given; if it leaves zero there, the count stays
// raised until it calls IndicationOn.
void indicate_status(uint16_t opcode) {
  g.indicate = INDICATE_KEEP_ON;
  ++g.indOff;
  StatusIndicationArgs r{};
  r.ProtDS = g.protDS;
  r.Opcode = opcode;
  r.Indicate = g.indicateFar;
  r.Param1 = 0;
  r.MACID = t.cc.CcModuleID;
  uint16_t f = rt::save_flags();
  rt::sti();
  port::upcall(g.lower.PldStatInd, r);
  rt::cli();
  // Read after interrupts are off again. The count is tested because the protocol may have lowered
  // it itself during the upcall, and it must not wrap below zero.
  if (g.indicate && g.indOff) --g.indOff;
  rt::restore_flags(f);
}

void indicate_interrupt_status() {
  if (!g.interruptPending || !bound()) return;
  // Cleared before the upcall, so a new request made from inside it stays pending for the next
  // pass.
  g.interruptPending = 0;
  indicate_status(StatusIndicationOp::Interrupt);
  // Completion is skipped while the protocol keeps indications off.
  if (g.indOff == 0) indication_complete();
}

// Ethernet CRC-32 over the address, each byte taken lowest bit first, with the top six bits as an
// index from 0 to 63. For 01-00-5E-00-00-01 the CRC ends as 0x7FA32D9B, which gives 31.
uint8_t hash_index(const uint8_t addr[6]) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 6; ++i) {
    uint8_t b = addr[i];
    for (int k = 0; k < 8; ++k) {
      uint32_t bit = ((crc >> 31) ^ b) & 1u;
      crc <<= 1;
      if (bit) crc ^= 0x04C11DB7u;
      b >>= 1;
    }
  }
  return uint8_t(crc >> 26);
}

uint16_t transfer_from(const uint8_t* frame, uint16_t frameLen, const TransferDataArgs& a) {
  if (a.FrameOffset >= frameLen) return INVALID_PARAMETER;
  TDBufDesc d;
  // Reads only the 2-byte count, so it can be checked against the room in d before the blocks are
  // copied in.
  port::copy_from(&d, a.TDBufDescPtr, 2);
  if (d.TDDataCount > MAX_DATA_BLOCKS) return INVALID_PARAMETER;
  if (d.TDDataCount)
    port::copy_from(&d.TDDataBlk[0], FarAddr::of(a.TDBufDescPtr.seg, uint16_t(a.TDBufDescPtr.off + 2)),
                    uint16_t(d.TDDataCount * sizeof(TDDataBlock)));
  uint16_t at = a.FrameOffset, copied = 0;
  for (uint16_t i = 0; i < d.TDDataCount && at < frameLen; ++i) {
    uint16_t n = d.TDDataBlk[i].TDDataLen;
    // Clips the last block to the frame's end. With a 100-byte frame, offset 14 and blocks of 50
    // and 60 bytes, it copies 50 and then 36, and reports 86.
    if (n > frameLen - at) n = uint16_t(frameLen - at);
    port::copy_to(d.TDDataBlk[i].TDDataPtr, frame + at, n);
    at = uint16_t(at + n);
    copied = uint16_t(copied + n);
  }
  port::write16(a.BytesCopied, copied);
  return SUCCESS;
}

}  // namespace fw
