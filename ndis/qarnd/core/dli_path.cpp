// The DLI's frame path: the work every frame does, built for speed within
// ../frame_path.cpp (the rest of the driver is built for size): the
// buffer pool's hand-out and return, the send, the usual received frame
// handed to the driver's own upper edge, the chip layer's completions and
// the interrupt events.
#include <rt/io.h>

#include "core/dli_path.h"

namespace qarnd::dli {

// A buffer nobody holds any more: to the receive ring while the chip layer
// wants buffers there, else to the free list (and a waiting client hears
// that a transmit buffer is free).
void buffer_return(FrameDesc* f) {
  f->owner = 0;
  f->giveBack = 0;
  f->link2 = 0;
  if (g_running && chip::WantsReceiveBuffer()) {
    f->reservedA = FS_CHIP;
    chip::PostReceiveBuffer(f);
    return;
  }
  f->reservedA = FS_FREE;
  f->next = g_free;
  g_free = near_off(f);
  ++g_nfree;
  if (!g_nwaiting) tx_interrupts(false);
  if (g_nwaiting) {
    uint16_t h = g_waiting[0];
    --g_nwaiting;
    for (uint8_t i = 0; i < g_nwaiting; ++i) g_waiting[i] = g_waiting[i + 1];
    if (ClientRecord* c = rec(h)) call_event(c, EV_TXBUF_FREE);
  }
}

// A transmit buffer for the open client h, or nullptr (with wait, h
// hears event 0 when one is free).
FrameDesc* take_txbuf(uint16_t h, bool wait) {
  // The frames that have left give their buffers back here, not by an
  // interrupt each; the interrupts come only while no buffer is free.
  if (!g_service) chip::ReclaimTransmits();
  if (!g_free) {
    tx_interrupts(true);
    if (wait) {
      bool queued = false;
      for (uint8_t i = 0; i < g_nwaiting; ++i) queued |= g_waiting[i] == h;
      if (!queued && g_nwaiting < kClients) g_waiting[g_nwaiting++] = h;
    }
    return nullptr;
  }
  FrameDesc* f = near_ptr<FrameDesc>(g_free);
  g_free = f->next;
  --g_nfree;
  if (!g_free) tx_interrupts(true);
  f->next = 0;
  f->owner = h;
  f->dataOffset = 0;
  f->length = 0;
  f->giveBack = 0;
  f->flags = 0;
  f->reservedA = FS_CLIENT;
  return f;
}

namespace {

// Sends a frame that is one the client may send (send_frame's checks).
RT_ALWAYS_INLINE void send_valid(FrameDesc* f, bool giveBack) {
  const rt::FarPtr src = frame_data(f) + 6;
  rt::far_write32(src, load32(g_info.current));
  rt::far_write16(src + 4, load16(g_info.current + 4));
  f->giveBack = giveBack ? 1 : 0;
  f->reservedA = FS_TX;
  if (!g_running) {
    // Nothing sends any more: a give-back frame goes straight back.
    if (f->giveBack) {
      deferred_push(f);
      run_deferred();
    } else {
      buffer_return(f);
    }
    return;
  }
  if (f->giveBack) ++g_giveback_sent;
  chip::SendFrame(f);
}

}  // namespace

// Sends a frame a client holds (f: one of the pool's descriptors); false
// when it is not a frame the client may send.
bool send_frame(FrameDesc* f, bool giveBack) {
  if (f->reservedA != FS_CLIENT || f->length < 14 || f->length > kMaxFrame ||
      uint32_t(f->dataOffset) + f->length > kFrameArea)
    return false;
  send_valid(f, giveBack);
  return true;
}

// Gives back a frame a client holds (f: one of the pool's descriptors).
QARND_HOT void release_frame(FrameDesc* f) {
  if (f->reservedA == FS_TX) {
    if (f->giveBack) --g_giveback_sent;
    f->giveBack = 0;  // freed once it has left
    return;
  }
  if (f->reservedA != FS_CLIENT) return;  // not held by a client: nothing to do
  buffer_return(f);
}

QARND_HOT FrameDesc* own_tx_buffer() { return g_own ? take_txbuf(g_own, true) : nullptr; }

// The upper edge sends only buffers own_tx_buffer handed it, with a length
// it checked (14 to 1514 bytes from offset 0): no check again here.
QARND_HOT void own_send(FrameDesc* f, bool giveBack) { send_valid(f, giveBack); }

QARND_HOT void own_release(FrameDesc* f) { release_frame(f); }

namespace {

// The usual frame, handed to the driver's own upper edge without the walk
// of deliver_new and offer, to the same end: a clean directed frame while
// no client is promiscuous and the upper edge is alone on the station
// chain. False (nothing done) for any other frame.
bool deliver_own(FrameDesc* f) {
  if (f->flags || !g_own_alone || (rt::far_read8(frame_data(f)) & 1)) return false;
  f->owner = g_own;
  f->reservedA = FS_CLIENT;
  const bool taken = direct_receive(f, 0);
  rt::cli();
  if (!taken) {
    ++g_stats.unwanted;
    buffer_return(f);
  }
  return true;
}

}  // namespace

}  // namespace qarnd::dli

namespace qarnd {

using namespace dli;

QARND_HOT void dli_receive(FrameDesc* f, uint8_t flags) {
  f->flags = flags;
  f->owner = 0;
  f->giveBack = 0;
  f->link2 = 0;
  if (!(flags & (RXF_CRC | RXF_ERROR | RXF_OVERRUN))) {
    ++g_stats.framesRx;
    g_stats.bytesRx += f->length;
  }
  // Outside the dispatch nothing waits for it (the dispatch empties the
  // queue before it ends): the frame goes straight to its clients.
  if (!g_in_dispatch) {
    f->next = 0;
    f->reservedA = FS_DEFERRED;
    g_in_dispatch = 1;
    if (!deliver_own(f)) deliver_new(f);
    g_in_dispatch = 0;
    if (g_def_head) run_deferred();  // what came meanwhile
    return;
  }
  deferred_push(f);
}

void dli_transmit_done(FrameDesc* f) {
  if (f->giveBack) --g_giveback_sent;
  ++g_stats.framesTx;
  g_stats.bytesTx += f->length;
  if (f->giveBack && rec(f->owner)) {
    deferred_push(f);
    f->giveBack = 1;
    run_deferred();
  } else {
    buffer_return(f);
  }
}

QARND_HOT void dli_interrupt_event(uint16_t ev) {
  if (ev == EV_IRQ_BEGIN) g_service = 1;
  // The usual case: the upper edge is the only event client. It has no
  // work at the beginning of an interrupt and hears only the end.
  if (g_own_events) {
    if (ev != EV_IRQ_BEGIN) {
      direct_event(ev, 0);
      rt::cli();
    }
  } else {
    interrupt_event_all(ev);
  }
  if (ev == EV_IRQ_END) g_service = 0;
}

}  // namespace qarnd
