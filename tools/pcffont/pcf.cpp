/*
 * Turns the bytes of a PCF font into a Font: Open unpacks the file into memory, Parse hands the
 * bytes to a Parser, and the Parser follows the table of contents to one reader per kind of table.
 * The metrics create the glyphs, the bitmaps fill them and the encodings refer to them by index,
 * so these three must run in that order. A fault in a reader unwinds as a Failure, which Parse
 * turns into nullopt and a message.
 */
#include "pcffont/pcf.h"

#include <zlib.h>

#include <utility>

namespace pcf {
namespace {

// Table types of the table of contents.
constexpr uint32_t kProperties = 1u << 0, kAccelerators = 1u << 1, kMetrics = 1u << 2, kBitmaps = 1u << 3,
                   kEncodings = 1u << 5, kBdfAccelerators = 1u << 8;
// Format bits of a table.
constexpr uint32_t kGlyphPadMask = 3;         // rows padded to 1 << n bytes
constexpr uint32_t kByteMsbFirst = 1u << 2;   // numbers (and bitmap bytes) big-endian
constexpr uint32_t kBitMsbFirst = 1u << 3;    // leftmost pixel in a byte's top bit
constexpr uint32_t kScanUnitShift = 4;        // bitmap scan unit 1 << n bytes
constexpr uint32_t kCompressedMetrics = 0x100;

struct Failure {
  std::string why;
};

}  // namespace

// Walks the tables of one font file; a fault throws Failure.
class Font::Parser {
 public:
  // Keeps references only, so the bytes and the name must outlive the parser; Parse uses it within
  // a single expression.
  Parser(const std::vector<uint8_t>& d, const std::string& name) : d_(d), name_(name) {}

  Font Run() {
    if (d_.size() < 8 || d_[0] != 1 || d_[1] != 'f' || d_[2] != 'c' || d_[3] != 'p') Fail("not a PCF font");
    // The table of contents is little-endian whatever the tables use. An entry takes 16 bytes, of
    // which the first word (type) and the last (offset) are kept; if a type is repeated, the later
    // entry wins.
    uint32_t count = U32(4, false);
    for (uint32_t i = 0; i < count; i++) {
      size_t e = 8 + 16 * size_t(i);
      tables_[U32(e, false)] = U32(e + 12, false);  // type -> offset
    }
    Font f;
    if (tables_.count(kProperties)) ReadProperties(f, tables_[kProperties]);
    if (tables_.count(kBdfAccelerators))
      ReadAccelerators(f, tables_[kBdfAccelerators]);
    else if (tables_.count(kAccelerators))
      ReadAccelerators(f, tables_[kAccelerators]);
    ReadMetrics(f, Need(kMetrics));
    ReadBitmaps(f, Need(kBitmaps));
    ReadEncodings(f, Need(kEncodings));
    return f;
  }

 private:
  const std::vector<uint8_t>& d_;
  const std::string& name_;
  std::map<uint32_t, uint32_t> tables_;

  [[noreturn]] void Fail(const std::string& what) const { throw Failure{name_ + ": " + what}; }
  // Run skips absent properties and accelerators, but a table asked for here ends the parse when
  // missing. The message gives the type as its bit value, such as 4 for the metrics.
  uint32_t Need(uint32_t type) const {
    auto it = tables_.find(type);
    if (it == tables_.end()) Fail("the PCF font lacks table " + std::to_string(type));
    return it->second;
  }
  uint32_t U32(size_t at, bool msb) const {
    if (at + 4 > d_.size()) Fail("the font file is truncated");
    const uint8_t* p = &d_[at];
    return msb ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
               : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
  }
  uint16_t U16(size_t at, bool msb) const {
    if (at + 2 > d_.size()) Fail("the font file is truncated");
    const uint8_t* p = &d_[at];
    return uint16_t(msb ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
  }
  uint8_t U8(size_t at) const {
    if (at >= d_.size()) Fail("the font file is truncated");
    return d_[at];
  }
  // A table's format word and whether its numbers are big-endian.
  uint32_t Format(uint32_t at, bool& msb) const {
    // The format word is little-endian even in a big-endian table, so it can be read before the
    // byte order is known.
    uint32_t fmt = U32(at, false);
    msb = fmt & kByteMsbFirst;
    return fmt;
  }

  void ReadProperties(Font& f, uint32_t at) const {
    bool msb;
    Format(at, msb);
    uint32_t n = U32(at + 4, msb);
    size_t p = at + 8;
    // Records take 9 bytes (name offset, kind byte, value) and are padded to a multiple of four: 5
    // records are 45 bytes, 5 & 3 is 1, so 3 more give 48. Testing n is enough because 9 * n and n
    // leave the same remainder modulo 4.
    size_t strings = p + 9 * size_t(n);
    if (n & 3) strings += 4 - (n & 3);
    uint32_t size = U32(strings, msb);
    size_t base = strings + 4;
    if (base + size > d_.size()) Fail("bad property strings");
    // Offsets count from the start of the string block, and its end bounds the length, so a last
    // string without a terminating zero still stops there.
    auto str = [&](uint32_t off) {
      if (off >= size) Fail("bad property strings");
      const char* s = reinterpret_cast<const char*>(&d_[base + off]);
      size_t len = 0;
      while (off + len < size && s[len]) len++;
      return std::string(s, len);
    };
    for (uint32_t i = 0; i < n; i++, p += 9) {
      std::string key = str(U32(p, msb));
      uint32_t value = U32(p + 5, msb);
      if (U8(p + 4))
        f.str_props_[key] = str(value);
      else
        f.int_props_[key] = int32_t(value);
    }
  }
  void ReadAccelerators(Font& f, uint32_t at) const {
    bool msb;
    Format(at, msb);
    // format, then eight bytes of flags and padding
    f.ascent_ = int32_t(U32(at + 12, msb));
    f.descent_ = int32_t(U32(at + 16, msb));
  }
  void ReadMetrics(Font& f, uint32_t at) const {
    bool msb;
    uint32_t fmt = Format(at, msb);
    if (fmt & kCompressedMetrics) {
      unsigned n = U16(at + 4, msb);
      for (unsigned i = 0; i < n; i++) {
        size_t p = at + 6 + 5 * size_t(i);
        Glyph g;
        // Each value is one byte biased by 0x80: 0x85 gives 5, 0x7E gives -2. The braces fill
        // Metrics by position, so its member order must match the file's.
        g.m_ = {U8(p) - 0x80, U8(p + 1) - 0x80, U8(p + 2) - 0x80, U8(p + 3) - 0x80, U8(p + 4) - 0x80};
        f.glyphs_.push_back(std::move(g));
      }
    } else {
      uint32_t n = U32(at + 4, msb);
      for (uint32_t i = 0; i < n; i++) {
        size_t p = at + 8 + 12 * size_t(i);  // five values and the attributes
        Glyph g;
        // The casts restore the sign that U16 drops: 0xFFFE becomes -2.
        g.m_ = {int16_t(U16(p, msb)), int16_t(U16(p + 2, msb)), int16_t(U16(p + 4, msb)),
                int16_t(U16(p + 6, msb)), int16_t(U16(p + 8, msb))};
        f.glyphs_.push_back(std::move(g));
      }
    }
  }
  void ReadBitmaps(Font& f, uint32_t at) const {
    bool msb;
    uint32_t fmt = Format(at, msb);
    bool msb_bit = fmt & kBitMsbFirst;
    size_t pad = size_t(1) << (fmt & kGlyphPadMask);
    size_t unit = size_t(1) << ((fmt >> kScanUnitShift) & 3);
    uint32_t n = U32(at + 4, msb);
    if (n != f.glyphs_.size()) Fail("the bitmap and metrics counts differ");
    size_t sizes = at + 8 + 4 * size_t(n);
    // Four totals follow the offsets, one for each row padding; the padding bits pick the one that
    // applies, and the data begins behind all four.
    size_t total = U32(sizes + 4 * (fmt & kGlyphPadMask), msb);
    size_t data = sizes + 16;
    if (data + total > d_.size()) Fail("the bitmaps are truncated");
    for (uint32_t i = 0; i < n; i++) {
      Glyph& g = f.glyphs_[i];
      int w = g.m_.ink_width(), h = g.m_.ink_height();
      if (w < 0 || h < 0) Fail("bad glyph metrics");
      size_t offset = U32(at + 8 + 4 * size_t(i), msb);
      // Rows in the file are padded, those in bits_ are not: 9 pixels with a padding of 4 take 4
      // bytes here but 2 in g.stride().
      size_t stride = ((size_t(w) + 7) / 8 + pad - 1) / pad * pad;
      if (offset + stride * size_t(h) > total) Fail("a glyph's bitmap is out of range");
      g.bits_.assign(g.stride() * size_t(h), 0);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          size_t in_row = size_t(x) / 8;
          // With 4-byte units, byte 5 lies in the unit starting at 4 and is fetched from 4 + (3 -
          // 1) = 6. When byte and bit order agree, the bytes already run from left to right.
          if (msb != msb_bit && unit > 1) {  // the bytes of a scan unit are stored reversed
            size_t base = in_row / unit * unit;
            in_row = base + (unit - 1 - (in_row - base));
          }
          uint8_t b = d_[data + offset + size_t(y) * stride + in_row];
          unsigned bit = msb_bit ? 7 - unsigned(x) % 8 : unsigned(x) % 8;
          if (b >> bit & 1) g.bits_[size_t(y) * g.stride() + size_t(x) / 8] |= uint8_t(0x80u >> (x % 8));
        }
    }
  }
  void ReadEncodings(Font& f, uint32_t at) const {
    bool msb;
    Format(at, msb);
    unsigned min2 = U16(at + 4, msb), max2 = U16(at + 6, msb), min1 = U16(at + 8, msb), max1 = U16(at + 10, msb);
    if (max2 < min2 || max1 < min1) Fail("the PCF encoding table is empty");
    size_t p = at + 14;  // behind the default character
    for (unsigned b1 = min1; b1 <= max1; b1++)
      for (unsigned b2 = min2; b2 <= max2; b2++, p += 2) {
        uint16_t g = U16(p, msb);
        // 0xFFFF marks a code without a glyph. Bytes 0x4E and 0x2D give the key 0x4E2D; with a
        // first byte of 0 the key is just the second. Dropping indices beyond the glyphs lets Find
        // index glyphs_ without a check.
        if (g != 0xFFFF && g < f.glyphs_.size()) f.by_encoding_[b1 << 8 | b2] = g;
      }
  }
};

std::optional<Font> Font::Parse(const std::vector<uint8_t>& bytes, const std::string& name, std::string* why) {
  try {
    return Parser(bytes, name).Run();
  } catch (const Failure& e) {
    if (why) *why = e.why;
    return std::nullopt;
  }
}

std::optional<Font> Font::Open(const std::string& path, std::string* why) {
  gzFile f = gzopen(path.c_str(), "rb");  // reads uncompressed files as they are
  if (!f) {
    if (why) *why = "cannot open " + path;
    return std::nullopt;
  }
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  gzclose(f);
  // n still holds the last gzread result, 0 at the end of the data or negative on an error, so
  // bytes gathered before an error are discarded.
  if (n < 0) {
    if (why) *why = "cannot read " + path;
    return std::nullopt;
  }
  return Parse(data, path, why);
}

std::optional<std::string> Font::StringProperty(const std::string& name) const {
  auto it = str_props_.find(name);
  if (it == str_props_.end()) return std::nullopt;
  return it->second;
}

std::optional<int32_t> Font::IntProperty(const std::string& name) const {
  auto it = int_props_.find(name);
  if (it == int_props_.end()) return std::nullopt;
  return it->second;
}

// The pointer refers into this Font's own glyphs, so it must not be used after the Font is
// destroyed.
const Glyph* Font::Find(uint32_t encoding) const {
  auto it = by_encoding_.find(encoding);
  return it == by_encoding_.end() ? nullptr : &glyphs_[it->second];
}

}  // namespace pcf
