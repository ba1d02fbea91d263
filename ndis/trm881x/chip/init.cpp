// TRM881X chip layer: the buffer records and queues, and the programming
// of the controller from reset to running; the receive mode and the
// interrupt enable pair.
#include "chip/chip.h"

namespace trm {

extern Dma g_dma;
Dma g_dma;
uint32_t g_dmaPhys;  // physical address of g_dma (set at INIT)

// The clear bit goes only into the value written, not into d.hostControl, so later writes from
// that shadow do not repeat it.
void DisableChipInterrupts(Device& d) {
  WriteReg(d, REG_INT_MAILBOX, 1);
  WritePciConfig(d, CFG_HOST_CONTROL, (d.hostControl | HOST_CONTROL_CLEAR_INT) & ~HOST_CONTROL_MASK_INT);
  d.interruptsOn = 0;
}

void EnableChipInterrupts(Device& d) {
  WriteReg(d, REG_INT_MAILBOX, 0);
  WritePciConfig(d, CFG_HOST_CONTROL, d.hostControl & ~HOST_CONTROL_MASK_INT);
  // If the status block was updated while interrupts were off, raise an interrupt now; otherwise
  // that work could wait until the next event.
  if (d.statusBlock[0] & STATUS_UPDATED) SetRegBits(d, REG_LOCAL_CONTROL, LOCAL_INT_NOW);
  d.interruptsOn = 1;
}

// Mode bits: 0-2 directed, multicast, broadcast; 3 keep VLAN tags; 16
// promiscuous.
uint16_t SetReceiveModeRegs(Device& d, uint32_t mode) {
  // Only bits 0-3 and 16 are accepted. Mode 20h, for example, answers 1 before any register or
  // shadow changes.
  if (mode & ~0x1000Fu) return 1;
  // Start from the shadow, so that its bits other than promiscuous and keep-tags stay as they are.
  uint32_t r = d.rxModeReg & ~(RX_MODE_PROMISCUOUS | RX_MODE_KEEP_TAGS);
  if (mode & 0x10000) r |= RX_MODE_PROMISCUOUS;
  if (mode & 8) r |= RX_MODE_KEEP_TAGS;
  d.rxModeReg = r;
  WriteReg(d, REG_RX_MODE, r);
  // Multicast is not filtered by address here: all ones in the four hash registers let every group
  // through.
  if (mode & 2)
    for (uint32_t i = 0; i < 4; ++i) WriteReg(d, REG_HASH0 + 4 * i, 0xFFFFFFFFu);
  return 0;
}

// Interrupts go off first, then both directions stop. The software copy rxMode becomes 0 with the
// registers, so the former mode is not remembered.
void ClearReceiveMode(Device& d) {
  DisableChipInterrupts(d);
  d.rxMode = 0;
  WriteReg(d, REG_RX_MODE, 0);
  WriteReg(d, REG_TX_MODE, 0);
  ReadReg(d, REG_RX_MODE);
  ReadReg(d, REG_TX_MODE);
}

// Resets the software side of the rings, then has InitChip program the controller. g_dmaPhys and
// the ring sizes must be set beforehand, because the buffer addresses and the free descriptor
// count derive from them.
uint16_t StartChipRings(Device& d) {
  d.freeRx.clear(), d.freeTx.clear();
  d.mailboxesDue = 0;
  d.waiting.clear(), d.posted.clear();
  // InitChip clears the status block through this pointer and gives statusPhys to the controller,
  // so both must be set before the call.
  d.statusBlock = g_dma.status;
  d.statusPhys = g_dmaPhys;
  d.lastTag = 0;
  d.stdProducer = d.returnConsumer = d.sendProducer = d.sendConsumer = d.stdConsumer = 0;
  d.freeSendDescs = d.sendSize;
  d.tx = Buffer{g_dma.tx, uint32_t(g_dmaPhys + offsetof(Dma, tx)), kBufferSize, 0, 0};
  d.rx = Buffer{g_dma.rx, uint32_t(g_dmaPhys + offsetof(Dma, rx)), kBufferSize, 0, 0};
  // Each queue holds one record at most, so these pushes succeed only because the queues were
  // cleared above.
  d.freeTx.push(&d.tx);
  d.freeRx.push(&d.rx);
  g_dma.rx[0] = 'X';
  // Directed, multicast and broadcast; InitChip applies it near its end through
  // SetReceiveModeRegs.
  d.rxMode = 7;
  WritePciConfig(d, CFG_MEM_BASE, 0);
  InitChip(d);
  // Set only after InitChip, which takes a nonzero started as a restart: it would then stop the
  // receiver, reset the PHY and turn interrupts on itself. After this first start interrupts are
  // still to be enabled.
  d.started = 1;
  return 0;
}

// Takes the controller from reset to running, for a first start and for a restart (started already
// set). The order matters: reset, memory access and DMA settings, ring control blocks, the
// engines, then PHY, address, receive mode and buffers, with interrupts last.
uint16_t InitChip(Device& d) {
  bool older = !NewerClass(d);
  bool hostRings = !d.nicRings;
  bool pciX = false;
  // Keep the tagged-status bit in the shadow too, since the interrupt enable pair rewrites this
  // register from it.
  uint32_t shadow = d.hostControl | (d.tagged ? HOST_CONTROL_TAGGED : 0);
  WritePciConfig(d, CFG_HOST_CONTROL, shadow);
  d.hostControl = shadow;
  if (d.started) ClearReceiveMode(d);
  bool asf = (d.bootConfig & BOOT_ASF) != 0;
  ResetChip(d, asf ? 1 : 4);
  if (asf && d.nicRings) {
    HaltCpu(d, 1);
    HaltCpu(d, 2);
  }
  WriteReg(d, REG_MODE_CONTROL, 0x12);
  WritePciConfig(d, CFG_MEM_BASE, 0);
  MemoryArbiterOn(d);
  // The revision test comes first: from 70h up the mode is 0 even for a fibre adapter.
  WriteReg(d, REG_MAC_MODE, d.revByte >= 0x70 ? 0 : (d.fibre && !ClassC(d)) ? 0x0C : 8);
  // A stale updated flag left here would make EnableChipInterrupts raise an interrupt with no work
  // behind it.
  for (uint16_t i = 0; i < kStatusBlockSize / 2; ++i) d.statusBlock[i] = 0;
  if (older)
    for (uint32_t a = NIC_STATUS_BLOCK; a < NIC_STATUS_BLOCK + kStatusBlockSize; a += 4) WriteNicMemory(d, a, 0);
  // Revisions 2100h to 2FFFh: 2100h has top digit 2 and high byte 21h, while 2000h fails the
  // second test.
  if ((d.revision >> 12) == 2 && d.revByte > 0x20)
    WritePciConfig(d, CFG_CLOCK, ReadPciConfig(d, CFG_CLOCK) | 0x34000000u);
  pciX = (ReadReg(d, 0x70) & 4) != 0;
  uint32_t dma;
  if (d.revByte == 0x70) dma = 0x76000000u;
  else if (!pciX) dma = ClassC(d) ? 0x76144000u : (d.revision >> 12) == 2 ? 0x761F4000u : 0x761B400Fu;
  else dma = NewerClass(d) ? 0x763F0000u : 0x763F000Fu;
  // High bytes below 10h or from 70h up; 10h to 6Fh leave bit 11 as the value above has it.
  if (d.revByte < 0x10 || d.revByte >= 0x70) dma |= 1u << 11;
  WritePciConfig(d, CFG_DMA_CONTROL, dma);
  if (d.revision == 0x2000 && !pciX) SetRegBits(d, 0x70, 1u << 13);
  WriteReg(d, REG_MODE_CONTROL, 0x24010034);
  WriteReg(d, 0x4410, 0x40), WriteReg(d, 0x4414, 0x20), WriteReg(d, 0x4418, 0x60);
  WriteReg(d, 0x4434, 5), WriteReg(d, 0x4438, 10);
  if (older) {
    WriteReg(d, 0x4408, 0x8000);
    WriteReg(d, 0x440C, (d.revision >> 12) == 2 ? 0 : 0x8000);
    WriteReg(d, 0x442C, 0x2000), WriteReg(d, 0x4430, 0x2000);
  }
  WriteReg(d, REG_BUFFER_MANAGER, 6);
  if (hostRings) {
    WriteReg(d, REG_STD_RING + 0, 0);
    WriteReg(d, REG_STD_RING + 4, d.areaA.phys);
    WriteReg(d, REG_STD_RING + 8, uint32_t(NewerClass(d) ? d.stdSize : kPostedLength) << 16);
    WriteReg(d, REG_STD_RING + 12, NIC_STD_RING);
    WriteReg(d, 0x2448, 2), WriteReg(d, 0x2468, 2);
    WriteReg(d, REG_RX_BD_REPLENISH, 0);  // one receive buffer: 1 / 8
  }
  // The control block is marked disabled while its address words change. The last write puts the
  // ring size in the upper half and replaces the disabled flag; the return ring below follows the
  // same order.
  WriteNicMemory(d, NIC_SEND_RCB + 8, RCB_DISABLED);
  WriteNicMemory(d, NIC_SEND_RCB + 0, 0);
  WriteNicMemory(d, NIC_SEND_RCB + 4, 0);
  WriteNicMemory(d, NIC_SEND_RCB + 12, NIC_SEND_RING);
  WriteNicMemory(d, NIC_SEND_RCB + 8, uint32_t(d.sendSize) << 16);
  WriteReg(d, REG_SEND_PRODUCER_NIC, 0), WriteReg(d, REG_SEND_PRODUCER, 0);
  if (!hostRings) {
    // Without host rings the return ring stays disabled.
    WriteNicMemory(d, NIC_RETURN_RCB + 8, RCB_DISABLED);
  } else {
    WriteNicMemory(d, NIC_RETURN_RCB + 0, 0);
    WriteNicMemory(d, NIC_RETURN_RCB + 4, d.areaB.phys);
    WriteNicMemory(d, NIC_RETURN_RCB + 12, 0);
    WriteNicMemory(d, NIC_RETURN_RCB + 8, uint32_t(d.returnSize) << 16);
  }
  WriteReg(d, REG_STD_PRODUCER, 0), WriteReg(d, 0x5874, 0), WriteReg(d, 0x587C, 0);
  d.stdProducer = 0;
  // The back-off seed is the sum of the station address bytes, cut to 10 bits: six bytes of FFh
  // add up to 5FAh and give 1FAh.
  uint32_t sum = 0;
  for (uint8_t b : d.station) sum += b;
  WriteReg(d, REG_BACKOFF_SEED, sum & 0x3FF);
  // The largest untagged Ethernet frame: 14 header, 1500 data and 4 check bytes.
  WriteReg(d, REG_MTU, 1518);
  WriteReg(d, REG_TX_LENGTHS, 0x2620);
  WriteReg(d, REG_RX_RULES, 8);
  WriteReg(d, REG_RX_LIST_CONFIG, 0x181), WriteReg(d, REG_RX_LIST_STATS_MASK, 0xFFFFFF);
  WriteReg(d, REG_RX_LIST_STATS, 1);
  WriteReg(d, 0x0C0C, 0xFFFFFF), WriteReg(d, 0x0C08, 3);
  // The nine coalescing values go out in three runs: 0-3 here, 4-7 at 3C18h and 8 at 3C28h.
  for (uint32_t i = 0; i < 4; ++i) WriteReg(d, REG_COALESCE_TICKS + 4 * i, d.coalesce[i]);
  for (uint32_t i = 0; i < 4; ++i) WriteReg(d, 0x3C18 + 4 * i, d.coalesce[4 + i]);
  WriteReg(d, 0x3C28, d.coalesce[8]);
  WriteReg(d, REG_STATUS_HOST, 0);
  WriteReg(d, REG_STATUS_HOST + 4, d.statusPhys);
  WriteReg(d, REG_STATS_HOST, 0), WriteReg(d, REG_STATS_HOST + 4, 0);
  WriteReg(d, REG_STATS_NIC, NIC_STATS);
  WriteReg(d, REG_STATUS_NIC, NIC_STATUS_BLOCK);
  WriteReg(d, REG_COALESCE_MODE, COALESCE_ENABLE);
  if (hostRings) WriteReg(d, REG_RX_BD_COMPLETION, 6);
  WriteReg(d, REG_RX_LIST_PLACEMENT, 2), WriteReg(d, REG_RX_LIST_SELECTOR, 6);
  SetRegBits(d, REG_MAC_MODE, MAC_MODE_ENABLES);
  if (d.nicRings) LoadFirmware(d);
  WriteReg(d, REG_LOCAL_CONTROL, 8);
  Delay(40);
  if (NewerClass(d)) WriteReg(d, 0x6400, 2);
  WriteReg(d, REG_WRITE_DMA, 0x3FE), WriteReg(d, REG_READ_DMA, 0x3FE);
  WriteReg(d, REG_RX_DATA_COMPLETION, 6), WriteReg(d, REG_MBUF_FREE, 2);
  WriteReg(d, REG_SEND_BD_COMPLETION, 2), WriteReg(d, REG_SEND_DATA_COMPLETION, 6);
  if (hostRings) WriteReg(d, REG_RX_BD_INIT, 6), WriteReg(d, REG_RX_DATA_INIT, 0x12);
  WriteReg(d, REG_SEND_DATA_INIT, 2), WriteReg(d, REG_SEND_BD_INIT, 6), WriteReg(d, REG_SEND_BD_SELECTOR, 6);
  // Bit 1 of flowResolved adds pause for sending (2 becomes 12h), bit 0 for receiving (2 becomes
  // 6).
  WriteReg(d, REG_TX_MODE, (d.flowResolved & 2) ? 0x12 : 2);
  d.rxModeReg = (d.flowResolved & 1) ? 6 : 2;
  WriteReg(d, REG_RX_MODE, d.rxModeReg);
  WriteReg(d, REG_MI_STATUS, 1);
  static const uint32_t kLed[6] = {0x3FE, 0x800, 0x1000, 0x2000, 0x800, 0x9800};
  // A mode outside the table gets the same value as mode 0.
  WriteReg(d, REG_LED_CONTROL, d.ledMode < 6 ? kLed[d.ledMode] : 0x3FE);
  if (d.started) {
    d.watchdog = 1;
    ResetPhy(d, 1);
    // The reset has undone the PHY's settings, and SetupPhy programs a copper PHY only from
    // LINK_DOWN.
    d.linkState = LINK_DOWN;
  }
  // Quick: a copper PHY that has just been programmed is left as LINK_PENDING instead of being
  // waited for.
  SetupPhy(d, 1);
  const uint8_t* a = d.station;
  // All four address slots get the station address. Bytes 1 to 6 in order give 0102h in the high
  // register and 03040506h in the low one.
  for (uint32_t i = 0; i < 4; ++i) {
    WriteReg(d, REG_MAC_ADDR0_HIGH + 8 * i, uint32_t(a[0]) << 8 | a[1]);
    WriteReg(d, REG_MAC_ADDR0_LOW + 8 * i, uint32_t(a[2]) << 24 | uint32_t(a[3]) << 16 | uint32_t(a[4]) << 8 | a[5]);
  }
  SetReceiveModeRegs(d, d.rxMode);
  // Fill the slots before posting, because a post relies on the descriptor already being there.
  FillRingSlots(d);
  PostReceiveBuffer(d);
  if (d.started) EnableChipInterrupts(d);
  return 0;
}

}  // namespace trm
