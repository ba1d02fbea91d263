// The line's previous owner: is its handler in resident memory? (see
// ndis/irq.h). Portable: walks the memory-block chain through far reads.
#include <ndis/irq.h>
#include <rt/far.h>

namespace ndis::irq {

void set_geometry(Hook& h, uint8_t irq) {
  if (irq == 2) irq = 9;
  h.irq = irq;
  h.maskPort = irq < 8 ? 0x21 : 0xA1;
  h.maskBit = uint8_t(1u << (irq & 7));
  h.vector = irq < 8 ? uint8_t(irq + 8) : uint8_t(irq - 8 + 0x70);
}

bool vector_in_resident_memory(uint16_t firstMcb, FarAddr vector) {
  const uint32_t para = uint32_t(vector.seg) + vector.off / 16;
  uint32_t seg = firstMcb;
  for (unsigned n = 0; n < 4096 && seg < 0x10000; ++n) {
    rt::FarPtr m(uint16_t(seg), 0);
    const uint8_t sig = rt::far_read8(m);
    if (sig != 'M' && sig != 'Z') return false;
    const uint16_t owner = rt::far_read16(m + 1);
    const uint32_t size = rt::far_read16(m + 3);
    if (para >= seg && para <= seg + size) {
      if (sig == 'Z') return false;
      return owner == seg + 1 || owner == 8;
    }
    if (sig == 'Z') return false;
    seg += size + 1;
  }
  return false;
}

}  // namespace ndis::irq
