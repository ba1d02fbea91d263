// The Velquar gigabit controller model: the register file, reset, the
// transmit and receive descriptor rings in host memory, the address filter
// with its hash, the PHY behind PHYAR, the timer. The register map is in
// velquar.h.
#include "vpc/velquar.h"

#include <algorithm>

#include "vpc/kitnic.h"
#include "vpc/nic21x4x.h"

namespace vpc {
namespace {

// Models a gigabit network controller behind one 256-byte register window. An access is split into
// bytes: read_byte computes the live registers, write_byte applies the per-byte effects, and
// written then acts on registers that need their whole value. A transmit poll walks the descriptor
// ring and hands frames to the wire within the register write; the wire calls accepts to filter
// and receive to deliver. Both directions report through raise, which sets status bits and
// recomputes the interrupt line. Delayed work goes through later, and reset discards it by
// advancing the epoch.
constexpr uint32_t kClassEthernet = 0x020000;
constexpr uint32_t kPorts = 0x100;

// Registers.
constexpr uint32_t R_ID = 0x00, R_MAR = 0x08, R_TNPDS = 0x20, R_CR = 0x37, R_TPPOLL = 0x38, R_IMR = 0x3C,
                   R_ISR = 0x3E, R_TCR = 0x40, R_RCR = 0x44, R_TCTR = 0x48, R_9346CR = 0x50, R_PHYAR = 0x60,
                   R_TBICSR = 0x64, R_PHYSTATUS = 0x6C, R_RDSAR = 0xE4;
// Bits.
constexpr uint8_t CR_RESET = 0x10, CR_RE = 0x08, CR_TE = 0x04;
constexpr uint8_t TPPOLL_NORMAL = 0x40;
constexpr uint8_t CFG_UNLOCK = 0xC0;
constexpr uint32_t RCR_ALL = 0x01, RCR_OWN = 0x02, RCR_MULTICAST = 0x04, RCR_BROADCAST = 0x08;
constexpr uint32_t PHYAR_FLAG = 1u << 31, PHYAR_REG_SHIFT = 16, PHYAR_REG = 0x1F, PHYAR_DATA = 0xFFFF;
constexpr uint32_t TBI_1000_FULL = 1u << 25;
constexpr uint8_t PS_FULL = 0x01, PS_LINK = 0x02, PS_10 = 0x04, PS_100 = 0x08, PS_1000 = 0x10;
constexpr uint32_t TCR_FAMILY = 0x7C800000u;
constexpr uint64_t kTimerHz = 33'000'000;
// Descriptors.
constexpr uint32_t kDescBytes = 16, D_BUFFER = 8;
constexpr unsigned kMaxRing = 1024;  // a ring without an end mark stops here
constexpr size_t kFcs = 4;

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

Velquar::Velquar(Machine& m, Wire* wire, const Options& opt)
    : PciFunction(kVendor, opt.device, kClassEthernet), m_(m), opt_(opt), phy_(opt.phy), regs_(kPorts, 0),
      alive_(std::make_shared<bool>(true)) {
  set_bar(0, {kPorts, true});
  set_interrupt_pin(1);
  // The address is kept twice, in the register file and in the station filter; write_byte updates
  // both so they stay equal.
  std::copy(opt.mac.begin(), opt.mac.end(), regs_.begin() + R_ID);
  filter().mac = opt.mac;
  if (wire) wire->attach(*this);
}

// Timers queued in the machine can outlive this object; later tests the flag before it touches any
// member.
Velquar::~Velquar() { *alive_ = false; }

// Runs fn at at_ns unless the device is destroyed or reset first. The alive flag has to be tested
// before epoch_, which is itself a member.
void Velquar::later(uint64_t at_ns, std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  const uint64_t epoch = epoch_;
  m_.add_timer(at_ns, [this, alive, epoch, fn = std::move(fn)] {
    auto a = alive.lock();
    if (a && *a && epoch == epoch_) fn();
  });
}

uint32_t Velquar::io_read(int bar, uint32_t off, unsigned size) {
  return bar == 0 ? reg_read(off, size) : 0xFFFFFFFFu;
}
void Velquar::io_write(int bar, uint32_t off, unsigned size, uint32_t value) {
  if (bar == 0) reg_write(off, size, value);
}

// Reads the stored bytes, without the live values that read_byte computes.
uint32_t Velquar::reg32(uint32_t off) const { return le32(&regs_[off]); }

uint32_t Velquar::reg_read(uint32_t off, unsigned size) {
  uint32_t v = 0;
  for (unsigned k = 0; k < size; ++k) v |= uint32_t(read_byte((off + k) & (kPorts - 1))) << (8 * k);
  return v;
}

void Velquar::reg_write(uint32_t off, unsigned size, uint32_t value) {
  off &= kPorts - 1;
  for (unsigned k = 0; k < size; ++k) write_byte((off + k) & (kPorts - 1), uint8_t(value >> (8 * k)));
  written(off, size);
}

uint8_t Velquar::read_byte(uint32_t off) {
  switch (off) {
    case R_CR: {
      uint8_t v = regs_[R_CR] & uint8_t(CR_RE | CR_TE);
      // The reset itself is immediate; this bit only stays set for reset_ns so that a driver
      // polling it sees a reset in progress.
      if (m_.now_ns() < reset_done_ns_) v |= CR_RESET;
      return v;
    }
    case R_TCR + 2:
    case R_TCR + 3: {
      // The family bits lie in the upper two bytes (bit 23 and bits 26-30), so these come from the
      // options whatever was written, and the lower two bytes read as stored.
      const uint32_t t = (reg32(R_TCR) & ~TCR_FAMILY) | (opt_.family & TCR_FAMILY);
      return uint8_t(t >> (8 * (off - R_TCR)));
    }
    case R_TCTR:
    case R_TCTR + 1:
    case R_TCTR + 2:
    case R_TCTR + 3: {
      // Ticks since the last write to the timer: 1 ms gives 33000. The result is cut to 32 bits,
      // so the count wraps.
      const uint64_t ticks = (m_.now_ns() - tctr_base_ns_) * kTimerHz / 1'000'000'000ull;
      return uint8_t(uint32_t(ticks) >> (8 * (off - R_TCTR)));
    }
    case R_TBICSR + 3: {
      const bool fast = phy_.link() && phy_.speed() == 1000 && phy_.full_duplex();
      return uint8_t((regs_[off] & ~(TBI_1000_FULL >> 24)) | (fast ? TBI_1000_FULL >> 24 : 0));
    }
    case R_PHYSTATUS: {
      if (!phy_.link()) return 0;
      uint8_t v = PS_LINK | (phy_.full_duplex() ? PS_FULL : 0);
      v |= phy_.speed() == 1000 ? PS_1000 : phy_.speed() == 100 ? PS_100 : PS_10;
      return v;
    }
  }
  return regs_[off];
}

void Velquar::write_byte(uint32_t off, uint8_t v) {
  if (off < R_ID + 6) {
    // Address bytes change only while the whole unlock register equals C0h; otherwise the write is
    // ignored.
    if (regs_[R_9346CR] == CFG_UNLOCK) {
      regs_[off] = v;
      filter().mac[off - R_ID] = v;
    }
    return;
  }
  switch (off) {
    case R_ISR:
    case R_ISR + 1:
      regs_[off] &= uint8_t(~v);  // written 1: cleared
      return;
    case R_TPPOLL:
      if (v & TPPOLL_NORMAL) transmit();
      return;
    case R_CR:
      if (v & CR_RESET) return reset();
      regs_[R_CR] = v & uint8_t(CR_RE | CR_TE);
      return;
    case R_TCTR:
    case R_TCTR + 1:
    case R_TCTR + 2:
    case R_TCTR + 3:
      // A write to any byte restarts the count at zero; the value written is not used.
      tctr_base_ns_ = m_.now_ns();
      return;
  }
  regs_[off] = v;
}

// After a register write of `size` bytes at `off`: what acts on the whole.
void Velquar::written(uint32_t off, unsigned size) {
  // Overlap tests, so wide writes count too: four bytes at 3Ch cover both the mask and the status,
  // and both lines recompute the interrupt.
  if (off <= R_IMR + 1 && off + size > R_IMR) update_irq();
  if (off <= R_ISR + 1 && off + size > R_ISR) update_irq();
  // Starts a PHY access that completes after phy_ns. The flag flips to show completion: a write of
  // 80041200h puts 1200h in PHY register 4 and ends as 00041200h, while a read starts with the
  // flag clear and ends with it set and the data in the low 16 bits.
  if (off <= R_PHYAR + 3 && off + size > R_PHYAR) {
    const uint32_t v = reg32(R_PHYAR);
    const unsigned reg = (v >> PHYAR_REG_SHIFT) & PHYAR_REG;
    const bool write = v & PHYAR_FLAG;
    later(m_.now_ns() + opt_.phy_ns, [this, v, reg, write] {
      uint32_t done;
      if (write) {
        phy_.write(reg, uint16_t(v & PHYAR_DATA));
        done = v & ~PHYAR_FLAG;
      } else {
        done = (v & ~PHYAR_DATA) | PHYAR_FLAG | phy_.read(reg);
      }
      // Stored directly, because going through reg_write would start another PHY access.
      for (unsigned k = 0; k < 4; ++k) regs_[R_PHYAR + k] = uint8_t(done >> (8 * k));
    });
  }
}

void Velquar::reset() {
  // Callbacks queued before this carry the old epoch and do nothing, so an unfinished PHY access
  // cannot write its result after the reset.
  ++epoch_;
  reset_done_ns_ = m_.now_ns() + opt_.reset_ns;
  regs_[R_CR] = 0;
  set_isr(0);
  regs_[R_IMR] = regs_[R_IMR + 1] = 0;
  tx_pos_ = rx_pos_ = 0;
  update_irq();
}

// Status bits are set even when masked; unmasking them later raises the interrupt through written.
void Velquar::raise(uint16_t bits) {
  set_isr(uint16_t(isr() | bits));
  update_irq();
}

void Velquar::update_irq() {
  const uint16_t imr = uint16_t(regs_[R_IMR] | regs_[R_IMR + 1] << 8);
  set_irq((isr() & imr) != 0);
}

// Sends from tx_pos_ onward until a descriptor is not owned by the device or cannot be read, or
// kMaxRing have been handled. The position survives between polls, so the next poll goes on where
// this one stopped.
void Velquar::transmit() {
  if (!(regs_[R_CR] & CR_TE)) return;
  const uint32_t ring = reg32(R_TNPDS);
  bool any = false;
  for (unsigned n = 0; n < kMaxRing; ++n) {
    uint8_t d[kDescBytes];
    const uint32_t at = ring + tx_pos_ * kDescBytes;
    if (!dma_read(at, d, sizeof d)) break;
    const uint32_t w0 = le32(d);
    if (!(w0 & D_OWN)) break;
    std::vector<uint8_t> f(w0 & D_LEN);
    dma_read(le32(d + D_BUFFER), f.data(), f.size());
    if (!phy_.link()) {
      ++counters_.tx_no_link;
    } else if (!wire() || wire()->send(*this, f)) {
      ++counters_.tx_frames;
      if (opt_.capture) sent_.push_back(f);
    }
    // Clearing D_OWN returns the descriptor to the host, also when the link was down or the wire
    // refused the frame. Only the first dword is written back.
    const uint32_t back = w0 & ~D_OWN;
    uint8_t b[4] = {uint8_t(back), uint8_t(back >> 8), uint8_t(back >> 16), uint8_t(back >> 24)};
    dma_write(at, b, 4);
    tx_pos_ = (w0 & D_EOR) ? 0 : tx_pos_ + 1;
    any = true;
  }
  // One interrupt cause covers the whole batch.
  if (any) raise(ISR_TOK);
}

bool Velquar::accepts(const std::vector<uint8_t>& f) const {
  const uint32_t rcr = le32(&regs_[R_RCR]);
  bool ok = false;
  if (f.size() >= 14 && phy_.link() && (regs_[R_CR] & CR_RE)) {
    const uint8_t* dst = f.data();
    if (rcr & RCR_ALL) ok = true;
    else if (std::equal(dst, dst + 6, kBroadcast.begin())) ok = rcr & RCR_BROADCAST;
    else if (is_group(dst)) {
      // The top six CRC bits pick one of 64 hash bits. Index 43 is bit 3 of byte 5, or of byte 2
      // on newer families, which number the bytes in reverse.
      const unsigned index = KitNic::address_crc(dst) >> 26;
      const unsigned byte = (opt_.family & TCR_NEWER) ? 7 - (index >> 3) : index >> 3;
      ok = (rcr & RCR_MULTICAST) && (regs_[R_MAR + byte] >> (index & 7) & 1);
    } else {
      ok = (rcr & RCR_OWN) && std::equal(dst, dst + 6, &regs_[R_ID]);
    }
  }
  if (!ok) ++const_cast<Velquar*>(this)->counters_.filtered;
  return ok;
}

void Velquar::receive(const std::vector<uint8_t>& f) {
  // Checked again although accepts did so: the wire filters when the frame is sent and delivers
  // later, and the receiver may have been turned off in between.
  if (!(regs_[R_CR] & CR_RE)) return;
  const uint32_t at = reg32(R_RDSAR) + rx_pos_ * kDescBytes;
  uint8_t d[kDescBytes];
  // Without a free descriptor the frame is lost and rx_pos_ stays, so the next frame tries the
  // same slot.
  if (!dma_read(at, d, sizeof d) || !(le32(d) & D_OWN)) {
    ++counters_.rx_no_descriptor;
    raise(ISR_RDU);
    return;
  }
  const uint32_t w0 = le32(d);
  std::vector<uint8_t> data = f;
  const uint32_t fcs = Nic21x4x::crc32(f.data(), f.size());
  // The checksum is appended low byte first and counts in the reported length: a 60-byte frame is
  // stored as 64.
  for (size_t k = 0; k < kFcs; ++k) data.push_back(uint8_t(fcs >> (8 * k)));
  const size_t room = w0 & D_LEN;
  bool error = false;
  if (data.size() > room) data.resize(room), error = true;
  // Each pending forced error marks one frame that got a descriptor, even if its data is intact.
  if (rx_errors_) --rx_errors_, error = true;
  dma_write(le32(d + D_BUFFER), data.data(), data.size());
  // Leaving out D_OWN gives the descriptor back, and keeping D_EOR preserves the end of the ring.
  // It is written after the data, so a host that sees it returned finds the buffer filled.
  const uint32_t back = (w0 & D_EOR) | D_FS | D_LS | (error ? D_RES : 0) | uint32_t(data.size());
  uint8_t b[4] = {uint8_t(back), uint8_t(back >> 8), uint8_t(back >> 16), uint8_t(back >> 24)};
  dma_write(at, b, 4);
  rx_pos_ = (w0 & D_EOR) ? 0 : (rx_pos_ + 1) % kMaxRing;
  if (error) {
    ++counters_.rx_errors;
    raise(ISR_RER);
  } else {
    ++counters_.rx_frames;
    raise(ISR_ROK);
  }
}

}  // namespace vpc
