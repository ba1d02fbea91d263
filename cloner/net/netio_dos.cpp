/*
 * Connects the protocol loops to the DOS machine: frames and acknowledgement counts pass to the
 * packet driver and receive ring, time and keys come from the BIOS. Both pauses share one polling
 * loop, which can end early on what the receive upcall delivers at interrupt time.
 */
#include "cloner/net/netio_dos.h"

#include <rt/bios.h>
#include <rt/cstring.h>
#include <rt/io.h>

#include "cloner/logic/frame.h"
#include "cloner/net/pktdrv.h"

namespace cloner {

namespace {
bool Arrived() { return ReceiveList.Count() != 0 || ReceiveList.AckPending(); }

// Counts `toggles` changes of the refresh toggle, at most two clock ticks;
// with `early`, stops as soon as something has arrived (true).
bool Delay(uint16_t toggles, bool early) {
  uint32_t start = GetSystemTime();
  uint8_t last = rt::inb(0x61) & 0x10;
  while (toggles) {
    if (early && Arrived()) return true;
    uint8_t now = rt::inb(0x61) & 0x10;
    if (now != last) {
      last = now;
      toggles--;
      continue;
    }
    // The start may fall late in a tick, so this limit comes after one to two full ticks, about 55
    // to 110 ms.
    if (ElapsedTicks(start, GetSystemTime()) >= 2) break;
  }
  // Looks once more, so an arrival during the last change still counts; with 0 toggles an early
  // wait is a plain poll.
  return early && Arrived();
}
}  // namespace

void DelaySomeClocks(uint16_t toggles) { Delay(toggles, false); }
bool DelayUntilFrame(uint16_t toggles) { return Delay(toggles, true); }

uint32_t GetSystemTime() { return rt::bios::bda_ticks(); }

uint16_t CheckKeyboard() {
  if (!rt::bios::peek_key()) return 0;
  return rt::bios::read_key();
}

bool DosNetIo::SendFrame(const void* frame, uint16_t length) { return SendPacket(frame, length) != 0; }

uint16_t DosNetIo::ReceiveFrame(void* buffer, uint16_t size) {
  // A frame longer than size is dropped, not returned cut short.
  return ReceiveList.Take(static_cast<uint8_t*>(buffer), size);
}

uint8_t DosNetIo::QueuedFrames() { return ReceiveList.Count(); }
void DosNetIo::Pause(uint16_t toggles) { DelaySomeClocks(toggles); }
bool DosNetIo::Wait(uint16_t toggles) { return DelayUntilFrame(toggles); }
void DosNetIo::WatchAcks(const CLIENT_INFO* clients, uint8_t count, uint32_t sequence, uint32_t rangeEnd) {
  // The ring keeps this pointer and reads the table at interrupt time, so clients must outlive the
  // watch.
  ReceiveList.WatchAcks(clients, count, sequence, rangeEnd);
}
uint8_t DosNetIo::TakeAck() { return ReceiveList.TakeAck(); }
void DosNetIo::WatchNextAcks(uint32_t sequence) { ReceiveList.WatchNextAcks(sequence); }
uint8_t DosNetIo::TakeNextAck() { return ReceiveList.TakeNextAck(); }
void DosNetIo::AdvanceAcks() { ReceiveList.AdvanceAcks(); }
uint32_t DosNetIo::Ticks() { return GetSystemTime(); }
uint16_t DosNetIo::ReadKey() { return CheckKeyboard(); }

}  // namespace cloner
