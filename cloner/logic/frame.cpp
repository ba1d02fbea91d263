/*
 * Prepares outgoing frames and checks incoming ones, with helpers for addresses, the range table
 * and the tick clock. A new send buffer starts zeroed, with both addresses set to broadcast and
 * the constant header fields filled in. The frame check goes from the total length to the type,
 * the payload length and then the rules of the packet kind, so the header is read only once the
 * frame is known to hold one.
 */
#include "frame.h"

#include <rt/cstring.h>

namespace cloner {

const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

uint8_t RangeCount(const RANGE_TABLE& t) {
  // The limit is tested first, so a full table stops at 24 without reading past its last record.
  uint8_t n = 0;
  while (n < RANGE_LIMIT && t.rec[n].PartitionEndSector != 0) n++;
  return n;
}

bool SameAddress(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, 6) == 0; }
bool IsBroadcast(const uint8_t* a) { return SameAddress(a, kBroadcast); }

void FormatNetAddress(const uint8_t* address, char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 6; i++) {
    *text++ = kHex[address[i] >> 4];
    *text++ = kHex[address[i] & 15];
    if (i < 5) *text++ = '-';
  }
  *text = 0;
}

SendBuffer::SendBuffer() {
  memset(&p_, 0, sizeof p_);
  Copy6(p_.h.DestAddress, kBroadcast);
  Copy6(p_.h.SourceAddress, kBroadcast);
  p_.h.wEtherType[0] = p_.h.wProtocolTag[0] = uint8_t(PACKET_ETHER_TYPE >> 8);
  p_.h.wEtherType[1] = p_.h.wProtocolTag[1] = uint8_t(PACKET_ETHER_TYPE);
  p_.h.wPacketsPerBlock = PACKETS_PER_BLOCK;
}

void SendBuffer::Copy6(uint8_t* d, const uint8_t* s) { memcpy(d, s, 6); }

FrameCheck CheckFrame(const void* frame, uint16_t length) {
  if (length > RING_SLOT_SIZE) return FrameCheck::kTooLong;
  if (length < HEADER_SIZE) return FrameCheck::kTooShort;
  PACKET_HEADER hd;
  memcpy(&hd, frame, sizeof hd);
  const PACKET_HEADER* h = &hd;
  if (h->wEtherType[0] != uint8_t(PACKET_ETHER_TYPE >> 8) || h->wEtherType[1] != uint8_t(PACKET_ETHER_TYPE))
    return FrameCheck::kWrongType;
  uint16_t data = h->wDataLength;
  // The short-frame test above keeps the difference from going negative.
  if (data > PACKET_DATA_SIZE || length - HEADER_SIZE < data) return FrameCheck::kTruncated;
  switch (h->wPacketType) {
    case PKT_DATA:
      // A data packet is either empty or full; its index is then checked by the same test as a
      // resend request's.
      if (data != 0 && data != PACKET_DATA_SIZE) return FrameCheck::kBadLength;
      [[fallthrough]];
    case PKT_RESEND:
      if (h->wPacketIndex < 1 || h->wPacketIndex > PACKETS_PER_BLOCK) return FrameCheck::kBadIndex;
      return FrameCheck::kOk;
    case PKT_AGREE:
      return data == AGREE_DATA_LENGTH ? FrameCheck::kOk : FrameCheck::kBadLength;
    case PKT_POLL:
    case PKT_LOGIN:
    case PKT_LOGOUT:
    case PKT_ACK:
    case PKT_LEAVE:
    case PKT_RESTART:
    case PKT_SHUTDOWN:
      return FrameCheck::kOk;
    default:
      return FrameCheck::kUnknownKind;
  }
}

uint32_t ElapsedTicks(uint32_t from, uint32_t to) {
  if (to >= from) return to - from;
  // From 1800AFh to 5 gives 5 + 1 = 6 ticks.
  if (from < TICKS_PER_DAY) return to + (TICKS_PER_DAY - from);  // past midnight
  return 0;  // a count beyond the day going back: no time has passed
}

}  // namespace cloner
