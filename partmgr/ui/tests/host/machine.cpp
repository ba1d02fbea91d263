// The host machine of the widget tests (machine.h): the drawing layer's
// machine accesses as no-ops (video memory is not looked at here: the
// shadow screen is), CallInt for the bell and the BIOS key push, the key
// reader's DOS calls over a list of keys, and empty glyph tables.
#include "machine.h"

#include <deque>

#include "common/glyph.h"
#include "kv/bios.h"
#include "kv/disk.h"
#include "kv/plat.h"
#include "kv/region.h"
#include "../../uiplat.h"

namespace {

std::deque<uint8_t> g_bytes;  // what DOS's AH=07h hands out, extended keys as 0, scan
int g_bells;
// A key arrives only while the program waits: the first status poll after a
// key was read finds nothing, the next one finds the next key. So a flush
// of the keyboard before a box drops nothing the test typed for the box.
bool g_armed;
bool g_scanNext;  // the 0 of an extended key was read

}  // namespace

extern "C" {
common::GlyphRecord KernelGlyphs[1];
uint16_t KernelGlyphCount;
common::GlyphRecord MainGlyphs[1];
uint16_t MainGlyphCount;
kv::GlyphRef GlyphCache[2];
}

namespace kv::plat {
void port_out(uint16_t, uint8_t) {}
uint8_t port_in(uint16_t) { return 0; }
uint8_t far_read8(uint16_t, uint16_t) { return 0; }
uint16_t far_read16(uint16_t, uint16_t) { return 0; }
void far_write8(uint16_t, uint16_t, uint8_t) {}
void far_write16(uint16_t, uint16_t, uint16_t) {}
uint8_t vram_read(uint16_t) { return 0; }
void vram_write(uint16_t, uint8_t) {}
uint16_t irq_save() { return 0x0200; }
void irq_restore(uint16_t) {}
uint32_t rom_font() { return 0xC0000000u; }
}  // namespace kv::plat

namespace kv {

extern "C" void CallInt(uint8_t n, IntRegs* r, SegRegs*) {
  if (n == 0x10 && r->ax == 0x0E07) ++g_bells;
  if (n == 0x16 && r->ah == 0x05) {
    // The BIOS key push: the ASCII byte is what DOS hands out.
    if (r->cl)
      g_bytes.push_back(r->cl);
    else
      g_bytes.insert(g_bytes.end(), {0, r->ch});
    r->al = 0;
  }
}

// No disk is reached in these tests.
void DiskInt13(IntRegs* r, void*, void*) {
  r->ah = 0x01;
  r->carry = 1;
}

namespace uiplat {
int dos_key_status() {
  if (!g_armed) {
    g_armed = true;
    return 0;
  }
  if (g_bytes.empty()) throw uitest::KeysExhausted();
  if (g_bytes.front() == 0x03) {
    g_bytes.pop_front();
    g_armed = false;
    throw uitest::CtrlBreak();
  }
  return 1;
}
uint8_t dos_read_byte() {
  if (g_bytes.empty()) throw uitest::KeysExhausted();
  uint8_t b = g_bytes.front();
  g_bytes.pop_front();
  if (g_scanNext || b != 0) g_armed = false;
  g_scanNext = !g_scanNext && b == 0;
  return b;
}
uint16_t bios_read_key() {
  uint8_t a = dos_read_byte();
  if (a) return a;
  return uint16_t(dos_read_byte() << 8);
}
}  // namespace uiplat

}  // namespace kv

namespace uitest {

void Type(const std::vector<int>& keys) {
  for (int k : keys) {
    if (k & 0xFF) {
      g_bytes.push_back(uint8_t(k));
    } else {
      g_bytes.push_back(0);
      g_bytes.push_back(uint8_t(k >> 8));
    }
  }
}

size_t KeysLeft() { return g_bytes.size(); }
int Bells() { return g_bells; }

void Reset(char fill) {
  g_bytes.clear();
  g_bells = 0;
  g_armed = false;
  g_scanNext = false;
  kv::ScrGraphicsOn();
  kv::ScrSetAttr(0x1F);
  for (int y = 0; y < kv::kRows; ++y)
    for (int x = 0; x < kv::kCols; ++x) kv::ScrState.shadow[y * kv::kCols + x] = uint16_t(0x1F00 | uint8_t(fill));
  kv::ScrGotoXY(0, 0);
  kv::RegionStackReset();
}

std::string Cells(int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(kv::ScrState.shadow[(y - 1) * kv::kCols + (x - 1) + i] & 0xFF);
  return s;
}

std::string Row(int y) { return Cells(1, y, kv::kCols); }

uint8_t Attr(int x, int y) { return uint8_t(kv::ScrState.shadow[(y - 1) * kv::kCols + (x - 1)] >> 8); }

std::vector<uint16_t> Shadow() {
  return std::vector<uint16_t>(kv::ScrState.shadow, kv::ScrState.shadow + kv::kRows * kv::kCols);
}

}  // namespace uitest
