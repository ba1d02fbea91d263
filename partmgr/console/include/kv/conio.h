// The program-side layer of the partition manager's console: 1-based
// cursor and text calls, formatted output, rectangle save and restore,
// scrolling, and the start-up sort of the glyph tables. Runs only inside
// the program, over the drawing layer of kv/console.h (the kernel code
// image). Coordinates are 1-based (columns 1-80, rows 1-25) unless a
// routine says 0-based.
#pragma once
#include <stdarg.h>
#include <stdint.h>

#include "common/glyph.h"

namespace kv {

constexpr uint16_t kPrintLine = 160;  // longest formatted line

extern "C" {

// Sorts MainGlyphs, then KernelGlyphs, by key; mode 12h on; cursor off.
void ConsoleInit();
// Text mode again, when mode 12h is on.
void ConsoleDone();

// Sorts n records of `size` bytes in place by selection, with cmp (<0, 0,
// >0): for each position the smallest of the rest (the first of equal
// ones) is swapped forward when it is not already there.
void SortRecords(void* base, uint16_t n, uint16_t size, int (*cmp)(const void*, const void*));
// A glyph table by unsigned key.
void SortGlyphs(common::GlyphRecord* table, uint16_t count);

void c_gotoxy(int16_t x, int16_t y);
void c_clrscr();
// Blanks from the cursor to column 80 of its row; the cursor stays.
void c_clreol();
void c_textattr(uint8_t attr);
uint8_t c_getattr();
void c_putch(uint8_t c);
// The string s, n times (rulers).
void c_putsn(const char* s, uint16_t n);
// The shadow word (attribute << 8 | character) under the cursor.
uint16_t c_getcell();
// Formats into a line of at most 160 characters and writes it. A format or
// a formatted line longer than that is not written: FoundBugBox shows
// "c_printf() found a bug\nPlease press ctrl-c to terminate" instead.
// Returns the characters written, or -1.
int c_vprintf(const char* format, va_list args);
int c_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int c_printfxy(int16_t x, int16_t y, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The shadow words of the rectangle (inclusive) into buffer, row by row,
// left to right: (x2 - x1 + 1) x (y2 - y1 + 1) words.
void SaveRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint16_t* buffer);
// Draws saved words back, each in its own attribute; a lead byte still
// pending at the end is drawn, and the attribute that was current before
// is restored.
void RestoreRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const uint16_t* buffer);
// 0-based: moves rows y1 + n .. y2 of the rectangle up by n (n cut to its
// height), redrawn from the shadow, and clears the n freed bottom rows in
// the current attribute.
void c_scrollup(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t n);

// Defined by the message boxes (partmgr/ui): shows text in a box.
void FoundBugBox(const char* text);

}  // extern "C"

}  // namespace kv
