// The ZR440 10/100 controller model: registers, reset, the linked transmit
// list and the receive ring with bus-master DMA, the address filter, the
// EEPROM, the MII lines and the counters. The register map is in zr440.h.
#include "vpc/zr440.h"

#include <cstring>

#include "zr_family.h"

namespace vpc {
namespace {

using namespace zr;

// ---- registers ----
constexpr uint32_t R_DMA = 0x00;        // DMA control (DMA_*)
constexpr uint32_t R_TX_LIST = 0x04;    // transmit list pointer
constexpr uint32_t R_TX_CFG = 0x08;     // dword 08h-0Bh: 08h, 09h stored, 0Ah transmit poll period (us)
constexpr uint32_t R_RX_LIST = 0x10;    // receive list pointer
constexpr uint32_t R_ASIC = 0x30;       // ASIC control (ASIC_*)
constexpr uint32_t R_EEPROM = 0x34;     // 34h data word, 36h control word (EE_*)
constexpr uint32_t R_MAC_BUSY = 0x38;   // dword 38h-3Bh: 3Ah MAC busy (MB_*)
constexpr uint32_t R_TX_STATUS = 0x44;  // dword 44h-47h: 45h option byte (stored), 46h transmit status
constexpr uint32_t R_IRQ = 0x4C;        // 4Ch interrupt enable, 4Eh interrupt status
constexpr uint32_t R_MAC_CTL = 0x50;    // 50h MAC control 0 (stored), 52h MAC control 1 (MC_*)
constexpr uint32_t R_STATION = 0x54;    // station address: 54h, 56h, 58h
constexpr uint32_t R_MODE = 0x5C;       // dword 5Ch-5Fh: 5Ch receive mode, 5Dh stored, 5Eh PHY control
constexpr uint32_t R_HASH = 0x60;       // multicast hash, four words
constexpr uint32_t kFirstCounter = 0x68;
constexpr unsigned kPollByte = 2, kBusyWord = 2, kTxStatusWord = 2, kStatusWord = 2, kCtl1Word = 2, kPhyByte = 2;

// ---- bits ----
constexpr uint32_t DMA_RESTART = 0x00000A00;   // both engines go on
constexpr uint32_t ASIC_RESETS = 0x00FF0000;  // bits 16-23 start a reset and read 0
constexpr unsigned TS_ID_SHIFT = 8, FC_ID_SHIFT = 2;
constexpr uint16_t MC_STATS_ON = 0x0020, MC_STATS_OFF = 0x0040, MC_TX_ON = 0x0100, MC_TX_OFF = 0x0200,
                   MC_RX_ON = 0x0800, MC_RX_OFF = 0x1000, MC_STRAP = 0x2000;
constexpr uint8_t PC_FULL = 0x20, PC_100 = 0x40, PC_LINK = 0x80;  // bits 0-2 the management lines
// The receive mode, the management lines and the filter are the family's (KitNic::zr_filter, zr_mii).

// ---- descriptors ----
constexpr uint32_t D_NEXT = 0, D_STATUS = 4, D_BUFFER = 8, D_LENGTH = 12, kDescRead = 16;
constexpr uint32_t RS_DONE = 1u << 15, RS_LENGTH = 0x1FFF;
constexpr uint32_t FC_DONE = 1u << 16;

// ---- EEPROM ----
constexpr unsigned EW_ASIC = 1, EW_LIST = 24;  // the list at byte 48
constexpr uint16_t LIST_OPTION = 0x0003, LIST_END = 0x0001;  // entry types

// ---- counters ----
const std::vector<KitNic::Counter> kCounters = {
    {0x68, 20},  // bytes received
    {0x6C, 20},  // bytes sent
    {0x70, 16},  // frames sent
    {0x72, 16},  // frames received
    {0x74, 8},   // carrier lost
    {0x75, 8},   // late collisions
    {0x76, 8},   // frames sent after several collisions
    {0x77, 8},   // frames sent after one collision
    {0x78, 8},   // frames deferred
    {0x79, 8},   // frames lost (no receive buffer)
    {0x7A, 8},   // alignment errors
    {0x7B, 8},   // excessive collisions (frames aborted)
    {0x7C, 8},   // broadcast frames sent
    {0x7D, 8},   // broadcast frames received
    {0x7E, 8},   // multicast frames sent
    {0x7F, 8},   // multicast frames received
};
constexpr uint32_t C_RX_BYTES = 0x68, C_TX_BYTES = 0x6C, C_TX_FRAMES = 0x70, C_RX_FRAMES = 0x72, C_LOST = 0x79,
                   C_ABORTED = 0x7B, C_TX_BC = 0x7C, C_RX_BC = 0x7D, C_TX_MC = 0x7E, C_RX_MC = 0x7F;

}  // namespace

std::vector<uint16_t> Zr440::default_eeprom(const MacAddr& mac, uint16_t asic, uint8_t option) {
  std::vector<uint16_t> w = eeprom_image(mac);
  w[EW_ASIC] = asic;
  w[EW_LIST] = uint16_t(LIST_OPTION | (2 * EW_LIST + 4) << 8);  // option byte entry, the next at byte 52
  w[EW_LIST + 1] = option;
  w[EW_LIST + 2] = LIST_END;
  return w;
}

Zr440::Zr440(Machine& m, Wire* wire, const Options& opt) : ZrNic(m, wire, opt, kVendor, kDevice, 128) {
  if (eeprom_.empty()) eeprom_ = default_eeprom(opt.mac);
  power_on(eeprom_, regs_, R_STATION);
  set_counters(kCounters);
  phy_.on_link_change = [this] { raise_source(IS_LINK); };
}

uint32_t Zr440::live_read(uint32_t off, uint32_t bytes) {
  if (off >= kFirstCounter) return read_counters(off, bytes);
  switch (off) {
    case R_TX_LIST: return tx_ptr_;
    case R_RX_LIST: return rx_ptr_;
    case R_ASIC: return asic_read(stored(off), ASIC_RESETS, reset_busy());
    case R_EEPROM: return eeprom_read(stored(off), eeprom_busy(), eeprom_data());
    case R_MAC_BUSY: return stored16(off) | uint32_t(tx_busy_ ? MB_TX : 0) << 16;
    case R_TX_STATUS: return stored16(off) | uint32_t(tx_status_.empty() ? 0 : tx_status_.front()) << 16;
    case R_IRQ: return stored16(off) | (status_ & 0xFFFF) << 16;
    case R_MAC_CTL:
      return stored16(off) | uint32_t((stats_on_ ? MC_STATS_ON : 0) | (tx_on_ ? MC_TX_ON : 0) |
                                      (rx_on_ ? MC_RX_ON : 0) | (opt_.iret_strap ? MC_STRAP : 0))
                                 << 16;
    case R_MODE: {
      uint8_t ctl = zr_mii(regs_[R_MODE + kPhyByte]);
      if (phy_.link())
        ctl |= uint8_t(PC_LINK | (phy_.speed() >= 100 ? PC_100 : 0) | (phy_.full_duplex() ? PC_FULL : 0));
      return (stored(off) & 0xFF00FFFFu) | uint32_t(ctl) << 16;
    }
    default: return stored(off);
  }
}

void Zr440::live_write(uint32_t off, uint32_t value, uint32_t bytes) {
  uint32_t cmd = value & bytes;
  if (off >= kFirstCounter) return store(off, value, not_counters(off, bytes));
  switch (off) {
    case R_DMA:
      store(off, value, bytes);
      if (cmd & DMA_RESTART) tx_go();
      return;
    case R_TX_LIST:
      tx_ptr_ = (tx_ptr_ & ~bytes) | cmd;
      tx_waiting_ = tx_halted_ = false;
      return tx_go();
    case R_RX_LIST: rx_ptr_ = (rx_ptr_ & ~bytes) | cmd; return;
    case R_TX_CFG:
      store(off, value, bytes);
      return arm_poll(R_TX_CFG + kPollByte);
    case R_ASIC: return asic_write(off, value, bytes, ASIC_RESETS);
    case R_EEPROM:
      store(off, value, bytes);
      if (int addr = eeprom_command(value, bytes); addr >= 0) eeprom_start(unsigned(addr));
      return;
    case R_MAC_BUSY: return store(off, value, bytes & 0xFFFF);
    case R_TX_STATUS:
      store(off, value, bytes & 0xFFFF);
      if ((bytes & 0xFFFF0000u) && !tx_status_.empty()) tx_status_.erase(tx_status_.begin());  // released
      return;
    case R_IRQ:
      store(off, value, bytes & 0xFFFF);
      status_ &= ~(cmd >> 16);
      return update_irq();
    case R_MAC_CTL: {
      store(off, value, bytes & 0xFFFF);
      uint32_t c = cmd >> 16;
      on_off(c, MC_STATS_ON, MC_STATS_OFF, stats_on_);
      on_off(c, MC_TX_ON, MC_TX_OFF, tx_on_);
      on_off(c, MC_RX_ON, MC_RX_OFF, rx_on_);
      return tx_go();
    }
    case R_MODE: {
      store(off, value, bytes);
      if (bytes & 0x00FF0000u) zr_mii(regs_[R_MODE + kPhyByte]);
      return;
    }
    default: return store(off, value, bytes);
  }
}

void Zr440::chip_reset() {
  for (uint32_t r : {R_DMA, R_TX_CFG, 0x14u, 0x3Cu, R_IRQ}) store(r, 0, 0xFFFFFFFFu);
}

void Zr440::tx_reset() {
  tx_status_.clear();
  tx_waiting_ = false;
}

// The transmit engine: at the end of the list it looks for a new next.
void Zr440::tx_go() {
  if (tx_busy_ || tx_halted_ || !tx_on_ || !tx_ptr_) return;
  uint8_t d[kDescRead];
  if (tx_waiting_) {
    if (!dma_read(tx_ptr_, d, sizeof d) || !le32(d + D_NEXT)) return;
    tx_ptr_ = le32(d + D_NEXT);
    tx_waiting_ = false;
  }
  if (!dma_read(tx_ptr_, d, sizeof d)) return;
  uint32_t fc = le32(d + D_STATUS);
  if (fc & FC_DONE) return;
  uint16_t len = uint16_t(le32(d + D_LENGTH) & RS_LENGTH);
  std::vector<uint8_t> f(len);
  if (len && !dma_read(le32(d + D_BUFFER), f.data(), len)) return;
  bool failed;
  uint64_t done = transmit(f, failed);
  tx_busy_ = true;
  uint32_t at = tx_ptr_;
  uint64_t gen = tx_gen_;
  later(done, [this, at, fc, f, failed, gen] {
    if (gen != tx_gen_) return;
    tx_busy_ = false;
    uint32_t v = fc | FC_DONE;
    dma_write(at + D_STATUS, &v, 4);
    uint16_t id = uint16_t((fc >> FC_ID_SHIFT & 0xFF) << TS_ID_SHIFT);
    if (failed) {  // reported, and the engine halts until 04h is written or the transmitter reset
      tx_status_.push_back(uint16_t(id | (tx_fail_bits_ ? tx_fail_bits_ & TS_ERRORS : TS_ABORTED)));
      count(C_ABORTED, 1);
      tx_halted_ = true;
      raise_source(IS_TX_DONE | IS_TX_DMA);
      return;
    }
    tx_status_.push_back(id);
    count_frame(false, f);
    tx_waiting_ = true;  // follows next, now or when it is written
    raise_source(IS_TX_DONE | IS_TX_DMA);
    tx_go();
  });
}

void Zr440::count_frame(bool rx, const std::vector<uint8_t>& f) {
  bool bc = dst_is_broadcast(f.data()), mc = !bc && is_group(f.data());
  count(rx ? C_RX_BYTES : C_TX_BYTES, uint32_t(f.size()));
  count(rx ? C_RX_FRAMES : C_TX_FRAMES, 1);
  if (bc) count(rx ? C_RX_BC : C_TX_BC, 1);
  if (mc) count(rx ? C_RX_MC : C_TX_MC, 1);
}

bool Zr440::filter_accepts(const uint8_t* dst) const { return zr_filter(dst, regs_[R_MODE], R_HASH, R_STATION); }

void Zr440::frame_arrived(const std::vector<uint8_t>& f) {
  if (!rx_on_ || !rx_ptr_) {
    ++counters_.rx_no_buffer;
    return;
  }
  uint8_t d[kDescRead];
  if (!dma_read(rx_ptr_, d, sizeof d)) {
    ++counters_.rx_dma_failed;
    return;
  }
  if (le32(d + D_STATUS) & RS_DONE) {
    ++counters_.rx_no_buffer;
    count(C_LOST, 1);
    return;
  }
  size_t room = le32(d + D_LENGTH) & RS_LENGTH, n = std::min(room, f.size());
  if (n && !dma_write(le32(d + D_BUFFER), f.data(), n)) {
    ++counters_.rx_dma_failed;
    return;
  }
  uint32_t st = RS_DONE | uint32_t(n) | rx_fault() | (n < f.size() ? RS_ERROR | RS_TOO_LONG : 0);
  if (st & (RS_RUNT | RS_ALIGNMENT | RS_CRC | RS_TOO_LONG)) st |= RS_ERROR;
  dma_write(rx_ptr_ + D_STATUS, &st, 4);
  rx_ptr_ = le32(d + D_NEXT);
  ++counters_.rx_frames;
  count_frame(true, f);
  raise_source(IS_RX_DONE | IS_RX_DMA);
}

}  // namespace vpc
