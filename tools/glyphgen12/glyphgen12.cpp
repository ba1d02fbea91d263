// glyphgen12: builds the cloner's 12-dot glyph tables and its message table
// from a 12-pixel PCF bitmap font (plain or gzip-compressed) and a UTF-8
// message file, and writes them as one C++ source.
//
//   glyphgen12 FONT.pcf MESSAGES.txt OUT.cpp [--preview]
//
// The message file holds one message a line: a C++ name, white space, then
// the text in double quotes (\" and \\ are the only escapes). Blank lines and
// lines starting with '#' are ignored. Each text is converted to GB2312; the
// output has
//   - cloner::hzk12: one 12x12 record for every GB2312 character the texts
//     use (in the order of first use), then a record with code 0;
//   - cloner::asc12: 6x12 records for 20h..7Eh, then a record with code 0;
//   - cloner::msg::<name>: each text as GB2312 bytes, and msg::kAll, the
//     list of every text (for the tests).
// A character that GB2312 lacks, or that the font has no glyph for, fails
// the build, so every character a text uses can be drawn.
//
// Glyphs are placed on the font's baseline: a 12-pixel cell spans the
// font's ascent above it and its descent below it. A glyph is cut where it
// would leave the cell (6 pixels for ASCII).
#include <iconv.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pcffont/pcf.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "glyphgen12: %s\n", what.c_str());
  std::exit(1);
}

std::vector<uint8_t> ReadGz(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) Fail("cannot open " + path);
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  gzclose(f);
  if (n < 0) Fail("cannot read " + path);
  return data;
}

// The glyph of code point `code` in a width x 12 cell whose baseline lies
// `ascent` rows below its top, packed as the glyph records want it (row
// after row, most significant bit first). Ink that would stand out to the
// right is moved left; ink wider than the cell (a few Latin capitals of a
// proportional face) is narrowed by merging neighbouring columns.
std::vector<uint8_t> Cell(const pcf::Font& font, uint32_t code, unsigned width, int ascent) {
  const pcf::Glyph* g = font.Find(code);
  if (!g) return {};
  const pcf::Metrics& m = g->metrics();
  int top = ascent - m.ascent;
  int gw = m.right - m.left, gh = m.ascent + m.descent;
  // The ink as columns of cell rows.
  std::vector<uint32_t> cols(size_t(std::max(gw, 0)), 0);
  for (int y = 0; y < gh; y++)
    for (int x = 0; x < gw; x++)
      if (top + y >= 0 && top + y < 12 && g->pixel(x, y)) cols[size_t(x)] |= 1u << (top + y);
  // Too wide: merge the two neighbouring columns that differ least, until
  // it fits, so that strokes keep their places.
  while (cols.size() > width) {
    size_t best = 0;
    int best_diff = 99;
    for (size_t i = 0; i + 1 < cols.size(); i++) {
      int diff = __builtin_popcount(cols[i] ^ cols[i + 1]);
      if (diff < best_diff) best = i, best_diff = diff;
    }
    cols[best] |= cols[best + 1];
    cols.erase(cols.begin() + long(best) + 1);
  }
  int left = std::min(std::max(m.left, 0), int(width) - int(cols.size()));
  std::vector<uint8_t> bits((width * 12 + 7) / 8, 0);
  for (size_t x = 0; x < cols.size(); x++)
    for (unsigned y = 0; y < 12; y++)
      if (cols[x] >> y & 1) {
        unsigned bit = y * width + unsigned(left) + unsigned(x);
        bits[bit >> 3] = uint8_t(bits[bit >> 3] | 0x80u >> (bit & 7));
      }
  return bits;
}

// The baseline row of the 12-row cell for the given characters: their ink
// above and below the baseline fits when it can; otherwise descenders are
// kept and the tallest glyphs lose their top rows.
int CellAscent(const pcf::Font& font, const std::vector<uint32_t>& codes) {
  int up = 0, down = 0;
  for (uint32_t c : codes) {
    const pcf::Glyph* g = font.Find(c);
    if (!g) continue;
    up = std::max(up, g->metrics().ascent);
    down = std::max(down, g->metrics().descent);
  }
  down = std::min(down, 12);
  return up + down <= 12 ? up + (12 - up - down) / 2 : 12 - down;
}

// ---- messages ----
struct Message {
  std::string name;
  std::string utf8;
  std::string gb;  // GB2312 bytes
  int line = 0;
};

std::vector<Message> ReadMessages(const std::string& path) {
  std::vector<uint8_t> raw = ReadGz(path);
  std::string text(raw.begin(), raw.end());
  std::vector<Message> out;
  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    line_no++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#') continue;
    auto bad = [&](const char* why) { Fail(path + ":" + std::to_string(line_no) + ": " + why); };
    size_t n = i;
    while (n < line.size() && (std::isalnum(static_cast<unsigned char>(line[n])) || line[n] == '_')) n++;
    if (n == i || std::isdigit(static_cast<unsigned char>(line[i]))) bad("expected a name");
    Message m;
    m.name = line.substr(i, n - i);
    m.line = line_no;
    size_t q = line.find_first_not_of(" \t", n);
    if (q == std::string::npos || line[q] != '"') bad("expected a quoted text");
    size_t k = q + 1;
    bool closed = false;
    for (; k < line.size(); k++) {
      char c = line[k];
      if (c == '\\') {
        if (k + 1 >= line.size() || (line[k + 1] != '"' && line[k + 1] != '\\')) bad("unknown escape");
        m.utf8 += line[++k];
      } else if (c == '"') {
        closed = true;
        k++;
        break;
      } else {
        m.utf8 += c;
      }
    }
    if (!closed) bad("unterminated text");
    if (line.find_first_not_of(" \t", k) != std::string::npos) bad("text after the closing quote");
    for (const Message& o : out)
      if (o.name == m.name) bad("name used twice");
    out.push_back(m);
  }
  return out;
}

// Decodes one UTF-8 character at s[i]; advances i.
uint32_t NextUtf8(const std::string& s, size_t& i, const Message& m) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  uint32_t c = b(i);
  int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + size_t(extra) >= s.size() + (extra == 0 ? 1 : 0)) Fail(m.name + ": bad UTF-8");
  if (extra) c &= 0x3Fu >> extra;
  for (int k = 1; k <= extra; k++) {
    if (i + size_t(k) >= s.size() || (b(i + size_t(k)) & 0xC0) != 0x80) Fail(m.name + ": bad UTF-8");
    c = c << 6 | (b(i + size_t(k)) & 0x3F);
  }
  i += size_t(extra) + 1;
  return c;
}

std::string ToGb2312(iconv_t cd, uint32_t code, const Message& m) {
  char in[4] = {char(code & 0xFF), char(code >> 8 & 0xFF), char(code >> 16 & 0xFF), char(code >> 24)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 4, ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || op - out != 2 ||
      static_cast<unsigned char>(out[0]) < 0xA1 || static_cast<unsigned char>(out[1]) < 0xA1) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", code);
    Fail(m.name + " (line " + std::to_string(m.line) + "): " + hex + " is not a GB2312 character");
  }
  return std::string(out, 2);
}

std::string Bytes(const std::vector<uint8_t>& v) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < v.size(); i++) {
    std::snprintf(buf, sizeof buf, "%s0x%02X", i ? ", " : "", v[i]);
    s += buf;
  }
  return s;
}

std::string CString(const std::string& gb) {
  std::string s = "\"";
  char buf[8];
  for (unsigned char c : gb) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += char(c);
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      s += char(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      s += buf;
    }
  }
  return s + "\"";
}

void Preview(const std::vector<uint8_t>& bits, unsigned width, const std::string& label) {
  std::printf("%s\n", label.c_str());
  for (unsigned y = 0; y < 12; y++) {
    for (unsigned x = 0; x < width; x++) {
      unsigned bit = y * width + x;
      std::putchar((bits[bit >> 3] >> (7 - (bit & 7))) & 1 ? '#' : '.');
    }
    std::putchar('\n');
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Fail("usage: glyphgen12 FONT.pcf MESSAGES.txt OUT.cpp [--preview]");
  bool preview = argc > 4 && std::strcmp(argv[4], "--preview") == 0;
  std::string why;
  std::optional<pcf::Font> loaded = pcf::Font::Open(argv[1], &why);
  if (!loaded) Fail(why);
  const pcf::Font& font = *loaded;
  if (font.ascent() + font.descent() < 12)
    Fail("the font is " + std::to_string(font.ascent() + font.descent()) + " pixels high, not 12");
  std::vector<Message> messages = ReadMessages(argv[2]);
  if (messages.empty()) Fail("no messages");

  iconv_t cd = iconv_open("GB2312", "UTF-32LE");
  if (cd == iconv_t(-1)) Fail("iconv has no GB2312");

  std::vector<uint32_t> used;  // every code point the texts and the ASCII table draw
  for (uint32_t c = 0x20; c <= 0x7E; c++) used.push_back(c);
  for (const Message& m : messages)
    for (size_t i = 0; i < m.utf8.size();) used.push_back(NextUtf8(m.utf8, i, m));
  const int ascent = CellAscent(font, used);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> hz;  // GB2312 code, bitmap
  for (Message& m : messages) {
    for (size_t i = 0; i < m.utf8.size();) {
      uint32_t c = NextUtf8(m.utf8, i, m);
      if (c < 0x80) {
        if (c < 0x20 || c == 0x7F) Fail(m.name + ": control character in the text");
        m.gb += char(c);
        continue;
      }
      std::string code = ToGb2312(cd, c, m);
      m.gb += code;
      bool known = false;
      for (auto& h : hz) known |= h.first == code;
      if (known) continue;
      std::vector<uint8_t> bits = Cell(font, c, 12, ascent);
      if (bits.empty()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", c);
        Fail(m.name + " (line " + std::to_string(m.line) + "): the font has no glyph for " + hex);
      }
      if (preview) Preview(bits, 12, m.name);
      hz.emplace_back(code, bits);
    }
  }
  iconv_close(cd);

  std::string out;
  out += "// Generated by glyphgen12 from " + std::string(argv[1]) + " and " + argv[2] +
         ". Do not edit.\n"
         "#include \"cloner/vga/font.h\"\n#include \"cloner/vga/messages.h\"\n\nnamespace cloner {\n\n";
  out += "const common::GLYPH12_RECORD hzk12[" + std::to_string(hz.size() + 1) + "] = {\n";
  for (auto& [code, bits] : hz)
    out += "    {{" + Bytes({uint8_t(code[0]), uint8_t(code[1])}) + "}, {" + Bytes(bits) + "}},\n";
  out += "    {{0x00, 0x00}, {}},\n};\nconst unsigned hzk12_count = " + std::to_string(hz.size()) + ";\n\n";
  out += "const common::ASC12_RECORD asc12[" + std::to_string(0x7E - 0x20 + 2) + "] = {\n";
  for (unsigned c = 0x20; c <= 0x7E; c++) {
    std::vector<uint8_t> bits = Cell(font, c, 6, ascent);
    if (bits.empty()) Fail("the font has no glyph for ASCII " + std::to_string(c));
    if (preview) Preview(bits, 6, std::string(1, char(c)));
    char head[16];
    std::snprintf(head, sizeof head, "0x%02X", c);
    out += "    {" + std::string(head) + ", {" + Bytes(bits) + "}},\n";
  }
  // Qualified definitions: a name the header does not declare fails the compile.
  out += "    {0x00, {}},\n};\n\n";
  for (const Message& m : messages) out += "const char msg::" + m.name + "[] = " + CString(m.gb) + ";\n";
  out += "\nconst char* const msg::kAll[] = {\n";
  for (const Message& m : messages) out += "    msg::" + m.name + ",\n";
  out += "};\nconst unsigned msg::kCount = " + std::to_string(messages.size()) + ";\n\n}  // namespace cloner\n";

  FILE* f = std::fopen(argv[3], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
    Fail(std::string("cannot write ") + argv[3]);
  return 0;
}
