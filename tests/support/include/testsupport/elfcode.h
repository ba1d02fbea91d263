// A linked driver's code by function for the frame-cost benchmarks: the
// symbols of the .text of its .elf (built beside its link map), each up to
// the next one. The drivers' objects are linked into one object per
// segment, so the symbols, not the object files of the link map, tell the
// functions apart. Link with x86elf.
#pragma once
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <testsupport/netdrv.h>
#include "x86elf/elf32.h"

namespace netdrv {

// The .elf the build writes beside a driver's link map.
inline std::string elf_beside(const std::string& map) {
  return std::filesystem::path(map).replace_extension(".elf").string();
}

// The functions of the .text of `elf`, as linear addresses of a driver
// loaded at `base`, in address order: each symbol that `keep` takes (all
// where it is empty) up to the next such one, the last up to the end of
// the section; of symbols at one address the last by name holds the range.
// Empty when the file or its .text cannot be read.
inline std::vector<Component> text_functions(const std::string& elf, uint32_t base,
                                             const std::function<bool(const std::string&)>& keep = nullptr) {
  std::vector<Component> v;
  auto f = elf32::File::load(elf);
  if (!f) return v;
  const int text = f->section_index(".text");
  if (text < 0) return v;
  std::vector<std::pair<uint32_t, std::string>> syms;
  for (const auto& y : f->symbols())
    if (y.shndx == unsigned(text) && !y.name.empty() && y.type != STT_SECTION && y.name[0] != '.' &&
        (!keep || keep(y.name)))
      syms.push_back({y.value, y.name});
  std::sort(syms.begin(), syms.end());
  const auto& sec = f->sections()[size_t(text)];
  for (size_t k = 0; k < syms.size(); ++k) {
    const uint32_t b = syms[k].first, e = k + 1 < syms.size() ? syms[k + 1].first : sec.addr + sec.size;
    if (e > b) v.push_back(Component{syms[k].second, base + b, base + e});
  }
  return v;
}

}  // namespace netdrv
