// A test build's program image for the receive processor: the
// descriptor's sizes and load addresses, and in place of a program a
// pattern the bench's controller checks word for word before it reports
// ready: the word at scratch address A holds A XOR C0DEF00Dh.
#include "chip/chip.h"

namespace trm {
namespace {

constexpr uint32_t kStart = 0x08000000, kText = 0x08000000, kRodata = 0x08001AB0, kData = 0x08001B80;
constexpr uint16_t kTextLen = 6832, kRodataLen = 176, kDataLen = 16;
constexpr uint32_t kZero1 = 0x08001B90, kZero2 = 0x08001BC0;
constexpr uint16_t kZeroLen = 44;
constexpr uint32_t kPattern = 0xC0DEF00D;
constexpr unsigned kSize = 36 + kTextLen + kRodataLen + kDataLen;

struct Image {
  uint8_t b[kSize];
};

constexpr void put32(Image& im, unsigned at, uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) im.b[at + i] = uint8_t(v >> (8 * i));
}
constexpr void put16(Image& im, unsigned at, uint16_t v) {
  im.b[at] = uint8_t(v), im.b[at + 1] = uint8_t(v >> 8);
}

constexpr Image make() {
  Image im{};
  put32(im, 0, kStart);
  const uint32_t bases[5] = {kText, kRodata, kData, kZero1, kZero2};
  const uint16_t lens[5] = {kTextLen, kRodataLen, kDataLen, kZeroLen, kZeroLen};
  for (unsigned k = 0; k < 5; ++k) {
    put32(im, 4 + 6 * k, bases[k]);
    put16(im, 8 + 6 * k, lens[k]);
  }
  unsigned at = 36;
  for (unsigned k = 0; k < 3; ++k) {
    for (unsigned i = 0; i < lens[k]; i += 4) {
      uint32_t a = (bases[k] & 0xFFFF) + i;
      put32(im, at + i, a ^ kPattern);
    }
    at += (lens[k] + 3u) & ~3u;
  }
  return im;
}

constexpr Image kImage = make();

}  // namespace

const uint8_t* const g_firmwareImage = kImage.b;
}  // namespace trm
