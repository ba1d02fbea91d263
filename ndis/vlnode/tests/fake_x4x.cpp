// The x4x delays on the host: counted, with a hook at each tick.
#include "fake_x4x.h"

#include "chip/x4x.h"

namespace fake {
Delays g_delays;
}

namespace x4x {
uint8_t g_tinyCounts = 2;
void TinyDelay() { ++fake::g_delays.tiny; }
void ShortDelay() {
  ++fake::g_delays.shortd;
  if (fake::g_delays.onShort) fake::g_delays.onShort();
}
void MiiDelay() { ++fake::g_delays.mii; }
void SromDelay() { ++fake::g_delays.srom; }
void TickDelay() {
  ++fake::g_delays.tick;
  if (fake::g_delays.onTick) fake::g_delays.onTick();
}
void Say(const char*) {}
}  // namespace x4x
