// The partition manager's console, drawing layer: an 80x25 console of
// character cells drawn in VGA mode 12h (640x480, 16 colours). A cell is 8
// pixels wide and 19 high; a byte is drawn from the video BIOS's 8x16 font,
// a Big5 pair as one 16x15 glyph over two neighbouring cells. A shadow of
// attribute/character words mirrors the screen, so that regions can be
// saved and redrawn without reading video memory.
//
// This layer belongs to the boot kernel's code image: the same routines run
// inside the program and at power-on, with no DOS and no runtime library.
// They reach the BIOS through CallInt (and the one direct ROM-font query),
// the VGA through its ports and the A000h window, and memory only through
// the data segment. Coordinates are 0-based (columns 0-79, rows 0-24)
// unless a routine says 1-based.
//
// Attributes: background colour in the high nibble, foreground in the low
// one, each used directly as a VGA colour number.
#pragma once
#include <stdint.h>

#include <rt/far.h>

#include "common/glyph.h"

namespace kv {

constexpr int kCols = 80, kRows = 25, kCellHeight = 19;

// A glyph record's address as the console keeps it: a near offset in the
// DOS build (the data segment holds every table), a pointer on the host.
#if RT_DOS
using GlyphRef = uint16_t;
#else
using GlyphRef = const common::GlyphRecord*;
#endif

// Console state, in the data segment outside the kernel data; set by code
// (ScrGraphicsOn), never taken from initial data.
struct ConsoleState {
  uint16_t graphics;       // 1 while mode 12h is on
  int16_t x, y;            // cursor cell
  uint8_t attr;            // current attribute
  uint8_t cursor_colour;   // colour of the cursor block
  uint8_t cursor_flags;    // kCursorEnabled, kCursorDrawn
  uint8_t lead_pending;    // a Big5 lead byte written but not yet drawn
  uint8_t lead_byte, lead_attr;
  int16_t lead_x, lead_y;
  uint32_t rom_font;       // the 8x16 font, segment << 16 | offset
  uint16_t shadow[kRows * kCols];  // attribute << 8 | character, row-major
  uint8_t set_reset;       // 10h | the VGA's set/reset colour; 0 when not known
};
constexpr uint8_t kCursorEnabled = 0x01, kCursorDrawn = 0x02;

extern "C" {

// The console state (defined by the console).
extern ConsoleState ScrState;

// Defined with the kernel data and the program's data: the two glyph tables,
// records sorted by key, each directly followed by its count; and the glyph
// cache, the most recently found record and the one before (0 when empty).
// The kernel's table is searched first; the program's only while its count
// is above 0 (0 at power-on and in the boot menu's preview).
extern common::GlyphRecord KernelGlyphs[];
extern uint16_t KernelGlyphCount;
extern common::GlyphRecord MainGlyphs[];
extern uint16_t MainGlyphCount;
extern GlyphRef GlyphCache[2];

// A program's glyph table in a far segment of its own (records sorted by
// key), searched last while FarGlyphCount is above 0; both live in the
// console's state, which KernelStateInit clears, so the table is unknown at
// power-on until a program sets them. A record found there is copied into
// one of two near slots, so that the glyph cache keeps near records and the
// drawing reads the bitmap through DS.
extern rt::FarPtr FarGlyphs;
extern uint16_t FarGlyphCount;

// Mode 12h on: empties the glyph cache and the pending lead byte, fetches
// the ROM font, sets the mode (INT 10h AX=0012h through CallInt), selects
// write mode 3 (data rotate 0, replace, bit mask FFh) with the set/reset
// register selected, writes the 256 bytes past the screen at A000:FF00h
// whose read loads the latches with an attribute's background (one per
// attribute), disables the cursor, attribute 7, clears the screen. The
// set/reset colour is then known to the console, which writes it only when
// a drawing needs another one: code that changes the graphics controller's
// registers or that video memory in mode 12h sets the mode again with
// ScrGraphicsOn.
void ScrGraphicsOn();
// Text mode 3 again, attribute 7.
void ScrGraphicsOff();

void ScrSetAttr(uint8_t attr);
uint8_t ScrGetAttr();

// Moves the cursor (hiding and showing its block). A pending lead byte is
// drawn alone unless the new position is the cell right after it. The
// position is clamped: a negative column becomes 0, a column of 80 or more
// moves down column / 80 rows, the row ends up in 0-24.
void ScrGotoXY(int16_t x, int16_t y);
void ScrGetXY(int16_t* x, int16_t* y);

// Writes one byte at the cursor: A1h-FEh is held as a Big5 lead byte and
// drawn with the next byte when that is a trail byte (40h-7Eh, A1h-FEh);
// 07h bell, 08h back, 09h tab to the next multiple of 8, 0Ah next row at
// column 0 (row 24 stays), 0Dh column 0; any other byte is drawn from the
// ROM font. The screen never scrolls.
void ScrPutCh(uint8_t c);
void ScrPutStr(const char* s);
void ScrPutChN(uint8_t c, uint16_t count);
// Digits of value in base (2-36; any other base writes decimal), most
// significant first; digits above 9 are A-Z.
void ScrPutNum(uint16_t value, uint16_t base);
// 1-based column and row.
void ScrPutStrXY(int16_t x, int16_t y, const char* s);
// Blanks in the current attribute over x1..x2, y1..y2 (inclusive, cut to the
// screen), then the cursor to (x1, y1).
void ScrClearRect(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// Line codes: the low byte is written, then the high byte when it is not 0
// (a Big5 pair is lead | trail << 8). A middle or end code whose low byte
// is 0 repeats the first one. Coordinates 1-based.
// Left, width - 2 middles (none below 2), right.
void ScrHLine(int16_t x, int16_t y, int16_t width, uint16_t left, uint16_t middle, uint16_t right);
// First at row y, middles, last at the bottom: height codes (at least 2).
void ScrVLine(int16_t x, int16_t y, int16_t height, uint16_t first, uint16_t middle, uint16_t last);
// Double-line frame from (x1, y1) to (x2, y2), 1-based; then a separator
// line across the frame at each row of `rows` (0-terminated; may be null).
void ScrBox(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const int16_t* rows);

// The cursor block: pixel rows 15-18 of the cursor's cell, middle six
// pixels. Nothing happens while the cursor is disabled.
void ShowCursor();
void HideCursor();
uint8_t CursorEnabled();
void EnableCursor(uint8_t on);

// The 30-byte bitmap of the glyph whose key is the two bytes at `key` (lead
// first), or null. Looks in the cache, then the kernel's table, then the
// program's; a found record goes into the cache.
const uint8_t* FindGlyph(const uint8_t* key);

// INT 10h AX=1130h BH=06h: the 8x16 ROM font as segment << 16 | offset.
uint32_t GetRomFont();

// The cell drawing under ScrPutCh, for the program-side layer's redraws.
// One byte from the ROM font at cell (x, y).
void DrawCell(uint8_t c, int16_t x, int16_t y, uint8_t attr);
// A Big5 pair: the left half at (x, y) in lead_attr, the right half at the
// cell after it in trail_attr (column 79 continues at column 0 of the next
// row). A key without a glyph is drawn as its two bytes.
void DrawBig5(uint16_t key, int16_t x, int16_t y, uint8_t lead_attr, uint8_t trail_attr);
// Draws a pending lead byte alone.
void ScrFlushLead();

}  // extern "C"

}  // namespace kv
