// QENLAN: the NDIS tables, the driver's variables, the rings and the
// entries' handlers. Every frame is copied before TransmitChain returns,
// the chip holds one data frame at a time, and every received frame whose
// CRC checks is indicated with ReceiveLookahead.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/ndis.h>
#include <ndis/tables.h>
#include <ndis/irq.h>
#include <ndis/timer.h>

#include "chip/qnchip.h"

namespace qn {

using common::FarAddr;

constexpr uint16_t kMcbMax = 14;
constexpr uint8_t kTxCount = 2, kRxCount = 12;
constexpr uint16_t kTxBuffer = 1520, kRxBuffer = 1568;
constexpr uint16_t kTxArea = kTxCount * (kTxBuffer + 32);  // 3104
constexpr uint16_t kRxArea = kRxCount * (kRxBuffer + 32);  // 19200
constexpr uint16_t kPoolSize = kTxArea + kRxArea;          // 22304
constexpr uint16_t kMaxFrame = 1514;

using Tables = ndis::MacTables<kMcbMax>;
extern Tables t;

struct __attribute__((packed)) Desc {
  x4x::Descriptor d;
  uint16_t bufferOff;
  uint16_t nextOff;
  uint8_t reserved[12];
};
static_assert(sizeof(Desc) == 32);
static_assert(offsetof(Desc, bufferOff) == 16 && offsetof(Desc, nextOff) == 18);

struct State {
  uint8_t devOpen;
  uint16_t protDS;
  common::ProtLwrDisp lower;
  uint8_t indOff, indicate, completeDue;
  volatile uint8_t rxBusy, isrBusy;
  uint32_t status;
  uint16_t lookahead;
  uint8_t lookSet;
  uint32_t csr7;  // the enable value while the chip works (0 stopped)
  uint8_t tiArmed;  // the transmit interrupt was enabled since the service last ran
  // Rings.
  uint8_t* pool;  // kPoolSize bytes (over the initialisation part)
  uint32_t poolPhys;
  Desc* tx;
  Desc* rx;
  uint8_t* txBuf[kTxCount];
  uint8_t* rxBuf[kRxCount];
  FarAddr rxFar[kRxCount];  // the receive buffers as the protocol sees them
  FarAddr indicateFar;      // the Indicate byte likewise
  uint16_t txEnabled;
  uint8_t rxOn;
  uint8_t txNext, txOldest;
  uint16_t inFlight;
  uint8_t rxCur;
  // Timer.
  uint8_t tickDiv;
  uint16_t txWatch, rxWatch, rxInts, resetPending;
  uint8_t irq;
  uint8_t irqHooked, timerHooked;
};
extern State g;

uint16_t SystemRequest(const common::SystemRequestArgs& a);
uint16_t GeneralRequests(const common::GeneralRequestsArgs& a);
uint16_t TransmitChain(const common::TransmitChainArgs& a);
uint16_t TransferData(const common::TransferDataArgs& a);
uint16_t IndicationOn();
uint16_t IndicationOff();
bool AdapterIsr();
void TimerWork();

// The machine side (dos.cpp).
FarAddr FarOf(const void* p);
uint16_t Upcall(FarAddr target, const void* args, uint16_t n);
void HookAdapterIrq();
void UnhookAdapterIrq();
void UnmaskIrq();
void HookTimerTick();
void Say(const char* s);

}  // namespace qn

extern "C" ndis::irq::Hook qn_adapter_hook;
extern "C" ndis::timer::Hook qn_timer_hook;
