// The receive ring: sixteen slots of one frame each, filled by the packet
// driver's receive upcall at interrupt time and emptied in order by the
// program's message loop.
//
// The upcall side (Offer, Commit) is the only writer of the tail and the
// only one that raises the count; the program side (Take, Clear) is the only
// writer of the head and the only one that lowers it. The program side
// changes head and count with interrupts masked; the upcall runs with them
// masked as well (the driver calls it from its interrupt handler, and Offer
// and Commit mask them again in case a driver does not). A queued frame's
// slot is never offered, because the tail meets the head only when the ring
// is empty or full, and a full ring offers nothing.
//
// Portable: the DOS build masks interrupts with CLI and puts FLAGS back; a
// host build has nothing to mask.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cloner/logic/frame.h"

namespace cloner {

class ReceiveRing {
 public:
  static constexpr uint8_t kSlots = 16;
  static constexpr uint16_t kSlotSize = RING_SLOT_SIZE;  // 1,065 bytes

  // What was turned away, and why (for tests and the statistics screen).
  struct Drops {
    uint16_t full;     // no free slot when the driver asked
    uint16_t too_long; // longer than a slot
    uint16_t type;     // the driver handed over another EtherType
    uint16_t bad;      // refused by the frame check when taken out
  };

  ReceiveRing() : drops_{} { Clear(); }

  // Discards every queued frame: head = tail = the first slot, count 0.
  void Clear();

  // The driver's first call (AX=0, CX=length): the slot the frame may be
  // copied into, or null (the driver drops the frame) when the ring is full
  // or the frame is longer than a slot.
  uint8_t* Offer(uint16_t length);
  // The driver's second call (AX=1, CX=length, DS:SI=the buffer): keeps the
  // frame when `buffer` is the slot just offered and it carries EtherType
  // 4258h; otherwise the slot stays free and is offered again next time.
  void Commit(const uint8_t* buffer, uint16_t length);

  // Takes the oldest frame out into `to` (size bytes, at least kSlotSize
  // for whole frames) and answers its length as the driver delivered it;
  // 0 when the ring is empty. Frames that fail the frame check (truncated,
  // a packet index outside 1..63, an unknown kind, ...) are dropped here
  // and the next one is taken.
  uint16_t Take(uint8_t* to, uint16_t size);

  uint8_t Count() const { return count_; }
  const Drops& drops() const { return drops_; }

  // Slot i's buffer (tests).
  const uint8_t* slot(uint8_t i) const { return slot_[i]; }

 private:
  uint8_t slot_[kSlots][kSlotSize];
  uint16_t length_[kSlots];
  volatile uint8_t head_, tail_, count_;
  volatile uint8_t offered_;  // 1 between a first call that got the tail slot and its second call
  Drops drops_;
};

}  // namespace cloner
