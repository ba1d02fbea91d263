// The ZR4400 gigabit controller model: registers, reset, the polled
// descriptor lists with bus-master DMA, the address filter, the EEPROM, the
// MII lines and the statistics counters. The register map is in zr4400.h.
#include "vpc/zr4400.h"

#include <cstring>

#include "zr_family.h"

namespace vpc {
namespace {

using namespace zr;

// ---- registers ----
constexpr uint32_t R_DMA = 0x00;        // DMA control (DMA_*)
constexpr uint32_t R_TX_FLUSH = 0x04;   // reads 0
constexpr uint32_t R_TX_LIST = 0x10;    // transmit list pointer (14h: its high half, stored)
constexpr uint32_t R_TX_CFG = 0x18;     // dword 18h-1Bh: 18h stored, 1Ah transmit poll period (us)
constexpr uint32_t R_RX_LIST = 0x1C;    // receive list pointer (20h: its high half, stored)
constexpr uint32_t R_ASIC = 0x30;       // ASIC control (ASIC_*)
constexpr uint32_t R_MAC_BUSY = 0x38;   // word: MAC busy (MB_*)
constexpr uint32_t R_EEPROM = 0x48;     // 48h data word, 4Ah control word (EE_*)
constexpr uint32_t R_IRQ_ACK = 0x58;    // dword 58h-5Bh: 5Ah the acknowledging status read
constexpr uint32_t R_IRQ = 0x5C;        // 5Ch interrupt enable, 5Eh interrupt status
constexpr uint32_t R_TX_STATUS = 0x60;  // transmit status (TS_*), read only
constexpr uint32_t R_MAC_CTL = 0x6C;    // MAC control (MC_*)
constexpr uint32_t R_PHY = 0x74;        // dword 74h-77h: 75h PHY set, 76h PHY control (PC_*)
constexpr uint32_t R_STATION = 0x78;    // station address: 78h, 7Ah, 7Ch
constexpr uint32_t R_RX_MODE = 0x88;    // receive mode (RM_*)
constexpr uint32_t R_HASH = 0x8C;       // multicast hash: 8Ch bits 0-31, 90h bits 32-63
constexpr unsigned kTxPollByte = 2, kPhyCtlByte = 2, kAckWord = 2, kStatusWord = 2;

// ---- bits ----
constexpr uint32_t DMA_RESTART = 0x00000404;   // both engines go on at their list pointers
constexpr uint32_t ASIC_RESETS = 0x007F0000;   // bits 16-22 start a reset and read 0
constexpr uint32_t TS_VALID = 0x01;
constexpr uint32_t MC_KEEP = 0x0000FFFF;       // stored bits of the MAC control
constexpr uint32_t MC_STATS_ON = 1u << 21, MC_STATS_OFF = 1u << 22, MC_TX_ON = 1u << 24, MC_TX_OFF = 1u << 25,
                   MC_RX_ON = 1u << 27, MC_RX_OFF = 1u << 28, MC_STRAP = 1u << 29;
constexpr uint8_t PC_FULL = 0x10;  // with the link bits below; bits 0-2 the management lines
constexpr uint8_t PC_1000 = 0xC0, PC_100 = 0x80, PC_10 = 0x40;
// The receive mode, the management lines and the filter are the family's (KitNic::zr_filter, zr_mii).

// ---- descriptors ----
constexpr uint32_t D_NEXT = 0, D_STATUS = 8, D_BUFFER = 16, D_LENGTH = 22, kDescRead = 24;
constexpr uint32_t RS_DONE = 1u << 31, RS_FIRST = 1u << 30, RS_LAST = 1u << 29, RS_LENGTH = 0xFFFF;
constexpr uint32_t FC_DONE = 1u << 31;

// ---- EEPROM ----
constexpr unsigned EW_OPTIONS = 6;

// ---- statistics counters: register, width ----
const std::vector<KitNic::Counter> kCounters = {
    {0xA8, 32},  // bytes received
    {0xAC, 32},  // multicast bytes received
    {0xB0, 32},  // broadcast bytes received
    {0xB4, 32},  // frames received (but broadcast)
    {0xB8, 32},  // multicast frames received
    {0xBE, 16},  // broadcast frames received
    {0xC8, 16},  // frames too long
    {0xCC, 16},  // CRC errors
    {0xCE, 16},  // frames lost to a MAC receive error
    {0xD0, 32},  // bytes sent
    {0xD4, 32},  // multicast bytes sent
    {0xD8, 32},  // broadcast bytes sent
    {0xDC, 32},  // frames sent
    {0xE0, 32},  // multicast frames sent
    {0xE4, 32},  // frames sent after a deferral
    {0xE8, 32},  // late collisions
    {0xEC, 32},  // frames sent after more than one collision
    {0xF0, 32},  // frames sent after one collision
    {0xF6, 16},  // broadcast frames sent
    {0xF8, 16},  // carrier lost
    {0xFC, 16},  // excessive collisions (frames aborted)
};
constexpr uint32_t C_RX_BYTES = 0xA8, C_RX_MC_BYTES = 0xAC, C_RX_BC_BYTES = 0xB0, C_RX_FRAMES = 0xB4,
                   C_RX_MC = 0xB8, C_RX_BC = 0xBE, C_TX_BYTES = 0xD0, C_TX_MC_BYTES = 0xD4, C_TX_BC_BYTES = 0xD8,
                   C_TX_FRAMES = 0xDC, C_TX_MC = 0xE0, C_TX_BC = 0xF6, C_TX_ABORTED = 0xFC;
constexpr uint32_t kFirstCounter = 0xA8;

}  // namespace

std::vector<uint16_t> Zr4400::default_eeprom(const MacAddr& mac, uint16_t options) {
  std::vector<uint16_t> w = eeprom_image(mac);
  w[EW_OPTIONS] = options;
  return w;
}

Zr4400::Zr4400(Machine& m, Wire* wire, const Options& opt) : ZrNic(m, wire, opt, kVendor, kDevice, 256) {
  if (eeprom_.empty()) eeprom_ = default_eeprom(opt.mac);
  power_on(eeprom_, regs_, R_STATION);  // the station address loads from the EEPROM
  set_counters(kCounters);
  phy_.on_link_change = [this] { raise_source(IS_LINK); };
}

uint32_t Zr4400::irq_enabled() const { return held_ ? 0 : stored16(R_IRQ); }

uint32_t Zr4400::live_read(uint32_t off, uint32_t bytes) {
  if (off >= kFirstCounter) return read_counters(off, bytes);  // counters: cleared by reading
  switch (off) {
    case R_TX_FLUSH: return 0;
    case R_TX_LIST: return tx_ptr_;
    case R_RX_LIST: return rx_ptr_;
    case R_ASIC: return asic_read(stored(off), ASIC_RESETS, reset_busy());
    case R_MAC_BUSY: return (stored(off) & 0xFFFF0000u) | (tx_busy_ ? MB_TX : 0);
    case R_EEPROM: return eeprom_read(stored(off), eeprom_busy(), eeprom_data());
    case R_IRQ_ACK: {
      if (!(bytes & 0xFFFF0000u)) return stored16(off);  // 5Ah not among the bytes read
      uint32_t s = status_ & 0xFFFF;
      status_ &= ~s;  // the read acknowledges what it returns
      held_ = true;   // and the line stays low until the enable is written
      update_irq();
      return stored16(off) | s << 16;
    }
    case R_IRQ: return stored16(off) | (status_ & 0xFFFF) << 16;
    case R_TX_STATUS: return tx_status_;
    case R_MAC_CTL:
      return (stored(off) & MC_KEEP) | (stats_on_ ? MC_STATS_ON : 0) | (tx_on_ ? MC_TX_ON : 0) |
             (rx_on_ ? MC_RX_ON : 0) | (opt_.iret_strap ? MC_STRAP : 0);
    case R_PHY: {
      uint8_t ctl = zr_mii(regs_[R_PHY + kPhyCtlByte]);
      if (phy_.link()) ctl |= uint8_t((phy_.speed() == 1000 ? PC_1000 : phy_.speed() == 100 ? PC_100 : PC_10) |
                                      (phy_.full_duplex() ? PC_FULL : 0));
      return (stored(off) & 0xFF00FFFFu) | uint32_t(ctl) << 16;
    }
    default: return stored(off);
  }
}

void Zr4400::live_write(uint32_t off, uint32_t value, uint32_t bytes) {
  uint32_t cmd = value & bytes;
  if (off >= kFirstCounter) return store(off, value, not_counters(off, bytes));
  switch (off) {
    case R_DMA:
      store(off, value, bytes);
      if (cmd & DMA_RESTART) tx_poll();
      return;
    case R_TX_FLUSH: case R_TX_STATUS: return;
    case R_TX_LIST:
      tx_ptr_ = (tx_ptr_ & ~bytes) | cmd;
      return tx_poll();
    case R_RX_LIST: rx_ptr_ = (rx_ptr_ & ~bytes) | cmd; return;
    case R_TX_CFG:
      store(off, value, bytes);
      return arm_poll(R_TX_CFG + kTxPollByte);
    case R_ASIC: return asic_write(off, value, bytes, ASIC_RESETS);
    case R_MAC_BUSY: return store(off, value, bytes & 0xFFFF0000u);
    case R_EEPROM:
      store(off, value, bytes);
      if (int addr = eeprom_command(value, bytes); addr >= 0) eeprom_start(unsigned(addr));
      return;
    case R_IRQ_ACK: return store(off, value, bytes & 0xFFFF);
    case R_IRQ:
      if (bytes & 0xFFFF) {
        store(off, value, bytes & 0xFFFF);
        held_ = false;
      }
      status_ &= ~(cmd >> 16);  // 5Eh: each bit written 1 is cleared
      return update_irq();
    case R_MAC_CTL:
      store(off, value, bytes & MC_KEEP);
      on_off(cmd, MC_STATS_ON, MC_STATS_OFF, stats_on_);
      on_off(cmd, MC_TX_ON, MC_TX_OFF, tx_on_);
      on_off(cmd, MC_RX_ON, MC_RX_OFF, rx_on_);
      return tx_poll();
    case R_PHY: {
      store(off, value, bytes);
      if (bytes & 0x00FF0000u) zr_mii(regs_[R_PHY + kPhyCtlByte]);
      return;
    }
    default: return store(off, value, bytes);
  }
}

void Zr4400::chip_reset() {
  held_ = false;
  for (uint32_t r : {R_DMA, R_TX_LIST + 4, R_TX_CFG, R_RX_LIST + 4, 0x24u, 0x3Cu, 0x44u, R_IRQ_ACK, R_IRQ, 0x98u,
                     0x9Cu})
    store(r, 0, 0xFFFFFFFFu);
  store(R_MAC_CTL, 0, MC_KEEP);
}

void Zr4400::tx_poll() {
  if (tx_busy_ || tx_halted_ || !tx_on_ || !tx_ptr_) return;
  uint8_t d[kDescRead];
  if (!dma_read(tx_ptr_, d, sizeof d)) return;
  uint32_t fc = le32(d + D_STATUS);
  if (fc & FC_DONE) return;  // nothing handed over here yet
  uint16_t len = uint16_t(d[D_LENGTH] | d[D_LENGTH + 1] << 8);
  std::vector<uint8_t> f(len);
  if (len && !dma_read(le32(d + D_BUFFER), f.data(), len)) return;
  bool failed;
  uint64_t done = transmit(f, failed);
  tx_busy_ = true;
  uint32_t at = tx_ptr_, next = le32(d + D_NEXT);
  uint64_t gen = tx_gen_;
  later(done, [this, at, next, fc, f, failed, gen] {
    if (gen != tx_gen_) return;
    tx_busy_ = false;
    if (failed) {  // aborted: the descriptor stays the chip's and the engine halts
      tx_status_ = TS_VALID | (tx_fail_bits_ ? tx_fail_bits_ & TS_ERRORS : TS_ABORTED);
      count(C_TX_ABORTED, 1);
      tx_halted_ = true;
      raise_source(IS_TX_DONE);
      return;
    }
    uint32_t v = fc | FC_DONE;
    dma_write(at + D_STATUS, &v, 4);
    tx_status_ = TS_VALID;
    count_frame(false, f);
    tx_ptr_ = next;
    raise_source(IS_TX_DONE | IS_TX_DMA);
    tx_poll();
  });
}

void Zr4400::count_frame(bool rx, const std::vector<uint8_t>& f) {
  uint32_t n = uint32_t(f.size());
  bool bc = dst_is_broadcast(f.data()), mc = !bc && is_group(f.data());
  count(rx ? C_RX_BYTES : C_TX_BYTES, n);
  if (rx) count(bc ? C_RX_BC : C_RX_FRAMES, 1);
  else count(C_TX_FRAMES, 1);
  if (bc) {
    count(rx ? C_RX_BC_BYTES : C_TX_BC_BYTES, n);
    if (!rx) count(C_TX_BC, 1);
  }
  if (mc) {
    count(rx ? C_RX_MC_BYTES : C_TX_MC_BYTES, n);
    count(rx ? C_RX_MC : C_TX_MC, 1);
  }
}

bool Zr4400::filter_accepts(const uint8_t* dst) const { return zr_filter(dst, regs_[R_RX_MODE], R_HASH, R_STATION); }

void Zr4400::frame_arrived(const std::vector<uint8_t>& f) {
  if (!rx_on_ || !rx_ptr_) {
    ++counters_.rx_no_buffer;
    return;
  }
  uint32_t errors = rx_fault();
  size_t at = 0;
  bool first = true;
  while (at < f.size()) {
    uint8_t d[kDescRead];
    if (!dma_read(rx_ptr_, d, sizeof d)) {
      ++counters_.rx_dma_failed;
      return;
    }
    if (le32(d + D_STATUS) & RS_DONE) {  // not the chip's: the (rest of the) frame is lost
      if (first) ++counters_.rx_no_buffer;
      return;
    }
    uint16_t room = uint16_t(d[D_LENGTH] | d[D_LENGTH + 1] << 8);
    size_t n = std::min<size_t>(room, f.size() - at);
    if (n && !dma_write(le32(d + D_BUFFER), f.data() + at, n)) {
      ++counters_.rx_dma_failed;
      return;
    }
    at += n;
    uint32_t st = RS_DONE | (first ? RS_FIRST : 0) | (at == f.size() ? RS_LAST : 0) | uint32_t(n & RS_LENGTH) | errors;
    dma_write(rx_ptr_ + D_STATUS, &st, 4);
    if (!first || at < f.size()) ++counters_.rx_split;
    first = false;
    rx_ptr_ = le32(d + D_NEXT);
    if (!room) break;
  }
  ++counters_.rx_frames;
  count_frame(true, f);
  raise_source(IS_RX_DONE | IS_RX_DMA);
}

}  // namespace vpc
