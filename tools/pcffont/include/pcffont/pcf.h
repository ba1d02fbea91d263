// A reader for bitmap fonts in PCF format (plain or gzip-compressed), for the
// build tools that turn fonts into glyph tables: the font's properties and
// its ascent and descent, and for each encoding the glyph's metrics and ink.
//
//   std::string why;
//   auto font = pcf::Font::Open(path, &why);   // nullopt: `why` says why
//   if (const pcf::Glyph* g = font->Find(0x4E2D)) ... g->metrics(), g->pixel(x, y)
//
// Encodings are the font's: for a font indexed by Unicode (CHARSET_REGISTRY
// "ISO10646") the code point; for a two-byte encoding, first byte << 8 | second.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pcf {

// Metrics of one glyph, in pixels from its origin on the baseline.
struct Metrics {
  int left = 0;     // left side bearing: the ink's first column
  int right = 0;    // right side bearing: one past the ink's last column
  int width = 0;    // advance width
  int ascent = 0;   // ink rows above the baseline
  int descent = 0;  // ink rows below it
  int ink_width() const { return right - left; }
  int ink_height() const { return ascent + descent; }
};

class Glyph {
 public:
  const Metrics& metrics() const { return m_; }
  // Pixel (x, y) of the ink box, x from the left bearing and y from the top
  // row; false outside the box.
  bool pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_.ink_width() || y >= m_.ink_height()) return false;
    return bits_[size_t(y) * stride() + size_t(x) / 8] >> (7 - x % 8) & 1;
  }
  // The ink box as rows of stride() bytes, leftmost pixel in the most
  // significant bit.
  size_t stride() const { return (size_t(m_.ink_width()) + 7) / 8; }
  const std::vector<uint8_t>& bits() const { return bits_; }

 private:
  friend class Font;
  Metrics m_;
  std::vector<uint8_t> bits_;
};

class Font {
 public:
  // Reads the font at `path`; on failure *why (when given) says why.
  static std::optional<Font> Open(const std::string& path, std::string* why = nullptr);
  // Parses a font held in memory; `name` labels the messages.
  static std::optional<Font> Parse(const std::vector<uint8_t>& bytes, const std::string& name,
                                   std::string* why = nullptr);

  // The font's ascent and descent (its accelerator table; 0 without one).
  int ascent() const { return ascent_; }
  int descent() const { return descent_; }
  // A property of the font, when it has that property of that kind.
  std::optional<std::string> StringProperty(const std::string& name) const;
  std::optional<int32_t> IntProperty(const std::string& name) const;

  // The glyph of an encoding, or nullptr when the font has none.
  const Glyph* Find(uint32_t encoding) const;
  size_t glyph_count() const { return glyphs_.size(); }

 private:
  class Parser;
  std::vector<Glyph> glyphs_;
  std::map<uint32_t, uint32_t> by_encoding_;  // encoding -> glyph index
  std::map<std::string, std::string> str_props_;
  std::map<std::string, int32_t> int_props_;
  int ascent_ = 0, descent_ = 0;
};

}  // namespace pcf
