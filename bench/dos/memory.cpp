// INT 21h memory functions: allocate, release and resize blocks of the
// memory-control-block chain (mcb.cpp), and the allocation strategy.
#include "dos_internal.h"

namespace vpc {

void Dos::Impl::allocate() {  // AH=48h
  McbChain::Result r = d.chain_->allocate(m.bx(), d.cur_psp_, strategy);
  if (r.error) {
    if (r.error == doserr::kInsufficientMemory) m.set_bx(r.value);
    fail(r.error);
  } else {
    m.set_ax(r.value);
    ok();
  }
}

void Dos::Impl::release() {  // AH=49h
  uint16_t e = d.chain_->release(uint16_t(m.get(Reg::ES)));
  if (e) fail(e);
  else ok();
}

void Dos::Impl::resize() {  // AH=4Ah
  uint16_t seg = uint16_t(m.get(Reg::ES));
  McbChain::Result r = d.chain_->resize(seg, m.bx());
  if (r.error) {
    if (r.error == doserr::kInsufficientMemory) m.set_bx(r.value);
    fail(r.error);
    return;
  }
  ok();
}

void Dos::Impl::alloc_strategy() {  // AH=58h
  switch (m.al()) {
    case 0x00: m.set_ax(strategy); ok(); return;
    case 0x01:
      if ((m.bx() & 0x3F) > 2) {
        fail(doserr::kInvalidFunction);
        return;
      }
      strategy = uint8_t(m.bx());
      ok();
      return;
    case 0x02: m.set_al(0); ok(); return;  // upper memory is not linked
    case 0x03:
      if (m.bx() == 0) ok();
      else fail(doserr::kInvalidFunction);  // there is no upper memory to link
      return;
    default: break;
  }
  unknown(0x21);
}

}  // namespace vpc
