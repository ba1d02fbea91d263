// IMGDRAW.EXE: the test kernel image inside a DOS program. The image lies in
// its own code segment, its data at DS:0271h; this main segment reaches it
// through gates. Draws the test kernel's screen, then a text whose glyphs
// are in the program's own table, and leaves mode 12h on for the test.
//
// With "/BENCH" it then redraws the whole console and a screen of Big5
// pairs twice: first from this segment, each byte a call through the gates,
// then with the test kernel's BenchRomCells and BenchBig5Pairs, which draw
// the same screens from inside the image's segment as the widgets do. It
// pauses at the debug exit port (F4h) with 1 to 5 between the phases, so
// that the bench can count what each costs.
#include <rt/io.h>

#include "kv/console.h"
#include "kv/image.h"

using namespace kv;

extern "C" {
void DrawTestScreen();
void BenchRomCells();
void BenchBig5Pairs();
}

namespace {

bool has_bench(const char* tail) {
  for (; *tail; ++tail)
    if (tail[0] == '/' && (tail[1] | 0x20) == 'b') return true;
  return false;
}

void pause(uint8_t mark) { rt::outb(0xF4, mark); }

// Big5 pairs of the test kernel's texts, cycled so that the glyph cache
// misses as often as real text makes it.
const char kPairs[] = "開機管理程式測試中文區時間";

}  // namespace

extern "C" int dos_main(char* tail) {
  KernelStateInit();
  DrawTestScreen();
  ScrSetAttr(0x0A);
  ScrPutStrXY(1, 20, "磁碟");
  ScrSetAttr(0x07);
  ScrGotoXY(0, 24);
  if (has_bench(tail)) {
    pause(1);
    ScrGotoXY(0, 0);
    for (uint16_t i = 0; i < kCols * kRows; ++i) {
      ScrSetAttr(uint8_t(0x10 + (i & 0x0F)));
      ScrPutCh(uint8_t(0x21 + i % 94));
    }
    pause(2);
    ScrSetAttr(0x1F);
    ScrGotoXY(0, 0);
    const uint16_t n = sizeof kPairs - 1;
    for (uint16_t i = 0; i < kCols * kRows / 2; ++i) {
      uint16_t at = uint16_t((i * 2) % n);
      ScrPutCh(uint8_t(kPairs[at]));
      ScrPutCh(uint8_t(kPairs[at + 1]));
    }
    pause(3);
    BenchRomCells();
    pause(4);
    BenchBig5Pairs();
    pause(5);
  }
  return 0;
}
