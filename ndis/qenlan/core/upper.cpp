// QENLAN resident part: SystemRequest and Bind, the general requests, the
// rings, TransmitChain, the receive path with its CRC check, TransferData,
// the adapter interrupt, and the chip's stop and re-initialisation with
// the timer's watchdogs.
#include <ndis/mcast.h>
#include <rt/far.h>
#include <rt/io.h>

#include "core/qenlan.h"

namespace qn {

using namespace x4x;

Tables t;
State g;

namespace {

struct Irq {
  uint16_t f;
  __attribute__((always_inline)) Irq() : f(rt::save_flags()) { rt::cli(); }
  __attribute__((always_inline)) ~Irq() { rt::restore_flags(f); }
};

// CSR7 while the chip works: the working value, with the transmit
// interrupt only while a frame waits behind the one in flight (its
// completion hands that frame over). A lone frame is retired by the next
// TransmitChain or the next interrupt; it raises none of its own. The
// interrupt service claims a transmit completion as its own only while
// the transmit interrupt was enabled since its last run (tiArmed).
void write_working7() {
  uint32_t v = g.csr7;
  if (g.inFlight < 2) v &= ~CSR5_TI;
  else if (v) g.tiArmed = 1;
  set_csr(CSR7, v);
}

uint8_t next_tx(uint8_t i) { return uint8_t(i + 1 == kTxCount ? 0 : i + 1); }
uint8_t next_rx(uint8_t i) { return uint8_t(i + 1 == kRxCount ? 0 : i + 1); }
uint32_t phys(const void* p) { return g.poolPhys + uint32_t(static_cast<const uint8_t*>(p) - g.pool); }
void copy_in(void* dst, FarAddr src, uint16_t n) { rt::far_copy_in(dst, rt::FarPtr(src.seg, src.off), n); }

bool all_ones(const uint8_t* a) {
  for (int i = 0; i < 6; ++i)
    if (a[i] != 0xFF) return false;
  return true;
}

void BuildRings() {
  uint8_t* p = g.pool;
  for (uint16_t i = 0; i < kPoolSize; ++i) p[i] = 0;
  g.txEnabled = 0;
  g.tx = reinterpret_cast<Desc*>(p + kTxCount * kTxBuffer);
  for (uint8_t i = 0; i < kTxCount; ++i) {
    Desc& d = g.tx[i];
    d.d.control = TDES1_TCH;
    g.txBuf[i] = p + i * kTxBuffer;
    d.bufferOff = uint16_t(uintptr_t(p + i * kTxBuffer));
    d.d.buffer = phys(p + i * kTxBuffer);
    d.d.next = phys(&g.tx[next_tx(i)]);
    d.nextOff = uint16_t(uintptr_t(&g.tx[next_tx(i)]));
  }
  g.txNext = g.txOldest = 0;
  uint8_t* r = p + kTxArea;
  g.rx = reinterpret_cast<Desc*>(r + kRxCount * kRxBuffer);
  for (uint8_t i = 0; i < kRxCount; ++i) {
    Desc& d = g.rx[i];
    d.d.status = DES0_OWN;
    d.d.control = 0x01000600u;
    g.rxBuf[i] = r + i * kRxBuffer;
    d.bufferOff = uint16_t(uintptr_t(r + i * kRxBuffer));
    d.d.buffer = phys(r + i * kRxBuffer);
    d.d.next = phys(&g.rx[next_rx(i)]);
    d.nextOff = uint16_t(uintptr_t(&g.rx[next_rx(i)]));
  }
  g.rxCur = 0;
  g.rxOn = 0;
  // The far addresses every indication passes (they never move).
  g.indicateFar = FarOf(&g.indicate);
  for (uint8_t i = 0; i < kRxCount; ++i) g.rxFar[i] = FarOf(g.rxBuf[i]);
}

void TransmitterOff() {
  g.txEnabled = 0;
  g_chip.csr6 &= ~CSR6_ST;
  WriteCsr6();
}
void TransmitterOn() {
  g.txEnabled = 1;
  set_csr(CSR4, phys(&g.tx[0]));
  g.csr7 |= 0x00010001u;
  write_working7();
  g.txNext = 0;
}
void ReceiverOff() {
  g.rxOn = 0;
  g_chip.csr6 &= ~CSR6_SR;
  WriteCsr6();
  g.csr7 &= ~CSR5_RI;
  write_working7();
}
void ReceiverOn() {
  g.rxOn = 1;
  set_csr(CSR3, phys(&g.rx[0]));
  g.csr7 |= 0x00010040u;
  write_working7();
  (void)csr(CSR8);
  g_chip.csr6 = (g_chip.csr6 | CSR6_SR) & ~(CSR6_PM | CSR6_PR);
  if (t.mss.MssFilter & common::MssFilterBit::Promiscuous) g_chip.csr6 |= CSR6_PR;
  WriteCsr6();
}

}  // namespace

void StopChip() {
  g.csr7 = 0;
  g.tiArmed = 0;
  StopRegisters();
  g.resetPending = 1;
  TransmitterOff();
  for (uint8_t i = 0; i < kTxCount; ++i) g.tx[i].d.status = 0;
  g.txNext = g.txOldest = 0;
  g.inFlight = 0;
  g.txWatch = 0;
  ReceiverOff();
  for (uint8_t i = 0; i < kRxCount; ++i) g.rx[i].d.status = DES0_OWN;
  g.rxCur = 0;
}

static void StartNextTransmit() {
  Irq i;
  set_csr(CSR5, CSR5_TU);
  g.tx[g.txOldest].d.status = DES0_OWN;
  g.txWatch = 1;
  set_csr(CSR1, 1);
}

// Interrupts are off on return.
bool ReinitializeChip() {
  rt::cli();
  StopChip();
  TransmitterOn();
  Desc& d = g.tx[g.txNext];
  BuildSetupFrame(g.txBuf[g.txNext], t.msc.MscCurrStnAdr, reinterpret_cast<const uint8_t(*)[16]>(t.mcb.McbAddrs),
                  uint8_t(t.mcb.McbCnt));
  d.d.control = (d.d.control & TDES1_TCH) | TDES1_SET | kSetupFrameSize;
  d.d.status = DES0_OWN;
  g_chip.csr6 |= CSR6_ST;
  WriteCsr6();
  set_csr(CSR1, 1);
  g.txNext = g.txOldest = next_tx(g.txNext);
  uint16_t n = 0;
  while ((d.d.status & DES0_OWN) && n < 65535) ++n;
  if (d.d.status & DES0_OWN) return false;
  g.csr7 = kCsr7Working;
  if (t.mss.MssFilter) ReceiverOn();
  write_working7();
  return true;
}

static void ReportBind() {
  Say("Qen Q910X Binded Result :");
  if (g_chip.media == MEDIA_HOMEPNA) {
    Say("1Mbs HomePNA\r\n");
    return;
  }
  Say(g_chip.lineSpeed == 100 ? "100BASE_TX " : "10BASE_T ");
  Say(g_chip.media == MEDIA_FULL ? "Full-Duplex\r\n" : "Half-Duplex\r\n");
}

uint16_t SystemRequest(const common::SystemRequestArgs& a) {
  if (a.Opcode > 5) return common::INVALID_FUNCTION;
  if (a.Opcode != common::SystemRequestOp::Bind) return common::INVALID_FUNCTION;
  Irq i;
  if (!(t.mss.MssStatus & 7)) return common::DRIVER_NOT_INITIALIZED;
  if (t.mss.MssStatus & common::MssStatusBit::Bound) return common::INVALID_FUNCTION;
  HookAdapterIrq();
  BuildRings();
  uint8_t station[6];
  if (StartChip(station, Say) != Start::Ok) {
    // A serial ROM whose check word fails: the board is refused.
    StopChip();
    UnhookAdapterIrq();
    return common::INITIALIZATION_FAILED;
  }
  for (int k = 0; k < 6; ++k) t.msc.MscPermStnAdr[k] = t.msc.MscCurrStnAdr[k] = station[k];
  StopChip();
  if (!g.timerHooked) HookTimerTick();
  ReportBind();
  t.mcb.McbCnt = 0;
  t.mss.MssStatus |= common::MssStatusBit::Bound;
  FarAddr self = FarOf(&t.cc);
  rt::far_write32(rt::FarPtr(a.Param2.seg, a.Param2.off), uint32_t(self.seg) << 16 | self.off);
  common::CommChar prot;
  copy_in(&prot, a.Param1, sizeof prot);
  copy_in(&g.lower, prot.CcLDp, sizeof g.lower);
  g.protDS = prot.CcDataSeg;
  return common::SUCCESS;
}

static uint16_t reinit_if_open() {
  if (!(t.mss.MssStatus & common::MssStatusBit::Open)) return common::SUCCESS;
  uint16_t f = rt::save_flags();
  bool ok = ReinitializeChip();
  rt::restore_flags(f);
  return ok ? common::SUCCESS : common::GENERAL_FAILURE;
}

uint16_t GeneralRequests(const common::GeneralRequestsArgs& a) {
  using namespace common::GeneralRequestOp;
  Irq i;
  if (!(t.mss.MssStatus & common::MssStatusBit::Bound)) return common::GENERAL_FAILURE;
  if (a.Opcode > 14) return common::INVALID_FUNCTION;
  bool open = t.mss.MssStatus & common::MssStatusBit::Open;
  switch (a.Opcode) {
    case SetStationAddress:
      if (open) return common::GENERAL_FAILURE;
      copy_in(t.msc.MscCurrStnAdr, a.Param2, 6);
      return common::SUCCESS;
    case OpenAdapter:
      if (open) return common::INVALID_FUNCTION;
      if (!ReinitializeChip()) return common::GENERAL_FAILURE;
      t.mss.MssStatus |= common::MssStatusBit::Open;
      UnmaskIrq();
      return common::SUCCESS;
    case CloseAdapter:
      if (!open) return common::INVALID_FUNCTION;
      StopChip();
      t.mcb.McbCnt = 0;
      for (auto& e : t.mcb.McbAddrs) e = common::MCastEntry{};
      t.mss.MssStatus &= ~common::MssStatusBit::Open;
      return common::SUCCESS;
    case SetPacketFilter:
      if (a.Param1 > 7) return common::INVALID_PARAMETER;
      t.mss.MssFilter = a.Param1;
      return reinit_if_open();
    case AddMulticastAddress: {
      uint8_t addr[6];
      copy_in(addr, a.Param2, 6);
      if (!(addr[0] & 1)) return common::INVALID_PARAMETER;
      if (t.mcb.McbCnt >= kMcbMax) return common::INVALID_FUNCTION;
      if (ndis::mcast::find(t.mcb, addr) >= 0) return common::INVALID_PARAMETER;
      ndis::mcast::append(t.mcb, addr);
      return reinit_if_open();
    }
    case DeleteMulticastAddress: {
      uint8_t addr[6];
      copy_in(addr, a.Param2, 6);
      int at = ndis::mcast::find(t.mcb, addr);
      if (at < 0) return common::INVALID_PARAMETER;
      ndis::mcast::remove_at_moving_last(t.mcb, uint16_t(at));
      return reinit_if_open();
    }
    case UpdateStatistics:
      return common::SUCCESS;
    case ClearStatistics: {
      common::MACSpecStat& s = t.mss;
      s.MssFR = s.MssRFCRC = s.MssFRByt = s.MssRFLack = s.MssFRMC = s.MssFRBC = s.MssRFHW = 0;
      s.MssFS = s.MssFSByt = s.MssFSMC = s.MssFSBC = s.MssSFTime = s.MssSFHW = 0;
      return common::SUCCESS;
    }
    case SetLookAhead:
      if (a.Param1 > 256) return common::INVALID_PARAMETER;
      if (!g.lookSet || a.Param1 > g.lookahead) g.lookahead = a.Param1;
      g.lookSet = 1;
      return common::SUCCESS;
    default:
      return common::NOT_SUPPORTED;
  }
}

// Retires the oldest frame when the chip is done with it, and hands the
// next one over.
static void TransmitDone() {
  if (g.inFlight && !(g.tx[g.txOldest].d.status & DES0_OWN)) {
    g.txWatch = 0;
    --g.inFlight;
    g.txOldest = next_tx(g.txOldest);
    if (g.inFlight) StartNextTransmit();
  }
}

// A frame now waits behind the one in flight: that one's completion is to
// hand it over. With the transmit interrupt on already (since the service
// last ran) that is in hand. Otherwise, the interrupt being off, a
// completion from before was served already and its status goes; if the
// frame in flight has gone meanwhile the waiting one goes now, else the
// transmit interrupt is turned on (by the interrupt service at its end
// when it runs, by IndicationOn while indications are off).
static void QueueBehind() {
  if (g.tiArmed) return;
  set_csr(CSR5, CSR5_TI);
  if (!(g.tx[g.txOldest].d.status & DES0_OWN)) {
    TransmitDone();
    return;
  }
  if (!g.isrBusy && !g.indOff) write_working7();
}

uint16_t TransmitChain(const common::TransmitChainArgs& a) {
  Irq i;
  if (g.txEnabled != 1) return common::INVALID_FUNCTION;
  TransmitDone();
  if (g.inFlight == kTxCount || (g.tx[g.txNext].d.status & DES0_OWN)) return common::OUT_OF_RESOURCE;
  Desc& d = g.tx[g.txNext];
  const uint32_t st = d.d.status;
  if (st & TDES0_ES) {
    if (st & TDES0_EC) ++t.m8.Counter[common::M8023::ExcessiveCollisions];
    else if (st & TDES0_CC) ++t.m8.Counter[common::M8023::MultipleCollisions];
    if (st & TDES0_DE) ++t.m8.Counter[common::M8023::Deferred];
    if (st & TDES0_LC) ++t.m8.Counter[common::M8023::LateCollisions];
    if (st & TDES0_LO) ++t.m8.Counter[common::M8023::CarrierLost];
  }
  // The descriptor: its head, then its blocks only (it ends there).
  common::TxBufDesc desc;
  const rt::FarPtr dp(a.TxBufDescPtr.seg, a.TxBufDescPtr.off);
  const uint16_t count = rt::far_read16(dp + 6);
  if (count > common::MAX_DATA_BLOCKS) return common::INVALID_PARAMETER;
  rt::far_copy_in(&desc, dp, uint16_t(8 + 8 * count));
  if (desc.TxImmedLen > common::MAX_IMMED_LEN) return common::INVALID_PARAMETER;
  if (desc.TxImmedLen == 0 && count == 0) return common::INVALID_PARAMETER;
  uint8_t* p = g.txBuf[g.txNext];
  uint16_t len = desc.TxImmedLen;
  if (len) copy_in(p, desc.TxImmedPtr, len);
  for (uint16_t b = 0; b < count; ++b) {
    const uint16_t n = desc.TxDataBlk[b].TxDataLen;
    if (uint32_t(len) + n > kMaxFrame) return common::INVALID_PARAMETER;
    if (n) copy_in(p + len, desc.TxDataBlk[b].TxDataPtr, n);
    len = uint16_t(len + n);
  }
  if (len == 0) return common::INVALID_PARAMETER;
  d.d.status = 0;
  d.d.control = (d.d.control & TDES1_TCH) | TDES1_IC | TDES1_LS | TDES1_FS | len;
  ++t.mss.MssFS;
  t.mss.MssFSByt += len;
  if (p[0] & 1) {
    ++t.mss.MssFSMC;
    if (all_ones(p)) ++t.mss.MssFSBC;
  }
  g.txNext = next_tx(g.txNext);
  if (++g.inFlight == 1) StartNextTransmit();
  else QueueBehind();
  return common::SUCCESS;
}

__attribute__((always_inline)) static inline void give_back() {
  Irq i;
  g.rx[g.rxCur].d.status = DES0_OWN;
  g.rxCur = next_rx(g.rxCur);
}

static void ReceiveFrames() {
  {
    Irq i;
    if (g.rxBusy) return;
    g.rxBusy = 1;
    if (g.indOff) {
      g.rxBusy = 0;
      return;
    }
  }
  g.completeDue = 0;
  while (!(g.rx[g.rxCur].d.status & DES0_OWN)) {
    Desc& d = g.rx[g.rxCur];
    uint32_t st = d.d.status;
    uint16_t field = uint16_t((st >> 16) & 0x7FFF);
    if (!(st & RDES0_LS) || field == 0x7FFF) {
      g.rxWatch = 0;
      ReinitializeChip();
      rt::sti();
      break;
    }
    g.rxWatch = 1;
    if (st & RDES0_ES) {
      if (st & RDES0_CE) ++t.mss.MssRFCRC;
      give_back();
      continue;
    }
    const uint8_t* f = g.rxBuf[g.rxCur];
    ++t.mss.MssFR;
    if (f[0] & 1) {
      ++t.mss.MssFRMC;
      if (all_ones(f)) ++t.mss.MssFRBC;
    }
    ++g.indOff;
    g.indicate = common::INDICATE_KEEP_ON;
    ++g.completeDue;
    uint16_t len = field >= 4 ? uint16_t(field - 4) : 0;
    t.mss.MssFRByt += len;
    // The FCS behind the frame, little-endian as the CRC: read only when
    // the length the chip reported lies inside the buffer.
    uint32_t fcs = 0;
    if (len <= kMaxFrame) __builtin_memcpy(&fcs, f + len, 4);
    if (len > kMaxFrame || Crc32Frame(f, len) != fcs) {
      give_back();
      --g.indOff;
      continue;
    }
    common::ReceiveLookaheadArgs la;  // every field set
    la.ProtDS = g.protDS;
    la.Indicate = g.indicateFar;
    la.Buffer = g.rxFar[g.rxCur];
    la.BytesAvail = len > g.lookahead ? len : g.lookahead;
    la.FrameSize = len;
    la.MACID = t.cc.CcModuleID;
    rt::sti();
    Upcall(g.lower.PldRcvLkAhead, &la, sizeof la);
    give_back();
    rt::cli();
    if (g.indicate) {
      --g.indOff;
      rt::sti();
      continue;
    }
    rt::sti();
    break;
  }
  g.rxBusy = 0;
}

uint16_t TransferData(const common::TransferDataArgs& a) {
  Irq i;
  rt::FarPtr copied(a.BytesCopied.seg, a.BytesCopied.off);
  common::TDBufDesc desc;
  copy_in(&desc, a.TDBufDescPtr, sizeof desc);
  const Desc& d = g.rx[g.rxCur];
  uint16_t field = uint16_t((d.d.status >> 16) & 0x7FFF);
  uint16_t len = field >= 4 ? uint16_t(field - 4) : 0;
  if (len > kMaxFrame) len = kMaxFrame;
  if (desc.TDDataCount == 0 || desc.TDDataCount > common::MAX_DATA_BLOCKS) {
    rt::far_write16(copied, 0);
    return common::INVALID_PARAMETER;
  }
  uint16_t left = a.FrameOffset < len ? uint16_t(len - a.FrameOffset) : 0;
  const uint8_t* src = g.rxBuf[g.rxCur] + (a.FrameOffset < len ? a.FrameOffset : len);
  uint16_t done = 0;
  for (uint16_t b = 0; b < desc.TDDataCount && left; ++b) {
    uint16_t n = desc.TDDataBlk[b].TDDataLen;
    if (n == 0) continue;
    if (n > left) n = left;
    rt::far_copy_out(rt::FarPtr(desc.TDDataBlk[b].TDDataPtr.seg, desc.TDDataBlk[b].TDDataPtr.off), src, n);
    src += n;
    left = uint16_t(left - n);
    done = uint16_t(done + n);
  }
  rt::far_write16(copied, done);
  return common::SUCCESS;
}

uint16_t IndicationOff() {
  Irq i;
  ++g.indOff;
  set_csr(CSR7, 0);
  return common::SUCCESS;
}

uint16_t IndicationOn() {
  Irq i;
  if (g.indOff) --g.indOff;
  if (g.indOff == 0 && !g.isrBusy) write_working7();
  return common::SUCCESS;
}

bool AdapterIsr() {
  if (!g.tx) return true;
  if (g.isrBusy) return true;
  g.isrBusy = 1;
  set_csr(CSR7, 0);
  uint32_t st = csr(CSR5);
  g.status = st;
  if (!(st & (g.tiArmed ? 0x00018041u : 0x00018040u))) {
    bool mine = g.resetPending;
    if (mine) {
      set_csr(CSR5, st & ~CSR5_TU);
      g.resetPending = 0;
      ndis::irq::eoi(g.irq);
    }
    write_working7();
    g.isrBusy = 0;
    return !mine;  // an interrupt of another device on a shared line goes on
  }
  set_csr(CSR5, st & ~CSR5_TU);
  ndis::irq::eoi(g.irq);
  if (st & CSR5_TI) TransmitDone();
  if (st & CSR5_RI) {
    ++g.rxInts;
    rt::sti();
    ReceiveFrames();
  }
  if (g.completeDue) {
    g.completeDue = 0;
    common::IndicationCompleteArgs ic{g.protDS, t.cc.CcModuleID};
    Upcall(g.lower.PldIndComplete, &ic, sizeof ic);
  }
  rt::cli();
  g.isrBusy = 0;
  g.tiArmed = 0;
  if (g.indOff) set_csr(CSR7, 0);
  else write_working7();
  return false;
}

// The timer's work (every tick, interrupts enabled, not re-entered). The
// watchdogs keep away while the interrupt path or a receive is busy and
// while the adapter is closed; frames held back by IndicationOff wait.
void TimerWork() {
  RemoteCommandTick();
  if (g.tickDiv < 6) ++g.tickDiv;
  else {
    MonitorMedia();
    g.tickDiv = 0;
  }
  if (!(t.mss.MssStatus & common::MssStatusBit::Open) || g.isrBusy || g.rxBusy) return;
  uint16_t f = rt::save_flags();
  if (g.txWatch) {
    ++g.txWatch;
    if (csr(CSR5) & CSR5_TU) {
      set_csr(CSR5, CSR5_TU);
      g.txWatch = 0;
    } else if (g.txWatch > 20) {
      g.txWatch = 0;
      ReinitializeChip();
      rt::restore_flags(f);
    }
  }
  rt::cli();
  bool missed = g.rxInts == 0 && csr(CSR8) != 0;
  g.rxInts = 0;
  rt::restore_flags(f);
  if (missed && !g.indOff) {
    ReinitializeChip();
    rt::restore_flags(f);
  }
  bool waiting = !(g.rx[g.rxCur].d.status & DES0_OWN);
  if (waiting && !g.indOff) {
    // Frames that waited for IndicationOn go up now.
    g.isrBusy = 1;
    ReceiveFrames();
    if (g.completeDue) {
      g.completeDue = 0;
      common::IndicationCompleteArgs ic{g.protDS, t.cc.CcModuleID};
      Upcall(g.lower.PldIndComplete, &ic, sizeof ic);
    }
    g.isrBusy = 0;
    g.rxWatch = 0;
    // A frame a protocol queued from the upcall waits for the transmit
    // interrupt (QueueBehind left it to us).
    rt::cli();
    if (g.inFlight > 1 && !g.tiArmed && !g.indOff) write_working7();
    rt::restore_flags(f);
  }
  if (g.rxWatch && !g.indOff) {
    if (++g.rxWatch > 20) g.rxWatch = 0;
  }
}

}  // namespace qn
