// A few console cells in mode 12h, drawn by the console's drawing layer:
// ASCII and Big5 text in several attributes, a Big5 pair whose halves have
// different attributes, a pair with no glyph, a lead byte left alone, a
// frame, a number. The program leaves the screen in mode 12h for the test
// to read back. Built with -fexec-charset=BIG5, so the literals are Big5.
//
// With "/DUMP" it also writes the four video planes (38,400 bytes each, one
// after the other) to PLANES.BIN and the ROM font it drew with to FONT.BIN,
// for a machine whose screen cannot be read from outside.
#include <stdint.h>

#include <rt/dos.h>
#include <rt/far.h>
#include <rt/io.h>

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
  ScrGraphicsOn();
  ScrSetAttr(0x1E);
  ScrPutStrXY(1, 1, "Korvane console");
  ScrSetAttr(0x07);
  ScrPutStrXY(3, 3, "磁碟分割區「測試」│");
  ScrSetAttr(0x4F);
  ScrPutStrXY(20, 4, "中");
  // The lead half in one attribute, the trail half in another.
  const char* wen = "文";
  ScrGotoXY(30, 3);
  ScrSetAttr(0x2A);
  ScrPutCh(uint8_t(wen[0]));
  ScrSetAttr(0x5C);
  ScrPutCh(uint8_t(wen[1]));
  // A pair with no glyph in the tables (user-defined area lead FEh) is two
  // ROM-font cells; a lead byte followed by a carriage return is drawn alone.
  ScrSetAttr(0x03);
  ScrPutStrXY(40, 4, "\xFE\x40!");
  ScrGotoXY(50, 3);
  ScrPutCh(0xB3);
  ScrPutCh('\r');
  ScrSetAttr(0x1F);
  static const int16_t rows[] = {8, 0};
  ScrBox(5, 6, 30, 10, rows);
  ScrPutStrXY(7, 7, "Total ");
  ScrPutNum(0xBEEF, 16);
  ScrPutCh(' ');
  ScrPutNum(1234, 10);
  // A pair whose lead falls on the last column continues on the next row.
  ScrSetAttr(0x70);
  ScrGotoXY(79, 12);
  ScrPutStr("區x");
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
