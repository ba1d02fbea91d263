// The clause 22 PHY of the kit chip models and its management-frame decoder.
#include "vpc/miiphy.h"

#include <algorithm>

namespace vpc {
namespace {

enum : unsigned {
  R_CONTROL = 0, R_STATUS = 1, R_ID1 = 2, R_ID2 = 3, R_ADVERTISE = 4, R_PARTNER = 5, R_EXPANSION = 6,
  R_GIG_CONTROL = 9, R_GIG_STATUS = 10, R_EXT_STATUS = 15, R_SPEC17 = 17, R_SPEC18 = 18,
};
// R_CONTROL
constexpr uint16_t BMCR_RESET = 0x8000, BMCR_SPEED100 = 0x2000, BMCR_AUTONEG = 0x1000, BMCR_POWER_DOWN = 0x0800,
                   BMCR_RESTART = 0x0200, BMCR_FULL = 0x0100, BMCR_SPEED1000 = 0x0040;
// R_STATUS: 100 full, 100 half, 10 full, 10 half, extended status (gigabit PHYs), can autonegotiate,
// extended registers; then the state bits.
constexpr uint16_t BMSR_100F = 0x4000, BMSR_100H = 0x2000, BMSR_10F = 0x1000, BMSR_10H = 0x0800,
                   BMSR_EXT_STATUS = 0x0100, BMSR_CAN_AN = 0x0008, BMSR_EXTENDED = 0x0001;
constexpr uint16_t BMSR_AN_DONE = 0x0020, BMSR_LINK = 0x0004;
// R_ADVERTISE and R_PARTNER
constexpr uint16_t ADV_CSMA = 0x0001, ADV_10H = 0x0020, ADV_10F = 0x0040, ADV_100H = 0x0080, ADV_100F = 0x0100,
                   ADV_PAUSE = 0x0400, ADV_ACK = 0x4000;
constexpr uint16_t ANER_PARTNER_AN = 0x0001;  // R_EXPANSION: the partner negotiates
// R_GIG_CONTROL and R_GIG_STATUS
constexpr uint16_t GIG_1000H = 0x0100, GIG_1000F = 0x0200;
constexpr uint16_t GSTAT_OK = 0x7000, GSTAT_PARTNER_F = 0x0800, GSTAT_PARTNER_H = 0x0400;
constexpr uint16_t ESTAT_1000 = 0x3000;  // R_EXT_STATUS: 1000BASE-T full and half
// Speed-and-duplex status registers (MiiPhy::Status).
constexpr uint16_t S17_1000 = 0x8000, S17_100 = 0x4000, S17_FULL = 0x2000, S17_RESOLVED = 0x0800, S17_LINK = 0x0400;
constexpr uint16_t S17B_1000 = 0xC000, S17B_100 = 0x8000, S17B_FULL = 0x0200;
constexpr uint16_t S18A_100 = 0x0080, S18A_FULL = 0x0040;
constexpr uint16_t S18B_100 = 0x0400, S18B_FULL = 0x0800;
// Management frame: opcodes after the start bits, and the frame's length in rising edges.
constexpr unsigned OP_READ = 2, OP_WRITE = 1, kPreamble = 32, kHeaderEdges = 14, kFrameEdges = 32;

}  // namespace

MiiPhy::MiiPhy(const Options& o) : opt_(o), cable_(o.cable), partner_(o.partner) {
  reset();
  link_low_ = false;
}

void MiiPhy::reset() {
  std::fill(std::begin(r_), std::end(r_), uint16_t(0));
  r_[R_CONTROL] = BMCR_AUTONEG | (opt_.gigabit ? BMCR_FULL | BMCR_SPEED1000 : BMCR_FULL | BMCR_SPEED100);
  r_[R_ADVERTISE] = ADV_CSMA | ADV_10H | ADV_10F | ADV_100H | ADV_100F;
  r_[R_GIG_CONTROL] = opt_.gigabit ? GIG_1000H | GIG_1000F : 0;
  update();
}

void MiiPhy::set_link(bool up, unsigned partner) {
  cable_ = up;
  partner_ = partner;
  update();
}

uint16_t MiiPhy::read(unsigned reg) {
  reg &= 31;
  const bool an = r_[R_CONTROL] & BMCR_AUTONEG;
  switch (reg) {
    case R_STATUS: {
      uint16_t v = uint16_t(BMSR_100F | BMSR_100H | BMSR_10F | BMSR_10H | BMSR_CAN_AN | BMSR_EXTENDED |
                            (opt_.gigabit ? BMSR_EXT_STATUS : 0));
      if (link_ && an) v |= BMSR_AN_DONE;
      if (link_ && !link_low_) v |= BMSR_LINK;
      link_low_ = false;  // latched low: the next read shows the present state
      return v;
    }
    case R_ID1: return opt_.id1;
    case R_ID2: return opt_.id2;
    case R_PARTNER: {
      if (!link_ || !an) return 0;
      return uint16_t(ADV_ACK | ADV_PAUSE | ADV_CSMA | (partner_ & A10H ? ADV_10H : 0) |
                      (partner_ & A10F ? ADV_10F : 0) | (partner_ & A100H ? ADV_100H : 0) |
                      (partner_ & A100F ? ADV_100F : 0));
    }
    case R_EXPANSION: return link_ && an ? ANER_PARTNER_AN : 0;
    case R_GIG_CONTROL: return opt_.gigabit ? r_[reg] : 0;
    case R_GIG_STATUS:
      if (!opt_.gigabit || !link_ || !an) return 0;
      return uint16_t(GSTAT_OK | (partner_ & A1000F ? GSTAT_PARTNER_F : 0) | (partner_ & A1000H ? GSTAT_PARTNER_H : 0));
    case R_EXT_STATUS: return opt_.gigabit ? ESTAT_1000 : 0;
    default: break;
  }
  if (reg == R_SPEC17 && (opt_.status == Status::Reg17 || opt_.status == Status::Reg17B)) {
    if (!link_) return 0;
    if (opt_.status == Status::Reg17)
      return uint16_t((speed_ == 1000 ? S17_1000 : speed_ == 100 ? S17_100 : 0) | (full_ ? S17_FULL : 0) |
                      S17_RESOLVED | S17_LINK);
    return uint16_t((speed_ == 1000 ? S17B_1000 : speed_ == 100 ? S17B_100 : 0) | (full_ ? S17B_FULL : 0));
  }
  if (reg == R_SPEC18 && (opt_.status == Status::Reg18A || opt_.status == Status::Reg18B)) {
    if (!link_) return 0;
    if (opt_.status == Status::Reg18A) return uint16_t((speed_ == 100 ? S18A_100 : 0) | (full_ ? S18A_FULL : 0));
    return uint16_t((speed_ == 100 ? S18B_100 : 0) | (full_ ? S18B_FULL : 0));
  }
  return r_[reg];  // control, advertisement and the PHY's own registers hold what was written
}

void MiiPhy::write(unsigned reg, uint16_t v) {
  reg &= 31;
  switch (reg) {
    case R_CONTROL:
      if (v & BMCR_RESET) reset();  // the other bits written with the reset take effect after it
      r_[R_CONTROL] = uint16_t(v & ~(BMCR_RESET | BMCR_RESTART));  // both clear themselves at once
      break;
    case R_STATUS: case R_ID1: case R_ID2: case R_PARTNER: case R_EXPANSION: case R_GIG_STATUS: case R_EXT_STATUS:
      return;  // read only
    default: r_[reg] = v; break;
  }
  update();
}

// The link: up when a cable is in, the PHY is powered and both ends share a
// mode (the best one, when negotiating; the forced one otherwise).
void MiiPhy::update() {
  bool up = false, full = false;
  unsigned speed = 0;
  const uint16_t ctl = r_[R_CONTROL], adv = r_[R_ADVERTISE], gig = opt_.gigabit ? r_[R_GIG_CONTROL] : 0;
  if (cable_ && !(ctl & BMCR_POWER_DOWN)) {
    if (ctl & BMCR_AUTONEG) {
      unsigned ours = (adv & ADV_10H ? A10H : 0) | (adv & ADV_10F ? A10F : 0) | (adv & ADV_100H ? A100H : 0) |
                      (adv & ADV_100F ? A100F : 0) | (gig & GIG_1000H ? A1000H : 0) | (gig & GIG_1000F ? A1000F : 0);
      static const struct { unsigned a, speed; bool full; } order[] = {
          {A1000F, 1000, true}, {A1000H, 1000, false}, {A100F, 100, true},
          {A100H, 100, false},  {A10F, 10, true},      {A10H, 10, false}};
      for (auto& o : order)
        if (ours & partner_ & o.a) {
          up = true, speed = o.speed, full = o.full;
          break;
        }
    } else {
      speed = (ctl & BMCR_SPEED1000) && opt_.gigabit ? 1000 : (ctl & BMCR_SPEED100) ? 100 : 10;
      full = ctl & BMCR_FULL;
      unsigned need = speed == 1000 ? (full ? A1000F : A1000H) : speed == 100 ? (full ? A100F : A100H)
                                                                             : (full ? A10F : A10H);
      up = partner_ & need;
    }
  }
  bool changed = up != link_ || (up && (speed != speed_ || full != full_));
  if (link_ && !up) link_low_ = true;
  link_ = up;
  speed_ = up ? speed : 0;
  full_ = up && full;
  if (changed && on_link_change) on_link_change();
}

int MiiPhy::clock(int mdio) {
  const unsigned bit = mdio ? 1 : 0;
  if (!in_frame_) {
    if (bit) {
      ++ones_;
    } else {
      in_frame_ = ones_ >= kPreamble;  // the first start bit, after a full preamble
      bits_ = 1;
      shift_ = 0;
      reading_ = false;
      ones_ = 0;
    }
    return out_;
  }
  ++bits_;
  if (bits_ <= kHeaderEdges) {
    shift_ = shift_ << 1 | bit;
    if (bits_ == kHeaderEdges) {
      // shift_: second start bit, opcode (2), PHY address (5), register (5)
      unsigned start = shift_ >> 12 & 1, op = shift_ >> 10 & 3, addr = shift_ >> 5 & 31, reg = shift_ & 31;
      if (start != 1 || (op != OP_READ && op != OP_WRITE)) {
        in_frame_ = false;  // not a frame: wait for the next preamble
        return out_;
      }
      reading_ = op == OP_READ;
      shift_ = addr << 5 | reg;
      if (reading_ && addr == opt_.address) {
        rdata_ = read(reg);
        ++frames_read;
      }
    }
    return out_;
  }
  const unsigned addr = shift_ >> 5 & 31, reg = shift_ & 31;
  const bool ours = addr == opt_.address;
  if (reading_) {
    if (bits_ == kHeaderEdges + 1) out_ = ours ? 0 : -1;                   // the turn-around's 0
    else if (bits_ < kFrameEdges) out_ = ours ? int(rdata_ >> (kFrameEdges - 1 - bits_) & 1) : -1;  // data, 15 first
    else out_ = -1;
  } else if (bits_ > kHeaderEdges + 2) {
    rdata_ = uint16_t(rdata_ << 1 | bit);
    if (bits_ == kFrameEdges && ours) {
      write(reg, rdata_);
      ++frames_written;
    }
  }
  if (bits_ >= kFrameEdges) {
    in_frame_ = false;
    out_ = -1;
    ones_ = 0;
  }
  return out_;
}

}  // namespace vpc
