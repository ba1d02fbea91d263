// TRM881X chip layer: whether an interrupt is the controller's, the
// service pass with its periodic link check, the send path through the
// send ring and the receive path through the standard and return rings.
// One receive and one transmit buffer: at most one frame each way.
#include "chip/chip.h"

namespace trm {

Upcalls g_up;

namespace {
constexpr uint16_t SB_TAG = 2, SB_STD_PRODUCER = 5, SB_RETURN_PRODUCER = 8, SB_SEND_CONSUMER = 9;  // word indexes

uint32_t tag(const Device& d) { return uint32_t(d.statusBlock[SB_TAG]) | uint32_t(d.statusBlock[SB_TAG + 1]) << 16; }

void release_line(Device& d) {
  WritePciConfig(d, CFG_HOST_CONTROL, (d.hostControl | HOST_CONTROL_CLEAR_INT) & ~HOST_CONTROL_MASK_INT);
}

void link_check(Device& d) {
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

void ReclaimSends(Device& d) {
  uint16_t consumer = d.statusBlock[SB_SEND_CONSUMER];
  if (consumer == d.sendConsumer) return;
  Buffer* b = d.posted.pop();
  if (b) {
    d.completed.push(b);
    d.freeSendDescs = uint16_t(d.freeSendDescs + 1);
    d.sendConsumer = uint16_t((d.sendConsumer + 1) % d.sendSize);
  } else {
    d.sendConsumer = uint16_t(consumer % d.sendSize);
  }
}

void CompleteSend(Device& d) {
  Buffer* b = d.completed.pop();
  if (!b) return;
  d.freeTx.push(b);
  ++d.sendDone;
  if (g_up.transmitDone) g_up.transmitDone();
}

uint32_t read_desc(Device& d, bool nic, const Area& area, uint16_t index, uint8_t off) {
  if (nic) return ReadNicMemory(d, NIC_STD_RING + uint32_t(index) * 32 + off);
  return rt::far_read32(area.at + uint16_t(index * 32 + off));
}

void CollectReceive(Device& d) {
  bool nic = d.nicRings;
  uint16_t producer = d.statusBlock[nic ? SB_STD_PRODUCER : SB_RETURN_PRODUCER];
  uint16_t& consumer = nic ? d.stdConsumer : d.returnConsumer;
  if (producer == consumer) return;
  const Area& ring = d.areaB;
  uint16_t length = uint16_t(read_desc(d, nic, ring, consumer, 8));
  uint16_t error = uint16_t(read_desc(d, nic, ring, consumer, 20) >> 16);
  Buffer* b = d.freeRx.pop();
  if (!b) b = &d.rx;  // the one buffer: it was posted
  if (error || length < 4) {
    d.freeRx.push(b);
    PostReceiveBuffer(d);
  } else {
    b->length = uint16_t(length - 4);
    ++d.rxFrames;
    d.rxBytes += b->length;
    d.received.push(b);
  }
  consumer = uint16_t((consumer + 1) % (nic ? d.stdSize : d.returnSize));
  WriteReg(d, REG_RETURN_CONSUMER, consumer);
}

void ReceiveFrames(Device& d) {
  Buffer* b = d.received.pop();
  if (!b) return;
  if (g_up.receive) g_up.receive(b->data, b->length);
  b->data[0] = 'X';
  d.freeRx.push(b);
  PostReceiveBuffer(d);
}

void ReceiveAndSend(Device& d) {
  ReclaimSends(d);
  CompleteSend(d);
  if (g_up.indicationsOff && g_up.indicationsOff()) {
    d.deferredReceive = 1;
    return;
  }
  d.deferredReceive = 0;
  CollectReceive(d);
  ReceiveFrames(d);
}

void QueueSendDescriptors(Device& d, Buffer* b) {
  if (b) d.waiting.push(b);
  while (Buffer* w = d.waiting.peek()) {
    if (d.freeSendDescs < 1) {
      ++d.sendStalls;
      return;
    }
    d.waiting.pop();
    --d.freeSendDescs;
    uint32_t at = NIC_SEND_RING + uint32_t(d.sendProducer) * 16;
    WriteNicMemory(d, at + 0, 0);
    WriteNicMemory(d, at + 4, w->phys);
    WriteNicMemory(d, at + 8, uint32_t(w->length) << 16 | DESC_END);
    WriteNicMemory(d, at + 12, 0);
    d.sendProducer = uint16_t((d.sendProducer + 1) % d.sendSize);
    WriteReg(d, REG_SEND_PRODUCER, d.sendProducer);
    if (d.revByte == 0x70 || d.revByte == 0x71) WriteReg(d, REG_SEND_PRODUCER, d.sendProducer);
    d.posted.push(w);
  }
}
}  // namespace

uint16_t InterruptPending(Device& d) {
  if (!d.statusBlock || !(d.statusBlock[0] & STATUS_UPDATED)) return 1;
  d.statusBlock[0] &= ~STATUS_UPDATED;
  release_line(d);
  return 0;
}

void ServiceInterrupts(Device& d) {
  if (d.tagged) WriteReg(d, REG_INT_MAILBOX, 1);
  if (d.watchdog % 20 == 0) {
    d.watchdog = 1;
    link_check(d);
  }
  if (!d.tagged) {
    ReceiveAndSend(d);
    return;
  }
  uint32_t before = tag(d), after;
  for (uint8_t rounds = 0; rounds < 32; ++rounds) {
    ReceiveAndSend(d);
    d.statusBlock[0] &= ~STATUS_UPDATED;
    release_line(d);
    after = tag(d);
    if (after == before) break;
    before = after;
  }
  uint8_t last = uint8_t(tag(d));
  if (d.statusBlock[0] & STATUS_UPDATED) last = uint8_t(last - 1);
  d.lastTag = last;
  WriteReg(d, REG_INT_MAILBOX, uint32_t(last) << 24);
}

void ForceInterrupt(Device& d) {
  if (d.started) SetRegBits(d, REG_COALESCE_MODE, COALESCE_NOW);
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

void PostReceiveBuffer(Device& d) {
  Buffer* b = d.freeRx.pop();
  if (!b) return;
  uint16_t i = d.stdProducer;
  uint32_t words[8] = {0, b->phys, kPostedLength, DESC_END, 0, 0, 0, uint32_t(uintptr_t(b->data) & 0xFFFF)};
  for (uint8_t k = 0; k < 8; ++k) {
    if (d.nicRings) WriteNicMemory(d, NIC_STD_RING + uint32_t(i) * 32 + 4 * k, words[k]);
    else rt::far_write32(d.areaA.at + uint16_t(i * 32 + 4 * k), words[k]);
  }
  d.stdProducer = uint16_t((i + 1) % d.stdSize);
  WriteReg(d, REG_STD_PRODUCER, d.stdProducer);
}

uint16_t AddMulticastToChip(Device& d, const uint8_t* a) {
  if (d.mcCount < 16) {
    for (int k = 0; k < 6; ++k) d.mc[d.mcCount][k] = a[k];
    ++d.mcCount;
  }
  return SetReceiveModeRegs(d, d.rxMode);
}

}  // namespace trm
