// The NE2000-type chip layer's state and routines (ne2000.cpp), for the
// driver's load code and the host tests.
#pragma once
#include <stdint.h>

#include <common/faraddr.h>

#include "framework/ne2000.h"

namespace fw::ne {

// The two transmit records form a ring: the next of record i is i ^ 1.
// TransmitChain waits for the frame in flight and starts its own at once,
// so a record is either free or in flight.
struct TxRecord {
  uint8_t page;        // card page of its buffer
  uint16_t reqHandle;
  uint16_t protId;
};

struct Card {
  uint8_t wordWide;          // the data port moves words
  uint8_t promWordWide;      // the PROM's last byte says so
  uint8_t ringStop;
  uint8_t nextPage;          // the next frame to read
  uint8_t overrideGiven;     // NETADDRESS replaces the PROM's address
  uint8_t override[6];
  TxRecord tx[2];
  uint8_t nextFree, inFlightRec;
  volatile uint8_t inFlight;
  volatile uint8_t inService;  // the adapter interrupt is being served
  volatile uint8_t busy;       // remote DMA or another page in progress
  uint32_t tick, startTick;
  uint16_t resetWait = 0xFFFF;
  uint32_t txWaitPolls = 200000;  // bound of TransmitChain's wait inside the adapter interrupt
  uint16_t frameLen;
  common::FarAddr frameFar;        // frame as the protocol reaches it (Bind)
  // The receive header and, right behind it, the frame last indicated
  // (TransferData): the header and the frame's first bytes come in one read.
  uint8_t header[4];
  uint8_t frame[kMaxFrame + 8];
};
extern Card card;

void RemoteDmaRead(uint16_t count, uint16_t addr, uint8_t* buf);
void RemoteDmaWrite(uint16_t count, uint16_t addr, const uint8_t* buf);
uint8_t CheckPresence();   // 0 present, 2 not
void ReadStationAddress();
uint8_t TestBufferMemory();
uint8_t StartAdapter();    // 0, or 1 when the card memory fails its test
void ArmInterrupts();
void SetupTransmitRecords();
void RecoverOverflow();
void ReceiveFrames();
void TransmitComplete();
void TallyCounters();
void Watchdog();
// A transmit that does not end: stop, loopback, wait (bounded), restart,
// and confirm it with its error.
void RecoverTransmit();

}  // namespace fw::ne
