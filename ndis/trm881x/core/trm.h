// TRM881X: the NDIS tables, the upper edge's state and transmit records,
// and the functions of the upper edge, the load and the machine side.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/ndis.h>
#include <ndis/tables.h>

#include "chip/chip.h"
#include <rt/far.h>

namespace trm {

using common::FarAddr;

constexpr uint16_t kMcbMax = 16;
constexpr uint8_t kTxRecords = 12;
constexpr uint16_t kMaxFrame = 1514, kMinFrame = 60;

using Tables = ndis::MacTables<kMcbMax>;
extern Tables t;

struct __attribute__((packed)) Fragment {
  FarAddr ptr;
  uint16_t len;
};

struct TxRecord {
  TxRecord* next;
  uint16_t protId, reqHandle, status, length;
  uint16_t fragments;
  Fragment frag[9];
  uint8_t immediate[64];
  FarAddr immediateFar;          // far address of immediate (set at Bind)
};

struct List {
  TxRecord* head;
  TxRecord* tail;
  TRM_INLINE void append(TxRecord* r) {
    r->next = nullptr;
    if (tail) tail->next = r;
    else head = r;
    tail = r;
  }
  TRM_INLINE TxRecord* take() {
    TxRecord* r = head;
    if (r) {
      head = r->next;
      if (!head) tail = nullptr;
    }
    return r;
  }
};

struct State {
  TxRecord records[kTxRecords];
  List freeList, pending, sent, confirm;
  uint16_t confirmCount;
  uint8_t inFlight;
  uint8_t indOff;                // indication-off counter
  uint8_t indicate;
  FarAddr indicateFar;           // far address of indicate (InitUpper)
  uint16_t completePending;
  uint16_t pendingStatus;        // bit 4: an Interrupt status indication is owed
  uint8_t inService, upcallPhase, nesting;
  uint16_t busy;                 // FFFFh while the timer restarts the adapter
  uint16_t lookahead;
  uint16_t protDS;
  common::ProtLwrDisp lower;
  const uint8_t* frame;          // the indicated frame
  uint16_t frameLen;
  uint32_t ticks;
  uint16_t flags;                // bit 2: the adapter's IRQ masked by MaskAdapterIrq
  uint8_t keptMask;
  uint8_t fixChecksum;
  uint32_t rejected, dropped, refused;
  uint8_t irqHooked, timerHooked;
  uint8_t loaded;                // INIT is over (the load-time parts may be overwritten)
};
extern State g;
extern Device g_dev;

// The upper edge.
uint16_t DoSystemRequest(const common::SystemRequestArgs& a);
uint16_t DoGeneralRequests(const common::GeneralRequestsArgs& a);
// The lean entry frames call these two by the names below (entries.S).
uint16_t DoTransmitChain(const common::TransmitChainArgs& a) __asm__("trm_transmit_chain");
uint16_t DoTransferData(const common::TransferDataArgs& a);
uint16_t DoIndicationOn();
uint16_t DoIndicationOff();
uint16_t InterruptBody() __asm__("trm_adapter_isr");  // 1: not the adapter's interrupt
void TimerWork();
uint16_t IndicateReceive(const uint8_t* frame, uint16_t len);
void TransmitComplete();  // interrupts off (the chip's service pass, the watchdog)
uint32_t TicksToSeconds(uint32_t ticks);
// The TCP checksum fix-up of a received frame (an FFFFh field becomes 0).
void FixTcpChecksum(uint8_t* f, uint16_t len);
void InitUpper();

// Bridges into the chip layer (interrupts off while the chip layer runs).
uint16_t ChipRestart();
uint16_t ChipSetStationAddress();
// For the load: the probe of one adapter (0 usable with link, 1 no link, 2
// another copy runs it), the real start (0, or 1 when the adapter's
// address cannot be read), the in-use mark taken back after a failed load.
uint16_t StartChipFar(uint32_t cfgAddress);
uint16_t ChipConfigure();
void ReleaseAdapter();
// An older-class controller and no program for its receive processor.
bool HostRingsWithoutProgram();
extern const char kAdapterDescription[];

// The machine side (dos.cpp, or the test).
FarAddr FarOf(const void* p);
uint16_t Upcall(FarAddr target, const void* args, uint16_t n);
void HookAdapterIrq();
void MaskAdapterIrq();
void UnmaskAdapterIrq();
void EndOfInterrupt();

}  // namespace trm
