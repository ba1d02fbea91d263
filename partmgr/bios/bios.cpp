// The BIOS access routines of kv/bios.h that are not assembly. Part of the
// kernel code image: the vector table through far memory, the BIOS through
// CallInt.
#include "kv/bios.h"

#include "kv/plat.h"

namespace kv {

extern "C" {

FarAddr GetVector(uint8_t n) {
  uint16_t at = uint16_t(n * 4u);
  return uint32_t(plat::far_read16(0, uint16_t(at + 2))) << 16 | plat::far_read16(0, at);
}

void SetVector(uint8_t n, FarAddr handler) {
  uint16_t at = uint16_t(n * 4u);
  uint16_t f = plat::irq_save();
  plat::far_write16(0, at, uint16_t(handler));
  plat::far_write16(0, uint16_t(at + 2), uint16_t(handler >> 16));
  plat::irq_restore(f);
}

uint8_t PushKey(uint16_t key) {
  IntRegs r{};
  r.ah = 0x05;
  r.cx = key;
  CallInt(0x16, &r, nullptr);
  return r.al;
}

uint16_t ResidentCall(uint8_t request) {
  IntRegs r{};
  r.ah = 0xD0;
  r.al = request;
  CallInt(0x13, &r, nullptr);
  return r.ax;
}

int MemCompare(const void* a, const void* b, uint16_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(a);
  const uint8_t* q = static_cast<const uint8_t*>(b);
  for (; n; --n, ++p, ++q)
    if (*p != *q) return int(*p) - int(*q);
  return 0;
}

}  // extern "C"

}  // namespace kv
