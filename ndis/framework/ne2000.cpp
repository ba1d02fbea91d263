// The NE2000-type chip layer of PORVD.DOS: a DP8390 register set, card
// memory reached by remote DMA through the data port, a receive ring of
// 256-byte pages and two transmit buffers on the card, one frame in
// transmission at a time, watched from the timer tick.
#include <rt/io.h>

#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/ne2000.h"
#include "framework/ne2000_layer.h"
#include "framework/port.h"

namespace fw::chip {

const Variant kVariant = {"PORVD", "VQL5000_NIF", "NETWORK", 2, 2, 1536, 256, false, 1};

}  // namespace fw::chip

namespace fw::ne {

Card card;

namespace {

using namespace common;

#define FW_INLINE __attribute__((always_inline)) inline

FW_INLINE uint16_t io(uint16_t reg) { return uint16_t(g.ioBase + reg); }
FW_INLINE void wr(uint16_t reg, uint8_t v) { rt::outb(io(reg), v); }
FW_INLINE uint8_t rd(uint16_t reg) { return rt::inb(io(reg)); }
// The same on an I/O base the caller keeps in a register (the paths run
// for every frame).
FW_INLINE void out(uint16_t base, uint16_t reg, uint8_t v) { rt::outb(uint16_t(base + reg), v); }
FW_INLINE uint8_t in(uint16_t base, uint16_t reg) { return rt::inb(uint16_t(base + reg)); }

// A stretch of register work the watchdog must not break into (a remote
// DMA, a page other than 0).
struct Busy {
  FW_INLINE Busy() { card.busy = uint8_t(card.busy + 1); }
  FW_INLINE ~Busy() { card.busy = uint8_t(card.busy - 1); }
};

// The card address by its bytes: a transmit buffer's is its page and 0.
FW_INLINE void remote_setup(uint16_t base, uint16_t count, uint8_t addrLo, uint8_t addrHi, uint8_t cmd) {
  out(base, REG_RBCR0, uint8_t(count));
  out(base, REG_RBCR1, uint8_t(count >> 8));
  out(base, REG_RSAR0, addrLo);
  out(base, REG_RSAR1, addrHi);
  out(base, REG_CR, cmd);
}
FW_INLINE void remote_setup(uint16_t base, uint16_t count, uint16_t addr, uint8_t cmd) {
  remote_setup(base, count, uint8_t(addr), uint8_t(addr >> 8), cmd);
}
FW_INLINE void remote_setup(uint16_t count, uint16_t addr, uint8_t cmd) { remote_setup(g.ioBase, count, addr, cmd); }

// On a word-wide card the count goes up to even and the odd byte of the
// last word is dropped (read) or padded (write).
FW_INLINE uint16_t dma_count(uint16_t n) { return card.wordWide ? uint16_t((n + 1) & ~1u) : n; }

FW_INLINE void dma_read(uint16_t base, uint16_t count, uint16_t addr, uint8_t* buf) {
  remote_setup(base, dma_count(count), addr, CR_REMOTE_READ);
  uint16_t port = uint16_t(base + REG_DATA);
  if (card.wordWide) {
    rt::insw(port, buf, uint16_t(count / 2));
    if (count & 1) buf[count - 1] = uint8_t(rt::inw(port));
  } else {
    rt::insb(port, buf, count);
  }
  in(base, REG_CR);
}

}  // namespace

void RemoteDmaRead(uint16_t count, uint16_t addr, uint8_t* buf) {
  Busy b;
  dma_read(g.ioBase, count, addr, buf);
}

void RemoteDmaWrite(uint16_t count, uint16_t addr, const uint8_t* buf) {
  Busy b;
  remote_setup(dma_count(count), addr, CR_REMOTE_WRITE);
  uint16_t port = io(REG_DATA);
  if (card.wordWide) {
    rt::outsw(port, buf, uint16_t(count / 2));
    if (count & 1) rt::outw(port, buf[count - 1]);
  } else {
    rt::outsb(port, buf, count);
  }
}

uint8_t CheckPresence() {
  wr(REG_CR, CR_STOP_ABORT);
  uint8_t v = rd(REG_CR);
  return v == 0x21 || v == 0x23 ? 0 : 2;
}

void ReadStationAddress() {
  uint8_t prom[32];
  card.wordWide = 0;
  RemoteDmaRead(32, 0, prom);
  card.promWordWide = prom[31] == kWordWideMark;
  uint8_t a[6];
  for (int i = 0; i < 6; ++i) a[i] = card.overrideGiven ? card.override[i] : prom[2 * i];
  for (int i = 0; i < 6; ++i) t.msc.MscPermStnAdr[i] = t.msc.MscCurrStnAdr[i] = a[i];
}

uint8_t TestBufferMemory() {
  static uint8_t chunk[256];
  static const uint8_t kPatterns[2] = {0x55, 0xAA};
  for (uint8_t pattern : kPatterns) {
    for (auto& c : chunk) c = pattern;
    for (uint16_t off = 0; off < kTestLength; off += sizeof chunk)
      RemoteDmaWrite(sizeof chunk, uint16_t(kTestStart + off), chunk);
    for (uint16_t off = 0; off < kTestLength; off += sizeof chunk) {
      RemoteDmaRead(sizeof chunk, uint16_t(kTestStart + off), chunk);
      for (uint8_t c : chunk)
        if (c != pattern) return 1;
    }
  }
  return 0;
}

uint8_t StartAdapter() {
  {
    Busy b;
    uint8_t r = rd(REG_RESET);
    for (uint16_t i = 0; i < card.resetWait; ++i) asm volatile("");
    wr(REG_RESET, r);
    for (uint16_t i = 0; i < card.resetWait; ++i) asm volatile("");
    card.wordWide = 0;
    card.ringStop = kRingStopByte;
    wr(REG_CR, CR_STOP);
    wr(REG_DCR, DCR_BYTE);
    wr(REG_RBCR0, 0);
    wr(REG_RBCR1, 0);
    wr(REG_RCR, 0);
    wr(REG_TCR, TCR_LOOPBACK);
    wr(REG_PSTART, kRingStart);
    wr(REG_PSTOP, kRingStopByte);
    wr(REG_BNRY, kRingStart);
    wr(REG_CR, CR_STOP | CR_PAGE1);
    wr(REG_CURR, kRingStart + 1);
    wr(REG_CR, CR_STOP);
  }
  ReadStationAddress();
  if (TestBufferMemory()) return 1;
  Busy b;
  wr(REG_CR, CR_STOP_ABORT);
  wr(REG_CR, CR_PAGE1 | CR_STOP_ABORT);
  for (int i = 0; i < 6; ++i) wr(uint16_t(REG_PAR0 + i), t.msc.MscCurrStnAdr[i]);
  for (int i = 0; i < 8; ++i) wr(uint16_t(REG_MAR0 + i), 0);
  wr(REG_CR, CR_PAGE0 | CR_STOP_ABORT);
  if (card.promWordWide) {
    card.wordWide = 1;
    card.ringStop = kRingStopWord;
    wr(REG_DCR, DCR_WORD);
    wr(REG_PSTOP, kRingStopWord);
  }
  return 0;
}

void ArmInterrupts() {
  wr(REG_ISR, 0xFF);
  wr(REG_IMR, IMR_DRIVER);
}

void SetupTransmitRecords() {
  card.tx[0] = TxRecord{kTxPage0, 0, 0};
  card.tx[1] = TxRecord{kTxPage1, 0, 0};
  card.nextFree = 0;
  card.inFlight = 0;
}

namespace {

FW_INLINE uint8_t prev_page(uint8_t p) { return p <= kRingStart ? uint8_t(card.ringStop - 1) : uint8_t(p - 1); }

// Inside the adapter interrupt (the watchdog stands aside while it is
// served, so no Busy is needed).
FW_INLINE uint8_t current_page(uint16_t base) {
  out(base, REG_CR, CR_PAGE1 | CR_START_ABORT);
  uint8_t c = in(base, REG_CURR);
  out(base, REG_CR, CR_PAGE0 | CR_START_ABORT);
  return c;
}

// A receive header is sound when its next page lies in the ring where the
// byte count says the frame ends, and the count is that of a frame.
bool header_sound(uint8_t at, const uint8_t h[4]) {
  uint16_t count = uint16_t(h[2] | h[3] << 8);
  uint8_t next = h[1];
  if (next < kRingStart || next >= card.ringStop) return false;
  if (count < 4 + kMinFrame || count > 4 + kMaxFrame + 4) return false;
  uint16_t pages = uint16_t((count + 255) >> 8);
  uint16_t expect = uint16_t(at + pages);
  if (expect >= card.ringStop) expect = uint16_t(expect - (card.ringStop - kRingStart));
  return next == expect;
}

// A frame is at least 60 bytes: the header and the frame's first 60 bytes
// lie in the frame's first page and come in one remote read.
constexpr uint16_t kFirstRead = 4 + kMinFrame;

// In the adapter interrupt only (see current_page).
void indicate_frame(uint16_t base) {
  out(base, REG_ISR, ISR_PRX);
  uint8_t at = card.nextPage;
  uint16_t start = uint16_t(at << 8);
  dma_read(base, kFirstRead, start, card.header);
  if (!header_sound(at, card.header)) {
    RecoverOverflow();
    return;
  }
  // The count covers the header, the frame and its FCS; the protocol gets
  // the frame alone.
  uint16_t len = uint16_t((card.header[2] | card.header[3] << 8) - 8);
  if (len > kMinFrame) {
    uint16_t rest = uint16_t(len - kMinFrame);
    uint16_t from = uint16_t(start + kFirstRead);
    uint16_t ringEnd = uint16_t(card.ringStop << 8);
    uint8_t* to = card.frame + kMinFrame;
    if (uint32_t(from) + rest > ringEnd) {
      uint16_t first = uint16_t(ringEnd - from);
      RemoteDmaRead(first, from, to);
      RemoteDmaRead(uint16_t(rest - first), uint16_t(kRingStart << 8), to + first);
    } else {
      RemoteDmaRead(rest, from, to);
    }
  }
  card.frameLen = len;
  uint8_t next = card.header[1];
  card.nextPage = next;
  out(base, REG_BNRY, prev_page(next));
  indicate_receive(card.frameFar, len, len);
}

}  // namespace

void RecoverOverflow() {
  uint16_t f = rt::save_flags();
  rt::cli();
  Busy b;
  wr(REG_CR, CR_STOP_ABORT);
  wr(REG_RBCR0, 0);
  wr(REG_RBCR1, 0);
  for (int i = 0; i < 200 && !(rd(REG_ISR) & ISR_RST); ++i) {
  }
  wr(REG_CR, CR_PAGE1 | CR_STOP_ABORT);
  uint8_t cur = rd(REG_CURR);
  wr(REG_CR, CR_PAGE0 | CR_STOP_ABORT);
  card.nextPage = cur;
  wr(REG_BNRY, prev_page(cur));
  wr(REG_ISR, ISR_PRX | ISR_OVW);
  wr(REG_TCR, TCR_RECOVER);
  wr(REG_CR, CR_START_ABORT);
  wr(REG_TCR, TCR_NORMAL);
  rt::restore_flags(f);
}

void ReceiveFrames() {
  if (t.mss.MssFilter == 0) {
    wr(REG_ISR, ISR_PRX);
    RecoverOverflow();
    return;
  }
  bool any = false;
  const uint16_t base = g.ioBase;
  for (unsigned n = 0; n < 64; ++n) {
    if (!may_indicate()) {
      out(base, REG_ISR, ISR_PRX);
      card.nextPage = current_page(base);
      out(base, REG_BNRY, prev_page(card.nextPage));
      break;
    }
    if (current_page(base) == card.nextPage) break;
    indicate_frame(base);
    any = true;
  }
  if (any) indication_complete();
}

// TransmitComplete with interrupts already off (the adapter interrupt
// turns them off for it and keeps them off to the end of its round).
void transmit_complete_cli() {
  if (card.inFlight) {
    card.inFlight = 0;
    const uint16_t base = g.ioBase;
    out(base, REG_ISR, ISR_PTX | ISR_TXE);
    uint8_t ts = in(base, REG_TSR);
    TxRecord& r = card.tx[card.inFlightRec];
    if (uint16_t h = r.reqHandle) {
      r.reqHandle = 0;
      transmit_confirm(r.protId, h, ts & TSR_PTX ? SUCCESS : HARDWARE_ERROR);
    }
    if (!(ts & TSR_PTX)) {
      ++t.mss.MssSFHW;
      if (ts & TSR_ABT) {
        ++t.m8.Counter[M8023::ExcessiveCollisions];
        t.m8.Counter[13] |= 1;
      }
    }
    if (!(ts & TSR_ABT)) ++t.mss.MssFS;
  }
}

void TransmitComplete() {
  uint16_t f = rt::save_flags();
  rt::cli();
  transmit_complete_cli();
  rt::restore_flags(f);
}

void TallyCounters() {
  uint16_t f = rt::save_flags();
  rt::cli();
  t.m8.Counter[M8023::AlignmentErrors] += rd(REG_CNTR0);
  uint8_t crc = rd(REG_CNTR1);
  if (crc) {
    t.mss.MssRFCRC += crc;
    t.m8.Counter[1] |= 1;
  }
  t.mss.MssRFLack += rd(REG_CNTR2);
  rt::restore_flags(f);
}

void Watchdog() {
  ++card.tick;
  if (!card.inFlight || card.busy || card.inService) return;
  if (uint32_t(card.tick - card.startTick) <= kWatchdogTicks) return;
  RecoverTransmit();
}

void RecoverTransmit() {
  wr(REG_CR, CR_STOP);
  wr(REG_TCR, TCR_LOOPBACK);
  for (int i = 0; i < 1500 && !(rd(REG_ISR) & (ISR_PTX | ISR_TXE)); ++i) {
  }
  wr(REG_CR, CR_START);
  wr(REG_TCR, TCR_NORMAL);
  TransmitComplete();
  ++t.mss.MssSFTime;
}

namespace {

const uint8_t kZeros[kMinFrame] = {};

// The frame from the protocol's pieces straight to the card at page, by
// remote DMA, with zero bytes behind a short one up to len. On a
// word-wide card a piece of odd length leaves its last byte to go out
// with the first byte of the next piece.
// With interrupts off: the watchdog cannot break in.
void write_frame(const TxFrame& f, uint16_t len, uint8_t page) {
  const uint16_t base = g.ioBase;
  remote_setup(base, dma_count(len), 0, page, CR_REMOTE_WRITE);
  uint16_t port = uint16_t(base + REG_DATA);
  uint16_t pad = uint16_t(len - f.len);
  if (!card.wordWide) {
    for (uint16_t i = 0; i < f.count; ++i) port::out_bytes(port, f.piece[i].at, f.piece[i].len);
    if (pad) rt::outsb(port, kZeros, pad);
    return;
  }
  if (f.count == 1 && !(f.len & 1)) {
    // The usual frame: one piece of even length.
    port::out_words(port, f.piece[0].at, uint16_t(f.len / 2));
    if (pad) rt::outsw(port, kZeros, uint16_t(pad / 2));
    return;
  }
  int16_t carry = -1;
  for (uint16_t i = 0; i < f.count; ++i) {
    FarAddr at = f.piece[i].at;
    uint16_t n = f.piece[i].len;
    if (carry >= 0) {
      rt::outw(port, uint16_t(carry | port::read8(at) << 8));
      at.off = uint16_t(at.off + 1);
      --n;
      carry = -1;
    }
    if (n >= 2) port::out_words(port, at, uint16_t(n / 2));
    if (n & 1) carry = port::read8(FarAddr::of(at.seg, uint16_t(at.off + n - 1)));
  }
  if (carry >= 0) {
    rt::outw(port, uint16_t(carry));
    pad = pad ? uint16_t(pad - 1) : 0;
  }
  if (pad) rt::outsw(port, kZeros, uint16_t((pad + 1) / 2));
}

}  // namespace

}  // namespace fw::ne

namespace fw::chip {

using namespace ne;
using namespace common;

uint16_t BeforeBind() {
  if (uint8_t n = StartAdapter()) {
    static const char kBadCells[] = " The NETWORK Ethernet board's memory has some bad cells - could not work properly\r\n\n";
    (void)n;
    port::print(kBadCells, sizeof kBadCells - 1);
    return HARDWARE_FAILURE;
  }
  card.frameFar = port::far_of(card.frame);
  Busy b;
  rt::outb(uint16_t(g.ioBase + REG_CR), CR_PAGE2 | CR_STOP_ABORT);
  uint8_t start = rt::inb(uint16_t(g.ioBase + REG_PSTART));
  rt::inb(uint16_t(g.ioBase + REG_PSTOP));
  rt::outb(uint16_t(g.ioBase + REG_CR), CR_PAGE0 | CR_STOP_ABORT);
  card.nextPage = uint8_t(start + 1);
  return 0;
}

void AfterHook() {
  rt::outb(uint16_t(g.ioBase + REG_CR), CR_START_ABORT);
  rt::outb(uint16_t(g.ioBase + REG_TCR), TCR_NORMAL);
}

void StartAtBind() {
  ArmInterrupts();
  AfterHook();
}

uint16_t SetStationAddress(const uint8_t a[6]) {
  uint16_t f = rt::save_flags();
  rt::cli();
  {
    Busy b;
    rt::outb(uint16_t(g.ioBase + REG_CR), CR_PAGE1 | CR_START_ABORT);
    for (int i = 0; i < 6; ++i) rt::outb(uint16_t(g.ioBase + REG_PAR0 + i), a[i]);
    rt::outb(uint16_t(g.ioBase + REG_CR), CR_PAGE0 | CR_START_ABORT);
  }
  for (int i = 0; i < 6; ++i) t.msc.MscCurrStnAdr[i] = a[i];
  rt::restore_flags(f);
  return SUCCESS;
}

namespace {
void write_hash(const uint8_t h[8]) {
  Busy b;
  rt::outb(uint16_t(g.ioBase + REG_CR), CR_PAGE1 | CR_START_ABORT);
  for (int i = 0; i < 8; ++i) rt::outb(uint16_t(g.ioBase + REG_MAR0 + i), h[i]);
  rt::outb(uint16_t(g.ioBase + REG_CR), CR_PAGE0 | CR_START_ABORT);
}
}  // namespace

void ProgramMulticastHash() {
  if (t.mss.MssFilter & MssFilterBit::Promiscuous) return;
  uint8_t h[8] = {};
  for (uint16_t i = 0; i < mc_count(); ++i) {
    uint8_t x = hash_index(mc_addr(i));
    h[x >> 3] = uint8_t(h[x >> 3] | 1u << (x & 7));
  }
  write_hash(h);
}

void ApplyPacketFilter(uint16_t filter) {
  uint8_t rcr = 0;
  if (filter & MssFilterBit::DirectedMulticast) rcr |= RCR_MULTICAST;
  if (filter & MssFilterBit::Broadcast) rcr |= RCR_BROADCAST;
  if (filter & MssFilterBit::Promiscuous) rcr |= RCR_PROMISCUOUS;
  rt::outb(uint16_t(g.ioBase + REG_RCR), rcr);
  if (filter & MssFilterBit::Promiscuous) {
    static const uint8_t all[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    write_hash(all);
  } else if (t.mss.MssFilter & MssFilterBit::Promiscuous) {
    t.mss.MssFilter = filter;
    ProgramMulticastHash();
  }
}

uint16_t UpdateStatistics() {
  TallyCounters();
  return SUCCESS;
}

// The Interrupt request is answered by the framework's StatusIndication
// from the next timer tick; no frame is sent for it.
void InterruptRequest(uint16_t) {}

namespace {

// One frame on the card at a time: wait for the one in flight (the
// watchdog ends a transmit that never completes).
// Inside the adapter interrupt (a protocol sending from its receive
// indication) the watchdog stands aside, so the wait is bounded here too.
// Out of line: a frame usually finds nothing in flight.
__attribute__((noinline)) void wait_in_flight() {
  for (uint32_t polls = 0; card.inFlight; ++polls) {
    rt::sti();
    if (rt::inb(uint16_t(g.ioBase + REG_ISR)) & (ISR_PTX | ISR_TXE)) TransmitComplete();
    else if (polls > card.txWaitPolls && card.inService) RecoverTransmit();
  }
}

}  // namespace

uint16_t TransmitChain(const TransmitChainArgs& a) {
  if (card.inFlight) wait_in_flight();
  TxFrame fr;
  if (!read_tx_frame(a.TxBufDescPtr, kMaxFrame, fr)) return INVALID_PARAMETER;
  // Short frames go out padded with zero bytes.
  uint16_t len = fr.len < kMinFrame ? kMinFrame : fr.len;
  // Interrupts stay off to the return: the entry frame gives the caller
  // its FLAGS back.
  rt::cli();
  uint8_t rec = card.nextFree;
  TxRecord& r = card.tx[rec];
  r.reqHandle = a.ReqHandle;
  r.protId = a.ProtID;
  const uint8_t page = r.page;
  write_frame(fr, len, page);
  // Nothing is in flight (the wait above): the record goes out at once, so
  // no record ever waits to be started.
  const uint16_t base = g.ioBase;
  out(base, REG_TBCR0, uint8_t(len));
  out(base, REG_TBCR1, uint8_t(len >> 8));
  out(base, REG_TPSR, page);
  out(base, REG_CR, CR_TRANSMIT | CR_START_ABORT);
  card.inFlightRec = rec;
  card.nextFree = uint8_t(rec ^ 1);
  card.inFlight = 1;
  card.startTick = card.tick;
  return REQUEST_QUEUED;
}

uint16_t TransferData(const TransferDataArgs& a) { return transfer_from(card.frame, card.frameLen, a); }

bool AdapterIsr() {
  if (card.inService) return true;
  uint16_t isrPort = uint16_t(g.ioBase + REG_ISR);
  rt::outb(uint16_t(g.ioBase + REG_IMR), 0);
  uint8_t s = rt::inb(isrPort);
  if (!(s & IMR_DRIVER)) {
    rt::outb(uint16_t(g.ioBase + REG_IMR), IMR_DRIVER);
    return true;
  }
  card.inService = 1;
  port::send_eoi();
  rt::sti();
  for (unsigned n = 0; n < 32 && (s & IMR_DRIVER); ++n) {
    if (s & ISR_PRX) ReceiveFrames();
    if (s & (ISR_PTX | ISR_TXE)) {
      rt::cli();
      transmit_complete_cli();
    }
    if (s & (ISR_OVW | ISR_CNT | ISR_RXE)) {
      if (s & ISR_OVW) RecoverOverflow();
      if (s & ISR_CNT) {
        TallyCounters();
        rt::outb(isrPort, ISR_CNT);
      }
      if (s & ISR_RXE) rt::outb(isrPort, ISR_RXE);
    }
    rt::cli();
    s = rt::inb(isrPort);
  }
  rt::cli();
  card.inService = 0;
  rt::outb(uint16_t(g.ioBase + REG_IMR), IMR_DRIVER);
  return false;
}

void TimerTick() {
  Watchdog();
  if (!card.inService && !card.busy) indicate_interrupt_status();
}

}  // namespace fw::chip
