// Pixel packing of the glyph records: rows back to back, leftmost pixel in
// the top bit.
#include <common/glyph.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace common;

namespace {

TEST(Glyph, PixelPositionsInEachRecordForm) {
  // The bit index is y * width + x; the byte is that index / 8 and the mask 0x80 >> (index % 8).
  // Pixel (11,11) at width 12 is bit 143: byte 17, mask 0x01.
  struct Case {
    unsigned width, bytes, x, y, byte;
    uint8_t mask;
  } cases[] = {
      {GLYPH12_WIDTH, sizeof(GLYPH12_RECORD::bBitmap), 0, 0, 0, 0x80},
      {GLYPH12_WIDTH, sizeof(GLYPH12_RECORD::bBitmap), 11, 0, 1, 0x10},
      {GLYPH12_WIDTH, sizeof(GLYPH12_RECORD::bBitmap), 0, 1, 1, 0x08},  // row 1 starts mid-byte
      {GLYPH12_WIDTH, sizeof(GLYPH12_RECORD::bBitmap), 11, 11, 17, 0x01},
      {ASC12_WIDTH, sizeof(ASC12_RECORD::bBitmap), 0, 1, 0, 0x02},
      {ASC12_WIDTH, sizeof(ASC12_RECORD::bBitmap), 2, 1, 1, 0x80},
      {ASC12_WIDTH, sizeof(ASC12_RECORD::bBitmap), 5, 11, 8, 0x01},
      {GLYPH16_WIDTH, sizeof(GLYPH16::bitmap), 8, 0, 1, 0x80},
      {GLYPH16_WIDTH, sizeof(GLYPH16::bitmap), 15, 15, 31, 0x01},
      {GLYPHRECORD_WIDTH, sizeof(GlyphRecord::bitmap), 0, 14, 28, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " (" << c.x << "," << c.y << ")");
    // Large enough for the biggest form, 16 by 16 pixels in 32 bytes.
    uint8_t bits[32] = {};
    SetGlyphPixel(bits, c.width, c.x, c.y, true);
    for (unsigned i = 0; i < sizeof bits; ++i) EXPECT_EQ(bits[i], i == c.byte ? c.mask : 0) << "byte " << i;
    EXPECT_TRUE(GlyphPixel(bits, c.width, c.x, c.y));
    // Ties the expected byte to the size of the record's own bitmap, which the larger buffer would
    // not do.
    EXPECT_LT(c.byte, c.bytes);
    // Starting from all ones shows that clearing removes a single bit and leaves its neighbours in
    // the byte.
    memset(bits, 0xFF, sizeof bits);
    SetGlyphPixel(bits, c.width, c.x, c.y, false);
    EXPECT_FALSE(GlyphPixel(bits, c.width, c.x, c.y));
    EXPECT_EQ(bits[c.byte], uint8_t(~c.mask));
  }
}

TEST(Glyph, TwoByteKeysHaveTheLeadByteLow) {
  const char text[] = "\xA4\x40\xA4\x41";
  // Loading two text bytes as a little-endian word must give the key directly, without a swap.
  uint16_t word;
  memcpy(&word, text, 2);
  EXPECT_EQ(GlyphKey(0xA4, 0x40), word);
  EXPECT_EQ(GlyphKey(0xA4, 0x40), 0x40A4);
  // 0x40A4 is below 0x41A3 although its lead byte is the higher one.
  EXPECT_LT(GlyphKey(0xA4, 0x40), GlyphKey(0xA3, 0x41)) << "keys order by trail byte first";
  EXPECT_EQ(ASC12_COUNT, 95u);
}

}  // namespace
