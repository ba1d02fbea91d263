// The network, clock, pacing pause and keyboard of a DOS cloner, over the
// packet-driver binding (pktdrv.h), port 61h, the BIOS tick count and
// INT 16h, as the protocol loops see them (cloner::NetIo).
#pragma once
#include <stdint.h>

#include "cloner/logic/io.h"

namespace cloner {

class DosNetIo : public NetIo {
 public:
  bool SendFrame(const void* frame, uint16_t length) override;
  // The oldest frame that passed the frame check, or 0.
  uint16_t ReceiveFrame(void* buffer, uint16_t size) override;
  uint8_t QueuedFrames() override;
  // Acknowledgements are counted by the receive upcall (ReceiveRing::WatchAcks).
  void WatchAcks(const CLIENT_INFO* clients, uint8_t count, uint32_t sequence, uint32_t rangeEnd) override;
  uint8_t TakeAck() override;
  void WatchNextAcks(uint32_t sequence) override;
  uint8_t TakeNextAck() override;
  void AdvanceAcks() override;
  // Waits until bit 4 of port 61h (the refresh toggle) has changed
  // `toggles` times, or two clock ticks have passed, whichever comes first:
  // a machine whose toggle does not move never hangs here.
  void Pause(uint16_t toggles) override;
  // The same, ended as soon as a frame is queued or an acknowledgement counted.
  bool Wait(uint16_t toggles) override;
  uint32_t Ticks() override;
  uint16_t ReadKey() override;
};

// The same three primitives under their own names.
void DelaySomeClocks(uint16_t toggles);
// DelaySomeClocks that ends early, answering true, as soon as a frame waits
// in the receive ring or the upcall has counted an acknowledgement.
bool DelayUntilFrame(uint16_t toggles);
uint32_t GetSystemTime();
uint16_t CheckKeyboard();

}  // namespace cloner
