// TRM881X chip layer: whether an interrupt is the controller's, the
// service pass with its periodic link check, the send path through the
// send ring and the receive path through the standard and return rings.
// One receive and one transmit buffer: at most one frame each way. The
// configuration cycles of each step run in one window (chip/window.h);
// ring indexes wrap by a compare.
#include "chip/chip.h"
#include "chip/window.h"

namespace trm {

Upcalls g_up;

namespace {
constexpr uint16_t SB_TAG = 2, SB_STD_PRODUCER = 5, SB_RETURN_PRODUCER = 8, SB_SEND_CONSUMER = 9;  // word indexes

uint32_t tag(const Device& d) { return uint32_t(d.statusBlock[SB_TAG]) | uint32_t(d.statusBlock[SB_TAG + 1]) << 16; }

TRM_INLINE void release_line(Device& d, Window& w) {
  w.config(CFG_HOST_CONTROL, (d.hostControl | HOST_CONTROL_CLEAR_INT) & ~HOST_CONTROL_MASK_INT);
}

TRM_INLINE uint16_t next_index(uint16_t i, uint16_t size) {
  ++i;
  return i == size ? 0 : i;
}

void write_receive_slot(Device& d, uint16_t i, const Buffer& b);

// The service pass writes the return ring's consumer and the standard
// ring's producer once, in the window that releases the line.
enum : uint8_t { MAILBOX_DUE_CONSUMER = 1, MAILBOX_DUE_PRODUCER = 2 };

TRM_INLINE void write_due_mailboxes(Device& d, Window& w) {
  if (d.mailboxesDue & MAILBOX_DUE_CONSUMER) w.reg(REG_RETURN_CONSUMER, d.nicRings ? d.stdConsumer : d.returnConsumer);
  if (d.mailboxesDue & MAILBOX_DUE_PRODUCER) w.reg(REG_STD_PRODUCER, d.stdProducer);
  d.mailboxesDue = 0;
}

// Buffer b into the next standard ring slot; the producer's mailbox is due.
TRM_INLINE void post_buffer(Device& d, const Buffer& b) {
  uint16_t i = d.stdProducer;
  // Host rings: the controller only reads the standard ring, whose every
  // slot holds the one receive buffer's descriptor since FillRingSlots.
  if (d.nicRings) write_receive_slot(d, i, b);
  d.stdProducer = next_index(i, d.stdSize);
  d.mailboxesDue |= MAILBOX_DUE_PRODUCER;
}

TRM_INLINE void nic_write(Device& d, Window& w, uint32_t addr, uint32_t v) {
  if (NicNeedsArbiterCheck(d)) WriteNicMemory(d, addr, v);
  else w.nic(addr, v);
}

// Rare (every 20th tick): kept out of the service pass's code.
__attribute__((noinline)) void link_check(Device& d) {
  if (d.fibre && !ClassC(d)) {
    SetupPhy(d, 1);
  } else if (d.statusBlock[0] & STATUS_LINK_CHANGED) {
    d.statusBlock[0] &= ~STATUS_LINK_CHANGED;
    MiiRead(d, MII_STATUS);
    bool up = (MiiRead(d, MII_STATUS) & MII_STATUS_LINK) != 0;
    if (d.linkState == LINK_UP) {
      if (!up && d.linkRequest) {
        for (uint16_t i = 0; i < 300 && !up; ++i) {
          Delay(10000);
          up = (MiiRead(d, MII_STATUS) & MII_STATUS_LINK) != 0;
        }
      } else if (!up) {
        up = MiiRead(d, PHY_AUX_STATUS) != 0x1000;
      }
      if (!up) {
        d.speed = d.duplex = 0;
        d.flowResolved = 0;
        d.linkState = LINK_DOWN;
        ResetPhy(d, 1);
        SetupPhy(d, 1);
      }
      WriteReg(d, REG_MAC_STATUS, 0x00801018);
    } else if (up) {
      SetupPhy(d, 1);
    }
  }
}

// ReclaimSends with CompleteSend: when the controller's send consumer has
// moved, the oldest posted send gives its descriptor back, returns to the
// free transmit queue and the upper edge hears that it has left.
TRM_INLINE void ReclaimSends(Device& d) {
  uint16_t consumer = d.statusBlock[SB_SEND_CONSUMER];
  if (consumer == d.sendConsumer) return;
  Buffer* b = d.posted.pop();
  if (!b) {
    d.sendConsumer = uint16_t(consumer % d.sendSize);
    return;
  }
  d.freeSendDescs = uint16_t(d.freeSendDescs + 1);
  d.sendConsumer = next_index(d.sendConsumer, d.sendSize);
  d.freeTx.push(b);
  ++d.sendDone;
  if (g_up.transmitDone) g_up.transmitDone();
}

// The returned descriptor at the consumer index, if any: the buffer with
// its frame to indicate, or null (none returned, or an errored frame).
Buffer* CollectReceive(Device& d) {
  bool nic = d.nicRings;
  uint16_t producer = d.statusBlock[nic ? SB_STD_PRODUCER : SB_RETURN_PRODUCER];
  uint16_t& consumer = nic ? d.stdConsumer : d.returnConsumer;
  if (producer == consumer) return nullptr;
  uint16_t length, error;
  if (nic) {
    length = uint16_t(ReadNicMemory(d, NIC_STD_RING + uint32_t(consumer) * 32 + 8));
    error = uint16_t(ReadNicMemory(d, NIC_STD_RING + uint32_t(consumer) * 32 + 20) >> 16);
  } else {
    const rt::FarPtr at = d.areaB.at + uint16_t(consumer * 32);
    length = uint16_t(rt::far_read32(at + 8));
    error = rt::far_read16(at + 22);
  }
  Buffer* b = &d.rx;  // the one receive buffer: it was posted
  if (error || length < 4) {
    // Straight back to the ring, marked empty again: the controller has
    // written the errored frame into it, and a first byte other than "X"
    // would have the end of every interrupt force another one.
    b->data[0] = 'X';
    post_buffer(d, *b);
    b = nullptr;
  } else {
    b->length = uint16_t(length - 4);
    ++d.rxFrames;
    d.rxBytes += b->length;
  }
  consumer = next_index(consumer, nic ? d.stdSize : d.returnSize);
  d.mailboxesDue |= MAILBOX_DUE_CONSUMER;
  return b;
}

// The received frame up, the buffer back to the ring.
void ReceiveFrames(Device& d, Buffer* b) {
  if (!b) return;
  if (g_up.receive) g_up.receive(b->data, b->length);
  b->data[0] = 'X';
  post_buffer(d, *b);  // the one receive buffer, straight back
}

TRM_INLINE void ReceiveAndSend(Device& d) {
  ReclaimSends(d);
  if (g_up.indicationsOff && *g_up.indicationsOff) {
    d.deferredReceive = 1;
    return;
  }
  d.deferredReceive = 0;
  ReceiveFrames(d, CollectReceive(d));
}

TRM_INLINE void post_send(Device& d, Buffer* w) {
  --d.freeSendDescs;
  // The slot's other words hold the one transmit buffer's descriptor
  // since FillRingSlots.
  Window win(d);
  nic_write(d, win, NIC_SEND_RING + uint32_t(d.sendProducer) * 16 + 8, uint32_t(w->length) << 16 | DESC_END);
  d.sendProducer = next_index(d.sendProducer, d.sendSize);
  win.reg(REG_SEND_PRODUCER, d.sendProducer);
  if (d.revByte == 0x70 || d.revByte == 0x71) win.reg(REG_SEND_PRODUCER, d.sendProducer);
  d.posted.push(w);
}

void QueueSendDescriptors(Device& d, Buffer* b) {
  // A new record goes behind those waiting; with none waiting and a
  // descriptor free it goes straight to the ring.
  if (b && (d.waiting.peek() || d.freeSendDescs < 1)) {
    d.waiting.push(b);
    b = nullptr;
  }
  for (;;) {
    Buffer* w = b ? b : d.waiting.peek();
    if (!w) return;
    if (d.freeSendDescs < 1) {
      ++d.sendStalls;
      return;
    }
    if (!b) d.waiting.pop();
    post_send(d, w);
    if (b) return;  // it went straight to the ring: nothing waits behind it
  }
}
}  // namespace

uint16_t InterruptPending(Device& d) {
  if (!d.statusBlock || !(d.statusBlock[0] & STATUS_UPDATED)) return 1;
  d.statusBlock[0] &= ~STATUS_UPDATED;
  Window w(d);
  release_line(d, w);
  // With tagged status the service pass holds the controller's interrupts
  // first: done here, in the same window.
  if (d.tagged) w.reg(REG_INT_MAILBOX, 1);
  return 0;
}

void ServiceInterrupts(Device& d) {
  // The link check at a watchdog count that is a multiple of 20 (the
  // timer counts it up from 1; the remainder is only taken from 20 on).
  uint32_t dog = d.watchdog;
  if (dog == 0 || (dog >= 20 && dog % 20 == 0)) {
    d.watchdog = 1;
    link_check(d);
  }
  uint32_t before = tag(d);
  for (uint8_t rounds = 0;; ++rounds) {
    ReceiveAndSend(d);
    if (d.tagged) d.statusBlock[0] &= ~STATUS_UPDATED;
    Window w(d);
    write_due_mailboxes(d, w);
    if (!d.tagged) return;
    release_line(d, w);
    uint32_t after = tag(d);
    if (after == before || rounds == 31) {
      uint8_t last = uint8_t(tag(d));
      if (d.statusBlock[0] & STATUS_UPDATED) last = uint8_t(last - 1);
      d.lastTag = last;
      w.reg(REG_INT_MAILBOX, uint32_t(last) << 24);
      return;
    }
    before = after;
  }
}

void ForceInterrupt(Device& d) {
  if (!d.started) return;
  Window w(d);
  // The window still points at the register for the write.
  uint32_t v = w.reg(REG_COALESCE_MODE);
  w.config(CFG_REG_DATA, v | COALESCE_NOW);
}

void RearmAfterDeferral(Device& d) {
  if (d.started && d.rx.data && d.rx.data[0] != 'X') ForceInterrupt(d);
}

uint8_t* PeekTransmitBuffer(Device& d) {
  Buffer* b = d.freeTx.peek();
  return b ? b->data : nullptr;
}

void PostSend(Device& d, uint16_t length) {
  Buffer* b = d.freeTx.pop();
  if (!b) return;
  b->length = length;
  QueueSendDescriptors(d, b);
}

namespace {
void write_receive_slot(Device& d, uint16_t i, const Buffer& b) {
  const uint32_t words[8] = {0, b.phys, kPostedLength, DESC_END, 0, 0, 0, uint32_t(uintptr_t(b.data) & 0xFFFF)};
  for (uint8_t k = 0; k < 8; ++k) {
    if (d.nicRings) WriteNicMemory(d, NIC_STD_RING + uint32_t(i) * 32 + 4 * k, words[k]);
    else rt::far_write32(d.areaA.at + uint16_t(i * 32 + 4 * k), words[k]);
  }
}
}  // namespace

void FillRingSlots(Device& d) {
  for (uint16_t i = 0; i < d.sendSize; ++i) {
    const uint32_t at = NIC_SEND_RING + uint32_t(i) * 16;
    WriteNicMemory(d, at + 0, 0);
    WriteNicMemory(d, at + 4, d.tx.phys);
    WriteNicMemory(d, at + 8, 0);
    WriteNicMemory(d, at + 12, 0);
  }
  if (!d.nicRings)
    for (uint16_t i = 0; i < d.stdSize; ++i) write_receive_slot(d, i, d.rx);
}

void PostReceiveBuffer(Device& d) {
  Buffer* b = d.freeRx.pop();
  if (!b) return;
  post_buffer(d, *b);
  Window w(d);
  write_due_mailboxes(d, w);
}

uint16_t AddMulticastToChip(Device& d, const uint8_t* a) {
  if (d.mcCount < 16) {
    for (int k = 0; k < 6; ++k) d.mc[d.mcCount][k] = a[k];
    ++d.mcCount;
  }
  return SetReceiveModeRegs(d, d.rxMode);
}

}  // namespace trm
