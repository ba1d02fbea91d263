// EMS presence and the mouse driver stand-ins (see vpc/memory_hosts.h).
#include <algorithm>
#include <cstring>

#include "vpc/memory_hosts.h"

namespace vpc {

EmsHost::EmsHost(Machine& m, Options opt) : m_(m), opt_(opt) {
  // The device header with the driver's name lies at offset 0 of the
  // segment the vector names, in the ROM area; its entry jumps to the
  // service.
  const Far stub = m_.add_iret_entry([this] { service(); });
  // 48 bytes leave room to round the 32-byte header up to a paragraph: at worst 15 bytes are
  // skipped and 47 used.
  uint8_t room[0x30] = {};
  const Far at = m_.rom_code(room, sizeof room);
  const uint32_t base = (linear(at.seg, at.off) + 15) & ~15u;
  uint8_t hdr[0x20] = {};
  // A device header keeps its name at offset 0Ah; programs test for EMS by comparing these eight
  // bytes in the vector's segment.
  std::memcpy(hdr + 0x0A, "EMMXXXX0", 8);
  hdr[0x12] = 0xEA;  // JMP FAR stub
  hdr[0x13] = uint8_t(stub.off);
  hdr[0x14] = uint8_t(stub.off >> 8);
  hdr[0x15] = uint8_t(stub.seg);
  hdr[0x16] = uint8_t(stub.seg >> 8);
  m_.write(base, hdr, sizeof hdr);
  // Offset 12h is the far jump in the header. The segment is base / 16, so the header sits at
  // offset 0 only because base was rounded to 16.
  m_.set_vector(0x67, Far{uint16_t(base >> 4), 0x12});
}

void EmsHost::service() {
  switch (m_.ah()) {
    case 0x40: m_.set_ah(0); return;
    case 0x41: m_.set_ah(0); m_.set_bx(opt_.frame); return;
    case 0x42: m_.set_ah(0); m_.set_dx(opt_.total_pages); m_.set_bx(opt_.free_pages); return;
    // One write gives both results: AH = 0 for success and AL = 40h, version 4.0 in BCD.
    case 0x46: m_.set_ax(0x0040); return;
    case 0xDE:
      // With VCPI off, or for another subfunction in AL, control leaves the switch and the caller
      // gets 84h like any unknown function.
      if (opt_.vcpi && m_.al() == 0x00) {
        m_.set_ax(0x0000);
        m_.set_bx(0x0100);
        return;
      }
      break;
    default: break;
  }
  m_.set_ah(0x84);
}

MouseHost::MouseHost(Machine& m) : m_(m) {
  m_.set_vector(0x33, m_.add_iret_entry([this] {
    switch (m_.ax()) {
      case 0x0000:
      case 0x0021:
        ++resets_;
        mask_ = 0;
        shown_ = -1;
        min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 199;
        // Segment 0 means that no routine is installed; move() tests for it.
        routine_ = Far{0, 0};
        m_.set_ax(0xFFFF);
        m_.set_bx(2);
        return;
      case 0x0001:
        // Hides nest but shows stop at 0: after a reset (-1) and one hide (-2), two shows are
        // needed to reach 0.
        if (shown_ < 0) ++shown_;
        return;
      case 0x0002:
        --shown_;
        return;
      case 0x0003:
        m_.set_bx(buttons_);
        m_.set_cx(x_);
        m_.set_dx(y_);
        return;
      case 0x0004:
        x_ = m_.cx();
        y_ = m_.dx();
        clamp();
        return;
      case 0x0007:
      case 0x0008: {
        // Either order of the bounds; the position is kept inside.
        const uint16_t lo = std::min(m_.cx(), m_.dx()), hi = std::max(m_.cx(), m_.dx());
        if (m_.ax() == 0x0007) min_x_ = lo, max_x_ = hi;
        else min_y_ = lo, max_y_ = hi;
        clamp();
        return;
      }
      case 0x000C:
        mask_ = m_.cx();
        routine_ = Far{uint16_t(m_.get(Reg::ES)), m_.dx()};
        return;
      default:
        return;
    }
  }));
}

// std::clamp needs min <= max. The reset ranges and the sorted bounds of functions 7 and 8 keep
// that true.
void MouseHost::clamp() {
  x_ = std::clamp(x_, min_x_, max_x_);
  y_ = std::clamp(y_, min_y_, max_y_);
}

Stop MouseHost::move(uint16_t x, uint16_t y, uint16_t buttons) {
  x = std::clamp(x, min_x_, max_x_);
  y = std::clamp(y, min_y_, max_y_);
  // Bit 0 reports movement and bit 1 a button change, press or release alike. The comparison
  // follows clamping, so pushing against an edge is no movement.
  const uint16_t cond = uint16_t(((x != x_ || y != y_) ? 1 : 0) | (buttons != buttons_ ? 2 : 0));
  const uint16_t dx = uint16_t(x - x_), dy = uint16_t(y - y_);
  // Stored before the routine runs, so a call to function 3 from inside it reads the new state.
  x_ = x, y_ = y, buttons_ = buttons;
  if (!(mask_ & cond) || !routine_.seg) return Stop::Returned;
  m_.set_ax(cond);
  m_.set_bx(buttons);
  m_.set_cx(x);
  m_.set_dx(y);
  m_.set(Reg::ESI, dx);
  m_.set(Reg::EDI, dy);
  return m_.call_far(routine_);
}

}  // namespace vpc
