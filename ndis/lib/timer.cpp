// The timer hook (see ndis/timer.h).
#include <ndis/config.h>
#include <ndis/timer.h>
#include <rt/dos.h>
#include <rt/far.h>
#include <rt/io.h>
#include <rt/regs.h>

namespace ndis::timer {

NDIS_INIT_ONLY void hook(Hook& h, uint8_t vector, common::FarAddr handler) {
  // Interrupts stay off until h is filled and the vector set, so no tick enters the handler
  // without h.prev.
  const uint16_t flags = rt::save_flags();
  rt::cli();
  rt::FarPtr prev = rt::dos::get_vector(vector);
  h.prev = common::FarAddr::of(prev.seg, prev.off);
  h.vector = vector;
  h.busy = 0;
  rt::dos::set_vector(vector, rt::FarPtr(handler.seg, handler.off));
  rt::restore_flags(flags);
}

void tick(Hook& h, void (*work)()) {
  rt::Regs r;
  rt::call_handler(h.prev.to_u32(), r);
  // The previous handler may return with interrupts on; a nested tick must not slip between
  // testing and setting busy.
  rt::cli();
  if (h.busy) return;
  h.busy = 1;
  work();
  rt::cli();
  h.busy = 0;
}

}  // namespace ndis::timer
