// The chip layer's frame path: the work every frame does, built for speed
// within ../frame_path.cpp (the rest of the driver is built for size):
// the adapter interrupt's claim and service loop, the receive and transmit
// rings, the send and the receive post, and the second generation's list
// elements and status list.
#include <ndis/irq.h>
#include <rt/cstring.h>
#include <rt/io.h>

#include "chip/ring_ops.h"
#include "core/core.h"

extern "C" ndis::irq::Hook qarnd_adapter_hook;

namespace qarnd::chip {

namespace {

constexpr uint16_t kMinFrame = 60;         // the Ethernet minimum without the CRC
constexpr uint16_t kEthHeader = 14;        // destination, source, type
constexpr uint8_t kTypeIpv4[2] = {0x08, 0x00};  // type field (bytes 12-13) of an IPv4 frame
constexpr unsigned kRounds = 100;
constexpr unsigned kPasses = 16;   // looks at the source register at most this often
// First generation: the end-of-frame source bits of queues 0, 1, 3 and 5
// (one every third bit from 16 down).
constexpr uint32_t kEofRx0 = 1ul << 16, kEofRx1 = 1ul << 13, kEofTx0 = 1ul << 7, kEofTx1 = 1ul << 1;

// ---- second generation: list elements and the status list (see rings.cpp and GEN2.md) ----

// A queue's get and put index registers lie in one 128-byte page of the
// register space (queue bases are multiples of 80h): the window is set once
// for the wait and the put.
static_assert(Q_PUT >> kIoPageShift == Q_GET >> kIoPageShift && (Q_GET & ~(kIoWindow - 1)) == (Q_PUT & ~(kIoWindow - 1)));
static_assert(kQueueBase[0][0] % kIoWindow == 0 && kQueueBase[0][2] % kIoWindow == 0 &&
              kQueueBase[1][0] % kIoWindow == 0 && kQueueBase[1][2] % kIoWindow == 0);
// Waits until a queue's get index (get: its register, resolved when the
// queues started) has reached put (at most kGetWait reads); answers the I/O
// port of its put index, in the window now set (interrupts are off: nothing
// moves the window before the put).
RT_ALWAYS_INLINE uint16_t wait_taken(const WindowReg& get, uint16_t put) {
  select_page(get.page);
  for (unsigned k = 0; k < kGetWait; ++k)
    if (rt::inw(get.port) == put) break;
  return uint16_t(get.port - Q_GET % kIoWindow + Q_PUT % kIoWindow);
}

RT_ALWAYS_INLINE void put_element(volatile ListElem& e, uint32_t addr, uint16_t len, uint8_t flags, uint8_t op) {
  e.addr = addr;
  e.length = len;
  e.flags = flags;
  e.opcode = op;
}

// The oldest descriptor of a ring that the adapter still owns, or nullptr.
volatile RingDesc* oldest_owned(Ring& r) {
  uint16_t i = r.check;
  for (unsigned k = 0; k < r.held; ++k, i = advance(r, i))
    if (ctl_of(&r.first[i]) & DC_OWN) return &r.first[i];
  return nullptr;
}

}  // namespace

QARND_HOT void post_rx2(uint32_t addr) {
  Context& c = g_ctx;
  const uint16_t putPort = wait_taken(c.rxGet, c.rxPut);
  volatile ListElem* e = c.lists->rx;
  put_element(e[0], addr, kFrameArea, 0, LE_RX_BUFFER);
  put_element(e[1], addr, kFrameArea, 0, LE_RX_COPY);
  c.rxPut = uint16_t(c.rxPut + kRxListElems);
  rt::outw(putPort, c.rxPut);
}

QARND_HOT void post_tx2(uint32_t addr, uint16_t len) {
  Context& c = g_ctx;
  const uint16_t putPort = wait_taken(c.txGet, c.txPut);
  put_element(c.lists->tx[0], addr, len, LF_TX_LAST, LE_TX);
  c.txPut = uint16_t(c.txPut + 1 == kTxPutModulo ? 0 : c.txPut + 1);
  rt::outw(putPort, c.txPut);
}

uint16_t ReclaimTransmits() {
  Context& c = g_ctx;
  if (!c.started || c.inService) return 0;
  if (c.gen2 && status_waiting()) StatusList();
  uint16_t n = 0;
  while (TransmitComplete()) ++n;
  return n;
}

uint16_t StatusList() {
  Context& c = g_ctx;  // its callers test c.gen2 and status_waiting() (the list is set up) first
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

QARND_HOT uint16_t ReceiveFrames() {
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

uint16_t TransmitComplete() {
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

void SendFrame(FrameDesc* f) {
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

void PostReceiveBuffer(FrameDesc* f) {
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

QARND_HOT bool WantsReceiveBuffer() {
  Context& c = g_ctx;
  return c.started && c.rx.held < c.rxWanted && c.rx.held < c.rx.count;
}

QARND_HOT uint16_t ClaimInterrupt() {
  Context& c = g_ctx;
  uint32_t s = rd32(R_SOURCE);
  if (s == IS_GONE) return 0;  // the adapter is gone: never ours
  s &= c.mask;
  if (!s) return 0;
  wr32(R_MASK, 0);
  c.source = s;
  return 1;
}

void ServiceInterrupts() {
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
      work |= ReceiveFrames();  // taken into this loop: it tests the ring itself
      if (handed_back(c.tx)) work |= TransmitComplete();
      if (!work) break;
    }
    if (round == kRounds) ++c.info[CI_ROUNDS_CAPPED];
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

}  // namespace qarnd::chip

// The adapter interrupt (the lean interrupt frame's handler): claim, early
// end of interrupt, service, and the DLI told when it begins and ends.
// Answers true to pass the interrupt on to the line's previous owner (a
// shared line).
// While the service runs (a poll, or this handler further out, whose
// upcalls enable interrupts) the chip's interrupts are masked, so an
// interrupt now comes from the line's other owner: serving the chip here
// would nest a second service inside the first and unmask the chip under
// it.
extern "C" bool qarnd_adapter_irq_fast() {
  using namespace qarnd::chip;
  Context& c = g_ctx;
  ndis::irq::Hook& h = qarnd_adapter_hook;
  uint8_t window = rt::inb(c.ioBase);
  if (!c.started || c.inService || !ClaimInterrupt()) {
    rt::outb(c.ioBase, window);
    // Not ours: the line's other owner serves it; on a line of our own the
    // controller still needs its end of interrupt.
    if (!h.shared) ndis::irq::eoi(h.irq);
    return h.shared;
  }
  ndis::irq::eoi(h.irq);
  qarnd::dli_interrupt_event(1);
  ServiceInterrupts();
  rt::outb(c.ioBase, window);
  qarnd::dli_interrupt_event(2);
  return h.shared;
}
