// The multicast list of a MAC's tables (common::MCastBuf<N>, which
// MscMCp points to) as the Add- and DeleteMulticastAddress requests keep
// it: finding an address, adding one, taking one out. An entry holds the
// 6-byte address and zeros in its other 10 bytes; the entries past McbCnt
// are all zeros. What a driver checks before (a group address, a full
// list, one already listed) and the codes it answers are its own.
//
//   if (ndis::mcast::find(t.mcb, addr) >= 0) return INVALID_PARAMETER;
//   ndis::mcast::append(t.mcb, addr);           // room checked before
//   ndis::mcast::remove_at(t.mcb, uint16_t(i));  // the rest keep their order
//
// ndis::mcast::change is the two requests whole, for the drivers whose
// checks run in its order.
#pragma once
#include <stdint.h>

#include <common/ndis.h>

namespace ndis::mcast {

// The index of the 6-byte address a in the list, -1 when it is not there.
// (16-bit counters and answer: in the DOS build they need no operand-size
// prefix.)
template <uint16_t N>
int16_t find(const common::MCastBuf<N>& b, const uint8_t* a) {
  const common::MCastEntry* e = b.McbAddrs;
  for (uint16_t i = 0; i < b.McbCnt; ++i, ++e) {
    uint16_t k = 0;
    while (e->Addr[k] == a[k])
      if (++k == 6) return int16_t(i);
  }
  return -1;
}

// a as the entry after the last (the caller has checked that there is room).
template <uint16_t N>
void append(common::MCastBuf<N>& b, const uint8_t* a) {
  uint8_t* e = b.McbAddrs[b.McbCnt].Addr;
  for (int k = 0; k < 16; ++k) e[k] = k < 6 ? a[k] : 0;
  ++b.McbCnt;
}

// Entry i out: the later entries move up one, the freed last entry is
// zeroed.
template <uint16_t N>
void remove_at(common::MCastBuf<N>& b, uint16_t i) {
  for (uint16_t k = i; k + 1 < b.McbCnt; ++k) b.McbAddrs[k] = b.McbAddrs[k + 1];
  --b.McbCnt;
  b.McbAddrs[b.McbCnt] = common::MCastEntry{};
}

// Entry i out, the last entry taking its place (the order is not kept);
// the freed last entry is zeroed.
template <uint16_t N>
void remove_at_moving_last(common::MCastBuf<N>& b, uint16_t i) {
  uint16_t last = uint16_t(b.McbCnt - 1);
  b.McbAddrs[i] = b.McbAddrs[last];
  b.McbAddrs[last] = common::MCastEntry{};
  b.McbCnt = last;
}

// How an entry taken out leaves the others: in their order, or with the
// last one in its place.
enum class Order : uint8_t { Kept, LastMoves };

// AddMulticastAddress or DeleteMulticastAddress (opcode) of the
// address a. Add: a full list (McbCnt at McbMax) answers INVALID_FUNCTION,
// an individual address or one already listed INVALID_PARAMETER, in that
// order. Delete: an address not listed answers INVALID_PARAMETER. After a
// change, program() sets the chip's filter from the list, and the answer
// is SUCCESS.
template <uint16_t N, class Program>
uint16_t change(common::MCastBuf<N>& b, uint16_t opcode, const uint8_t* a, Order order, Program program) {
  if (opcode == common::GeneralRequestOp::AddMulticastAddress) {
    if (b.McbCnt >= b.McbMax) return common::INVALID_FUNCTION;
    if (!(a[0] & 1) || find(b, a) >= 0) return common::INVALID_PARAMETER;
    append(b, a);
  } else {
    int i = find(b, a);
    if (i < 0) return common::INVALID_PARAMETER;
    if (order == Order::Kept)
      remove_at(b, uint16_t(i));
    else
      remove_at_moving_last(b, uint16_t(i));
  }
  program();
  return common::SUCCESS;
}

}  // namespace ndis::mcast
