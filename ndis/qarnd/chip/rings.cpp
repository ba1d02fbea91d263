// The data path of the chip layer, outside the per-frame work: the rings'
// set-up and start, the second generation's status list and queue start,
// the classification of received frames with an error, the transmit
// interrupts, the poll and the stop. The work every frame does (the
// interrupt's claim and service, the rings, the send and the receive post)
// is in frame_path.cpp.
#include <rt/cstring.h>

#include "chip/ring_ops.h"

namespace qarnd::chip {

Context g_ctx;
Adapter g_adapter;

namespace {

// The descriptor the chip works on next: the first one of ours it still
// owns, or the next to fill when it has handed every one back.
uint16_t chip_position(const Ring& r) {
  uint16_t i = r.check;
  for (unsigned k = 0; k < r.held; ++k, i = advance(r, i))
    if (ctl_of(&r.first[i]) & DC_OWN) return i;
  return r.fill;
}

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
  c.rxGet = window_reg(uint16_t(rxq(port) + Q_GET));
  c.txGet = window_reg(uint16_t(txq(port) + Q_GET));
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

// The receive buffers the start puts on the ring (called from the load
// road, so that the frame path's PostReceiveBuffer stays a plain call).
void PostReceiveBuffers(FrameDesc* first, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) PostReceiveBuffer(&first[i]);
}

void StartQueues(unsigned port) {
  Context& c = g_ctx;
  if (c.gen2) {
    if (c.lists) start_lists(port);
    return;
  }
  static_assert(kQueueBase[0][0] + Q_CTL >= kIoWindow && kQueueBase[0][2] + Q_CTL >= kIoWindow);
  c.rxStart = window_reg(uint16_t(rxq(port) + Q_CTL));
  c.txStart = window_reg(uint16_t(txq(port) + Q_CTL));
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
