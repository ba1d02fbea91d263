// mkimage: checks the linked kernel code image and turns it into what the
// programs and the disk need.
//
//   mkimage IMAGE.elf --kernel-glyphs K.bin [--main-glyphs M.bin]
//           [--code CODE.bin] [--data DATA.bin] [--asm OUT.S] [--name NAME]
//           [--quiet]
//
// Checks (any finding fails):
//   - every instruction of the code is an 80386 one; no DOS interrupt (INT
//     20h, 21h, 27h), no far call or jump to a fixed address, no near call
//     or jump through a register or memory (that would need a code address
//     kept as data);
//   - every relative reference of the code lands inside the code, every
//     absolute one inside the image's data (KernelData, its state, the
//     program's glyph table) - never on a code address; the data refers to
//     no code;
//   - no initialised writable data (the state is set by code);
//   - the fixed offsets of kv/image.h;
//   - the kernel's glyph table fits its 79 slots and is sorted.
// Outputs: the code bytes (as the disk holds them after the data sectors),
// KernelData's 5,961 bytes with the glyph records filled in, and an
// assembly file that carries the whole image into one program: the code in
// section .text.kvimage (every global routine at its offset) and the data
// block in section .dsfixed, which the program's linker script places at
// offset 0 of its data segment: zeros up to 0271h, KernelData, the state's
// zeros, then the program's glyph count and records.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "x86elf/elf32.h"
#include "x86elf/x86.h"

namespace {

constexpr uint32_t kDataAt = 0x271, kDataSize = 0x1749, kStateAt = kDataAt + kDataSize;
constexpr uint32_t kRecord = 33, kSlots = 79;
constexpr uint32_t kHookSize = 174, kSector = 512;

std::vector<std::string> findings;
void finding(const std::string& m) { findings.push_back(m); }

std::string hex(uint32_t v, int w = 4) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*Xh", w, v);
  return b;
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "mkimage: cannot open %s\n", path.c_str());
    std::exit(1);
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "mkimage: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// A glyph table file: records, then the count word.
struct Glyphs {
  std::string records;
  uint32_t count = 0;
};
Glyphs load_glyphs(const std::string& path, const char* what) {
  std::string d = read_all(path);
  Glyphs g;
  if (d.size() < 2) {
    finding(std::string(what) + " glyph table " + path + " is shorter than its count");
    return g;
  }
  g.count = uint8_t(d[d.size() - 2]) | uint8_t(d[d.size() - 1]) << 8;
  if (g.count * kRecord + 2 != d.size()) {
    finding(std::string(what) + " glyph table " + path + ": the count does not match the records");
    g.count = 0;
    return g;
  }
  g.records = d.substr(0, g.count * kRecord);
  for (uint32_t i = 1; i < g.count; ++i) {
    auto key = [&](uint32_t n) { return uint8_t(g.records[n * kRecord]) | uint8_t(g.records[n * kRecord + 1]) << 8; };
    if (key(i - 1) >= key(i)) finding(std::string(what) + " glyph table is not sorted by key at record " + std::to_string(i));
  }
  return g;
}

// The opcode after the prefixes, and where the ModR/M byte is.
void audit_code(const std::string& code) {
  const auto* p = reinterpret_cast<const uint8_t*>(code.data());
  size_t n = code.size();
  for (size_t at = 0; at < n;) {
    x86::Insn in = x86::decode(p + at, n - at, x86::Level::I386);
    if (!in.ok) finding("code " + hex(uint32_t(at)) + ": " + in.why);
    size_t i = at, end = at + (in.len ? in.len : 1);
    while (i < end && (p[i] == 0x66 || p[i] == 0x67 || p[i] == 0x26 || p[i] == 0x2E || p[i] == 0x36 ||
                       p[i] == 0x3E || p[i] == 0x64 || p[i] == 0x65 || p[i] == 0xF0 || p[i] == 0xF2 || p[i] == 0xF3))
      ++i;
    if (i < end) {
      uint8_t op = p[i];
      if (op == 0xCD && i + 1 < end && (p[i + 1] == 0x20 || p[i + 1] == 0x21 || p[i + 1] == 0x27))
        finding("code " + hex(uint32_t(at)) + ": INT " + hex(p[i + 1], 2) + " is a DOS call");
      if (op == 0x9A || op == 0xEA)
        finding("code " + hex(uint32_t(at)) + ": far " + (op == 0x9A ? "call" : "jump") + " to a fixed address");
      if (op == 0xFF && i + 1 < end) {
        unsigned reg = (p[i + 1] >> 3) & 7;
        if (reg == 2 || reg == 4)
          finding("code " + hex(uint32_t(at)) + ": near " + (reg == 2 ? "call" : "jump") +
                  " through a register or memory (a code address kept as data)");
      }
    }
    at = end;
  }
}

bool is_pcrel(uint32_t t) { return t == R_386_PC32 || t == R_386_PC16 || t == R_386_PC8; }
bool is_abs(uint32_t t) { return t == R_386_32 || t == R_386_16 || t == R_386_8; }

}  // namespace

int main(int argc, char** argv) {
  std::string elf_path, kglyphs, mglyphs, code_out, data_out, asm_out, name = "image";
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "mkimage: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--kernel-glyphs") kglyphs = next();
    else if (a == "--main-glyphs") mglyphs = next();
    else if (a == "--code") code_out = next();
    else if (a == "--data") data_out = next();
    else if (a == "--asm") asm_out = next();
    else if (a == "--name") name = next();
    else if (a == "--quiet") quiet = true;
    else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "mkimage: unknown option %s\n", a.c_str());
      return 2;
    } else elf_path = a;
  }
  if (elf_path.empty() || kglyphs.empty()) {
    std::fprintf(stderr, "usage: mkimage IMAGE.elf --kernel-glyphs K.bin [--main-glyphs M.bin] "
                         "[--code F] [--data F] [--asm F] [--name N] [--quiet]\n");
    return 2;
  }
  std::string why;
  auto elf = elf32::File::load(elf_path, &why);
  if (!elf) {
    std::fprintf(stderr, "mkimage: %s\n", why.c_str());
    return 1;
  }
  const auto& secs = elf->sections();
  int itext = elf->section_index(".text"), idata = elf->section_index(".kdata");
  int ibad = elf->section_index(".kbad"), istate = elf->section_index(".kstate");
  int imain = elf->section_index(".kmain");
  if (itext < 0 || idata < 0) {
    std::fprintf(stderr, "mkimage: %s: no .text or .kdata (not linked with image.ld?)\n", elf_path.c_str());
    return 1;
  }
  const elf32::Section& text = secs[itext];
  const elf32::Section& kdata = secs[idata];
  std::string code = elf->contents(text);
  std::string data = elf->contents(kdata);
  if (text.addr != 0) finding(".text is not linked at offset 0");
  if (kdata.addr != kDataAt || data.size() != kDataSize)
    finding("KernelData is not " + std::to_string(kDataSize) + " bytes at " + hex(kDataAt));
  if (ibad >= 0 && secs[ibad].size) finding("initialised writable data in the image (" + std::to_string(secs[ibad].size) +
                                            " bytes): its state must be set by code");
  uint32_t state_end = kStateAt, main_at = kStateAt;
  if (istate >= 0) {
    if (secs[istate].size && secs[istate].addr != kStateAt) finding("the image's state does not start at " + hex(kStateAt));
    state_end = secs[istate].addr + secs[istate].size;
  }
  // Every other allocated section must be empty.
  for (size_t i = 0; i < secs.size(); ++i) {
    const auto& s = secs[i];
    if (!s.alloc() || !s.size || int(i) == itext || int(i) == idata || int(i) == istate || int(i) == imain) continue;
    finding("unexpected section " + s.name + " in the image");
  }

  // Fixed offsets.
  auto sym_at = [&](const char* n, uint32_t want) {
    const elf32::Symbol* s = elf->find_symbol(n);
    if (!s) finding(std::string("no symbol ") + n);
    else if (s->value != want) finding(std::string(n) + " is at " + hex(s->value) + ", not " + hex(want));
  };
  sym_at("KernelData", kDataAt);
  sym_at("BootMenuConfig", kDataAt + 0x0009);
  sym_at("KernelCountdown", kDataAt + 0x0665);
  sym_at("BootMode", 0x0F83);
  sym_at("GlyphCache", kDataAt + 0x0D14);
  sym_at("KernelGlyphs", kDataAt + 0x0D18);
  sym_at("KernelGlyphCount", kDataAt + 0x1747);
  const elf32::Symbol* mcount = elf->find_symbol("MainGlyphCount");
  const elf32::Symbol* mrecs = elf->find_symbol("MainGlyphs");
  if (!mcount || !mrecs || mrecs->value != mcount->value + 2 || mcount->value < state_end)
    finding("MainGlyphCount and MainGlyphs must follow the image's state");
  else
    main_at = mcount->value;
  const elf32::Symbol* ro0 = elf->find_symbol("__image_rodata_start");
  const elf32::Symbol* ro1 = elf->find_symbol("__image_rodata_end");
  uint32_t ro_used = (ro0 && ro1) ? ro1->value - ro0->value : 0;
  if (ro0 && ro0->value != kDataAt + 0x669) finding("the image's read-only data does not start at KernelData + 0669h");
  if (ro1 && ro1->value > kDataAt + 0xD12) finding("the image's texts and tables pass KernelData + 0D11h");

  // References.
  auto in_sec = [&](const elf32::Symbol& s, int idx) { return idx >= 0 && s.shndx == unsigned(idx); };
  auto data_addr_ok = [&](uint32_t v) { return v >= kDataAt && v <= main_at + 2; };
  for (int target : {itext, idata}) {
    for (const elf32::Reloc& r : elf->relocs_for(unsigned(target))) {
      if (r.type == R_386_NONE) continue;
      if (r.sym >= elf->symbols().size()) {
        finding("relocation with a bad symbol index");
        continue;
      }
      const elf32::Symbol& s = elf->symbols()[r.sym];
      std::string where = (target == itext ? "code " : "data ") + hex(r.offset);
      std::string what = s.name.empty() ? "a section" : s.name;
      bool to_code = in_sec(s, itext);
      bool to_data = in_sec(s, idata) || in_sec(s, istate) || in_sec(s, imain) ||
                     (s.shndx == SHN_ABS && data_addr_ok(s.value));
      if (!s.defined()) {
        finding(where + ": refers to " + what + ", which is outside the image");
      } else if (target == idata && to_code) {
        finding(where + ": the data holds the code address of " + what);
      } else if (is_pcrel(r.type)) {
        if (!to_code) finding(where + ": relative reference to " + what + ", which is not image code");
      } else if (is_abs(r.type)) {
        if (to_code) finding(where + ": absolute code address of " + what);
        else if (!to_data) finding(where + ": absolute reference to " + what + ", outside the image's data");
      } else {
        finding(where + ": relocation type " + std::to_string(r.type) + " to " + what);
      }
    }
  }
  audit_code(code);

  // Glyphs.
  Glyphs kg = load_glyphs(kglyphs, "the kernel's");
  if (kg.count > kSlots)
    finding("the kernel's texts need " + std::to_string(kg.count) + " glyphs; KernelData holds " + std::to_string(kSlots));
  Glyphs mg;
  if (!mglyphs.empty()) mg = load_glyphs(mglyphs, "the program's");

  if (code.size() + kHookSize > 0x10000) finding("the code and the hook pass the 64 KB of the kernel's code segment");
  if (!findings.empty()) {
    for (const auto& f : findings) std::fprintf(stderr, "mkimage: %s: %s\n", elf_path.c_str(), f.c_str());
    return 1;
  }

  if (data.size() == kDataSize && kg.count <= kSlots) {
    data.replace(0x0D18, kg.records.size(), kg.records);
    data[0x1747] = char(kg.count & 0xFF);
    data[0x1748] = char(kg.count >> 8);
  }
  // The disk's code sectors: the image, the hook behind it, the last sector
  // padded; the loader reads them into one segment at 7000:0000.
  uint32_t code_size = uint32_t(code.size());
  uint32_t sectors = (code_size + kHookSize + kSector - 1) / kSector;
  uint32_t data_sectors = (kDataSize + kSector - 1) / kSector;
  if (!quiet)
    std::printf("%s: kernel code image %u bytes, %u code sectors with the %u-byte hook (%u bytes spare), "
                "%u data sectors, %u sectors in all; "
                "KernelData %u bytes, texts and tables %u of %u bytes, %u of %u glyph records; state %u bytes at %s-%s\n",
                name.c_str(), code_size, sectors, kHookSize, sectors * kSector - (code_size + kHookSize),
                data_sectors, 1 + data_sectors + sectors, kDataSize, ro_used, 0xD12 - 0x669, kg.count,
                kSlots, state_end - kStateAt, hex(kStateAt).c_str(), hex(state_end - 1).c_str());

  if (!code_out.empty()) write_all(code_out, code);
  if (!data_out.empty()) write_all(data_out, data);
  if (!asm_out.empty()) {
    std::ostringstream a;
    a << "// " << name << ": the kernel code image and its data block, made by mkimage from\n// "
      << elf_path << ". Do not edit.\n";
    auto bytes = [&](const std::string& b) {
      for (size_t i = 0; i < b.size(); i += 16) {
        a << "        .byte   ";
        for (size_t j = i; j < b.size() && j < i + 16; ++j) a << (j > i ? "," : "") << unsigned(uint8_t(b[j]));
        a << "\n";
      }
    };
    a << "        .section .text.kvimage, \"ax\", @progbits\n"
         "        .globl  KvImageStart\nKvImageStart:\n";
    bytes(code);
    a << "        .globl  KvImageEnd\nKvImageEnd:\n";
    std::map<std::string, std::pair<uint32_t, bool>> syms;  // name -> value, is code
    for (const auto& s : elf->symbols()) {
      if (!s.defined() || !s.global() || s.name.empty() || s.name.rfind("__", 0) == 0) continue;
      if (in_sec(s, itext)) syms[s.name] = {s.value, true};
      else if (in_sec(s, idata) || in_sec(s, istate) || in_sec(s, imain)) syms[s.name] = {s.value, false};
    }
    for (const auto& [n, v] : syms)
      if (v.second)
        a << "        .globl  " << n << "\n        .type   " << n << ", @function\n        .set    " << n
          << ", KvImageStart + " << v.first << "\n";
    a << "        .section .dsfixed, \"aw\", @progbits\n"
         "        .globl  KvFixedStart\nKvFixedStart:\n"
         "        .skip   "
      << kDataAt << "\n";
    bytes(data);
    a << "        .skip   " << (main_at - kStateAt) << "\n";
    a << "        .word   " << mg.count << "\n";
    bytes(mg.records);
    a << "        .globl  KvFixedEnd\nKvFixedEnd:\n";
    for (const auto& [n, v] : syms)
      if (!v.second)
        a << "        .globl  " << n << "\n        .type   " << n << ", @object\n        .set    " << n
          << ", KvFixedStart + " << v.first << "\n";
    a << "        .section .note.GNU-stack, \"\", @progbits\n";
    write_all(asm_out, a.str());
  }
  return 0;
}
