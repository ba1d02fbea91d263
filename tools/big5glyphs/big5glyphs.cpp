// big5glyphs: builds a table of 16x15 Big5 glyph records (common::GlyphRecord)
// for exactly the Big5 characters that a set of texts uses, from a bitmap font
// in PCF format whose glyphs are indexed by Unicode.
//
//   big5glyphs --font FONT.pcf --name NAME --out NAME.h [--bin NAME.bin]
//              [--asm NAME.S [--section SECTION] [--count COUNTNAME]]
//              [--skip TEXT]... [--list] TEXT...
//
// TEXT files are UTF-8. In C++ and assembly sources (.cpp .cc .h .hpp .S .inc)
// only string and character literals count, since those are what the
// compiler turns into Big5 (-fexec-charset=BIG5); any other file counts
// whole. Every non-ASCII character is converted to Big5 with iconv, then the
// Big5 pair back to Unicode (what the pair means is what gets drawn). The
// build fails when a character has no Big5 code, or when the font has no
// glyph for a pair or its glyph does not fit 16x15: every Big5 pair of every
// text has its glyph in the table. Pairs that occur in a --skip text are left
// out (they belong to another table that is searched as well).
//
// The header defines the table type NAME_Table (the records sorted by key,
// followed directly by their 16-bit count) and NAME_INIT, its initialiser, so
// that the program places the table where it needs it. --bin writes the same
// bytes as a file; --asm as an assembly source that defines the symbols NAME
// (the records) and COUNTNAME (default NAME_count, the count word behind
// them) in SECTION (default .data.NAME), for the DOS and the host builds
// alike. --list prints one line per record (key, Unicode).
//
// Fitting: the font's glyphs are placed on its baseline so that the 15 rows
// run from the font's ascent down (ascent + descent must be 15 or less, the
// extra rows going below); horizontally each glyph keeps its own bearing from
// a left edge that centres the font's advance width in the 16 columns.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "big5glyphs: %s\n", msg.c_str());
  std::exit(1);
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---- PCF reading ----

constexpr uint32_t kPcfProperties = 1 << 0, kPcfAccelerators = 1 << 1, kPcfBdfAccelerators = 1 << 8, kPcfMetrics = 1 << 2, kPcfBitmaps = 1 << 3,
                   kPcfEncodings = 1 << 5;
constexpr uint32_t kPcfCompressedMetrics = 0x100;

struct Glyph {
  int lsb = 0, rsb = 0, width = 0, ascent = 0, descent = 0;
  std::vector<std::vector<bool>> rows;  // ascent + descent rows of rsb - lsb pixels
};

struct Pcf {
  std::map<std::string, std::string> str_props;
  std::map<std::string, int32_t> int_props;
  std::vector<Glyph> glyphs;
  std::map<uint32_t, unsigned> by_code;  // encoding -> glyph index
  int ascent = 0, descent = 0;           // the font's, from its accelerator table
};

class Reader {
 public:
  Reader(const std::string& d, size_t pos, bool big) : d_(d), pos_(pos), big_(big) {}
  uint32_t u32() {
    need(4);
    const auto* p = reinterpret_cast<const uint8_t*>(d_.data() + pos_);
    pos_ += 4;
    return big_ ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
                : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
  }
  uint16_t u16() {
    need(2);
    const auto* p = reinterpret_cast<const uint8_t*>(d_.data() + pos_);
    pos_ += 2;
    return big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  uint8_t u8() {
    need(1);
    return uint8_t(d_[pos_++]);
  }
  size_t pos() const { return pos_; }
  void seek(size_t p) { pos_ = p; }

 private:
  void need(size_t n) const {
    if (pos_ + n > d_.size()) die("font file is truncated");
  }
  const std::string& d_;
  size_t pos_;
  bool big_;
};

Pcf read_pcf(const std::string& path) {
  std::string d = read_all(path);
  if (d.size() < 8 || d.compare(0, 4, "\1fcp") != 0) die(path + ": not a PCF font");
  Reader toc(d, 4, false);
  uint32_t n = toc.u32();
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> tables;  // type -> (format, offset)
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t type = toc.u32(), format = toc.u32();
    toc.u32();  // size
    uint32_t offset = toc.u32();
    tables[type] = {format, offset};
  }
  for (uint32_t t : {kPcfProperties, kPcfMetrics, kPcfBitmaps, kPcfEncodings})
    if (!tables.count(t)) die(path + ": a PCF table is missing");
  auto open = [&](uint32_t type, uint32_t& format) {
    Reader f(d, tables[type].second, false);
    format = f.u32();
    return Reader(d, f.pos(), (format & 4) != 0);
  };
  Pcf pcf;
  uint32_t format;
  {
    Reader r = open(kPcfProperties, format);
    uint32_t np = r.u32();
    struct P {
      uint32_t name;
      bool is_str;
      uint32_t value;
    };
    std::vector<P> props;
    for (uint32_t i = 0; i < np; ++i) {
      P p;
      p.name = r.u32();
      p.is_str = r.u8() != 0;
      p.value = r.u32();
      props.push_back(p);
    }
    if (np & 3) r.seek(r.pos() + 4 - (np & 3));
    uint32_t ssize = r.u32();
    size_t base = r.pos();
    if (base + ssize > d.size()) die(path + ": bad property strings");
    auto str = [&](uint32_t off) { return std::string(d.c_str() + base + off); };
    for (const P& p : props) {
      if (p.is_str)
        pcf.str_props[str(p.name)] = str(p.value);
      else
        pcf.int_props[str(p.name)] = int32_t(p.value);
    }
  }
  for (uint32_t t : {kPcfBdfAccelerators, kPcfAccelerators}) {
    if (!tables.count(t)) continue;
    Reader r = open(t, format);
    for (int i = 0; i < 8; ++i) r.u8();  // flags and padding
    pcf.ascent = int32_t(r.u32());
    pcf.descent = int32_t(r.u32());
    break;
  }
  {
    Reader r = open(kPcfMetrics, format);
    uint32_t count;
    if (format & kPcfCompressedMetrics) {
      count = r.u16();
      for (uint32_t i = 0; i < count; ++i) {
        Glyph g;
        g.lsb = int(r.u8()) - 0x80;
        g.rsb = int(r.u8()) - 0x80;
        g.width = int(r.u8()) - 0x80;
        g.ascent = int(r.u8()) - 0x80;
        g.descent = int(r.u8()) - 0x80;
        pcf.glyphs.push_back(std::move(g));
      }
    } else {
      count = r.u32();
      for (uint32_t i = 0; i < count; ++i) {
        Glyph g;
        g.lsb = int16_t(r.u16());
        g.rsb = int16_t(r.u16());
        g.width = int16_t(r.u16());
        g.ascent = int16_t(r.u16());
        g.descent = int16_t(r.u16());
        r.u16();  // attributes
        pcf.glyphs.push_back(std::move(g));
      }
    }
  }
  {
    Reader r = open(kPcfBitmaps, format);
    uint32_t count = r.u32();
    if (count != pcf.glyphs.size()) die(path + ": bitmap and metrics counts differ");
    std::vector<uint32_t> offsets(count);
    for (auto& o : offsets) o = r.u32();
    uint32_t sizes[4];
    for (auto& s : sizes) s = r.u32();
    size_t base = r.pos();
    unsigned pad = 1u << (format & 3);
    unsigned unit = 1u << ((format >> 4) & 3);
    bool msb_byte = format & 4, msb_bit = format & 8;
    if (unit > 1 && msb_byte != msb_bit) die(path + ": unsupported bitmap scan unit order");
    if (base + sizes[format & 3] > d.size()) die(path + ": bitmaps are truncated");
    for (uint32_t i = 0; i < count; ++i) {
      Glyph& g = pcf.glyphs[i];
      int w = g.rsb - g.lsb, h = g.ascent + g.descent;
      if (w < 0 || h < 0) die(path + ": bad glyph metrics");
      unsigned stride = (unsigned(w) + 8 * pad - 1) / (8 * pad) * pad;
      const auto* p = reinterpret_cast<const uint8_t*>(d.data() + base + offsets[i]);
      if (base + offsets[i] + size_t(stride) * unsigned(h) > d.size()) die(path + ": bitmap out of range");
      g.rows.assign(unsigned(h), std::vector<bool>(unsigned(w)));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t b = p[unsigned(y) * stride + unsigned(x) / 8];
          unsigned bit = msb_bit ? 7 - unsigned(x) % 8 : unsigned(x) % 8;
          g.rows[unsigned(y)][unsigned(x)] = (b >> bit) & 1;
        }
    }
  }
  {
    Reader r = open(kPcfEncodings, format);
    unsigned min2 = r.u16(), max2 = r.u16(), min1 = r.u16(), max1 = r.u16();
    r.u16();  // default char
    for (unsigned b1 = min1; b1 <= max1; ++b1)
      for (unsigned b2 = min2; b2 <= max2; ++b2) {
        uint16_t idx = r.u16();
        if (idx != 0xFFFF && idx < pcf.glyphs.size()) pcf.by_code[b1 << 8 | b2] = idx;
      }
  }
  return pcf;
}

// ---- Big5 through iconv ----

class Converter {
 public:
  Converter(const char* to, const char* from) {
    cd_ = iconv_open(to, from);
    if (cd_ == reinterpret_cast<iconv_t>(-1)) die(std::string("iconv cannot convert ") + from + " to " + to);
  }
  ~Converter() { iconv_close(cd_); }
  // False when the input cannot be converted whole.
  bool run(const std::string& in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> ibuf(in.begin(), in.end()), obuf(in.size() * 4 + 16);
    char* ip = ibuf.data();
    size_t il = ibuf.size();
    char* op = obuf.data();
    size_t ol = obuf.size();
    if (iconv(cd_, &ip, &il, &op, &ol) == size_t(-1) || il != 0) return false;
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == size_t(-1)) return false;
    out.assign(obuf.data(), size_t(op - obuf.data()));
    return true;
  }

 private:
  iconv_t cd_;
};

// Appends the UTF-8 characters of the literals in a C++ or assembly source
// (or the whole text for any other file) to `out`.
std::string texts_of(const std::string& path, const std::string& src) {
  static const char* kSourceExt[] = {".cpp", ".cc", ".h", ".hpp", ".S", ".inc"};
  bool source = false;
  for (const char* e : kSourceExt) {
    size_t n = std::strlen(e);
    if (path.size() >= n && path.compare(path.size() - n, n, e) == 0) source = true;
  }
  if (!source) return src;
  std::string out;
  size_t i = 0, n = src.size();
  while (i < n) {
    if (src.compare(i, 2, "//") == 0) {
      while (i < n && src[i] != '\n') ++i;
    } else if (src.compare(i, 2, "/*") == 0) {
      size_t e = src.find("*/", i + 2);
      i = e == std::string::npos ? n : e + 2;
    } else if (src[i] == '"' || src[i] == '\'') {
      char q = src[i++];
      while (i < n && src[i] != q && src[i] != '\n') {
        if (src[i] == '\\' && i + 1 < n) i += 1;  // an escape is ASCII
        out += src[i++];
      }
      out += '\n';
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

struct Entry {
  uint16_t key;
  uint32_t unicode;
  std::string first_use;
};

// Every Big5 pair of a text, with the Unicode it stands for, into `pairs`.
void collect(const std::string& path, std::map<uint16_t, Entry>& pairs) {
  std::string text = texts_of(path, read_all(path));
  Converter to_big5("BIG5", "UTF-8"), to_ucs("UTF-32LE", "BIG5");
  unsigned line = 1;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') ++line;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::string ch = text.substr(i, len), big5, ucs;
    i += len;
    if (!to_big5.run(ch, big5) || big5.size() != 2)
      die(path + ": character \"" + ch + "\" (line " + std::to_string(line) + " of its texts) has no Big5 code");
    uint8_t lead = uint8_t(big5[0]), trail = uint8_t(big5[1]);
    if (lead < 0xA1 || lead > 0xFE || !((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE)))
      die(path + ": character \"" + ch + "\" has a Big5 code outside the drawn range");
    if (!to_ucs.run(big5, ucs) || ucs.size() != 4) die(path + ": a Big5 pair does not convert back");
    uint32_t u = uint32_t(uint8_t(ucs[0])) | uint32_t(uint8_t(ucs[1])) << 8 | uint32_t(uint8_t(ucs[2])) << 16 |
                 uint32_t(uint8_t(ucs[3])) << 24;
    uint16_t key = uint16_t(lead | trail << 8);
    if (!pairs.count(key)) pairs[key] = Entry{key, u, path};
  }
}

constexpr int kW = 16, kH = 15;

void usage() {
  die("usage: big5glyphs --font FONT.pcf --name NAME --out NAME.h [--bin NAME.bin] [--asm NAME.S [--section S] [--count C]] [--skip TEXT]... [--list] TEXT...");
}

}  // namespace

int main(int argc, char** argv) {
  std::string font_path, name, out_path, bin_path, asm_path, section, count_name;
  std::vector<std::string> texts, skips;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--font")
      font_path = next();
    else if (a == "--name")
      name = next();
    else if (a == "--out")
      out_path = next();
    else if (a == "--bin")
      bin_path = next();
    else if (a == "--asm")
      asm_path = next();
    else if (a == "--section")
      section = next();
    else if (a == "--count")
      count_name = next();
    else if (a == "--skip")
      skips.push_back(next());
    else if (a == "--list")
      list = true;
    else if (a.rfind("--", 0) == 0)
      usage();
    else
      texts.push_back(a);
  }
  if (font_path.empty() || name.empty() || out_path.empty()) usage();

  Pcf pcf = read_pcf(font_path);
  std::string registry = pcf.str_props["CHARSET_REGISTRY"];
  std::transform(registry.begin(), registry.end(), registry.begin(), ::toupper);
  if (registry != "ISO10646") die(font_path + ": the font is not indexed by Unicode (" + registry + ")");
  int ascent = pcf.int_props.count("FONT_ASCENT") ? pcf.int_props["FONT_ASCENT"] : pcf.ascent;
  int descent = pcf.int_props.count("FONT_DESCENT") ? pcf.int_props["FONT_DESCENT"] : pcf.descent;
  // The top of the 15 rows, as an ascent above the baseline. A font whose
  // whole height fits is used as it stands; a taller one (its Latin and
  // symbol glyphs reach further) is fitted to the cell that its full-height
  // box-drawing bar U+2502 fills, which is the cell of its Chinese glyphs.
  // Either way a glyph with a pixel outside the 16x15 cell fails below.
  int top = ascent;
  if (ascent <= 0 || ascent + descent > kH) {
    auto bar = pcf.by_code.find(0x2502);
    if (bar == pcf.by_code.end() || pcf.glyphs[bar->second].ascent + pcf.glyphs[bar->second].descent != kH)
      die(font_path + ": the font's ascent " + std::to_string(ascent) + " and descent " + std::to_string(descent) +
          " do not fit " + std::to_string(kH) + " rows, and it has no 15-row box-drawing bar to fit it by");
    top = pcf.glyphs[bar->second].ascent;
  }

  std::map<uint16_t, Entry> pairs, skipped;
  for (const auto& t : texts) collect(t, pairs);
  for (const auto& t : skips) collect(t, skipped);
  for (const auto& [k, e] : skipped) pairs.erase(k);

  // Keys compare as unsigned words with the lead byte low; std::map orders
  // them that way already.
  struct Rec {
    uint16_t key;
    uint32_t unicode;
    uint8_t bitmap[30];
  };
  std::vector<Rec> recs;
  for (const auto& [key, e] : pairs) {
    auto it = pcf.by_code.find(e.unicode);
    char u[16];
    std::snprintf(u, sizeof u, "U+%04X", e.unicode);
    char k[16];
    std::snprintf(k, sizeof k, "%02X %02X", key & 0xFF, key >> 8);
    if (it == pcf.by_code.end())
      die(std::string("no glyph in the font for Big5 ") + k + " (" + u + "), used in " + e.first_use);
    const Glyph& g = pcf.glyphs[it->second];
    Rec r{key, e.unicode, {}};
    int left = (kW - std::min(g.width, kW)) / 2;
    for (int y = 0; y < int(g.rows.size()); ++y)
      for (int x = 0; x < int(g.rows[unsigned(y)].size()); ++x) {
        if (!g.rows[unsigned(y)][unsigned(x)]) continue;
        int px = left + g.lsb + x, py = top - g.ascent + y;
        if (px < 0 || px >= kW || py < 0 || py >= kH)
          die(std::string("the glyph of Big5 ") + k + " (" + u + ") does not fit 16x15");
        r.bitmap[py * 2 + px / 8] = uint8_t(r.bitmap[py * 2 + px / 8] | 0x80 >> (px % 8));
      }
    recs.push_back(r);
  }

  std::string bytes;
  for (const Rec& r : recs) {
    bytes += char(r.key & 0xFF);
    bytes += char(r.key >> 8);
    bytes += char(0);
    bytes.append(reinterpret_cast<const char*>(r.bitmap), 30);
  }
  bytes += char(recs.size() & 0xFF);
  bytes += char(recs.size() >> 8);

  std::string h;
  h += "// Generated by big5glyphs from " + font_path.substr(font_path.find_last_of('/') + 1) +
       " (licence in the copyright file beside it); do not edit.\n";
  h += "#pragma once\n#include <stdint.h>\n#include \"common/glyph.h\"\n\n";
  h += "struct __attribute__((packed)) " + name + "_Table {\n";
  h += "  common::GlyphRecord record[" + std::to_string(recs.size()) + "];\n";
  h += "  uint16_t count;\n};\n";
  h += "#define " + name + "_COUNT " + std::to_string(recs.size()) + "\n";
  h += "#define " + name + "_INIT { { \\\n";
  for (const Rec& r : recs) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  { 0x%04X, 0, { ", r.key);
    h += buf;
    for (int i = 0; i < 30; ++i) {
      std::snprintf(buf, sizeof buf, "0x%02X%s", r.bitmap[i], i == 29 ? "" : ",");
      h += buf;
    }
    std::snprintf(buf, sizeof buf, " } }, /* U+%04X */ \\\n", r.unicode);
    h += buf;
  }
  h += "  }, " + std::to_string(recs.size()) + " }\n";

  auto write = [](const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
    if (!f) die("cannot write " + path);
  };
  write(out_path, h);
  if (!bin_path.empty()) write(bin_path, bytes);
  if (!asm_path.empty()) {
    if (section.empty()) section = ".data." + name;
    if (count_name.empty()) count_name = name + "_count";
    std::string a = "// Generated by big5glyphs; do not edit.\n";
    a += "        .section " + section + ",\"aw\",@progbits\n";
    a += "        .globl  " + name + "\n        .type   " + name + ", @object\n" + name + ":\n";
    for (size_t i = 0; i + 2 < bytes.size(); i += 33) {
      a += "        .byte   ";
      for (size_t j = 0; j < 33; ++j) {
        char b[8];
        std::snprintf(b, sizeof b, "0x%02X%s", uint8_t(bytes[i + j]), j == 32 ? "\n" : ",");
        a += b;
      }
    }
    a += "        .size   " + name + ", " + std::to_string(recs.size() * 33) + "\n";
    a += "        .globl  " + count_name + "\n        .type   " + count_name + ", @object\n" + count_name + ":\n";
    a += "        .word   " + std::to_string(recs.size()) + "\n";
    a += "        .size   " + count_name + ", 2\n";
    a += "        .section .note.GNU-stack,\"\",@progbits\n";
    write(asm_path, a);
  }
  if (list)
    for (const Rec& r : recs) std::printf("%02X %02X U+%04X\n", r.key & 0xFF, r.key >> 8, r.unicode);
  return 0;
}
