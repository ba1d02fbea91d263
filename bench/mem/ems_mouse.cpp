// EMS presence and the mouse driver stand-ins (see vpc/memory_hosts.h).
#include <cstring>

#include "vpc/memory_hosts.h"

namespace vpc {

EmsHost::EmsHost(Machine& m, Options opt) : m_(m), opt_(opt) {
  // The device header with the driver's name lies at offset 0 of the
  // segment the vector names, in the ROM area; its entry jumps to the
  // service.
  const Far stub = m_.add_iret_entry([this] { service(); });
  uint8_t room[0x30] = {};
  const Far at = m_.rom_code(room, sizeof room);
  const uint32_t base = (linear(at.seg, at.off) + 15) & ~15u;
  uint8_t hdr[0x20] = {};
  std::memcpy(hdr + 0x0A, "EMMXXXX0", 8);
  hdr[0x12] = 0xEA;  // JMP FAR stub
  hdr[0x13] = uint8_t(stub.off);
  hdr[0x14] = uint8_t(stub.off >> 8);
  hdr[0x15] = uint8_t(stub.seg);
  hdr[0x16] = uint8_t(stub.seg >> 8);
  m_.write(base, hdr, sizeof hdr);
  m_.set_vector(0x67, Far{uint16_t(base >> 4), 0x12});
}

void EmsHost::service() {
  switch (m_.ah()) {
    case 0x40: m_.set_ah(0); return;
    case 0x41: m_.set_ah(0); m_.set_bx(opt_.frame); return;
    case 0x42: m_.set_ah(0); m_.set_dx(opt_.total_pages); m_.set_bx(opt_.free_pages); return;
    case 0x46: m_.set_ax(0x0040); return;
    case 0xDE:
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
    if (m_.ax() == 0x0000 || m_.ax() == 0x0021) {
      ++resets_;
      m_.set_ax(0xFFFF);
      m_.set_bx(2);
    }
  }));
}

}  // namespace vpc
