// A test kernel for the kernel code image: the same screen drawn by the
// image's drawing layer inside a DOS program (DrawTestScreen, called from
// IMGDRAW.EXE) and at power-on (KernelMain, entered at 7000:0000 by the
// test loader with its data at 8000:0271h). Built with -fexec-charset=BIG5,
// so the literals are Big5; their glyphs are in this image's KernelGlyphs.
//
// BenchRomCells and BenchBig5Pairs are the drawing benchmark's screens.
//
// At power-on it writes "drawn" and a line to port E9h, then the ROM font
// it drew with as 4,096 bytes in hex (so that a machine's own font can be
// used to check its screen), and halts.
#include "kv/console.h"
#include "kv/image.h"
#include "kv/plat.h"

using namespace kv;

extern "C" {

void DrawTestScreen() {
  ScrGraphicsOn();
  ScrSetAttr(0x1E);
  ScrPutStrXY(1, 1, "Korvane kernel image");
  ScrSetAttr(0x07);
  ScrPutStrXY(3, 3, "開機管理程式「測試」│");
  ScrSetAttr(0x4F);
  ScrPutStrXY(20, 4, "中");
  // The lead half in one attribute, the trail half in another.
  const char* wen = "文";
  ScrGotoXY(30, 3);
  ScrSetAttr(0x2A);
  ScrPutCh(uint8_t(wen[0]));
  ScrSetAttr(0x5C);
  ScrPutCh(uint8_t(wen[1]));
  // A pair without a glyph is two ROM-font cells; a lead byte followed by
  // a carriage return is drawn alone.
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
  ScrPutCh(' ');
  ScrPutNum(5, 2);
  // A pair whose lead falls on the last column continues on the next row.
  ScrSetAttr(0x70);
  ScrGotoXY(79, 12);
  ScrPutStr("區x");
  ScrSetAttr(0x30);
  ScrClearRect(60, 20, 79, 23);
  ScrPutStrXY(62, 22, "時間\t9");
  ScrHLine(1, 16, 40, 0xC4, 0, 0);
  ScrVLine(45, 14, 5, 0xB3, 0, 0xC1);
  ScrSetAttr(0x07);
  ScrGotoXY(0, 24);
}

// The drawing benchmark's screens, drawn from inside the image's segment as
// the widgets draw them (IMGDRAW.EXE /BENCH calls each once through a gate).
// The whole console as 2,000 ROM-font cells, the foreground colour changing
// at every cell, the background blue.
void BenchRomCells() {
  ScrGotoXY(0, 0);
  uint8_t c = 0x21;
  for (uint16_t i = 0; i < kCols * kRows; ++i) {
    ScrSetAttr(uint8_t(0x10 | (i & 0x0F)));
    ScrPutCh(c);
    c = c == 0x7E ? 0x21 : uint8_t(c + 1);
  }
}

// The whole console as 1,000 Big5 pairs of a text in one attribute, the
// text's pairs cycled: the kernel's own texts (BenchBig5Pairs), or a text of
// the program whose glyphs are in the program's table.
void BenchBig5Text(const char* pairs) {
  ScrSetAttr(0x1F);
  ScrGotoXY(0, 0);
  const char* p = pairs;
  for (uint16_t i = 0; i < kCols * kRows / 2; ++i) {
    ScrPutCh(uint8_t(p[0]));
    ScrPutCh(uint8_t(p[1]));
    p += 2;
    if (!*p) p = pairs;
  }
}

// Its pairs cycled so that the glyph cache misses as often as real text
// makes it.
void BenchBig5Pairs() { BenchBig5Text("開機管理程式測試中文區時間"); }

namespace {
void debug_out(uint8_t c) { plat::port_out(0xE9, c); }
void debug_str(const char* s) {
  while (*s) debug_out(uint8_t(*s++));
}
}  // namespace

// Power-on entry, the image's first byte: the loader jumps here with DS = ES
// = SS = 8000h, SP = 0 and BootMode = 1.
__attribute__((section(".kvmain"), noreturn)) void KernelMain() {
  KernelStateInit();
  DrawTestScreen();
  debug_str("drawn\n");
  uint32_t font = GetRomFont();
  for (uint16_t i = 0; i < 4096; ++i) {
    uint8_t b = plat::far_read8(uint16_t(font >> 16), uint16_t(uint16_t(font) + i));
    debug_out(uint8_t("0123456789abcdef"[b >> 4]));
    debug_out(uint8_t("0123456789abcdef"[b & 15]));
  }
  debug_str("\nend\n");
  for (;;) asm volatile("cli\n\thlt");
}

}  // extern "C"
