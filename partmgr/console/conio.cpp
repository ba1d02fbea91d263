// The program-side console layer (kv/conio.h).
#include "kv/conio.h"

#include <rt/print.h>

#include "kv/console.h"

namespace kv {

namespace {

// Compares instead of subtracting: in a 16-bit int the difference FFFFh - 0 would come out as -1
// and reverse the order.
int CompareGlyphKeys(const void* a, const void* b) {
  uint16_t x = static_cast<const common::GlyphRecord*>(a)->key;
  uint16_t y = static_cast<const common::GlyphRecord*>(b)->key;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Takes 0-based coordinates and does not clip them, so callers must stay within the screen.
uint16_t Cell(int16_t x, int16_t y) { return ScrState.shadow[y * kCols + x]; }

// A saved or shadow word drawn at the cursor in its own attribute.
void PutWord(uint16_t w) {
  ScrSetAttr(uint8_t(w >> 8));
  ScrPutCh(uint8_t(w));
}

const char kPrintfBug[] = "c_printf() found a bug\nPlease press ctrl-c to terminate";

}  // namespace

extern "C" {

void SortRecords(void* base, uint16_t n, uint16_t size, int (*cmp)(const void*, const void*)) {
  uint8_t* p = static_cast<uint8_t*>(base);
  // With i + 1 on the left, a count of 0 or 1 makes no pass.
  for (uint16_t i = 0; i + 1 < n; ++i) {
    uint16_t least = i;
    for (uint16_t j = uint16_t(i + 1); j < n; ++j)
      if (cmp(p + uint32_t(j) * size, p + uint32_t(least) * size) < 0) least = j;
    if (least == i) continue;
    uint8_t* a = p + uint32_t(i) * size;
    uint8_t* b = p + uint32_t(least) * size;
    for (uint16_t k = 0; k < size; ++k) {
      uint8_t t = a[k];
      a[k] = b[k];
      b[k] = t;
    }
  }
}

void SortGlyphs(common::GlyphRecord* table, uint16_t count) {
  SortRecords(table, count, uint16_t(sizeof(common::GlyphRecord)), CompareGlyphKeys);
}

void ConsoleInit() {
  // The drawing layer finds glyphs by binary search, so both tables must be in key order before
  // the first text is drawn. ScrGraphicsOn then empties the glyph cache, which points to records
  // by address.
  SortGlyphs(MainGlyphs, MainGlyphCount);
  SortGlyphs(KernelGlyphs, KernelGlyphCount);
  ScrGraphicsOn();
  EnableCursor(0);
}

void ConsoleDone() {
  // ScrGraphicsOff clears this flag, so a second call does nothing.
  if (ScrState.graphics) ScrGraphicsOff();
}

void c_gotoxy(int16_t x, int16_t y) { ScrGotoXY(int16_t(x - 1), int16_t(y - 1)); }
void c_clrscr() { ScrClearRect(0, 0, kCols - 1, kRows - 1); }

void c_clreol() {
  int16_t x, y;
  ScrGetXY(&x, &y);
  // ScrClearRect ends by moving to its top left corner, which here is the cursor's own cell.
  ScrClearRect(x, y, kCols - 1, y);
}

void c_textattr(uint8_t attr) { ScrSetAttr(attr); }
uint8_t c_getattr() { return ScrGetAttr(); }
void c_putch(uint8_t c) { ScrPutCh(c); }

void c_putsn(const char* s, uint16_t n) {
  while (n--) ScrPutStr(s);
}

uint16_t c_getcell() {
  int16_t x, y;
  ScrGetXY(&x, &y);
  return Cell(x, y);
}

int c_vprintf(const char* format, va_list args) {
  uint16_t flen = 0;
  while (format[flen] && flen <= kPrintLine) ++flen;
  char line[kPrintLine + 1];
  // vsnprintf returns the length the whole line would need, so 160 just fits with its NUL and 161
  // or more means that the line was cut.
  int n = flen > kPrintLine ? -1 : rt::vsnprintf(line, sizeof line, format, args);
  if (n < 0 || n > int(kPrintLine)) {
    FoundBugBox(kPrintfBug);
    return -1;
  }
  ScrPutStr(line);
  return n;
}

int c_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = c_vprintf(format, ap);
  va_end(ap);
  return n;
}

int c_printfxy(int16_t x, int16_t y, const char* format, ...) {
  c_gotoxy(x, y);
  va_list ap;
  va_start(ap, format);
  int n = c_vprintf(format, ap);
  va_end(ap);
  return n;
}

void SaveRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t* buffer) {
  for (int16_t y = y1; y <= y2; ++y)
    for (int16_t x = x1; x <= x2; ++x) *buffer++ = Cell(int16_t(x - 1), int16_t(y - 1));
}

void RestoreRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const uint16_t* buffer) {
  uint8_t attr = ScrGetAttr();
  for (int16_t y = y1; y <= y2; ++y) {
    // Each row needs its own move, since the cursor would otherwise run on past x2. The move also
    // draws a lead byte left pending at the end of the row above.
    ScrGotoXY(int16_t(x1 - 1), int16_t(y - 1));
    for (int16_t x = x1; x <= x2; ++x) PutWord(*buffer++);
  }
  // Without this, a lead byte in the last cell would pair with the next byte printed.
  ScrFlushLead();
  ScrSetAttr(attr);
}

void c_scrollup(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t n) {
  // For rows 3 to 10 an n of 20 becomes 8: the loop below then moves nothing and the whole
  // rectangle is cleared.
  if (n > y2 - y1 + 1) n = int16_t(y2 - y1 + 1);
  if (n < 0) n = 0;
  uint8_t attr = ScrGetAttr();
  // Goes from the top down, because PutWord also updates the shadow: row y + n must be read before
  // it is overwritten.
  for (int16_t y = y1; y + n <= y2; ++y) {
    ScrGotoXY(x1, y);
    for (int16_t x = x1; x <= x2; ++x) PutWord(Cell(x, int16_t(y + n)));
  }
  ScrSetAttr(attr);
  ScrFlushLead();
  if (n > 0) ScrClearRect(x1, int16_t(y2 - n + 1), x2, y2);
}

}  // extern "C"

}  // namespace kv
