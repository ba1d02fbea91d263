#include "cloner/net/ring.h"

#include <rt/cstring.h>
#include <rt/io.h>

namespace cloner {

namespace {
// Interrupts masked for the life of the object; FLAGS put back after, so a
// caller that had them masked keeps them masked.
class Masked {
 public:
  Masked() : flags_(rt::save_flags()) { rt::cli(); }
  ~Masked() { rt::restore_flags(flags_); }
  Masked(const Masked&) = delete;
  Masked& operator=(const Masked&) = delete;

 private:
  uint16_t flags_;
};

inline uint8_t next(uint8_t i) { return uint8_t(i + 1 == ReceiveRing::kSlots ? 0 : i + 1); }
}  // namespace

void ReceiveRing::Clear() {
  Masked m;
  head_ = 0;
  tail_ = 0;
  count_ = 0;
  offered_ = 0;
}

void ReceiveRing::Attach(rt::FarPtr base) {
  Masked m;
  base_ = base;
  head_ = tail_ = count_ = offered_ = 0;
}

rt::FarPtr ReceiveRing::Offer(uint16_t length) {
  Masked m;
  offered_ = 0;
  if (length > kSlotSize) {
    drops_.too_long++;
    return rt::FarPtr();
  }
  if (count_ >= kSlots || base_.is_null()) {
    if (watchClients_ && length <= kScratch) {  // it may be an acknowledgement
      offered_ = 2;
      return rt::far_of(scratch_);
    }
    drops_.full++;
    return rt::FarPtr();
  }
  offered_ = 1;
  return Slot(tail_);
}

void ReceiveRing::Commit(rt::FarPtr buffer, uint16_t length) {
  Masked m;
  if (!offered_) return;
  if (offered_ == 2) {
    offered_ = 0;
    if (!(buffer == rt::far_of(scratch_)) || !CountAck(buffer, length)) drops_.full++;
    return;
  }
  offered_ = 0;
  uint8_t t = tail_;
  rt::FarPtr f = Slot(t);
  if (!(buffer == f) || length > kSlotSize || count_ >= kSlots) return;
  if (length < 14 || rt::far_read8(f + 12) != uint8_t(PACKET_ETHER_TYPE >> 8) ||
      rt::far_read8(f + 13) != uint8_t(PACKET_ETHER_TYPE)) {
    drops_.type++;
    return;
  }
  if (CountAck(f, length)) return;  // counted (or dropped) here: the slot stays free
  length_[t] = length;
  tail_ = next(t);
  count_ = uint8_t(count_ + 1);
}

void ReceiveRing::AckCount::Reset(bool watch, uint32_t seq) {
  on = watch;
  sequence = seq;
  memset(acked, 0, sizeof acked);
  pending = 0;
  head = tail = 0;
}

// An ID stays set in acked until the count is reset, so that it is counted
// only once per block.
void ReceiveRing::AckCount::Count(uint8_t id) {
  if (acked[id >> 3] >> (id & 7) & 1) return;
  acked[id >> 3] = uint8_t(acked[id >> 3] | 1u << (id & 7));
  queue[tail] = id;
  tail = uint8_t(tail + 1);
  pending = uint8_t(pending + 1);
}

uint8_t ReceiveRing::AckCount::Take() {
  if (!pending) return 0;
  uint8_t id = queue[head];
  head = uint8_t(head + 1);
  pending = uint8_t(pending - 1);
  return id;
}

// At the upcall, interrupts masked. True when the frame was a PKT_ACK taken
// by the watch.
bool ReceiveRing::CountAck(rt::FarPtr f, uint16_t length) {
  if (!watchClients_ || length < HEADER_SIZE) return false;
  PACKET_HEADER h;
  rt::far_copy_in(&h, f, sizeof h);
  if (h.wEtherType[0] != uint8_t(PACKET_ETHER_TYPE >> 8) || h.wEtherType[1] != uint8_t(PACKET_ETHER_TYPE) ||
      h.wPacketType != PKT_ACK)
    return false;
  uint8_t id = h.bClientID;
  if (h.dwEndSector != watchEnd_ || id < 1 || id > watchCount_ || !SameAddress(watchClients_[id - 1].pAddress, h.SourceAddress))
    return true;
  for (AckCount& c : watch_)
    if (c.on && c.sequence == h.dwSequence) c.Count(id);
  return true;
}

void ReceiveRing::WatchAcks(const CLIENT_INFO* clients, uint8_t count, uint32_t sequence, uint32_t rangeEnd) {
  Masked m;
  watchClients_ = clients;
  watchCount_ = count;
  watchEnd_ = rangeEnd;
  first_ = 0;
  watch_[0].Reset(clients != nullptr, sequence);
  watch_[1].Reset(false, 0);
}

void ReceiveRing::WatchNextAcks(uint32_t sequence) {
  Masked m;
  watch_[first_ ^ 1u].Reset(watchClients_ != nullptr, sequence);
}

void ReceiveRing::AdvanceAcks() {
  Masked m;
  watch_[first_].Reset(false, 0);
  first_ = uint8_t(first_ ^ 1);
}

uint8_t ReceiveRing::TakeAck() {
  Masked m;
  return watch_[first_].Take();
}

uint8_t ReceiveRing::TakeNextAck() {
  Masked m;
  return watch_[first_ ^ 1u].Take();
}

uint16_t ReceiveRing::Take(uint8_t* to, uint16_t size) {
  for (;;) {
    uint8_t h;
    {
      Masked m;
      if (count_ == 0) return 0;
      h = head_;
    }
    // The slot stays ours while it is queued: copy it with interrupts on.
    uint16_t len = length_[h];
    rt::far_copy_in(to, Slot(h), len < size ? len : size);
    {
      Masked m;
      head_ = next(h);
      count_ = uint8_t(count_ - 1);
    }
    if (len <= size && CheckFrame(to, len) == FrameCheck::kOk) return len;
    drops_.bad++;
  }
}

}  // namespace cloner
