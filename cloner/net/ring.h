// The receive ring: kSlots slots of one frame each, filled by the packet
// driver's receive upcall at interrupt time and emptied in order by the
// program's message loop. The slots hold more than a disk data block's
// frames (63), so that a block that arrives while the program is busy (a
// disk write, the screen) waits here whole; they live in memory of their
// own outside the data segment (Attach), one slot every kSlotParagraphs
// paragraphs, so that each starts at offset 0 of its own segment.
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
// While the sender waits for a block's acknowledgements (WatchAcks), the
// upcall side takes every PKT_ACK frame itself instead of queuing it: one
// that names the watched sequence number (or that of the next block, when
// it is watched as well) and range end, a client ID of the
// table and that client's address is counted, any other is dropped (the
// sender would ignore it). So a burst of acknowledgements from many
// receivers needs no slots, and when the ring is full a short frame is
// still offered a scratch buffer so that an acknowledgement among them is
// not lost.
//
// Portable: the DOS build masks interrupts with CLI and puts FLAGS back; a
// host build has nothing to mask.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <rt/far.h>

#include "cloner/logic/frame.h"

namespace cloner {

class ReceiveRing {
 public:
  static constexpr uint8_t kSlots = 72;
  static constexpr uint16_t kSlotSize = RING_SLOT_SIZE;  // 1,065 bytes
  static constexpr uint16_t kSlotParagraphs = (kSlotSize + 15) / 16;  // 67
  static constexpr uint16_t kParagraphs = kSlots * kSlotParagraphs;   // the memory Attach wants

  // What was turned away, and why (for tests and the statistics screen).
  struct Drops {
    uint16_t full;     // no free slot when the driver asked
    uint16_t too_long; // longer than a slot
    uint16_t type;     // the driver handed over another EtherType
    uint16_t bad;      // refused by the frame check when taken out
  };

  ReceiveRing() : drops_{}, watchClients_(nullptr), watchCount_(0), watchEnd_(0), watch_{}, first_(0) { Clear(); }

  // The slots' memory: kParagraphs paragraphs from `base` (offset 0), or
  // null for none (every frame is then refused). Empties the ring.
  void Attach(rt::FarPtr base);

  // Discards every queued frame: head = tail = the first slot, count 0.
  void Clear();

  // The driver's first call (AX=0, CX=length): the slot the frame may be
  // copied into, or null (the driver drops the frame) when the ring is full
  // or the frame is longer than a slot.
  rt::FarPtr Offer(uint16_t length);
  // The driver's second call (AX=1, CX=length, DS:SI=the buffer): keeps the
  // frame when `buffer` is the slot just offered and it carries EtherType
  // 4258h; otherwise the slot stays free and is offered again next time.
  void Commit(rt::FarPtr buffer, uint16_t length);

  // Takes the oldest frame out into `to` (size bytes, at least kSlotSize
  // for whole frames) and answers its length as the driver delivered it;
  // 0 when the ring is empty. Frames that fail the frame check (truncated,
  // a packet index outside 1..63, an unknown kind, ...) are dropped here
  // and the next one is taken.
  uint16_t Take(uint8_t* to, uint16_t size);

  uint8_t Count() const { return count_; }

  // Acknowledgements to count at the upcall (clients: the sender's table,
  // count: the IDs in use); a null table stops and forgets what was counted.
  void WatchAcks(const CLIENT_INFO* clients, uint8_t count, uint32_t sequence, uint32_t rangeEnd);
  // One client ID counted since the last call (in arrival order, each once a block), or 0.
  uint8_t TakeAck();
  // A second count for the next block's sequence number (same clients and
  // range), started afresh; TakeNextAck takes from it; AdvanceAcks ends the
  // first count and makes the second one the first, with what it counted.
  void WatchNextAcks(uint32_t sequence);
  uint8_t TakeNextAck();
  void AdvanceAcks();
  bool AckPending() const { return watch_[0].pending != 0 || watch_[1].pending != 0; }
  const Drops& drops() const { return drops_; }

  // Slot i's buffer.
  rt::FarPtr Slot(uint8_t i) const { return base_.add_linear(uint32_t(i) * kSlotParagraphs * 16u); }

 private:
  rt::FarPtr base_;
  uint16_t length_[kSlots];
  volatile uint8_t head_, tail_, count_;
  volatile uint8_t offered_;  // between a first call and its second: 1 the tail slot, 2 the scratch buffer
  Drops drops_;
  // The acknowledgement watch.
  bool CountAck(rt::FarPtr frame, uint16_t length);
  static constexpr uint16_t kScratch = 64;  // a minimum-size frame (60 bytes) and room to spare
  uint8_t scratch_[kScratch];
  const CLIENT_INFO* volatile watchClients_;
  uint8_t watchCount_;
  uint32_t watchEnd_;
  // One count of a block's acknowledgements.
  struct AckCount {
    bool on;
    uint32_t sequence;
    uint8_t acked[32];         // client IDs counted, one bit each
    volatile uint8_t pending;  // IDs counted and not yet taken
    uint8_t queue[256];        // those IDs in the order they came (each once)
    uint8_t head, tail;
    void Reset(bool watch, uint32_t seq);
    void Count(uint8_t id);
    uint8_t Take();
  };
  AckCount watch_[2];
  uint8_t first_;  // the index of the count of the older block
};

}  // namespace cloner
