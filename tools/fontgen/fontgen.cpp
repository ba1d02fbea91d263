// fontgen: builds the bench's CP437 ROM fonts (8x8, 8x14, 8x16) from console
// fonts in PSF format (plain or gzip-compressed) and writes them as a C++
// source that joins the virtual PC library.
//
//   fontgen OUT.cpp HEIGHT:ORDER:FILE [HEIGHT:ORDER:FILE ...]
//
// ORDER says how a font's glyph positions map to characters: "psf" uses the
// Unicode table inside the font file, "cp437" and "cp865" take the glyph at
// position N to be character N of that code page. For every height the
// sources are tried in the order given; each of the 256 CP437 characters
// takes its glyph from the first source that has it. A character no source
// has fails the build, so every glyph in the output is the CP437 character.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Unicode of each CP437 code point (0x00-0x1F and 0x7F are the display
// symbols a PC shows for them).
constexpr uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// CP865 differs from CP437 in three positions.
uint16_t cp865(unsigned pos) {
  switch (pos) {
    case 0x9B: return 0x00F8;
    case 0x9D: return 0x00D8;
    case 0xAF: return 0x00A4;
    default: return kCp437[pos];
  }
}

struct Font {
  std::string path;
  unsigned height = 0;
  std::vector<std::vector<uint8_t>> glyphs;   // height bytes each, 8 pixels wide
  std::map<uint32_t, unsigned> by_unicode;    // first glyph for each code point
};

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "fontgen: %s\n", msg.c_str());
  std::exit(1);
}

std::vector<uint8_t> read_file(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (!f) die("cannot open " + path);
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  bool bad = n < 0;
  gzclose(f);
  if (bad) die("cannot read " + path);
  return data;
}

uint32_t le32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}

Font parse_psf(const std::string& path) {
  std::vector<uint8_t> d = read_file(path);
  Font font;
  font.path = path;
  size_t count, bytes_per_glyph, table;
  bool has_table;
  bool v2 = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    count = (d[2] & 1) ? 512 : 256;
    has_table = d[2] & 6;
    font.height = d[3];
    bytes_per_glyph = font.height;
    table = 4 + count * bytes_per_glyph;
  } else if (d.size() >= 32 && le32(d, 0) == 0x864AB572u) {
    v2 = true;
    size_t header = le32(d, 8);
    has_table = le32(d, 12) & 1;
    count = le32(d, 16);
    bytes_per_glyph = le32(d, 20);
    font.height = le32(d, 24);
    if (le32(d, 28) != 8) die(path + ": glyphs are not 8 pixels wide");
    table = header + count * bytes_per_glyph;
    if (header > d.size()) die(path + ": truncated");
  } else {
    die(path + ": not a PSF font");
  }
  if (font.height == 0 || bytes_per_glyph != font.height) die(path + ": unexpected glyph size");
  if (table > d.size()) die(path + ": truncated");
  size_t first = table - count * bytes_per_glyph;
  for (size_t g = 0; g < count; ++g)
    font.glyphs.emplace_back(d.begin() + first + g * bytes_per_glyph, d.begin() + first + (g + 1) * bytes_per_glyph);
  if (!has_table) return font;
  // Unicode table: for each glyph a list of code points, ended by a
  // terminator, with sequences (after a separator) that stand for
  // combined characters and are skipped here.
  size_t p = table;
  for (unsigned g = 0; g < count; ++g) {
    bool in_sequence = false;
    for (;;) {
      if (p >= d.size()) die(path + ": truncated Unicode table");
      uint32_t cp;
      if (!v2) {
        if (p + 2 > d.size()) die(path + ": truncated Unicode table");
        cp = d[p] | d[p + 1] << 8;
        p += 2;
        if (cp == 0xFFFF) break;
        if (cp == 0xFFFE) { in_sequence = true; continue; }
      } else {
        uint8_t b = d[p];
        if (b == 0xFF) { ++p; break; }
        if (b == 0xFE) { ++p; in_sequence = true; continue; }
        unsigned len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (p + len > d.size()) die(path + ": truncated Unicode table");
        cp = len == 1 ? b : b & (0x7F >> len);
        for (unsigned i = 1; i < len; ++i) cp = cp << 6 | (d[p + i] & 0x3F);
        p += len;
      }
      if (!in_sequence) font.by_unicode.emplace(cp, g);
    }
  }
  return font;
}

struct Source {
  Font font;
  std::string order;
};

// The glyph of `unicode` in a source, or -1.
int lookup(const Source& s, uint32_t unicode) {
  if (s.order == "psf") {
    auto it = s.font.by_unicode.find(unicode);
    return it == s.font.by_unicode.end() ? -1 : int(it->second);
  }
  for (unsigned pos = 0; pos < 256 && pos < s.font.glyphs.size(); ++pos) {
    uint16_t u = s.order == "cp865" ? cp865(pos) : kCp437[pos];
    if (u == unicode) return int(pos);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: fontgen OUT.cpp HEIGHT:ORDER:FILE...");
  std::map<unsigned, std::vector<Source>> sources;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    size_t c1 = a.find(':'), c2 = c1 == std::string::npos ? c1 : a.find(':', c1 + 1);
    if (c2 == std::string::npos) die("bad source " + a);
    unsigned height = std::stoul(a.substr(0, c1));
    std::string order = a.substr(c1 + 1, c2 - c1 - 1);
    if (order != "psf" && order != "cp437" && order != "cp865") die("unknown glyph order " + order);
    Source s{parse_psf(a.substr(c2 + 1)), order};
    if (s.font.height != height) die(s.font.path + ": height is not " + std::to_string(height));
    if (order == "psf" && s.font.by_unicode.empty()) die(s.font.path + ": has no Unicode table");
    sources[height].push_back(std::move(s));
  }
  for (unsigned h : {8u, 14u, 16u})
    if (!sources.count(h)) die("no source for height " + std::to_string(h));

  std::string out =
      "// Generated by tools/fontgen from console fonts of the console-data package\n"
      "// (licence: console-data.copyright beside this file). Do not edit.\n"
      "#include <cstdint>\n\nnamespace vpc::romfont {\n";
  for (unsigned h : {8u, 14u, 16u}) {
    std::map<std::string, unsigned> used;
    std::string body;
    for (unsigned ch = 0; ch < 256; ++ch) {
      const std::vector<uint8_t>* glyph = nullptr;
      static const std::vector<uint8_t> blank(32, 0);
      for (const Source& s : sources[h]) {
        int g = lookup(s, kCp437[ch]);
        if (g >= 0) {
          glyph = &s.font.glyphs[g];
          ++used[s.font.path];
          break;
        }
      }
      if (!glyph) {
        // The NUL character is blank whether or not a font names it.
        if (ch != 0) {
          char msg[96];
          std::snprintf(msg, sizeof msg, "height %u: no glyph for CP437 %02X (U+%04X)", h, ch, kCp437[ch]);
          die(msg);
        }
        glyph = &blank;
      }
      char line[16];
      body += "  ";
      for (unsigned r = 0; r < h; ++r) {
        std::snprintf(line, sizeof line, "0x%02X,", (*glyph)[r]);
        body += line;
      }
      std::snprintf(line, sizeof line, "  // %02X\n", ch);
      body += line;
    }
    out += "\n// 8x" + std::to_string(h) + ":";
    for (auto& [path, n] : used) out += " " + path.substr(path.find_last_of('/') + 1) + " (" + std::to_string(n) + ")";
    out += "\nextern const uint8_t font8x" + std::to_string(h) + "[256 * " + std::to_string(h) + "];\n";
    out += "const uint8_t font8x" + std::to_string(h) + "[256 * " + std::to_string(h) + "] = {\n" + body + "};\n";
  }
  out += "\n}  // namespace vpc::romfont\n";

  std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) die("cannot write " + tmp);
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) die("cannot write " + std::string(argv[1]));
  return 0;
}
