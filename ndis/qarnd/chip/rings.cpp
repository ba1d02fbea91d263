// The data path of the chip layer: the receive and transmit descriptor
// rings with the FIFOs of the frame buffers they hold, the interrupt
// claim and service loop, the classification of received frames, and the
// calls the DLI makes to send, to give buffers back and to poll.
#include <rt/cstring.h>

#include "chip/ctx.h"

namespace qarnd::chip {

Context g_ctx;
Adapter g_adapter;

namespace {

constexpr uint16_t kMinFrame = 60;         // the Ethernet minimum without the CRC
constexpr uint16_t kEthHeader = 14;        // destination, source, type
constexpr uint8_t kTypeIpv4[2] = {0x08, 0x00};  // type field (bytes 12-13) of an IPv4 frame
constexpr unsigned kRounds = 100;
constexpr unsigned kPasses = 16;   // looks at the source register at most this often
// First generation: the end-of-frame source bits of queues 0, 1, 3 and 5
// (one every third bit from 16 down).
constexpr uint32_t kEofRx0 = 1ul << 16, kEofRx1 = 1ul << 13, kEofTx0 = 1ul << 7, kEofTx1 = 1ul << 1;

RT_ALWAYS_INLINE uint16_t ctl_of(const RingDesc* d) { return *reinterpret_cast<const volatile uint16_t*>(&d->control); }

RT_ALWAYS_INLINE uint16_t advance(const Ring& r, uint16_t i) { return uint16_t(i + 1 == r.count ? 0 : i + 1); }

RT_ALWAYS_INLINE void fifo_push(Ring& r, FrameDesc* f) {
  r.fifo[(r.head + r.held) % kMaxBuffers] = f;
  ++r.held;
}
RT_ALWAYS_INLINE FrameDesc* fifo_pop(Ring& r) {
  FrameDesc* f = r.fifo[r.head];
  r.head = uint8_t((r.head + 1) % kMaxBuffers);
  --r.held;
  return f;
}

// The descriptor the chip works on next: the first one of ours it still
// owns, or the next to fill when it has handed every one back.
uint16_t chip_position(const Ring& r) {
  uint16_t i = r.check;
  for (unsigned k = 0; k < r.held; ++k, i = advance(r, i))
    if (ctl_of(&r.first[i]) & DC_OWN) return i;
  return r.fill;
}

RT_ALWAYS_INLINE void start_rx() { wr32(uint16_t(rxq(g_ctx.activePort) + Q_CTL), QC_START); }
RT_ALWAYS_INLINE void start_tx() { wr32(uint16_t(txq(g_ctx.activePort) + Q_CTL), QC_START); }

// ---- second generation: list elements and the status list ----
//
// The adapter reads list elements from two small areas of the list page:
// the receive area (a buffer element C1h and its copy C0h, one posted
// buffer at a time) and the transmit area (one element, flags 80h, opcode
// C1h). Before an area is written again the driver waits until the
// queue's get index has reached its put index (the adapter has taken what
// was there); then it writes the element(s) and the new put index: 2 more
// per receive buffer, 1 more per frame modulo 200. Completions come back
// in the 32-byte status list (four entries, in ring order, bit 7 of the
// opcode set by the adapter and cleared here). Receive buffers fill, and
// frames leave, in the order they were posted, so each entry completes the
// oldest descriptor of the driver's own ring that the adapter still owns;
// ReceiveFrames and TransmitComplete then work on that ring as on the
// first generation. The register sequences are written out in GEN2.md.

uint16_t list_units(const volatile void* p) {
  return uint16_t((g_ctx.listsPhys + (reinterpret_cast<const volatile uint8_t*>(p) -
                                      reinterpret_cast<const volatile uint8_t*>(g_ctx.lists))) &
                      0xFFF) >> 3;
}

// A queue's get and put index registers lie in one 128-byte page of the
// register space (queue bases are multiples of 80h): the window is set once
// for the wait and the put.
static_assert(Q_PUT >> kIoPageShift == Q_GET >> kIoPageShift && (Q_GET & ~(kIoWindow - 1)) == (Q_PUT & ~(kIoWindow - 1)));
static_assert(kQueueBase[0][0] % kIoWindow == 0 && kQueueBase[0][2] % kIoWindow == 0 &&
              kQueueBase[1][0] % kIoWindow == 0 && kQueueBase[1][2] % kIoWindow == 0);

// Waits until the get index of queue q has reached put (at most kGetWait
// reads); answers the I/O port of its put index, in the window now set
// (interrupts are off: nothing moves the window before the put).
QARND_FAST uint16_t wait_taken(uint16_t q, uint16_t put) {
  const uint16_t get = io_port(uint16_t(q + Q_GET));
  for (unsigned k = 0; k < kGetWait; ++k)
    if (rt::inw(get) == put) break;
  return uint16_t(get - Q_GET % kIoWindow + Q_PUT % kIoWindow);
}

RT_ALWAYS_INLINE void put_element(volatile ListElem& e, uint32_t addr, uint16_t len, uint8_t flags, uint8_t op) {
  e.addr = addr;
  e.length = len;
  e.flags = flags;
  e.opcode = op;
}

QARND_FAST void post_rx2(uint32_t addr) {
  Context& c = g_ctx;
  const uint16_t putPort = wait_taken(rxq(c.activePort), c.rxPut);
  volatile ListElem* e = c.lists->rx;
  put_element(e[0], addr, kFrameArea, 0, LE_RX_BUFFER);
  put_element(e[1], addr, kFrameArea, 0, LE_RX_COPY);
  c.rxPut = uint16_t(c.rxPut + kRxListElems);
  rt::outw(putPort, c.rxPut);
}

QARND_FAST void post_tx2(uint32_t addr, uint16_t len) {
  Context& c = g_ctx;
  const uint16_t putPort = wait_taken(txq(c.activePort), c.txPut);
  put_element(c.lists->tx[0], addr, len, LF_TX_LAST, LE_TX);
  c.txPut = uint16_t(c.txPut + 1 == kTxPutModulo ? 0 : c.txPut + 1);
  rt::outw(putPort, c.txPut);
}

// The oldest descriptor of a ring that the adapter still owns, or nullptr.
QARND_FAST volatile RingDesc* oldest_owned(Ring& r) {
  uint16_t i = r.check;
  for (unsigned k = 0; k < r.held; ++k, i = advance(r, i))
    if (ctl_of(&r.first[i]) & DC_OWN) return &r.first[i];
  return nullptr;
}

// Status list, queues and indexes from the start; then everything the
// rings hold for the adapter posted again, oldest first.
void start_lists(unsigned port) {
  Context& c = g_ctx;
  wr32(R_STATUS2, STATUS2_RESET);
  for (unsigned k = 0; k < kStatusEntries; ++k) c.lists->status[k].opcode = 0;
  wr32(R_SLPAGE, c.listsPhys & ~0xFFFul);
  wr16(R_SLOFF, list_units(c.lists->status));
  const uint16_t qs[2] = {rxq(port), txq(port)};
  const volatile void* areas[2] = {c.lists->rx, c.lists->tx};
  for (unsigned k = 0; k < 2; ++k) {
    wr32(uint16_t(qs[k] + Q_CTL), QC_RESET_GEN2);
    wr32(uint16_t(qs[k] + Q_CTL4), Q_CTL4_RESET);
    wr16(uint16_t(qs[k] + Q_LIST), list_units(areas[k]));
    wr32(uint16_t(qs[k] + Q_CTL), QC_START);
  }
  wr32(R_STATUS2, STATUS2_RUN);
  c.rxPut = c.txPut = 0;
  c.statusRead = 0;
  Ring* rings[2] = {&c.rx, &c.tx};
  for (unsigned k = 0; k < 2; ++k) {
    Ring& r = *rings[k];
    uint16_t i = r.check;
    for (unsigned n = 0; n < r.held; ++n, i = advance(r, i)) {
      volatile RingDesc* d = &r.first[i];
      if (!(d->control & DC_OWN)) continue;
      if (k == 0) post_rx2(d->buffer);
      else post_tx2(d->buffer, d->length);
    }
  }
}

void count(unsigned which) { ++g_ctx.info[which]; }

// The oldest frame buffer on a ring is back from the adapter (the test
// the service makes before it works the ring).
RT_ALWAYS_INLINE bool handed_back(const Ring& r) { return r.held && !(ctl_of(&r.first[r.check]) & DC_OWN); }

// Second generation: the adapter has written the status entry at the read
// position (the test the callers make before they walk the list).
RT_ALWAYS_INLINE bool status_waiting() {
  const Context& c = g_ctx;
  if (!c.lists) return false;
  const volatile StatusEntry& e = c.lists->status[c.statusRead];  // written by the adapter
  return e.opcode & SE_VALID;
}

}  // namespace

void InitRings(RingDesc* rx, uint16_t rxCount, RingDesc* tx, uint16_t txCount, RingDesc* park) {
  Context& c = g_ctx;
  memset(park, 0, sizeof *park);
  park->next = hw::phys(park);
  c.park = park;
  RingDesc* rings[2] = {rx, tx};
  uint16_t counts[2] = {rxCount, txCount};
  Ring* state[2] = {&c.rx, &c.tx};
  for (unsigned k = 0; k < 2; ++k) {
    RingDesc* d = rings[k];
    memset(d, 0, sizeof(RingDesc) * counts[k]);
    for (uint16_t i = 0; i < counts[k]; ++i) d[i].next = hw::phys(&d[i + 1 == counts[k] ? 0 : i + 1]);
    Ring& r = *state[k];
    r.first = d;
    r.count = counts[k];
    r.fill = r.check = 0;
    r.head = r.held = 0;
  }
}

void InitLists(ListBlock* lists) {
  Context& c = g_ctx;
  memset(lists, 0, sizeof *lists);
  c.lists = lists;
  c.listsPhys = hw::phys(lists);
}

uint32_t WantedMask() {
  Context& c = g_ctx;
  uint32_t m = c.gen2 ? IS_MASK2 & IS_SERVED2 : IS_MASK1 & IS_SERVED1 & (c.txIrq ? ~0ul : ~IS_TX_EOF);
  return m & c.enable[0];
}

QARND_FAST uint16_t ReclaimTransmits() {
  Context& c = g_ctx;
  if (!c.started || c.inService) return 0;
  if (c.gen2 && status_waiting()) StatusList();
  uint16_t n = 0;
  while (TransmitComplete()) ++n;
  return n;
}

bool TransmitsFinished() {
  const Context& c = g_ctx;
  return c.started && !c.inService && ((c.gen2 && status_waiting()) || handed_back(c.tx));
}

void TransmitInterrupts(bool on) {
  Context& c = g_ctx;
  if (c.txIrq == uint8_t(on)) return;
  c.txIrq = on;
  c.mask = WantedMask();
  if (c.started && !c.inService) wr32(R_MASK, c.mask);
}

QARND_FAST uint16_t StatusList() {
  Context& c = g_ctx;
  if (!c.gen2 || !c.lists) return 0;
  uint16_t work = 0;
  for (unsigned n = 0; n < kStatusEntries; ++n) {
    volatile StatusEntry* e = &c.lists->status[c.statusRead];
    uint8_t op = e->opcode;
    if (!(op & SE_VALID)) break;
    uint16_t len = e->length, status = e->status;
    uint8_t port = e->port;
    e->opcode = 0;
    c.statusRead = uint8_t((c.statusRead + 1) % kStatusEntries);
    work = 1;
    if (port != c.activePort) continue;
    op &= SE_OPCODE;
    if (op == SE_RX) {
      volatile RingDesc* d = oldest_owned(c.rx);
      if (!d) continue;
      d->length = len;
      d->rxLength = len;
      d->status = status;
      // A frame longer than the buffer filled it and has no end.
      uint16_t ctl = uint16_t((d->control & ~(DC_OWN | DC_STF | DC_EOF | DC_STAT)) | DC_STF | DC_STAT);
      if (!(status & RS_TOO_LONG)) ctl |= DC_EOF;
      d->control = ctl;
    } else if (op == SE_TX) {
      volatile RingDesc* d = oldest_owned(c.tx);
      if (d) d->control = uint16_t(d->control & ~DC_OWN);
    }
  }
  return work;
}

void StartQueues(unsigned port) {
  Context& c = g_ctx;
  if (c.gen2) {
    if (c.lists) start_lists(port);
    return;
  }
  wr32(uint16_t(rxq(port) + Q_DESC), hw::phys(&c.rx.first[chip_position(c.rx)]));
  wr32(uint16_t(txq(port) + Q_DESC), hw::phys(&c.tx.first[chip_position(c.tx)]));
  if (c.rx.held) start_rx();
  if (c.tx.held) start_tx();
}

uint8_t ClassifyReceive(uint16_t control, uint16_t status, uint16_t length, uint16_t rxLength) {
  Context& c = g_ctx;
  uint8_t f = 0;
  if ((control & DC_STF) && !(control & DC_EOF)) {
    f |= RXF_ERROR;
    ++c.info[CI_RX_TOO_LONG];
  }
  if (!(control & DC_STAT)) {
    f |= RXF_OVERRUN;
    ++c.info[CI_RX_OVERRUN];
  } else if (status & RS_ANY) {
    if (status & RS_LENGTH) f |= RXF_ERROR, ++c.info[CI_RX_ERROR];
    if (status & RS_SPECIAL) f |= RXF_SPECIAL, ++c.info[CI_RX_SPECIAL];
    if (status & RS_SPECIAL_ERROR) f |= RXF_SPECIAL | RXF_ERROR, ++c.info[CI_RX_SPECIAL];
    if (status & RS_TOO_LONG) f |= RXF_OVERRUN, ++c.info[CI_RX_OVERRUN];
    if (status & RS_CRC) f |= RXF_CRC, ++c.info[CI_RX_CRC];
    if (status & RS_ERROR) f |= RXF_ERROR, ++c.info[CI_RX_ERROR];
  }
  if (control & DC_STF) {
    if (((control & DC_STAT) && length != rxLength) || length > kMaxFrame) {
      f |= RXF_ERROR;
      ++c.info[CI_RX_BAD_LENGTH];
    }
  }
  return f;
}

QARND_FAST uint16_t ReceiveFrames() {
  Context& c = g_ctx;
  Ring& r = c.rx;
  if (!r.held) return 0;  // no buffer on the ring: nothing can have arrived
  RingDesc* d = &r.first[r.check];
  uint16_t ctl = ctl_of(d);
  if (ctl & DC_OWN) return 0;
  FrameDesc* f = fifo_pop(r);
  r.check = advance(r, r.check);
  volatile RingDesc* v = d;
  uint16_t len = v->length, status = v->status, rxLen = v->rxLength;
  // A whole frame with a clean status and agreeing lengths has no flags:
  // the common case is told without the classification.
  uint8_t flags = 0;
  if ((ctl & (DC_STF | DC_EOF | DC_STAT)) != (DC_STF | DC_EOF | DC_STAT) || (status & RS_ANY) || len != rxLen ||
      len > kMaxFrame)
    flags = ClassifyReceive(ctl, status, len, rxLen);
  if (!(ctl & DC_STF)) {  // nothing usable: the buffer goes straight back
    ++c.info[CI_RX_DROPPED];
    PostReceiveBuffer(f);
    return 1;
  }
  if (len > kFrameArea) len = kFrameArea;
  f->dataOffset = 0;
  f->length = len;
  f->flags = flags;
  ++c.info[CI_RX_FRAMES];
  dli_receive(f, flags);
  return 1;
}

QARND_FAST uint16_t TransmitComplete() {
  Context& c = g_ctx;
  Ring& t = c.tx;
  if (!t.held) return 0;
  if (ctl_of(&t.first[t.check]) & DC_OWN) return 0;
  t.check = advance(t, t.check);
  FrameDesc* f = fifo_pop(t);
  ++c.info[CI_TX_FRAMES];
  dli_transmit_done(f);
  return 1;
}

QARND_FAST void SendFrame(FrameDesc* f) {
  Context& c = g_ctx;
  Ring& t = c.tx;
  uint16_t len = f->length;
  if (uint32_t(f->dataOffset) + len > kFrameArea) len = uint16_t(kFrameArea - f->dataOffset);
  // A short IPv4 frame is padded with zeros to the Ethernet minimum.
  if (len < kMinFrame && len >= kEthHeader && f->dataOffset + unsigned(kMinFrame) <= kFrameArea) {
    uint8_t* a = hw::area(f) + f->dataOffset;
    if (a[12] == kTypeIpv4[0] && a[13] == kTypeIpv4[1]) {
      memset(a + len, 0, unsigned(kMinFrame) - len);
      len = kMinFrame;
      f->length = kMinFrame;
      ++c.info[CI_TX_PADDED];
    }
  }
  if (t.held >= t.count || t.held >= kMaxBuffers) {  // cannot happen: the ring has room for every buffer
    dli_transmit_done(f);
    return;
  }
  volatile RingDesc* d = &t.first[t.fill];
  t.fill = advance(t, t.fill);
  d->buffer = f->phys + f->dataOffset;
  d->length = len;
  d->status = 0;
  d->control = 0;
  d->control = DC_POST;
  fifo_push(t, f);
  if (!c.started) return;
  if (c.gen2) post_tx2(d->buffer, len);
  else start_tx();
}

QARND_FAST void PostReceiveBuffer(FrameDesc* f) {
  Context& c = g_ctx;
  Ring& r = c.rx;
  if (r.held >= r.count || r.held >= kMaxBuffers) return;  // the DLI asks WantsReceiveBuffer first
  f->dataOffset = 0;
  volatile RingDesc* d = &r.first[r.fill];
  r.fill = advance(r, r.fill);
  d->buffer = f->phys;
  d->length = kFrameArea;
  d->status = 0;
  d->rxLength = 0;
  d->control = DC_POST;
  fifo_push(r, f);
  if (!c.started) return;
  if (c.gen2) post_rx2(f->phys);
  else start_rx();
}

QARND_FAST bool WantsReceiveBuffer() {
  Context& c = g_ctx;
  return c.started && c.rx.held < c.rxWanted && c.rx.held < c.rx.count;
}

FrameDesc* TakeFinishedBuffer() {
  Context& c = g_ctx;
  if (c.started) return nullptr;
  if (c.rx.held) return fifo_pop(c.rx);
  if (c.tx.held) return fifo_pop(c.tx);
  return nullptr;
}

void Promiscuous(bool on) {
  Context& c = g_ctx;
  SetReceiveMode(c.activePort, on, c.port[c.activePort].allMulti);
}

void SetCurrentAddress(const uint8_t addr[6]) {
  Context& c = g_ctx;
  for (unsigned k = 0; k < 6; ++k) c.port[c.activePort].current[k] = g_adapter.current[k] = addr[k];
  ProgramStationAddress(c.activePort);
}

uint16_t Control(uint16_t fn) {
  Context& c = g_ctx;
  switch (fn) {
    case 0: return 0;
    case 3:
    case 4: SetReceiveMode(c.activePort, c.port[c.activePort].promiscuous, fn == 3); return 0;
    case 6: return Poll();
    default: return 0xFFFF;
  }
}

const uint8_t* info_block() { return reinterpret_cast<const uint8_t*>(g_ctx.info); }

QARND_FAST uint16_t ClaimInterrupt() {
  Context& c = g_ctx;
  uint32_t s = rd32(R_SOURCE);
  if (s == IS_GONE) return 0;  // the adapter is gone: never ours
  s &= c.mask;
  if (!s) return 0;
  wr32(R_MASK, 0);
  c.source = s;
  return 1;
}

QARND_FAST void ServiceInterrupts() {
  Context& c = g_ctx;
  c.inService = 1;
  ++c.info[CI_INTERRUPTS];
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    uint32_t s = c.source;
    // The end-of-frame causes are cleared before the rings are looked at,
    // so that a frame finishing during the work raises its cause again.
    // The enabled end-of-frame sources are the receive and asynchronous
    // transmit queues of the two ports (queues 0, 1, 3 and 5; see
    // IS_SERVED1).
    static_assert((IS_SERVED1 & IS_QUEUE_EOF) == (kEofRx0 | kEofRx1 | kEofTx0 | kEofTx1));
    if (!c.gen2) {
      if (s & kEofRx0) wr32(uint16_t(R_QCTL + 4 * 0), QCTL_ACK);
      if (s & kEofRx1) wr32(uint16_t(R_QCTL + 4 * 1), QCTL_ACK);
      if (s & kEofTx0) wr32(uint16_t(R_QCTL + 4 * 3), QCTL_ACK);
      if (s & kEofTx1) wr32(uint16_t(R_QCTL + 4 * 5), QCTL_ACK);
    } else if (s & IS_STATUS2) {
      wr32(R_STATUS2, STATUS2_ACK);
    }
    unsigned round = 0;
    for (; round < kRounds; ++round) {
      uint16_t work = c.gen2 && status_waiting() ? StatusList() : 0;
      if (handed_back(c.rx)) work |= ReceiveFrames();
      if (handed_back(c.tx)) work |= TransmitComplete();
      if (!work) break;
    }
    if (round == kRounds) count(CI_ROUNDS_CAPPED);
    if (s & (c.gen2 ? IS_EVENTS2 : IS_EVENTS1)) {
      ChipEvents(s);
      RunEvents();
      c.mask = WantedMask();
    }
    uint32_t again = rd32(R_SOURCE);
    if (again == IS_GONE) break;
    again &= c.mask;
    if (!again) break;
    c.source = again;
  }
  wr32(R_MASK, c.mask);
  c.inService = 0;
}

uint16_t Poll() {
  Context& c = g_ctx;
  if (!c.started) return 0xFFFF;
  if (c.inService) return 0;
  wr32(R_MASK, 0);
  uint32_t s = rd32(R_SOURCE);
  c.source = s == IS_GONE ? 0 : s & c.mask;
  ServiceInterrupts();
  return 0;
}

void StopAdapter() {
  Context& c = g_ctx;
  wr32(R_MASK, 0);
  for (unsigned p = 0; p < c.ports; ++p) {
    StopTimer(c.port[p].timer);
    if (c.port[p].started) StopPort(p);
  }
  wr8(R_TCTL, TCTL_STOP);
  c.evCount = c.evRead = c.evWrite = 0;
  c.started = 0;
}

}  // namespace qarnd::chip
