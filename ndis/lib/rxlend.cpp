// Receive buffer lending bookkeeping (see ndis/rxlend.h).
#include <ndis/rxlend.h>

namespace ndis::rx {

void init(Lend& r, uint8_t n) {
  if (n > kMaxRing) n = kMaxRing;
  if (n == 0) n = 1;
  r.n = n;
  r.armed = n;
  r.current = 0;
  r.lent = 0;
  for (uint8_t i = 0; i < kMaxRing; ++i) r.buf[i] = i;
}

void lend(Lend& r) {
  if (r.armed == 0) return;
  r.lent |= 1u << r.buf[r.current];
  --r.armed;
  r.current = next(r, r.current);
}

int release(Lend& r, uint8_t b) {
  if (r.armed >= r.n || !is_lent(r, b)) return -1;
  uint8_t d = first_empty(r);
  r.buf[d] = b;
  r.lent &= ~(1u << b);
  ++r.armed;
  return d;
}

void reset(Lend& r) {
  if (r.armed == r.n) r.current = 0;  // each descriptor keeps the buffer it holds
}

}  // namespace ndis::rx
