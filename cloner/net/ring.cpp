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

uint8_t* ReceiveRing::Offer(uint16_t length) {
  Masked m;
  offered_ = 0;
  if (length > kSlotSize) {
    drops_.too_long++;
    return nullptr;
  }
  if (count_ >= kSlots) {
    drops_.full++;
    return nullptr;
  }
  offered_ = 1;
  return slot_[tail_];
}

void ReceiveRing::Commit(const uint8_t* buffer, uint16_t length) {
  Masked m;
  if (!offered_) return;
  offered_ = 0;
  uint8_t t = tail_;
  if (buffer != slot_[t] || length > kSlotSize || count_ >= kSlots) return;
  const uint8_t* f = slot_[t];
  if (length < 14 || f[12] != uint8_t(PACKET_ETHER_TYPE >> 8) || f[13] != uint8_t(PACKET_ETHER_TYPE)) {
    drops_.type++;
    return;
  }
  length_[t] = length;
  tail_ = next(t);
  count_ = uint8_t(count_ + 1);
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
    memcpy(to, slot_[h], len < size ? len : size);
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
