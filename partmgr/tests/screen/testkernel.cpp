// A test kernel for the kernel code image: the same screen (KVDEMO.EXE's
// cells of democells.h and more) drawn by the image's drawing layer inside
// a DOS program (DrawTestScreen, called from IMGDRAW.EXE) and at power-on
// (KernelMain, entered at 7000:0000 by the test loader with its data at
// 8000:0271h). Built with -fexec-charset=BIG5, so the literals are Big5;
// their glyphs (democells.h's too) are in this image's KernelGlyphs.
//
// BenchRomCells and BenchBig5Pairs are the drawing benchmark's screens.
//
// At power-on it writes "drawn" and a line to port E9h, then the ROM font
// it drew with as 4,096 bytes in hex (so that a machine's own font can be
// used to check its screen), and halts.
#include "../../console/tests/democells.h"
#include "kv/console.h"
#include "kv/image.h"
#include "kv/plat.h"

using namespace kv;

extern "C" {

void DrawTestScreen() {
  DrawDemoCells("Korvane kernel image", "開機管理程式「測試」│");
  ScrPutCh(' ');
  ScrPutNum(5, 2);
  DrawDemoWrap();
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
