// The cloner's binding to a resident packet driver (DOS only): finding the
// driver on a software interrupt 60h-7Fh, registering EtherType 4258h with
// the receive upcall that fills the receive ring, the own MAC address,
// sending, and letting go of the driver again.
//
// Every call into the driver pushes FLAGS and far-calls the handler found
// on the vector, as INT would; carry set on return is failure (DH, the
// driver's error code, is kept in PktDrv.error).
//
// Order of use:
//   if (!CheckPacketDriver())  -> "packet driver not installed", end
//   if (!InitPacketDriver())   -> "packet driver initialisation failed", end
//                                 (nothing is left registered or allocated)
//   ... DoSend / SendPacket, DoReceive ...
//   ExitPacketDriver();           before the program ends, on every path
#pragma once
#include <stdint.h>

#include <rt/far.h>

#include "cloner/logic/frame.h"
#include "cloner/net/ring.h"

namespace cloner {

struct PacketDriverState {
  rt::FarPtr entry;     // the driver's handler; 0:0 when none was found
  uint8_t vector;       // the interrupt it was found on (0 when none)
  // From driver_info.
  uint16_t version;
  uint8_t if_class;
  uint16_t if_type;
  uint8_t if_number;
  rt::FarPtr name;
  // From access_type; valid while bound.
  uint16_t handle;
  bool bound;
  uint8_t own[6];       // from get_address
  uint8_t error;        // DH of the last call that failed
};

extern PacketDriverState PktDrv;
// The frames received, oldest first.
extern ReceiveRing ReceiveList;
// DoReceive puts the oldest frame here; every reader of frames looks at it.
extern PACKET pRecvBuffer;
// The disk data block: 64,512 bytes (126 sectors) of DOS memory outside the
// data segment, allocated by AccessType and given back by ExitPacketDriver
// (0 while unbound).
extern uint16_t wBlockSegment;
constexpr uint16_t BLOCK_PARAGRAPHS = SECTORS_PER_BLOCK * 512 / 16;  // 4,032
// The receive ring's slots (ReceiveRing::kParagraphs), allocated and given
// back with the block.
extern uint16_t wRingSegment;

// 1 when a driver's handler on 60h-7Fh carries "PKT" at offsets 3-5 (the
// lowest such vector is taken), else 0.
int CheckPacketDriver();
// GetPacketDriverInfo, AccessType and GetAddress in this order; 1 when all
// succeed. On failure everything done so far is undone (the type released,
// the block given back), so the program may simply end.
int InitPacketDriver();
int GetPacketDriverInfo();
// Allocates the disk data block, empties the ring, and registers EtherType
// 4258h with the receive upcall (access_type with the class, type and number
// driver_info reported). 1 on success; on failure nothing stays allocated.
int AccessType();
// The own address into PktDrv.own.
int GetAddress();
// release_type of our handle (when bound) and the block given back. Safe to
// call more than once and when nothing was bound. 1 when the driver agreed
// (or there was nothing to release).
int ReleaseType();
void ExitPacketDriver();

// send_pkt of length bytes (at least 41: shorter frames are sent as 41) from
// a near buffer. 1 sent, 0 the driver refused or nothing is bound.
int SendPacket(const void* frame, uint16_t length);
// The own address into the send buffer's SourceAddress, then SendPacket of
// its header plus wDataLength bytes.
int DoSend(SendBuffer& buf);
// The oldest valid frame into pRecvBuffer: its length (header plus payload
// and any Ethernet padding, at most 1,065), or 0 when the ring is empty.
uint16_t DoReceive();
// Discards every queued frame.
inline void ClearReceiveList() { ReceiveList.Clear(); }

}  // namespace cloner

// The receive upcall the driver far-calls (upcall.S, made with RT_UPCALL).
extern "C" void ReceiverProc();
