// INT 15h AH=87h block moves (see vpc/memory_hosts.h).
#include <vector>

#include "vpc/memory_hosts.h"

namespace vpc {

ExtMove::ExtMove(Machine& m) : m_(m) {
  old_ = m_.vector(0x15);
  m_.set_vector(0x15, m_.add_iret_entry([this] { service(); }));
}

void ExtMove::service() {
  if (m_.ah() != 0x87) {
    // Other INT 15h functions go on to the handler that was there before.
    m_.jump(old_);
    return;
  }
  const uint32_t gdt = (uint32_t(uint16_t(m_.get(Reg::ES))) << 4) + uint16_t(m_.get(Reg::ESI));
  // A descriptor scatters its base: bits 0-23 in bytes 2-4, bits 24-31 in byte 7.
  auto base = [&](uint32_t d) {
    return uint32_t(m_.rd8(d + 2)) | uint32_t(m_.rd8(d + 3)) << 8 | uint32_t(m_.rd8(d + 4)) << 16 |
           uint32_t(m_.rd8(d + 7)) << 24;
  };
  const uint32_t src = base(gdt + 0x10), dst = base(gdt + 0x18);
  const uint32_t n = uint32_t(m_.cx()) * 2;
  // At most 8000h words (64 KB) move. The 64-bit sums keep a base near 4 GB from wrapping past the
  // size test.
  if (m_.cx() > 0x8000 || uint64_t(src) + n > m_.mem_size() || uint64_t(dst) + n > m_.mem_size()) {
    m_.set_ah(0x02);
    m_.set_cf(true);
    return;
  }
  // Reading everything before writing keeps overlapping ranges correct.
  std::vector<uint8_t> buf(n);
  m_.read(src, buf.data(), n);
  m_.write(dst, buf.data(), n);
  ++moves_;
  m_.set_ah(0);
  m_.set_cf(false);
}

}  // namespace vpc
