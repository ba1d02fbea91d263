// The test protocol's (TESTPROT.DOS, device TESTPRT$) control interface:
// an IOCTL write of a Send record makes it send a frame through the MAC's
// TransmitChain; an IOCTL read answers its Status: its binding, a count of
// every lower-dispatch call the MAC made, and a log of the first of them.
#pragma once
#include <stddef.h>
#include <stdint.h>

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
};
static_assert(sizeof(Status) == 32 + 2 * kUpcalls + 8 * kLogEntries);

}  // namespace testprot
