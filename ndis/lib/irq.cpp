// Hooking and unhooking an adapter's interrupt line (see ndis/irq.h).
#include <ndis/irq.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/io.h>

namespace ndis::irq {

namespace {
// Takes over an adapter's interrupt vector and mask bit and gives them back. hook fills the Hook
// that unhook relies on, and both run with interrupts off so that none arrives half way.
rt::FarPtr to_far(FarAddr a) { return rt::FarPtr(a.seg, a.off); }
FarAddr to_addr(rt::FarPtr p) { return FarAddr::of(p.seg, p.off); }
}  // namespace

uint16_t first_mcb() {
  rt::FarPtr lol = rt::dos::list_of_lists();
  return rt::far_read16(rt::FarPtr(lol.seg, uint16_t(lol.off - 2)));
}

void hook(Hook& h, uint8_t irq, FarAddr handler, bool ownerTest) {
  const uint16_t flags = rt::save_flags();
  rt::cli();
  set_geometry(h, irq);
  h.shared = 0;
  // A mask bit that is already 0 means someone uses the line; it must be read before the line is
  // opened below.
  if (h.irq != 9 && !(rt::inb(h.maskPort) & h.maskBit)) h.shared = 1;
  h.prev = to_addr(rt::dos::get_vector(h.vector));
  rt::dos::set_vector(h.vector, to_far(handler));
  if (h.irq >= 8) rt::outb(0x21, uint8_t(rt::inb(0x21) & ~0x04));
  rt::outb(h.maskPort, uint8_t(rt::inb(h.maskPort) & ~h.maskBit));
  if (ownerTest && h.shared && !vector_in_resident_memory(first_mcb(), h.prev)) h.shared = 0;
  rt::restore_flags(flags);
}

bool unhook(Hook& h, FarAddr handler, void (*stop)()) {
  const uint16_t flags = rt::save_flags();
  rt::cli();
  // If a later program took the vector, restoring the old one would cut it off, so nothing is
  // touched.
  bool ours = h.irq != 0xFF && to_addr(rt::dos::get_vector(h.vector)) == handler;
  if (ours) {
    if (stop) stop();
    if (!h.shared && h.irq != 9) rt::outb(h.maskPort, uint8_t(rt::inb(h.maskPort) | h.maskBit));
    rt::dos::set_vector(h.vector, to_far(h.prev));
  }
  rt::restore_flags(flags);
  return ours;
}

}  // namespace ndis::irq
