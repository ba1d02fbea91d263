// The NE2000-type card model: the DP8390-type register pages, remote DMA
// over the PROM and the card RAM, the receive ring, transmit from card
// memory, the address filter, the tally counters and the fault knobs. The
// register map is in ne2000.h.
#include "vpc/ne2000.h"

#include <algorithm>

#include "vpc/kitnic.h"
#include "vpc/nic21x4x.h"

namespace vpc {
namespace {

constexpr uint32_t kClassEthernet = 0x020000;
// Must stay a power of two: io_read() and io_write() wrap port offsets with kPorts - 1.
constexpr uint32_t kPorts = 0x20;

// Port offsets.
constexpr unsigned P_CR = 0x00, P_DATA = 0x10, P_RESET = 0x1F;
// Page 0.
constexpr unsigned R_CLDA0 = 0x01, R_CLDA1 = 0x02, R_BNRY = 0x03, R_TSR = 0x04, R_NCR = 0x05, R_ISR = 0x07,
                   R_CRDA0 = 0x08, R_CRDA1 = 0x09, R_RSR = 0x0C, R_CNTR0 = 0x0D, R_CNTR1 = 0x0E, R_CNTR2 = 0x0F;
// Writes and reads at one offset can reach different registers: 0x04 reads TSR but writes TPSR,
// and 0x0D reads a tally counter but writes TCR.
constexpr unsigned W_PSTART = 0x01, W_PSTOP = 0x02, W_BNRY = 0x03, W_TPSR = 0x04, W_TBCR0 = 0x05, W_TBCR1 = 0x06,
                   W_ISR = 0x07, W_RSAR0 = 0x08, W_RSAR1 = 0x09, W_RBCR0 = 0x0A, W_RBCR1 = 0x0B, W_RCR = 0x0C,
                   W_TCR = 0x0D, W_DCR = 0x0E, W_IMR = 0x0F;
// Page 1.
constexpr unsigned R_PAR0 = 0x01, R_CURR = 0x07, R_MAR0 = 0x08;
// Page 2 (reads).
constexpr unsigned R2_PSTART = 0x01, R2_PSTOP = 0x02, R2_TPSR = 0x04, R2_RCR = 0x0C, R2_TCR = 0x0D, R2_DCR = 0x0E,
                   R2_IMR = 0x0F;

constexpr uint32_t kPromBytes = 32;
constexpr unsigned kHeader = 4, kPage = 256;
constexpr uint8_t kCounterHalf = 0x80;

}  // namespace

// The MAC address goes into the PROM and the wire's filter but not into par_, so accepts() matches
// unicast frames against whatever the driver writes to PAR0-PAR5. The card joins the wire last,
// once its PROM and filter are filled; a null wire leaves it unattached.
Ne2000::Ne2000(Machine& m, Wire* wire, const Options& opt)
    : PciFunction(kVendor, kDevice, kClassEthernet), m_(m), opt_(opt), prom_(kPromBytes, 0),
      ram_(ram_size(), 0), alive_(std::make_shared<bool>(true)) {
  set_bar(0, {kPorts, true});
  set_interrupt_pin(1);
  // Each address byte sits twice, so a word-wide read gets the byte in both halves: mac[1] fills
  // prom_[2] and prom_[3]. Entries from prom_[12] on are 0.
  for (unsigned i = 0; i < 16; ++i) prom_[2 * i] = prom_[2 * i + 1] = i < 6 ? opt.mac[i] : 0;
  if (opt.word_wide) std::fill(prom_.begin() + 28, prom_.end(), uint8_t('W'));
  filter().mac = opt.mac;
  if (wire) wire->attach(*this);
}

Ne2000::~Ne2000() { *alive_ = false; }

uint8_t Ne2000::ram(uint32_t addr) const {
  addr &= 0xFFFF;
  if (addr < kRamStart) return prom_[addr % kPromBytes];
  if (addr - kRamStart < ram_size()) return ram_[addr - kRamStart];
  return 0xFF;
}

// Both the data port and receive() write through here, so the bad-bit fault hits both: with
// bad_mask_ 0x01, a 0xFF written to bad_addr_ is kept as 0xFE. Writes to the PROM area or past the
// RAM are dropped.
void Ne2000::store(uint32_t addr, uint8_t v) {
  addr &= 0xFFFF;
  if (addr < kRamStart || addr - kRamStart >= ram_size()) return;
  if (bad_mask_ && addr == bad_addr_) v &= uint8_t(~bad_mask_);
  ram_[addr - kRamStart] = v;
}

uint32_t Ne2000::io_read(int bar, uint32_t off, unsigned size) {
  if (bar != 0) return 0xFFFFFFFFu;
  if (off == P_DATA) return data_read(size);
  uint32_t v = 0;
  // A wide access is a run of byte reads with their side effects: a 4-byte read at 0x0C on page 0
  // returns RSR and clears all three tally counters.
  for (unsigned k = 0; k < size; ++k) v |= uint32_t(reg_read((off + k) & (kPorts - 1))) << (8 * k);
  return v;
}

void Ne2000::io_write(int bar, uint32_t off, unsigned size, uint32_t value) {
  if (bar != 0) return;
  if (off == P_DATA) return data_write(size, value);
  // Low byte first, so a 16-bit write at 0x00 runs command() before the byte for 0x01, and that
  // byte lands on the newly chosen page.
  for (unsigned k = 0; k < size; ++k) reg_write((off + k) & (kPorts - 1), uint8_t(value >> (8 * k)));
}

uint8_t Ne2000::page_register(unsigned page, unsigned reg) const {
  switch (page) {
    case 0:
      switch (reg) {
        case R_CLDA0: return uint8_t(crda_);
        case R_CLDA1: return uint8_t(crda_ >> 8);
        case R_BNRY: return bnry_;
        case R_TSR: return tsr_;
        case R_NCR: return 0;
        case R_ISR: return isr_;
        case R_CRDA0: return uint8_t(rsar_);
        case R_CRDA1: return uint8_t(rsar_ >> 8);
        case R_RSR: return rsr_;
        case R_CNTR0: return cntr_[0];
        case R_CNTR1: return cntr_[1];
        case R_CNTR2: return cntr_[2];
      }
      return 0xFF;
    case 1:
      if (reg >= R_PAR0 && reg < R_PAR0 + 6) return par_[reg - R_PAR0];
      if (reg == R_CURR) return curr_;
      if (reg >= R_MAR0) return mar_[reg - R_MAR0];
      return 0xFF;
    case 2:
      switch (reg) {
        case R2_PSTART: return pstart_;
        case R2_PSTOP: return pstop_;
        case R2_TPSR: return tpsr_;
        case R2_RCR: return rcr_;
        case R2_TCR: return tcr_;
        case R2_DCR: return dcr_;
        case R2_IMR: return imr_;
      }
      return 0xFF;
  }
  return 0xFF;
}

uint8_t Ne2000::reg_read(unsigned off) {
  if (off == P_CR) {
    uint8_t run = running_ ? CR_STA : CR_STP;
    return uint8_t((cr_ & (CR_PAGE | CR_RD)) | (transmitting_ ? CR_TXP : 0) | run);
  }
  if (off == P_RESET) {
    reset();
    return 0;
  }
  if (off >= P_DATA) return 0xFF;
  const unsigned page = cr_ >> 6;
  uint8_t v = page_register(page, off);
  if (page == 0 && off >= R_CNTR0 && off <= R_CNTR2) cntr_[off - R_CNTR0] = 0;  // cleared by reading
  return v;
}

void Ne2000::reg_write(unsigned off, uint8_t v) {
  if (off == P_CR) return command(v);
  if (off == P_RESET || off >= P_DATA) return;
  const unsigned page = cr_ >> 6;
  if (page == 1) {
    if (off >= R_PAR0 && off < R_PAR0 + 6) {
      par_[off - R_PAR0] = v;
      std::copy(par_, par_ + 6, filter().mac.begin());
    } else if (off == R_CURR) {
      curr_ = v;
    } else if (off >= R_MAR0) {
      mar_[off - R_MAR0] = v;
    }
    return;
  }
  if (page != 0) return;
  switch (off) {
    case W_PSTART: pstart_ = v; break;
    case W_PSTOP: pstop_ = v; break;
    case W_BNRY: bnry_ = v; break;
    case W_TPSR: tpsr_ = v; break;
    case W_TBCR0: tbcr_ = uint16_t((tbcr_ & 0xFF00) | v); break;
    case W_TBCR1: tbcr_ = uint16_t((tbcr_ & 0x00FF) | v << 8); break;
    case W_ISR:
      isr_ &= uint8_t(~v);
      update_irq();
      break;
    case W_RSAR0: rsar_ = uint16_t((rsar_ & 0xFF00) | v); break;
    case W_RSAR1: rsar_ = uint16_t((rsar_ & 0x00FF) | v << 8); break;
    case W_RBCR0: rbcr_ = uint16_t((rbcr_ & 0xFF00) | v); break;
    case W_RBCR1: rbcr_ = uint16_t((rbcr_ & 0x00FF) | v << 8); break;
    case W_RCR: rcr_ = v; break;
    case W_TCR: tcr_ = v; break;
    case W_DCR: dcr_ = v; break;
    case W_IMR:
      imr_ = v;
      update_irq();
      break;
  }
}

void Ne2000::command(uint8_t v) {
  // cr_ keeps just the page and remote DMA bits; running_ and transmitting_ hold the rest. Stop
  // wins over start in one write, and start is handled before transmit, so STA and TXP together
  // can send.
  cr_ = uint8_t(v & (CR_PAGE | CR_RD));
  if (v & CR_STP) {
    running_ = false;
    if (transmitting_ && stuck_) transmitting_ = false;  // a hung transmission ends with the stop, unsent
    raise(ISR_RST);
  } else if (v & CR_STA) {
    running_ = true;
    isr_ &= uint8_t(~ISR_RST);
    update_irq();
  }
  if ((v & CR_TXP) && !transmitting_ && running_) transmit();
}

uint32_t Ne2000::data_read(unsigned size) {
  // With DCR_WTS set the DMA moves in pairs of bytes, so even a one-byte access advances the
  // address and count by two.
  const unsigned step = (dcr_ & DCR_WTS) ? 2 : 1;
  uint32_t v = 0;
  for (unsigned done = 0; done < size; done += step) {
    uint32_t w = 0;
    for (unsigned k = 0; k < step; ++k) {
      w |= uint32_t(ram(rsar_)) << (8 * k);
      dma_step();
    }
    v |= w << (8 * done);
  }
  return v;
}

void Ne2000::data_write(unsigned size, uint32_t v) {
  const unsigned step = (dcr_ & DCR_WTS) ? 2 : 1;
  for (unsigned done = 0; done < size; done += step)
    for (unsigned k = 0; k < step; ++k) {
      store(rsar_, uint8_t(v >> (8 * (done + k))));
      dma_step();
    }
}

// One byte of remote DMA moved: the address goes up (a read that reaches
// the ring's end goes on at its start), the count down; at 0 RDC.
void Ne2000::dma_step() {
  rsar_ = uint16_t(rsar_ + 1);
  // Writes do not wrap, only reads do. With pstart_ 0x46 and pstop_ 0x80, a read that moves on
  // from 0x7FFF continues at 0x4600.
  if ((cr_ & CR_RD) == CR_RD_READ && pstop_ > pstart_ && rsar_ == uint16_t(pstop_ * kPage))
    rsar_ = uint16_t(pstart_ * kPage);
  // A count already at 0 stays there and raises no RDC.
  if (rbcr_ && --rbcr_ == 0) raise(ISR_RDC);
}

void Ne2000::transmit() {
  transmitting_ = true;
  // No timer is armed here, so transmitting_ stays set until a stop command or reset() clears it.
  if (stuck_) return;
  std::vector<uint8_t> f(tbcr_);
  for (uint32_t i = 0; i < tbcr_; ++i) f[i] = ram(uint32_t(tpsr_) * kPage + i);
  const bool abort = aborts_ > 0;
  if (abort) --aborts_;
  uint64_t done = m_.now_ns() + (wire() ? wire()->frame_ns(f.size()) : 1000);
  if (!abort && !(tcr_ & TCR_LOOP) && wire()) {
    wire()->send(*this, f);
  }
  if (opt_.capture && !abort) sent_.push_back(f);
  std::weak_ptr<bool> alive = alive_;
  // reset() raises epoch_, so a completion armed before it does nothing. A stop command leaves
  // epoch_ alone, and a frame already under way still completes.
  const uint64_t epoch = epoch_;
  m_.add_timer(done, [this, alive, epoch, abort] {
    auto a = alive.lock();
    if (!a || !*a || epoch != epoch_) return;
    transmitting_ = false;
    if (abort) {
      tsr_ = TSR_ABT;
      ++counters_.tx_aborted;
      raise(ISR_TXE);
    } else {
      tsr_ = TSR_PTX;
      ++counters_.tx_frames;
      raise(ISR_PTX);
    }
  });
}

bool Ne2000::accepts(const std::vector<uint8_t>& f) const {
  bool ok = false;
  if (f.size() >= 14 && running_ && !(tcr_ & TCR_LOOP)) {
    const uint8_t* dst = f.data();
    if (rcr_ & RCR_PRO) ok = true;
    else if (std::equal(dst, dst + 6, kBroadcast.begin())) ok = rcr_ & RCR_AB;
    else if (is_group(dst)) {
      // The top six CRC bits pick one of 64 filter bits: 43 means mar_[5], bit 3. Broadcast was
      // tested above because it is a group address too, but has its own enable bit.
      const uint32_t crc = KitNic::address_crc(dst);
      ok = (rcr_ & RCR_AM) && (mar_[crc >> 29] >> ((crc >> 26) & 7) & 1);
    } else {
      ok = std::equal(dst, dst + 6, par_);
    }
  }
  if (!ok) ++const_cast<Ne2000*>(this)->counters_.filtered;
  return ok;
}

void Ne2000::receive(const std::vector<uint8_t>& f) {
  // These checks also keep ring above 0 for the modulo below and curr_ inside the ring.
  if (!running_ || pstop_ <= pstart_ || curr_ < pstart_ || curr_ >= pstop_) return;
  std::vector<uint8_t> data = f;
  const uint32_t fcs = Nic21x4x::crc32(f.data(), f.size());
  for (int k = 0; k < 4; ++k) data.push_back(uint8_t(fcs >> (8 * k)));
  const unsigned count = unsigned(data.size()) + kHeader;
  const unsigned pages = (count + kPage - 1) / kPage;
  const unsigned ring = pstop_ - pstart_;
  // curr_ equal to bnry_ gives 0 and stands for an empty ring. Frames must therefore stop one page
  // short of the boundary: with two pages free, a 300-byte frame, 308 bytes with header and FCS,
  // needs two and is refused.
  const unsigned free = (unsigned(bnry_) + ring - curr_) % ring;  // pages before the boundary
  if (pages >= (free ? free : ring)) {
    ++counters_.rx_overflows;
    tally(cntr_[2]);
    raise(ISR_OVW | ISR_RST);
    return;
  }
  unsigned next = curr_ + pages;
  if (next >= pstop_) next -= ring;
  const bool group = is_group(f.data());
  rsr_ = uint8_t(RSR_PRX | (group ? RSR_PHY : 0));
  uint8_t hdr[kHeader] = {rsr_, uint8_t(next), uint8_t(count), uint8_t(count >> 8)};
  // The fault spoils one header and then switches itself off. curr_ still moves to the true next
  // page, and a bad_count_ of 0 keeps the real count.
  if (bad_hdr_) {
    bad_hdr_ = false;
    hdr[1] = bad_next_;
    if (bad_count_) hdr[2] = uint8_t(bad_count_), hdr[3] = uint8_t(bad_count_ >> 8);
  }
  uint32_t at = uint32_t(curr_) * kPage;
  auto put = [&](uint8_t b) {
    store(at, b);
    if (++at == uint32_t(pstop_) * kPage) at = uint32_t(pstart_) * kPage;
  };
  for (uint8_t b : hdr) put(b);
  for (uint8_t b : data) put(b);
  crda_ = uint16_t(at);
  curr_ = uint8_t(next);
  ++counters_.rx_frames;
  raise(ISR_PRX);
}

void Ne2000::reset() {
  // Makes pending transmit completions stale. Ring pointers, station address and multicast filter
  // are left as they were.
  ++epoch_;
  running_ = false;
  transmitting_ = false;
  cr_ = CR_RD_ABORT;
  imr_ = 0;
  rbcr_ = 0;
  isr_ = ISR_RST;
  update_irq();
}

void Ne2000::tally(uint8_t& counter) {
  // The interrupt comes on the step from 0x7F to 0x80, not on the counts after it.
  const bool below = !(counter & kCounterHalf);
  counter = uint8_t(counter + 1);
  if (below && (counter & kCounterHalf)) raise(ISR_CNT);
}

void Ne2000::raise(uint8_t bits) {
  isr_ |= bits;
  update_irq();
}

// Recomputed from scratch, so a change to isr_ or imr_ must be followed by this call. Bit 7 of
// isr_ does not reach the interrupt line.
void Ne2000::update_irq() { set_irq((isr_ & imr_ & 0x7F) != 0); }

}  // namespace vpc
