// Classes of a frame's destination address, as a driver's receive filter
// and its loop-back decision for sent frames tell them apart: broadcast,
// another group (multicast) address, or one station's own address.
#pragma once
#include <stdint.h>

namespace ndis::macaddr {

// A group address has the individual/group bit (bit 0 of the first byte)
// set: every multicast address, and the all-ones broadcast.
inline bool is_group(const uint8_t* a) { return (a[0] & 0x01) != 0; }

// The broadcast addresses: all ones (FF FF FF FF FF FF), or the token-ring
// broadcast functional address C0 00 FF FF FF FF.
inline bool is_broadcast(const uint8_t* a) {
  for (int i = 2; i < 6; ++i)
    if (a[i] != 0xFF) return false;
  return (a[0] == 0xFF && a[1] == 0xFF) || (a[0] == 0xC0 && a[1] == 0x00);
}

}  // namespace ndis::macaddr
