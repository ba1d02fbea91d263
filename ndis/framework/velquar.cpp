// The Velquar gigabit chip layer of VQGBND.DOS: descriptor rings of eight
// in the driver's segment, bus-master DMA, one frame per descriptor.
#include <rt/config.h>
#include <rt/io.h>

#include "framework/chip.h"
#include "framework/fw.h"
#include "framework/port.h"
#include "framework/velquar.h"
#include "framework/velquar_layer.h"

namespace fw::chip {
const Variant kVariant = {"VQGBND", "NETWORK_NIF", "Fast Ethernet ", 0, 0, 2048, 1600, true, 0};
}  // namespace fw::chip

namespace fw::vq {

Chip hw;

namespace {

using namespace common;

uint16_t io(uint16_t r) { return uint16_t(g.ioBase + r); }
void w8(uint16_t r, uint8_t v) { rt::outb(io(r), v); }
void w16(uint16_t r, uint16_t v) { rt::outw(io(r), v); }
void w32(uint16_t r, uint32_t v) { rt::outl(io(r), v); }
uint8_t r8(uint16_t r) { return rt::inb(io(r)); }
uint16_t r16(uint16_t r) { return rt::inw(io(r)); }
uint32_t r32(uint16_t r) { return rt::inl(io(r)); }

uint8_t* rx_buffer(uint8_t i) { return hw.rxBuf + uint16_t(i) * kBufSize; }

void write_station_address(const uint8_t a[6]) {
  w8(REG_9346CR, CFG_UNLOCK);
  for (int i = 0; i < 3; ++i) w16(uint16_t(REG_IDR0 + 2 * i), uint16_t(a[2 * i] | a[2 * i + 1] << 8));
  w8(REG_9346CR, CFG_LOCK);
}

void write_hash(const uint8_t h[8]) {
  w32(REG_MAR0, uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
  w32(REG_MAR4, uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24);
}

void recycle(uint8_t i) {
  Desc& d = hw.rxRing[i];
  d.addr = hw.rxBufPhys[i];
  d.addrHi = 0;
  d.vlan = 0;
  d.opts = DESC_OWN | DESC_FS | DESC_LS | (i == kRing - 1 ? DESC_EOR : 0) | kBufSize;
}

// The chip writes the descriptors: every look reads memory again (the wait
// for free descriptors would otherwise be compiled away).
bool chip_owns_tx(uint8_t i) {
  return (static_cast<const volatile uint32_t&>(hw.txRing[i].opts) & DESC_OWN) != 0;
}

}  // namespace

RT_INIT bool ChipResources() {
  w16(REG_IMR, 0);
  for (uint8_t i = 0; i < kRing; ++i)
    if (!port::lock_dma(hw.txBuf[i], kBufSize, hw.txBufPhys[i])) return false;
  uint32_t descPhys;
  if (!port::lock_dma(hw.descArea, sizeof hw.descArea, descPhys)) return false;
  // The transmit ring at the next 256-byte boundary above the area's start.
  uint32_t ring = (descPhys + 256) & ~uint32_t(255);
  uint16_t skip = uint16_t(ring - descPhys);
  hw.txRing = reinterpret_cast<Desc*>(hw.descArea + skip);
  hw.rxRing = reinterpret_cast<Desc*>(hw.descArea + skip + 256);
  hw.txRingPhys = ring;
  hw.rxRingPhys = ring + 256;
  w32(REG_TNPDS, hw.txRingPhys);
  w32(REG_TNPDS_HI, 0);
  w32(REG_RDSAR, hw.rxRingPhys);
  w32(REG_RDSAR_HI, 0);
  uint32_t areaPhys;
  if (!port::lock_dma(hw.rxArea, sizeof hw.rxArea, areaPhys)) return false;
  uint16_t align = uint16_t((8 - (areaPhys & 7)) & 7);
  hw.rxBuf = hw.rxArea + align;
  for (uint8_t i = 0; i < kRing; ++i) hw.rxBufPhys[i] = areaPhys + align + uint32_t(i) * kBufSize;
  FillReceiveRing();
  for (uint8_t i = 0; i < kRing; ++i) hw.txRing[i] = Desc{i == kRing - 1 ? DESC_EOR : 0, 0, 0, 0};
  return true;
}

void FillReceiveRing() {
  for (uint8_t i = 0; i < kRing; ++i) recycle(i);
  hw.rxIndex = 0;
}

RT_INIT uint16_t MiiRead(uint8_t reg) {
  w32(REG_PHYAR, uint32_t(reg) << 16);
  uint32_t v = 0;
  for (int i = 0; i < 100; ++i) {
    v = r32(REG_PHYAR);
    if (v & PHYAR_FLAG) break;
  }
  return uint16_t(v);
}

RT_INIT void MiiWrite(uint8_t reg, uint16_t value) {
  w32(REG_PHYAR, PHYAR_FLAG | uint32_t(reg) << 16 | value);
  for (int i = 0; i < 100 && (r32(REG_PHYAR) & PHYAR_FLAG); ++i) {
  }
}

namespace {

RT_INIT void rmw(uint8_t reg, uint16_t andMask, uint16_t orMask) { MiiWrite(reg, uint16_t((MiiRead(reg) & andMask) | orMask)); }

RT_INIT void fixup_block(uint16_t sel, uint16_t v3, uint16_t v2, uint16_t v1, uint16_t v0) {
  if (sel) rmw(4, 0x0FFF, sel);
  MiiWrite(3, v3);
  MiiWrite(2, v2);
  MiiWrite(1, v1);
  MiiWrite(0, v0);
  rmw(4, 0xFFFF, 0x0800);
  rmw(4, 0xF7FF, 0);
}

RT_INIT void apply_phy_fixups() {
  if (new_chip() || family() == FAMILY_18) return;
  uint8_t rev = uint8_t(MiiRead(3) & 0x0F);
  if (rev == 2) {
    MiiWrite(0x1F, 2);
    MiiWrite(1, 0x90D0);
    MiiWrite(0x1F, 0);
  } else if (rev <= 1) {
    w8(REG_82, 1);
    MiiWrite(0x1F, 1);
    MiiWrite(0x15, 0x1000);
    MiiWrite(0x18, 0x65C7);
    rmw(4, 0xF7FF, 0);
    rmw(4, 0x0FFF, 0);
    fixup_block(0, 0x00A1, 0x0008, 0x1020, 0x1000);
    fixup_block(0x7000, 0xFF41, 0xDE60, 0x0140, 0x0077);
    fixup_block(0xA000, 0xDF01, 0xDF20, 0xFF95, 0xFA00);
    fixup_block(0xB000, 0xFF41, 0xDE20, 0x0140, 0x00BB);
    fixup_block(0xF000, 0xDF01, 0xDF20, 0xFF95, 0xBF00);
    MiiWrite(0x1F, 0);
    MiiWrite(0x0B, 0);
  }
}

RT_INIT void timed_wait(uint32_t count) {
  w32(REG_TCTR, 0);
  // The timer counts up at the PCI clock; a chip whose timer does not
  // move ends the wait after a bounded number of looks.
  uint32_t last = 0;
  for (uint32_t looks = 0; looks < 0x00100000u; ++looks) {
    uint32_t v = r32(REG_TCTR);
    if (v > count) return;
    if (v == last && looks > 1000) return;
    last = v;
  }
}

}  // namespace

RT_INIT void SetupMedium() {
  apply_phy_fixups();
  static const uint16_t kAdv[5] = {0, 0x21, 0x41, 0x81, 0x1E1};
  if (hw.medium >= 1 && hw.medium <= 4) {
    MiiWrite(4, kAdv[hw.medium]);
    MiiWrite(9, 0);
  } else if (family() == FAMILY_30 || family() == FAMILY_34) {
    MiiWrite(4, 0x1E1);
  } else {
    MiiWrite(4, 0x0DE1);
    MiiWrite(9, 0x0300);
  }
  MiiWrite(0, 0x1200);
  timed_wait(0x13DE4352u);
}

RT_INIT const char* LineSpeedText() {
  uint8_t s = r8(REG_PHYSTATUS);
  if (s & PHYSTATUS_TBI) return (r32(REG_TBICSR) & TBICSR_1000FULL) ? "Network Line Speed is 1000 Mbps / Full_Duplex Mode  \r\n" : nullptr;
  if (!(s & PHYSTATUS_LINK)) return nullptr;
  bool full = s & PHYSTATUS_FULL;
  if (s & PHYSTATUS_10)
    return full ? "Network Line Speed is 10 Mbps / Full_Duplex Mode  \r\n" : "Network Line Speed is 10 Mbps / Half_Duplex Mode  \r\n";
  if (s & PHYSTATUS_100)
    return full ? "Network Line Speed is 100 Mbps / Full_Duplex Mode  \r\n" : "Network Line Speed is 100 Mbps / Half_Duplex Mode  \r\n";
  return "Network Line Speed is 1000 Mbps / Full_Duplex Mode  \r\n";
}

RT_INIT const char* ChipNameText() {
  uint16_t f = uint16_t((hw.tcr >> 16) & 0x7C80);
  if (f == 0x3000 || f == 0x3800) return "Velquar VQL5200/5210 Family Gigabit Ethernet Adapter";
  if (f == 0x3080 || f == 0x3400) return "Velquar VQL5300/530x Family Fast Ethernet Adapter";
  return "Velquar VQL5100/5110 Family Gigabit Ethernet Adapter";
}

void ReadStationAddress() {
  if (hw.overrideGiven) write_station_address(hw.override);
  for (int i = 0; i < 3; ++i) {
    uint16_t v = r16(uint16_t(REG_IDR0 + 2 * i));
    t.msc.MscPermStnAdr[2 * i] = t.msc.MscCurrStnAdr[2 * i] = uint8_t(v);
    t.msc.MscPermStnAdr[2 * i + 1] = t.msc.MscCurrStnAdr[2 * i + 1] = uint8_t(v >> 8);
  }
}

void StartAdapter() {
  uint16_t f = rt::save_flags();
  rt::cli();
  w16(REG_IMR, 0);
  w8(REG_CR, CR_RESET);
  for (int i = 0; i < 1000 && (r8(REG_CR) & CR_RESET); ++i) {
  }
  if (!new_chip()) w8(REG_CR, CR_RE_TE);
  w32(REG_RCR, RCR_DRIVER);
  w32(REG_TCR, new_chip() ? TCR_DRIVER_NEW : TCR_DRIVER_OLD);
  w8(REG_9346CR, CFG_UNLOCK);
  w8(REG_CONFIG1, uint8_t(r8(REG_CONFIG1) | CONFIG1_BIT5));
  w8(REG_9346CR, CFG_LOCK);
  // The reset put the chip back to descriptor 0 of both rings.
  FillReceiveRing();
  for (uint8_t i = 0; i < kRing; ++i) hw.txRing[i] = Desc{i == kRing - 1 ? DESC_EOR : 0, 0, 0, 0};
  hw.txOldest = hw.txNext = hw.txInChip = 0;
  w32(REG_TNPDS, hw.txRingPhys);
  w32(REG_TNPDS_HI, 0);
  w32(REG_RDSAR, hw.rxRingPhys);
  w32(REG_RDSAR_HI, 0);
  w16(REG_RMS, kBufSize);
  w16(REG_ISR, 0xFFFF);
  static const uint8_t zero[8] = {};
  write_hash(zero);
  w8(REG_ETTHR, 0x3F);
  if (!new_chip()) w16(REG_CPCR, 0x4008);
  w16(REG_CPCR, 0x2000);
  w16(REG_IMR, IMR_DRIVER);
  if (new_chip()) w8(REG_CR, CR_RE_TE);
  rt::restore_flags(f);
}

void ReceiveFrames() {
  rt::cli();
  w16(REG_ISR, ISR_ROK | ISR_RER | ISR_RDU | ISR_FOVW);
  bool any = false;
  // Every descriptor the chip has handed back is looked at and handed
  // back to the chip again; a frame in error, or one that is not a whole
  // frame of a sound length, is dropped without stopping the walk.
  uint8_t i = hw.rxIndex;
  for (uint8_t n = 0; n < kRing; ++n) {
    Desc& d = hw.rxRing[i];
    uint32_t opts = d.opts;
    if (opts & DESC_OWN) break;
    uint16_t filter = t.mss.MssFilter;
    if (filter != 0 && !may_indicate()) break;
    uint16_t len = uint16_t(opts & DESC_LEN_MASK);
    bool sound = !(opts & DESC_RES) && (opts & (DESC_FS | DESC_LS)) == (DESC_FS | DESC_LS) && len >= 4 + 14 &&
                 len <= kMaxFrame + 4;
    uint8_t at = i;
    i = uint8_t((i + 1) & (kRing - 1));
    hw.rxIndex = i;
    bool stop = false;
    if (sound && filter != 0) {
      hw.laFrame = rx_buffer(at);
      hw.laLen = uint16_t(len - 4);
      indicate_receive(hw.rxBufFar[at], g.lookahead, hw.laLen);
      any = true;
      stop = g.indicate == 0;
    }
    // Back to the chip: only the first dword changes (the buffer address
    // stays where FillReceiveRing put it).
    d.opts = DESC_OWN | DESC_FS | DESC_LS | (at == kRing - 1 ? DESC_EOR : 0) | kBufSize;
    if (stop) break;
  }
  if (any) indication_complete();
}

void TransmitComplete() {
  uint16_t f = rt::save_flags();
  rt::cli();
  uint8_t n = hw.txInChip;
  while (n) {
    uint8_t i = hw.txOldest;
    if (chip_owns_tx(i)) break;
    TxRecord& r = hw.tx[i];
    // Bookkeeping first: a TransmitChain from the confirm finds it done.
    hw.txOldest = uint8_t((i + 1) & (kRing - 1));
    hw.txInChip = --n;
    ++t.mss.MssFS;
    hw.stall = 0;
    if (uint16_t h = r.reqHandle) {
      r.reqHandle = 0;
      transmit_confirm(r.protId, h, SUCCESS);
      n = hw.txInChip;
    }
  }
  rt::restore_flags(f);
}

}  // namespace fw::vq

namespace fw::chip {

using namespace vq;
using namespace common;

uint16_t BeforeBind() {
  ReadStationAddress();
  return 0;
}
void AfterHook() {}
void StartAtBind() {
  for (uint8_t i = 0; i < kRing; ++i) hw.rxBufFar[i] = port::far_of(rx_buffer(i));
  StartAdapter();
}

uint16_t SetStationAddress(const uint8_t a[6]) {
  uint16_t f = rt::save_flags();
  rt::cli();
  // The address registers take writes only while the configuration is
  // unlocked.
  rt::outb(uint16_t(g.ioBase + REG_9346CR), CFG_UNLOCK);
  for (int i = 0; i < 3; ++i) rt::outw(uint16_t(g.ioBase + REG_IDR0 + 2 * i), uint16_t(a[2 * i] | a[2 * i + 1] << 8));
  rt::outb(uint16_t(g.ioBase + REG_9346CR), CFG_LOCK);
  for (int i = 0; i < 6; ++i) t.msc.MscCurrStnAdr[i] = a[i];
  rt::restore_flags(f);
  return SUCCESS;
}

void ProgramMulticastHash() {
  if (t.mss.MssFilter & MssFilterBit::Promiscuous) return;
  uint8_t h[8] = {};
  for (uint16_t i = 0; i < mc_count(); ++i) {
    uint8_t x = hash_index(mc_addr(i));
    uint8_t byte = uint8_t(x >> 3);
    if (new_chip()) byte = uint8_t(7 - byte);
    h[byte] = uint8_t(h[byte] | 1u << (x & 7));
  }
  rt::outl(uint16_t(g.ioBase + REG_MAR0), uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24);
  rt::outl(uint16_t(g.ioBase + REG_MAR4), uint32_t(h[4]) | uint32_t(h[5]) << 8 | uint32_t(h[6]) << 16 | uint32_t(h[7]) << 24);
}

void ApplyPacketFilter(uint16_t filter) {
  if (filter & MssFilterBit::Promiscuous) {
    rt::outl(uint16_t(g.ioBase + REG_MAR0), 0xFFFFFFFFu);
    rt::outl(uint16_t(g.ioBase + REG_MAR4), 0xFFFFFFFFu);
  } else if (t.mss.MssFilter & MssFilterBit::Promiscuous) {
    t.mss.MssFilter = filter;
    ProgramMulticastHash();
  }
}

uint16_t UpdateStatistics() { return SUCCESS; }
void InterruptRequest(uint16_t) {}

uint16_t TransmitChain(const TransmitChainArgs& a) {
  // Sent frames are reclaimed first (nothing to do when the oldest is
  // still the chip's, or there is none: the interrupt took them).
  if (hw.txInChip && !chip_owns_tx(hw.txOldest)) TransmitComplete();
  rt::sti();
  if (hw.txInChip >= kRing) {
    hw.stall = 1;
    return OUT_OF_RESOURCE;
  }
  TxFrame fr;
  if (!read_tx_frame(a.TxBufDescPtr, kMaxFrame, fr)) return INVALID_PARAMETER;
  uint8_t i = hw.txNext;
  uint8_t* buf = hw.txBuf[i];
  copy_tx_frame(fr, buf);
  uint16_t len = fr.len;
  // Short frames go out padded with zero bytes.
  if (len < kMinFrame) {
    for (uint16_t k = len; k < kMinFrame; ++k) buf[k] = 0;
    len = kMinFrame;
  }
  // Let the chip catch up while fewer than 6 descriptors are free, for a
  // bounded time (a chip with its link down keeps them). Only descriptors
  // between the oldest and the next to post can be the chip's, so with
  // at most 2 of them there is nothing to wait for.
  if (hw.txInChip > kRing - 6) {
    for (uint32_t polls = 0; polls < hw.txWaitPolls; ++polls) {
      uint8_t busy = 0;
      for (uint8_t k = 0; k < kRing; ++k) busy = uint8_t(busy + chip_owns_tx(k));
      if (kRing - busy >= 6) break;
    }
  }
  uint16_t f = rt::save_flags();
  rt::cli();
  TxRecord& r = hw.tx[i];
  r.length = len;
  r.reqHandle = a.ReqHandle;
  r.protId = a.ProtID;
  // The ring's set-up cleared the descriptor's other dwords, and the chip
  // writes back only the first.
  Desc& d = hw.txRing[i];
  d.addr = hw.txBufPhys[i];
  uint32_t opts = DESC_OWN | DESC_FS | DESC_LS | len;
  if (i == kRing - 1) opts |= DESC_EOR;
  d.opts = opts;
  hw.txNext = uint8_t((i + 1) & (kRing - 1));
  ++hw.txInChip;
  rt::outb(uint16_t(g.ioBase + REG_TPPOLL), TPPOLL_NPQ);
  rt::restore_flags(f);
  return REQUEST_QUEUED;
}

uint16_t TransferData(const TransferDataArgs& a) { return transfer_from(hw.laFrame, hw.laLen, a); }

bool AdapterIsr() {
  if (vq::hw.inService) return true;
  uint16_t isr = uint16_t(g.ioBase + REG_ISR), imr = uint16_t(g.ioBase + REG_IMR);
  rt::outw(imr, 0);
  uint16_t s = rt::inw(isr);
  if (!(s & IMR_DRIVER)) {
    rt::outw(imr, IMR_DRIVER);
    return true;
  }
  vq::hw.inService = 1;
  port::send_eoi();
  rt::sti();
  for (unsigned n = 0; n < 32 && (s & IMR_DRIVER); ++n) {
    if (s & ISR_RX) ReceiveFrames();
    if (s & ISR_TX) {
      if ((s & ISR_TDU) && ((s & ISR_TOK) || vq::hw.txInChip)) rt::outb(uint16_t(g.ioBase + REG_TPPOLL), TPPOLL_NPQ);
      rt::outw(isr, ISR_TOK | ISR_TER | ISR_TDU);
      TransmitComplete();
    }
    rt::cli();
    s = rt::inw(isr);
    // Bits the driver does not serve are cleared so that the loop ends.
    if (s & ~uint16_t(ISR_RX | ISR_TX) & IMR_DRIVER) rt::outw(isr, uint16_t(s & ~uint16_t(ISR_RX | ISR_TX)));
  }
  rt::cli();
  vq::hw.inService = 0;
  rt::outw(imr, IMR_DRIVER);
  return false;
}

void TimerTick() {
  if (!vq::hw.inService) indicate_interrupt_status();
}

}  // namespace fw::chip
