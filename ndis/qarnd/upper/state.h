// The upper edge's state and its handlers, as the entry frames
// (port_dos.cpp) and the host tests call them. Handlers answer the NDIS
// status; the frames leave the caller's FLAGS as they were unless a handler
// says otherwise.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/ndis.h>
#include <rt/far.h>
#include <qarnd/keywords.h>

#include "core/frame.h"
#include "upper/upper.h"

namespace qarnd::upper {

constexpr uint16_t kDliMinVersion = 0x0208;
constexpr uint8_t kQueueSlots = 8;
constexpr uint8_t kPendingMax = 16;   // more than the DLI has frame buffers
constexpr uint16_t kMaxFrameLen = 1514;
// The first byte of the second broadcast form, C0 00 FF FF FF FF (not a
// group address by its first bit).
constexpr uint8_t kOtherBroadcast0 = 0xC0;

// One waiting frame of the transmit queue (FIX bit 1).
struct __attribute__((packed)) TxSlot {
  uint16_t next;
  uint16_t protId;
  uint16_t reqHandle;
  common::TxBufDesc desc;
  uint8_t immed[common::MAX_IMMED_LEN];
};

struct State {
  // Settings kept at INIT.
  uint16_t fix;
  uint8_t feedback;         // FORCEFEEDBACK
  uint8_t statusMaskGiven;  // NETSTATUSMASK
  uint16_t ringMask;
  uint8_t haveNetaddr;
  uint8_t netaddr[6];
  uint8_t topology;
  uint8_t queueing;         // the queueing TransmitChain is installed
  uint8_t generalCount;     // 14, or 16 with revision 2.0.2

  // Binding.
  uint16_t protDS;
  common::ProtLwrDisp lower;
  DliClientBlock client;    // client 1
  uint16_t handle;          // 0 = not open
  uint8_t info[48];         // adapter information read at Bind
  uint8_t pollable;         // DLI function 17h works
  uint8_t ignoreStatus;     // DLI event 4 ignored

  // The Interrupt general request.
  uint8_t intIdle;          // 1 = no Interrupt indication owed
  uint8_t intCount;         // requests left before the polling form
  uint8_t intFrame[60];

  // Transmit.
  uint8_t txWaitTicks;
  uint32_t txWaitRounds;
  volatile uint8_t txWaiting;
  TxSlot slots[kQueueSlots];
  uint8_t qHead, qTail, qFree;
  volatile uint8_t qBusy;
  volatile uint8_t qResumeOwed;  // event 0 came while the queue was being worked

  // Receive.
  uint8_t indOff;           // changed only with interrupts disabled
  uint8_t indicate;
  FrameDesc* pending[kPendingMax];
  uint8_t pendHead, pendCount;
  uint8_t pendClients;
  FrameDesc* current;
  uint8_t inIndication;     // a ReceiveLookahead is in progress (receive stack busy)
  uint8_t icOwed, indicatedSince;
  uint8_t statusGuard;
  uint8_t icLimit, icDepth;
  uint8_t deferredBusy;     // RunDeferredWork runs (interrupt-level entries)
};
extern State g;

// Puts the state and the tables as they are after a load with s.
void reset(const Settings& s, uint8_t topology);

// Entries.
uint16_t system_request(const common::SystemRequestArgs& a);
uint16_t general_requests(const common::GeneralRequestsArgs& a);
uint16_t transmit_chain(const common::TransmitChainArgs& a);
uint16_t queueing_transmit_chain(const common::TransmitChainArgs& a);
uint16_t transfer_data(const common::TransferDataArgs& a);
uint16_t indication_on();
uint16_t indication_off();

// DLI callbacks: true = the frame is taken (carry clear).
bool receive_callback(FrameDesc* d, uint8_t flags);
bool feedback_callback(FrameDesc* d);
void event_callback(uint16_t event, uint16_t status);

// Timer tick (after the previous handler).
void tick_work();

// Internals shared between the upper edge's files.
inline bool is_open() { return g_mss.MssStatus & common::MssStatusBit::Open; }
void close_clients();
bool reopen_clients();
void readd_multicast();
void run_deferred();
void deliver_pending();
void resume_queued_transmits();
uint16_t frame_send(rt::FarPtr desc, const uint8_t* immedHere, bool enableInterrupts);
bool frame_arrived(FrameDesc* d, uint8_t flags);
bool indicate(FrameDesc* d);   // IndicateReceive: true when the frame was taken (and released)
void run_deferred_guarded();   // from an interrupt-level entry: never nested in itself
void status_indication(uint16_t opcode, uint16_t param);

inline rt::FarPtr frame_data(const FrameDesc* d) { return rt::FarPtr(d->data.seg, uint16_t(d->data.off + d->dataOffset)); }

// Checks a caller's transmit descriptor before anything is copied: the
// immediate length, the block count and the total length (14 .. 1514
// bytes; the DLI sends no frame shorter than its Ethernet header, as it
// writes the source address into bytes 6-11, so such a frame is refused
// here rather than left in a buffer it never sends).
RT_ALWAYS_INLINE uint16_t check_desc(rt::FarPtr d, uint16_t* total) {
  constexpr uint16_t kBlk = offsetof(common::TxBufDesc, TxDataBlk);
  constexpr uint16_t kMinFrameLen = 14;
  const uint16_t immed = rt::far_read16(d);
  const uint16_t blocks = rt::far_read16(d + offsetof(common::TxBufDesc, TxDataCount));
  if (immed > common::MAX_IMMED_LEN || blocks > common::MAX_DATA_BLOCKS) return common::INVALID_PARAMETER;
  uint32_t sum = immed;
  for (uint16_t i = 0; i < blocks; ++i) sum += rt::far_read16(d + uint16_t(kBlk + 8 * i + 2));
  if (sum < kMinFrameLen || sum > kMaxFrameLen) return common::INVALID_PARAMETER;
  *total = uint16_t(sum);
  return common::SUCCESS;
}

}  // namespace qarnd::upper
