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
  port_.Out(kGcIndex, index);
  port_.Out(kGcIndex + 1, value);
}

void Graphics::SetSeq(uint8_t index, uint8_t value) {
  port_.Out(kSeqIndex, index);
  port_.Out(kSeqIndex + 1, value);
}

void Graphics::EnterGraph() {
  if (entered_) return;
  saved_mode_ = uint8_t(port_.Int10(0x0F00, 0) & 0x7F);
  port_.Int10(0x0012, 0);
  port_.Int10(0x1013, 0);
  port_.Out(kGcIndex, kGcMode);
  port_.Out(kGcIndex + 1, uint8_t(port_.In(kGcIndex + 1) & ~3));
  entered_ = true;
}

void Graphics::QuitGraph() {
  if (!entered_) return;
  SetGc(kGcBitMask, 0xFF);
  SetGc(kGcEnableSetReset, 0);
  SetGc(kGcRotate, 0);
  port_.Int10(saved_mode_, 0);
  entered_ = false;
}

// Set/reset supplies the colour to all four planes; the bit mask picks the
// pixels; the others come back from the latches.
void Graphics::Setup(uint8_t colour, uint8_t mask) {
  SetGc(kGcBitMask, mask);
  SetGc(kGcSetReset, colour & 0x0F);
  SetGc(kGcEnableSetReset, 0x0F);
  SetGc(kGcRotate, (colour & 0x80) ? 0x18 : 0x00);
  SetSeq(kSeqMapMask, 0x0F);
}

void Graphics::PutPixel(int x, int y, uint8_t colour) {
  EnterGraph();
  if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
  uint16_t offset = uint16_t(y * kBytesPerRow + x / 8);
  Setup(colour, uint8_t(0x80u >> (x & 7)));
  port_.Write(offset, port_.Read(offset));
}

void Graphics::PutLines(int x, int y, int end, uint8_t colour, int direction) {
  if (direction == 0)
    for (int i = x; i < end; i++) PutPixel(i, y, colour);
  else
    for (int i = y; i < end; i++) PutPixel(x, i, colour);
}

void Graphics::PutPointLine(int x, int y, int end, uint8_t colour, int direction) {
  if (direction == 0)
    for (int i = x; i <= end; i += 3) PutPixel(i, y, colour);
  else
    for (int i = y; i <= end; i += 3) PutPixel(x, i, colour);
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

void Graphics::PutPoint(int left, int top, int right, int bottom, uint8_t colour) {
  EnterGraph();
  for (int y = top; y <= bottom; y++)
    for (int x = left + ((y - top) & 1); x <= right; x += 2) PutPixel(x, y, colour);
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
  Setup(colour, 0xFF);
  bool combine = colour & 0x80;
  for (int y = top; y < bottom; y++) {
    uint16_t offset = uint16_t(y * kBytesPerRow + first);
    for (int i = 0; i < count; i++, offset++) port_.Write(offset, combine ? port_.Read(offset) : 0xFF);
  }
}

void Graphics::PutX(int left, int top, int right, int bottom, uint8_t colour) {
  for (int i = 0; top + i <= bottom && left + i <= right; i++) {
    PutPixel(left + i, top + i, colour);
    if (left + i + 1 <= right) PutPixel(left + i + 1, top + i, colour);
  }
  for (int i = 0; top + i <= bottom && right - i >= left; i++) {
    PutPixel(right - i, top + i, colour);
    if (right - i - 1 >= left) PutPixel(right - i - 1, top + i, colour);
  }
}

void Graphics::ShowCh(int x, int y, const uint8_t* bitmap18, uint8_t colour) {
  for (unsigned r = 0; r < common::GLYPH12_HEIGHT; r++)
    for (unsigned c = 0; c < common::GLYPH12_WIDTH; c++)
      if (common::GlyphPixel(bitmap18, common::GLYPH12_WIDTH, c, r)) PutPixel(x + int(c), y + int(r), colour);
}

void Graphics::ShowAsc(int x, int y, const uint8_t* bitmap9, uint8_t colour) {
  for (unsigned r = 0; r < common::ASC12_HEIGHT; r++)
    for (unsigned c = 0; c < common::ASC12_WIDTH; c++)
      if (common::GlyphPixel(bitmap9, common::ASC12_WIDTH, c, r)) PutPixel(x + int(c), y + int(r), colour);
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
