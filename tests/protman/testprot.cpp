// TESTPROT.DOS: a protocol driver for testing the network drivers (device
// TESTPRT$). At INIT it finds its PROTOCOL.INI section by DRIVERNAME
// (TESTPRT$), takes the section name as its module name and the BINDINGS
// values as the modules it is to be bound to, and registers with the
// protocol manager by IOCTL. When the protocol manager sends InitiateBind
// (after BindAndStart) it calls the MAC's Bind with its CommChar, whose
// lower dispatch table records every call the MAC makes into it. Its
// control program reads the record by an IOCTL read (testprot.h).
//
// An IOCTL write of a Send record sends a frame through the MAC's
// TransmitChain as one data block (SendSplit: immediate data and up to
// eight blocks); a Control record makes a general request, switches
// indications off or on, or sets how received frames are answered. Every
// received frame (ReceiveLookahead or ReceiveChain) is logged and kept
// whole in a store that the control program writes to a file; by default it
// is declined (FRAME_NOT_RECOGNIZED); nothing is copied with TransferData.
// A hold limit makes it keep ReceiveChain buffers (WAIT_FOR_RELEASE) until
// the control program has them released one by one. Every call
// into the MAC is checked for the registers, stack bytes and interrupt
// flag its interface promises (ndis/call.h).
//
// A Control record kPacketDriver makes it a packet driver too (basic
// functions driver_info, access_type, release_type, send_pkt, get_address)
// on a software interrupt: frames whose type matches a handle's template go
// to that handle's receiver with the two-phase upcall (AX=0 for a buffer,
// AX=1 once copied, interrupts off) instead of the store, and send_pkt
// sends through TransmitChain from a buffer of its own, kept until the
// MAC confirms the frame.
#include <common/devhdr.h>
#include <common/ndis.h>
#include <common/protman.h>
#include <ndis/call.h>
#include <ndis/ini.h>
#include <ndis/pm.h>
#include <rt/cstring.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/io.h>
#include <rt/print.h>
#include <rt/regs.h>
#include <rt/start.h>

#include "testprot.h"

extern "C" char tp_sysreq[], tp_reqconfirm[], tp_xmitconfirm[], tp_rcvlookahead[], tp_indcomplete[], tp_rcvchain[],
    tp_statind[], tp_pkt_entry[];

namespace {

using common::FarAddr;

constexpr uint8_t kIoctlOutput = 0x0C;

common::CommChar cc;
common::ProtLwrDisp lower;
ndis::pm::BindingList bindings;
testprot::Status status;
FarAddr macCC;  // the MAC writes its CommChar here at Bind

FarAddr near_addr(const void* p) { return FarAddr::of(rt::data_seg(), uint16_t(uintptr_t(p))); }
FarAddr code_addr(const void* p) { return FarAddr::of(rt::code_seg(), uint16_t(uintptr_t(p))); }

uint8_t txFrame[testprot::kMaxFrame];
common::TxBufDesc txDesc;
uint8_t store[testprot::kStoreSize];
uint8_t verdict = testprot::kDeclineAll;
uint8_t entryInterrupts = 2;  // testprot::kInterrupts

// Calls a MAC entry with the interrupt flag the kInterrupts setting asks
// for (or, for mode 2, `dflt`: 0 disabled, 1 enabled, 2 as it is), and
// checks the flag on return: an entry that promises to return with
// interrupts disabled (`disables`) must have them off, whatever they were;
// any other entry must leave them as it found them (ndis_call counts that).
template <class Args>
uint16_t call_mac(FarAddr entry, const Args& a, bool disables = false, uint8_t dflt = 2) {
  const uint16_t flags = rt::save_flags();
  const uint8_t mode = entryInterrupts == 2 ? dflt : entryInterrupts;
  if (mode == 0) rt::cli();
  if (mode == 1) rt::sti();
  const uint16_t faults = ndis_call_interrupt_faults;
  const uint16_t st = ndis::call(entry, a);
  if (disables) ndis_call_interrupt_faults = uint16_t(faults + ((rt::save_flags() & rt::flags::IF) ? 1 : 0));
  rt::restore_flags(flags);
  return st;
}
uint16_t declineType;
uint16_t indicateZeroAt;
uint8_t inUpcall, inComplete;
uint8_t controlAddr[6];
// Kept ReceiveChain buffers: where each lies, its length and a checksum of
// its bytes when lent.
uint16_t holdLimit;
common::FarAddr heldAt[testprot::kMaxHeld];
uint16_t heldLen[testprot::kMaxHeld], heldSum[testprot::kMaxHeld];

uint16_t mac_ds() { return rt::far_read16(rt::FarPtr(macCC.seg, macCC.off) + offsetof(common::CommChar, CcDataSeg)); }
// An entry of the bound MAC's upper dispatch table (null when unbound).
FarAddr mac_entry(size_t offset) {
  if (!status.bound) return FarAddr{};
  rt::FarPtr mac(macCC.seg, macCC.off);
  FarAddr udp = FarAddr::from_u32(rt::far_read32(mac + offsetof(common::CommChar, CcUDp)));
  if (udp.is_null()) return FarAddr{};
  return FarAddr::from_u32(rt::far_read32(rt::FarPtr(udp.seg, udp.off) + uint16_t(offset)));
}

void count(testprot::Upcall u, uint16_t a = 0, uint16_t b = 0, uint16_t c = 0) {
  status.calls[u] = uint16_t(status.calls[u] + 1);
  if (status.logCount < testprot::kLogEntries) status.log[status.logCount++] = testprot::LogEntry{u, 0, a, b, c};
}

// Sends len bytes of txFrame through the MAC's TransmitChain: the first
// `immed` bytes as immediate data, the rest in `blocks` data blocks.
uint16_t send(uint16_t len, uint16_t handle, uint8_t blocks = 1, uint8_t immed = 0) {
  if (!status.bound) return common::INVALID_FUNCTION;
  FarAddr entry = mac_entry(offsetof(common::MACUprDisp, MudXmitChain));
  if (entry.is_null()) return common::INVALID_FUNCTION;
  if (immed > len) immed = uint8_t(len);
  if (blocks > common::MAX_DATA_BLOCKS) blocks = common::MAX_DATA_BLOCKS;
  txDesc.TxImmedLen = immed;
  txDesc.TxImmedPtr = immed ? near_addr(txFrame) : FarAddr{};
  const uint16_t rest = uint16_t(len - immed);
  if (rest == 0) blocks = 0;
  if (rest && blocks == 0) blocks = 1;
  txDesc.TxDataCount = blocks;
  uint16_t at = immed;
  for (uint8_t i = 0; i < blocks; ++i) {
    const uint16_t n = i + 1 == blocks ? uint16_t(len - at) : uint16_t(rest / blocks);
    txDesc.TxDataBlk[i] = common::TxDataBlock{common::PTR_TYPE_VIRTUAL, 0, n, near_addr(txFrame + at)};
    at = uint16_t(at + n);
  }
  common::TransmitChainArgs a{};
  a.MacDS = mac_ds();
  a.TxBufDescPtr = near_addr(&txDesc);
  a.ReqHandle = handle;
  a.ProtID = cc.CcModuleID;
  return call_mac(entry, a);
}

uint16_t checksum(common::FarAddr at, uint16_t len) {
  uint16_t sum = 0;
  rt::FarPtr p(at.seg, at.off);
  for (uint16_t i = 0; i < len; ++i) sum = uint16_t((sum << 1 | sum >> 15) + rt::far_read8(p + i));
  return sum;
}

// Gives the i-th kept buffer back with ReceiveRelease.
uint16_t release(uint16_t i) {
  if (i >= status.heldCount) return common::INVALID_PARAMETER;
  FarAddr entry = mac_entry(offsetof(common::MACUprDisp, MudRcvRelease));
  if (entry.is_null()) return common::INVALID_FUNCTION;
  common::ReceiveReleaseArgs a{};
  a.MacDS = mac_ds();
  // The list changes in ReceiveChain too: taken out with interrupts off.
  const uint16_t flags = rt::save_flags();
  rt::cli();
  if (checksum(heldAt[i], heldLen[i]) != heldSum[i]) ++status.heldChanged;
  a.ReqHandle = status.held[i];
  for (uint16_t j = i; j + 1u < status.heldCount; ++j) {
    status.held[j] = status.held[j + 1];
    heldAt[j] = heldAt[j + 1];
    heldLen[j] = heldLen[j + 1];
    heldSum[j] = heldSum[j + 1];
  }
  --status.heldCount;
  rt::restore_flags(flags);
  return ndis::call(entry, a);
}

// ---- the packet-driver interface ----

namespace pkt {
constexpr uint8_t BAD_HANDLE = 1, NO_CLASS = 2, BAD_TYPE = 5, CANT_TERMINATE = 7, NO_SPACE = 9, BAD_COMMAND = 11,
                  CANT_SEND = 12;
constexpr uint8_t kClassEthernet = 1;
constexpr unsigned kHandles = 4, kTemplate = 8, kSlots = 8;
constexpr uint16_t kSlotHandle = 0x5000;  // ReqHandle of send slot i: kSlotHandle + i
constexpr uint32_t kWaitTicks = 18;       // a send waits this long for a free slot
struct Handle {
  bool used;
  uint8_t typeLen;
  uint8_t type[kTemplate];
  FarAddr receiver;
};
Handle handles[kHandles];
uint8_t slotBusy[kSlots];
uint8_t slots[kSlots][testprot::kMaxFrame];
common::TxBufDesc slotDesc[kSlots];
uint8_t rxFrame[testprot::kMaxFrame];
common::TDBufDesc tdDesc;
uint16_t tdCopied;
const char kName[] = "TESTPRT";
}  // namespace pkt

uint16_t pkt_install(uint16_t vector) {
  if (vector < 0x60 || vector > 0x7F) return common::INVALID_PARAMETER;
  const uint16_t flags = rt::save_flags();
  rt::cli();  // the vector is set directly: no DOS call from inside a request
  rt::far_write32(rt::FarPtr(0, uint16_t(vector * 4)), code_addr(tp_pkt_entry).to_u32());
  rt::restore_flags(flags);
  return common::SUCCESS;
}

// The handle whose type template the frame's type field matches (-1: none).
int pkt_match(rt::FarPtr frame, uint16_t avail) {
  for (unsigned h = 0; h < pkt::kHandles; ++h) {
    const pkt::Handle& e = pkt::handles[h];
    if (!e.used || 12u + e.typeLen > avail) continue;
    bool same = true;
    for (uint8_t i = 0; i < e.typeLen && same; ++i) same = rt::far_read8(frame + 12 + i) == e.type[i];
    if (same) return int(h);
  }
  return -1;
}

// The two-phase upcall with the frame in rxFrame: a buffer asked for, the
// frame copied into it, then the receiver told. Interrupts off throughout.
void pkt_upcall(int h, uint16_t len) {
  const uint16_t flags = rt::save_flags();
  rt::cli();
  rt::Regs r;
  r.ax = 0;
  r.bx = uint16_t(h + 1);
  r.cx = len;
  rt::far_call(pkt::handles[h].receiver.to_u32(), r);
  rt::FarPtr to(r.es, r.di);
  if (!to.is_null()) {
    rt::far_copy_out(to, pkt::rxFrame, len);
    rt::Regs d;
    d.ax = 1;
    d.bx = uint16_t(h + 1);
    d.cx = len;
    d.ds = to.seg;
    d.si = to.off;
    rt::far_call(pkt::handles[h].receiver.to_u32(), d);
  }
  rt::restore_flags(flags);
}

// A frame ReceiveLookahead indicates: true when a packet-driver client took
// it (copied whole, with TransferData for what the lookahead lacks).
bool pkt_lookahead(const common::ReceiveLookaheadArgs* a) {
  rt::FarPtr la(a->Buffer.seg, a->Buffer.off);
  const int h = pkt_match(la, a->BytesAvail);
  if (h < 0 || a->FrameSize > testprot::kMaxFrame || a->BytesAvail > a->FrameSize) return false;
  rt::far_copy_in(pkt::rxFrame, la, a->BytesAvail);
  if (a->BytesAvail < a->FrameSize) {
    FarAddr entry = mac_entry(offsetof(common::MACUprDisp, MudXferData));
    if (entry.is_null()) return false;
    pkt::tdDesc.TDDataCount = 1;
    pkt::tdDesc.TDDataBlk[0] = common::TDDataBlock{common::PTR_TYPE_VIRTUAL, 0,
                                                   uint16_t(a->FrameSize - a->BytesAvail),
                                                   near_addr(pkt::rxFrame + a->BytesAvail)};
    common::TransferDataArgs t{};
    t.MacDS = mac_ds();
    t.TDBufDescPtr = near_addr(&pkt::tdDesc);
    t.FrameOffset = a->BytesAvail;
    t.BytesCopied = near_addr(&pkt::tdCopied);
    if (ndis::call(entry, t) != common::SUCCESS || pkt::tdCopied != a->FrameSize - a->BytesAvail) return false;
  }
  pkt_upcall(h, a->FrameSize);
  return true;
}

// A frame ReceiveChain lends: true when a packet-driver client took it.
bool pkt_chain(const common::ReceiveChainArgs* a) {
  rt::FarPtr d(a->RxBufDescPtr.seg, a->RxBufDescPtr.off);
  const uint16_t blocks = rt::far_read16(d);
  if (blocks == 0 || blocks > 8) return false;
  const FarAddr first = FarAddr::from_u32(rt::far_read32(d + 4));
  if (pkt_match(rt::FarPtr(first.seg, first.off), rt::far_read16(d + 2)) < 0) return false;
  uint16_t n = 0;
  for (uint16_t i = 0; i < blocks; ++i) {
    const uint16_t len = rt::far_read16(d + 2 + 6 * i);
    const FarAddr p = FarAddr::from_u32(rt::far_read32(d + 4 + 6 * i));
    if (uint32_t(n) + len > testprot::kMaxFrame) return false;
    rt::far_copy_in(pkt::rxFrame + n, rt::FarPtr(p.seg, p.off), len);
    n = uint16_t(n + len);
  }
  pkt_upcall(pkt_match(rt::FarPtr(first.seg, first.off), rt::far_read16(d + 2)), n);
  return true;
}

uint32_t bios_ticks() { return rt::far_read32(rt::FarPtr(0x40, 0x6C)); }

// send_pkt: the frame copied into a free slot and sent from there; a slot
// the MAC queued stays taken until its TransmitConfirm.
uint8_t pkt_send(rt::FarPtr from, uint16_t len) {
  if (!status.bound || len < 14 || len > testprot::kMaxFrame) return pkt::CANT_SEND;
  FarAddr entry = mac_entry(offsetof(common::MACUprDisp, MudXmitChain));
  if (entry.is_null()) return pkt::CANT_SEND;
  int slot = -1;
  const uint32_t start = bios_ticks();
  const uint16_t flags = rt::save_flags();
  for (;;) {
    rt::cli();
    for (unsigned i = 0; i < pkt::kSlots && slot < 0; ++i)
      if (!pkt::slotBusy[i]) slot = int(i);
    if (slot >= 0) break;
    rt::sti();  // let the MAC's interrupt confirm a frame
    if (bios_ticks() - start > pkt::kWaitTicks) {
      rt::restore_flags(flags);
      return pkt::CANT_SEND;
    }
  }
  pkt::slotBusy[slot] = 1;
  rt::far_copy_in(pkt::slots[slot], from, len);
  common::TxBufDesc& t = pkt::slotDesc[slot];
  t.TxImmedLen = 0;
  t.TxImmedPtr = FarAddr{};
  t.TxDataCount = 1;
  t.TxDataBlk[0] = common::TxDataBlock{common::PTR_TYPE_VIRTUAL, 0, len, near_addr(pkt::slots[slot])};
  common::TransmitChainArgs a{};
  a.MacDS = mac_ds();
  a.TxBufDescPtr = near_addr(&t);
  a.ReqHandle = uint16_t(pkt::kSlotHandle + slot);
  a.ProtID = cc.CcModuleID;
  const uint16_t st = ndis::call(entry, a);
  if (st != common::REQUEST_QUEUED) pkt::slotBusy[slot] = 0;
  rt::restore_flags(flags);
  return st == common::SUCCESS || st == common::REQUEST_QUEUED ? 0 : pkt::CANT_SEND;
}

// A TransmitConfirm for one of the send slots: the slot is free again.
bool pkt_confirm(uint16_t handle) {
  if (handle < pkt::kSlotHandle || handle >= pkt::kSlotHandle + pkt::kSlots) return false;
  pkt::slotBusy[handle - pkt::kSlotHandle] = 0;
  return true;
}

uint16_t control(const testprot::Control& c) {
  switch (c.what) {
    case testprot::kGeneral: {
      FarAddr entry = mac_entry(offsetof(common::MACUprDisp, MudGReq));
      if (entry.is_null()) return common::INVALID_FUNCTION;
      memcpy(controlAddr, c.addr, 6);
      common::GeneralRequestsArgs a{};
      a.MacDS = mac_ds();
      a.Opcode = c.opcode;
      a.Param2 = near_addr(controlAddr);
      a.Param1 = c.param1;
      a.ReqHandle = 0;
      a.ProtID = cc.CcModuleID;
      return call_mac(entry, a);
    }
    case testprot::kIndicationOff:
    case testprot::kIndicationOn: {
      FarAddr entry = mac_entry(c.what == testprot::kIndicationOff ? offsetof(common::MACUprDisp, MudIndOff)
                                                                   : offsetof(common::MACUprDisp, MudIndOn));
      if (entry.is_null()) return common::INVALID_FUNCTION;
      common::IndicationOnOffArgs a{};
      a.MacDS = mac_ds();
      return call_mac(entry, a, true, 0);
    }
    case testprot::kVerdict:
      verdict = uint8_t(c.param1);
      declineType = c.opcode;
      return common::SUCCESS;
    case testprot::kInterrupts:
      if (c.param1 > 2) return common::INVALID_PARAMETER;
      entryInterrupts = uint8_t(c.param1);
      return common::SUCCESS;
    case testprot::kIndicateZeroAt: indicateZeroAt = c.param1; return common::SUCCESS;
    case testprot::kHold:
      holdLimit = c.param1 < testprot::kMaxHeld ? c.param1 : uint16_t(testprot::kMaxHeld);
      return common::SUCCESS;
    case testprot::kRelease: return release(c.param1);
    case testprot::kPacketDriver: return pkt_install(c.param1);
    case testprot::kForget:
      status.frameCount = status.storeUsed = status.storeLost = 0;
      status.confirmCount = status.confirmFaults = 0;
      return common::SUCCESS;
    default: return common::INVALID_FUNCTION;
  }
}

}  // namespace

extern "C" void tp_system_request(rt::Frame* f, const common::SystemRequestArgs* a) {
  if (a->Opcode < 1 || a->Opcode > common::SystemRequestOp::Last) {
    f->ax = common::INVALID_FUNCTION;
    return;
  }
  if (a->Opcode != common::SystemRequestOp::InitiateBind) {
    f->ax = common::NOT_SUPPORTED;
    return;
  }
  if (status.bound) {
    f->ax = common::ALREADY_STARTED;
    return;
  }
  rt::FarPtr mac(a->Param2.seg, a->Param2.off);
  common::SystemRequestArgs b{};
  b.MacDS = rt::far_read16(mac + offsetof(common::CommChar, CcDataSeg));
  b.Opcode = common::SystemRequestOp::Bind;
  b.Param1 = near_addr(&cc);
  b.Param2 = near_addr(&macCC);
  FarAddr entry = FarAddr::from_u32(rt::far_read32(mac + offsetof(common::CommChar, CcSysReq)));
  uint16_t st = entry.is_null() ? common::INVALID_FUNCTION : ndis::call(entry, b);
  status.bindStatus = uint8_t(st);
  if (st == common::SUCCESS && !macCC.is_null()) {
    rt::FarPtr m(macCC.seg, macCC.off);
    rt::far_copy_in(status.macName, m + offsetof(common::CommChar, CcName), 16);
    status.macName[15] = '\0';
    status.macModuleId = rt::far_read16(m + offsetof(common::CommChar, CcModuleID));
    status.bound = 1;
  }
  f->ax = st;
}

extern "C" void tp_request_confirm(rt::Frame* f, const common::RequestConfirmArgs* a) {
  count(testprot::kRequestConfirm, a->ReqHandle, a->Status, a->Request);
  f->ax = common::SUCCESS;
}
extern "C" void tp_transmit_confirm(rt::Frame* f, const common::TransmitConfirmArgs* a) {
  count(testprot::kTransmitConfirm, a->ReqHandle, a->Status);
  if (pkt_confirm(a->ReqHandle)) {
    f->ax = common::SUCCESS;
    return;
  }
  if (status.confirmCount < testprot::kMaxConfirms) status.confirms[status.confirmCount++] = a->ReqHandle;
  if (a->Status != common::SUCCESS) ++status.confirmFaults;
  f->ax = common::SUCCESS;
}
namespace {

// Stores a received frame's header {FrameSize, bytes} and answers where
// its bytes go (null: the store is full).
uint8_t* store_frame(uint16_t frameSize, uint16_t n) {
  ++status.frameCount;
  if (uint32_t(status.storeUsed) + 4 + n > sizeof store) {
    ++status.storeLost;
    return nullptr;
  }
  uint8_t* e = store + status.storeUsed;
  e[0] = uint8_t(frameSize);
  e[1] = uint8_t(frameSize >> 8);
  e[2] = uint8_t(n);
  e[3] = uint8_t(n >> 8);
  status.storeUsed = uint16_t(status.storeUsed + 4 + n);
  return e + 4;
}

// The verdict on a frame of EtherType `type`.
uint16_t answer(uint16_t type) {
  if (verdict == testprot::kTakeAll || (verdict == testprot::kDeclineType && type != declineType)) return common::SUCCESS;
  return common::FRAME_NOT_RECOGNIZED;
}

}  // namespace

extern "C" void tp_receive_lookahead(rt::Frame* f, const common::ReceiveLookaheadArgs* a) {
  if (inUpcall) ++status.reentered;
  ++inUpcall;
  rt::FarPtr la(a->Buffer.seg, a->Buffer.off);
  uint16_t first = a->BytesAvail >= 2 ? rt::far_read16(la) : 0;
  count(testprot::kReceiveLookahead, a->FrameSize, a->BytesAvail, first);
  if (pkt_lookahead(a)) {
    f->ax = common::SUCCESS;
    --inUpcall;
    return;
  }
  const uint16_t n = a->BytesAvail;
  if (uint8_t* e = store_frame(a->FrameSize, n)) rt::far_copy_in(e, la, n);
  if (indicateZeroAt && status.frameCount == indicateZeroAt) rt::far_write8(rt::FarPtr(a->Indicate.seg, a->Indicate.off), 0);
  const uint16_t type = n >= 14 ? uint16_t(rt::far_read8(la + 12) << 8 | rt::far_read8(la + 13)) : 0;
  f->ax = answer(type);
  --inUpcall;
}
extern "C" void tp_indication_complete(rt::Frame* f, const common::IndicationCompleteArgs* a) {
  if (inComplete) ++status.nestedComplete;
  ++inComplete;
  count(testprot::kIndicationComplete, a->MACID);
  --inComplete;
  f->ax = common::SUCCESS;
}
// A frame lent in data blocks: stored whole like a lookahead frame; kept
// (WAIT_FOR_RELEASE) while fewer than the hold limit are kept, a one-block
// frame only, else answered as a lookahead frame is.
extern "C" void tp_receive_chain(rt::Frame* f, const common::ReceiveChainArgs* a) {
  if (inUpcall) ++status.reentered;
  ++inUpcall;
  count(testprot::kReceiveChain, a->FrameSize, a->ReqHandle);
  if (pkt_chain(a)) {
    f->ax = common::SUCCESS;
    --inUpcall;
    return;
  }
  rt::FarPtr d(a->RxBufDescPtr.seg, a->RxBufDescPtr.off);
  const uint16_t blocks = rt::far_read16(d);
  uint16_t n = 0;
  for (uint16_t i = 0; i < blocks && i < 8; ++i) n = uint16_t(n + rt::far_read16(d + 2 + 6 * i));
  uint8_t* e = store_frame(a->FrameSize, n);
  FarAddr first{};
  for (uint16_t i = 0, at = 0; i < blocks && i < 8; ++i) {
    const uint16_t len = rt::far_read16(d + 2 + 6 * i);
    const FarAddr p = FarAddr::from_u32(rt::far_read32(d + 4 + 6 * i));
    if (i == 0) first = p;
    if (e) rt::far_copy_in(e + at, rt::FarPtr(p.seg, p.off), len);
    at = uint16_t(at + len);
  }
  if (indicateZeroAt && status.frameCount == indicateZeroAt) rt::far_write8(rt::FarPtr(a->Indicate.seg, a->Indicate.off), 0);
  for (uint16_t i = 0; i < status.heldCount; ++i)
    if (status.held[i] == a->ReqHandle) ++status.lentTwice;
  if (status.heldCount < holdLimit && blocks == 1) {
    const uint16_t i = status.heldCount++;
    status.held[i] = a->ReqHandle;
    heldAt[i] = first;
    heldLen[i] = n;
    heldSum[i] = checksum(first, n);
    f->ax = common::WAIT_FOR_RELEASE;
  } else {
    const uint16_t type = e && n >= 14 ? uint16_t(e[12] << 8 | e[13]) : 0;
    f->ax = answer(type);
  }
  --inUpcall;
}
extern "C" void tp_status_indication(rt::Frame* f, const common::StatusIndicationArgs* a) {
  count(testprot::kStatusIndication, a->Opcode, a->Param1);
  f->ax = common::SUCCESS;
}

extern "C" uint16_t dev_request(uint32_t req) {
  rt::FarPtr r = rt::FarPtr::from_u32(req);
  const uint8_t cmd = rt::far_read8(r + 2);
  if (cmd == kIoctlOutput) {
    // The same layout as IOCTL INPUT: transfer address at +0Eh, count at +12h.
    uint16_t n = rt::far_read16(r + offsetof(common::IoctlInputRequest, Count));
    rt::FarPtr src = rt::FarPtr::from_u32(rt::far_read32(r + offsetof(common::IoctlInputRequest, Transfer)));
    const uint8_t op = n ? rt::far_read8(src) : 0;
    if (op == testprot::kControl && n >= sizeof(testprot::Control)) {
      testprot::Control c;
      rt::far_copy_in(&c, src, sizeof c);
      status.controlStatus = control(c);
      return 0;
    }
    if (op == testprot::kSendSplit && n >= testprot::kSendSplitHeader) {
      uint16_t len = rt::far_read16(src + 2);
      if (len > testprot::kMaxFrame || n < testprot::kSendSplitHeader + len) return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
      rt::far_copy_in(txFrame, src + testprot::kSendSplitHeader, len);
      const uint16_t handle = rt::far_read16(src + 4);
      const uint8_t blocks = rt::far_read8(src + 1), immed = rt::far_read8(src + 6);
      const uint8_t repeat = rt::far_read8(src + 7);
      if (repeat <= 1) {
        status.sendStatus = send(len, handle, blocks, immed);
        return 0;
      }
      const uint16_t flags = rt::save_flags();
      rt::cli();
      for (uint8_t i = 0; i < repeat && i < testprot::kMaxBurst; ++i) {
        if (len >= 16) {
          txFrame[14] = 0;
          txFrame[15] = i;
        }
        status.burst[i] = status.sendStatus = send(len, uint16_t(handle + i), blocks, immed);
      }
      rt::restore_flags(flags);
      return 0;
    }
    if (n < testprot::kSendHeader || op != testprot::kSend) return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
    uint16_t len = rt::far_read16(src + 2);
    if (len > testprot::kMaxFrame || n < testprot::kSendHeader + len) return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
    rt::far_copy_in(txFrame, src + testprot::kSendHeader, len);
    status.sendStatus = send(len, rt::far_read16(src + 4));
    return 0;
  }
  if (cmd != common::DEV_CMD_IOCTL_INPUT) return 0x8000 | common::DEV_ERR_UNKNOWN_COMMAND;
  uint16_t n = rt::far_read16(r + offsetof(common::IoctlInputRequest, Count));
  status.stackFaults = ndis_call_stack_faults;
  status.registerFaults = ndis_call_register_faults;
  status.interruptFaults = ndis_call_interrupt_faults;
  status.store = near_addr(store);
  status.macCC = macCC;
  if (n > sizeof status) n = sizeof status;
  rt::far_copy_out(rt::FarPtr::from_u32(rt::far_read32(r + offsetof(common::IoctlInputRequest, Transfer))), &status, n);
  rt::far_write16(r + offsetof(common::IoctlInputRequest, Count), n);
  return 0;
}

// The packet-driver interface (INT on the vector kPacketDriver named):
// carry clear on success, carry set with DH = the error.
extern "C" int tp_packet_driver(rt::Frame* f) {
  uint8_t err = 0;
  const uint16_t h = uint16_t(f->bx - 1);
  switch (f->ah) {
    case 1:  // driver_info
      f->al = 1;
      f->bx = 11;
      f->ch = pkt::kClassEthernet;
      f->dx = 1;
      f->cl = 0;
      f->ds = rt::data_seg();
      f->si = uint16_t(uintptr_t(pkt::kName));
      break;
    case 2: {  // access_type
      if (f->al != pkt::kClassEthernet) {
        err = pkt::NO_CLASS;
        break;
      }
      if (f->cx > pkt::kTemplate) {
        err = pkt::BAD_TYPE;
        break;
      }
      unsigned i = 0;
      while (i < pkt::kHandles && pkt::handles[i].used) ++i;
      if (i == pkt::kHandles) {
        err = pkt::NO_SPACE;
        break;
      }
      pkt::Handle& e = pkt::handles[i];
      e.typeLen = uint8_t(f->cx);
      rt::far_copy_in(e.type, rt::FarPtr(f->ds, f->si), f->cx);
      e.receiver = FarAddr::of(f->es, f->di);
      e.used = true;
      f->ax = uint16_t(i + 1);
      break;
    }
    case 3:  // release_type
      if (h >= pkt::kHandles || !pkt::handles[h].used) err = pkt::BAD_HANDLE;
      else pkt::handles[h].used = false;
      break;
    case 4:  // send_pkt
      err = pkt_send(rt::FarPtr(f->ds, f->si), f->cx);
      break;
    case 5:  // terminate
      err = pkt::CANT_TERMINATE;
      break;
    case 6: {  // get_address
      if (h >= pkt::kHandles || !pkt::handles[h].used || !status.bound) {
        err = pkt::BAD_HANDLE;
        break;
      }
      if (f->cx < 6) {
        err = pkt::NO_SPACE;
        break;
      }
      rt::FarPtr mac(macCC.seg, macCC.off);
      FarAddr sc = FarAddr::from_u32(rt::far_read32(mac + offsetof(common::CommChar, CcSCp)));
      uint8_t a[6];
      rt::far_copy_in(a, rt::FarPtr(sc.seg, sc.off) + offsetof(common::MACSpecChar, MscCurrStnAdr), 6);
      rt::far_copy_out(rt::FarPtr(f->es, f->di), a, 6);
      f->cx = 6;
      break;
    }
    default: err = pkt::BAD_COMMAND;
  }
  f->set_cf(err != 0);
  if (err) f->dh = err;
  return 0;
}

namespace {

RT_INIT uint16_t fail(const char* why, uint16_t st = 0) {
  rt::printf("TESTPROT: %s", why);
  if (st) rt::printf(" (status %02X)", st);
  rt::printf("\n");
  return 0x8000 | common::DEV_ERR_GENERAL_FAILURE;
}

}  // namespace

extern "C" RT_INIT uint16_t dev_init(uint32_t) {
  status.bindStatus = 0xFF;
  status.sendStatus = 0xFFFF;
  status.controlStatus = 0xFFFF;
  uint16_t h;
  if (ndis::pm::open(h) != 0) return fail("no protocol manager");
  FarAddr first{};
  uint16_t version;
  uint16_t st = ndis::pm::get_info(h, first, version);
  if (st != 0) {
    ndis::pm::close(h);
    return fail("GetProtocolManagerInfo failed", st);
  }
  FarAddr sec = ndis::ini_find_driver_section(first, testprot::kDeviceName);
  if (sec.is_null()) {
    ndis::pm::close(h);
    return fail("no PROTOCOL.INI section");
  }
  FarAddr kw = ndis::ini_find_keyword(sec, "BINDINGS");
  uint16_t n = kw.is_null() ? 0 : ndis::ini_num_params(kw);
  for (uint16_t i = 0; i < n && bindings.NumBindings < ndis::pm::kMaxBindings; ++i) {
    FarAddr p = ndis::ini_param(kw, i);
    if (ndis::ini_param_type(p) != common::PARAM_STRING) continue;
    ndis::ini_param_string(p, bindings.ModuleName[bindings.NumBindings++], 16);
  }
  memset(&cc, 0, sizeof cc);
  cc.CcSize = sizeof cc;
  cc.CcLvl = 2;
  cc.CcBindFnc = 1;
  ndis::ini_module_name(sec, cc.CcName);
  cc.CcUPLevel = 2;
  cc.CcUIType = 1;
  cc.CcLPLevel = 1;
  cc.CcLIType = 1;
  cc.CcDataSeg = rt::data_seg();
  cc.CcSysReq = code_addr(tp_sysreq);
  cc.CcLDp = near_addr(&lower);
  lower.PldCCp = near_addr(&cc);
  lower.PldReqConfirm = code_addr(tp_reqconfirm);
  lower.PldXmitConfirm = code_addr(tp_xmitconfirm);
  lower.PldRcvLkAhead = code_addr(tp_rcvlookahead);
  lower.PldIndComplete = code_addr(tp_indcomplete);
  lower.PldRcvChain = code_addr(tp_rcvchain);
  lower.PldStatInd = code_addr(tp_statind);
  st = ndis::pm::register_module(h, near_addr(&cc), near_addr(&bindings));
  ndis::pm::close(h);
  if (st != 0) return fail("RegisterModule failed", st);
  status.moduleId = cc.CcModuleID;
  rt::printf("TESTPROT: module %s, %u binding(s)\n", cc.CcName, bindings.NumBindings);
  return 0;
}
