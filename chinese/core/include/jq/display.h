// The display-driver interface records: DISPLAY_PARAMS (at driver offset
// 30h) and MODE_RECORD.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace jq {

struct __attribute__((packed)) DisplayParams {
  uint16_t functions;      // 00h: 30 (1Eh)
  uint16_t res02;
  uint16_t text_seg;       // 04h: B800h colour, B000h Hercules
  uint16_t gfx_seg;        // 06h
  uint8_t cols, rows;      // 08h, 09h
  uint16_t width, height;  // 0Ah, 0Ch
  uint8_t text_pages;      // 0Eh
  uint8_t res0f[13];
  uint8_t row_height;      // 1Ch
  uint8_t direct_video;    // 1Dh
  uint8_t res1e[2];
  uint16_t line_bytes;     // 20h
  uint16_t colour_mask;    // 22h
  uint32_t display_start;  // 24h
  uint8_t res28[2];
  uint16_t bank1[2];       // 2Ah: far pointer (offset, segment)
  uint16_t bank2[2];       // 2Eh
  uint16_t text_height;    // 32h
  uint16_t prompt_height;  // 34h
  uint8_t font_height;     // 36h
  uint8_t res37[3];
  uint8_t char_width;      // 3Ah
  uint8_t res3b;
  uint16_t bios_mode;      // 3Ch
  uint8_t colour_class;    // 3Eh
  uint8_t res3f;
};
static_assert(offsetof(DisplayParams, row_height) == 0x1C);
static_assert(offsetof(DisplayParams, line_bytes) == 0x20);
static_assert(offsetof(DisplayParams, bank1) == 0x2A);
static_assert(offsetof(DisplayParams, text_height) == 0x32);
static_assert(offsetof(DisplayParams, bios_mode) == 0x3C);
static_assert(offsetof(DisplayParams, colour_class) == 0x3E);
static_assert(sizeof(DisplayParams) == 0x40);

// Driver offsets around the block.
constexpr uint16_t kDriverRomFont = 0x2C;  // far pointer to the ROM font in use
constexpr uint16_t kDriverParams = 0x30;

struct __attribute__((packed)) ModeRecord {
  uint8_t id;
  uint16_t mode;         // BIOS or VESA mode; 0 = unusable
  uint8_t flags;         // bit 7 planar (hardware scroll), bits 0-6 colour class
  uint16_t width, height;
  uint16_t line_bytes;
  uint8_t cols;
  uint8_t rows_minus1;
  uint8_t font_height;
  uint8_t row_lines;
  uint8_t prompt_lines;
};
static_assert(sizeof(ModeRecord) == 15);

// Display-driver functions that the loader calls.
constexpr uint8_t kDisplayInit = 0x00, kDisplayRelease = 0x01, kDisplayInfo = 0x02,
                  kDisplaySelect = 0x03, kDisplaySetMode = 0x04;
constexpr uint8_t kDisplayFunctions = 0x1E;

}  // namespace jq
