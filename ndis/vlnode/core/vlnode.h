// VLNODE / PVRND2: the NDIS tables, the driver's variables, the rings and
// the entries' handlers. One source, two builds (VL_PVRND2 selects the
// OEM build). Every frame is copied before TransmitChain returns and every
// received frame is indicated with ReceiveLookahead.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/ndis.h>
#include <ndis/irq.h>

#include "chip/vlchip.h"

namespace vl {

using common::FarAddr;

constexpr uint16_t kMcbMax = 46;
constexpr uint16_t kBufferSize = 1536;
constexpr uint16_t kMaxFrame = 1514;
constexpr uint16_t kPoolSize = 40000;
constexpr uint8_t kMaxBuffers = 30;

struct Tables {
  common::CommChar cc;
  common::MACSpecChar msc;
  common::MACUprDisp mud;
  common::MACSpecStat mss;
  common::MCastBuf<kMcbMax> mcb;
};
extern Tables t;

// A descriptor as VLNODE lays it out: the chip's 16 bytes, then the
// buffer's offset, (receive) the buffer's end, and the next descriptor's
// offset.
struct __attribute__((packed)) Desc {
  x4x::Descriptor d;
  uint16_t bufferOff;
  uint16_t endOff;
  uint8_t reserved[10];
  uint16_t nextOff;
};
static_assert(sizeof(Desc) == 32);
static_assert(offsetof(Desc, bufferOff) == 16 && offsetof(Desc, endOff) == 18 && offsetof(Desc, nextOff) == 30);

struct State {
  uint8_t devOpen;          // DOS DEVICE OPEN
  uint16_t protDS;
  common::ProtLwrDisp lower;
  uint8_t indOff;           // indication-off counter
  uint8_t closed;           // the chip was stopped and reset
  uint8_t irq;
  uint8_t hooked;
  // Settings.
  uint8_t rxCount, txCount;
  // Rings.
  Desc* tx;                 // TX_BUFFER descriptors
  Desc* rx;                 // RX_BUFFER descriptors
  uint8_t* txBuf[kMaxBuffers];
  uint8_t* rxBuf[kMaxBuffers];
  FarAddr rxFar[kMaxBuffers];  // the receive buffers as the protocol sees them
  FarAddr indicateFar;         // the Indicate byte likewise
  uint32_t txPhys, rxPhys;  // of the first descriptor
  uint8_t* pool;            // the buffer pool (over the initialisation part)
  uint32_t poolPhys;
  uint8_t ringsBuilt;
  uint8_t txNext, txOldest, txFree, txStep;
  uint8_t handlerActive;
  uint8_t rxCur;
  // The frame being indicated.
  uint8_t indicating, rxFirst, rxLast;
  uint16_t frameSize;
  uint8_t indicate;
  uint8_t completeDue;
  uint8_t busy;             // AdapterIsr is serving
  uint8_t linkLost;         // PVRND2: the timer saw the link go
  uint32_t status;          // CSR5 at the interrupt
};
extern State g;

// Entries (each answers the NDIS status).
uint16_t SystemRequest(const common::SystemRequestArgs& a);
uint16_t GeneralRequests(const common::GeneralRequestsArgs& a);
uint16_t TransmitChain(const common::TransmitChainArgs& a);
uint16_t TransferData(const common::TransferDataArgs& a);
uint16_t IndicationOn();
uint16_t IndicationOff();
// The adapter interrupt: answers true to pass it on to the previous
// handler.
bool AdapterIsr();

// Rings: INIT sizes and locks the pool, the first Bind lays them out in
// it (the initialisation part they lie over is gone by then).
void LayOutRings();
void ResetRings();
bool StartAdapter();

// The machine side (dos.cpp).
FarAddr FarOf(const void* p);
uint16_t Upcall(FarAddr target, const void* args, uint16_t n);
void HookAdapterIrq();
void UnmaskIrq();
void Say(const char* s);

}  // namespace vl

extern "C" ndis::irq::Hook vl_adapter_hook;
