// The DOS program's INT 13h: CallInt on vector 13h with ES and DS set to the
// data segment, where the buffers and records live.
#include "kv/disk.h"

namespace kv {

void DiskInt13(IntRegs* r, void* esBx, void* dsSi) {
  SegRegs s;
  SegRead(&s);
  s.es = s.ds;
  if (esBx) r->bx = uint16_t(uintptr_t(esBx));
  if (dsSi) r->si = uint16_t(uintptr_t(dsSi));
  CallInt(0x13, r, &s);
}

}  // namespace kv
