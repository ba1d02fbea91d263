#include "cloner/net/netio_dos.h"

#include <rt/bios.h>
#include <rt/cstring.h>
#include <rt/io.h>

#include "cloner/logic/frame.h"
#include "cloner/net/pktdrv.h"

namespace cloner {

void DelaySomeClocks(uint16_t toggles) {
  uint32_t start = GetSystemTime();
  uint8_t last = rt::inb(0x61) & 0x10;
  while (toggles) {
    uint8_t now = rt::inb(0x61) & 0x10;
    if (now != last) {
      last = now;
      toggles--;
      continue;
    }
    if (ElapsedTicks(start, GetSystemTime()) >= 2) return;
  }
}

uint32_t GetSystemTime() { return rt::bios::bda_ticks(); }

uint16_t CheckKeyboard() {
  if (!rt::bios::peek_key()) return 0;
  return rt::bios::read_key();
}

bool DosNetIo::SendFrame(const void* frame, uint16_t length) { return SendPacket(frame, length) != 0; }

uint16_t DosNetIo::ReceiveFrame(void* buffer, uint16_t size) {
  return ReceiveList.Take(static_cast<uint8_t*>(buffer), size);
}

uint8_t DosNetIo::QueuedFrames() { return ReceiveList.Count(); }
void DosNetIo::Pause(uint16_t toggles) { DelaySomeClocks(toggles); }
uint32_t DosNetIo::Ticks() { return GetSystemTime(); }
uint16_t DosNetIo::ReadKey() { return CheckKeyboard(); }

}  // namespace cloner
