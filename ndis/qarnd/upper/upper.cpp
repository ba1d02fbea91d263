// The upper edge's tables, its load-time set-up, Bind and Unbind, and the
// general requests.
#include <ndis/mcast.h>
#include <rt/config.h>
#include <rt/cstring.h>
#include <rt/far.h>
#include <rt/io.h>

#include "upper/port.h"
#include "upper/state.h"

namespace qarnd::upper {

using common::FarAddr;
namespace Dli = port::Dli;

// Answers the bound protocol's system and general requests by turning them into DLI calls, and
// keeps the tables the protocol reads in step with the answers. reset() lays out the tables and
// the client block once; after that bind() checks the adapter, swaps dispatch addresses with the
// protocol and opens the DLI client, and unbind() undoes the open. The DLI reads the client's
// flags at open, so a change of promiscuous mode or station address goes through close_clients(),
// reopen_clients() and readd_multicast(), in that order. g.handle is zero while no client is open.
common::CommChar g_cc;
SpecChar g_msc;
common::MACSpecStat g_mss;
common::MACUprDisp g_mud;
common::MCastBuf<8> g_mcb;
ndis::timer::Hook g_tick;
State g;

namespace {

const char kDescription[] = "NDIS2 Driver for DOS v8.14.1.3 (20050816)";
const char kMacType[] = "DIX+802.3";

constexpr uint16_t kClientFlags = DliClientFlag::Events | DliClientFlag::Station;
// Promiscuous mode trades the Station flag for Promiscuous and Errors; set_packet_filter() picks
// between the two sets.
constexpr uint16_t kClientFlagsPromiscuous = DliClientFlag::Promiscuous | DliClientFlag::Events | DliClientFlag::Errors;

uint16_t dli0(uint16_t fn) {
  port::DliCall c;
  c.ax = fn;
  return port::dli(c);
}

uint16_t dli_ptr(uint16_t fn, uint16_t bx, void* ptr) {
  port::DliCall c;
  c.ax = fn;
  c.bx = bx;
  c.ptr = ptr;
  return port::dli(c);
}

// Bit 0 of the first byte marks a group address: 01 and FF pass, 02 does not. Broadcast therefore
// counts as a group address here.
bool group(const uint8_t* a) { return a[0] & 1; }

AdapterInfo& info() { return *reinterpret_cast<AdapterInfo*>(g.info); }

// The index of addr in MCastBuf, or McbCnt.
uint16_t mc_find(const uint8_t* addr) {
  const int16_t i = ndis::mcast::find(g_mcb, addr);
  return i < 0 ? g_mcb.McbCnt : uint16_t(i);
}

// g.handle is taken over only when the open succeeds, so after close_clients() a refused open
// leaves it at zero and the multicast requests then work on the table alone.
uint16_t open_client() {
  g.client.handle = 0;
  uint16_t r = dli_ptr(Dli::Open, 0, &g.client);
  if (r == 0) g.handle = g.client.handle;
  return r;
}

// ---- system requests ----

uint16_t bind(const common::SystemRequestArgs& a) {
  if (g_mss.MssStatus & common::MssStatusBit::Bound) return common::GENERAL_FAILURE;
  {
    port::DliCall c;
    c.ax = Dli::Query;
    if (port::dli(c) < kDliMinVersion) return common::CONFIGURATION_FAILURE;
  }
  {
    memset(g.info, 0, sizeof g.info);
    port::DliCall c;
    c.ax = Dli::AdapterInfo;
    c.bx = 0;
    c.cx = sizeof g.info;
    c.ptr = g.info;
    if (port::dli(c) != 0) return common::CONFIGURATION_FAILURE;
    const uint8_t t = info().topology;
    // The adapter must still report the topology that was given to reset(); any other answer
    // refuses the bind before a table is changed.
    if (t < 1 || t > 3 || t != g.topology) return common::CONFIGURATION_FAILURE;
  }
  {
    const uint16_t flags = rt::save_flags();
    rt::cli();
    g.pollable = dli0(Dli::Poll) != 0xFFFF;
    rt::restore_flags(flags);
  }
  common::MACSpecChar& m = g_msc.msc;
  memcpy(m.MscPermStnAdr, info().permanent, 6);
  memcpy(m.MscVenCode, info().permanent, 3);
  m.MscVenAdapter = info().permanent[3];
  memcpy(m.MscCurrStnAdr, info().current, 6);
  // The configured address replaces the adapter's current one in the table only if the DLI accepts
  // it; otherwise the bind goes on with the current address.
  if (g.haveNetaddr && dli_ptr(Dli::SetStation, 0, g.netaddr) == 0) memcpy(m.MscCurrStnAdr, g.netaddr, 6);
  const uint16_t maxFrame = info().maxFrame;
  m.MscMaxFrame = m.MscTBlkSz = m.MscRBlkSz = maxFrame;
  m.MscTBufCap = uint32_t(maxFrame) * info().txBuffers;
  // Buffers not set aside for transmit count as receive capacity. With maxFrame 1514, 64 buffers
  // in total and 16 for transmit this gives 1514 * 48 = 72672, which is why the product is formed
  // in 32 bits.
  m.MscRBufCap = uint32_t(maxFrame) * uint16_t(info().totalBuffers - info().txBuffers);
  memset(g.intFrame, 0, sizeof g.intFrame);
  g.intFrame[12] = 0xC0;
  g.ignoreStatus = !g.statusMaskGiven;
  memset(m.MscType, 0, sizeof m.MscType);
  memcpy(m.MscType, kMacType, sizeof kMacType);
  m.MscInterrupt = info().irq;
  m.MscCurrFncAdr = 0;
  m.MscLinkSpd = info().linkSpeed;

  rt::FarPtr theirs(a.Param1.seg, a.Param1.off);
  const FarAddr ldp = FarAddr::from_u32(rt::far_read32(theirs + offsetof(common::CommChar, CcLDp)));
  const uint16_t ds = rt::far_read16(theirs + offsetof(common::CommChar, CcDataSeg));
  rt::far_write32(rt::FarPtr(a.Param2.seg, a.Param2.off), port::data_addr(&g_cc).to_u32());
  // The protocol's lower dispatch table is copied here, and its data segment kept, before the
  // client is opened, because callbacks may come as soon as the open succeeds.
  rt::far_copy_in(&g.lower, rt::FarPtr(ldp.seg, ldp.off), sizeof g.lower);
  g.protDS = ds;

  dli0(Dli::Lock);
  g.client.flags = kClientFlags;
  // The first try is without Share; if it is refused, a second try adds the flag. Should both
  // fail, the flags go back to the plain set so that a later bind starts the same way.
  if (open_client() != 0) {
    g.client.flags |= DliClientFlag::Share;
    if (open_client() != 0) {
      g.client.flags = kClientFlags;
      dli0(Dli::Unlock);  // a refused open keeps the DLI unlocked
      return common::CONFIGURATION_FAILURE;
    }
  }
  // The status bits are set last, so a bind that failed at an earlier step can be tried again.
  g_mss.MssStatus |= common::MssStatusBit::Bound | common::MssStatusBit::Open;
  return common::SUCCESS;
}

uint16_t unbind() {
  if (!(g_mss.MssStatus & common::MssStatusBit::Bound)) return common::GENERAL_FAILURE;
  close_clients();
  g_mss.MssStatus &= ~common::MssStatusBit::Bound;
  dli0(Dli::Unlock);
  return common::SUCCESS;
}

// ---- general requests ----

uint16_t set_station_address(FarAddr p) {
  uint8_t addr[6];
  rt::far_copy_in(addr, rt::FarPtr(p.seg, p.off), 6);
  // A group address cannot be a station address. An address equal to the current one succeeds
  // without closing the client, so no frames are lost for it.
  if (group(addr)) return common::INVALID_PARAMETER;
  if (memcmp(addr, g_msc.msc.MscCurrStnAdr, 6) == 0) return common::SUCCESS;
  close_clients();
  const uint16_t r = dli_ptr(Dli::SetStation, 0, addr);
  // The client is opened again even when the DLI refused the address, so that the protocol keeps
  // receiving under the old one. The table takes the new address only when both steps succeeded.
  const bool reopened = reopen_clients();
  if (reopened) readd_multicast();  // the multicast list stays at the DLI whatever the answer
  if (r != 0) return common::INVALID_FUNCTION;
  if (!reopened) return common::OUT_OF_RESOURCE;
  memcpy(g_msc.msc.MscCurrStnAdr, addr, 6);
  return common::SUCCESS;
}

uint16_t set_packet_filter(uint16_t filter) {
  using namespace common::MssFilterBit;
  if (filter & ~uint16_t(DirectedMulticast | Broadcast | Promiscuous)) return common::INVALID_PARAMETER;
  // The exclusive-or is nonzero only when the promiscuous bit changes. Changes to the other bits
  // need no reopen and just go into MssFilter, which the transmit path reads for its loopback
  // decision.
  if ((filter ^ g_mss.MssFilter) & Promiscuous) {
    close_clients();
    // Share is carried over: if the client had to be opened with it before, dropping it could get
    // the new open refused.
    g.client.flags = uint16_t((g.client.flags & DliClientFlag::Share) |
                              ((filter & Promiscuous) ? kClientFlagsPromiscuous : kClientFlags));
    if (!reopen_clients()) return common::OUT_OF_RESOURCE;
    readd_multicast();
  }
  g_mss.MssFilter = filter;
  return common::SUCCESS;
}

uint16_t add_multicast(FarAddr p) {
  uint8_t addr[6];
  rt::far_copy_in(addr, rt::FarPtr(p.seg, p.off), 6);
  if (!group(addr)) return common::INVALID_PARAMETER;
  if (g_mcb.McbCnt >= g_mcb.McbMax) return common::INVALID_FUNCTION;
  if (mc_find(addr) < g_mcb.McbCnt) return common::INVALID_PARAMETER;
  // The entry is written just past the counted ones and becomes part of the list only when McbCnt
  // is raised, so a refusal by the DLI needs no clean-up.
  uint8_t* e = g_mcb.McbAddrs[g_mcb.McbCnt].Addr;
  memset(e, 0, sizeof g_mcb.McbAddrs[0].Addr);
  memcpy(e, addr, 6);
  // The address is stored twice, at offsets 0 and 6. The second copy is the one whose pointer goes
  // to the DLI, here and in delete_multicast() and readd_multicast().
  memcpy(e + 6, addr, 6);
  if (g.handle) {
    // Handed to the DLI also while promiscuous, so that the list there is
    // always ours and a delete finds it.
    const uint16_t r = dli_ptr(Dli::AddMulticast, g.handle, e + 6);
    if (r == 0x08) return common::INVALID_FUNCTION;
    if (r == 0x0D) return common::INVALID_PARAMETER;
    if (r != 0 && r != 0x05) return common::GENERAL_FAILURE;
  }
  ++g_mcb.McbCnt;
  return common::SUCCESS;
}

uint16_t delete_multicast(FarAddr p) {
  uint8_t addr[6];
  rt::far_copy_in(addr, rt::FarPtr(p.seg, p.off), 6);
  const uint16_t i = mc_find(addr);
  if (i >= g_mcb.McbCnt) return common::INVALID_PARAMETER;
  if (g.handle) {
    const uint16_t r = dli_ptr(Dli::DeleteMulticast, g.handle, g_mcb.McbAddrs[i].Addr + 6);
    // Answer 5 is accepted like success, so the table entry is still removed; other errors keep
    // it.
    if (r != 0 && r != 0x05) return common::INVALID_PARAMETER;
  }
  ndis::mcast::remove_at(g_mcb, i);
  return common::SUCCESS;
}

uint16_t clear_statistics() {
  const uint16_t flags = rt::save_flags();
  // Interrupts stay off so that the counters are cleared as one set, with no count made in
  // between.
  rt::cli();
  g_mss.MssFR = g_mss.MssRFCRC = g_mss.MssFRMC = g_mss.MssFRBC = 0;
  g_mss.MssFS = g_mss.MssFSMC = g_mss.MssFSBC = 0;
  g_mss.MssClearDT = 0;
  rt::restore_flags(flags);
  return common::SUCCESS;
}

uint16_t interrupt_request() {
  // reset() sets intCount to 20, so the first 20 requests are only counted down and answered with
  // success; from the 21st on the code below runs.
  if (g.intCount) {
    --g.intCount;
    g.intIdle = 0;
    return common::SUCCESS;
  }
  const uint16_t flags = rt::save_flags();
  rt::cli();
  // intIdle is read and cleared with interrupts off. Until something sets it again, further
  // requests succeed without sending another frame.
  const uint8_t wasIdle = g.intIdle;
  g.intIdle = 0;
  uint16_t r = common::SUCCESS;
  // The DLI is polled only when the first two tests pass. FFFFh is the answer that bind() takes as
  // not pollable; in that case the prepared intFrame is sent instead.
  if (wasIdle && !g.icOwed && dli0(Dli::Poll) == 0xFFFF) {
    port::DliCall c;
    c.ax = Dli::GetTxBuffer;
    c.dx = g.handle;
    if (port::dli(c) != 0 || !c.desc) {
      r = common::OUT_OF_RESOURCE;
    } else {
      FrameDesc* d = c.desc;
      d->dataOffset = 0;
      rt::far_copy_out(rt::FarPtr(d->data.seg, d->data.off), g.intFrame, sizeof g.intFrame);
      d->length = sizeof g.intFrame;
      port::DliCall s;
      s.ax = Dli::SendGiveBack;
      s.ptr = d;
      port::dli(s);
    }
  }
  rt::restore_flags(flags);
  return r;
}

}  // namespace

void close_clients() {
  const uint16_t flags = rt::save_flags();
  rt::cli();
  // Frames that wait for this client go back to the DLI first.
  while (g.pendCount) {
    FrameDesc* d = g.pending[g.pendHead];
    g.pendHead = uint8_t((g.pendHead + 1) % kPendingMax);
    --g.pendCount;
    dli_ptr(Dli::PassOn, 0, d);
  }
  g.pendClients = 0;
  if (g.handle) {
    port::DliCall c;
    c.ax = Dli::Close;
    c.bx = g.handle;
    port::dli(c);
    g.handle = 0;
  }
  rt::restore_flags(flags);
}

bool reopen_clients() {
  bool ok = open_client() == 0;
  if (!ok) {
    // Share stays set in the client block after this retry, so later reopens begin with it until
    // bind() sets the flags anew.
    g.client.flags |= DliClientFlag::Share;
    ok = open_client() == 0;
  }
  // Closing dropped our wait for a transmit buffer at the DLI: frames that
  // wait in the transmit queue are tried again rather than left behind.
  if (ok && g.qFree < kQueueSlots) resume_queued_transmits();
  return ok;
}

void readd_multicast() {
  if (!g.handle) return;
  for (uint16_t i = 0; i < g_mcb.McbCnt; ++i) dli_ptr(Dli::AddMulticast, g.handle, g_mcb.McbAddrs[i].Addr + 6);
}

uint16_t system_request(const common::SystemRequestArgs& a) {
  switch (a.Opcode) {
    case common::SystemRequestOp::Bind: return bind(a);
    case common::SystemRequestOp::Unbind: return unbind();
    case common::SystemRequestOp::InitiateBind:
    case common::SystemRequestOp::InitiatePrebind:
    case common::SystemRequestOp::InitiateUnbind: return common::NOT_SUPPORTED;
    default: return common::INVALID_FUNCTION;
  }
}

uint16_t general_requests(const common::GeneralRequestsArgs& a) {
  namespace op = common::GeneralRequestOp;
  // An opcode outside 1 to generalCount is an invalid function; one inside the range without a
  // case below is reported as not supported.
  if (a.Opcode < 1 || a.Opcode > g.generalCount) return common::INVALID_FUNCTION;
  switch (a.Opcode) {
    case op::SetStationAddress: return set_station_address(a.Param2);
    case op::SetPacketFilter: return set_packet_filter(a.Param1);
    case op::AddMulticastAddress: return add_multicast(a.Param2);
    case op::DeleteMulticastAddress: return delete_multicast(a.Param2);
    case op::UpdateStatistics: return common::SUCCESS;
    case op::ClearStatistics: return clear_statistics();
    case op::Interrupt: return interrupt_request();
    case op::SetLookAhead: return common::SUCCESS;
    default: return common::NOT_SUPPORTED;
  }
}

// Must run before the tables are registered or a request comes in, since it wipes g and the
// tables. Everything in g not set here starts at zero: no handle, no pending frames, no bound
// protocol.
RT_INIT void reset(const Settings& s, uint8_t topology) {
  memset(&g, 0, sizeof g);
  g.fix = s.fix;
  g.feedback = s.feedback;
  g.statusMaskGiven = s.ring_mask_given;
  g.ringMask = s.ring_mask;
  g.haveNetaddr = s.have_netaddr;
  memcpy(g.netaddr, s.netaddr, 6);
  g.topology = topology;
  g.queueing = (s.fix & 2) != 0;
  const bool rev2 = s.ndis_minor == 2;
  g.generalCount = rev2 ? 16 : 14;
  g.intIdle = 1;
  g.intCount = 20;
  // With queueing, a wait of 0 ticks makes get_buffer() give up after one round at most; without
  // it, the wait ends when the tick count moves. txWaitRounds bounds the loop if the ticks stand
  // still.
  g.txWaitTicks = g.queueing ? 0 : 1;
  g.txWaitRounds = 0x10000;
  g.qFree = kQueueSlots;
  // Links the slots into a ring: each points to the following one and the last back to slot 0.
  for (uint8_t i = 0; i < kQueueSlots; ++i) g.slots[i].next = uint16_t((i + 1) % kQueueSlots);
  g.icLimit = (s.fix & 1) ? 1 : 100;

  g.client.type = 0xFFFF;
  g.client.flags = kClientFlags;
  g.client.receive = port::code_addr(upper_rx_callback);
  g.client.feedback = port::code_addr(upper_feedback_callback);
  g.client.event = port::code_addr(upper_event_callback);
  g.client.desc = port::data_addr(kDescription);

  // Tables.
  char name[16];
  memcpy(name, g_cc.CcName, sizeof name);  // the load road may have written it
  memset(&g_cc, 0, sizeof g_cc);
  memcpy(g_cc.CcName, name, sizeof name);
  g_cc.CcSize = sizeof g_cc;
  g_cc.CcLvl = rev2 ? 0x0202 : 0x0002;
  g_cc.CcSpLvl = 0;
  g_cc.CcMjrVer = 0x08;
  g_cc.CcMnrVer = 0x14;
  g_cc.CcBindFnc = 1;
  g_cc.CcUPLevel = 1;
  g_cc.CcUIType = 1;
  g_cc.CcLPLevel = 0;
  g_cc.CcLIType = 1;
  g_cc.CcDataSeg = port::data_addr(&g_cc).seg;
  g_cc.CcSysReq = port::code_addr(upper_sysreq);
  g_cc.CcSCp = port::data_addr(&g_msc);
  g_cc.CcSSp = port::data_addr(&g_mss);
  g_cc.CcUDp = port::data_addr(&g_mud);

  memset(&g_msc, 0, sizeof g_msc);
  common::MACSpecChar& m = g_msc.msc;
  m.MscSize = rev2 ? 100 : 96;
  memcpy(m.MscType, kMacType, sizeof kMacType);
  m.MscStnAdrSz = 6;
  m.MscMCp = port::data_addr(&g_mcb);
  m.MscService = 0x000090BB;
  m.MscMaxFrame = m.MscTBlkSz = m.MscRBlkSz = kMaxFrameLen;
  m.MscVenAdaptDesc = port::data_addr(kDescription);
  m.MscTxQDepth = g.queueing ? kQueueSlots : 1;
  m.MscMaxNumDataBlks = common::MAX_DATA_BLOCKS;

  // Counters that are not kept stay at all ones, which NDIS 2 readers take as not supported; the
  // ones the driver does count are zeroed below.
  memset(&g_mss, 0xFF, sizeof g_mss);
  g_mss.MssSize = sizeof g_mss;
  g_mss.MssStatus = common::MssStatusBit::FullyOperational;
  g_mss.MssFilter = 0;
  g_mss.MssM8Sp = FarAddr{};
  g_mss.MssFR = g_mss.MssRFCRC = g_mss.MssFRMC = g_mss.MssFRBC = 0;
  g_mss.MssFS = g_mss.MssFSMC = g_mss.MssFSBC = 0;

  g_mud.MudCCp = port::data_addr(&g_cc);
  g_mud.MudGReq = port::code_addr(upper_genreq);
  // The entry is chosen once here, so g.queueing must be settled before this and must not change
  // afterwards.
  g_mud.MudXmitChain = port::code_addr(g.queueing ? upper_qxmitchain : upper_xmitchain);
  g_mud.MudXferData = port::code_addr(upper_xferdata);
  g_mud.MudRcvRelease = port::code_addr(upper_rcvrelease);
  g_mud.MudIndOn = port::code_addr(upper_indon);
  g_mud.MudIndOff = port::code_addr(upper_indoff);

  memset(&g_mcb, 0, sizeof g_mcb);
  g_mcb.McbMax = 8;
}

}  // namespace qarnd::upper
