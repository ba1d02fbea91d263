// The QMX4412C Fast Ethernet controller model: registers, the descriptor
// rings with ownership bits and bus-master DMA, the hash filter, the
// internal PHY or the MII lines of an external one, and the collision
// counters. The register map is in qmx4412c.h.
#include "vpc/qmx4412c.h"

#include <cstring>

namespace vpc {
namespace {

// ---- registers ----
constexpr uint32_t R_STATION = 0x00;   // 00h bytes 0-3, 04h bytes 4-5
constexpr uint32_t R_HASH = 0x08;      // 08h bits 0-31, 0Ch bits 32-63
constexpr uint32_t R_CONFIG = 0x18;    // configuration (CF_*)
constexpr uint32_t R_BUS = 0x1C;       // bus configuration (BC_*)
constexpr uint32_t R_TX_POLL = 0x20;   // transmit poll demand
constexpr uint32_t R_RX_POLL = 0x24;   // receive poll demand
constexpr uint32_t R_TX_LIST = 0x2C;   // transmit list
constexpr uint32_t R_RX_LIST = 0x30;   // receive list
constexpr uint32_t R_STATUS = 0x34;    // interrupt status
constexpr uint32_t R_MASK = 0x38;      // interrupt mask
constexpr uint32_t R_MII = 0x40;       // external PHY lines (ML_*)
constexpr uint32_t R_COLLISIONS = 0x48;  // collision counters
constexpr uint32_t R_PHY_CTL = 0x4C;   // 4Ch internal PHY control, 4Eh its status
constexpr uint32_t R_PHY_ID = 0x50;    // internal PHY present: 0302h
constexpr uint32_t R_PHY_ADV = 0x54;   // internal PHY advertisement
constexpr uint16_t kInternalPhyId = 0x0302;

// ---- bits ----
constexpr uint32_t CF_RX_ON = 1u << 0, CF_MULTICAST = 1u << 5, CF_BROADCAST = 1u << 6, CF_ALL = 1u << 7,
                   CF_TX_ON = 1u << 18, CF_10M = 1u << 19, CF_FULL = 1u << 20;
// live_read() sets these from the on bits, rx_stopped_ and tx_busy_.
constexpr uint32_t CF_RX_STOPPED = 1u << 15, CF_TX_STOPPED = 1u << 26;  // read back
constexpr uint32_t BC_RESET = 1u << 0;
constexpr uint32_t ML_MDC = 1u << 0, ML_IN = 1u << 1, ML_OUT = 1u << 2, ML_DRIVE = 1u << 3;
constexpr uint16_t PHY_AN_DONE = 0x0020;  // 4Ch read: autonegotiation complete (register 1 bit 5)
constexpr uint16_t PHY_AUTONEG = 0x1000;  // 4Ch: autonegotiation enabled

// ---- descriptors ----
constexpr uint32_t D_STATUS = 0, D_CONTROL = 4, D_BUFFER = 8, D_NEXT = 12, kDescRead = 16;
// Set while the controller owns the descriptor. Every status written back has it clear, and that
// hands the descriptor to the driver.
constexpr uint32_t DS_OWN = 1u << 31;
constexpr uint32_t RS_FIRST = 1u << 11, RS_LAST = 1u << 10, RS_MULTICAST = 1u << 14, RS_BROADCAST = 1u << 13;
constexpr unsigned RS_LENGTH_SHIFT = 16;
constexpr uint32_t RS_LENGTH = 0x7FF, RX_SIZE = 0x7FF;
constexpr uint32_t TC_LENGTH = 0x7FF;
constexpr uint32_t TS_ABORTED = 1u << 13, TS_ERRORS = 0x3F00;
constexpr size_t kFcs = 4;

// ---- counters ----
const std::vector<KitNic::Counter> kCounters = {
    {0x48, 16},  // frames sent after one collision
    {0x4A, 8},   // late collisions
    {0x4B, 8},   // excessive collisions (frames aborted)
};
// Must match the offset of the aborted-frames entry in kCounters.
constexpr uint32_t C_ABORTED = 0x4B;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// The Ethernet CRC-32, computed bit by bit with the reflected polynomial. The nine ASCII digits
// "123456789" give CBF43926h.
uint32_t Qmx4412c::fcs(const std::vector<uint8_t>& f) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : f) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
  }
  return ~crc;
}

Qmx4412c::Qmx4412c(Machine& m, Wire* wire, const Options& opt) : KitNic(m, wire, opt, kVendor, kDevice, 256) {
  if (opt_.internal_phy) opt_.phy = false;  // nothing answers on the lines
  std::memcpy(&regs_[R_STATION], opt.mac.data(), 6);
  strap_ = opt.iret_strap;
  set_counters(kCounters);
  phy_.on_link_change = [this] { raise_source(IS_LINK); };
}

// Brings the registers to zero but keeps the station address. It also ends the power-on strap
// state, so the receiver is off until the driver turns it on.
void Qmx4412c::reset() {
  bump_epoch();
  // A transmission in flight still has its completion scheduled. The new generation number makes
  // that callback return without touching guest memory or the cleared state.
  ++tx_gen_;
  uint8_t station[6];
  std::memcpy(station, &regs_[R_STATION], 6);
  std::fill(regs_.begin(), regs_.end(), 0);
  std::memcpy(&regs_[R_STATION], station, 6);
  status_ = 0;
  tx_ptr_ = rx_ptr_ = 0;
  tx_busy_ = rx_stopped_ = strap_ = false;
  // Comes last because it has to see the cleared status and mask.
  update_irq();
}

uint32_t Qmx4412c::live_read(uint32_t off, uint32_t bytes) {
  switch (off) {
    case R_CONFIG: {
      uint32_t v = stored(off);
      // Until the first write to this register, the strap makes the receiver read as on, and
      // frame_arrived() accepts frames on the same condition.
      if (strap_) v |= CF_RX_ON;
      if (!(v & CF_RX_ON) || rx_stopped_) v |= CF_RX_STOPPED;
      // Turning the transmitter off does not cut a frame short, so it reads as stopped only after
      // the current one completes.
      if (!(v & CF_TX_ON) && !tx_busy_) v |= CF_TX_STOPPED;
      // With a link on the internal PHY, speed and duplex show what the PHY reports instead of
      // what was written. At 100 Mbit/s full duplex, CF_10M reads 0 and CF_FULL reads 1.
      if (opt_.internal_phy && phy_.link())
        v = (v & ~(CF_10M | CF_FULL)) | (phy_.speed() == 10 ? CF_10M : 0) | (phy_.full_duplex() ? CF_FULL : 0);
      return v;
    }
    case R_TX_LIST: return tx_ptr_;
    case R_RX_LIST: return rx_ptr_;
    case R_STATUS: return status_;
    case R_MII: {
      uint32_t v = stored(off) & ~ML_IN;
      return v | (mii_lines(v & ML_MDC, v & ML_OUT, v & ML_DRIVE) ? ML_IN : 0);
    }
    case R_COLLISIONS: return read_counters(off, bytes);
    case R_PHY_CTL: {
      if (!opt_.internal_phy) return 0;
      // Bit 5 of the control half is replaced by the completion flag. A control value of 1000h
      // reads as 1020h while the link is up.
      uint32_t ctl = phy_.read(0) & ~PHY_AN_DONE;
      if (phy_.link() && (ctl & PHY_AUTONEG)) ctl |= PHY_AN_DONE;
      uint16_t st = bytes & 0xFFFF0000u ? phy_.read(1) : 0;  // the status latches: read only when asked
      return ctl | uint32_t(st) << 16;
    }
    case R_PHY_ID: return opt_.internal_phy ? kInternalPhyId : 0;
    case R_PHY_ADV: return opt_.internal_phy ? phy_.read(4) : 0;
    default: return stored(off);
  }
}

void Qmx4412c::live_write(uint32_t off, uint32_t value, uint32_t bytes) {
  uint32_t cmd = value & bytes;
  switch (off) {
    case R_CONFIG: {
      strap_ = false;  // the power-on value is gone once the driver writes its own
      // Only a change from off to on starts the transmitter here; a driver that rewrites the
      // register with it already on must use the poll demand.
      bool tx_was = stored(off) & CF_TX_ON;
      store(off, value, bytes);
      // Any write that leaves the receiver on also restarts one that stopped for lack of buffers.
      if (stored(off) & CF_RX_ON) rx_stopped_ = false;
      if (!tx_was && (stored(off) & CF_TX_ON)) tx_poll();
      return;
    }
    case R_BUS:
      // The bit is never stored, so it reads back as zero straight after the reset.
      if (cmd & BC_RESET) return reset();
      return store(off, value, bytes);
    case R_TX_POLL: return tx_poll();
    // Nothing is fetched here; the next arriving frame reads the descriptor at rx_ptr_ again.
    case R_RX_POLL: rx_stopped_ = false; return;
    // Bytes outside the access keep their value, so the pointer can be written in parts.
    case R_TX_LIST: tx_ptr_ = (tx_ptr_ & ~bytes) | cmd; return;
    case R_RX_LIST: rx_ptr_ = (rx_ptr_ & ~bytes) | cmd; return;
    case R_STATUS:
      // Writing a one clears that status bit: 5 in the register and 1 written leaves 4. The
      // interrupt is then worked out again from what remains.
      status_ &= ~cmd;
      return update_irq();
    case R_MASK:
      store(off, value, bytes);
      return update_irq();
    case R_MII: {
      store(off, value, bytes);
      uint32_t v = stored(off);
      mii_lines(v & ML_MDC, v & ML_OUT, v & ML_DRIVE);
      return;
    }
    case R_COLLISIONS: case R_PHY_ID: return;  // read only
    case R_PHY_CTL:
      if (opt_.internal_phy && (bytes & 0xFFFF)) phy_.write(0, uint16_t(cmd));
      return;
    case R_PHY_ADV:
      // A byte-wide write is merged with the current advertisement, as the PHY takes all 16 bits
      // at once.
      if (opt_.internal_phy && (bytes & 0xFFFF)) phy_.write(4, uint16_t((phy_.read(4) & ~bytes) | cmd));
      return;
    default: return store(off, value, bytes);
  }
}

// Starts at most one frame; its completion calls this again, so the list runs on until a
// descriptor is not owned, the pointer is zero, a DMA read fails or the transmitter is turned off.
// A descriptor not owned raises the idle interrupt, and the driver must then ask for a new poll.
void Qmx4412c::tx_poll() {
  if (tx_busy_ || !(stored(R_CONFIG) & CF_TX_ON) || !tx_ptr_) return;
  uint8_t d[kDescRead];
  if (!dma_read(tx_ptr_, d, sizeof d)) return;
  if (!(le32(d + D_STATUS) & DS_OWN)) {
    raise_source(IS_TX_IDLE);
    return;
  }
  uint16_t len = uint16_t(le32(d + D_CONTROL) & TC_LENGTH);
  std::vector<uint8_t> f(len);
  if (len && !dma_read(le32(d + D_BUFFER), f.data(), len)) return;
  bool failed;
  uint64_t done = transmit(f, failed);
  tx_busy_ = true;
  // The link is taken from the descriptor as read before sending, so later changes to it in guest
  // memory have no effect on this frame.
  uint32_t at = tx_ptr_, next = le32(d + D_NEXT);
  uint64_t gen = tx_gen_;
  later(done, [this, at, next, failed, gen] {
    if (gen != tx_gen_) return;
    tx_busy_ = false;
    uint32_t st = failed ? (tx_fail_bits_ ? tx_fail_bits_ & TS_ERRORS : TS_ABORTED) : 0;
    if (failed) count(C_ABORTED, 1);
    // The status goes to memory before the interrupt is raised, so the driver's handler finds the
    // descriptor already returned.
    dma_write(at + D_STATUS, &st, 4);
    tx_ptr_ = next;
    raise_source(IS_TX_DONE);
    tx_poll();
  });
}

bool Qmx4412c::filter_accepts(const uint8_t* dst) const {
  uint32_t cf = stored(R_CONFIG);
  if (cf & CF_ALL) return true;
  // Broadcast is tested before group addresses because it is one too; its own switch decides,
  // never the hash table.
  if (dst_is_broadcast(dst)) return cf & CF_BROADCAST;
  if (is_group(dst)) {
    // The top six bits of the address CRC choose one of 64 table bits. A value of 35 is bit 3 of
    // the byte at 0Ch, which is bit 35 of the table.
    unsigned h = address_crc(dst) >> 26;
    return (cf & CF_MULTICAST) && (regs_[R_HASH + h / 8] >> (h % 8) & 1);
  }
  return std::memcmp(dst, &regs_[R_STATION], 6) == 0;
}

void Qmx4412c::frame_arrived(const std::vector<uint8_t>& f) {
  if (!((stored(R_CONFIG) & CF_RX_ON) || strap_) || rx_stopped_ || !rx_ptr_) {
    ++counters_.rx_no_buffer;
    return;
  }
  std::vector<uint8_t> w = f;  // the frame and its check sequence, as the buffer takes them
  uint32_t crc = fcs(f);
  // The check sequence follows the data low byte first and counts in the reported length, so a
  // 60-byte frame is reported as 64.
  for (size_t k = 0; k < kFcs; ++k) w.push_back(uint8_t(crc >> (8 * k)));
  uint32_t errors = rx_fault();
  uint32_t kind = dst_is_broadcast(f.data()) ? RS_BROADCAST : is_group(f.data()) ? RS_MULTICAST : 0;
  size_t at = 0;
  bool first = true;
  while (at < w.size()) {
    uint8_t d[kDescRead];
    if (!dma_read(rx_ptr_, d, sizeof d)) {
      ++counters_.rx_dma_failed;
      return;
    }
    if (!(le32(d + D_STATUS) & DS_OWN)) {  // no buffer: the receiver stops
      ++counters_.rx_no_buffer;
      // rx_ptr_ stays on this descriptor, so reception resumes here once the driver has returned
      // it and restarted the receiver.
      rx_stopped_ = true;
      raise_source(IS_RX_NO_BUFFER);
      return;
    }
    // A frame of 1518 bytes with its check sequence, put into 1024-byte buffers, fills the first
    // and leaves 494 bytes for the second.
    size_t room = le32(d + 4) & RX_SIZE, n = std::min(room, w.size() - at);
    if (n && !dma_write(le32(d + D_BUFFER), w.data() + at, n)) {
      ++counters_.rx_dma_failed;
      return;
    }
    at += n;
    // A descriptor of size zero ends the frame, since the loop could make no progress with it.
    bool last = at == w.size() || !room;
    // An alignment error by itself is reported without the summary bit RS_ERROR; any other error
    // sets both.
    uint32_t st = (first ? RS_FIRST : 0) | kind | errors | (errors & ~RS_ALIGNMENT ? RS_ERROR : 0);
    if (last) st |= RS_LAST | (uint32_t(w.size()) & RS_LENGTH) << RS_LENGTH_SHIFT;
    // Written after the data, so a driver that sees the ownership bit clear finds the buffer
    // filled.
    dma_write(rx_ptr_ + D_STATUS, &st, 4);
    // Counts descriptors, not frames: a frame spread over two adds 2.
    if (!first || !last) ++counters_.rx_split;
    first = false;
    rx_ptr_ = le32(d + D_NEXT);
    if (!room) break;
  }
  ++counters_.rx_frames;
  raise_source(IS_RX_DONE);
}

}  // namespace vpc
