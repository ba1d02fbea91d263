// The receive ring's lending rules: which descriptor holds which receive
// buffer, which buffers a protocol holds after answering ReceiveChain with
// WAIT_FOR_RELEASE, and where a buffer goes when it is re-armed or comes
// back with ReceiveRelease. The bookkeeping is by index only; the chip
// layer keeps its own descriptor format and does what the answers say
// (attach buffer b to descriptor d and hand d to the chip).
//
// The ring has n descriptors and n buffers (buffer b at a fixed place).
// From `current` on, `armed` descriptors hold a buffer and belong to the
// chip (the first of them may already be complete, waiting to be
// examined); the n - armed descriptors after them are empty: they gave
// their buffer to the protocol, or passed it on, and are not re-armed. So
// the empty run always lies behind the chip-owned run in ring order and
// begins at first_empty() = (current + armed) mod n.
//
// Receive path, for the descriptor at `current` once the chip completed it:
//   if (bad frame or no ReceiveChain)      d = rearm(r);  -> arm d with buf[d]
//   else if (answer == WAIT_FOR_RELEASE)   lend(r);       -> nothing to arm
//   else                                   d = rearm(r);  -> arm d with buf[d]
// ReceiveRelease of buffer b:
//   d = release(r, b);  d < 0: nothing changes (b is not lent); else arm d
//   with buf[d] (== b).
//
// The driver indicates with ReceiveChain only while chain_allowed(): more
// than kChainReserve descriptors stay armed besides the one being examined
// (which is counted in `armed` until lend or rearm). So at most
// n - kChainReserve - 1 buffers are ever lent (13 of 20, 5 of 12), and the
// chip always keeps kChainReserve + 1 buffers to receive into.
#pragma once
#include <stdint.h>

namespace ndis::rx {

constexpr uint8_t kMaxRing = 32;
constexpr uint8_t kChainReserve = 6;  // at this many armed or fewer: ReceiveLookahead

struct Lend {
  uint8_t n;              // descriptors (and buffers) in the ring, 1..kMaxRing
  uint8_t armed;          // descriptors with a buffer, owned by the chip
  uint8_t current;        // the next descriptor the receive path examines
  uint8_t buf[kMaxRing];  // the buffer each descriptor holds (armed ones)
  uint32_t lent;          // bit b: buffer b is with the protocol
};

// All n descriptors armed, descriptor i with buffer i, current 0.
void init(Lend& r, uint8_t n);

inline uint8_t next(const Lend& r, uint8_t d) { return uint8_t(d + 1 == r.n ? 0 : d + 1); }
// The oldest empty descriptor; meaningful only while armed < n.
inline uint8_t first_empty(const Lend& r) {
  unsigned e = unsigned(r.current) + r.armed;
  return uint8_t(e >= r.n ? e - r.n : e);
}
inline bool chain_allowed(const Lend& r) { return r.armed > kChainReserve + 1; }
inline bool is_lent(const Lend& r, uint8_t b) { return b < r.n && (r.lent >> b & 1u); }
inline uint8_t lent_count(const Lend& r) { return uint8_t(r.n - r.armed); }

// The frame at `current` keeps its buffer in the ring: answers the
// descriptor to arm with it (current itself while the ring is full; else
// the first empty one, and current becomes the newest empty one); current
// moves on, armed stays. Inline: every received frame that is not lent
// takes this path.
inline uint8_t rearm(Lend& r) {
  uint8_t d = r.current;
  if (r.armed < r.n) {
    d = first_empty(r);
    r.buf[d] = r.buf[r.current];
  }
  r.current = next(r, r.current);
  return d;
}

// The protocol keeps the buffer of the frame at `current`: it is marked
// lent, current moves on and armed drops by one. Nothing is armed.
void lend(Lend& r);

// Buffer b comes back: answers the descriptor to arm with it (the first
// empty one) and raises armed; answers -1 and changes nothing when b is
// not a buffer now lent (never lent, released already, or out of range).
int release(Lend& r, uint8_t b);

// The receive ring is reset: with every descriptor armed the ring starts
// again at descriptor 0; with buffers lent it keeps current, the empty run
// and the lent buffers as they are. The chip layer then re-arms the armed
// descriptors from current on (armed of them, in ring order).
void reset(Lend& r);

}  // namespace ndis::rx
