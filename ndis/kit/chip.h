// What each chip layer gives the kit (one chip layer is linked into each
// driver: kelgn2.cpp, kelfn2.cpp, qmx12c.cpp). Registers are reached only
// through rt/io.h on the adapter's I/O base (g.ioBase), so host tests run a
// chip layer against a fake device behind rt::set_port_hooks; descriptor
// memory comes from kit/port.h.
#pragma once
#include <stdint.h>

#include <common/faraddr.h>
#include <common/protman.h>
#include <ndis/pcicfg.h>

#include "kit/kit.h"

namespace kit {

// A PROTOCOL.INI keyword of the kit or of a chip layer: its handler gets
// the keyword record (far) and answers 0, or the message that stops the
// load. A null handler accepts the keyword and ignores it.
using KeywordHandler = const char* (*)(FarAddr kw);
struct Keyword {
  const char* name;  // upper case
  KeywordHandler handler;
};

namespace chip {

extern const Identity kIdentity;
extern const ndis::pcicfg::Id kIds[];
extern const uint8_t kIdCount;
extern const Keyword kKeywords[];   // ends with a null name
extern const char kBanner[];         // the banner lines (CR LF included)
extern const uint8_t kSpeedField;    // characters of the speed field: 5 ("1000M"), 4 (" 10M")
extern const bool kClearLowIoByte;   // the chip layer keeps only the upper 8 bits of the I/O base

// The contract of the upper edge.
bool ResetAdapter();                 // false: the chip did not come back
void WriteStationAddress();          // from MscCurrStnAdr
// The chip's side of OpenAdapter, CloseAdapter and SetPacketFilter: the
// upper edge has checked the request and keeps MssStatus, MssFilter and
// the multicast list.
void OpenAdapter();
void CloseAdapter();
void SetPacketFilter(uint16_t filter);
void ProgramMulticast();
void ServiceInterrupts();            // g.intStatus holds the status
// Transmit: the buffer of the next free descriptor (one is free: the kit
// lowered g.txFree), then SendFrame hands it to the chip with len bytes.
uint8_t* NextTxBuffer();
void SendFrame(uint16_t len);
void ReadChipStatistics();
// Receive ring: attach buffer b to descriptor d and give d to the chip.
void ArmRx(uint8_t d, uint8_t b);
// Give descriptor d back to the chip with the buffer it already holds (as
// ArmRx with that buffer, without finding its addresses again).
void RearmRx(uint8_t d);
uint8_t* RxBuffer(uint8_t b);
// After ReceiveRelease gave a buffer back (a chip that stops its receiver
// for want of buffers restarts it).
void AfterRelease();
// AdapterIsr: the chip's interrupt status AND the mask (0: not ours; the
// chip is left as it was or re-enabled as the chip wants); IsrBegin once
// it is ours (on the private stack), IsrEnd when the handler leaves.
uint16_t IsrStatus();
void IsrBegin();
void IsrEnd();
// TransmitChain may not send now (besides a free descriptor).
bool TransmitBlocked();

// Load.
bool StartAdapter();                 // reset, EEPROM, PHY, link; answers false to stop the load
void ReadStationAddress(uint16_t ioBase, uint8_t out[6]);
// The rings: LockReceiveRing (load time) finds the receive area's physical
// address; BuildReceiveRing (resident: it runs after the initialisation
// part is done with, over which the area lies) lays it out.
extern const uint16_t kReceiveAreaSize;
bool LockReceiveRing();
void BuildReceiveRing();
bool BuildTransmitRing();

}  // namespace chip
}  // namespace kit
