// The cloner's mode-12h drawing and 12-dot text (see vga.h).
#include "cloner/vga/vga.h"

#include "cloner/vga/font.h"
#include "common/glyph.h"

namespace cloner {

namespace {
constexpr uint16_t kSeqIndex = 0x3C4, kGcIndex = 0x3CE;
constexpr uint8_t kGcSetReset = 0, kGcEnableSetReset = 1, kGcRotate = 3, kGcMode = 5, kGcBitMask = 8;
constexpr uint8_t kSeqMapMask = 2;
constexpr int kBytesPerRow = 80;
}  // namespace

const uint8_t* FindHz12(uint8_t lead, uint8_t trail) {
  for (const common::GLYPH12_RECORD* r = hzk12; r->bCode[0] | r->bCode[1]; r++)
    if (r->bCode[0] == lead && r->bCode[1] == trail) return r->bBitmap;
  return nullptr;
}

const uint8_t* FindAsc12(uint8_t code) {
  if (code < common::ASC12_FIRST || code > common::ASC12_LAST) return nullptr;
  const common::ASC12_RECORD& r = asc12[code - common::ASC12_FIRST];
  return r.bCode == code ? r.bBitmap : nullptr;
}

void Graphics::SetGc(uint8_t index, uint8_t value) {
  if (index < 9 && (gcKnown_ >> index & 1) && gc_[index] == value) return;
  if (!(gcKnown_ & 0x8000) || gcIndex_ != index) {
    port_.Out(kGcIndex, index);
    gcIndex_ = index;
    gcKnown_ |= 0x8000;
  }
  port_.Out(kGcIndex + 1, value);
  if (index < 9) {
    gc_[index] = value;
    gcKnown_ |= uint16_t(1u << index);
  }
}

void Graphics::SetSeq(uint8_t index, uint8_t value) {
  if (index == kSeqMapMask && (seqKnown_ & 1) && mapMask_ == value) return;
  if (!(seqKnown_ & 0x80) || seqIndex_ != index) {
    port_.Out(kSeqIndex, index);
    seqIndex_ = index;
    seqKnown_ |= 0x80;
  }
  port_.Out(kSeqIndex + 1, value);
  if (index == kSeqMapMask) {
    mapMask_ = value;
    seqKnown_ |= 1;
  }
}

void Graphics::ForgetRegisters() {
  gcKnown_ = 0;
  seqKnown_ = 0;
  penKnown_ = false;
}

void Graphics::EnterGraph() {
  if (entered_) return;
  savedMode_ = uint8_t(port_.Int10(0x0F00, 0) & 0x7F);
  port_.Int10(0x0012, 0);
  port_.Int10(0x1013, 0);
  // The mode set reprogrammed the registers: nothing the shadow held is
  // known any more but what is read back here.
  ForgetRegisters();
  port_.Out(kGcIndex, kGcMode);
  gcMode_ = uint8_t(port_.In(kGcIndex + 1) & ~3);
  port_.Out(kGcIndex + 1, gcMode_);
  gcIndex_ = kGcMode;
  gc_[kGcMode] = gcMode_;
  gcKnown_ = uint16_t(0x8000 | 1u << kGcMode);
  entered_ = true;
}

void Graphics::QuitGraph() {
  if (!entered_) return;
  // Written whatever the shadow says: this hands the VGA back.
  ForgetRegisters();
  SetGc(kGcBitMask, 0xFF);
  SetGc(kGcEnableSetReset, 0);
  SetGc(kGcRotate, 0);
  SetGc(kGcMode, gcMode_);
  port_.Int10(savedMode_, 0);
  ForgetRegisters();
  entered_ = false;
}

// Write mode 3: every plane takes the set/reset colour where the byte
// written (ANDed with the bit mask, left at FFh) has a 1, and keeps the
// latched pixel elsewhere; the function select XORs the colour with the
// latches for colours with bit 7. All four planes are enabled.
void Graphics::SetPen(uint8_t colour) {
  EnterGraph();
  SetSeq(kSeqMapMask, 0x0F);
  SetGc(kGcMode, uint8_t(gcMode_ | 3));
  SetGc(kGcBitMask, 0xFF);
  xor_ = colour & 0x80;
  SetGc(kGcRotate, xor_ ? 0x18 : 0x00);
  SetGc(kGcSetReset, colour & 0x0F);
  pen_ = colour;
  penKnown_ = true;
}

// A whole byte in a plain colour needs no latches; anything else reads
// the byte first so that the pixels outside `bits` come back unchanged.
void Graphics::PutBits(uint16_t offset, uint8_t bits) {
  if (!bits) return;
  if (bits == 0xFF && !xor_)
    port_.Write(offset, 0xFF);
  else
    port_.Merge(offset, bits);
}

void Graphics::Span(int x, int y, int end, uint8_t pattern) {
  if (y < 0 || y >= kHeight) return;
  if (x < 0) x = 0;
  if (end > kWidth) end = kWidth;
  if (x >= end) return;
  uint16_t row = uint16_t(y * kBytesPerRow);
  int first = x >> 3, last = (end - 1) >> 3;
  uint8_t head = uint8_t(0xFFu >> (x & 7)), tail = uint8_t(0xFFu << (7 - ((end - 1) & 7)));
  if (first == last) {
    PutBits(uint16_t(row + first), uint8_t(head & tail & pattern));
    return;
  }
  PutBits(uint16_t(row + first), uint8_t(head & pattern));
  if (int n = last - first - 1; n > 0) {
    if (pattern == 0xFF && !xor_)
      port_.Fill(uint16_t(row + first + 1), 0xFF, uint16_t(n));
    else
      port_.MergeRun(uint16_t(row + first + 1), pattern, uint16_t(n), 1);
  }
  PutBits(uint16_t(row + last), uint8_t(tail & pattern));
}

// Bit 15 of bits is the pixel at x: spread over the (up to) three bytes
// the row touches; bytes off the screen's sides are left out whole.
void Graphics::PutRowBits(int x, int y, uint16_t bits) {
  if (y < 0 || y >= kHeight || !bits) return;
  uint32_t spread = (uint32_t(bits) << 8) >> (x & 7);
  uint16_t row = uint16_t(y * kBytesPerRow);
  int b = x >> 3;  // rounds down for x < 0
  for (int shift = 16; shift >= 0; shift -= 8, b++)
    if (uint8_t v = uint8_t(spread >> shift); v && b >= 0 && b < kBytesPerRow) PutBits(uint16_t(row + b), v);
}

void Graphics::PutPixel(int x, int y, uint8_t colour) {
  EnterGraph();
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
  Pen(colour);
  PutBits(uint16_t(y * kBytesPerRow + x / 8), uint8_t(0x80u >> (x & 7)));
}

void Graphics::PutLines(int x, int y, int end, uint8_t colour, int direction) {
  if (direction == 0) {
    if (x >= end) return;
    Pen(colour);
    Span(x, y, end);
    return;
  }
  if (y >= end) return;
  Pen(colour);
  if (x < 0 || x >= kWidth) return;
  int top = y < 0 ? 0 : y, bottom = end > kHeight ? kHeight : end;
  if (top >= bottom) return;
  port_.MergeRun(uint16_t(top * kBytesPerRow + x / 8), uint8_t(0x80u >> (x & 7)), uint16_t(bottom - top),
                 kBytesPerRow);
}

void Graphics::PutPointLine(int x, int y, int end, uint8_t colour, int direction) {
  if (direction == 0) {
    if (x > end) return;
    Pen(colour);
    if (y < 0 || y >= kHeight) return;
    // The dots of one byte go in one write.
    uint16_t row = uint16_t(y * kBytesPerRow);
    int byte = -1;
    uint8_t bits = 0;
    for (int i = x; i <= end && i < kWidth; i += 3) {
      if (i < 0) continue;
      if ((i >> 3) != byte) {
        if (bits) PutBits(uint16_t(row + byte), bits);
        byte = i >> 3;
        bits = 0;
      }
      bits = uint8_t(bits | 0x80u >> (i & 7));
    }
    if (bits) PutBits(uint16_t(row + byte), bits);
    return;
  }
  if (y > end) return;
  Pen(colour);
  if (x < 0 || x >= kWidth) return;
  uint8_t bit = uint8_t(0x80u >> (x & 7));
  for (int i = y; i <= end && i < kHeight; i += 3)
    if (i >= 0) PutBits(uint16_t(i * kBytesPerRow + x / 8), bit);
}

// The upper and left edges first, then the lower and right ones, which so
// own the two corners the edges share.
void Graphics::PutRectangle(int left, int top, int right, int bottom, uint16_t colours) {
  uint8_t hi = uint8_t(colours >> 8), lo = uint8_t(colours);
  PutLines(left, top, right, hi, 0);
  PutLines(left, top, bottom, hi, 1);
  PutLines(left, bottom - 1, right, lo, 0);
  PutLines(right - 1, top, bottom, lo, 1);
}

void Graphics::PutPointRect(int left, int top, int right, int bottom, uint16_t colours) {
  uint8_t hi = uint8_t(colours >> 8), lo = uint8_t(colours);
  PutPointLine(left, top, right - 1, hi, 0);
  PutPointLine(left, top, bottom - 1, hi, 1);
  PutPointLine(left, bottom - 1, right - 1, lo, 0);
  PutPointLine(right - 1, top, bottom - 1, lo, 1);
}

// A row of the checker is every second pixel from its start: pixels of one
// parity of x, so the row is a span with an alternating pattern.
void Graphics::PutPoint(int left, int top, int right, int bottom, uint8_t colour) {
  Pen(colour);
  for (int y = top < 0 ? 0 : top; y <= bottom && y < kHeight; y++) {
    int start = left + ((y - top) & 1);
    if (start <= right) Span(start, y, right + 1, (start & 1) ? 0x55 : 0xAA);
  }
}

void Graphics::PutSingleFill(int x, int y, int endY, uint8_t colour, bool downward) {
  for (int half = 0, row = y;; half++) {
    PutLines(x - half, row, x + half + 1, colour, 0);
    if (row == endY) break;
    if (downward ? row > endY : row < endY) break;  // endY on the wrong side: the apex only
    row += downward ? 1 : -1;
  }
}

void Graphics::PutFill(uint16_t left, int top, int right, int bottom, uint8_t colour) {
  EnterGraph();
  if (left & 0x8000) {
    left &= 0x7FFF;
    right = kWidth - left;
  }
  int first = left / 8, count = (right - int(left)) / 8;
  if (first + count > kBytesPerRow) count = kBytesPerRow - first;
  if (count <= 0) return;
  if (top < 0) top = 0;
  if (bottom > kHeight) bottom = kHeight;
  if (top >= bottom) return;
  Pen(colour);
  uint16_t offset = uint16_t(top * kBytesPerRow + first);
  if (!xor_ && count == kBytesPerRow) {  // whole rows: one run
    port_.Fill(offset, 0xFF, uint16_t((bottom - top) * kBytesPerRow));
    return;
  }
  for (int y = top; y < bottom; y++, offset = uint16_t(offset + kBytesPerRow)) {
    if (xor_)
      port_.MergeRun(offset, 0xFF, uint16_t(count), 1);
    else
      port_.Fill(offset, 0xFF, uint16_t(count));
  }
}

// Each row of a diagonal is a pair of neighbouring pixels (one where the
// rectangle ends).
void Graphics::PutX(int left, int top, int right, int bottom, uint8_t colour) {
  if (top > bottom || left > right) return;
  Pen(colour);
  for (int i = 0; top + i <= bottom && left + i <= right; i++)
    PutRowBits(left + i, top + i, left + i + 1 <= right ? 0xC000 : 0x8000);
  for (int i = 0; top + i <= bottom && right - i >= left; i++) {
    if (right - i - 1 >= left)
      PutRowBits(right - i - 1, top + i, 0xC000);
    else
      PutRowBits(right - i, top + i, 0x8000);
  }
}

// Each glyph row is spread over the (up to) three bytes it touches, the
// same three on every row; bytes off the screen's sides are left out whole.
void Graphics::ShowGlyph(int x, int y, const uint8_t* bitmap, unsigned width, uint8_t colour) {
  static_assert(common::GLYPH12_HEIGHT == 12 && common::ASC12_HEIGHT == 12);
  bool pen = false;
  const uint16_t keep = uint16_t(0xFFFFu << (16 - width));
  const unsigned shift = unsigned(x & 7);
  const int b = x >> 3;  // rounds down for x < 0
  const bool on0 = b >= 0 && b < kBytesPerRow, on1 = b + 1 >= 0 && b + 1 < kBytesPerRow,
             on2 = b + 2 >= 0 && b + 2 < kBytesPerRow;
  for (unsigned r = 0, bit = 0; r < 12; r++, bit += width) {
    unsigned at = bit >> 3, in = bit & 7;
    uint16_t row = uint16_t(bitmap[at] << 8);
    if (in + width > 8) row = uint16_t(row | bitmap[at + 1]);
    row = uint16_t(row << in) & keep;
    if (!row) continue;
    if (!pen) {  // a blank glyph draws nothing and enters no mode
      Pen(colour);
      pen = true;
    }
    int py = y + int(r);
    if (py < 0 || py >= kHeight) continue;
    uint32_t spread = (uint32_t(row) << 8) >> shift;
    uint16_t offset = uint16_t(py * kBytesPerRow + b);
    if (uint8_t v = uint8_t(spread >> 16); v && on0) port_.Merge(offset, v);
    if (uint8_t v = uint8_t(spread >> 8); v && on1) port_.Merge(uint16_t(offset + 1), v);
    if (uint8_t v = uint8_t(spread); v && on2) port_.Merge(uint16_t(offset + 2), v);
  }
}

void Graphics::ShowCh(int x, int y, const uint8_t* bitmap18, uint8_t colour) {
  ShowGlyph(x, y, bitmap18, common::GLYPH12_WIDTH, colour);
}

void Graphics::ShowAsc(int x, int y, const uint8_t* bitmap9, uint8_t colour) {
  ShowGlyph(x, y, bitmap9, common::ASC12_WIDTH, colour);
}

int Graphics::ShowStr(int x, int y, const char* text, uint8_t colour) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  while (*p) {
    if (*p >= 0x80) {
      if (!p[1]) break;
      if (const uint8_t* g = FindHz12(p[0], p[1])) {
        ShowCh(x, y, g, colour);
        x += kHzAdvance;
      }
      p += 2;
    } else {
      if (const uint8_t* g = FindAsc12(*p)) {
        ShowAsc(x, y, g, colour);
        x += kAscAdvance;
      }
      p++;
    }
  }
  return x;
}

int Graphics::ShowNum(int x, int y, uint32_t value, uint8_t colour, int digits, bool zeroFill) {
  char buf[11];
  int n = 0;
  do {
    buf[n++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  if (zeroFill)
    while (n < digits && n < 10) buf[n++] = '0';
  while (n > 0) {
    if (const uint8_t* g = FindAsc12(uint8_t(buf[--n]))) ShowAsc(x, y, g, colour);
    x += kAscAdvance;
  }
  return x;
}

uint16_t Graphics::GetStrSize(const char* text) {
  uint16_t n = 0;
  while (text[n]) n++;
  return n;
}

}  // namespace cloner
