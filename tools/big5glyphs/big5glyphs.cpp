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
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pcffont/pcf.h"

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

  std::string why;
  std::optional<pcf::Font> font = pcf::Font::Open(font_path, &why);
  if (!font) die(why);
  std::string registry = font->StringProperty("CHARSET_REGISTRY").value_or("");
  std::transform(registry.begin(), registry.end(), registry.begin(), ::toupper);
  if (registry != "ISO10646") die(font_path + ": the font is not indexed by Unicode (" + registry + ")");
  int ascent = font->IntProperty("FONT_ASCENT").value_or(font->ascent());
  int descent = font->IntProperty("FONT_DESCENT").value_or(font->descent());
  // The top of the 15 rows, as an ascent above the baseline. A font whose
  // whole height fits is used as it stands; a taller one (its Latin and
  // symbol glyphs reach further) is fitted to the cell that its full-height
  // box-drawing bar U+2502 fills, which is the cell of its Chinese glyphs.
  // Either way a glyph with a pixel outside the 16x15 cell fails below.
  int top = ascent;
  if (ascent <= 0 || ascent + descent > kH) {
    const pcf::Glyph* bar = font->Find(0x2502);
    if (!bar || bar->metrics().ink_height() != kH)
      die(font_path + ": the font's ascent " + std::to_string(ascent) + " and descent " + std::to_string(descent) +
          " do not fit " + std::to_string(kH) + " rows, and it has no 15-row box-drawing bar to fit it by");
    top = bar->metrics().ascent;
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
    const pcf::Glyph* glyph = font->Find(e.unicode);
    char u[16];
    std::snprintf(u, sizeof u, "U+%04X", e.unicode);
    char k[16];
    std::snprintf(k, sizeof k, "%02X %02X", key & 0xFF, key >> 8);
    if (!glyph) die(std::string("no glyph in the font for Big5 ") + k + " (" + u + "), used in " + e.first_use);
    const pcf::Metrics& g = glyph->metrics();
    Rec r{key, e.unicode, {}};
    int left = (kW - std::min(g.width, kW)) / 2;
    for (int y = 0; y < g.ink_height(); ++y)
      for (int x = 0; x < g.ink_width(); ++x) {
        if (!glyph->pixel(x, y)) continue;
        int px = left + g.left + x, py = top - g.ascent + y;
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
