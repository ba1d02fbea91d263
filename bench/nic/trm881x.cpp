// The gigabit controller model of the TRM881X driver: configuration-space
// windows, core reset and boot firmware, the microsecond timer, MAC
// registers, the MI interface and PHY with its DSP, EEPROM and NVRAM, the
// status block, send and receive rings, the on-chip processors and the
// firmware check. The register map is in trm881x.h.
#include "vpc/trm881x.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "vpc/nic21x4x.h"

namespace vpc {
using namespace trm;

namespace {

constexpr uint32_t kClassEthernet = 0x020000;
constexpr uint64_t kUs = 1000;                    // ns
constexpr uint64_t kMiNs = 20 * kUs;              // one MI transaction
constexpr uint64_t kEepromNs = 100 * kUs;         // one EEPROM read
constexpr uint64_t kNvramNs = 5 * kUs;            // one NVRAM read
constexpr uint64_t kCommandNs = 5 * kUs;          // a firmware command served
constexpr uint64_t kDspBusyNs = 30 * kUs;         // a DSP commit or read
constexpr uint64_t kFirmwareBootNs = 500 * kUs;   // the downloaded program until it reports ready
constexpr uint64_t kNever = UINT64_MAX;
constexpr size_t kMaxGather = 0x4000;           // bytes the send engine gathers for one frame at most
constexpr size_t kMinFrame = 60;                  // without FCS; the chip pads shorter ones
constexpr unsigned kDefaultSendRing = 512, kDefaultReturnRing = 1024;
constexpr unsigned kDriverAgent = 1;              // the arbitration agent software uses
constexpr uint32_t kNvramDefaultBytes = 0x400;
// Each entry is where the six address bytes start; default_nvram() also zeroes the two bytes
// before it. boot_done() picks the entry by opt_.second_port.
constexpr uint32_t kMacNvram[2] = {0x7E, 0xCE};   // station address in NVRAM, per port
constexpr uint16_t kRevisionArbiterQuirk = 0x2002;
// The mask drops the top three address bits before the comparison, so 0x0200, 0x2200 and 0x4200
// all count as the same base when phy_read() decides whether to spoil a read-back.
constexpr uint32_t kDspChannelMask = 0x1FFF, kDspChannelBase = 0x200;
constexpr uint16_t kDspCorrupt = 0x0005;          // XORed into words of a failing read-back
// Clause 22 bits the PHY wrapper looks at.
constexpr uint16_t BMCR_RESET = 0x8000, BMCR_SPEED100 = 0x2000, BMCR_ANE = 0x1000, BMCR_POWER_DOWN = 0x0800,
                   BMCR_RESTART = 0x0200, BMCR_FULL = 0x0100, BMCR_SPEED1000 = 0x0040;
// Control bits whose change restarts negotiation in phy_write(). Reset and restart are left out
// because they act whenever they are written as 1, not when they differ from the old value.
constexpr uint16_t BMCR_MODE = BMCR_SPEED100 | BMCR_ANE | BMCR_POWER_DOWN | BMCR_FULL | BMCR_SPEED1000;
constexpr uint16_t BMSR_LINK = 0x0004, BMSR_AN_DONE = 0x0020;
constexpr unsigned MII_CONTROL = 0, MII_STATUS = 1, MII_PARTNER = 5, MII_GIG_STATUS = 10;

// Assembled byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put_le32(uint8_t* p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}
void put_le16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

}  // namespace

// ---- presets ----

Trm881x::Options Trm881x::Options::older() { return Options{}; }
Trm881x::Options Trm881x::Options::newer() {
  Options o;
  o.device = 0x1677, o.revision = 0x3001;
  return o;
}

// ---- the port on the wire and the PHY ----

struct Trm881x::Port : Station {
  Trm881x& nic;
  // Mutable because accepts() is const and still has to count the frames it filters out.
  mutable Counters counters;
  std::vector<std::vector<uint8_t>> sent;
  explicit Port(Trm881x& n) : nic(n) {}
  Machine& machine() override { return nic.m_; }
  void receive(const std::vector<uint8_t>& f) override { nic.rx_frame(f); }
  bool accepts(const std::vector<uint8_t>& f) const override {
    // The length test must come first: the address filter reads six bytes from the pointer without
    // knowing the frame's size.
    bool ok = f.size() >= 6 && nic.accepts(f.data());
    if (!ok) ++counters.filtered;
    return ok;
  }
};

// Wraps the generic MiiPhy with what this chip adds: a negotiation delay, a latched link bit,
// interrupt status and mask, and the DSP words. core_reset() touches none of it, so link and DSP
// state outlive a reset of the controller.
struct Trm881x::Phy {
  MiiPhy mii;
  bool cable;
  uint64_t ready_at = 0;         // the link shows no earlier than this
  // Changed after construction by link_check() alone. Register reads answer from this copy while
  // link_up() works from the clock, so software never sees a link state for which no change was
  // recorded.
  bool reported = false;         // the link as last reported
  bool low = false;              // status register's link bit latched low
  // A set bit in imask suppresses that cause, so with the initial 0xFFFF link changes collect in
  // isr without raising anything until software opens the mask.
  uint16_t isr = 0, imask = 0xFFFF;
  uint16_t dsp_addr = 0, dsp_ctrl = 0;
  unsigned dsp_idx = 0;
  uint64_t dsp_busy_until = 0;
  bool dsp_corrupt = false;
  // Sparse store keyed by address plus block index; a word that was never written reads as 0.
  std::map<uint32_t, uint16_t> dsp;
  explicit Phy(const MiiPhy::Options& o) : mii(o), cable(o.cable) {}
};

// ---- construction ----

Trm881x::Trm881x(Machine& m, Wire* wire, const Options& opt)
    : PciFunction(kVendorId, opt.device, kClassEthernet, uint8_t(opt.revision)),
      m_(m),
      opt_(opt),
      port_(std::make_unique<Port>(*this)),
      regs_(kRegSpace / 4, 0),
      nic_(kNicMemory, 0),
      alive_(std::make_shared<bool>(true)) {
  MiiPhy::Options po;
  po.address = opt_.phy_address;
  po.id1 = opt_.phy_id1, po.id2 = opt_.phy_id2;
  po.status = MiiPhy::Status::None;
  po.cable = opt_.link;
  po.partner = opt_.partner;
  phy_ = std::make_unique<Phy>(po);
  // Seeded before the callback is installed, so the first link_check() does not take the power-on
  // link for a change. ready_at is still 0, which means a link present at construction needs no
  // negotiation wait.
  phy_->reported = phy_->mii.link();
  // A link that comes up has to sit through negotiation first, while a lost one is reported at
  // once.
  phy_->mii.on_link_change = [this] {
    if (phy_->mii.link()) phy_restart();
    else link_check();
  };

  set_interrupt_pin(1);
  set_subsystem(opt_.subsys_vendor, opt_.subsys_id);
  set_config(CFG_HOST_CTRL + 2, 2, opt_.revision);
  set_writable(CFG_HOST_CTRL + 2, 2, 0);
  if (opt_.pcie) set_config(CFG_PCIE_CAP, 1, kPcieCapValue);
  set_writable(CFG_PCIE_CAP, 1, 0);

  // Has to be filled before boot_done() below, which copies the station address out of it.
  nvram_ = opt_.nvram.empty() ? default_nvram(opt_) : opt_.nvram;
  tx_cpu_.present = !newer_class();
  // Power-on: as the boot firmware leaves the chip, without a handshake.
  core_reset();
  // core_reset() has just queued a boot_done() under the old epoch. Moving the epoch on makes
  // later() discard it, leaving the direct call below as the only boot, and the reset count
  // returns to 0 so that power-on is not counted.
  ++epoch_;  // no boot pending
  resets_ = 0;
  boot_done();
  // Only power-on leaves the arbiter enabled. A later core reset zeroes the register, and the
  // memory window then reads 0 and ignores writes until software sets the bit again.
  if (opt_.revision != kRevisionArbiterQuirk) r(MEM_ARB_MODE) |= MEM_ARB_ENABLE;
  if (wire) wire->attach(*port_);
}

// Timers queued in the machine can outlive this object; they hold a weak reference to this flag
// and do nothing once it is false or gone.
Trm881x::~Trm881x() { *alive_ = false; }

std::vector<uint8_t> Trm881x::default_nvram(const Options& o) {
  std::vector<uint8_t> n(kNvramDefaultBytes, 0xFF);
  for (uint32_t at : kMacNvram) {
    n[at - 2] = n[at - 1] = 0;
    std::copy(o.mac.begin(), o.mac.end(), n.begin() + at);
  }
  return n;
}

// Decides by the high nibble of the revision byte: 0x57 gives 5 and is newer, 0x71 gives 7 and is
// older. The class governs the transmit processor, the standard ring's size and the status block
// copy in NIC memory.
bool Trm881x::newer_class() const {
  switch (revision_byte() >> 4) {
    case 3: case 4: case 5: case 6: case 8: case 9: return true;
    default: return false;
  }
}

// Runs fn after the delay unless the object is gone or a core reset has come in between. Pass
// lasting for work that must survive a reset, as the PHY's negotiation does.
void Trm881x::later(uint64_t delay_ns, std::function<void()> fn, bool lasting) {
  std::weak_ptr<bool> alive = alive_;
  uint64_t epoch = epoch_;
  m_.add_timer(m_.now_ns() + delay_ns, [this, alive, epoch, lasting, fn = std::move(fn)] {
    auto a = alive.lock();
    // The order of the tests matters: epoch_ is a member, so it may be read only after the alive
    // flag has shown that the object still exists.
    if (a && *a && (lasting || epoch == epoch_)) fn();
  });
}

// ---- test hooks ----

void Trm881x::set_link(bool up, unsigned partner) {
  phy_->cable = up;
  phy_->mii.set_link(up, partner);
}
// Computed from the clock, so it can turn true slightly before link_check() has recorded the
// change in reported.
bool Trm881x::link_up() const { return phy_->mii.link() && m_.now_ns() >= phy_->ready_at; }
unsigned Trm881x::link_speed() const { return link_up() ? phy_->mii.speed() : 0; }
bool Trm881x::link_full() const { return link_up() && phy_->mii.full_duplex(); }
// Nothing but core_reset() ends a stall. Until then frames, status updates and firmware commands
// are held back, and update_irq() drops an interrupt that is already asserted.
void Trm881x::stall() {
  stalled_ = true;
  update_irq();
}
bool Trm881x::firmware_running() const { return rx_cpu_.run == Cpu::Run::Program; }
// Goes past Port::accepts(), so the address filter does not apply; rx_frame() still insists on an
// enabled receiver and a link.
void Trm881x::inject(const std::vector<uint8_t>& frame) { rx_frame(frame); }
Station& Trm881x::station() { return *port_; }
const Trm881x::Counters& Trm881x::counters() const { return port_->counters; }
const std::vector<std::vector<uint8_t>>& Trm881x::transmitted() const { return port_->sent; }

// Whether `n` bytes from `addr` lie in NIC memory (any address software gives).
bool Trm881x::in_nic(uint32_t addr, uint32_t n) const { return addr < nic_.size() && nic_.size() - addr >= n; }

// The low two address bits are ignored, and a read outside NIC memory yields 0, just as
// nic_write() drops a write there.
uint32_t Trm881x::nic_read(uint32_t addr) const {
  addr &= ~3u;
  return in_nic(addr, 4) ? le32(&nic_[addr]) : 0;
}
void Trm881x::nic_write(uint32_t addr, uint32_t value) {
  addr &= ~3u;
  if (in_nic(addr, 4)) put_le32(&nic_[addr], value);
}

// ---- configuration space ----

bool Trm881x::config_live(unsigned reg, unsigned size, uint32_t& value) {
  ++port_->counters.config_cycles;
  // Serves an access only if it lies wholly inside the data dword, shifted down to the first byte
  // asked for: one byte at data + 2 is the dword shifted right by 16. Any other access returns
  // false.
  auto window = [&](unsigned data, auto read) {
    if (reg < data || reg + size > data + 4) return false;
    value = read() >> (8 * (reg - data));
    return true;
  };
  return window(CFG_REG_DATA, [&] { return reg_read(config(CFG_REG_BASE, 4)); }) ||
         window(CFG_MEM_DATA, [&] { return window_mem_read(config(CFG_MEM_BASE, 4)); });
}

void Trm881x::config_written(unsigned reg, unsigned size, uint32_t) {
  ++port_->counters.config_cycles;
  auto touches = [&](unsigned first, unsigned n) { return reg < first + n && first < reg + size; };
  // The data registers: the bytes written over the dword as it reads now.
  auto merged = [&](unsigned data, uint32_t now) {
    uint32_t stored = config(data, 4);
    // Bytes inside the access come from the value just stored, the rest from the target. A
    // one-byte write at data + 1 replaces bits 8 to 15 and keeps the other three bytes of now.
    for (unsigned k = 0; k < 4; ++k)
      if (data + k < reg || data + k >= reg + size) stored = (stored & ~(0xFFu << 8 * k)) | (now & 0xFFu << 8 * k);
    return stored;
  };
  if (touches(CFG_REG_DATA, 4)) {
    uint32_t off = config(CFG_REG_BASE, 4);
    // A full dword write needs no old value, so the target is not read first; reading a register
    // or memory word only to discard it is avoided.
    bool whole = reg == CFG_REG_DATA && size == 4;
    reg_write(off, merged(CFG_REG_DATA, whole ? 0 : reg_read(off)));
  }
  if (touches(CFG_MEM_DATA, 4)) {
    uint32_t addr = config(CFG_MEM_BASE, 4);
    bool whole = reg == CFG_MEM_DATA && size == 4;
    window_mem_write(addr, merged(CFG_MEM_DATA, whole ? 0 : window_mem_read(addr)));
  }
  if (touches(CFG_HOST_CTRL, 1)) {
    // The request is dropped before the line is worked out again. update_irq() runs even without
    // the clear bit because the mask bit it looks at sits in the same byte.
    if (config(CFG_HOST_CTRL, 1) & HC_CLEAR_INT) int_req_ = false;
    update_irq();
  }
}

// The arbiter gates only the configuration window. The model's own engines call nic_read() and
// nic_write() directly and work with the arbiter off.
uint32_t Trm881x::window_mem_read(uint32_t addr) {
  return r(MEM_ARB_MODE) & MEM_ARB_ENABLE ? nic_read(addr) : 0;
}
void Trm881x::window_mem_write(uint32_t addr, uint32_t v) {
  if (r(MEM_ARB_MODE) & MEM_ARB_ENABLE) nic_write(addr, v);
}

// ---- core reset and boot firmware ----

void Trm881x::core_reset() {
  ++epoch_;  // pending completions belong to the old state
  ++resets_;
  std::fill(regs_.begin(), regs_.end(), 0);
  r(NVRAM_CFG) = NVRAM_CFG_FLASH | (opt_.nvram_paged ? NVRAM_CFG_BUFFERED : 0);
  int_req_ = false;
  tag_ = 0;
  std_cons_ = ret_prod_ = send_cons_ = fw_cons_ = 0;
  tx_busy_ = false;
  tx_free_ns_ = 0;
  timer_base_ = 0, timer_base_ns_ = m_.now_ns();
  mi_done_ns_ = 0;
  eeprom_done_ = true;
  arb_req_ = arb_won_ = 0;
  nvram_done_ = false;
  stalled_ = false;
  for (Cpu* c : {&rx_cpu_, &tx_cpu_}) c->run = Cpu::Run::Boot, c->mode = c->state = c->pc = 0;
  // Memory decoding and bus mastering go off with the command register, so a driver has to restore
  // its configuration space after a reset. The revision two bytes above CFG_HOST_CTRL lies outside
  // the bytes cleared here.
  set_config(pcireg::COMMAND, 2, 0);
  set_config(CFG_CACHE_LINE, 4, 0);
  set_config(CFG_HOST_CTRL, 2, 0);
  update_irq();
  // Queued under the epoch set at the top, so a second reset before the boot time is over cancels
  // this boot and starts the wait afresh.
  later(uint64_t(opt_.boot_us) * kUs, [this] { boot_done(); });
}

void Trm881x::boot_done() {
  // Software that wrote the signature before the reset waits for its complement; any other value
  // in the word is left alone.
  if (nic_read(NIC_HANDSHAKE) == opt_.boot_signature) nic_write(NIC_HANDSHAKE, ~opt_.boot_signature);
  if (opt_.boot_signature_present) nic_write(NIC_BOOT_SIGNATURE, opt_.boot_signature);
  nic_write(NIC_BOOT_CONFIG, opt_.boot_config);
  nic_write(NIC_BOOT_PHY_CONFIG, opt_.boot_phy_config);
  if (opt_.address_in_regs) {
    uint32_t at = kMacNvram[opt_.second_port ? 1 : 0];
    auto b = [&](uint32_t k) { return uint32_t(at + k < nvram_.size() ? nvram_[at + k] : 0xFF); };
    // The first two bytes go in the high register and the last four in the low one: 00 11 22 33 44
    // 55 becomes 0x0011 and 0x22334455, the layout accepts() takes apart again.
    r(MAC_ADDR0_HI) = b(0) << 8 | b(1);
    r(MAC_ADDR0_LO) = b(2) << 24 | b(3) << 16 | b(4) << 8 | b(5);
  }
  if (opt_.revision == kRevisionArbiterQuirk) r(MEM_ARB_MODE) &= ~MEM_ARB_ENABLE;
}

// ---- registers ----

uint32_t Trm881x::timer_value() const {
  uint32_t div = ((r(MISC_CFG) & MISC_CFG_PRESCALER) >> MISC_CFG_PRESCALER_SHIFT) + 1;
  uint64_t ticks = (m_.now_ns() - timer_base_ns_) * (kCoreClockHz / 1'000'000) / 1000 / div;
  return uint32_t(timer_base_ + ticks);
}

// The scratch ranges are tested ahead of the kRegSpace bound so that the bound cannot cut them
// off. Absent hardware, such as the second processor on newer chips, reads 0.
uint32_t Trm881x::reg_read(uint32_t off) {
  off &= ~3u;
  if (off >= kRxScratch && off < kRxScratch + kScratchSize) return le32(&rx_cpu_.scratch[off - kRxScratch]);
  if (off >= kTxScratch && off < kTxScratch + kScratchSize)
    return tx_cpu_.present ? le32(&tx_cpu_.scratch[off - kTxScratch]) : 0;
  if (off >= kRegSpace) return 0;
  if (off >= RX_CPU_BASE && off < RX_CPU_BASE + 0x100) return cpu_read(rx_cpu_, off - RX_CPU_BASE);
  if (off >= TX_CPU_BASE && off < TX_CPU_BASE + 0x100) return cpu_read(tx_cpu_, off - TX_CPU_BASE);
  if (off >= NVRAM_CMD && off <= NVRAM_ACCESS && !has_nvram_interface()) return 0;
  const uint64_t now = m_.now_ns();
  switch (off) {
    // mi_start() has already stored the result; until the transaction time is over the register
    // shows busy with empty data, so software has to poll before it uses the value.
    case MI_COM: return now < mi_done_ns_ ? (r(MI_COM) & ~MI_COM_DATA) | MI_COM_BUSY : r(MI_COM);
    case DUAL_PORT: return r(off) | (opt_.second_port ? DUAL_PORT_SECOND : 0);
    case LOCAL_CTRL: {
      uint32_t v = r(off);
      // With the output disabled the bit shows the board's level instead of the last value
      // written.
      if (!(v & LOCAL_CTRL_OUTPUT_EN)) v = (v & ~LOCAL_CTRL_INPUT) | (opt_.board_input ? LOCAL_CTRL_INPUT : 0);
      return v;
    }
    case TIMER: return timer_value();
    case EEPROM_ADDR: return (r(off) & ~EEPROM_DONE) | (eeprom_done_ ? EEPROM_DONE : 0);
    case NVRAM_CMD: return (r(off) & ~NVRAM_CMD_DONE) | (nvram_done_ ? NVRAM_CMD_DONE : 0);
    case NVRAM_ARB: return arb_won_ << ARB_WON_SHIFT | arb_req_ << ARB_REQ_SHIFT;
    default: return r(off);
  }
}

void Trm881x::reg_write(uint32_t off, uint32_t v) {
  off &= ~3u;
  if (off >= kRxScratch && off < kRxScratch + kScratchSize) return put_le32(&rx_cpu_.scratch[off - kRxScratch], v);
  if (off >= kTxScratch && off < kTxScratch + kScratchSize) {
    if (tx_cpu_.present) put_le32(&tx_cpu_.scratch[off - kTxScratch], v);
    return;
  }
  if (off >= kRegSpace) return;
  if (off >= RX_CPU_BASE && off < RX_CPU_BASE + 0x100) return cpu_write(rx_cpu_, off - RX_CPU_BASE, v);
  if (off >= TX_CPU_BASE && off < TX_CPU_BASE + 0x100) return cpu_write(tx_cpu_, off - TX_CPU_BASE, v);
  if (off >= NVRAM_CMD && off <= NVRAM_ACCESS && !has_nvram_interface()) return;
  switch (off) {
    case MAC_STATUS:
      r(off) &= ~(v & MAC_STATUS_W1C);
      return;
    case MI_COM: return mi_start(v);
    case TX_MODE:
      r(off) = v;
      return tx_kick();
    case HCC_MODE:
      // The mode is stored first because status_event() tests the enable bit: a single write may
      // both enable the engine and force an update. The force bit itself is not kept.
      r(off) = v & ~HCC_NOW;
      if (v & HCC_NOW) status_event();
      return;
    case MBOX_INT:
      r(off) = v;
      // In tagged mode, unmasking with a tag other than the newest means a status block went
      // unseen, so the interrupt is raised again. Only eight bits are compared: tag 0x105 is
      // acknowledged as 0x05. Tag 0 means no block has been made since the reset.
      if ((config(CFG_HOST_CTRL, 4) & HC_TAGGED) && !(v & MBOX_INT_MASKED) && tag_ &&
          (v >> MBOX_INT_TAG_SHIFT) != (tag_ & 0xFF))
        int_req_ = true;  // software acknowledged an older tag
      return update_irq();
    case MBOX_SEND_PROD:
      r(off) = v;
      return tx_kick();
    case MISC_CFG: {
      // Read before anything changes, since core_reset() zeroes the base and the write may alter
      // the divider. Rebasing afterwards keeps the count running through a reset and applies the
      // new divider only to time still to come.
      uint32_t t = timer_value();
      if (v & MISC_CFG_RESET) core_reset();
      r(off) = v & ~MISC_CFG_RESET;
      timer_base_ = t, timer_base_ns_ = m_.now_ns();
      return;
    }
    case LOCAL_CTRL:
      r(off) = v & ~LOCAL_CTRL_SET_INT;
      if ((v & LOCAL_CTRL_SET_INT) && !stalled_) int_req_ = true;
      return update_irq();
    case TIMER:
      timer_base_ = v, timer_base_ns_ = m_.now_ns();
      return;
    case RX_CPU_EVENT:
      r(off) = v;
      if (v & RX_CPU_EVENT_COMMAND)
        later(kCommandNs, [this] {
          // The command word is fetched now, not when the event was written, so software must fill
          // it in first and leave it until the event bit clears. If the event was written twice in
          // quick succession, the second callback finds the bit clear and nothing is served twice.
          bool served = rx_cpu_.run == Cpu::Run::Boot || rx_cpu_.run == Cpu::Run::Program;
          if (!served || stalled_ || !(r(RX_CPU_EVENT) & RX_CPU_EVENT_COMMAND)) return;
          fw_commands_.push_back(nic_read(NIC_COMMAND));
          r(RX_CPU_EVENT) &= ~RX_CPU_EVENT_COMMAND;
        });
      return;
    case EEPROM_ADDR: return eeprom_start(v);
    case NVRAM_CMD: return nvram_command(v);
    case NVRAM_ARB: {
      // Where an agent's set and clear bits are both written, clear wins. Dropping a request also
      // gives up its grant on the next line.
      arb_req_ = (arb_req_ | (v >> ARB_SET_SHIFT & 0xF)) & ~(v >> ARB_CLR_SHIFT & 0xF);
      arb_won_ &= arb_req_;
      // The current holder is never displaced; a free grant goes to the lowest requesting bit, so
      // requests 0b0110 grant 0b0010.
      if (!arb_won_ && arb_req_ && opt_.nvram_fault != NvramFault::NoGrant) arb_won_ = arb_req_ & (0u - arb_req_);
      return;
    }
    case NVRAM_RDATA: return;  // read only
    default: r(off) = v; return;
  }
}

// ---- on-chip processors ----

uint32_t Trm881x::cpu_read(Cpu& c, uint32_t off) {
  if (!c.present) return 0;
  bool halted = c.run == Cpu::Run::Halted;
  switch (off) {
    case CPU_MODE: return c.mode;
    case CPU_STATE: return c.state | (halted ? CPU_HALT : 0);
    case CPU_PC: return c.pc;
    default: return 0;
  }
}

void Trm881x::cpu_write(Cpu& c, uint32_t off, uint32_t v) {
  if (!c.present) return;
  switch (off) {
    case CPU_MODE:
      // The halt bit is stripped before it is stored, so this processor never reads back as halted
      // and keeps running whatever it ran.
      if (&c == &rx_cpu_ && opt_.rx_cpu_unhaltable) v &= ~CPU_HALT;
      c.mode = v;
      if (v & CPU_HALT) c.run = Cpu::Run::Halted;
      else if (c.run == Cpu::Run::Halted) cpu_release(c, &c == &rx_cpu_);
      return;
    case CPU_STATE: c.state = v == 0xFFFFFFFFu ? 0 : c.state & ~v; return;
    case CPU_PC:
      // The program counter takes a value only while halted, so a download must halt the
      // processor, set the counter and then clear the halt bit.
      if (c.run == Cpu::Run::Halted) c.pc = v;
      return;
    default: return;
  }
}

// Released at the program's start address the receive processor runs the
// downloaded program (when the check lets it); anywhere else it runs the
// boot ROM again.
void Trm881x::cpu_release(Cpu& c, bool rx) {
  if (!rx || c.pc != kFirmwareStart) {
    c.run = Cpu::Run::Boot;
    return;
  }
  bool ok = !opt_.firmware_check || image_ok(c);
  if (opt_.firmware_check) fw_result_ = ok ? FirmwareResult::Passed : FirmwareResult::Failed;
  if (!ok) {
    // Neither boot ROM nor program: firmware commands stay unanswered and the ready word is not
    // written, while received frames go through the host rings.
    c.run = Cpu::Run::Astray;
    return;
  }
  c.run = Cpu::Run::Program;
  fw_cons_ = 0;
  // The ready word appears after a delay, and only if the program is still running then; a core
  // reset in between cancels it.
  later(kFirmwareBootNs, [this] {
    if (rx_cpu_.run == Cpu::Run::Program && !stalled_) nic_write(NIC_FW_READY, opt_.firmware_ready);
  });
}

// Every word of the loaded sections holds its load address XOR the image
// constant (full addresses, or offsets, for the whole image), and the zero
// areas are clear.
bool Trm881x::image_ok(const Cpu& c) const {
  auto word = [&](uint32_t off) { return le32(&c.scratch[off]); };
  const uint32_t first = kFirmwareLoaded[0].offset;
  // The first word settles which form the whole image uses. If it fits neither, the base is 0 and
  // the loop rejects the image at that same word; an image mixing both forms fails too.
  const uint32_t base = word(first) == ((kFirmwareStart + first) ^ kFirmwareWordXor) ? kFirmwareStart : 0;
  for (const auto& s : kFirmwareLoaded)
    for (uint32_t off = s.offset; off < s.offset + s.bytes; off += 4)
      if (word(off) != ((base + off) ^ kFirmwareWordXor)) return false;
  for (const auto& s : kFirmwareZero)
    for (uint32_t off = s.offset; off < s.offset + s.bytes; off += 4)
      if (word(off) != 0) return false;
  return true;
}

// ---- MI interface and PHY ----

void Trm881x::mi_start(uint32_t v) {
  if (!(v & MI_COM_BUSY)) {
    r(MI_COM) = v;
    return;
  }
  unsigned cmd = v >> MI_COM_CMD_SHIFT & 3, phy = v >> MI_COM_PHY_SHIFT & 31, reg = v >> MI_COM_REG_SHIFT & 31;
  uint32_t out = v & ~(MI_COM_BUSY | MI_COM_READ_FAILED);
  if (phy != opt_.phy_address) {
    // No PHY answers at this address, so a read fails with all data bits set; a write to it
    // vanishes without a failure bit.
    if (cmd == MI_COM_CMD_READ) out |= MI_COM_READ_FAILED | MI_COM_DATA;
  } else if (cmd == MI_COM_CMD_READ) {
    out = (out & ~MI_COM_DATA) | phy_read(reg);
  } else if (cmd == MI_COM_CMD_WRITE) {
    phy_write(reg, uint16_t(v & MI_COM_DATA));
  }
  r(MI_COM) = out;
  mi_done_ns_ = m_.now_ns() + kMiNs;
}

uint16_t Trm881x::phy_read(unsigned reg) {
  Phy& p = *phy_;
  // Brings reported up to date first, so a link whose wait has just ended shows even if its timer
  // has not run yet.
  link_check();
  const uint64_t now = m_.now_ns();
  const bool block = p.dsp_ctrl & DSP_CTRL_BLOCK;
  switch (reg) {
    case MII_STATUS: {
      uint16_t v = uint16_t(p.mii.read(MII_STATUS) & ~(BMSR_LINK | BMSR_AN_DONE));
      // The link bit latches low: after a drop the first read shows the link down even if it is
      // back, and the second shows the present state. The model's own link bits were stripped
      // above because they ignore the negotiation wait.
      if (p.reported && !p.low) v |= BMSR_LINK | (p.mii.read(MII_CONTROL) & BMCR_ANE ? BMSR_AN_DONE : 0);
      p.low = false;
      return v;
    }
    case MII_PARTNER:
    case MII_GIG_STATUS: return p.reported ? p.mii.read(reg) : 0;
    case PHY_DSP_RW: {
      // A scheduled failure is used up at the first word of a block read and spoils the following
      // words too, until the next write to the DSP control or address register. Word 0x1234 then
      // reads as 0x1231.
      if (block && p.dsp_idx == 0 && dsp_fail_ && (p.dsp_addr & kDspChannelMask) == kDspChannelBase) {
        --dsp_fail_;
        p.dsp_corrupt = true;
      }
      auto it = p.dsp.find(uint32_t(p.dsp_addr) + p.dsp_idx);
      uint16_t v = it == p.dsp.end() ? 0 : it->second;
      if (block) ++p.dsp_idx;
      return p.dsp_corrupt ? uint16_t(v ^ kDspCorrupt) : v;
    }
    case PHY_DSP_CTRL: return uint16_t((p.dsp_ctrl & ~DSP_CTRL_BUSY) | (now < p.dsp_busy_until ? DSP_CTRL_BUSY : 0));
    case PHY_DSP_ADDR: return p.dsp_addr;
    case PHY_AUX_STATUS: {
      if (!p.reported) return p.cable ? 0 : AUX_NO_CABLE;
      unsigned s = p.mii.speed();
      bool f = p.mii.full_duplex();
      uint16_t mode = s == 1000 ? (f ? AUX_MODE_1000F : AUX_MODE_1000H)
                      : s == 100 ? (f ? AUX_MODE_100F : AUX_MODE_100H)
                                 : (f ? AUX_MODE_10F : AUX_MODE_10H);
      return uint16_t(AUX_LINK | mode << AUX_MODE_SHIFT | (p.mii.read(MII_CONTROL) & BMCR_ANE ? AUX_AN_DONE : 0));
    }
    case PHY_INT_STATUS: {
      uint16_t v = p.isr;
      // Reading acknowledges the causes, so a second read gives 0 unless something new has
      // happened.
      p.isr = 0;
      return v;
    }
    case PHY_INT_MASK: return p.imask;
    default: return p.mii.read(reg);
  }
}

void Trm881x::phy_write(unsigned reg, uint16_t v) {
  Phy& p = *phy_;
  phy_log_.push_back({m_.now_ns(), reg, v});
  switch (reg) {
    case MII_CONTROL: {
      uint16_t old = p.mii.read(MII_CONTROL);
      // Needs the old control value, read before the write. From 0x1000, writing 0x1140 changes
      // speed and duplex bits and restarts the link; writing 0x1000 again leaves it up.
      bool restart = (v & (BMCR_RESET | BMCR_RESTART)) || ((old ^ v) & BMCR_MODE);
      p.mii.write(MII_CONTROL, v);
      if (restart) phy_restart();
      return;
    }
    case PHY_DSP_RW:
      dsp_log_.push_back({uint16_t(p.dsp_addr + p.dsp_idx), v});
      p.dsp[uint32_t(p.dsp_addr) + p.dsp_idx] = v;
      if (p.dsp_ctrl & DSP_CTRL_BLOCK) ++p.dsp_idx;
      return;
    case PHY_DSP_CTRL:
      p.dsp_ctrl = v;
      // Writing control or address rewinds the block index, so each block transfer begins at the
      // address register and steps up one word per access.
      p.dsp_idx = 0;
      p.dsp_corrupt = false;
      if (v & (DSP_CTRL_COMMIT | DSP_CTRL_READ)) p.dsp_busy_until = m_.now_ns() + kDspBusyNs;
      return;
    case PHY_DSP_ADDR:
      p.dsp_addr = v;
      p.dsp_idx = 0;
      p.dsp_corrupt = false;
      return;
    case PHY_INT_STATUS: return;
    case PHY_INT_MASK:
      p.imask = v;
      // A cause latched while masked is delivered as soon as its mask bit is cleared.
      if (p.isr & ~p.imask) {
        r(MAC_STATUS) |= MAC_STATUS_LINK_CHANGED;
        status_event();
      }
      return;
    default: p.mii.write(reg, v); return;
  }
}

// A reset, a restart or a new mode: the link is down while the PHY
// negotiates, and shows again (if the cable and partner allow) after it.
void Trm881x::phy_restart() {
  uint64_t wait = uint64_t(opt_.negotiation_us) * kUs;
  // Moving ready_at ahead makes the first link_check() report the link down and the delayed one
  // report it up. If restarts overlap, the earlier timer finds the link still not ready and the
  // last one counts. The timer is lasting because a core reset does not stop the PHY.
  phy_->ready_at = m_.now_ns() + wait;
  link_check();
  later(wait, [this] { link_check(); }, true);
}

// Acts on changes only, so it may be called as often as needed. A drop also sets the latch that
// the next status read consumes.
void Trm881x::link_check() {
  bool up = link_up();
  if (up == phy_->reported) return;
  phy_->reported = up;
  if (!up) phy_->low = true;
  link_event();
}

void Trm881x::link_event() {
  // The cause is recorded even when masked, which lets phy_write() deliver it later.
  phy_->isr |= PHY_INT_LINK;
  if (!(phy_->isr & ~phy_->imask)) return;
  r(MAC_STATUS) |= MAC_STATUS_LINK_CHANGED;
  status_event();
}

// ---- EEPROM and NVRAM ----

void Trm881x::eeprom_start(uint32_t v) {
  r(EEPROM_ADDR) = v & ~EEPROM_DONE;
  if (!(v & EEPROM_START)) return;
  eeprom_done_ = false;
  uint32_t a = v & EEPROM_ADDR_MASK;
  later(kEepromNs, [this, a, read = bool(v & EEPROM_READ)] {
    if (read) {
      uint8_t b[4];
      for (uint32_t k = 0; k < 4; ++k) b[k] = a + k < nvram_.size() ? nvram_[a + k] : 0xFF;
      // The same four bytes come out in opposite orders: 00 11 22 33 reads as 0x33221100 here and
      // as 0x00112233 through nvram_bytes_be().
      r(EEPROM_DATA) = le32(b);
    }
    r(EEPROM_ADDR) &= ~EEPROM_START;
    eeprom_done_ = true;
  });
}

// A paged flash part is addressed by page number above NVRAM_PAGE_SHIFT and byte within the page
// below it. Page 2, byte 5 becomes 2 * kNvramPageBytes + 5 in the flat image; bytes past the end
// read 0xFF.
uint32_t Trm881x::nvram_bytes_be(uint32_t addr) const {
  if ((r(NVRAM_CFG) & (NVRAM_CFG_FLASH | NVRAM_CFG_BUFFERED)) == (NVRAM_CFG_FLASH | NVRAM_CFG_BUFFERED))
    addr = (addr >> NVRAM_PAGE_SHIFT) * kNvramPageBytes + (addr & ((1u << NVRAM_PAGE_SHIFT) - 1));
  uint32_t v = 0;
  for (uint32_t k = 0; k < 4; ++k) v = v << 8 | (addr + k < nvram_.size() ? nvram_[addr + k] : 0xFF);
  return v;
}

// A go is served while some agent holds the grant (software takes agent 1).
void Trm881x::nvram_command(uint32_t v) {
  if (v & NVRAM_CMD_DONE) nvram_done_ = false;
  r(NVRAM_CMD) = v & ~(NVRAM_CMD_DONE | NVRAM_CMD_GO);
  // A go without a grant is dropped, not queued, so software must win arbitration first and issue
  // the command again if it had not.
  if (!(v & NVRAM_CMD_GO) || !arb_won_ || opt_.nvram_fault == NvramFault::NoDone) return;
  nvram_done_ = false;
  // The address is latched at the go, so software may change the register while the read is under
  // way.
  uint32_t a = r(NVRAM_ADDR) & NVRAM_ADDR_MASK;
  later(kNvramNs, [this, a] {
    r(NVRAM_RDATA) = nvram_bytes_be(a);
    nvram_done_ = true;
  });
}

// ---- status block and interrupt ----

void Trm881x::update_irq() {
  bool on = int_req_ && !stalled_ && !(r(MBOX_INT) & MBOX_INT_MASKED) && !(config(CFG_HOST_CTRL, 1) & HC_MASK_INT);
  if (on && !irq_asserted()) ++port_->counters.interrupts;
  set_irq(on);
}

// Passes the result through and counts failures. Callers test the high address half first, so a
// non-zero one counts as a DMA error without any transfer.
bool Trm881x::dma_ok(bool ok) {
  if (!ok) ++port_->counters.dma_errors;
  return ok;
}

void Trm881x::status_event() {
  if (stalled_ || !(r(HCC_MODE) & HCC_ENABLE)) return;
  ++tag_;
  uint8_t sb[20] = {};
  put_le32(sb + SB_STATUS, SB_UPDATED | (r(MAC_STATUS) & MAC_STATUS_W1C ? SB_LINK_CHANGED : 0));
  put_le32(sb + SB_TAG, tag_);
  // The downloaded program has its own consumer index, so the block reports whichever ring is
  // being served.
  put_le16(sb + SB_STD_CONS, uint16_t(rx_cpu_.run == Cpu::Run::Program ? fw_cons_ : std_cons_));
  put_le16(sb + SB_RET_PROD, uint16_t(ret_prod_));
  put_le16(sb + SB_SEND_CONS, uint16_t(send_cons_));
  if (!dma_ok(r(HCC_STATUS_HI) == 0 && dma_write(r(HCC_STATUS_LO), sb, sizeof sb))) return;
  uint32_t copy = r(HCC_STATUS_NIC);
  if (!newer_class() && copy && in_nic(copy, sizeof sb)) std::memcpy(&nic_[copy], sb, sizeof sb);
  ++port_->counters.status_updates;
  // Requested only after the block has reached host memory, so a handler never runs ahead of the
  // data it is to read. A failed write returns earlier, without an interrupt.
  int_req_ = true;
  update_irq();
}

// ---- transmit ----

void Trm881x::tx_kick() {
  if (tx_busy_ || stalled_ || !(r(TX_MODE) & TX_MODE_ENABLE)) return;
  uint32_t flags = nic_read(NIC_SEND_RCB + RCB_LEN_FLAGS);
  if (flags & RCB_DISABLED) return;
  uint32_t size = flags >> 16 ? flags >> 16 : kDefaultSendRing;
  uint32_t ring = nic_read(NIC_SEND_RCB + RCB_NIC_ADDR);
  uint32_t prod = r(MBOX_SEND_PROD) % size;
  uint32_t idx = send_cons_;
  std::vector<uint8_t> f;
  bool ok = true;
  for (uint32_t n = 0;; ++n) {
    // Leaves send_cons_ alone, so the next kick gathers the frame again from its first descriptor.
    // The n == size test stops the walk after one lap of a ring with no end flag.
    if (idx == prod || n == size) return;  // the frame is not complete yet
    uint32_t d = ring + idx * kSendDescBytes;
    uint32_t lf = nic_read(d + BD_LEN);
    size_t len = lf >> SBD_LEN_SHIFT, old = f.size();
    if (old + len > kMaxGather) ok = false, len = 0;  // no such frame: nothing goes out
    f.resize(old + len);
    // The walk goes on to the end flag after an error, so the whole frame is consumed and the ring
    // does not stick on a bad descriptor.
    if (len && !dma_ok(nic_read(d + BD_ADDR_HI) == 0 && dma_read(nic_read(d + BD_ADDR_LO), f.data() + old, len)))
      ok = false;
    idx = (idx + 1) % size;
    if (lf & BD_FLAG_END) break;
  }
  if (f.size() < kMinFrame) f.resize(kMinFrame, 0);
  Wire* w = port_->wire();
  Counters& c = port_->counters;
  if (ok) {
    if (!link_up()) {
      ++c.tx_no_link;
    } else if (!w || w->send(*port_, f)) {
      ++c.tx_frames;
      if (opt_.capture) port_->sent.push_back(f);
    }
  }
  tx_busy_ = true;
  uint64_t now = m_.now_ns();
  // Frames follow one another at wire speed. A frame that failed or had no link takes up its time
  // as well, and its descriptors are still returned to software.
  tx_free_ns_ = std::max(now, tx_free_ns_) + (w ? w->frame_ns(f.size()) : kUs);
  later(tx_free_ns_ - now, [this, idx] {
    // The index moves before status_event(), which reports it, and the busy flag clears before
    // tx_kick(), which would otherwise return at once. A core reset discards this callback and
    // clears the flag itself.
    send_cons_ = idx;
    tx_busy_ = false;
    status_event();
    tx_kick();
  });
}

// ---- receive ----

bool Trm881x::accepts(const uint8_t* dst) const {
  uint32_t mode = r(RX_MODE);
  if (!(mode & RX_MODE_ENABLE)) return false;
  if (mode & RX_MODE_PROMISC) return true;
  if (std::equal(dst, dst + 6, kBroadcast.begin())) return true;
  if (is_group(dst)) {
    // Seven hash bits: the upper two pick the register, the lower five the bit. Hash 0x45 gives
    // register 2, bit 5.
    unsigned h = Nic21x4x::crc32(dst, 6) & 0x7F;
    return r(MAC_HASH0 + 4 * (h >> 5)) >> (h & 31) & 1;
  }
  for (uint32_t a = MAC_ADDR0_HI; a <= MAC_ADDR3_LO; a += 8) {
    uint32_t hi = r(a), lo = r(a + 4);
    if (dst[0] == uint8_t(hi >> 8) && dst[1] == uint8_t(hi) && dst[2] == uint8_t(lo >> 24) &&
        dst[3] == uint8_t(lo >> 16) && dst[4] == uint8_t(lo >> 8) && dst[5] == uint8_t(lo))
      return true;
  }
  return false;
}

void Trm881x::rx_frame(const std::vector<uint8_t>& f) {
  Counters& c = port_->counters;
  if (stalled_ || !(r(RX_MODE) & RX_MODE_ENABLE) || !link_up()) {
    ++c.rx_dropped;
    return;
  }
  std::vector<uint8_t> data = f;
  // The checksum is appended low byte first and counts in the reported length: a 60-byte frame is
  // delivered as 64. A scheduled bad frame carries the inverted value.
  uint32_t fcs = Nic21x4x::crc32(f.data(), f.size());
  bool bad = bad_fcs_left_ > 0;
  if (bad) --bad_fcs_left_, fcs = ~fcs;
  for (int k = 0; k < 4; ++k) data.push_back(uint8_t(fcs >> (8 * k)));

  // Fills the buffer of a posted descriptor and turns it into a returned one.
  auto fill = [&](uint8_t* d) {
    uint16_t err = bad ? RX_ERR_BAD_FCS : 0;
    uint32_t room = le32(d + BD_LEN) & 0xFFFF;
    // An oversized frame is not copied at all; the descriptor still goes back, with the error set
    // and the length the frame would have needed.
    if (data.size() > room) err |= RX_ERR_TOO_LONG;
    else if (!dma_ok(le32(d + BD_ADDR_HI) == 0 && dma_write(le32(d + BD_ADDR_LO), data.data(), data.size())))
      return false;
    put_le32(d + BD_LEN, uint32_t(data.size()));
    // Clears from the flags up to the opaque field, which stays as posted so that software can
    // tell which buffer came back.
    std::memset(d + BD_FLAGS, 0, RBD_OPAQUE - BD_FLAGS);
    put_le16(d + BD_FLAGS, uint16_t(BD_FLAG_END));
    put_le16(d + RBD_ERROR, err);
    return true;
  };

  uint8_t d[kRecvDescBytes];
  if (rx_cpu_.run == Cpu::Run::Program) {  // the downloaded program serves the ring in NIC memory
    unsigned size = std::max(1u, opt_.firmware_ring);
    // Equal indices mean no buffer is posted. The producer is reduced first: with a ring of 512, a
    // producer value of 512 is index 0.
    if (fw_cons_ == r(MBOX_STD_PROD) % size) {
      ++c.rx_no_buffer;
      return;
    }
    uint32_t at = NIC_FW_STD_RING + fw_cons_ * kRecvDescBytes;
    if (!in_nic(at, sizeof d)) {
      ++c.rx_no_buffer;
      return;
    }
    std::memcpy(d, &nic_[at], sizeof d);
    if (!fill(d)) return;
    // The descriptor is returned in place in NIC memory; this path uses no return ring.
    std::memcpy(&nic_[at], d, sizeof d);
    fw_cons_ = (fw_cons_ + 1) % size;
  } else {
    uint32_t rflags = nic_read(NIC_RET_RCB + RCB_LEN_FLAGS);
    uint32_t ret_size = rflags >> 16 ? rflags >> 16 : kDefaultReturnRing;
    uint32_t std_size = kOlderStdRing;
    if (newer_class() && r(STD_RING_LEN) >> 16) std_size = r(STD_RING_LEN) >> 16;
    // One return slot stays empty to tell full from empty: with 1024 entries, producer 1023 and
    // consumer 0 count as full, since (1023 + 1) % 1024 is 0.
    if ((rflags & RCB_DISABLED) || std_cons_ == r(MBOX_STD_PROD) % std_size ||
        (ret_prod_ + 1) % ret_size == r(MBOX_RET_CONS) % ret_size) {
      ++c.rx_no_buffer;
      return;
    }
    if (!dma_ok(r(STD_RING_HI) == 0 && dma_read(r(STD_RING_LO) + std_cons_ * kRecvDescBytes, d, sizeof d))) return;
    if (!fill(d)) return;
    uint32_t ret = nic_read(NIC_RET_RCB + RCB_HOST_LO);
    if (!dma_ok(nic_read(NIC_RET_RCB + RCB_HOST_HI) == 0 && dma_write(ret + ret_prod_ * kRecvDescBytes, d, sizeof d)))
      return;
    // Both indices move only after every transfer has succeeded, so a DMA failure leaves the
    // posted descriptor for the next frame. They must move before status_event(), which reports
    // them.
    std_cons_ = (std_cons_ + 1) % std_size;
    ret_prod_ = (ret_prod_ + 1) % ret_size;
  }
  ++c.rx_frames;
  status_event();
}

}  // namespace vpc
