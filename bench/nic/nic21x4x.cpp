// The 21x4x controller model: CSR0-CSR15 and the extra registers, the
// transmit and receive processes over descriptor lists in guest memory, the
// setup-frame and hash-register filters, the serial ROM and the MII PHY
// behind CSR9 (or CSR10), the SIA, the general-purpose timer and the
// station-address port. The register map is in nic21x4x.h.
#include "vpc/nic21x4x.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vpc {
using namespace nic21;

namespace {

constexpr uint32_t kClassEthernet = 0x020000;  // class code: network, Ethernet controller
constexpr unsigned kCfgSleep = 0x40;          // configuration dword: sleep and snooze (stored)
constexpr unsigned kCfgBoard = 0x50;          // configuration dword: board options (read only)
constexpr uint32_t kCsrWindow = 0x80;         // CSR0-CSR15; extra registers above
constexpr size_t kMinFrameFcs = 64;           // shortest frame with its FCS; shorter is a runt
constexpr size_t kMaxFrameFcs = 1518;         // longest frame with its FCS; longer is too long
constexpr unsigned kMaxFrameDescs = 64;       // descriptors one frame may use before the chip gives up
constexpr uint16_t kEtherTypeMin = 0x0600;    // a type field, not a length (RD0_FT)
constexpr uint64_t kSetupNs = 1000;           // the chip's time to take a setup frame
// Serial ROM opcodes (after the start bit) and states.
constexpr uint32_t ROM_OP_READ = 2;
enum : unsigned { ROM_IDLE, ROM_COMMAND, ROM_READING, ROM_IGNORE };
// MII management frame fields and states.
constexpr unsigned kMiiPreamble = 32;         // ones before a start
constexpr uint32_t MII_OP_READ = 2, MII_OP_WRITE = 1;
enum : unsigned { MII_IDLE, MII_START, MII_HEADER, MII_READ_DATA, MII_WRITE_DATA };
constexpr unsigned kMiiHeaderBits = 12;       // opcode, PHY address, register after the start bits
constexpr unsigned kMiiReadClocks = 17;       // turn-around and 16 data bits
constexpr unsigned kMiiWriteBits = 18;        // turn-around and 16 data bits
constexpr uint16_t kAdvDefault = ADV_SELECTOR | ADV_10H | ADV_10F | ADV_100H | ADV_100F;  // 01E1h
constexpr uint16_t kAdvAbilities = ADV_10H | ADV_10F | ADV_100H | ADV_100F;
constexpr uint16_t kHpnaVariantB = 0x110F;    // HPNA_SPEED2 at power-on on variant B

uint16_t ability_bits(unsigned a) {
  return uint16_t((a & Nic21x4x::A10H ? ADV_10H : 0) | (a & Nic21x4x::A10F ? ADV_10F : 0) |
                  (a & Nic21x4x::A100H ? ADV_100H : 0) | (a & Nic21x4x::A100F ? ADV_100F : 0));
}
uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
bool same(const uint8_t* a, const MacAddr& b) { return std::memcmp(a, b.data(), 6) == 0; }

}  // namespace

// ---- presets ----

Nic21x4x::Options Nic21x4x::Options::kind0() {
  Options o;
  o.vendor = 0x1317, o.device = 0x0981, o.revision = 0x10;
  o.filter = Filter::HashRegisters, o.window = 256, o.phy = Phy::Internal;
  return o;
}
Nic21x4x::Options Nic21x4x::Options::kind1() {
  Options o;
  o.device = 0x0009, o.revision = 0x22;
  return o;
}
Nic21x4x::Options Nic21x4x::Options::kind2() {
  Options o;
  o.sia = true, o.phy = Phy::None;
  return o;
}
Nic21x4x::Options Nic21x4x::Options::kind3(uint16_t device) {
  Options o = kind0();
  o.device = device, o.phy = Phy::Mii, o.revision = 0x31;
  return o;
}
Nic21x4x::Options Nic21x4x::Options::qen(uint16_t device) {
  Options o;
  o.vendor = 0x10B9, o.device = device, o.revision = 0x10;
  o.mii_engine = device == 0x5263;
  o.addr_port = true;
  o.srom_format = 0x14;
  if (device == 0x9009) o.phy = Phy::HomePna;
  return o;
}

// ---- the port on the wire and the PHY ----

struct Nic21x4x::Port : Station {
  Nic21x4x& nic;
  mutable Counters counters;
  std::vector<std::vector<uint8_t>> sent;
  explicit Port(Nic21x4x& n) : nic(n) {}
  Machine& machine() override { return nic.m_; }
  void receive(const std::vector<uint8_t>& f) override {
    // Each frame that arrives from the wire uses up one bad FCS from the count; inject() bypasses
    // this and takes its own flag.
    bool bad = nic.bad_fcs_left_ > 0;
    if (bad) --nic.bad_fcs_left_;
    nic.rx_frame(f, bad);
  }
  bool accepts(const std::vector<uint8_t>& f) const override {
    bool ok = f.size() >= 6 && nic.link_up() && nic.accepts(f.data());
    if (!ok) ++counters.filtered;
    return ok;
  }
};

// cable, partner_an, line and partner are set from outside; link, full, an_done and speed are
// worked out from them and the registers by phy_changed(). latched_low remembers a link loss until
// MII_STATUS is next read.
struct Nic21x4x::PhyState {
  uint16_t r[32] = {};
  bool cable = true, partner_an = true, line = true;
  unsigned partner = AALL;
  bool link = false, full = false, an_done = false, latched_low = false;
  unsigned speed = 0;
};

// ---- construction ----

Nic21x4x::Nic21x4x(Machine& m, Wire* wire, const Options& opt)
    : PciFunction(opt.vendor, opt.device, kClassEthernet, opt.revision),
      m_(m),
      opt_(opt),
      port_(std::make_unique<Port>(*this)),
      phy_(std::make_unique<PhyState>()),
      alive_(std::make_shared<bool>(true)) {
  if (opt_.window != 128 && opt_.window != 256) throw std::invalid_argument("Nic21x4x: window 128 or 256");
  set_bar(0, {opt_.window, true});
  set_interrupt_pin(1);
  set_config(kCfgBoard, 4, opt_.config50);
  set_writable(kCfgBoard, 4, 0);
  set_config(kCfgSleep, 4, 0);

  srom_ = opt_.srom.empty() ? default_srom(opt_) : opt_.srom;
  // Pads a short image with 0xFFFF words and cuts a long one, so the size matches the 6-bit or
  // 8-bit word address that srom_lines() decodes.
  srom_.resize(opt_.rom_8bit ? 128 : 64, 0xFFFF);

  put32(&x_[X_CONFIG - kCsrWindow], opt_.config88);
  put32(&x_[X_PAR0 - kCsrWindow], rd32(opt_.mac.data()));
  put32(&x_[X_PAR1 - kCsrWindow], uint32_t(opt_.mac[4]) | uint32_t(opt_.mac[5]) << 8);

  port_->filter().mac = opt_.mac;
  phy_->cable = opt_.link;
  phy_->partner = opt_.partner;
  phy_->partner_an = opt_.partner_autoneg;
  // The reset write loads the PHY's power-on registers and works out the link, so cable and
  // partner must be set before it. Its own log entry is then dropped.
  phy_write(opt_.phy_address, MII_CONTROL, BMCR_RESET);
  phy_log_.clear();
  phy_->latched_low = false;
  reset_chip();
  if (wire) wire->attach(*port_);
}

Nic21x4x::~Nic21x4x() { *alive_ = false; }

std::vector<uint16_t> Nic21x4x::default_srom(const Options& o) {
  std::vector<uint16_t> w(o.rom_8bit ? 128 : 64, 0);
  w[0] = o.rom_8bit ? 0x9300 : o.vendor;
  w[1] = o.device;
  w[9] = uint16_t(o.srom_format | 1u << 8);  // bytes 18, 19: format, one controller
  for (int k = 0; k < 3; ++k) w[10 + k] = uint16_t(o.mac[2 * k] | o.mac[2 * k + 1] << 8);
  w[16] = o.srom_media;
  // Computed after the other words because it covers words 0 to 62; a later change to any of them
  // would make it stale.
  w[63] = srom_check(w);
  if (o.bad_rom_check) w[63] ^= 0xFFFF;
  return w;
}

// The low 16 bits of the CRC-32 over the first 126 bytes, low byte of each word first. Words the
// image lacks count as 0.
uint16_t Nic21x4x::srom_check(const std::vector<uint16_t>& words) {
  uint8_t b[126] = {};
  for (size_t i = 0; i < 63 && i < words.size(); ++i) b[2 * i] = uint8_t(words[i]), b[2 * i + 1] = uint8_t(words[i] >> 8);
  return uint16_t(crc32(b, sizeof b));
}

// Reflected Ethernet CRC with the final complement, taken bit by bit. The address filters need the
// value before the complement and invert the result again. Empty input gives 0.
uint32_t Nic21x4x::crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
  }
  return ~crc;
}

// ---- test hooks ----

void Nic21x4x::set_link(bool up, unsigned partner, bool autoneg) {
  bool was = link_up();
  phy_->cable = up;
  phy_->partner = partner;
  phy_->partner_an = autoneg;
  phy_changed();
  if (was && !up && opt_.sia) {  // the SIA reports the loss
    csr_[CSR5] |= ST_LNF;
    update_irq();
  }
}
bool Nic21x4x::link_up() const {
  if (opt_.phy == Phy::None) return phy_->cable && (phy_->partner & AALL);
  if (phy_->link) return true;
  // With no MII link, a connected HomePNA line still counts as one while OM_PS is set in CSR6.
  return opt_.phy == Phy::HomePna && phy_->line && (csr_[CSR6] & OM_PS);
}
unsigned Nic21x4x::link_speed() const {
  if (!link_up()) return 0;
  if (opt_.phy == Phy::None) {
    uint32_t s = sia_status();
    return s & SIA_LS100 ? 10 : 100;
  }
  // A link that is up without phy_->link can only be the HomePNA line, which counts as speed 1.
  return phy_->link ? phy_->speed : 1;
}
bool Nic21x4x::link_full() const {
  if (opt_.phy == Phy::None) return link_up() && (csr_[CSR6] & OM_FD);
  return phy_->link && phy_->full;
}
void Nic21x4x::set_hpna_line(bool connected) { phy_->line = connected; }
void Nic21x4x::set_tx_stall(bool stall) {
  tx_stall_ = stall;
  // During the stall tx_poll() returned without reading descriptors, so lifting it must poll on
  // the driver's behalf.
  if (!stall) tx_poll();
}
void Nic21x4x::inject(const std::vector<uint8_t>& frame, bool bad_fcs) { rx_frame(frame, bad_fcs); }
Station& Nic21x4x::station() { return *port_; }
const Nic21x4x::Counters& Nic21x4x::counters() const { return port_->counters; }
const std::vector<std::vector<uint8_t>>& Nic21x4x::transmitted() const { return port_->sent; }

// ---- bus side ----

uint32_t Nic21x4x::io_read(int bar, uint32_t off, unsigned size) {
  return bar == 0 ? reg_read(off, size) : 0xFFFFFFFFu;
}
void Nic21x4x::io_write(int bar, uint32_t off, unsigned size, uint32_t value) {
  if (bar == 0) reg_write(off, size, value);
}

uint32_t Nic21x4x::reg_read(uint32_t off, unsigned size) {
  uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  if (off >= opt_.window) return mask;
  if (off >= kCsrWindow) return x_read(off, size) & mask;
  // Only the first four bytes of each slot hold a register: 0x2A is byte 2 of CSR5, while 0x2C
  // falls in the gap and reads 0.
  unsigned b = off % kCsrStride;
  if (b >= 4) return 0;
  return (csr_read(off / kCsrStride) >> (8 * b)) & mask;
}

void Nic21x4x::reg_write(uint32_t off, unsigned size, uint32_t value) {
  if (off >= opt_.window) return;
  if (off >= kCsrWindow) return x_write(off, size, value);
  unsigned b = off % kCsrStride;
  if (b >= 4) return;
  uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  // The shifted mask tells csr_write() which bytes the bus touched; a one-byte write must not
  // clear status bits or alter fields in the others.
  csr_write(off / kCsrStride, value << (8 * b), mask << (8 * b));
}

uint32_t Nic21x4x::csr_read(unsigned n) {
  switch (n) {
    case CSR5: return status();
    case CSR6: {
      // The filter bits mirror the last setup frame taken, not what the driver wrote. A frame with
      // FT0 and FT1 shows HP and HO; FT1 alone shows IF.
      uint32_t ro = 0;
      if (setup_loaded_ && (setup_type_ & TD1_FT0)) ro |= OM_HP;
      if (setup_loaded_ && setup_type_ == (TD1_FT0 | TD1_FT1)) ro |= OM_HO;
      if (setup_loaded_ && setup_type_ == TD1_FT1) ro |= OM_IF;
      return (csr_[CSR6] & ~OM_READ_ONLY) | ro;
    }
    case CSR8: {
      uint32_t v = csr_[CSR8];
      csr_[CSR8] = 0;
      return v;
    }
    case CSR9: {
      uint32_t v = csr_[CSR9] & ~(SR_DO | MII_MDI);
      if ((v & SR_SELECT) && (v & SR_CS) && rom_do_) v |= SR_DO;
      if (opt_.mii_engine || mii_mdi_) v |= MII_MDI;  // the line floats high when nobody drives
      return v;
    }
    case CSR11: return timer_left() | (csr_[CSR11] & GT_CON);
    case CSR12: return opt_.sia ? sia_status() : csr_[CSR12];
    case CSR14:
      // Each read hands out the next address byte and starts over after the sixth. Writing CSR13
      // rewinds to the first.
      if (opt_.addr_port && port_reading_) return opt_.mac[port_pos_++ % 6];
      return csr_[CSR14];
    default: return csr_[n];
  }
}

void Nic21x4x::csr_write(unsigned n, uint32_t value, uint32_t mask) {
  uint32_t merged = (csr_[n] & ~mask) | (value & mask);
  switch (n) {
    case CSR0:
      if (value & mask & BM_SWR) return reset_chip();
      csr_[CSR0] = merged;
      return;
    case CSR1: tx_suspended_ = false; return tx_poll();
    case CSR2: rx_suspended_ = false; return;  // the next frame looks at the descriptor again anyway
    case CSR3: csr_[CSR3] = merged, rx_cur_ = merged; return;
    case CSR4: csr_[CSR4] = merged, tx_cur_ = merged; return;
    case CSR5:
      csr_[CSR5] &= ~(value & mask & ST_W1C);
      return update_irq();
    case CSR6: return set_mode(merged);
    case CSR7: csr_[CSR7] = merged; return update_irq();
    case CSR8: return;  // read only
    case CSR9: {
      csr_[CSR9] = merged;
      srom_lines(merged);
      if (!opt_.mii_engine) mii_lines(merged);
      return;
    }
    case CSR10:
      if (opt_.mii_engine) {
        unsigned phy = (merged >> ME_PHY_SHIFT) & 31, reg = (merged >> ME_REG_SHIFT) & 31;
        // The access finishes within this write, so the driver's first poll finds ME_DONE set. If
        // both command bits are set, the read wins.
        if (merged & ME_READ) merged = (merged & ~ME_DATA) | phy_read(phy, reg);
        else if (merged & ME_WRITE) phy_write(phy, reg, uint16_t(merged & ME_DATA));
        merged |= ME_DONE;
      }
      csr_[CSR10] = merged;
      return;
    case CSR11: return timer_write(merged);
    case CSR12: csr_[CSR12] = merged; return;
    case CSR13:
      csr_[CSR13] = merged;
      port_reading_ = opt_.addr_port && merged == PORT_READ;
      port_pos_ = 0;
      return;
    default: csr_[n] = merged; return;
  }
}

// Extra registers: stored bytes, with the internal PHY and the link byte live.
uint32_t Nic21x4x::x_read(uint32_t off, unsigned size) {
  // Works on the aligned dword and shifts the wanted byte down at the end; reg_read() applies the
  // size mask. The live PHY fields replace the stored bits here but are not written back to x_.
  uint32_t base = off & ~3u;
  uint32_t d = rd32(&x_[base - kCsrWindow]);
  if (base == X_PHY_CONTROL && opt_.phy == Phy::Internal) d = (d & 0xFFFF0000u) | phy_read(opt_.phy_address, MII_CONTROL);
  if (base == X_PHY_STATUS && opt_.phy == Phy::Internal) {
    uint16_t s = 0;
    if (phy_->link) s = uint16_t((phy_->speed == 100 ? IPS_100 : IPS_10) | (phy_->full ? IPS_FULL : 0));
    d = (d & 0xFFFF0000u) | s;
  }
  if (base == (X_LINK & ~3u)) {
    uint8_t lb = 0;
    if (phy_->link) lb = uint8_t(LB_LINK | (phy_->full ? LB_FULL : 0) | (phy_->speed == 100 ? LB_100 : 0));
    d = (d & 0x00FFFFFFu) | uint32_t(lb) << 24;
  }
  (void)size;
  return d >> (8 * (off & 3));
}

void Nic21x4x::x_write(uint32_t off, unsigned size, uint32_t value) {
  // Bytes that would run past the window are dropped. The check below catches a write touching
  // either half of the PHY control word, and a one-byte write sends the PHY the new byte joined
  // with the stored other half.
  for (unsigned k = 0; k < size && off + k < opt_.window; ++k) x_[off + k - kCsrWindow] = uint8_t(value >> (8 * k));
  if (opt_.phy == Phy::Internal && off <= X_PHY_CONTROL + 1 && off + size > X_PHY_CONTROL)
    phy_write(opt_.phy_address, MII_CONTROL,
              uint16_t(x_[X_PHY_CONTROL - kCsrWindow] | x_[X_PHY_CONTROL + 1 - kCsrWindow] << 8));
}

// ---- status and interrupt ----

uint32_t Nic21x4x::status() const {
  // The summary bits are worked out on each call from events that CSR7 enables, so clearing or
  // masking the events clears the summaries too. The two process states come from the on and
  // suspended flags.
  uint32_t s = csr_[CSR5] & ST_W1C;
  uint32_t en = csr_[CSR7];
  if (s & ST_NORMAL & en) s |= ST_NIS;
  if (s & ST_ABNORMAL & en) s |= ST_AIS;
  uint32_t rs = !rx_on_ ? RS_STOPPED : rx_suspended_ ? RS_SUSPENDED : RS_WAITING;
  uint32_t ts = !tx_on_ ? TS_STOPPED : tx_suspended_ ? TS_SUSPENDED : TS_WAITING;
  return s | rs << ST_RS_SHIFT | ts << ST_TS_SHIFT;
}

void Nic21x4x::update_irq() { set_irq((status() & csr_[CSR7] & ST_IRQ_BITS) != 0); }

// Runs fn at the given time unless the controller has been destroyed or reset_chip() has raised
// epoch_ meanwhile, so callbacks need no such checks of their own.
void Nic21x4x::later(uint64_t at_ns, std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  uint64_t epoch = epoch_;
  m_.add_timer(at_ns, [this, alive, epoch, fn = std::move(fn)] {
    auto a = alive.lock();
    if (a && *a && epoch == epoch_) fn();
  });
}

void Nic21x4x::reset_chip() {
  ++epoch_;  // completions and timer expiries still pending belong to the old state
  // The PHY, the serial ROM and the extra registers, station address included, keep their
  // contents. With CSR5 and CSR7 now 0, the final update_irq() lowers the interrupt.
  std::memset(csr_, 0, sizeof csr_);
  rx_on_ = tx_on_ = tx_busy_ = tx_suspended_ = rx_suspended_ = tx_stall_ = false;
  rx_cur_ = tx_cur_ = 0;
  tx_frame_.clear();
  tx_descs_.clear();
  setup_loaded_ = false;
  setup_type_ = 0;
  perfect_.clear();
  std::memset(hash512_, 0, sizeof hash512_);
  rom_state_ = ROM_IDLE, rom_do_ = false;
  mii_state_ = MII_IDLE, mii_ones_ = 0, mii_mdi_ = true;
  timer_running_ = false, timer_count_ = 0;
  port_reading_ = false, port_pos_ = 0;
  update_irq();
}

void Nic21x4x::bus_error() {
  ++port_->counters.bus_errors;
  csr_[CSR5] |= ST_FBE;
  // CSR6 keeps its start bits. set_mode() looks at these flags, so writing the same CSR6 value
  // again restarts the processes it enables.
  rx_on_ = tx_on_ = tx_busy_ = false;
  update_irq();
}

// CSR6: starting and stopping the two processes.
void Nic21x4x::set_mode(uint32_t v) {
  uint32_t old = csr_[CSR6];
  csr_[CSR6] = v & ~OM_READ_ONLY;
  if ((v & OM_SR) && !rx_on_) rx_on_ = true, rx_suspended_ = false;
  if (!(v & OM_SR) && (old & OM_SR) && rx_on_) rx_on_ = false, csr_[CSR5] |= ST_RPS;
  if ((v & OM_ST) && !tx_on_) {
    tx_on_ = true, tx_suspended_ = false;
    tx_poll();
  }
  if (!(v & OM_ST) && (old & OM_ST) && tx_on_) {
    tx_on_ = false;
    // With a frame still under way the stop is reported later, by tx_done().
    if (!tx_busy_) csr_[CSR5] |= ST_TPS;
  }
  update_irq();
}

// ---- general-purpose timer ----

void Nic21x4x::timer_write(uint32_t v) {
  csr_[CSR11] = v;
  timer_count_ = v & GT_COUNT;
  timer_running_ = timer_count_ != 0;
  // Makes the expiry of any earlier setting stale, since each armed callback carries the
  // generation it was started with. A count of 0 just stops the timer.
  ++timer_gen_;
  if (timer_running_) timer_arm();
}

void Nic21x4x::timer_arm() {
  timer_start_ns_ = m_.now_ns();
  // Fixed for this run: timer_left() divides by the same unit even if CSR6 changes in the
  // meantime.
  timer_unit_ns_ = csr_[CSR6] & OM_PS ? kTimerUnitFastNs : kTimerUnitSlowNs;
  uint64_t gen = timer_gen_;
  later(timer_start_ns_ + timer_count_ * timer_unit_ns_, [this, gen] {
    if (gen != timer_gen_ || !timer_running_) return;
    csr_[CSR5] |= ST_GTE;
    update_irq();
    if (csr_[CSR11] & GT_CON) {
      // Continuous mode reloads the full count and arms again under the same generation, until
      // CSR11 is written or the chip is reset.
      timer_count_ = csr_[CSR11] & GT_COUNT;
      timer_arm();
    } else {
      timer_running_ = false;
      timer_count_ = 0;
    }
  });
}

uint32_t Nic21x4x::timer_left() const {
  if (!timer_running_) return 0;
  uint64_t passed = (m_.now_ns() - timer_start_ns_) / timer_unit_ns_;
  return passed >= timer_count_ ? 0 : uint32_t(timer_count_ - passed);
}

// ---- SIA ----

// CSR12 from the line: the link-fail bits follow the speed the line runs at
// (the negotiated one with a negotiating partner, else whatever the partner
// offers); the negotiation state and the partner's code word appear while
// the SIA runs with negotiation enabled.
uint32_t Nic21x4x::sia_status() const {
  uint32_t s = csr_[CSR12] & ~(SIA_LS100 | SIA_LS10 | 7u << SIA_ANS_SHIFT | SIA_LPN | 0xFFFF0000u);
  unsigned p = phy_->cable ? phy_->partner & AALL : 0;
  if (!p) return s | SIA_LS100 | SIA_LS10;
  bool has100 = p & (A100H | A100F), has10 = p & (A10H | A10F);
  // These are fail bits, so a negotiating partner with 100 sets the one for 10. Without
  // negotiation, a partner offering both speeds sets neither, and link_speed() takes that as 100.
  if (phy_->partner_an) {
    s |= has100 ? SIA_LS10 : SIA_LS100;  // the best common speed (every ability is ours)
    if ((csr_[CSR13] & SIA_SRL) && (csr_[CSR14] & SIA_ANE))
      s |= SIA_ANS_COMPLETE | SIA_LPN | uint32_t(ability_bits(p) | ADV_SELECTOR | ADV_ACK) << SIA_LPC_SHIFT;
  } else {
    if (!has100) s |= SIA_LS100;
    if (!has10) s |= SIA_LS10;
  }
  return s;
}

// ---- serial ROM ----

// A 93C46 (or 93C56): while selected it takes data in on rising clocks:
// leading zeros, a start bit, the opcode and the address; a read then
// drives a dummy 0 and one data bit per rising clock, most significant
// first, going on into the following words.
void Nic21x4x::srom_lines(uint32_t v) {
  bool cs = (v & SR_SELECT) && (v & SR_CS);
  bool rising = (v & SR_SCLK) && !rom_clk_;
  // Tracked even while the ROM is deselected, so selecting it with the clock already high does not
  // count as an edge.
  rom_clk_ = v & SR_SCLK;
  // Dropping select abandons a command at any point. Besides a chip reset it is the only way out
  // of ROM_READING and ROM_IGNORE.
  if (!cs) {
    rom_state_ = ROM_IDLE;
    rom_do_ = false;
    return;
  }
  if (!rising) return;
  unsigned abits = opt_.rom_8bit ? 8 : 6;
  unsigned di = v & SR_DI ? 1 : 0;
  switch (rom_state_) {
    case ROM_IDLE:
      if (di) rom_state_ = ROM_COMMAND, rom_cmd_ = 0, rom_bits_ = 0;
      break;
    case ROM_COMMAND:
      rom_cmd_ = rom_cmd_ << 1 | di;
      // With six address bits the command is eight bits long: 10001010 splits into opcode 2 and
      // word address 10.
      if (++rom_bits_ == 2 + abits) {
        rom_addr_ = rom_cmd_ & ((1u << abits) - 1);
        if ((rom_cmd_ >> abits) == ROM_OP_READ) {
          rom_state_ = ROM_READING;
          rom_do_ = false;  // the dummy zero
          rom_bits_ = 16;
        } else {
          rom_state_ = ROM_IGNORE;  // writes and erases: the ROM is write protected
        }
      }
      break;
    case ROM_READING:
      // All 16 bits of the word are out, so the read runs on into the next one, from the last word
      // back to word 0.
      if (rom_bits_ == 0) rom_addr_ = (rom_addr_ + 1) % srom_.size(), rom_bits_ = 16;
      --rom_bits_;
      rom_do_ = (srom_[rom_addr_ % srom_.size()] >> rom_bits_) & 1;
      break;
    default: break;
  }
}

// ---- MII management ----

// The PHY samples MDO on each rising MDC: a preamble of ones, the start
// bits 01, the opcode, PHY and register address; for a read it then drives
// MDI, after the first rising clock the turn-around 0 and after each of the
// next 16 one data bit, most significant first; for a write it takes the
// turn-around and 16 data bits. MDI floats high otherwise.
void Nic21x4x::mii_lines(uint32_t v) {
  bool rising = (v & MII_MDC) && !mii_clk_;
  mii_clk_ = v & MII_MDC;
  if (!rising) return;
  unsigned bit = v & MII_MDO ? 1 : 0;
  switch (mii_state_) {
    case MII_IDLE:
      // MDI is let go on the first idle clock, not with the last data bit, so the driver can still
      // read that bit.
      mii_mdi_ = true;
      if (bit) {
        ++mii_ones_;
      } else if (mii_ones_ >= kMiiPreamble) {
        mii_state_ = MII_START;
      } else {
        mii_ones_ = 0;
      }
      break;
    case MII_START:
      mii_ones_ = 0;
      if (bit) mii_state_ = MII_HEADER, mii_shift_ = 0, mii_count_ = 0;
      else mii_state_ = MII_IDLE;
      break;
    case MII_HEADER:
      mii_shift_ = mii_shift_ << 1 | bit;
      ++mii_count_;
      if (mii_count_ == kMiiHeaderBits) {
        // Two opcode bits, five PHY and five register: 0x821 is a read of register 1 in PHY 1.
        uint32_t op = mii_shift_ >> 10, phy = (mii_shift_ >> 5) & 31, reg = mii_shift_ & 31;
        if (op == MII_OP_READ) {
          // The register is read once, here, so the latched link bit clears even if the driver
          // stops clocking. The -1 keeps a missing PHY apart from a register holding 0xFFFF: the
          // turn-around bit is 1 for the first, 0 for the second.
          int val = phy == opt_.phy_address && opt_.phy != Phy::None && opt_.phy != Phy::Internal
                        ? phy_read(phy, reg)
                        : -1;
          mii_shift_ = val < 0 ? 0x1FFFFu : uint32_t(val);  // no PHY: the line stays high
          mii_state_ = MII_READ_DATA;
        } else if (op == MII_OP_WRITE) {
          // The addresses go in first; after 18 more shifts they sit at bits 23 and 18, with the
          // turn-around in bits 17-16 and the data below.
          mii_shift_ = phy << 5 | reg;
          mii_state_ = MII_WRITE_DATA;
        } else {
          mii_state_ = MII_IDLE;
        }
        mii_count_ = 0;
      }
      break;
    case MII_READ_DATA:
      ++mii_count_;
      if (mii_count_ == 1) mii_mdi_ = (mii_shift_ >> 16) & 1;  // turn-around: 0 from a PHY
      else mii_mdi_ = (mii_shift_ >> (kMiiReadClocks - mii_count_)) & 1;
      if (mii_count_ == kMiiReadClocks) mii_state_ = MII_IDLE;
      break;
    case MII_WRITE_DATA:
      mii_shift_ = mii_shift_ << 1 | bit;
      ++mii_count_;
      if (mii_count_ == kMiiWriteBits) {
        unsigned phy = (mii_shift_ >> 23) & 31, reg = (mii_shift_ >> 18) & 31;
        if (phy == opt_.phy_address && opt_.phy != Phy::None && opt_.phy != Phy::Internal)
          phy_write(phy, reg, uint16_t(mii_shift_));
        mii_state_ = MII_IDLE;
      }
      break;
  }
}

// ---- PHY ----

uint16_t Nic21x4x::phy_read(unsigned addr, unsigned reg) {
  if (addr != opt_.phy_address || opt_.phy == Phy::None) return 0xFFFF;
  PhyState& p = *phy_;
  switch (reg) {
    // A link loss since the last read shows once as link down, even if the link is back. The read
    // clears the latch, so a second read gives the present state.
    case MII_STATUS: {
      uint16_t s = BMSR_ABILITIES | BMSR_ANE_ABLE;
      if (p.an_done) s |= BMSR_AN_DONE;
      if (p.link && !p.latched_low) s |= BMSR_LINK;
      p.latched_low = false;
      return s;
    }
    default: return p.r[reg & 31];
  }
}

void Nic21x4x::phy_write(unsigned addr, unsigned reg, uint16_t v) {
  if (addr != opt_.phy_address || opt_.phy == Phy::None) return;
  PhyState& p = *phy_;
  // Logged before the register checks, so resets and writes to read-only registers appear too.
  phy_log_.push_back({m_.now_ns(), reg & 31, v});
  reg &= 31;
  if (reg == MII_CONTROL && (v & BMCR_RESET)) {
    std::memset(p.r, 0, sizeof p.r);
    p.r[MII_CONTROL] = BMCR_ANE | BMCR_SPEED100 | BMCR_FULL;
    p.r[MII_ID1] = uint16_t(opt_.phy_id >> 16);
    p.r[MII_ID2] = opt_.phy == Phy::HomePna ? uint16_t(kHpnaId | (opt_.hpna_revision & 15)) : uint16_t(opt_.phy_id);
    p.r[MII_ADVERTISE] = kAdvDefault;
    if (opt_.phy == Phy::HomePna) {
      p.r[HPNA_LINE] = opt_.hpna_line;
      p.r[HPNA_SPEED2] = opt_.hpna_variant_a ? kHpnaVariantA : kHpnaVariantB;
    }
    // Has to be noted here: once link is cleared, phy_changed() sees no drop and would not set the
    // latch.
    if (p.link) p.latched_low = true;
    p.link = false;  // the reset (self-clearing) drops the link; it comes back below
  } else if (reg == MII_CONTROL) {
    p.r[MII_CONTROL] = uint16_t(v & ~BMCR_RESTART);  // restart is self-clearing
  } else if (reg == MII_STATUS || reg == MII_ID1 || reg == MII_ID2 || reg == MII_PARTNER || reg == MII_EXPANSION ||
             (opt_.phy == Phy::HomePna && reg == HPNA_LINE)) {
    return;  // read only
  } else {
    p.r[reg] = v;
  }
  phy_changed();
}

// The link from the cable, the partner and the PHY's control and
// advertisement: negotiation picks the best common ability; a partner that
// does not negotiate is detected at its speed, half duplex; a forced PHY
// links when the partner offers the forced speed.
void Nic21x4x::phy_changed() {
  PhyState& p = *phy_;
  bool was = p.link;
  uint16_t ctl = p.r[MII_CONTROL];
  uint16_t partner = ability_bits(p.partner);
  p.link = false, p.an_done = false, p.full = false, p.speed = 0;
  p.r[MII_PARTNER] = 0, p.r[MII_EXPANSION] = 0;
  if (opt_.phy != Phy::None && p.cable && partner && !(ctl & (BMCR_POWER_DOWN | BMCR_ISOLATE))) {
    if (ctl & BMCR_ANE) {
      if (p.partner_an) {
        uint16_t common = p.r[MII_ADVERTISE] & partner & kAdvAbilities;
        p.r[MII_PARTNER] = uint16_t(partner | ADV_SELECTOR | ADV_ACK);
        p.r[MII_EXPANSION] = ANER_PARTNER_AN;
        // Negotiation completes even when the two sides share no ability; an_done is then set with
        // no link.
        p.an_done = true;
        // The order is the priority: faster first, then full duplex.
        if (common & ADV_100F) p.link = true, p.speed = 100, p.full = true;
        else if (common & ADV_100H) p.link = true, p.speed = 100;
        else if (common & ADV_10F) p.link = true, p.speed = 10, p.full = true;
        else if (common & ADV_10H) p.link = true, p.speed = 10;
      } else {
        // full stays false from above: a partner that does not negotiate cannot tell its duplex.
        p.link = true, p.an_done = true;
        p.speed = partner & (ADV_100H | ADV_100F) ? 100 : 10;
      }
    } else {
      p.speed = ctl & BMCR_SPEED100 ? 100 : 10;
      p.full = ctl & BMCR_FULL;
      p.link = partner & (p.speed == 100 ? ADV_100H | ADV_100F : ADV_10H | ADV_10F);
      if (!p.link) p.speed = 0, p.full = false;
    }
  }
  if (was && !p.link) p.latched_low = true;
}

// ---- transmit ----

uint32_t Nic21x4x::next_desc(uint32_t at, uint32_t d1, uint32_t d3, bool tx) const {
  // A chained descriptor uses its second pointer as the link, and this wins over the end-of-ring
  // bit. Otherwise the next one follows 16 bytes on plus the skip: a skip of 2 longwords gives at
  // + 24.
  if (d1 & (tx ? TD1_TCH : RD1_RCH)) return d3;
  if (d1 & (tx ? TD1_TER : RD1_RER)) return csr_[tx ? CSR4 : CSR3];
  return at + 16 + ((csr_[CSR0] & BM_DSL_MASK) >> BM_DSL_SHIFT) * 4;
}

void Nic21x4x::tx_poll() {
  // One frame is in flight at a time; tx_done() polls again for the next. The guard bounds the
  // walk, so a ring of owned descriptors with no last segment cannot hang the call.
  for (unsigned guard = 0; guard < 4096 && tx_on_ && !tx_busy_ && !tx_stall_; ++guard) {
    uint8_t d[16];
    if (!dma_read(tx_cur_, d, sizeof d)) return bus_error();
    uint32_t d0 = rd32(d), d1 = rd32(d + 4), d2 = rd32(d + 8), d3 = rd32(d + 12);
    if (!(d0 & DES0_OWN)) {
      // tx_cur_ stays on this descriptor, so a poll through CSR1 looks at it again once the driver
      // has filled it in.
      tx_suspended_ = true;
      csr_[CSR5] |= ST_TU;
      return update_irq();
    }
    tx_suspended_ = false;
    uint32_t at = tx_cur_;
    tx_cur_ = next_desc(at, d1, d3, true);
    if (d1 & TD1_SET) {
      take_setup(d1, d2);
      tx_busy_ = true;
      later(m_.now_ns() + kSetupNs, [this, at, d1] { tx_done({at}, 0, d1 & TD1_IC); });
      return;
    }
    if (d1 & TD1_FS) tx_frame_.clear(), tx_descs_.clear();
    tx_descs_.push_back(at);
    // In a chained descriptor d3 is the link, so it has no second buffer.
    size_t n1 = d1 & TD1_TBS1, n2 = (d1 & TD1_TCH) ? 0 : (d1 >> TD1_TBS2_SHIFT) & TD1_TBS1;
    size_t old = tx_frame_.size();
    tx_frame_.resize(old + n1 + n2);
    if (n1 && !dma_read(d2, tx_frame_.data() + old, n1)) return bus_error();
    if (n2 && !dma_read(d3, tx_frame_.data() + old + n1, n2)) return bus_error();
    if (!(d1 & TD1_LS)) continue;

    std::vector<uint8_t> f = std::move(tx_frame_);
    tx_frame_.clear();
    if ((d1 & TD1_AC) && f.size() >= 4) f.resize(f.size() - 4);  // the buffer carried its own FCS
    // A frame the wire refuses keeps status 0, so the driver sees a normal completion and just the
    // counter differs. With no wire attached and the link up, the frame counts as sent.
    uint32_t st = 0;
    Wire* w = port_->wire();
    uint64_t on_wire = w ? w->frame_ns(f.size()) : 1000;
    if (!link_up()) {
      st = TD0_ES | TD0_LO | TD0_NC;
      ++port_->counters.tx_no_carrier;
    } else if (!w || w->send(*port_, f)) {
      ++port_->counters.tx_frames;
      if (opt_.capture) port_->sent.push_back(f);
    } else {
      ++port_->counters.tx_refused;
    }
    tx_busy_ = true;
    // The frame starts when the previous one has left, or now if that is later, and its
    // descriptors go back at the end of it.
    tx_free_ns_ = std::max(m_.now_ns(), tx_free_ns_) + on_wire;
    std::vector<uint32_t> descs = std::move(tx_descs_);
    tx_descs_.clear();
    later(tx_free_ns_, [this, descs, st, d1] { tx_done(descs, st, d1 & TD1_IC); });
    return;
  }
}

// The frame has left: its descriptors go back, the last with the status.
void Nic21x4x::tx_done(std::vector<uint32_t> descs, uint32_t status, bool ic) {
  for (size_t i = 0; i < descs.size(); ++i) {
    uint8_t b[4];
    put32(b, i + 1 == descs.size() ? status : 0);
    if (!dma_write(descs[i], b, 4)) return bus_error();
  }
  // Reached after the descriptors are written, so an interrupt handler finds them handed back.
  // tx_poll() comes last because it may start the next frame.
  tx_busy_ = false;
  if (ic) csr_[CSR5] |= ST_TI;
  if (!tx_on_) csr_[CSR5] |= ST_TPS;
  update_irq();
  tx_poll();
}

// A setup frame loads the address filter of the setup-frame chips; the
// hash-register chips hand it back unread.
void Nic21x4x::take_setup(uint32_t d1, uint32_t buf) {
  ++port_->counters.tx_setup;
  // A setup frame of another size is counted and handed back, but the filter keeps its old
  // contents.
  if (opt_.filter != Filter::SetupFrame || (d1 & TD1_TBS1) != kSetupBytes) return;
  uint8_t s[kSetupBytes];
  if (!dma_read(buf, s, sizeof s)) return bus_error();
  auto entry = [&](unsigned e) {
    MacAddr a;
    // Each longword carries two address bytes in its low half, so an entry's address comes from
    // its bytes 0, 1, 4, 5, 8 and 9.
    for (unsigned k = 0; k < 3; ++k) a[2 * k] = s[e * kSetupEntryBytes + 4 * k], a[2 * k + 1] = s[e * kSetupEntryBytes + 4 * k + 1];
    return a;
  };
  setup_type_ = d1 & (TD1_FT0 | TD1_FT1);
  perfect_.clear();
  std::memset(hash512_, 0, sizeof hash512_);
  if (setup_type_ & TD1_FT0) {
    // The 512 hash bits come the same way, 16 from each of 32 longwords.
    for (unsigned i = 0; i < 32; ++i) hash512_[2 * i] = s[4 * i], hash512_[2 * i + 1] = s[4 * i + 1];
    if (setup_type_ == TD1_FT0) perfect_.push_back(entry(kSetupHashAddrEntry));
  } else {
    for (unsigned e = 0; e < kSetupEntries; ++e) perfect_.push_back(entry(e));
  }
  // Until a first setup frame has been read, accepts() refuses frames unless a promiscuous or
  // all-multicast mode lets them in.
  setup_loaded_ = true;
}

// ---- receive ----

bool Nic21x4x::accepts(const uint8_t* dst) const {
  uint32_t mode = csr_[CSR6];
  if (mode & OM_PR) return true;
  if (is_group(dst) && (mode & OM_PM)) return true;
  if (opt_.filter == Filter::HashRegisters) {
    if (same(dst, kBroadcast)) return true;
    // Compares with the stored station-address registers, so a driver's write to them takes effect
    // at once.
    if (!is_group(dst)) return rd32(&x_[X_PAR0 - kCsrWindow]) == rd32(dst) &&
                               uint16_t(rd32(&x_[X_PAR1 - kCsrWindow])) == uint16_t(dst[4] | dst[5] << 8);
    // crc32() ends with a complement, which is undone here. The low six bits pick the filter bit:
    // 43 is byte 5, bit 3.
    unsigned h = ~crc32(dst, 6) & 63;
    return (x_[X_MAR0 - kCsrWindow + h / 8] >> (h % 8)) & 1;
  }
  if (!setup_loaded_) return false;
  auto in_table = [&] {
    for (auto& a : perfect_)
      if (same(dst, a)) return true;
    return false;
  };
  auto in_hash = [&] {
    unsigned h = ~crc32(dst, 6) & 511;
    return (hash512_[h / 8] >> (h % 8)) & 1;
  };
  // Type 0 accepts the listed addresses and FT1 alone everything else. FT0 alone hashes group
  // addresses and checks unicast against one listed address; both bits together hash unicast too.
  switch (setup_type_) {
    case 0: return in_table();
    case TD1_FT1: return !in_table();
    case TD1_FT0: return is_group(dst) ? bool(in_hash()) : in_table();
    default: return in_hash();
  }
}

// Works in two passes: first it gathers owned descriptors until the frame fits, then it copies the
// data and writes status. Until the second pass guest memory is only read. A stopped receiver or a
// refused runt just adds to a counter.
void Nic21x4x::rx_frame(const std::vector<uint8_t>& f, bool bad_fcs) {
  Counters& c = port_->counters;
  if (!rx_on_) {
    ++c.rx_stopped;
    return;
  }
  std::vector<uint8_t> data = f;
  uint32_t fcs = crc32(f.data(), f.size());
  if (bad_fcs) fcs = ~fcs;
  for (int k = 0; k < 4; ++k) data.push_back(uint8_t(fcs >> (8 * k)));
  size_t total = data.size();
  if (total < kMinFrameFcs && !(csr_[CSR6] & OM_PB)) {
    ++c.rx_runt;
    return;
  }
  // The descriptors the frame needs, as long as the chip owns them.
  struct Use {
    uint32_t at, d1, b1, b2;
    size_t n1, n2;
  };
  std::vector<Use> uses;
  uint32_t at = rx_cur_;
  size_t left = total;
  while (left && uses.size() < kMaxFrameDescs) {
    uint8_t d[16];
    if (!dma_read(at, d, sizeof d)) return bus_error();
    uint32_t d0 = rd32(d), d1 = rd32(d + 4);
    if (!(d0 & DES0_OWN)) break;
    Use u{at, d1, rd32(d + 8), rd32(d + 12), d1 & RD1_RBS1, (d1 & RD1_RCH) ? 0 : (d1 >> RD1_RBS2_SHIFT) & RD1_RBS1};
    // Trimmed to what is left: 1518 bytes over single 1024-byte buffers put 1024 in the first
    // descriptor's and 494 in the second's.
    u.n1 = std::min(u.n1, left);
    u.n2 = std::min(u.n2, left - u.n1);
    left -= u.n1 + u.n2;
    uses.push_back(u);
    at = next_desc(at, d1, u.b2, false);
  }
  // rx_cur_ is not moved, so the next frame tries the same descriptor.
  if (uses.empty()) {
    rx_suspended_ = true;
    csr_[CSR5] |= ST_RU;
    ++c.rx_missed;
    // The low 16 bits stop at 0xFFFF and bit 16 then records the overflow.
    if ((csr_[CSR8] & 0xFFFF) == 0xFFFF) csr_[CSR8] |= 1u << 16;
    else ++csr_[CSR8];
    return update_irq();
  }
  rx_suspended_ = false;
  size_t pos = 0;
  for (auto& u : uses) {
    if (u.n1 && !dma_write(u.b1, data.data() + pos, u.n1)) return bus_error();
    pos += u.n1;
    if (u.n2 && !dma_write(u.b2, data.data() + pos, u.n2)) return bus_error();
    pos += u.n2;
  }
  // The length includes the four FCS bytes: a 60-byte frame reports 64.
  uint32_t last = uint32_t(total) << RD0_FL_SHIFT & RD0_FL_MASK;
  if (is_group(f.data())) last |= RD0_MF;
  if (f.size() >= 14 && (f[12] << 8 | f[13]) >= kEtherTypeMin) last |= RD0_FT;
  if (bad_fcs) last |= RD0_CE | RD0_ES, ++c.rx_bad_fcs;
  if (total < kMinFrameFcs) last |= RD0_RF | RD0_ES;
  if (total > kMaxFrameFcs) last |= RD0_TL | RD0_ES;
  if (left) last |= RD0_DE | RD0_ES;  // cut short: no more descriptors
  // Status words last, the first descriptor's after the others.
  for (size_t i = uses.size(); i-- > 0;) {
    // A frame that fits one descriptor has both the first and last marks in it. The ownership bit
    // is absent from st, which returns the descriptor to the driver.
    uint32_t st = (i == 0 ? RD0_FS : 0) | (i + 1 == uses.size() ? RD0_LS | last : 0);
    uint8_t b[4];
    put32(b, st);
    if (!dma_write(uses[i].at, b, 4)) return bus_error();
  }
  // Moved once the status is back, so a bus error leaves the position at this frame's first
  // descriptor.
  rx_cur_ = at;
  ++c.rx_frames;
  csr_[CSR5] |= ST_RI;
  // A cut-short frame is still delivered and counted; the driver gets RI and RU together.
  if (left) {
    csr_[CSR5] |= ST_RU;
    rx_suspended_ = true;
  }
  update_irq();
}

}  // namespace vpc
