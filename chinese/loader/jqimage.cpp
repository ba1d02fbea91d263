// jqimage: makes JQ.EXE from the linked loader (a small-model .EXE without
// relocations), the built-in font, the kernel image and the built-in
// drivers. The load module becomes
//   kernel image | driver copies | the loader with its data, .bss and stack
// each piece starting on a paragraph, with minimum and maximum allocation 0
// so that DOS loads it at the top of the program's memory; the font
// follows the load module in the file (see jq/image.h). The header's CS and
// SS move up by the paragraphs put in front, and the loader's image
// directory, found by its magic, is filled in.
//
//   jqimage --loader L.EXE --font F.BIN --kernel K.BIN [--kernel-elf K.ELF]
//           [--driver NAME=FILE]... --out JQ.EXE
//
// The kernel image must carry its identification and its hook table at
// their fixed places. From the kernel's linked ELF file, when given, come
// the sizes the loader may keep (symbols kernel_keep_end: without message
// translation; kernel_no_old_dos_end: without the patterns for DOS before
// 5; each the whole image when absent) and the built-in input method
// (ime_entry, ime_name; none when absent).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jq/image.h>
#include <jq/kernel_config.h>
#include <jq/plan.h>
#include <x86elf/elf32.h>

namespace {

[[noreturn]] void die(const std::string& m) {
  std::fprintf(stderr, "jqimage: %s\n", m.c_str());
  std::exit(1);
}

std::vector<uint8_t> slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) die("cannot read " + p);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint16_t rd16(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | v[at + 1] << 8); }
void wr16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
void pad16(std::vector<uint8_t>& v) { v.resize((v.size() + 15) / 16 * 16, 0); }

}  // namespace

int main(int argc, char** argv) {
  std::string loader, font, kernel, kernel_elf, out;
  std::vector<std::pair<std::string, std::string>> drivers;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--loader") loader = v;
    else if (a == "--font") font = v;
    else if (a == "--kernel") kernel = v;
    else if (a == "--kernel-elf") kernel_elf = v;
    else if (a == "--out") out = v;
    else if (a == "--driver") {
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq > 12) die("--driver NAME=FILE: " + v);
      drivers.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else die("unknown argument " + a);
  }
  if (loader.empty() || font.empty() || kernel.empty() || out.empty())
    die("usage: jqimage --loader L.EXE --font F.BIN --kernel K.BIN [--driver NAME=FILE]... --out JQ.EXE");
  if (drivers.size() > jq::kImageDrivers) die("too many drivers");

  std::vector<uint8_t> exe = slurp(loader);
  if (exe.size() < 32 || rd16(exe, 0) != 0x5A4D) die(loader + " is no .EXE");
  if (rd16(exe, 6) != 0) die(loader + " has relocations");
  const size_t hdr = size_t(rd16(exe, 8)) * 16;
  size_t file = size_t(rd16(exe, 4)) * 512;
  if (rd16(exe, 2)) file = file - 512 + rd16(exe, 2);
  if (file > exe.size() || hdr > file) die(loader + ": header and file disagree");
  std::vector<uint8_t> module(exe.begin() + long(hdr), exe.begin() + long(file));

  // The loader's memory: its .bss and stack, which the header's minimum
  // allocation gave, become zeros of the load module.
  const size_t memory = (size_t(module.size() + 15) / 16 + rd16(exe, 0x0A)) * 16;
  module.resize(memory, 0);

  const std::vector<uint8_t> font_bytes = slurp(font);
  if (font_bytes.size() != jq::kFontBytes) die(font + " is not the 261,696-byte font");
  std::vector<uint8_t> prefix;
  jq::ImageDir dir{};
  std::memcpy(dir.magic, jq::kImageMagic, 8);
  dir.kernel_para = 0;
  std::vector<uint8_t> k = slurp(kernel);
  if (k.size() < jq::kcfg::kCodeStart || std::memcmp(k.data(), "MOLA V3.1 SYSTEM", 16) != 0 ||
      k[jq::kcfg::kHookCount] != jq::kcfg::kHooks ||
      std::memcmp(&k[jq::kcfg::kHookVectors], jq::kcfg::kHookVectorList, jq::kcfg::kHooks) != 0)
    die(kernel + ": no kernel image (identification or hook table missing)");
  if (k.size() > 0xFFF0) die(kernel + " is larger than one segment");
  const uint16_t whole = uint16_t((k.size() + 15) / 16);
  pad16(k);
  dir.kernel_full = dir.kernel_no_old_dos = dir.kernel_no_translation = whole;
  if (!kernel_elf.empty()) {
    std::string why;
    auto elf = elf32::File::load(kernel_elf, &why);
    if (!elf) die(why);
    auto paras = [&](const char* name) {
      const elf32::Symbol* s = elf->find_symbol(name);
      if (!s) return whole;
      if (s->value > k.size() || s->value < jq::kcfg::kCodeStart) die(std::string(name) + " lies outside the kernel");
      return uint16_t((s->value + 15) / 16);
    };
    dir.kernel_no_old_dos = paras("kernel_no_old_dos_end");
    dir.kernel_no_translation = paras("kernel_keep_end");
    if (dir.kernel_no_translation > dir.kernel_no_old_dos) die("kernel_keep_end lies behind kernel_no_old_dos_end");
    if (const elf32::Symbol* s = elf->find_symbol("ime_entry")) dir.kernel_ime_entry = uint16_t(s->value);
    if (const elf32::Symbol* s = elf->find_symbol("ime_name")) dir.kernel_ime_name = uint16_t(s->value);
  }
  prefix.insert(prefix.end(), k.begin(), k.end());
  dir.copies_para = uint16_t(prefix.size() / 16);
  for (auto& [name, path] : drivers) {
    std::vector<uint8_t> d = slurp(path);
    jq::ImageDriver& e = dir.drivers[dir.count++];
    std::memcpy(e.name, name.c_str(), name.size() + 1);
    e.para = uint16_t(prefix.size() / 16);
    e.bytes = uint16_t(d.size());
    if (d.size() > 0xFFFF) die(path + " is larger than 64 KB");
    pad16(d);
    prefix.insert(prefix.end(), d.begin(), d.end());
  }
  const uint16_t shift = uint16_t(prefix.size() / 16);
  dir.data_para = uint16_t(shift + rd16(exe, 0x0E));  // the loader's SS is its data segment
  if (size_t(shift) * 16 + module.size() > 0xA0000) die("the load module is larger than DOS memory");

  // The directory inside the loader's data.
  size_t at = std::string::npos;
  for (size_t i = 0; i + sizeof dir <= module.size(); ++i)
    if (std::memcmp(&module[i], jq::kImageMagic, 8) == 0) {
      if (at != std::string::npos) die(loader + ": two image directories");
      at = i;
    }
  if (at == std::string::npos) die(loader + ": no image directory");
  std::memcpy(&module[at], &dir, sizeof dir);

  std::vector<uint8_t> img(exe.begin(), exe.begin() + long(hdr));
  img.insert(img.end(), prefix.begin(), prefix.end());
  img.insert(img.end(), module.begin(), module.end());
  const size_t total = img.size();
  wr16(img, 2, uint16_t(total % 512));
  wr16(img, 4, uint16_t((total + 511) / 512));
  wr16(img, 0x0A, 0);  // minimum and maximum allocation 0: loaded high
  wr16(img, 0x0C, 0);
  dir.font_offset = uint32_t(total);
  std::memcpy(&img[hdr + prefix.size() + at], &dir, sizeof dir);
  img.insert(img.end(), font_bytes.begin(), font_bytes.end());
  wr16(img, 0x0E, uint16_t(rd16(exe, 0x0E) + shift));  // SS
  wr16(img, 0x16, uint16_t(rd16(exe, 0x16) + shift));  // CS
  std::ofstream o(out, std::ios::binary);
  o.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
  if (!o) die("cannot write " + out);
  return 0;
}
