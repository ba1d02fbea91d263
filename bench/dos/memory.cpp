// INT 21h memory functions: allocate, release and resize blocks of the
// memory-control-block chain (mcb.cpp), the allocation strategy and the
// upper-memory link. Upper memory is a chain of its own (Dos::Options::
// umb_first); with the link on, strategy bit 6 allocates from upper memory
// only and bit 7 from upper memory first, then conventional memory.
#include "dos_internal.h"

namespace vpc {

McbChain& Dos::Impl::chain_of(uint16_t seg) {
  if (d.upper_ && seg > d.upper_->first() && seg < d.upper_->end()) return *d.upper_;
  return *d.chain_;
}

void Dos::Impl::allocate() {  // AH=48h
  const uint8_t fit = strategy & 3;
  McbChain::Result r;
  if (umb_linked && d.upper_ && (strategy & 0xC0)) {
    r = d.upper_->allocate(m.bx(), d.cur_psp_, fit);
    if (r.error == doserr::kInsufficientMemory && (strategy & 0x80)) {
      const uint16_t upper_largest = r.value;
      r = d.chain_->allocate(m.bx(), d.cur_psp_, fit);
      if (r.error == doserr::kInsufficientMemory && upper_largest > r.value) r.value = upper_largest;
    }
  } else {
    r = d.chain_->allocate(m.bx(), d.cur_psp_, fit);
  }
  if (r.error) {
    if (r.error == doserr::kInsufficientMemory) m.set_bx(r.value);
    fail(r.error);
  } else {
    m.set_ax(r.value);
    ok();
  }
}

void Dos::Impl::release() {  // AH=49h
  const uint16_t seg = uint16_t(m.get(Reg::ES));
  uint16_t e = chain_of(seg).release(seg);
  if (e) fail(e);
  else ok();
}

void Dos::Impl::resize() {  // AH=4Ah
  uint16_t seg = uint16_t(m.get(Reg::ES));
  McbChain::Result r = chain_of(seg).resize(seg, m.bx());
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
      if ((m.bx() & 0x3F) > 2 || (m.bx() & 0xC0) == 0xC0) {
        fail(doserr::kInvalidFunction);
        return;
      }
      strategy = uint8_t(m.bx());
      ok();
      return;
    case 0x02: m.set_al(umb_linked ? 1 : 0); ok(); return;
    case 0x03:
      if (m.bx() > 1 || (m.bx() == 1 && !d.upper_)) {
        fail(doserr::kInvalidFunction);  // there is no upper memory to link
        return;
      }
      umb_linked = m.bx() == 1;
      ok();
      return;
    default: break;
  }
  unknown(0x21);
}

}  // namespace vpc
