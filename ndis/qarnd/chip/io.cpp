// Register access through the adapter's 256-byte I/O window: an offset
// below 80h is at the I/O base plus the offset; a higher one is reached by
// writing offset / 128 to the window byte and accessing I/O base + 80h +
// (offset mod 128).
#include "chip/ctx.h"

namespace qarnd::chip {

namespace {
constexpr uint16_t kWindow = 0x80;       // I/O offsets from here show the selected page
constexpr unsigned kPageShift = 7;       // the window byte counts 128-byte pages
constexpr uint16_t kInPage = kWindow - 1;

inline uint16_t port_for(uint16_t off) {
  uint16_t io = g_ctx.ioBase;
  if (off < kWindow) return uint16_t(io + off);
  rt::outb(uint16_t(io + R_WINDOW), uint8_t(off >> kPageShift));
  return uint16_t(io + kWindow + (off & kInPage));
}
}  // namespace

uint8_t rd8(uint16_t off) { return rt::inb(port_for(off)); }
uint16_t rd16(uint16_t off) { return rt::inw(port_for(off)); }
uint32_t rd32(uint16_t off) { return rt::inl(port_for(off)); }
void wr8(uint16_t off, uint8_t v) { rt::outb(port_for(off), v); }
void wr16(uint16_t off, uint16_t v) { rt::outw(port_for(off), v); }
void wr32(uint16_t off, uint32_t v) { rt::outl(port_for(off), v); }

// A running count of BIOS ticks for the waits of the chip layer. The tick
// count goes back to 0 at midnight and may jump when something else held
// interrupts off; a step of more than 90 ticks counts as 90, so that no
// wait ends early or never.
uint32_t TickClock() {
  static uint32_t last, total;
  static bool started;
  uint32_t now = hw::bios_ticks();
  if (started) {
    uint32_t step = now >= last ? now - last : now;  // past midnight: ticks since 0
    if (step > 90) step = 90;
    total += step;
  }
  started = true;
  last = now;
  return total;
}

}  // namespace qarnd::chip
