// The gigabit controller model: register space, interrupt, timers, the
// descriptor queues with bus-master DMA, the MAC's address filter and the
// PHY behind the management interface. The register map is in gignic.h.
#include "vpc/gignic.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "vpc/regaccess.h"

namespace vpc {
namespace {

constexpr uint32_t kQueueBase[6] = {0x000, 0x080, 0x200, 0x280, 0x300, 0x380};
constexpr unsigned kQueueEofBit[6] = {16, 13, 10, 7, 4, 1};
constexpr unsigned kQueuePort[6] = {0, 1, 0, 0, 1, 1};
constexpr bool kQueueTx[6] = {false, false, false, true, false, true};  // the queues that run
// A queue's error source bit is the one above its end-of-frame bit.
constexpr unsigned kQueueErrorShift = 1;

// ---- registers (offsets in the register space) ----
constexpr uint32_t R_WINDOW = 0x000;   // byte: the 128-byte page the I/O window shows at 80h
constexpr uint32_t R_CONTROL = 0x004;  // chip control (CTL_*)
constexpr uint32_t R_SOURCE = 0x008;   // interrupt source (GigNic::IS_*), read only
constexpr uint32_t R_MASK = 0x00C;     // interrupt mask
constexpr uint32_t R_TSERR = 0x168;    // time-stamp error: reads 1 while set, 1 written clears it
constexpr uint32_t R_RAMERR = 0x1F0;   // RAM error causes (RE_*), each written 1 clears its bit
constexpr uint32_t R_PORTERR = 0xC38;  // port interface error of port 0 (port 1 at + 80h): reads 1, 1 clears
constexpr uint32_t R_STATUS_CTL = 0xE80;  // second generation: status list control (SL_*)
constexpr uint32_t R_LIST_PAGE = 0xE84;   // second generation: physical address of the 4 KB list page
constexpr uint32_t R_STATUS_OFF = 0xE88;  // second generation: status list offset in the page, 8-byte units
constexpr uint32_t R_BUS2 = 0x1C7C;       // second generation: bus status (read only)
constexpr uint32_t R_QCTL = 0x060;     // 60h-74h: control of queues 0-5 (QC_*)
constexpr uint32_t R_ADDR0 = 0x100;    // permanent station address, port 0 (port 1 at 108h), read only
constexpr uint32_t R_IDENT = 0x118;    // dword: 119h media letter, 11Ah revision, 11Bh chip id (read only)
constexpr uint32_t R_RAM = 0x11C;      // 11Ch on-chip RAM in 4 KB units (read only), 11Dh clock divider
constexpr uint32_t R_TINIT = 0x130;    // chip timer: start value in host clock counts
constexpr uint32_t R_TCOUNT = 0x134;   // chip timer: counts left (read only)
constexpr uint32_t R_TCTL = 0x138;     // chip timer control (TC_*)
constexpr uint32_t R_BUS = 0x3FC;      // bus status (read only)
constexpr uint32_t R_FREECTL = 0xE08;  // free-running counter control (FC_*)
constexpr uint32_t R_FREE = 0xE14;     // free-running counter in host clock counts (read only)
constexpr uint32_t R_PORTRST = 0xF10;  // port reset (+ 80h x port, PR_*)
constexpr uint32_t R_MAC = 0x2800;     // MAC register block of port 0 (+ 1000h x port)
constexpr uint32_t kMacStride = 0x1000, kPortStride = 0x80;  // per-port blocks
constexpr uint32_t kWindow = 0x80;     // I/O offsets from here go through R_WINDOW
constexpr unsigned kWindowShift = 7;   // R_WINDOW counts 128-byte pages
// Offsets from a queue's base.
constexpr uint32_t Q_DESC = 0x420;     // the descriptor the queue works on (physical address)
constexpr uint32_t Q_CTL = 0x434;      // queue control (QC_*)
// Second generation: Q_DESC holds the list area's offset in the page (8-byte units), and
constexpr uint32_t Q_PUT = 0x44C;      // put index, written by the driver
constexpr uint32_t Q_INDEX_RESET = 0x450;  // write 1: put and get index back to 0
constexpr uint32_t Q_GET = 0x460;      // get index (read only)
// Offsets in a MAC block.
constexpr uint32_t M_RXCTL = 0x0C;     // receive control (RC_*)
constexpr uint32_t M_ADDR1 = 0x1C, M_ADDR2 = 0x28;  // station addresses: three words each, 4 bytes apart
constexpr uint32_t M_HASH = 0x34;      // multicast hash: four words, 4 bytes apart
constexpr uint32_t M_MDIO = 0x80;      // management control (MC_*)
constexpr uint32_t M_MDATA = 0x84;     // management data

// ---- register bits ----
// R_CONTROL: writes 1 reset (held), 2 run; reads 1 while held in reset, else 2.
constexpr uint32_t CTL_RESET = 0x01, CTL_RUN = 0x02;
constexpr uint32_t CTL_CLEAR_BUS_ERROR = 0x40;   // write: clears the bus error source, nothing else
constexpr uint32_t CTL_BUS_RESET_END = 0x1000;   // second generation, write: the bus interface leaves reset
// R_RAM byte 2 (register 11Eh) on the second generation: both low bits set on a two-port chip.
constexpr uint32_t RAM_TWO_PORTS = 0x03u << 16;
// R_RAMERR: the four RAM error causes.
constexpr uint16_t RE_CAUSES = 0x3C00, RE_RAISED = 0x0400;
constexpr uint32_t ERR_SET = 0x01;     // R_TSERR, R_PORTERR: the error is present / clear it
// R_STATUS_CTL commands.
constexpr uint32_t SL_RESET = 0x01, SL_RUN = 0x02, SL_ACK = 0x10;
// R_IDENT fields.
constexpr unsigned ID_MEDIA_SHIFT = 8, ID_REV_SHIFT = 16 + 4, ID_CHIP_SHIFT = 24;
constexpr uint32_t ID_ONE_PORT = 1u << 16;          // revision byte bit 0: a one-port adapter
constexpr uint32_t RAM_UNITS = 0xFF;                // R_RAM byte 0
constexpr uint32_t BUS_NOT_EXPRESS = 1u << 26;      // R_BUS: this model's bus (type 1)
// R_TCTL commands.
constexpr uint32_t TC_CLEAR_IRQ = 0x01, TC_STOP = 0x02, TC_START = 0x04;
// R_FREECTL commands.
constexpr uint32_t FC_STOP = 0x01, FC_START = 0x02;
// R_PORTRST commands: hold the port's PHY in reset, release it.
constexpr uint32_t PR_RESET = 0x01, PR_RELEASE = 0x02;
// Queue control (R_QCTL + 4 x queue, and Q_CTL) commands; reads give the state.
constexpr uint32_t QC_ACK = 0x02;      // clear the queue's end-of-frame source bit
constexpr uint32_t QC_START = 0x10;    // write: run; read: running
constexpr uint32_t QC_STOP = 0x20;     // write: stop (after the frame in flight); read: stopped
constexpr uint32_t QC_CLEAR_ERROR = 0x01;  // first generation: clear the queue's error source bit
constexpr uint32_t QC2_STOP = 0x200;   // second generation: stop (transmit: after the frame in flight)
constexpr uint32_t QC2_RESET = 0x11;   // second generation: stopped, nothing posted
constexpr unsigned kRxIndexMod = 0x10000, kTxIndexMod = 200;  // second generation put/get moduli
constexpr unsigned kRxAreaElements = 2, kTxAreaElements = 1, kStatusEntries = 4, kElement = 8;
constexpr uint32_t kPageMask = 0xFFF;  // the list page is 4 KB aligned
// M_RXCTL: the filters (both on after reset; clear = let everything through).
constexpr uint16_t RC_UNICAST = 0x8000, RC_MULTICAST = 0x4000;
// M_MDIO: management control word.
constexpr uint16_t MC_READ = 0x20;     // a read (else a write)
constexpr uint16_t MC_BUSY = 0x08;     // status: an operation runs
constexpr uint16_t MC_VALID = 0x10;    // status: the read data is valid
constexpr uint16_t MC_FIELDS = 0xFFE0; // PHY address (bits 15-11), register (bits 10-6), read bit
constexpr unsigned MC_PHY_SHIFT = 11, MC_REG_SHIFT = 6;
// Received descriptor: the control bits the model leaves as the driver wrote
// them (it sets owner, start, end, status-valid and clears bit 8 itself).
constexpr uint16_t kRxCtlKeep = 0x1CFF;
constexpr uint8_t RS_TOO_LONG = 0x08;  // status word: the frame did not fit the buffer
constexpr uint32_t kRxStatus = 0x10;   // descriptor offset of the status word and received length

// ---- PCI configuration: vital product data through a capability ----
constexpr uint32_t kClassEthernet = 0x020000;  // class code: network, Ethernet controller
constexpr unsigned kVpdCap = 0x50;            // the capability's offset
constexpr uint16_t kVpdCapId = 0x0003;        // id 3 (VPD), no next capability
constexpr unsigned kVpdAddr = 0x52;           // address; bit 15 set = data ready
constexpr unsigned kVpdData = 0x54;           // the four bytes there
constexpr uint16_t VPD_READY = 0x8000;
constexpr uint32_t STATUS_CAP_LIST = 0x10;    // PCI status: a capability list exists
constexpr uint8_t VPD_ID_STRING = 0x82;       // large resource tag: identifier string
constexpr uint8_t VPD_END = 0x78;             // small resource tag: end

// ---- PHY registers (clause 22 management registers, then the PHY's own) ----
enum : unsigned {
  PHY_CONTROL = 0, PHY_STATUS = 1, PHY_ID1 = 2, PHY_ID2 = 3, PHY_ADVERTISE = 4, PHY_PARTNER = 5,
  PHY_AN_EXPANSION = 6, PHY_GIG_CONTROL = 9, PHY_GIG_STATUS = 10, PHY_EXT_STATUS = 15,
  PHY_SPEC_CONTROL = 16, PHY_SPEC_STATUS = 17, PHY_IRQ_MASK = 18, PHY_IRQ_STATUS = 19,
  PHY_CONTROL2 = 20, PHY_PAGE = 22, PHY_LED = 24, PHY_LED2 = 25,
};
// PHY_CONTROL
constexpr uint16_t BMCR_RESET = 0x8000, BMCR_SPEED100 = 0x2000, BMCR_AUTONEG = 0x1000, BMCR_POWER_DOWN = 0x0800,
                   BMCR_RESTART = 0x0200, BMCR_FULL = 0x0100, BMCR_SPEED1000 = 0x0040;
constexpr uint16_t BMCR_DEFAULT = BMCR_AUTONEG | BMCR_FULL | BMCR_SPEED1000;    // 1140h after reset
// PHY_STATUS: the abilities this PHY reports (100BASE-X full and half, 10 full and half,
// extended status, preamble suppression, autonegotiation, extended registers), then the state.
constexpr uint16_t BMSR_ABILITIES = 0x7949;
constexpr uint16_t BMSR_AUTONEG_DONE = 0x0020, BMSR_LINK = 0x0004;
// PHY identifier.
constexpr uint16_t kPhyId1 = 0x0A5A, kPhyId2 = 0x5C11;
// PHY_ADVERTISE and PHY_PARTNER
constexpr uint16_t ADV_CSMA = 0x0001, ADV_10HALF = 0x0020, ADV_10FULL = 0x0040, ADV_100HALF = 0x0080,
                   ADV_100FULL = 0x0100, ADV_PAUSE = 0x0400, ADV_ASYM_PAUSE = 0x0800, ADV_ACK = 0x4000;
constexpr uint16_t ADV_DEFAULT = ADV_CSMA | ADV_10HALF | ADV_10FULL | ADV_100HALF | ADV_100FULL | ADV_PAUSE |
                                 ADV_ASYM_PAUSE;                                  // 0DE1h after reset
constexpr uint16_t LPA_BASE = ADV_ACK | ADV_PAUSE | ADV_CSMA;                     // the partner's word
constexpr uint16_t ANER_PARTNER_AN = 0x0001;  // PHY_AN_EXPANSION: the partner negotiates
// PHY_GIG_CONTROL and PHY_GIG_STATUS
constexpr uint16_t GIG_1000HALF = 0x0100, GIG_1000FULL = 0x0200;
constexpr uint16_t GIG_DEFAULT = GIG_1000HALF | GIG_1000FULL;                     // 0300h after reset
constexpr uint16_t GSTAT_LINK = 0x7000;       // master, local and remote receiver ok
constexpr uint16_t GSTAT_PARTNER_FULL = 0x0800, GSTAT_PARTNER_HALF = 0x0400;
constexpr uint16_t ESTAT_1000 = 0x3000;       // PHY_EXT_STATUS: 1000BASE-T full and half
// PHY_SPEC_STATUS
constexpr uint16_t PSS_1000 = 0x8000, PSS_100 = 0x4000, PSS_FULL = 0x2000;
constexpr uint16_t PSS_RESOLVED = 0x0C00;     // speed and duplex resolved, link
// PHY_IRQ_STATUS
constexpr uint16_t PIRQ_LINK_CHANGED = 0x0400;
constexpr uint16_t PIRQ_AN_ERROR = 0x8000;   // autonegotiation error (what raise_source sets)

unsigned bit_index(uint32_t bit) {
  unsigned i = 0;
  while (i < 31 && !(bit >> i & 1)) ++i;
  return i;
}

uint32_t mac_base(unsigned p) { return R_MAC + kMacStride * p; }

uint16_t ability_bits4(unsigned a) {  // advertisement register 4/5 layout
  return uint16_t((a & GigNic::A10H ? ADV_10HALF : 0) | (a & GigNic::A10F ? ADV_10FULL : 0) |
                  (a & GigNic::A100H ? ADV_100HALF : 0) | (a & GigNic::A100F ? ADV_100FULL : 0));
}

}  // namespace

// One port: its station on the wire, its PHY and the state of its MAC.
struct GigNic::Port : Station {
  GigNic& nic;
  unsigned idx;
  MacAddr perm{};
  mutable Counters counters;  // the filter counts what it turns away
  std::vector<std::vector<uint8_t>> sent;
  uint64_t tx_free_ns = 0;  // when the transmitter is free again
  // PHY
  bool cable = true, reset_held = false;
  unsigned partner = AALL;
  uint16_t r[32] = {};       // stored PHY registers
  bool link = false, full = false, link_low = false;
  unsigned speed = 0;        // Mbit/s
  uint16_t irq_status = 0;   // register 19
  // management interface
  uint16_t mdio_ctl = 0, mdio_data = 0;
  uint64_t mdio_done_ns = 0;

  Port(GigNic& n, unsigned i) : nic(n), idx(i) {}
  Machine& machine() override { return nic.m_; }
  void receive(const std::vector<uint8_t>& f) override { nic.rx_frame(idx, f); }
  bool accepts(const std::vector<uint8_t>& f) const override {
    bool ok = f.size() >= 6 && link && nic.mac_accepts(idx, f.data());
    if (!ok) ++counters.filtered;
    return ok;
  }
};

GigNic::GigNic(Machine& m, Wire* wire, const Options& opt)
    : PciFunction(opt.vendor, opt.device, kClassEthernet, opt.revision),
      m_(m),
      opt_(opt),
      regs_(kRegs, 0),
      alive_(std::make_shared<bool>(true)) {
  if (opt_.ports < 1 || opt_.ports > 2) throw std::invalid_argument("GigNic: 1 or 2 ports");
  gen2_ = second_generation(opt_.chip_id);
  if (!opt_.host_mhz) opt_.host_mhz = !gen2_ ? 125 : opt_.chip_id == 0xB6 ? 202 : opt_.chip_id == 0xB7 ? 161 : 250;
  set_bar(0, {kRegs, false});
  set_bar(1, {256, true});
  set_interrupt_pin(1);
  set_subsystem(opt_.subsys_vendor, opt_.subsys_id);

  // Vital product data: the identifier string, then the end tag.
  vpd_.assign(256, 0);
  size_t at = 0;
  if (!opt_.name.empty()) {
    std::string n = opt_.name.substr(0, 200);
    vpd_[at++] = VPD_ID_STRING;
    vpd_[at++] = uint8_t(n.size());
    vpd_[at++] = uint8_t(n.size() >> 8);
    std::memcpy(&vpd_[at], n.data(), n.size());
    at += n.size();
  }
  vpd_[at] = VPD_END;
  set_config(pcireg::STATUS, 2, config(pcireg::STATUS, 2) | STATUS_CAP_LIST);
  set_config(pcireg::CAPABILITIES, 1, kVpdCap);
  set_config(kVpdCap, 2, kVpdCapId);
  set_writable(kVpdCap, 2, 0);
  set_writable(kVpdData, 4, 0);

  for (unsigned p = 0; p < opt_.ports; ++p) {
    auto port = std::make_unique<Port>(*this, p);
    port->perm = opt_.mac;
    port->perm[5] = uint8_t(port->perm[5] + p);
    port->filter().mac = port->perm;
    port->cable = opt_.link;
    ports_.push_back(std::move(port));
  }
  reset_chip();
  for (auto& p : ports_) {
    phy_reset(*p);
    p->irq_status = 0;
    p->link_low = false;
    if (wire) wire->attach(*p);
  }
}

GigNic::~GigNic() { *alive_ = false; }

// ---- test hooks ----

void GigNic::set_link(unsigned port, bool up, unsigned partner) {
  Port& p = *ports_.at(port);
  p.cable = up;
  p.partner = partner;
  phy_update(p);
}
bool GigNic::link_up(unsigned port) const { return ports_.at(port)->link; }
unsigned GigNic::link_speed(unsigned port) const { return ports_.at(port)->link ? ports_.at(port)->speed : 0; }
Station& GigNic::station(unsigned port) { return *ports_.at(port); }
const GigNic::Counters& GigNic::counters(unsigned port) const { return ports_.at(port)->counters; }
const std::vector<std::vector<uint8_t>>& GigNic::transmitted(unsigned port) const { return ports_.at(port)->sent; }

unsigned GigNic::hash_bit(const uint8_t* addr) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 6; ++i) {
    crc ^= addr[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
  }
  return (~crc) & 63;
}

void GigNic::raise_source(uint32_t bit, unsigned port) {
  Port& p = *ports_.at(port);
  switch (bit) {
    case IS_PHY: p.irq_status |= PIRQ_AN_ERROR; break;
    case IS_TIMER: timer_irq_ = true; break;
    case IS_RAM_ERROR: ram_error_ |= RE_RAISED; break;
    case IS_PORT_ERROR: port_error_[port] = true; break;
    case IS_TIMESTAMP_ERROR: ts_error_ = true; break;
    case IS_BUS_ERROR: latched_ |= bit; break;
    case IS_RXERR0: case IS_RXERR1: case IS_TXERR0: case IS_TXERR1:
      if (gen2_) throw std::invalid_argument("GigNic::raise_source: no queue error sources on this generation");
      latched_ |= bit;
      break;
    default: throw std::invalid_argument("GigNic::raise_source: no cause to set for this bit");
  }
  update_irq();
}

unsigned GigNic::clears(uint32_t bit) const { return clears_[bit_index(bit)]; }

void GigNic::cleared(uint32_t bit, bool was_set) {
  if (was_set) ++clears_[bit_index(bit)];
}

// ---- bus side ----

uint32_t GigNic::io_read(int bar, uint32_t off, unsigned size) {
  if (bar != 1) return 0xFFFFFFFFu;
  if (off >= kWindow) off = (uint32_t(regs_[R_WINDOW]) << kWindowShift) + (off - kWindow);
  return reg_read(off, size);
}
void GigNic::io_write(int bar, uint32_t off, unsigned size, uint32_t value) {
  if (bar != 1) return;
  if (off >= kWindow) off = (uint32_t(regs_[R_WINDOW]) << kWindowShift) + (off - kWindow);
  reg_write(off, size, value);
}
uint32_t GigNic::mem_read(int bar, uint32_t off, unsigned size) {
  return bar == 0 ? reg_read(off, size) : 0xFFFFFFFFu;
}
void GigNic::mem_write(int bar, uint32_t off, unsigned size, uint32_t value) {
  if (bar == 0) reg_write(off, size, value);
}

// Vital product data: software writes an address with bit 15 clear and the
// four bytes there appear at 54h with bit 15 set.
void GigNic::config_written(unsigned reg, unsigned size, uint32_t) {
  if (reg + size <= kVpdAddr || reg >= kVpdData) return;
  uint16_t a = uint16_t(config(kVpdAddr, 2));
  if (a & VPD_READY) return;  // a write request: the product data is read only
  uint32_t d = 0;
  for (unsigned k = 0; k < 4; ++k) d |= uint32_t(vpd_[(a + k) % vpd_.size()]) << (8 * k);
  set_config(kVpdData, 4, d);
  set_config(kVpdAddr, 2, a | VPD_READY);
}

uint32_t GigNic::reg_read(uint32_t off, unsigned size) {
  if (gone_) return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  return read_register_bytes(off, size, kRegs, [this](uint32_t a, uint32_t) { return live_read(a); });
}

void GigNic::reg_write(uint32_t off, unsigned size, uint32_t value) {
  if (gone_) return;
  write_register_bytes(off, size, value, kRegs,
                       [this](uint32_t a, uint32_t v, uint32_t bytes) { live_write(a, v, bytes); });
}

uint32_t GigNic::live_read(uint32_t off) {
  auto stored = [&](uint32_t o) {
    return uint32_t(regs_[o]) | uint32_t(regs_[o + 1]) << 8 | uint32_t(regs_[o + 2]) << 16 |
           uint32_t(regs_[o + 3]) << 24;
  };
  auto addr_bytes = [](const MacAddr& a, unsigned from) {
    uint32_t v = 0;
    for (unsigned k = 0; k < 4 && from + k < 6; ++k) v |= uint32_t(a[from + k]) << (8 * k);
    return v;
  };
  auto qstatus = [&](unsigned q) -> uint32_t { return q_[q].running ? QC_START : QC_STOP; };
  switch (off) {
    case R_CONTROL: return in_reset_ ? CTL_RESET : CTL_RUN;
    case R_SOURCE: return source();
    case R_ADDR0: case R_ADDR0 + 4: case R_ADDR0 + 8: case R_ADDR0 + 12: {
      unsigned p = (off - R_ADDR0) / 8, from = (off - R_ADDR0) % 8;
      return p < ports_.size() ? addr_bytes(ports_[p]->perm, from) : 0;
    }
    case R_IDENT:
      return uint32_t(uint8_t(opt_.media)) << ID_MEDIA_SHIFT | uint32_t(opt_.revision) << ID_REV_SHIFT |
             (opt_.ports == 1 ? ID_ONE_PORT : 0) | uint32_t(opt_.chip_id) << ID_CHIP_SHIFT;
    case R_RAM:
      return (opt_.ram_kb / 4 & RAM_UNITS) | uint32_t(regs_[R_RAM + 1]) << 8 |
             (gen2_ && opt_.ports == 2 ? RAM_TWO_PORTS : 0);
    case R_TCOUNT: return timer_count();
    case R_FREE: return free_counter();
    case R_TSERR: return ts_error_ ? ERR_SET : 0;
    case R_RAMERR: return ram_error_;
    case R_PORTERR: return port_error_[0] ? ERR_SET : 0;
    case R_PORTERR + kPortStride: return port_error_[1] ? ERR_SET : 0;
    default: break;
  }
  if (off == (gen2_ ? R_BUS2 : R_BUS)) return gen2_ ? 0 : BUS_NOT_EXPRESS;  // type 4 / type 1
  if (gen2_)
    for (unsigned q = 0; q < 6; ++q) {
      if (off == kQueueBase[q] + Q_DESC) return q2_[q].area;
      if (off == kQueueBase[q] + Q_PUT) return q2_[q].put;
      if (off == kQueueBase[q] + Q_GET) return q2_[q].get;
    }
  if (off >= R_QCTL && off <= R_QCTL + 4 * 5) return gen2_ ? stored(off) : qstatus((off - R_QCTL) / 4);
  for (unsigned q = 0; q < 6; ++q) {
    if (off == kQueueBase[q] + Q_DESC) return q_[q].cur;
    if (off == kQueueBase[q] + Q_CTL) return qstatus(q);
  }
  for (unsigned p = 0; p < ports_.size(); ++p) {
    if (off == mac_base(p) + M_MDIO) return mdio_status(*ports_[p]);
    if (off == mac_base(p) + M_MDATA) {
      Port& pt = *ports_[p];
      if ((pt.mdio_ctl & MC_READ) && m_.now_ns() >= pt.mdio_done_ns) return pt.mdio_data;
      return stored(off);
    }
  }
  return stored(off);
}

void GigNic::live_write(uint32_t off, uint32_t value, uint32_t bytes) {
  uint32_t cmd = value & bytes;
  auto store = [&] {
    for (unsigned k = 0; k < 4; ++k)
      if (bytes & (0xFFu << (8 * k))) regs_[off + k] = uint8_t(value >> (8 * k));
  };
  switch (off) {
    case R_CONTROL:
      if (cmd & CTL_RESET) {
        reset_chip();
        in_reset_ = true;
      }
      if (cmd & CTL_RUN) in_reset_ = false;
      if (cmd & CTL_CLEAR_BUS_ERROR) {
        cleared(IS_BUS_ERROR, latched_ & IS_BUS_ERROR);
        latched_ &= ~IS_BUS_ERROR;
        update_irq();
      }
      return;
    case R_SOURCE: case R_ADDR0: case R_ADDR0 + 4: case R_ADDR0 + 8: case R_ADDR0 + 12: case R_IDENT:
    case R_TCOUNT: case R_FREE:
      return;  // read only
    case R_TSERR:
      if (cmd & ERR_SET) {
        cleared(IS_TIMESTAMP_ERROR, ts_error_);
        ts_error_ = false;
        update_irq();
      }
      return;
    case R_RAMERR:
      if (cmd & ram_error_ & RE_CAUSES) {
        ram_error_ = uint16_t(ram_error_ & ~cmd);
        cleared(IS_RAM_ERROR, !ram_error_);
        update_irq();
      }
      return;
    case R_PORTERR: case R_PORTERR + kPortStride:
      if (cmd & ERR_SET) {
        bool& e = port_error_[(off - R_PORTERR) / kPortStride];
        cleared(IS_PORT_ERROR, e);
        e = false;
        update_irq();
      }
      return;
    case R_MASK:
      store();
      update_irq();
      return;
    case R_RAM:
      if (bytes & 0xFF00) regs_[R_RAM + 1] = uint8_t(value >> 8);
      return;
    case R_TCTL:
      if (cmd & TC_CLEAR_IRQ) cleared(IS_TIMER, timer_irq_);
      if (cmd & TC_STOP && timer_running_) {  // stop: the count stays where it is
        timer_left_ = timer_count();
        timer_running_ = false;
        ++timer_gen_;
      }
      if (cmd & TC_START) {
        timer_left_ = uint32_t(regs_[R_TINIT]) | uint32_t(regs_[R_TINIT + 1]) << 8 |
                      uint32_t(regs_[R_TINIT + 2]) << 16 | uint32_t(regs_[R_TINIT + 3]) << 24;
        timer_running_ = true;
        timer_start_ns_ = m_.now_ns();
        timer_arm();
      }
      if (cmd & TC_CLEAR_IRQ) timer_irq_ = false;
      update_irq();
      return;
    case R_FREECTL:
      if (cmd & FC_STOP && free_running_) {
        free_base_ = free_counter();
        free_running_ = false;
      }
      if (cmd & FC_START && !free_running_) {
        free_base_ns_ = m_.now_ns();
        free_running_ = true;
      }
      return;
    default: break;
  }
  if (off == (gen2_ ? R_BUS2 : R_BUS)) return;  // read only
  if (gen2_) {
    switch (off) {
      case R_STATUS_CTL:
        if (cmd & SL_RESET) {
          status_pos_ = 0;
          status_run_ = false;
          status_waiting_.clear();
          latched_ &= ~IS_STATUS_LIST;
        }
        if (cmd & SL_RUN) status_run_ = true;
        if (cmd & SL_ACK) {
          cleared(IS_STATUS_LIST, latched_ & IS_STATUS_LIST);
          latched_ &= ~IS_STATUS_LIST;
        }
        if (cmd & (SL_RUN | SL_ACK)) status_retry();
        update_irq();
        return;
      case R_LIST_PAGE:
        store();
        list_page_ = live_read(R_LIST_PAGE) & ~kPageMask;
        return;
      case R_STATUS_OFF:
        store();
        status_off_ = uint16_t(regs_[R_STATUS_OFF] | regs_[R_STATUS_OFF + 1] << 8);
        return;
      default: break;
    }
    for (unsigned q = 0; q < 6; ++q) {
      Queue2& Q = q2_[q];
      uint32_t b = kQueueBase[q];
      if (off == b + Q_DESC) {
        Q.area = uint16_t((Q.area & ~bytes) | cmd);
        return;
      }
      if (off == b + Q_CTL) return q2_control(q, cmd);
      if (off == b + Q_PUT) {
        Q.put = uint16_t(((Q.put & ~bytes) | cmd) % (q < 2 ? kRxIndexMod : kTxIndexMod));
        q2_take(q);
        return;
      }
      if (off == b + Q_INDEX_RESET) {
        if (cmd & 1) Q.put = Q.get = Q.done = 0;
        return;
      }
      if (off == b + Q_GET) return;  // read only
    }
  }
  if (off >= R_QCTL && off <= R_QCTL + 4 * 5) {
    if (gen2_) return store();  // no per-queue sources on this generation: plain storage
    return queue_control((off - R_QCTL) / 4, cmd);
  }
  for (unsigned q = 0; q < 6; ++q) {
    if (off == kQueueBase[q] + Q_DESC) {
      q_[q].cur = (q_[q].cur & ~bytes) | cmd;
      return;
    }
    if (off == kQueueBase[q] + Q_CTL) return queue_control(q, cmd);
  }
  for (unsigned p = 0; p < ports_.size(); ++p) {
    Port& pt = *ports_[p];
    if (off == R_PORTRST + kPortStride * p) {
      if (cmd & PR_RESET) {
        pt.reset_held = true;
        phy_reset(pt);
      }
      if (cmd & PR_RELEASE) {
        pt.reset_held = false;
        phy_update(pt);
      }
      return;
    }
    if (off == mac_base(p) + M_MDIO) {
      store();
      mdio_issue(pt, uint16_t(regs_[off] | regs_[off + 1] << 8));
      return;
    }
  }
  store();
}

// ---- reset and interrupt ----

void GigNic::reset_chip() {
  ++epoch_;
  ++timer_gen_;
  std::fill(regs_.begin(), regs_.end(), 0);
  for (auto& q : q_) q = Queue{};
  for (auto& q : q2_) {
    uint64_t g = q.gen + 1;  // a frame in flight completes silently
    q = Queue2{};
    q.gen = g;
  }
  list_page_ = 0;
  status_off_ = 0;
  status_pos_ = 0;
  status_run_ = false;
  status_waiting_.clear();
  latched_ = 0;
  ram_error_ = 0;
  port_error_[0] = port_error_[1] = ts_error_ = false;
  timer_left_ = 0;
  timer_running_ = timer_irq_ = false;
  free_running_ = false;
  free_base_ = 0;
  for (auto& p : ports_) {
    uint32_t b = mac_base(p->idx);
    regs_[b + M_RXCTL + 1] = uint8_t((RC_UNICAST | RC_MULTICAST) >> 8);  // both filters on
    for (uint32_t a : {M_ADDR1, M_ADDR2})
      for (unsigned w = 0; w < 3; ++w) {
        regs_[b + a + 4 * w] = p->perm[2 * w];
        regs_[b + a + 4 * w + 1] = p->perm[2 * w + 1];
      }
    p->tx_free_ns = 0;
    p->mdio_ctl = 0;
    p->mdio_done_ns = 0;
  }
  update_irq();
}

uint32_t GigNic::source() const {
  uint32_t s = latched_;
  if (timer_irq_) s |= IS_TIMER;
  if (ram_error_) s |= IS_RAM_ERROR;
  if (port_error_[0] || port_error_[1]) s |= IS_PORT_ERROR;
  if (ts_error_) s |= IS_TIMESTAMP_ERROR;
  for (auto& p : ports_)
    if (p->irq_status & p->r[PHY_IRQ_MASK]) s |= IS_PHY;
  return s;
}

void GigNic::update_irq() {
  uint32_t mask = uint32_t(regs_[R_MASK]) | uint32_t(regs_[R_MASK + 1]) << 8 | uint32_t(regs_[R_MASK + 2]) << 16 |
                  uint32_t(regs_[R_MASK + 3]) << 24;
  set_irq((source() & mask) != 0);
}

void GigNic::later(uint64_t at_ns, std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  uint64_t epoch = epoch_;
  m_.add_timer(at_ns, [this, alive, epoch, fn = std::move(fn)] {
    auto a = alive.lock();
    if (a && *a && epoch == epoch_) fn();
  });
}

// ---- timers ----

uint64_t GigNic::ticks_to_ns(uint64_t t) const { return (t * 1000 + opt_.host_mhz - 1) / opt_.host_mhz; }

uint32_t GigNic::timer_count() const {
  if (!timer_running_) return timer_left_;
  uint64_t passed = (m_.now_ns() - timer_start_ns_) * opt_.host_mhz / 1000;
  return passed >= timer_left_ ? 0 : uint32_t(timer_left_ - passed);
}

void GigNic::timer_arm() {
  uint64_t gen = ++timer_gen_;
  later(timer_start_ns_ + ticks_to_ns(timer_left_), [this, gen] {
    if (gen != timer_gen_ || !timer_running_) return;
    timer_running_ = false;
    timer_left_ = 0;
    timer_irq_ = true;
    update_irq();
  });
}

uint32_t GigNic::free_counter() const {
  if (!free_running_) return free_base_;
  return uint32_t(free_base_ + (m_.now_ns() - free_base_ns_) * opt_.host_mhz / 1000);
}

// ---- queues ----

void GigNic::queue_control(unsigned q, uint32_t cmd) {
  if (gen2_) return q2_control(q, cmd);
  Queue& Q = q_[q];
  if (cmd & QC_ACK) {
    cleared(1u << kQueueEofBit[q], latched_ >> kQueueEofBit[q] & 1);
    latched_ &= ~(1u << kQueueEofBit[q]);
  }
  if (cmd & QC_CLEAR_ERROR) {
    uint32_t e = 1u << (kQueueEofBit[q] + kQueueErrorShift);
    cleared(e, latched_ & e);
    latched_ &= ~e;
  }
  if (cmd & QC_STOP) {
    if (Q.busy) Q.stopping = true;
    else Q.running = false;
  }
  if ((cmd & QC_START) && (kQueueTx[q] || q < 2)) {  // the synchronous queues never run
    Q.running = true;
    Q.stopping = false;
    if (kQueueTx[q]) tx_pump(q);
  }
  update_irq();
}

void GigNic::tx_pump(unsigned q) {
  Queue& Q = q_[q];
  Port& p = *ports_.at(kQueuePort[q]);
  while (Q.running && !Q.busy) {
    if (Q.stopping) {
      Q.running = Q.stopping = false;
      return;
    }
    uint8_t d[32];
    uint32_t at = Q.cur;
    if (!dma_read(at, d, sizeof d)) return;
    uint16_t len = uint16_t(d[0] | d[1] << 8), ctl = uint16_t(d[2] | d[3] << 8);
    if (!(ctl & D_OWN)) return;  // idle until started again
    uint32_t next, buf;
    std::memcpy(&next, d + 4, 4);
    std::memcpy(&buf, d + 8, 4);
    if (ctl & D_STF) Q.frame.clear();
    size_t old = Q.frame.size();
    Q.frame.resize(old + len);
    if (len && !dma_read(buf, Q.frame.data() + old, len)) Q.frame.resize(old);
    if (!(ctl & D_EOF)) {  // more of the frame follows: this buffer is taken
      uint16_t back = uint16_t(ctl & ~D_OWN);
      dma_write(at + 2, &back, 2);
      Q.cur = next;
      continue;
    }
    std::vector<uint8_t> f = std::move(Q.frame);
    Q.frame.clear();
    if (opt_.capture) p.sent.push_back(f);
    uint64_t now = m_.now_ns();
    uint64_t on_wire = p.wire() ? p.wire()->frame_ns(f.size())
                                : (std::max<size_t>(f.size(), 60) + 24) * 8;  // 1 Gbit/s
    if (!p.link) ++p.counters.tx_no_link;
    else if (!p.wire() || p.wire()->send(p, f)) ++p.counters.tx_frames;
    else ++p.counters.tx_refused;
    p.tx_free_ns = std::max(now, p.tx_free_ns) + on_wire;
    Q.busy = true;
    later(p.tx_free_ns, [this, q, at, next] { tx_done(q, at, next); });
    return;
  }
}

void GigNic::tx_done(unsigned q, uint32_t desc, uint32_t next) {
  Queue& Q = q_[q];
  uint8_t c[2];
  if (dma_read(desc + 2, c, 2)) {
    c[1] = uint8_t(c[1] & ~(D_OWN >> 8));  // owner bit: back to the driver
    dma_write(desc + 2, c, 2);
  }
  Q.cur = next;
  Q.busy = false;
  latched_ |= 1u << kQueueEofBit[q];
  update_irq();
  tx_pump(q);
}

void GigNic::rx_frame(unsigned port, const std::vector<uint8_t>& f) {
  if (gen2_) return rx_frame2(port, f);
  Port& p = *ports_.at(port);
  Queue& Q = q_[port];
  if (!Q.running) {
    ++p.counters.rx_no_buffer;
    return;
  }
  uint8_t d[32];
  if (!dma_read(Q.cur, d, sizeof d)) {
    ++p.counters.rx_dma_failed;
    return;
  }
  uint16_t len = uint16_t(d[0] | d[1] << 8), ctl = uint16_t(d[2] | d[3] << 8);
  if (!(ctl & D_OWN)) {
    ++p.counters.rx_no_buffer;
    return;
  }
  uint32_t next, buf;
  std::memcpy(&next, d + 4, 4);
  std::memcpy(&buf, d + 8, 4);
  bool fits = f.size() <= len;
  uint16_t n = uint16_t(fits ? f.size() : len);
  if (!dma_write(buf, f.data(), n)) {
    ++p.counters.rx_dma_failed;
    return;
  }
  if (!fits) ++p.counters.rx_too_long;
  uint8_t tail[4] = {uint8_t(fits ? 0 : RS_TOO_LONG), 0, uint8_t(f.size()), uint8_t(f.size() >> 8)};
  dma_write(Q.cur + kRxStatus, tail, 4);
  uint16_t newctl = uint16_t((ctl & kRxCtlKeep) | D_STF | (fits ? D_EOF : 0) | D_STAT);
  uint8_t head[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(newctl), uint8_t(newctl >> 8)};
  dma_write(Q.cur, head, 4);  // length and control last: ownership goes back with them
  Q.cur = next;
  ++p.counters.rx_frames;
  latched_ |= 1u << kQueueEofBit[port];
  update_irq();
}

// ---- second generation: list-element queues and the status list ----

void GigNic::q2_control(unsigned q, uint32_t cmd) {
  Queue& Q = q_[q];
  Queue2& L = q2_[q];
  // Whole values only: the first generation's set-up values written here change nothing.
  if (cmd == QC2_RESET) {
    Q = Queue{};
    uint64_t g = L.gen + 1;
    uint16_t put = L.put, get = L.get, area = L.area, done = L.done;
    L = Queue2{};
    L.gen = g, L.put = put, L.get = get, L.area = area, L.done = done;
    return update_irq();
  }
  if (cmd == QC2_STOP) {
    if (Q.busy) Q.stopping = true;
    else Q.running = false;
  }
  if (cmd == QC_START && (kQueueTx[q] || q < 2)) {
    Q.running = true;
    Q.stopping = false;
    q2_take(q);
  }
  update_irq();
}

// Takes the elements from get to put out of the queue's list area.
void GigNic::q2_take(unsigned q) {
  Queue2& L = q2_[q];
  if (!q_[q].running) return;
  const bool rx = q < 2;
  const unsigned mod = rx ? kRxIndexMod : kTxIndexMod, per_area = rx ? kRxAreaElements : kTxAreaElements;
  while (L.get != L.put) {
    uint8_t e[kElement];
    uint32_t at = list_page_ + L.area * kElement + kElement * (L.get % per_area);
    if (!dma_read(at, e, sizeof e)) {
      ++ports_.at(kQueuePort[q])->counters.rx_dma_failed;
      return;
    }
    Element el{uint32_t(e[0] | e[1] << 8 | e[2] << 16 | uint32_t(e[3]) << 24), uint16_t(e[4] | e[5] << 8), e[6], e[7]};
    if (rx) {
      // A buffer is the pair C1h, C0h with the same address and length.
      if (L.get % 2 == 0) {
        L.half = el;
      } else if (L.half.op == LE_PACKET && el.op == LE_COPY && el.addr == L.half.addr && el.len == L.half.len &&
                 el.flags == L.half.flags) {
        L.taken.push_back(el);
      } else {
        ++ports_.at(kQueuePort[q])->counters.posts_refused;
      }
    } else {
      L.taken.push_back(el);
    }
    L.get = uint16_t((L.get + 1) % mod);
  }
  if (!rx) q2_pump(q);
}

void GigNic::q2_pump(unsigned q) {
  Queue& Q = q_[q];
  Queue2& L = q2_[q];
  Port& p = *ports_.at(kQueuePort[q]);
  while (Q.running && !Q.busy) {
    if (Q.stopping) {
      Q.running = Q.stopping = false;
      return;
    }
    size_t n = 0;
    while (n < L.taken.size() && !(L.taken[n].flags & LE_LAST)) ++n;
    if (n == L.taken.size()) return;  // the frame's last element has not come yet
    ++n;
    std::vector<uint8_t> f;
    for (size_t k = 0; k < n; ++k) {
      const Element& el = L.taken[k];
      if (el.op != LE_PACKET) {
        ++p.counters.posts_refused;
        continue;
      }
      size_t old = f.size();
      f.resize(old + el.len);
      if (el.len && !dma_read(el.addr, f.data() + old, el.len)) f.resize(old);
    }
    L.taken.erase(L.taken.begin(), L.taken.begin() + long(n));
    if (opt_.capture) p.sent.push_back(f);
    uint64_t now = m_.now_ns();
    uint64_t on_wire = p.wire() ? p.wire()->frame_ns(f.size()) : (std::max<size_t>(f.size(), 60) + 24) * 8;
    if (!p.link) ++p.counters.tx_no_link;
    else if (!p.wire() || p.wire()->send(p, f)) ++p.counters.tx_frames;
    else ++p.counters.tx_refused;
    p.tx_free_ns = std::max(now, p.tx_free_ns) + on_wire;
    Q.busy = true;
    uint64_t gen = L.gen;
    later(p.tx_free_ns, [this, q, n, gen] {
      Queue2& L2 = q2_[q];
      if (gen != L2.gen) return;  // the queue was reset meanwhile
      q_[q].busy = false;
      L2.done = uint16_t((L2.done + n) % kTxIndexMod);
      unsigned port = kQueuePort[q];
      if (!status_retry() || !status_write(port, ST_TRANSMIT, 0, 0, L2.done))
        status_waiting_.push_back({port, L2.done});
      q2_pump(q);
    });
    return;
  }
}

bool GigNic::status_free() {
  if (!status_run_) return false;
  uint8_t op = 0;
  uint32_t at = list_page_ + status_off_ * kElement + kElement * status_pos_;
  return dma_read(at + 7, &op, 1) && !(op & ST_VALID);
}

bool GigNic::status_write(unsigned port, uint8_t op, uint16_t w0, uint16_t w1, uint16_t w2) {
  if (!status_free()) return false;
  uint32_t at = list_page_ + status_off_ * kElement + kElement * status_pos_;
  uint8_t e[7] = {uint8_t(w0), uint8_t(w0 >> 8), uint8_t(w1), uint8_t(w1 >> 8), uint8_t(w2), uint8_t(w2 >> 8),
                  uint8_t(port)};
  uint8_t last = uint8_t(ST_VALID | op);
  dma_write(at, e, sizeof e);
  dma_write(at + 7, &last, 1);  // the opcode last: it makes the entry valid
  status_pos_ = (status_pos_ + 1) % kStatusEntries;
  latched_ |= IS_STATUS_LIST;
  update_irq();
  return true;
}

// Writes the transmit completions that waited for a free entry, in order;
// true when none is left waiting.
bool GigNic::status_retry() {
  size_t k = 0;
  while (k < status_waiting_.size() &&
         status_write(status_waiting_[k].port, ST_TRANSMIT, 0, 0, status_waiting_[k].index))
    ++k;
  status_waiting_.erase(status_waiting_.begin(), status_waiting_.begin() + long(k));
  return status_waiting_.empty();
}

void GigNic::rx_frame2(unsigned port, const std::vector<uint8_t>& f) {
  Port& p = *ports_.at(port);
  Queue2& L = q2_[port];
  if (!q_[port].running || L.taken.empty()) {
    ++p.counters.rx_no_buffer;
    return;
  }
  if (!status_retry() || !status_free()) {
    ++p.counters.status_full;  // no entry to report it in: the frame is lost, the buffer stays posted
    return;
  }
  const Element b = L.taken.front();
  bool fits = f.size() <= b.len;
  uint16_t n = uint16_t(fits ? f.size() : b.len);
  if (!dma_write(b.addr, f.data(), n)) {
    ++p.counters.rx_dma_failed;
    return;
  }
  if (!fits) ++p.counters.rx_too_long;
  L.taken.erase(L.taken.begin());
  L.done = uint16_t(L.done + kRxAreaElements);
  ++p.counters.rx_frames;
  status_write(port, ST_RECEIVE, n, fits ? 0 : RS_TOO_LONG, L.done);
}

bool GigNic::mac_accepts(unsigned port, const uint8_t* dst) const {
  uint32_t b = mac_base(port);
  uint16_t rc = uint16_t(regs_[b + M_RXCTL] | regs_[b + M_RXCTL + 1] << 8);
  if (std::equal(dst, dst + 6, kBroadcast.begin())) return true;
  if (is_group(dst)) {
    if (!(rc & RC_MULTICAST)) return true;
    unsigned bit = hash_bit(dst);
    uint32_t w = b + M_HASH + 4 * (bit / 16);
    uint16_t word = uint16_t(regs_[w] | regs_[w + 1] << 8);
    return word >> (bit % 16) & 1;
  }
  if (!(rc & RC_UNICAST)) return true;
  for (unsigned w = 0; w < 3; ++w)
    if (dst[2 * w] != regs_[b + M_ADDR1 + 4 * w] || dst[2 * w + 1] != regs_[b + M_ADDR1 + 4 * w + 1]) return false;
  return true;
}

// ---- management interface and PHY ----

uint16_t GigNic::mdio_status(Port& p) {
  bool busy = m_.now_ns() < p.mdio_done_ns;
  return uint16_t((p.mdio_ctl & MC_FIELDS) | (busy ? MC_BUSY : 0) | (!busy && (p.mdio_ctl & MC_READ) ? MC_VALID : 0));
}

void GigNic::mdio_issue(Port& p, uint16_t ctl) {
  p.mdio_ctl = ctl;
  p.mdio_done_ns = m_.now_ns() + opt_.mdio_ns;
  unsigned addr = ctl >> MC_PHY_SHIFT, reg = (ctl >> MC_REG_SHIFT) & 31;
  bool ours = addr == opt_.phy_address;
  if (ctl & MC_READ) {
    p.mdio_data = ours ? phy_read(p, reg) : 0xFFFF;
  } else if (ours) {
    uint32_t d = mac_base(p.idx) + M_MDATA;
    phy_write(p, reg, uint16_t(regs_[d] | regs_[d + 1] << 8));
  }
}

uint16_t GigNic::phy_read(Port& p, unsigned r) {
  bool an = p.r[PHY_CONTROL] & BMCR_AUTONEG;
  switch (r) {
    case PHY_CONTROL: case PHY_ADVERTISE: case PHY_GIG_CONTROL: case PHY_SPEC_CONTROL: case PHY_IRQ_MASK:
    case PHY_CONTROL2: case PHY_PAGE: case PHY_LED: case PHY_LED2: return p.r[r];
    case PHY_STATUS: {
      uint16_t v = uint16_t(BMSR_ABILITIES | (p.link && an ? BMSR_AUTONEG_DONE : 0) |
                            (p.link && !p.link_low ? BMSR_LINK : 0));
      p.link_low = false;  // latched low: the next read shows the present state
      return v;
    }
    case PHY_ID1: return kPhyId1;
    case PHY_ID2: return kPhyId2;
    case PHY_PARTNER: return p.link && an ? uint16_t(LPA_BASE | ability_bits4(p.partner)) : 0;
    case PHY_AN_EXPANSION: return p.link && an ? ANER_PARTNER_AN : 0;
    case PHY_GIG_STATUS:
      if (!p.link || !an) return 0;
      return uint16_t(GSTAT_LINK | (p.partner & A1000F ? GSTAT_PARTNER_FULL : 0) |
                      (p.partner & A1000H ? GSTAT_PARTNER_HALF : 0));
    case PHY_EXT_STATUS: return ESTAT_1000;
    case PHY_SPEC_STATUS:
      if (!p.link) return 0;
      return uint16_t((p.speed == 1000 ? PSS_1000 : p.speed == 100 ? PSS_100 : 0) | (p.full ? PSS_FULL : 0) |
                      PSS_RESOLVED);
    case PHY_IRQ_STATUS: {
      uint16_t v = p.irq_status;
      cleared(IS_PHY, v & p.r[PHY_IRQ_MASK]);
      p.irq_status = 0;
      update_irq();
      return v;
    }
    default: return 0;
  }
}

void GigNic::phy_write(Port& p, unsigned r, uint16_t v) {
  switch (r) {
    case PHY_CONTROL:
      if (v & BMCR_RESET) {
        phy_reset(p);
        v = uint16_t(v & ~BMCR_RESET);
        p.r[PHY_CONTROL] = uint16_t(v & ~BMCR_RESTART);
        phy_update(p);
        return;
      }
      p.r[PHY_CONTROL] = uint16_t(v & ~BMCR_RESTART);  // restart autonegotiation clears itself
      break;
    case PHY_ADVERTISE: case PHY_GIG_CONTROL: case PHY_SPEC_CONTROL: case PHY_IRQ_MASK: case PHY_CONTROL2:
    case PHY_PAGE: case PHY_LED: case PHY_LED2: p.r[r] = v; break;
    default: return;
  }
  phy_update(p);
}

void GigNic::phy_reset(Port& p) {
  std::fill(std::begin(p.r), std::end(p.r), uint16_t(0));
  p.r[PHY_CONTROL] = BMCR_DEFAULT;    // autonegotiation, full duplex
  p.r[PHY_ADVERTISE] = ADV_DEFAULT;   // 10/100 half and full, pause
  p.r[PHY_GIG_CONTROL] = GIG_DEFAULT; // 1000 half and full
  p.irq_status = 0;
  phy_update(p);
}

void GigNic::phy_update(Port& p) {
  bool up = false, full = false;
  unsigned speed = 0;
  const uint16_t ctl = p.r[PHY_CONTROL], adv = p.r[PHY_ADVERTISE], gig = p.r[PHY_GIG_CONTROL];
  if (p.cable && !p.reset_held && !(ctl & BMCR_POWER_DOWN)) {
    if (ctl & BMCR_AUTONEG) {  // autonegotiation: the best mode both ends offer
      unsigned ours = (adv & ADV_10HALF ? A10H : 0) | (adv & ADV_10FULL ? A10F : 0) |
                      (adv & ADV_100HALF ? A100H : 0) | (adv & ADV_100FULL ? A100F : 0) |
                      (gig & GIG_1000HALF ? A1000H : 0) | (gig & GIG_1000FULL ? A1000F : 0);
      unsigned common = ours & p.partner;
      static const struct { unsigned a, speed; bool full; } order[] = {
          {A1000F, 1000, true}, {A1000H, 1000, false}, {A100F, 100, true},
          {A100H, 100, false},  {A10F, 10, true},      {A10H, 10, false}};
      for (auto& o : order)
        if (common & o.a) {
          up = true, speed = o.speed, full = o.full;
          break;
        }
    } else {  // forced mode
      speed = (ctl & BMCR_SPEED100) ? 100 : (ctl & BMCR_SPEED1000) ? 1000 : 10;
      full = ctl & BMCR_FULL;
      unsigned need = speed == 1000 ? (full ? A1000F : A1000H) : speed == 100 ? (full ? A100F : A100H)
                                                                             : (full ? A10F : A10H);
      up = p.partner & need;
    }
  }
  if (up != p.link) {
    p.irq_status |= PIRQ_LINK_CHANGED;
    if (!up) p.link_low = true;
  }
  p.link = up;
  p.speed = up ? speed : 0;
  p.full = up && full;
  update_irq();
}

}  // namespace vpc
