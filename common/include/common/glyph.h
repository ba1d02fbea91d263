// Glyph record formats: the cloner's 12x12 GB2312 and 6x12 ASCII records,
// the partition manager's 16x15 Big5 records, and the display system's
// 16x16 GB2312 glyphs. They are written by the font generators in tools/
// and read by the programs that draw them.
//
// Every bitmap here is packed the same way: rows top to bottom, each row's
// pixels left to right, the most significant bit of a byte first, 1 = the
// text colour. The 12- and 6-dot records pack rows back to back without
// padding (12 rows of 12 bits = 18 bytes, of 6 bits = 9 bytes); the 16-dot
// forms have two whole bytes a row. So pixel (x, y) of a glyph w pixels
// wide is bit y * w + x of its bitmap in each of them.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace common {

constexpr bool GlyphPixel(const uint8_t* bitmap, unsigned width, unsigned x, unsigned y) {
  unsigned bit = y * width + x;
  return (bitmap[bit >> 3] >> (7 - (bit & 7))) & 1;
}
constexpr void SetGlyphPixel(uint8_t* bitmap, unsigned width, unsigned x, unsigned y, bool on) {
  unsigned bit = y * width + x;
  uint8_t mask = uint8_t(0x80u >> (bit & 7));
  if (on)
    bitmap[bit >> 3] = uint8_t(bitmap[bit >> 3] | mask);
  else
    bitmap[bit >> 3] = uint8_t(bitmap[bit >> 3] & ~mask);
}

// 12x12 GB2312 glyph. The cloner's table hzk12 holds one record for each
// Chinese character its texts use, in any order, and ends with a record
// whose code is 0 (2 bytes).
struct __attribute__((packed)) GLYPH12_RECORD {
  uint8_t bCode[2];     // GB2312 code, lead byte first
  uint8_t bBitmap[18];  // 12 rows of 12 bits
};
static_assert(sizeof(GLYPH12_RECORD) == 20);
static_assert(offsetof(GLYPH12_RECORD, bBitmap) == 2);
constexpr unsigned GLYPH12_WIDTH = 12, GLYPH12_HEIGHT = 12;

// 6x12 ASCII glyph. The table asc12 holds 20h..7Eh in order (95 records)
// and ends with a zero byte.
struct __attribute__((packed)) ASC12_RECORD {
  uint8_t bCode;
  uint8_t bBitmap[9];  // 12 rows of 6 bits
};
static_assert(sizeof(ASC12_RECORD) == 10);
static_assert(offsetof(ASC12_RECORD, bBitmap) == 1);
constexpr unsigned ASC12_WIDTH = 6, ASC12_HEIGHT = 12;
constexpr uint8_t ASC12_FIRST = 0x20, ASC12_LAST = 0x7E;
constexpr unsigned ASC12_COUNT = ASC12_LAST - ASC12_FIRST + 1;

// 16x15 Big5 glyph of the partition manager (also stored on disk with the
// boot kernel). Tables are sorted by key, each followed by a 16-bit count.
struct __attribute__((packed)) GlyphRecord {
  uint16_t key;         // the two bytes as they stand in text, read as a word
  uint8_t reserved;     // 0
  uint8_t bitmap[30];   // 15 rows of 2 bytes, left byte first
};
static_assert(sizeof(GlyphRecord) == 33);
static_assert(offsetof(GlyphRecord, reserved) == 2);
static_assert(offsetof(GlyphRecord, bitmap) == 3);
constexpr unsigned GLYPHRECORD_WIDTH = 16, GLYPHRECORD_HEIGHT = 15;

// The key of a two-byte character: the lead byte is the low byte, so keys
// compare as unsigned words read from the text.
constexpr uint16_t GlyphKey(uint8_t lead, uint8_t trail) { return uint16_t(lead | trail << 8); }

// 16x16 GB2312 glyph of the display system: 16 rows of 2 bytes.
struct __attribute__((packed)) GLYPH16 {
  uint8_t bitmap[32];
};
static_assert(sizeof(GLYPH16) == 32);
constexpr unsigned GLYPH16_WIDTH = 16, GLYPH16_HEIGHT = 16;

}  // namespace common
