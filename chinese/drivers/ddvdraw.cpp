// Drawing through an adapter's LineByte (ddv.h): pixels in the three
// memory formats, lines, bitmaps and saved rectangles. Shared by the
// display drivers written in C++ and VGA.DDV's functions 16h-1Dh.
#include "ddv.h"

using rt::FarPtr;

namespace ddv {

uint16_t TextHeight() { return ddv_params.text_height; }
uint8_t ColourMask() { return uint8_t(ddv_params.colour_mask); }

// Bytes from far memory (the image links no library).
void CopyIn(void* dst, FarPtr src, uint16_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint16_t i = 0; i < n; ++i) d[i] = rt::far_read8(src + i);
}

// ---- pixels ----

namespace {

constexpr uint16_t kSeq = 0x3C4, kGc = 0x3CE;
void Out(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
void Reg(uint16_t port, uint8_t index, uint8_t v) {
  Out(port, index);
  Out(uint16_t(port + 1), v);
}
void MapMask(uint8_t m) { Reg(kSeq, 2, m); }
void ReadMap(uint8_t p) { Reg(kGc, 4, p); }
void WriteMode(uint8_t m) { Reg(kGc, 5, m); }
void BitMask(uint8_t m) { Reg(kGc, 8, m); }

bool Chunky() { return PixelFormat() == Format::kChunky; }
bool Planar() { return PixelFormat() == Format::kPlanar; }

uint8_t Combine(uint8_t old, uint8_t c, uint8_t rop) {
  switch (rop & 3) {
    case 1: return uint8_t(old & c);
    case 2: return uint8_t(old | c);
    case 3: return uint8_t(old ^ c);
    default: return c;
  }
}

// Memory bytes of pixels x0..x1 on one line.
uint16_t FirstByte(uint16_t x) { return Chunky() ? x : uint16_t(x >> 3); }

// One plane's byte of eight pixels: bit 0 of f where `bits` is set, bit 0
// of b elsewhere.
uint8_t Spread(uint8_t bits, uint8_t f, uint8_t b) {
  return uint8_t((bits & (f & 1 ? 0xFF : 0)) | (~bits & (b & 1 ? 0xFF : 0)));
}

struct __attribute__((packed)) BitmapHead {
  uint16_t x, y, width, height;
  uint8_t on, off;
};

}  // namespace

uint8_t GetPixel(uint16_t x, uint16_t y) {
  if (Chunky()) return rt::far_read8(LineByte(y, x));
  const FarPtr p = LineByte(y, uint16_t(x >> 3));
  const uint8_t shift = uint8_t(7 - (x & 7));
  if (!Planar()) return uint8_t(rt::far_read8(p) >> shift & 1);
  uint8_t c = 0;
  for (uint8_t i = 0; i < 4; ++i) {
    ReadMap(i);
    c = uint8_t(c | (rt::far_read8(p) >> shift & 1) << i);
  }
  ReadMap(0);
  return c;
}

void SetPixel(uint16_t x, uint16_t y, uint8_t c, uint8_t rop) {
  c = uint8_t(c & ColourMask());
  if (Chunky()) {
    const FarPtr p = LineByte(y, x);
    rt::far_write8(p, Combine(rt::far_read8(p), c, rop));
    return;
  }
  const uint8_t now = Combine(GetPixel(x, y), c, rop);
  const FarPtr p = LineByte(y, uint16_t(x >> 3));
  const uint8_t bit = uint8_t(0x80 >> (x & 7));
  if (!Planar()) {
    const uint8_t old = rt::far_read8(p);
    rt::far_write8(p, now & 1 ? uint8_t(old | bit) : uint8_t(old & ~bit));
    return;
  }
  (void)rt::far_read8(p);  // the latches keep the other pixels
  BitMask(bit);
  for (uint8_t i = 0; i < 4; ++i) {
    MapMask(uint8_t(1 << i));
    rt::far_write8(p, now >> i & 1 ? 0xFF : 0x00);
  }
  MapMask(0x0F);
  BitMask(0xFF);
}

// Eight pixels of a cell column (x a multiple of 8): set bits foreground.
void PutBits(uint16_t x, uint16_t y, uint8_t bits, uint8_t fg, uint8_t bg) {
  if (Chunky()) {
    for (uint16_t i = 0; i < 8; ++i) rt::far_write8(LineByte(y, uint16_t(x + i)), bits & (0x80 >> i) ? fg : bg);
    return;
  }
  const FarPtr p = LineByte(y, uint16_t(x >> 3));
  if (!Planar()) {
    rt::far_write8(p, Spread(bits, fg, bg));
    return;
  }
  for (uint8_t i = 0; i < 4; ++i) {
    MapMask(uint8_t(1 << i));
    rt::far_write8(p, Spread(bits, uint8_t(fg >> i), uint8_t(bg >> i)));
  }
  MapMask(0x0F);
}

namespace {
// The pixels of one memory byte that `mask` selects: the bits of `bits`
// foreground, the others background; the rest of the byte is kept.
void PutMasked(FarPtr p, uint8_t mask, uint8_t bits, uint8_t fg, uint8_t bg) {
  if (!Planar()) {
    const uint8_t old = rt::far_read8(p);
    rt::far_write8(p, uint8_t((old & ~mask) | (Spread(bits, fg, bg) & mask)));
    return;
  }
  (void)rt::far_read8(p);  // the latches keep the pixels outside the mask
  BitMask(mask);
  for (uint8_t i = 0; i < 4; ++i) {
    MapMask(uint8_t(1 << i));
    rt::far_write8(p, Spread(bits, uint8_t(fg >> i), uint8_t(bg >> i)));
  }
  MapMask(0x0F);
  BitMask(0xFF);
}
}  // namespace

// n pixels (at most 16) from x on: bit 15 of `bits` is the leftmost, set
// bits foreground. Cells wider than 8 pixels need not start on a byte.
void PutRun(uint16_t x, uint16_t y, uint16_t bits, uint8_t n, uint8_t fg, uint8_t bg) {
  if (!(x & 7) && n == 8) return PutBits(x, y, uint8_t(bits >> 8), fg, bg);
  if (Chunky()) {
    for (uint8_t i = 0; i < n; ++i) rt::far_write8(LineByte(y, uint16_t(x + i)), bits & (0x8000u >> i) ? fg : bg);
    return;
  }
  const uint16_t last = uint16_t(x + n - 1);
  for (uint16_t b = uint16_t(x >> 3); b <= last >> 3; ++b) {
    // The run's pixels in this byte, and its bits placed under them.
    const uint16_t first = b * 8 < x ? x : uint16_t(b * 8), end = b * 8 + 7 > last ? last : uint16_t(b * 8 + 7);
    uint8_t mask = 0, on = 0;
    for (uint16_t px = first; px <= end; ++px) {
      const uint8_t bit = uint8_t(0x80 >> (px & 7));
      mask = uint8_t(mask | bit);
      if (bits & (0x8000u >> (px - x))) on = uint8_t(on | bit);
    }
    PutMasked(LineByte(y, b), mask, on, fg, bg);
  }
}

void XorBits(uint16_t x, uint16_t y, uint8_t n) {
  for (uint16_t i = 0; i < n; ++i) SetPixel(uint16_t(x + i), y, ColourMask(), 3);
}

// Pixel rectangle x0..x1, lines y0..y1, in colour c.
void FillPixels(uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1, uint8_t c) {
  for (uint16_t y = y0; y <= y1; ++y)
    for (uint16_t x = x0; x <= x1;) {
      uint16_t n = uint16_t(8 - (x & 7));
      if (n > x1 - x + 1) n = uint16_t(x1 - x + 1);
      PutRun(x, y, 0, uint8_t(n), c, c);
      x = uint16_t(x + n);
    }
}

namespace {
// Whole bytes b0..b1 of line `src` to `dst` (all four planes at once
// through the latches).
void CopyBytes(uint16_t dst, uint16_t src, uint16_t b0, uint16_t b1) {
  if (Planar()) WriteMode(1);
  for (uint16_t b = b0; b <= b1; ++b) {
    const uint8_t v = rt::far_read8(LineByte(src, b));
    rt::far_write8(LineByte(dst, b), v);
  }
  if (Planar()) WriteMode(0);
}
// The pixels that `mask` selects of byte b (planar: plane by plane under
// the bit mask, the latches keeping the rest).
void CopyMasked(uint16_t dst, uint16_t src, uint16_t b, uint8_t mask) {
  if (!Planar()) {
    const uint8_t v = rt::far_read8(LineByte(src, b));
    const FarPtr to = LineByte(dst, b);
    rt::far_write8(to, uint8_t((rt::far_read8(to) & ~mask) | (v & mask)));
    return;
  }
  for (uint8_t pl = 0; pl < 4; ++pl) {
    ReadMap(pl);
    const uint8_t v = rt::far_read8(LineByte(src, b));
    const FarPtr to = LineByte(dst, b);
    (void)rt::far_read8(to);
    BitMask(mask);
    MapMask(uint8_t(1 << pl));
    rt::far_write8(to, v);
  }
  ReadMap(0);
  MapMask(0x0F);
  BitMask(0xFF);
}
}  // namespace

// Copies pixel line `src` to `dst` between x0 and x1; bytes that the range
// covers only at one side (cells wider than 8 pixels) keep their other pixels.
void CopyLine(uint16_t dst, uint16_t src, uint16_t x0, uint16_t x1) {
  uint16_t b = FirstByte(x0), e = FirstByte(x1);
  if (!Chunky()) {
    const uint8_t head = uint8_t(0xFF >> (x0 & 7)), tail = uint8_t(0xFF << (7 - (x1 & 7)));
    if (b == e) {
      if ((head & tail) != 0xFF) return CopyMasked(dst, src, b, uint8_t(head & tail));
    } else {
      if (head != 0xFF) CopyMasked(dst, src, b++, head);
      if (tail != 0xFF) CopyMasked(dst, src, e--, tail);
    }
  }
  if (b <= e) CopyBytes(dst, src, b, e);
}

// Function 1Ah in 256-colour modes: the record at DS:SI (+0 x, +2 y,
// +4 width, +6 height of the source, as for function 1Ch, then +8 x and
// +0Ah y of the destination) names a block of the screen that is copied
// to the destination. Both blocks are cut to the screen; overlapping
// blocks are copied in the order that reads every pixel before it is
// overwritten. Other modes: nothing.
void CopyBlock(FarPtr rec) {
  if (!Chunky()) return;
  struct __attribute__((packed)) {
    uint16_t x, y, width, height, to_x, to_y;
  } b;
  CopyIn(&b, rec, sizeof b);
  const uint16_t w = ddv_params.width, h = ddv_params.height;
  if (b.x >= w || b.y >= h || b.to_x >= w || b.to_y >= h) return;
  uint16_t cw = b.width, ch = b.height;
  const uint16_t far_x = b.x > b.to_x ? b.x : b.to_x, far_y = b.y > b.to_y ? b.y : b.to_y;
  if (cw > w - far_x) cw = uint16_t(w - far_x);
  if (ch > h - far_y) ch = uint16_t(h - far_y);
  if (!cw || !ch) return;
  const bool down = b.to_y > b.y, right = b.to_y == b.y && b.to_x > b.x;
  for (uint16_t j = 0; j < ch; ++j) {
    const uint16_t r = down ? uint16_t(ch - 1 - j) : j;
    for (uint16_t i = 0; i < cw; ++i) {
      const uint16_t c = right ? uint16_t(cw - 1 - i) : i;
      const uint8_t v = rt::far_read8(LineByte(uint16_t(b.y + r), uint16_t(b.x + c)));
      rt::far_write8(LineByte(uint16_t(b.to_y + r), uint16_t(b.to_x + c)), v);
    }
  }
}

// ---- lines and bitmaps ----

void HLine(uint16_t y, uint16_t xa, uint16_t xb, uint8_t on, uint8_t off, uint8_t pattern, uint8_t rop) {
  if (y >= TextHeight()) return;
  if (xa > xb) {
    const uint16_t t = xa;
    xa = xb;
    xb = t;
  }
  if (xb >= ddv_params.width) xb = uint16_t(ddv_params.width - 1);
  for (uint16_t x = xa; x <= xb && x < ddv_params.width; ++x)
    SetPixel(x, y, pattern & (0x80 >> (x & 7)) ? on : off, rop);
}

void VLine(uint16_t x, uint16_t ya, uint16_t yb, uint8_t on, uint8_t off, uint8_t pattern, uint8_t rop) {
  if (x >= ddv_params.width) return;
  if (ya > yb) {
    const uint16_t t = ya;
    ya = yb;
    yb = t;
  }
  if (yb >= TextHeight()) yb = uint16_t(TextHeight() - 1);
  for (uint16_t y = ya; y <= yb && y < TextHeight(); ++y)
    SetPixel(x, y, pattern & (0x80 >> (y & 7)) ? on : off, rop);
}

void Pointer(FarPtr rec, uint8_t rop) {
  BitmapHead h;
  CopyIn(&h, rec, sizeof h);
  const uint16_t row_bytes = uint16_t((h.width + 7) / 8);
  for (uint16_t j = 0; j < h.height; ++j) {
    const uint16_t y = uint16_t(h.y + j);
    if (y >= TextHeight()) break;
    for (uint16_t i = 0; i < h.width; ++i) {
      const uint16_t x = uint16_t(h.x + i);
      if (x >= ddv_params.width) break;
      const uint8_t b = rt::far_read8(rec + uint16_t(0x10 + j * row_bytes + i / 8));
      const uint8_t c = b & (0x80 >> (i & 7)) ? h.on : h.off;
      if (c != 0xFF) SetPixel(x, y, c, rop);
    }
  }
}

// The bytes of a rectangle (whole bytes) to or from the record's data.
void SaveRestore(FarPtr rec, bool save) {
  BitmapHead h;
  CopyIn(&h, rec, sizeof h);
  if (!h.width || !h.height) return;
  uint16_t last = uint16_t(h.x + h.width - 1);
  if (last >= ddv_params.width) last = uint16_t(ddv_params.width - 1);
  const uint16_t b0 = FirstByte(h.x), b1 = FirstByte(last);
  const uint8_t planes = Planar() ? 4 : 1;  // planar: the bytes of every plane
  FarPtr at = rec + 0x10;
  // The data never runs past the end of the record's segment (a rectangle
  // too large for it is cut there instead of wrapping over the record).
  uint32_t room = 0x10000u - rec.off - 0x10;
  for (uint16_t j = 0; j < h.height && rec.off <= 0xFFF0; ++j) {
    const uint16_t y = uint16_t(h.y + j);
    if (y >= ddv_params.height) break;
    for (uint8_t pl = 0; pl < planes; ++pl) {
      if (Planar()) save ? ReadMap(pl) : MapMask(uint8_t(1 << pl));
      for (uint16_t b = b0; b <= b1 && room; ++b, at = at + 1, --room) {
        if (save) rt::far_write8(at, rt::far_read8(LineByte(y, b)));
        else rt::far_write8(LineByte(y, b), rt::far_read8(at));
      }
    }
  }
  if (Planar()) {
    ReadMap(0);
    MapMask(0x0F);
  }
}

// Function 1Bh: raised (BH=1) or sunken (BH=0) frames around a block of
// cells, the prompt row taken as the row below the last; BH=2 or 3 the
// prompt area's left and right edges; nothing with a prompt area of fewer
// than 8 lines (the caller checks for the 3-D style).
namespace {
void FrameLine(uint16_t x0, uint16_t x1, uint16_t y0, uint16_t y1, uint8_t c) {
  for (uint16_t y = y0; y <= y1 && y < ddv_params.height; ++y)
    for (uint16_t x = x0; x <= x1 && x < ddv_params.width; ++x) SetPixel(x, y, c, 0);
}
}  // namespace

void MarkFrames(uint8_t bh, uint16_t cx, uint16_t dx, uint8_t highlight, uint8_t shadow_colour) {
  const uint16_t h = ddv_params.prompt_height;
  if (h < 8) return;
  const uint16_t top = TextHeight(), n = ddv_params.row_height;
  const uint8_t rows = ddv_params.rows;
  const uint16_t upper = uint16_t((h > n ? h - n : h) / 2);
  if (bh >= 2) {
    FrameLine(0, 0, top, uint16_t(top + h - 1), highlight);
    FrameLine(uint16_t(ddv_params.width - 1), uint16_t(ddv_params.width - 1), top, uint16_t(top + h - 1), shadow_colour);
    return;
  }
  const uint8_t r0 = uint8_t(cx >> 8), c0 = uint8_t(cx), r1 = uint8_t(dx >> 8), c1 = uint8_t(dx);
  auto first = [&](uint8_t r) { return r < rows ? uint16_t(r * n) : uint16_t(top + upper - 1); };
  auto last = [&](uint8_t r) { return r < rows ? uint16_t((r + 1) * n - 1) : uint16_t(top + upper + n); };
  const uint16_t cw = ddv_params.char_width;
  const uint16_t x0 = uint16_t(c0 * cw), x1 = uint16_t(c1 * cw + cw - 1), y0 = first(r0), y1 = last(r1);
  const uint8_t lit = bh == 1 ? highlight : shadow_colour, dark = bh == 1 ? shadow_colour : highlight;
  FrameLine(x0, x1, y0, y0, lit);
  FrameLine(x0, x0, y0, y1, lit);
  FrameLine(x0, x1, y1, y1, dark);
  FrameLine(x1, x1, y0, y1, dark);
}

}  // namespace ddv
