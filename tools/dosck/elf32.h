// A small reader for 32-bit little-endian ELF files (relocatable objects,
// linked executables) and ar archives of them: sections, symbols and REL
// relocations. Used by the post-link checker and the gate generator.
#pragma once
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace elf32 {

// Reads an ELF image or an ar archive wholly into memory and hands out plain value records.
// Building a File parses it at once: the header is checked, the section headers are read, their
// names are resolved, and then the symbols are read, since each step needs the one before. The
// queries then work on those lists and on the kept bytes. An archive is split into named byte
// strings, which a caller can pass to File one by one.
struct Section {
  std::string name;
  uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0;
  bool alloc() const { return flags & SHF_ALLOC; }
  bool exec() const { return flags & SHF_EXECINSTR; }
  // A NOBITS section has a size but no bytes in the file, so its offset and size must not be used
  // to read data.
  bool nobits() const { return type == SHT_NOBITS; }
};

struct Symbol {
  std::string name;
  uint32_t value = 0, size = 0;
  uint8_t bind = 0, type = 0, other = 0;
  uint16_t shndx = 0;
  bool defined() const { return shndx != SHN_UNDEF; }
  // Weak symbols count as global here, so a caller that must tell them apart has to look at bind.
  bool global() const { return bind == STB_GLOBAL || bind == STB_WEAK; }
};

struct Reloc {
  uint32_t offset = 0;  // section offset (objects) or address (executables)
  uint32_t sym = 0;
  uint32_t type = 0;
};

class File {
 public:
  // Parses `bytes`; on failure error() says why and the lists stay empty.
  explicit File(std::string bytes, std::string name = {}) : name_(std::move(name)), data_(std::move(bytes)) {
    parse();
  }
  // Turns both an unreadable file and a parse error into nullopt, with the path in the message.
  // The why pointer may be null.
  static std::optional<File> load(const std::string& path, std::string* why = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (why) *why = "cannot open " + path;
      return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    File f(ss.str(), path);
    if (!f.error().empty()) {
      if (why) *why = path + ": " + f.error();
      return std::nullopt;
    }
    return f;
  }

  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  uint16_t type() const { return etype_; }
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  // Relocations that apply to section `target` (index), from its REL section.
  std::vector<Reloc> relocs_for(unsigned target) const {
    std::vector<Reloc> out;
    for (const auto& s : sections_) {
      if (s.type != SHT_REL || s.info != target) continue;
      // A REL entry is 8 bytes, an offset and an info word; a trailing partial entry is ignored.
      // An info of 0x0502 gives symbol 5 and type 2.
      for (uint32_t o = 0; o + 8 <= s.size; o += 8) {
        uint32_t off = u32(s.offset + o), info = u32(s.offset + o + 4);
        out.push_back({off, ELF32_R_SYM(info), ELF32_R_TYPE(info)});
      }
    }
    return out;
  }
  // The bytes of a section (empty for NOBITS).
  std::string contents(const Section& s) const {
    // A range that runs past the end of the file also yields an empty string; the sum is widened
    // first so that it cannot wrap where size_t is 64 bits.
    if (s.nobits() || size_t(s.offset) + s.size > data_.size()) return {};
    return data_.substr(s.offset, s.size);
  }
  int section_index(const std::string& n) const {
    for (size_t i = 0; i < sections_.size(); ++i)
      if (sections_[i].name == n) return int(i);
    return -1;
  }
  // Returns the first defined match in table order, skipping undefined references of the same
  // name. The pointer refers to this object's own list, so it must not outlive it.
  const Symbol* find_symbol(const std::string& n) const {
    for (const auto& s : symbols_)
      if (s.name == n && s.defined()) return &s;
    return nullptr;
  }

 private:
  std::string name_, data_, error_;
  uint16_t etype_ = 0;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;

  // Reads past the end give 0 instead of failing. The copy allows unaligned offsets and keeps the
  // host's byte order, so a little-endian host is assumed.
  uint32_t u32(size_t o) const {
    uint32_t v = 0;
    if (o + 4 <= data_.size()) std::memcpy(&v, data_.data() + o, 4);
    return v;
  }
  uint16_t u16(size_t o) const {
    uint16_t v = 0;
    if (o + 2 <= data_.size()) std::memcpy(&v, data_.data() + o, 2);
    return v;
  }
  std::string str(const Section& tab, uint32_t o) const {
    if (o >= tab.size || tab.offset + o >= data_.size()) return {};
    const char* p = data_.data() + tab.offset + o;
    // The scan stops at the end of the table or of the file, whichever comes first, so a name
    // without a terminator cannot run on.
    size_t max = std::min<size_t>(tab.size - o, data_.size() - tab.offset - o);
    return std::string(p, strnlen(p, max));
  }

  void parse() {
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
    // The loop below reads fields at fixed offsets, so only the standard entry size is accepted,
    // and the whole table must lie within the file.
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
      // The name offset is parked as decimal text, because the name table may be a section whose
      // header has not been read yet.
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
      // Every 16-byte entry is kept, even the null one at index 0, so a position in the list
      // equals the symbol number that relocations against this table use.
      for (uint32_t o = 0; o + 16 <= st.size; o += 16) {
        size_t b = st.offset + o;
        Symbol y;
        y.name = str(strtab, u32(b));
        y.value = u32(b + 4);
        y.size = u32(b + 8);
        uint8_t info = uint8_t(data_[b + 12]);
        // The info byte packs both values: 0x12 gives binding 1 (global) and type 2 (function).
        y.bind = ELF32_ST_BIND(info);
        y.type = ELF32_ST_TYPE(info);
        y.other = uint8_t(data_[b + 13]);
        y.shndx = u16(b + 14);
        symbols_.push_back(y);
      }
      // Only the first symbol table with a valid string table link is read.
      break;
    }
  }
};

// The members of an ar archive ("!<arch>\n"), GNU long names resolved.
struct Member {
  std::string name;
  std::string bytes;
};
inline std::optional<std::vector<Member>> read_archive(const std::string& path, std::string* why = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (why) *why = "cannot open " + path;
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string d = ss.str();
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
    // A member cut short ends the walk without an error; the members before it are still returned.
    if (p + size > d.size()) break;
    std::string body = d.substr(p, size);
    // Member data is padded to an even length, so a size of 5 moves on by 6.
    p += size + (size & 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "/" || name == "/SYM64/") continue;  // symbol index
    if (name == "//") {
      // Kept for later headers in this same pass, so the table has to come before the members that
      // refer to it.
      longnames = body;
      continue;
    }
    // The special names were handled above, so a leading slash now means an offset into the long
    // name table: "/18" takes the text from byte 18 up to the next slash. An offset beyond the
    // table leaves the name as it is.
    if (name.size() > 1 && name[0] == '/') {
      size_t o = std::strtoul(name.c_str() + 1, nullptr, 10);
      size_t e = longnames.find('/', o);
      name = o < longnames.size() ? longnames.substr(o, e == std::string::npos ? std::string::npos : e - o) : name;
    } else if (!name.empty() && name.back() == '/') {
      // Short GNU names end in a slash, so "foo.o/" becomes "foo.o".
      name.pop_back();
    }
    out.push_back({name, body});
  }
  return out;
}

}  // namespace elf32
