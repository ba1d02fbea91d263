/*
 * Runs the console's drawing code on a host by answering its port, memory and interrupt calls from
 * one shared FakeMachine. Port writes load the graphics controller registers, a video read fills
 * the latches, and a video write mixes registers, latches and data into the four planes, so its
 * result depends on the calls before it. Tests then look at the pixels and counters.
 */
#include "fake_vga.h"

#include <cstring>
#include <memory>

#include "kv/console.h"
#include "kv/plat.h"
#include "vpc/vga.h"

namespace kvtest {

namespace {
std::unique_ptr<FakeMachine> g_machine;
constexpr uint32_t kRomFont = 0xC0000;
}  // namespace

FakeMachine::FakeMachine() : memory(1 << 20) {
  clear_planes();
  const vpc::RomFont& f = vpc::rom_font(16);
  std::memcpy(&memory[kRomFont], f.data, 256 * 16);
}

void FakeMachine::clear_planes() {
  for (auto& p : planes) p.assign(65536, 0);
}

int FakeMachine::pixel(unsigned x, unsigned y) const {
  // Eight pixels share a byte, the leftmost in bit 7: x = 10, y = 2 is byte 161, bit 5.
  unsigned off = y * 80 + x / 8, bit = 7 - x % 8;
  int c = 0;
  for (int p = 0; p < 4; ++p) c |= ((planes[p][off] >> bit) & 1) << p;
  return c;
}

FakeMachine& machine() {
  if (!g_machine) g_machine = std::make_unique<FakeMachine>();
  return *g_machine;
}
// References got earlier from machine() dangle after this, because the old object is destroyed.
void reset_machine() { g_machine = std::make_unique<FakeMachine>(); }

}  // namespace kvtest

using kvtest::machine;

namespace kv::plat {

void port_out(uint16_t port, uint8_t v) {
  auto& m = machine();
  if (port == 0x3CE || port == 0x3CF) ++m.gc_port_writes;
  if (port == 0x3CF && m.gc_index == 0) ++m.set_reset_writes;
  if (port == 0x3CE)
    m.gc_index = v;
  else if (port == 0x3CF && m.gc_index < m.gc.size())
    m.gc[m.gc_index] = v;
}
uint8_t port_in(uint16_t port) {
  auto& m = machine();
  if (port == 0x3CF && m.gc_index < m.gc.size()) return m.gc[m.gc_index];
  return 0xFF;
}
uint8_t far_read8(uint16_t seg, uint16_t off) { return machine().memory[(uint32_t(seg) << 4) + off]; }
uint16_t far_read16(uint16_t seg, uint16_t off) {
  return uint16_t(far_read8(seg, off) | far_read8(seg, uint16_t(off + 1)) << 8);
}
void far_write8(uint16_t seg, uint16_t off, uint8_t v) {
  auto& m = machine();
  if (!m.irq_on) ++m.irq_off_writes;
  m.memory[(uint32_t(seg) << 4) + off] = v;
}
void far_write16(uint16_t seg, uint16_t off, uint16_t v) {
  far_write8(seg, off, uint8_t(v));
  far_write8(seg, uint16_t(off + 1), uint8_t(v >> 8));
}
// Loads all four latches for the next write to mix in, but returns plane 0 whatever read map is
// selected.
uint8_t vram_read(uint16_t off) {
  auto& m = machine();
  for (int p = 0; p < 4; ++p) m.latch[p] = m.planes[p][off];
  return m.latch[0];
}
// The graphics controller's write modes: 0 (rotated data, or set/reset
// where enabled), 1 (latches), 2 (the colour in the data's low nibble), 3
// (set/reset through a mask of the rotated data); the logical function
// with the latches, then the bit mask between the result and the latches.
void vram_write(uint16_t off, uint8_t v) {
  auto& m = machine();
  ++m.writes;
  unsigned mode = m.gc[5] & 3, func = (m.gc[3] >> 3) & 3, rotate = m.gc[3] & 7;
  if (mode != 3 || m.gc[3] != 0) ++m.bad_writes;
  uint8_t rotated = uint8_t((v >> rotate) | (v << ((8 - rotate) & 7)));
  uint8_t mask = m.gc[8];
  if (mode == 3) mask &= rotated;
  // In mode 3 with set/reset 2, bit mask FFh, no function and latches holding colour 1, data F0h
  // leaves plane 0 at 0Fh and plane 1 at F0h: four pixels of colour 2, then four of colour 1.
  for (int p = 0; p < 4; ++p) {
    uint8_t set_reset = (m.gc[0] >> p) & 1 ? 0xFF : 0x00;
    uint8_t l = m.latch[p], d;
    if (mode == 1) {
      m.planes[p][off] = l;
      continue;
    }
    if (mode == 0)
      d = (m.gc[1] >> p) & 1 ? set_reset : rotated;
    else if (mode == 2)
      d = (v >> p) & 1 ? 0xFF : 0x00;
    else
      d = set_reset;
    if (func == 1) d &= l;
    if (func == 2) d |= l;
    if (func == 3) d ^= l;
    m.planes[p][off] = uint8_t((d & mask) | (l & ~mask));
  }
}
uint16_t irq_save() {
  // Bit 9 is the interrupt flag, the one bit irq_restore looks at, so nested save and restore
  // pairs unwind correctly.
  uint16_t f = machine().irq_on ? 0x0202 : 0x0002;
  machine().irq_on = false;
  return f;
}
void irq_restore(uint16_t f) { machine().irq_on = (f & 0x200) != 0; }
uint32_t rom_font() { return 0xC0000000u; }

}  // namespace kv::plat

extern "C" void CallInt(uint8_t n, kv::IntRegs* r, kv::SegRegs*) {
  auto& m = machine();
  // Recorded before the reply alters r, so the test sees the registers as passed in.
  m.calls.push_back({n, *r});
  if (n == 0x10 && r->ax == 0x0012) {
    m.clear_planes();
    m.gc = {};
    m.gc[8] = 0xFF;
  }
  r->carry = 0;
  r->flags = 0x0202;
}

extern "C" {
kv::GlyphRef GlyphCache[2];
}
