// The test protocol's (TESTPROT.DOS, device TESTPRT$) control interface:
// (a Control record kPacketDriver also makes it a packet driver over the
// bound MAC, for programs written for that interface: see testprot.cpp)
// an IOCTL write of a Send record makes it send a frame through the MAC's
// TransmitChain; an IOCTL read answers its Status: its binding, a count of
// every lower-dispatch call the MAC made, and a log of the first of them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/faraddr.h>

namespace testprot {

constexpr char kDeviceName[] = "TESTPRT$";

enum Upcall : uint8_t {
  kRequestConfirm,
  kTransmitConfirm,
  kReceiveLookahead,
  kIndicationComplete,
  kReceiveChain,
  kStatusIndication,
  kUpcalls
};

// IOCTL write: send `len` bytes of frame (one data block) with ReqHandle
// `handle`.
constexpr uint16_t kMaxFrame = 1514;
constexpr uint8_t kSend = 1;
struct __attribute__((packed)) Send {
  uint8_t op;  // kSend
  uint8_t reserved;
  uint16_t len;
  uint16_t handle;
  uint8_t frame[kMaxFrame];
};
constexpr uint16_t kSendHeader = 6;

// IOCTL write: send `len` bytes as `immed` bytes of immediate data and the
// rest split into `blocks` data blocks (1-8) of about equal length.
// repeat > 1: a burst of that many copies with interrupts disabled (so no
// transmit buffer frees meanwhile), ReqHandle handle, handle + 1, ..., the
// copy's number (0, 1, ...) in frame bytes 14-15 (big-endian: give at
// least 16 bytes of immediate data, so that queued copies keep their own
// number); each answer goes into Status::burst.
constexpr uint8_t kSendSplit = 2;
struct __attribute__((packed)) SendSplit {
  uint8_t op;  // kSendSplit
  uint8_t blocks;
  uint16_t len;
  uint16_t handle;
  uint8_t immed;
  uint8_t repeat;
  uint8_t frame[kMaxFrame];
};
constexpr uint16_t kSendSplitHeader = 8;
constexpr unsigned kMaxBurst = 16;

// IOCTL write: a request to the MAC or a setting of ours; what it answered
// is Status::controlStatus.
constexpr uint8_t kControl = 3;
enum ControlWhat : uint8_t {
  kGeneral = 1,     // GeneralRequests(opcode, param1, Param2 = addr)
  kIndicationOff,   // IndicationOff (called with interrupts disabled, as
  kIndicationOn,    //  the MAC leaves them: a change is an interrupt fault)
  kVerdict,         // ReceiveLookahead's answer: param1 = Verdict, opcode = EtherType
  kIndicateZeroAt,  // set the Indicate byte to 0 at received frame number param1 (1-based; 0 never)
  kForget,          // empty the received-frame store and the confirmations
  kInterrupts,      // param1: the interrupt flag the MAC's entries are called with from
                    // now on: 0 disabled, 1 enabled, 2 as before (sends as the request
                    // came, IndicationOn/Off disabled). On return each entry is checked
                    // against its promise: IndicationOn and IndicationOff leave
                    // interrupts disabled, every other entry leaves the flag as it
                    // found it; a broken promise is an interrupt fault
  kHold,            // keep up to param1 ReceiveChain buffers (answer WAIT_FOR_RELEASE)
  kRelease,         // ReceiveRelease of the param1-th buffer kept (0-based; the rest move up)
  kPacketDriver,    // offer the packet-driver interface on vector param1 (60h-7Fh)
};
enum Verdict : uint8_t { kDeclineAll, kTakeAll, kDeclineType };
struct __attribute__((packed)) Control {
  uint8_t op;  // kControl
  uint8_t what;
  uint16_t opcode;
  uint16_t param1;
  uint8_t addr[6];
};

// One lower-dispatch call: ReceiveLookahead a = FrameSize, b = BytesAvail,
// c = the first two lookahead bytes (first in the low byte); TransmitConfirm
// a = ReqHandle, b = Status; IndicationComplete a = MACID; StatusIndication
// a = Opcode, b = Param1; RequestConfirm a = ReqHandle, b = Status, c = the
// request; ReceiveChain a = FrameSize, b = ReqHandle.
struct __attribute__((packed)) LogEntry {
  uint8_t upcall;  // Upcall
  uint8_t reserved;
  uint16_t a, b, c;
};
constexpr unsigned kLogEntries = 16;
constexpr unsigned kMaxConfirms = 64;
constexpr uint16_t kStoreSize = 24 * 1024;
constexpr unsigned kMaxHeld = 16;

struct __attribute__((packed)) Status {
  uint16_t moduleId;      // ours, from RegisterModule
  uint8_t bound;          // InitiateBind and the MAC's Bind succeeded
  uint8_t bindStatus;     // what the MAC's Bind answered (FFh: not asked yet)
  char macName[16];       // the MAC's CcName
  uint16_t macModuleId;
  uint16_t calls[kUpcalls];
  uint16_t sendStatus;    // what the last TransmitChain answered (FFFFh: none)
  uint16_t logCount;      // entries in log
  // Promises the MAC's entries broke in our calls (ndis/call.h): argument
  // bytes not removed exactly; SI, DI or DS changed; interrupt flag changed.
  uint16_t stackFaults, registerFaults, interruptFaults;
  LogEntry log[kLogEntries];
  // Recorded traffic. Every frame of ReceiveLookahead goes into the store
  // as {u16 FrameSize, u16 BytesAvail, the lookahead bytes} (frameCount of
  // them; storeLost did not fit); every TransmitConfirm's ReqHandle into
  // confirms (confirmCount; confirmFaults: a Status other than SUCCESS).
  uint16_t controlStatus;  // answer to the last Control (FFFFh: none)
  uint16_t frameCount, storeUsed, storeLost;
  common::FarAddr store;     // the store (in TESTPRT$'s memory)
  common::FarAddr macCC;     // the bound MAC's CommChar
  uint16_t confirmCount, confirmFaults;
  uint16_t confirms[kMaxConfirms];
  // Upcalls made while one of ours was in progress (the MAC entered us
  // again), and IndicationComplete calls nested inside one.
  uint16_t reentered, nestedComplete;
  uint16_t burst[kMaxBurst];  // the answers of the last burst
  // ReceiveChain buffers kept (their ReqHandles, in the order lent) and
  // buffers lent again while still kept; a kept buffer whose bytes changed
  // before its release counts in heldChanged.
  uint16_t heldCount, lentTwice, heldChanged;
  uint16_t held[kMaxHeld];
};
static_assert(sizeof(Status) ==
              32 + 2 * kUpcalls + 8 * kLogEntries + 20 + 2 * kMaxConfirms + 4 + 2 * kMaxBurst + 6 + 2 * kMaxHeld);

}  // namespace testprot
