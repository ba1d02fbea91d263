// What the kit chip models share: register file, interrupt pin,
// EEPROM, management lines, counters and the wire.
#include "vpc/kitnic.h"

#include <algorithm>

#include "vpc/regaccess.h"
#include "zr_family.h"

namespace vpc {
namespace {
// Gives network chip models a common base between the bus, the wire and a simulated clock.
// Accesses to BAR 0 are split by the register-access helpers and end in live_read and live_write,
// while the register bytes themselves, hardware counters included, live in regs_. Interrupt causes
// collect in status_, and update_irq derives the pin from it. Delays take two forms: callbacks
// queued through later, which a new epoch cancels, and deadlines that the busy checks compare with
// the current time. ZrNic builds its partial and full resets on these pieces.
constexpr uint32_t kClassEthernet = 0x020000;  // class code: network, Ethernet controller
constexpr uint32_t kRegs = 0x100;              // every model's register file
}  // namespace

KitNic::KitNic(Machine& m, Wire* wire, const Options& opt, uint16_t vendor, uint16_t device, uint32_t bar_size)
    : PciFunction(opt.vendor ? opt.vendor : vendor, opt.device ? opt.device : device, kClassEthernet, opt.revision),
      m_(m),
      opt_(opt),
      phy_(opt.phy_options),
      regs_(kRegs, 0),
      eeprom_(opt.eeprom),
      alive_(std::make_shared<bool>(true)) {
  set_bar(0, {bar_size, true});
  set_interrupt_pin(1);
  filter().mac = opt.mac;
  if (wire) wire->attach(*this);
}

KitNic::~KitNic() { *alive_ = false; }

bool KitNic::accepts(const std::vector<uint8_t>& f) const {
  // The length test comes first because the filter reads the destination address straight from the
  // frame data.
  bool ok = f.size() >= 14 && phy_.link() && filter_accepts(f.data());
  if (!ok) ++const_cast<KitNic*>(this)->counters_.filtered;
  return ok;
}

uint32_t KitNic::io_read(int bar, uint32_t off, unsigned size) {
  return bar == 0 ? reg_read(off, size) : 0xFFFFFFFFu;
}
void KitNic::io_write(int bar, uint32_t off, unsigned size, uint32_t value) {
  if (bar == 0) reg_write(off, size, value);
}

uint32_t KitNic::reg_read(uint32_t off, unsigned size) {
  // A chip that is gone reads as all ones at the access width: 0xFF for one byte, 0xFFFF for two.
  // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
  if (gone_) return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  return read_register_bytes(off, size, kRegs, [this](uint32_t a, uint32_t bytes) { return live_read(a, bytes); });
}

void KitNic::reg_write(uint32_t off, unsigned size, uint32_t value) {
  if (gone_) return;
  write_register_bytes(off, size, value, kRegs,
                       [this](uint32_t a, uint32_t v, uint32_t bytes) { live_write(a, v, bytes); });
}

uint32_t KitNic::stored(uint32_t off) const {
  return uint32_t(regs_[off]) | uint32_t(regs_[off + 1]) << 8 | uint32_t(regs_[off + 2]) << 16 |
         uint32_t(regs_[off + 3]) << 24;
}

void KitNic::store(uint32_t off, uint32_t value, uint32_t bytes) {
  for (unsigned k = 0; k < 4; ++k)
    if (bytes & (0xFFu << (8 * k))) regs_[off + k] = uint8_t(value >> (8 * k));
}

void KitNic::update_irq() { set_irq((status_ & irq_enabled()) != 0); }

void KitNic::raise_source(uint32_t bits) {
  status_ |= bits;
  update_irq();
}

void KitNic::later(uint64_t at_ns, std::function<void()> fn) {
  // The timer can outlive this object, so the callback holds only a weak reference to the flag and
  // tests it before touching any member. The epoch copied here drops callbacks queued before a
  // later epoch change.
  std::weak_ptr<bool> alive = alive_;
  uint64_t epoch = epoch_;
  m_.add_timer(at_ns, [this, alive, epoch, fn = std::move(fn)] {
    auto a = alive.lock();
    if (a && *a && epoch == epoch_) fn();
  });
}

unsigned KitNic::counter_bits(uint32_t reg) const {
  for (auto& c : counter_table_)
    if (c.reg == reg) return c.bits;
  return 0;
}

// The register must be in counter_table_: a width of 0 would make the half-way shift below
// invalid. add_counter checks this first.
void KitNic::count(uint32_t reg, uint32_t n) {
  unsigned bits = counter_bits(reg);
  uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  uint32_t v = 0;
  for (unsigned k = 0; k < (bits + 7) / 8; ++k) v |= uint32_t(regs_[reg + k]) << (8 * k);
  uint32_t half = 1u << (bits - 1);
  bool below = !(v & half);
  v = (v + n) & mask;
  for (unsigned k = 0; k < (bits + 7) / 8; ++k) regs_[reg + k] = uint8_t(v >> (8 * k));
  // Fires only on the step into the upper half. A 16-bit counter going from 0x7FFF to 0x8000 calls
  // counter_half; going on to 0x8001 does not.
  if (below && (v & half)) counter_half();
}

void KitNic::clear_counters() {
  for (auto& c : counter_table_)
    for (unsigned k = 0; k < (c.bits + 7) / 8; ++k) regs_[c.reg + k] = 0;
}

uint32_t KitNic::read_counters(uint32_t off, uint32_t bytes) {
  // Taken before the loop clears anything, so the reader gets the counts as they were.
  uint32_t v = stored(off);
  for (auto& c : counter_table_)
    for (unsigned k = 0; k < (c.bits + 7) / 8; ++k) {
      uint32_t a = c.reg + k;
      if ((a & ~3u) == off && (bytes >> (8 * (a & 3)) & 0xFF)) regs_[a] = 0;  // read: cleared
    }
  return v;
}

uint32_t KitNic::not_counters(uint32_t off, uint32_t bytes) const {
  for (auto& c : counter_table_)
    for (unsigned k = 0; k < (c.bits + 7) / 8; ++k) {
      // Counter bytes are removed from the byte mask. With a 16-bit counter at offset 0 of the
      // dword, a mask of 0xFFFFFFFF becomes 0xFFFF0000.
      uint32_t a = c.reg + k;
      if ((a & ~3u) == off) bytes &= ~(0xFFu << (8 * (a & 3)));
    }
  return bytes;
}

void KitNic::add_counter(uint32_t reg, uint32_t n) {
  if (counter_bits(reg)) count(reg, n);
}

int KitNic::mii_lines(bool mdc, bool mdio, bool drive) {
  if (!opt_.phy) {
    mdc_ = mdc;
    return drive ? mdio : 1;
  }
  int phy_out = phy_.driving();
  int level = drive ? int(mdio) : phy_out >= 0 ? phy_out : 1;  // an undriven line floats high
  // The PHY is clocked on the rising edge of MDC only, and its output may change there, so the
  // level is worked out again.
  if (mdc && !mdc_) {
    phy_out = phy_.clock(level);
    level = drive ? int(mdio) : phy_out >= 0 ? phy_out : 1;
  }
  mdc_ = mdc;
  return level;
}

void KitNic::eeprom_start(unsigned addr) {
  eeprom_done_ns_ = m_.now_ns() + opt_.eeprom_ns;
  // The word is fetched at the start, and an address past the end gives 0xFFFF.
  eeprom_word_ = addr < eeprom_.size() ? eeprom_[addr] : 0xFFFF;
}

bool KitNic::eeprom_busy() const { return eeprom_stuck_ || m_.now_ns() < eeprom_done_ns_; }

void KitNic::reset_begin() { reset_done_ns_ = m_.now_ns() + opt_.reset_ns; }

bool KitNic::reset_busy() const { return reset_stuck_ || m_.now_ns() < reset_done_ns_; }

uint64_t KitNic::transmit(const std::vector<uint8_t>& f, bool& failed) {
  failed = false;
  if (opt_.capture) sent_.push_back(f);
  uint64_t now = m_.now_ns();
  uint64_t rate = phy_.speed() ? phy_.speed() : 10;  // Mbit/s
  // Bytes times 8000 over Mbit/s gives nanoseconds. A 60-byte frame at 100 Mbit/s takes 84 * 8000
  // / 100 = 6720 ns.
  uint64_t on_wire = wire() ? wire()->frame_ns(f.size()) : (std::max<size_t>(f.size(), 60) + 24) * 8000 / rate;
  if (tx_fail_) {
    --tx_fail_;
    failed = true;
    ++counters_.tx_errors;
  } else if (!phy_.link()) {
    ++counters_.tx_no_link;
  } else if (!wire() || wire()->send(*this, f)) {
    ++counters_.tx_frames;
  } else {
    ++counters_.tx_refused;
  }
  // Frames follow one another: one sent while another is still going out starts when that one
  // ends. Failed and refused frames take up their time too.
  tx_free_ns_ = std::max(now, tx_free_ns_) + on_wire;
  return tx_free_ns_;
}

void KitNic::arm_poll(uint32_t period_reg) {
  uint8_t period = regs_[period_reg];
  // At most one poll timer is pending, and a period of 0 lets the chain end. The period is read
  // again after each poll, so a changed value applies from the next round.
  if (poll_armed_ || !period) return;
  poll_armed_ = true;
  later(m_.now_ns() + period * 1000ull, [this, period_reg] {
    poll_armed_ = false;
    poll();
    arm_poll(period_reg);
  });
}

uint8_t KitNic::zr_mii(uint8_t ctl) {
  constexpr uint8_t MDC = 0x01, MDIO = 0x02, DRIVE = 0x04, LINES = 0x07;
  ctl &= LINES;
  int line = mii_lines(ctl & MDC, ctl & MDIO, ctl & DRIVE);
  return uint8_t((ctl & ~MDIO) | (line ? MDIO : 0));
}

bool KitNic::zr_filter(const uint8_t* dst, uint8_t mode, uint32_t hash, uint32_t station) const {
  constexpr uint8_t UNICAST = 0x01, BROADCAST = 0x04, ALL = 0x08, MULTICAST = 0x10;
  if (mode & ALL) return true;
  if (dst_is_broadcast(dst)) return mode & BROADCAST;
  if (is_group(dst)) {
    // The low six CRC bits pick one of 64 filter bits: 37 selects bit 5 of the fifth byte.
    unsigned h = address_crc(dst) & 63;
    return (mode & MULTICAST) && (regs_[hash + h / 8] >> (h % 8) & 1);
  }
  return (mode & UNICAST) && std::equal(dst, dst + 6, &regs_[station]);
}

void ZrNic::reset(uint32_t bits) {
  reset_begin();
  if (bits & zr::ASIC_RESET_CHIP) {
    bump_epoch();  // pending completions and polls end here
    status_ = 0;
    chip_reset();
    clear_counters();
    stats_on_ = tx_on_ = rx_on_ = false;
    rx_ptr_ = 0;
    // A chip reset takes the transmitter reset along, so the block below runs for both.
    bits |= zr::ASIC_RESET_TX;
  }
  if (bits & zr::ASIC_RESET_RX) rx_ptr_ = 0;
  if (bits & zr::ASIC_RESET_TX) {
    ++tx_gen_;
    tx_ptr_ = 0;
    tx_busy_ = tx_halted_ = false;
    tx_reset();
  }
  update_irq();
}

void ZrNic::asic_write(uint32_t off, uint32_t value, uint32_t bytes, uint32_t resets) {
  // Reset and busy bits are kept out of the stored register, so a reset command does not read back
  // from it as set.
  store(off, value, bytes & ~(resets | zr::ASIC_BUSY));
  if (uint32_t cmd = value & bytes & resets) reset(cmd);
}

bool KitNic::dst_is_broadcast(const uint8_t* dst) const { return std::equal(dst, dst + 6, kBroadcast.begin()); }

uint32_t KitNic::address_crc(const uint8_t* addr) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 6; ++i)
    for (int b = 0; b < 8; ++b) {
      // Address bits enter lowest first while the CRC shifts left, and the result is not inverted
      // at the end. The hash filter depends on this exact form.
      uint32_t fb = (crc >> 31) ^ ((addr[i] >> b) & 1);
      crc <<= 1;
      if (fb) crc ^= 0x04C11DB7u;
    }
  return crc;
}

}  // namespace vpc
