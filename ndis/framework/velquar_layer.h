// The Velquar chip layer's state and routines (velquar.cpp), for the
// driver's load code and the host tests.
#pragma once
#include <stdint.h>

#include <common/faraddr.h>

#include "framework/velquar.h"

namespace fw::vq {

struct TxRecord {
  uint16_t length;
  uint16_t reqHandle;
  uint16_t protId;
};

struct Chip {
  uint32_t tcr;               // the transmit configuration as read at load
  uint8_t overrideGiven;      // NETADDRESS replaces the chip's address
  uint8_t override[6];
  uint8_t medium;
  // Descriptor area: the rings at a 256-byte boundary inside it.
  Desc* txRing;
  Desc* rxRing;
  uint32_t txRingPhys, rxRingPhys;
  uint8_t* rxBuf;             // 8 buffers from an 8-byte aligned address
  common::FarAddr rxBufFar[kRing];  // each as the protocol reaches it (Bind)
  uint32_t rxBufPhys[kRing];
  uint32_t txBufPhys[kRing];
  uint8_t rxIndex;            // the next receive descriptor to look at
  TxRecord tx[kRing];
  uint8_t txOldest, txNext, txInChip;
  uint8_t stall;
  volatile uint8_t inService;
  const uint8_t* laFrame;     // the frame last indicated (TransferData)
  uint16_t laLen;
  uint32_t txWaitPolls = 10000;  // bound of the wait for free transmit descriptors
  alignas(8) uint8_t descArea[768];
  alignas(8) uint8_t rxArea[kRing * kBufSize + 8];
  uint8_t txBuf[kRing][kBufSize];
};
extern Chip hw;

inline bool new_chip() { return (hw.tcr & TCR_NEW_CHIP) != 0; }
inline uint32_t family() { return hw.tcr & TCR_FAMILY_MASK; }

// Load: the rings and buffers locked and laid out (false: VDS refused).
bool ChipResources();
void FillReceiveRing();
void SetupMedium();
uint16_t MiiRead(uint8_t reg);
void MiiWrite(uint8_t reg, uint16_t value);
void ReadStationAddress();
const char* LineSpeedText();
const char* ChipNameText();
void StartAdapter();
void ReceiveFrames();
void TransmitComplete();

}  // namespace fw::vq
