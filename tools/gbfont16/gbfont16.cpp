// gbfont16: builds the built-in 16x16 GB2312 font of the Chinese display
// system from a bitmap font in PCF format whose glyphs are indexed by Unicode.
//
//   gbfont16 --font FONT.pcf --out FONT.BIN [--list]
//
// The output holds 87 rows (A1h-F7h) of 94 cells (A1h-FEh), 32 bytes each
// (261,696 bytes): 16 rows of 2 bytes from the top, leftmost pixel in the
// most significant bit of the first byte. Each GB2312 code is turned into
// Unicode with iconv; a code that GB2312 leaves unassigned, or whose
// character the font lacks, is an all-zero cell. The ideographic space
// A1A1h is all zero.
//
// Fitting: the glyphs sit on a baseline 14 rows below the top (the font's
// 16-pixel face: ascent 14, descent 2); a glyph that would reach past the
// bottom or the top is moved up or down to fit, and one taller than 16 rows
// keeps its top 16. Glyphs of advance 16 keep their own bearing; narrower
// ones are centred in the 16 columns.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pcffont/pcf.h"

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "gbfont16: %s\n", msg.c_str());
  std::exit(1);
}

constexpr int kRows = 87, kCols = 94, kCell = 32;
constexpr int kBaseline = 14;

// Unicode of a GB2312 pair, 0 when GB2312 leaves it unassigned.
uint32_t to_unicode(iconv_t cd, uint8_t hi, uint8_t lo) {
  char in[2] = {char(hi), char(lo)};
  uint32_t out[2] = {0, 0};
  char* ip = in;
  size_t il = 2;
  char* op = reinterpret_cast<char*>(out);
  size_t ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0 || ol != sizeof out - 4) return 0;
  return out[0];
}

void draw(const pcf::Glyph& g, uint8_t* cell) {
  const pcf::Metrics& m = g.metrics();
  int top = kBaseline - m.ascent;
  int h = m.ink_height();
  if (top + h > 16) top = 16 - h;
  if (top < 0) top = 0;
  int origin = m.width >= 16 ? 0 : (16 - m.width) / 2;
  int left = origin + m.left;
  if (left + m.ink_width() > 16) left = 16 - m.ink_width();
  if (left < 0) left = 0;
  for (int y = 0; y < h && top + y < 16; ++y)
    for (int x = 0; x < m.ink_width() && left + x < 16; ++x)
      if (g.pixel(x, y)) {
        int px = left + x, py = top + y;
        cell[py * 2 + px / 8] |= uint8_t(0x80 >> (px % 8));
      }
}

}  // namespace

int main(int argc, char** argv) {
  std::string font_path, out_path;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--font" && i + 1 < argc) font_path = argv[++i];
    else if (a == "--out" && i + 1 < argc) out_path = argv[++i];
    else if (a == "--list") list = true;
    else die("usage: gbfont16 --font FONT.pcf --out FONT.BIN [--list]");
  }
  if (font_path.empty() || out_path.empty()) die("--font and --out are required");
  std::string why;
  auto font = pcf::Font::Open(font_path, &why);
  if (!font) die(why);
  auto reg = font->StringProperty("CHARSET_REGISTRY");
  if (!reg || *reg != "ISO10646") die(font_path + " is not indexed by Unicode");
  iconv_t cd = iconv_open("UTF-32LE", "EUC-CN");
  if (cd == reinterpret_cast<iconv_t>(-1)) die("iconv cannot convert EUC-CN");

  std::vector<uint8_t> out(size_t(kRows) * kCols * kCell, 0);
  unsigned drawn = 0, missing = 0;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      uint8_t hi = uint8_t(0xA1 + r), lo = uint8_t(0xA1 + c);
      uint32_t u = to_unicode(cd, hi, lo);
      if (u == 0 || u == 0x3000) continue;
      const pcf::Glyph* g = font->Find(u);
      if (!g) {
        ++missing;
        if (list) std::printf("%02X%02X U+%04X missing\n", hi, lo, u);
        continue;
      }
      draw(*g, &out[(size_t(r) * kCols + c) * kCell]);
      ++drawn;
    }
  iconv_close(cd);
  FILE* f = std::fopen(out_path.c_str(), "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
    die("cannot write " + out_path);
  if (list) std::printf("%u glyphs, %u characters without a glyph\n", drawn, missing);
  return 0;
}
