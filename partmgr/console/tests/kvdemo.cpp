// A few console cells in mode 12h, drawn by the console's drawing layer
// (democells.h): ASCII and Big5 text in several attributes, a Big5 pair
// whose halves have different attributes, a pair with no glyph, a lead byte
// left alone, a frame, a number. The program leaves the screen in mode 12h for the test
// to read back. Built with -fexec-charset=BIG5, so the literals are Big5.
//
// With "/DUMP" it also writes the four video planes (38,400 bytes each, one
// after the other) to PLANES.BIN and the ROM font it drew with to FONT.BIN,
// for a machine whose screen cannot be read from outside.
#include <stdint.h>

#include <rt/dos.h>
#include <rt/far.h>
#include <rt/io.h>

#include "democells.h"
#include "kv/console.h"

using namespace kv;

extern "C" {
GlyphRef GlyphCache[2];
}

static bool dump(const char* name, rt::FarPtr from, uint16_t n) {
  uint16_t h, done;
  if (rt::dos::create(name, 0, h)) return false;
  bool ok = !rt::dos::write_far(h, from, n, done) && done == n;
  return !rt::dos::close(h) && ok;
}

static bool has_dump(const char* tail) {
  for (; *tail; ++tail)
    if (tail[0] == '/' && (tail[1] | 0x20) == 'd') return true;
  return false;
}

extern "C" int dos_main(char* tail) {
  DrawDemoCells("Korvane console", "磁碟分割區「測試」│");
  DrawDemoWrap();
  ScrSetAttr(0x07);
  ScrGotoXY(0, 24);
  if (has_dump(tail)) {
    if (!dump("FONT.BIN", rt::FarPtr::from_u32(GetRomFont()), 4096)) return 2;
    uint16_t h, done;
    if (rt::dos::create("PLANES.BIN", 0, h)) return 2;
    bool ok = true;
    for (uint8_t p = 0; p < 4 && ok; ++p) {
      rt::outb(0x3CE, 4);  // read map select
      rt::outb(0x3CF, p);
      ok = !rt::dos::write_far(h, rt::FarPtr(0xA000, 0), 38400, done) && done == 38400;
    }
    rt::outb(0x3CE, 0);  // the set/reset register selected again, as the console keeps it
    if (rt::dos::close(h) || !ok) return 2;
  }
  return 0;
}
