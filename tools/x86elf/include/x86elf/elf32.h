// A small reader for 32-bit little-endian ELF files (relocatable objects,
// linked executables) and ar archives of them: sections, symbols and REL
// relocations. Used by the build tools that read linked DOS programs (the
// post-link checker, the gate generator, the kernel image check) and tests.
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

struct Section {
  std::string name;
  uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, info = 0;
  bool alloc() const { return flags & SHF_ALLOC; }
  bool exec() const { return flags & SHF_EXECINSTR; }
  bool nobits() const { return type == SHT_NOBITS; }
};

struct Symbol {
  std::string name;
  uint32_t value = 0, size = 0;
  uint8_t bind = 0, type = 0, other = 0;
  uint16_t shndx = 0;
  bool defined() const { return shndx != SHN_UNDEF; }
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
  // Reads and parses the file at `path`; on failure *why says why.
  static std::optional<File> load(const std::string& path, std::string* why = nullptr);

  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }
  uint16_t type() const { return etype_; }
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  // Relocations that apply to section `target` (index), from its REL section.
  std::vector<Reloc> relocs_for(unsigned target) const;
  // The bytes of a section (empty for NOBITS).
  std::string contents(const Section& s) const {
    if (s.nobits() || size_t(s.offset) + s.size > data_.size()) return {};
    return data_.substr(s.offset, s.size);
  }
  int section_index(const std::string& n) const {
    for (size_t i = 0; i < sections_.size(); ++i)
      if (sections_[i].name == n) return int(i);
    return -1;
  }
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
  std::string str(const Section& tab, uint32_t o) const;
  void parse();
};

// The members of an ar archive ("!<arch>\n"), GNU long names resolved.
struct Member {
  std::string name;
  std::string bytes;
};
std::optional<std::vector<Member>> read_archive(const std::string& path, std::string* why = nullptr);

}  // namespace elf32
