/*
 * Reads 32-bit little-endian ELF files and ar archives, each from a string holding the whole file.
 * parse collects the sections, then resolves their names, then reads the symbols through the
 * section list; it reports a fault in error_, which load turns into nullopt and a message.
 * relocs_for decodes relocations on demand, and read_archive returns member bodies without
 * interpreting them.
 */
#include "x86elf/elf32.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace elf32 {
namespace {

std::optional<std::string> read_whole(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (why) *why = "cannot open " + path;
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::optional<File> File::load(const std::string& path, std::string* why) {
  std::optional<std::string> bytes = read_whole(path, why);
  if (!bytes) return std::nullopt;
  File f(std::move(*bytes), path);
  if (!f.error().empty()) {
    if (why) *why = path + ": " + f.error();
    return std::nullopt;
  }
  return f;
}

// A SHT_REL section names the section it patches in its info field. Entries are 8 bytes, and a
// shorter remainder is ignored; an info word of 0x0502 splits into symbol 5 and type 2.
std::vector<Reloc> File::relocs_for(unsigned target) const {
  std::vector<Reloc> out;
  for (const auto& s : sections_) {
    if (s.type != SHT_REL || s.info != target) continue;
    for (uint32_t o = 0; o + 8 <= s.size; o += 8) {
      uint32_t off = u32(s.offset + o), info = u32(s.offset + o + 4);
      out.push_back({off, ELF32_R_SYM(info), ELF32_R_TYPE(info)});
    }
  }
  return out;
}

// An offset outside the table or the file gives an empty string. The scan stops at whichever ends
// first, so an unterminated name is cut there.
std::string File::str(const Section& tab, uint32_t o) const {
  if (o >= tab.size || tab.offset + o >= data_.size()) return {};
  const char* p = data_.data() + tab.offset + o;
  size_t max = std::min<size_t>(tab.size - o, data_.size() - tab.offset - o);
  return std::string(p, strnlen(p, max));
}

void File::parse() {
  if (data_.size() < sizeof(Elf32_Ehdr) || std::memcmp(data_.data(), ELFMAG, SELFMAG) != 0) {
    error_ = "not an ELF file";
    return;
  }
  if (uint8_t(data_[EI_CLASS]) != ELFCLASS32 || uint8_t(data_[EI_DATA]) != ELFDATA2LSB) {
    error_ = "not a 32-bit little-endian ELF file";
    return;
  }
  etype_ = u16(16);
  uint32_t shoff = u32(32);
  uint16_t shentsize = u16(46), shnum = u16(48), shstrndx = u16(50);
  // The entry size must match even when the table has no entries.
  if (shentsize != sizeof(Elf32_Shdr) || size_t(shoff) + size_t(shnum) * shentsize > data_.size()) {
    error_ = "bad section header table";
    return;
  }
  for (unsigned i = 0; i < shnum; ++i) {
    size_t b = shoff + size_t(i) * shentsize;
    Section s;
    s.type = u32(b + 4);
    s.flags = u32(b + 8);
    s.addr = u32(b + 12);
    s.offset = u32(b + 16);
    s.size = u32(b + 20);
    s.link = u32(b + 24);
    s.info = u32(b + 28);
    // The name table may come later in the list, so the offset is parked here as decimal text; it
    // stays that way if shstrndx is out of range.
    s.name = std::to_string(u32(b));  // resolved below
    sections_.push_back(s);
  }
  if (shstrndx < sections_.size()) {
    Section tab = sections_[shstrndx];
    for (auto& s : sections_) s.name = str(tab, uint32_t(std::stoul(s.name)));
  }
  for (const auto& st : sections_) {
    if (st.type != SHT_SYMTAB || st.link >= sections_.size()) continue;
    const Section& strtab = sections_[st.link];
    // Entry 0 is kept too, so a position in symbols_ equals the symbol's index in the table.
    for (uint32_t o = 0; o + 16 <= st.size; o += 16) {
      size_t b = st.offset + o;
      Symbol y;
      y.name = str(strtab, u32(b));
      y.value = u32(b + 4);
      y.size = u32(b + 8);
      uint8_t info = uint8_t(data_[b + 12]);
      y.bind = ELF32_ST_BIND(info);
      y.type = ELF32_ST_TYPE(info);
      y.other = uint8_t(data_[b + 13]);
      y.shndx = u16(b + 14);
      symbols_.push_back(y);
    }
    break;
  }
}

std::optional<std::vector<Member>> read_archive(const std::string& path, std::string* why) {
  std::optional<std::string> bytes = read_whole(path, why);
  if (!bytes) return std::nullopt;
  const std::string& d = *bytes;
  if (d.compare(0, 8, "!<arch>\n") != 0) {
    if (why) *why = path + ": not an archive";
    return std::nullopt;
  }
  std::vector<Member> out;
  std::string longnames;
  size_t p = 8;
  while (p + 60 <= d.size()) {
    std::string hdr = d.substr(p, 60);
    std::string name = hdr.substr(0, 16);
    size_t size = std::strtoul(hdr.substr(48, 10).c_str(), nullptr, 10);
    p += 60;
    // A body running past the end stops the walk, and the members before it are still returned.
    if (p + size > d.size()) break;
    std::string body = d.substr(p, size);
    // Bodies are padded to even length: a size of 7 advances by 8.
    p += size + (size & 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "/" || name == "/SYM64/") continue;  // symbol index
    if (name == "//") {
      longnames = body;
      continue;
    }
    if (name.size() > 1 && name[0] == '/') {
      // A name such as "/19" is an offset into the "//" member, which must therefore come earlier;
      // the name runs to the next slash. An offset beyond that table leaves "/19" as it is.
      size_t o = std::strtoul(name.c_str() + 1, nullptr, 10);
      size_t e = longnames.find('/', o);
      name = o < longnames.size() ? longnames.substr(o, e == std::string::npos ? std::string::npos : e - o) : name;
    } else if (!name.empty() && name.back() == '/') {
      name.pop_back();
    }
    out.push_back({name, body});
  }
  return out;
}

}  // namespace elf32
