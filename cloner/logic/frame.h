// The cloning frame: one raw Ethernet frame format for every packet kind of
// the cloner, the copy-range table that the login hands over, the client
// table of the sender, and the check that every received frame passes
// before the protocol looks at it.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace cloner {

constexpr uint16_t PACKET_ETHER_TYPE = 0x4258;  // on the wire: 42h 58h
constexpr uint16_t SECTORS_PER_BLOCK = 126;
constexpr uint8_t PACKETS_PER_BLOCK = 63;
constexpr uint16_t PACKET_DATA_SIZE = 1024;
constexpr uint8_t CLIENT_LIMIT = 200;
constexpr uint8_t RANGE_LIMIT = 24;

// Packet kinds (wPacketType).
enum : uint16_t {
  PKT_POLL = 0,
  PKT_LOGIN = 1,
  PKT_LOGOUT = 2,
  PKT_AGREE = 4,
  PKT_ACK = 5,
  PKT_RESEND = 6,
  PKT_DATA = 7,
  PKT_LEAVE = 8,
  PKT_RESTART = 9,
  PKT_SHUTDOWN = 10,
};

struct __attribute__((packed)) PACKET_HEADER {
  uint8_t DestAddress[6];    // FF x 6 = broadcast
  uint8_t SourceAddress[6];
  uint8_t wEtherType[2];     // 42h 58h
  uint8_t wProtocolTag[2];   // 42h 58h, never tested
  uint16_t wDataLength;      // payload bytes: 0, 193 (agreement) or 1,024 (data)
  uint16_t wPacketType;
  uint16_t wPacketsPerBlock; // 63, never read
  uint16_t wPacketIndex;     // 1..63 for PKT_DATA and PKT_RESEND
  uint8_t bClientID;         // 1..200
  uint32_t dwSequence;
  uint32_t dwEndSector;      // PKT_LOGIN: the requester's total sectors; else the current range's end
  uint32_t dwSectorNo;       // PKT_DATA: 1-based number of the packet's first sector
  uint16_t wCyln;            // PKT_LOGIN: the requester's geometry
  uint8_t bHead;
  uint8_t bSectorPerTrack;
};
static_assert(sizeof(PACKET_HEADER) == 41);
static_assert(offsetof(PACKET_HEADER, SourceAddress) == 6);
static_assert(offsetof(PACKET_HEADER, wEtherType) == 12);
static_assert(offsetof(PACKET_HEADER, wProtocolTag) == 14);
static_assert(offsetof(PACKET_HEADER, wDataLength) == 16);
static_assert(offsetof(PACKET_HEADER, wPacketType) == 18);
static_assert(offsetof(PACKET_HEADER, wPacketsPerBlock) == 20);
static_assert(offsetof(PACKET_HEADER, wPacketIndex) == 22);
static_assert(offsetof(PACKET_HEADER, bClientID) == 24);
static_assert(offsetof(PACKET_HEADER, dwSequence) == 25);
static_assert(offsetof(PACKET_HEADER, dwEndSector) == 29);
static_assert(offsetof(PACKET_HEADER, dwSectorNo) == 33);
static_assert(offsetof(PACKET_HEADER, wCyln) == 37);
static_assert(offsetof(PACKET_HEADER, bHead) == 39);
static_assert(offsetof(PACKET_HEADER, bSectorPerTrack) == 40);

constexpr uint16_t HEADER_SIZE = sizeof(PACKET_HEADER);

// A header with the largest payload: the send buffer, and one slot of the
// receive ring (1,065 bytes, the longest frame the ring keeps).
struct __attribute__((packed)) PACKET {
  PACKET_HEADER h;
  uint8_t payload[PACKET_DATA_SIZE];
};
static_assert(sizeof(PACKET) == 1065);
constexpr uint16_t RING_SLOT_SIZE = sizeof(PACKET);

// One copy range: 1-based sector numbers (LBA + 1), end exclusive.
struct __attribute__((packed)) PARTITIONRECODE {
  uint32_t PartitionStartSector;
  uint32_t PartitionEndSector;  // 0 ends the table
};
static_assert(sizeof(PARTITIONRECODE) == 8);

// The range table PartitionSizePara: 24 records, exactly the agreement's
// payload after the head-match byte.
struct __attribute__((packed)) RANGE_TABLE {
  PARTITIONRECODE rec[RANGE_LIMIT];
};
static_assert(sizeof(RANGE_TABLE) == 192);

constexpr uint16_t AGREE_DATA_LENGTH = 1 + sizeof(RANGE_TABLE);  // 193

// Number of records before the first with end 0.
uint8_t RangeCount(const RANGE_TABLE& t);

// The sender's table of admitted receivers.
struct __attribute__((packed)) CLIENT_INFO {
  uint8_t bID;          // 1..200; 0 once the receiver left
  uint8_t pAddress[6];
};
static_assert(sizeof(CLIENT_INFO) == 7);

// ---------------------------------------------------------------------------
// Addresses

extern const uint8_t kBroadcast[6];

bool SameAddress(const uint8_t* a, const uint8_t* b);
bool IsBroadcast(const uint8_t* a);

// Writes the address as 17 characters "00-0A-5B-3C-D1-FF" and a zero
// (text must hold 18 bytes).
void FormatNetAddress(const uint8_t* address, char* text);

// ---------------------------------------------------------------------------
// Building frames. A station keeps one send buffer; a frame is made by
// changing the fields its kind names, and the other fields keep what the
// previous frame left.

class SendBuffer {
 public:
  SendBuffer();
  PACKET_HEADER& Header() { return p_.h; }
  const PACKET_HEADER& Header() const { return p_.h; }
  uint8_t* Payload() { return p_.payload; }
  const PACKET& Packet() const { return p_; }

  void SetSenderAddress(const uint8_t* own) { Copy6(p_.h.SourceAddress, own); }
  void SetBroadcastAddress() { Copy6(p_.h.DestAddress, kBroadcast); }
  void SetReceiverAddress(const uint8_t* to) { Copy6(p_.h.DestAddress, to); }
  // The frame as handed to the driver: header plus wDataLength bytes.
  uint16_t Length() const { return uint16_t(HEADER_SIZE + p_.h.wDataLength); }

 private:
  static void Copy6(uint8_t* d, const uint8_t* s);
  PACKET p_;
};

// ---------------------------------------------------------------------------
// Checking received frames

enum class FrameCheck : uint8_t {
  kOk,
  kTooLong,       // longer than a ring slot
  kTooShort,      // shorter than the header
  kTruncated,     // shorter than the header plus wDataLength
  kWrongType,     // not EtherType 4258h
  kUnknownKind,   // wPacketType not one of the kinds
  kBadIndex,      // PKT_DATA / PKT_RESEND index outside 1..63
  kBadLength,     // wDataLength wrong for the kind
};

// Checks a frame of length bytes as delivered by the driver (Ethernet
// padding may make it longer than header plus payload). Only a frame that
// passes is looked at by the protocol; every other one is dropped.
FrameCheck CheckFrame(const void* frame, uint16_t length);

// ---------------------------------------------------------------------------
// The tick clock

constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

// Ticks from `from` to `to` of the BIOS count, across its midnight wrap
// (the count falls back to 0 after 1800AFh). A value outside the day is
// taken as it comes.
uint32_t ElapsedTicks(uint32_t from, uint32_t to);

}  // namespace cloner
