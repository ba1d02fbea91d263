// The display drivers written in C++: the functions of the display-driver
// interface (ddvcore.cpp) over what each adapter supplies (hgc.cpp,
// svga.cpp): its mode records and BIOS-mode lists, its check and mode set,
// and where a pixel line lies in its memory.
#pragma once
#include <stdint.h>

#include <jq/display.h>
#include <rt/far.h>
#include <rt/frame.h>
#include <rt/regs.h>

extern "C" {
extern jq::DisplayParams ddv_params;  // at driver offset 30h
extern uint16_t ddv_rom_font[2];      // at 2Ch: offset, segment
extern uint32_t ddv_old10;            // the INT 10h handler of DISPLAY_INIT
extern uint8_t ddv_bank_shift;        // 64 KB bank number to window position
extern uint8_t ddv_load_size[];       // end of the image: the shadow follows
void ddv_bank_stub();
void ddv_bank();
}

namespace ddv {

constexpr uint8_t kCellBytes = 3;  // a cell of the kernel's shadow

// What DISPLAY_INIT was handed.
struct Handed {
  uint32_t map_window, glyph16, glyph24;
  uint8_t use_b000, hires;
};
extern Handed handed;
extern const jq::ModeRecord* current;

// ---- supplied by each driver ----
extern jq::ModeRecord records[];
extern const uint8_t kRecords;
extern uint16_t bios_modes[];
extern uint8_t chosen[];
extern const uint8_t kBiosModes;
// How pixels lie in memory: one bit a pixel (Hercules), four planes of one
// bit (16-colour VGA modes, through the sequencer and graphics
// controller), or one byte a pixel (256 colours).
enum class Format : uint8_t { kMono, kPlanar, kChunky };
Format PixelFormat();  // of the mode in use
// The shadow may go into the B000h window (no monochrome memory there).
extern const bool kB000Window;
// Function 1Bh draws the frames of the 3-D prompt style.
extern const bool kMarks;
// Checks the adapter and fetches the fonts; false: not supported.
bool AdapterInit();
// Cells of the shadow behind the image (rounded up to 16 by the caller).
uint16_t ShadowCells();
// Sets the record's graphics mode for `bios_mode` (keep: video memory kept)
// and fills the adapter's parts of DISPLAY_PARAMS.
bool SetGraphicsMode(const jq::ModeRecord& r, uint16_t bios_mode, bool keep, bool direct_video);
// The far address of byte `x` of pixel line `y` (x in bytes); for banked
// memory the bank is selected.
rt::FarPtr LineByte(uint16_t y, uint16_t x);
// Foreground and background of an attribute (before colour translation);
// the monochrome rules may change the lines of the cell.
// The lines of a cell are 16-bit, bit 15 the leftmost pixel.
void CellColours(uint8_t attr, uint16_t* lines, uint8_t n, uint8_t& fg, uint8_t& bg);
// The ROM font glyph (far) of a one-byte character for the record's height,
// and that height.
rt::FarPtr AsciiGlyph(uint8_t ch, uint8_t& height);
// Hardware scroll (function 0Ch) and display start (0Dh); prompt line shown
// or hidden (13h). Drivers without them do nothing.
void HwScroll();
void SetStart(uint8_t bh);
bool HasHwScroll();
void PromptShow(bool on);

// ---- drawing (ddvdraw.cpp) ----
uint16_t TextHeight();
uint8_t ColourMask();
void CopyIn(void* dst, rt::FarPtr src, uint16_t n);
uint8_t GetPixel(uint16_t x, uint16_t y);
void SetPixel(uint16_t x, uint16_t y, uint8_t c, uint8_t rop);  // rop 0 replace, 1 AND, 2 OR, 3 XOR
void PutBits(uint16_t x, uint16_t y, uint8_t bits, uint8_t fg, uint8_t bg);
void PutRun(uint16_t x, uint16_t y, uint16_t bits, uint8_t n, uint8_t fg, uint8_t bg);
void XorBits(uint16_t x, uint16_t y, uint8_t n);
void FillPixels(uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1, uint8_t c);
void CopyLine(uint16_t dst, uint16_t src, uint16_t x0, uint16_t x1);
void HLine(uint16_t y, uint16_t xa, uint16_t xb, uint8_t on, uint8_t off, uint8_t pattern, uint8_t rop);
void VLine(uint16_t x, uint16_t ya, uint16_t yb, uint8_t on, uint8_t off, uint8_t pattern, uint8_t rop);
void Pointer(rt::FarPtr rec, uint8_t rop);
void SaveRestore(rt::FarPtr rec, bool save);
void CopyBlock(rt::FarPtr rec);
// Function 1Bh of the 3-D prompt style in the colours given.
void MarkFrames(uint8_t bh, uint16_t cx, uint16_t dx, uint8_t highlight, uint8_t shadow);

// ---- the core's helpers the drivers use ----
rt::Regs NewRegs();
void Bios10(rt::Regs& r);  // through the INT 10h handler of DISPLAY_INIT
void MapSecondWindow();    // RAM behind B800h through the kernel (AX=1203h)
bool MemoryAt(uint16_t seg);  // a byte at seg:0 keeps a written value
// The text area up one row by copying, the last row cleared (attribute 07h).
void ScrollTextUp();

}  // namespace ddv
