// dosck: post-link checks of a DOS program, run on the linked ELF file (made
// with --emit-relocs, before it is converted to the .COM/.EXE/.SYS image)
// and, when given, on the converted image. Any finding fails the build.
//
//   dosck --model tiny|small|medium|sys|blob [options] PROGRAM.elf
//     --binary FILE     the converted image: blob size and signature, MZ header
//     --size N          blob: the image must be exactly N bytes
//     --signature HEX   blob: the image must end with these bytes (55aa)
//     --arch8086        all code is 8086 code
//     --rdtsc           the program may use RDTSC
//     --cpuid           the program may use CPUID
//     --data-start SYM  the symbol SYM must be at offset 0 of the data segment
//                       (a data block the program's code finds at DS:0)
//     --fixed-code START,END
//                       no relocation in the code from symbol START to END
//                       (code bytes checked elsewhere as they stand, such as a
//                       prebuilt code image); both in one section
//     --list            no checks: print where each instruction starts, as
//                       the audit decodes the code (for tests)
//
// A device driver (sys) that passes prints its resident size as linked and
// the size of what INIT gives back.
//
// Checks:
//   - every segment fits in 64 KB; when only the stack overflows, the stack
//     is below its floor;
//   - no reference from the resident part into the initialisation part
//     (.rtinit.*), except from the start-up code, which calls into it;
//   - medium model: no direct reference from one code segment into another,
//     and no code address stored in data except gate addresses;
//   - sys model with load-time segments (.code.<SEG>): those segments are
//     part of what goes back to DOS after INIT, so the resident part may
//     neither refer into them nor call a gate whose function lives there
//     (the start-up's call of dev_init excepted; the gates' far pointers
//     are the mechanism); no call or jump between segments except through a
//     gate; a load-time segment may take the address of resident code (an
//     offset in the load segment, for vectors and far pointers);
//   - blobs: exact size and signature;
//   - code: nothing beyond the 80386 (RDTSC only with --rdtsc, CPUID only
//     with --cpuid); tables in
//     a code segment (object symbols with a size) are skipped; code marked
//     8086 (--arch8086, or between __i8086_begin* / __i8086_end* symbols):
//     nothing beyond the 8086, by our own opcode table;
//   - no allocated section the linker script did not place;
//   - --data-start and --fixed-code, as given (each symbol must exist);
//   - tiny: the entry at 100h; sys: a device header at offset 0 whose
//     strategy and interrupt offsets point into the code; small/medium: the
//     MZ header agrees with the image.
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "x86elf/elf32.h"
#include "x86elf/x86.h"

namespace {

std::string hex(uint32_t v, int w = 4) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*Xh", w, v);
  return b;
}

std::string demangle(const std::string& n) {
  int st = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(n.c_str(), nullptr, nullptr, &st), std::free);
  return st == 0 && d ? std::string(d.get()) : n;
}

bool starts_with(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

struct Options {
  std::string model, elf, binary;
  long size = -1;
  std::string signature;  // bytes
  bool arch8086 = false, rdtsc = false, cpuid = false, list = false;
  std::vector<std::string> data_start;                       // --data-start
  std::vector<std::pair<std::string, std::string>> fixed;   // --fixed-code
};

class Checker {
 public:
  Checker(const elf32::File& f, const Options& o) : f_(f), o_(o) {}

  // Prints where each decoded instruction starts ("section address", hex),
  // for comparing the decoder with a disassembler.
  int list_instructions() {
    for (unsigned i = 0; i < secs().size(); ++i) {
      if (!is_code(i) || secs()[i].nobits()) continue;
      const auto& s = secs()[i];
      std::string c = f_.contents(s);
      const auto* p = reinterpret_cast<const uint8_t*>(c.data());
      for (uint32_t o = 0; o < c.size();) {
        std::printf("%s %x\n", s.name.c_str(), s.addr + o);
        o += x86::decode(p + o, c.size() - o, o_.arch8086 ? x86::Level::I8086 : x86::Level::I386, x86::kAllowAll).len;
      }
    }
    return 0;
  }

  int run() {
    if (o_.list) return list_instructions();
    check_sections();
    check_sizes();
    check_init_refs();
    if (o_.model == "medium") check_cross_segment();
    if (sys_segments()) check_sys_segments();
    if (o_.model == "blob") check_blob();
    check_data_start();
    check_fixed_code();
    check_code();
    if (o_.model == "tiny") check_tiny_entry();
    if (o_.model == "sys") check_device_header();
    if ((o_.model == "small" || o_.model == "medium") && !o_.binary.empty()) check_mz();
    for (const auto& e : errors_) std::fprintf(stderr, "dosck: %s: error: %s\n", o_.elf.c_str(), e.c_str());
    if (errors_.empty() && o_.model == "sys") report_resident();
    return errors_.empty() ? 0 : 1;
  }

 private:
  const elf32::File& f_;
  const Options& o_;
  std::vector<std::string> errors_;

  void error(const std::string& e) { errors_.push_back(e); }

  // A device driver's sizes, printed by every build: what stays resident
  // as linked (header, code, data, stack and heap up to __break; buffers a
  // driver lays out at INIT come on top) and what goes back to DOS when
  // INIT returns.
  void report_resident() const {
    auto brk = sym("__break");
    if (!brk) return;
    uint32_t back = 0;
    for (unsigned i = 0; i < secs().size(); ++i)
      if (secs()[i].alloc() && is_init(i)) back += secs()[i].size;
    std::string name = o_.binary.empty() ? o_.elf : o_.binary;
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%s: resident %u bytes as linked, %u bytes of INIT code and data given back\n", name.c_str(),
                unsigned(*brk), unsigned(back));
  }

  void check_data_start() {
    for (const std::string& n : o_.data_start) {
      const elf32::Symbol* sym = f_.find_symbol(n);
      if (!sym) {
        error("the data block " + n + " (--data-start) is not defined");
        continue;
      }
      int data = f_.section_index(".data");
      if (data < 0 || sym->shndx != unsigned(data) || sym->value != 0)
        error("the data block (" + n + ") is not at offset 0 of the data segment");
    }
  }

  void check_fixed_code() {
    for (const auto& [start, end] : o_.fixed) {
      std::string range = start + ".." + end;
      const elf32::Symbol* a = f_.find_symbol(start);
      const elf32::Symbol* b = f_.find_symbol(end);
      if (!a || !b) {
        error("the fixed code " + range + " (--fixed-code) is not defined");
        continue;
      }
      if (a->shndx != b->shndx) {
        error("the fixed code " + range + " is split");
        continue;
      }
      for (const elf32::Reloc& r : f_.relocs_for(a->shndx))
        if (r.offset >= a->value && r.offset < b->value)
          error("a relocation at " + hex(r.offset) + " inside the fixed code " + range);
    }
  }

  const std::vector<elf32::Section>& secs() const { return f_.sections(); }
  bool is_code(unsigned i) const { return i < secs().size() && secs()[i].alloc() && secs()[i].exec(); }
  bool is_init(unsigned i) const {
    return i < secs().size() &&
           (starts_with(secs()[i].name, ".rtinit") || (o_.model == "sys" && starts_with(secs()[i].name, ".code.")));
  }
  bool is_far_init(unsigned i) const {
    return i < secs().size() && o_.model == "sys" && starts_with(secs()[i].name, ".code.");
  }
  bool in_main_gates(unsigned i, uint32_t at) const {
    auto b = sym("__gates_main_begin"), e = sym("__gates_main_end");
    return b && e && is_code(i) && at >= *b && at < *e;
  }
  bool sys_segments() const {
    for (unsigned i = 0; i < secs().size(); ++i)
      if (is_far_init(i)) return true;
    return false;
  }

  std::optional<uint32_t> sym(const std::string& n) const {
    const elf32::Symbol* s = f_.find_symbol(n);
    if (!s) return std::nullopt;
    return s->value;
  }

  // "name+off" for an address in section `sec`.
  std::string where(unsigned sec, uint32_t addr) const {
    const elf32::Symbol* best = nullptr;
    for (const auto& s : f_.symbols()) {
      if (s.shndx != sec || s.type == STT_SECTION || s.type == STT_FILE || s.name.empty()) continue;
      if (starts_with(s.name, ".L") || s.value > addr) continue;
      auto rank = [](const elf32::Symbol& y) {
        return (y.type == STT_FUNC || y.type == STT_OBJECT ? 4 : 0) + (starts_with(y.name, "__") ? 0 : 2) +
               (y.global() ? 1 : 0);
      };
      if (!best || s.value > best->value || (s.value == best->value && rank(s) > rank(*best))) best = &s;
    }
    std::string sn = sec < secs().size() ? secs()[sec].name : "?";
    if (!best) return sn + ":" + hex(addr);
    std::string r = demangle(starts_with(best->name, "__greal.") ? best->name.substr(8) : best->name);
    if (addr != best->value) r += "+" + hex(addr - best->value, 1);
    return r + " (" + sn + ":" + hex(addr) + ")";
  }

  // The address a relocation refers to.
  uint32_t target_addr(unsigned src, const elf32::Reloc& r) const {
    const auto& sy = f_.symbols()[r.sym];
    if (sy.type != STT_SECTION) return sy.value;
    const auto& s = secs()[src];
    std::string c = f_.contents(s);
    uint32_t off = r.offset - s.addr, v = 0;
    unsigned w = (r.type == R_386_16 || r.type == R_386_PC16) ? 2 : 4;
    if (off + w <= c.size()) std::memcpy(&v, c.data() + off, w);
    if (r.type == R_386_PC32) v += r.offset + 4;
    if (r.type == R_386_PC16) v = (v + r.offset + 2) & 0xffff;
    return v;
  }
  std::string target_name(unsigned src, const elf32::Reloc& r) const {
    const auto& sy = f_.symbols()[r.sym];
    if (sy.type != STT_SECTION && !sy.name.empty()) return demangle(sy.name);
    return where(sy.shndx, target_addr(src, r));
  }

  // ---- sections the script did not place --------------------------------
  void check_sections() {
    static const std::map<std::string, std::set<std::string>> known = {
        {"tiny", {".text", ".data", ".bss", ".rtinit.text", ".rtinit.data", ".stack"}},
        {"sys", {".devhdr", ".text", ".data", ".bss", ".stack", ".heap", ".rtinit.text", ".rtinit.data"}},
        {"small", {".mzhdr", ".text", ".data", ".bss", ".stack"}},
        {"medium", {".mzhdr", ".data", ".bss", ".stack"}},
        {"blob", {".text", ".data", ".sig"}},
    };
    auto it = known.find(o_.model);
    for (const auto& s : secs()) {
      if (!s.alloc() || s.size == 0) continue;
      if ((o_.model == "medium" || o_.model == "sys") && starts_with(s.name, ".code.")) continue;
      if (o_.model == "sys" && starts_with(s.name, ".rtinit.seg.")) continue;
      if (it != known.end() && !it->second.count(s.name))
        error("section " + s.name + " is not placed by the linker script (" + std::to_string(s.size) + " bytes)");
    }
  }

  // ---- 64 KB segments and the stack floor -------------------------------
  struct Seg {
    std::string name;
    std::vector<unsigned> secs;
  };
  std::vector<Seg> segments() const {
    std::vector<Seg> out;
    auto add = [&](const std::string& n, unsigned i) {
      for (auto& s : out)
        if (s.name == n) {
          s.secs.push_back(i);
          return;
        }
      out.push_back({n, {i}});
    };
    for (unsigned i = 0; i < secs().size(); ++i) {
      const auto& s = secs()[i];
      if (!s.alloc() || s.name == ".mzhdr") continue;
      if (o_.model == "small") add(s.exec() ? "code segment" : "data segment", i);
      else if (o_.model == "medium") add(s.exec() ? "code segment " + s.name.substr(s.name.rfind('.') + 1) : "data segment", i);
      else if (is_far_init(i)) add("load-time segment " + s.name.substr(s.name.rfind('.') + 1), i);
      else add("segment", i);
    }
    return out;
  }
  void check_sizes() {
    if (o_.model == "blob") return;
    for (const auto& g : segments()) {
      uint64_t end = 0, end_nostack = 0;
      for (unsigned i : g.secs) {
        const auto& s = secs()[i];
        uint64_t e = uint64_t(s.addr) + s.size;
        end = std::max(end, e);
        if (s.name != ".stack") end_nostack = std::max(end_nostack, e);
      }
      if (end <= 0x10000) continue;
      std::string what = o_.model == "tiny" ? "PSP + image + bss" : "image";
      if (end_nostack <= 0x10000)
        error("stack below its floor: " + g.name + ": " + what + " + stack = " + std::to_string(end) +
              " bytes, " + std::to_string(end - 0x10000) + " over 64 KB");
      else
        error(g.name + " is " + std::to_string(end) + " bytes, " + std::to_string(end - 0x10000) +
              " over the 64 KB limit");
    }
  }

  // ---- resident part -> initialisation part -----------------------------
  void check_init_refs() {
    bool any = false;
    for (unsigned i = 0; i < secs().size(); ++i) any |= is_init(i) && secs()[i].alloc();
    if (!any) return;
    auto b = sym("__rtstart_begin"), e = sym("__rtstart_end");
    auto gb = sym("__gatefar_start"), ge = sym("__gatefar_end");
    for (unsigned i = 0; i < secs().size(); ++i) {
      if (!secs()[i].alloc() || is_init(i)) continue;
      for (const auto& r : f_.relocs_for(i)) {
        const auto& sy = f_.symbols()[r.sym];
        if (!is_init(sy.shndx)) continue;
        if (b && e && is_code(i) && r.offset >= *b && r.offset < *e) continue;  // the start-up calls INIT
        // The gates' far pointers: only load-time code crosses segments in
        // a driver, so they may name load-time entry stubs.
        if ((is_far_init(sy.shndx) || sys_segments()) && gb && ge && r.offset >= *gb && r.offset < *ge) continue;
        // The resident segment's gate table reaches load-time functions for
        // the load-time segments; its resident callers are refused below.
        if (in_main_gates(i, r.offset)) continue;
        error("resident part refers to the initialisation part: " + where(i, r.offset) + " -> " +
              target_name(i, r) + " in " + secs()[sy.shndx].name);
      }
    }
  }

  // ---- sys model: load-time segments --------------------------------------
  void check_sys_segments() {
    auto segname = [&](unsigned i) {
      return is_far_init(i) ? secs()[i].name.substr(secs()[i].name.rfind('.') + 1) : std::string("MAIN");
    };
    // Gates whose function lives in a load-time segment: their far pointer
    // (__gfar.<f>) points into that segment.
    std::set<std::string> far_init_gates;
    int data = f_.section_index(".data");
    if (data >= 0)
      for (const auto& r : f_.relocs_for(unsigned(data))) {
        if (!is_far_init(f_.symbols()[r.sym].shndx)) continue;
        for (const auto& y : f_.symbols())
          if (y.shndx == unsigned(data) && y.value == r.offset && starts_with(y.name, "__gfar."))
            far_init_gates.insert(y.name.substr(7));
      }
    // ... and gates whose function is load-time code of the resident segment:
    // the resident gate table jumps there.
    for (unsigned i = 0; i < secs().size(); ++i)
      for (const auto& r : f_.relocs_for(i)) {
        const auto& sy = f_.symbols()[r.sym];
        if (in_main_gates(i, r.offset) && is_init(sy.shndx) && starts_with(sy.name, "__greal."))
          far_init_gates.insert(sy.name.substr(8));
      }
    auto b = sym("__rtstart_begin"), e = sym("__rtstart_end");
    auto gb = sym("__gatefar_start"), ge = sym("__gatefar_end");
    for (unsigned i = 0; i < secs().size(); ++i) {
      const auto& s = secs()[i];
      if (!s.alloc()) continue;
      for (const auto& r : f_.relocs_for(i)) {
        const auto& sy = f_.symbols()[r.sym];
        unsigned t = sy.shndx;
        if (!is_far_init(i) && !is_init(i) && !in_main_gates(i, r.offset) && starts_with(sy.name, "__gslot.") &&
            far_init_gates.count(sy.name.substr(8))) {
          if (b && e && is_code(i) && r.offset >= *b && r.offset < *e) continue;  // the start-up calls dev_init
          error("resident part calls the load-time function " + demangle(sy.name.substr(8)) + " through its gate: " +
                where(i, r.offset));
          continue;
        }
        if (!is_code(t) || t == i) continue;
        bool pc = r.type == R_386_PC16 || r.type == R_386_PC32;
        if (s.exec() && (is_far_init(i) || is_far_init(t))) {
          // A load-time segment may take a resident code address (absolute).
          if (!pc && is_far_init(i) && !is_far_init(t)) continue;
          error("direct cross-segment reference: " + where(i, r.offset) + " in segment " + segname(i) + " -> " +
                target_name(i, r) + " in segment " + segname(t) + " (declare a gate)");
          continue;
        }
        if (!s.exec() && is_far_init(t)) {
          if (gb && ge && r.offset >= *gb && r.offset < *ge) continue;  // the gates' far pointers
          // A segment's own data (its handler tables) may hold its own code
          // addresses: only its code reads them.
          if (s.name == ".rtinit.seg." + segname(t)) continue;
          error("code address stored in data: " + where(i, r.offset) + " -> " + target_name(i, r) +
                " in load-time segment " + segname(t) + " (only gate addresses work in every segment: declare a gate)");
        }
      }
    }
  }

  // ---- medium model: cross-segment references ---------------------------
  void check_cross_segment() {
    const elf32::Symbol* start = f_.find_symbol("_start");
    unsigned main = start ? start->shndx : 0;
    auto ia = sym("__init_array_start"), ie = sym("__init_array_end");
    auto gb = sym("__gatefar_start"), ge = sym("__gatefar_end");
    auto segname = [&](unsigned i) { return secs()[i].name.substr(secs()[i].name.rfind('.') + 1); };
    for (unsigned i = 0; i < secs().size(); ++i) {
      const auto& s = secs()[i];
      if (!s.alloc()) continue;
      for (const auto& r : f_.relocs_for(i)) {
        const auto& sy = f_.symbols()[r.sym];
        unsigned t = sy.shndx;
        if (!is_code(t) || t == i) continue;
        if (s.exec()) {
          error("direct cross-segment reference: " + where(i, r.offset) + " in segment " + segname(i) + " -> " +
                target_name(i, r) + " in segment " + segname(t) + " (declare a gate)");
          continue;
        }
        if (gb && ge && r.offset >= *gb && r.offset < *ge) continue;  // the gates' far pointers
        bool ctor = ia && ie && r.offset >= *ia && r.offset < *ie;
        if (ctor && t == main) continue;  // the start-up runs them from the main segment
        if (ctor)
          error("static constructor in segment " + segname(t) + ": " + target_name(i, r) +
                " (objects with constructors belong in the main segment's sources)");
        else
          error("code address stored in data: " + where(i, r.offset) + " -> " + target_name(i, r) +
                " in segment " + segname(t) + " (only gate addresses work in every segment: declare a gate)");
      }
    }
  }

  // ---- fixed-size blobs -------------------------------------------------
  void check_blob() {
    std::string img;
    if (!o_.binary.empty()) {
      std::ifstream in(o_.binary, std::ios::binary);
      img.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (o_.size >= 0 && long(img.size()) != o_.size) {
      error("blob is " + std::to_string(img.size()) + " bytes, must be exactly " + std::to_string(o_.size));
      return;
    }
    if (!o_.signature.empty() &&
        (img.size() < o_.signature.size() ||
         img.compare(img.size() - o_.signature.size(), o_.signature.size(), o_.signature) != 0)) {
      std::string want;
      for (unsigned char c : o_.signature) want += hex(c, 2).substr(0, 2);
      error("blob does not end with the signature " + want + "h");
    }
  }

  // ---- processor level of the code --------------------------------------
  void check_code() {
    for (unsigned i = 0; i < secs().size(); ++i) {
      if (!is_code(i) || secs()[i].nobits()) continue;
      const auto& s = secs()[i];
      std::string c = f_.contents(s);
      // The 8086 ranges in this section.
      std::vector<std::pair<uint32_t, uint32_t>> r86;
      if (o_.arch8086) {
        r86.push_back({s.addr, s.addr + s.size});
      } else {
        for (const auto& y : f_.symbols()) {
          if (!starts_with(y.name, "__i8086_begin") || y.shndx != i) continue;
          const elf32::Symbol* e = f_.find_symbol("__i8086_end" + y.name.substr(13));
          if (e && e->value > y.value) r86.push_back({y.value, e->value});
        }
      }
      auto level_at = [&](uint32_t a) {
        for (auto& [b, e] : r86)
          if (a >= b && a < e) return x86::Level::I8086;
        return x86::Level::I386;
      };
      // Tables kept in a code segment (object symbols with their size) are
      // data, not instructions.
      std::vector<std::pair<uint32_t, uint32_t>> tables;
      for (const auto& y : f_.symbols())
        if (y.shndx == i && y.type == STT_OBJECT && y.size > 0) tables.push_back({y.value, y.value + y.size});
      unsigned reported = 0;
      uint32_t a = s.addr;
      const auto* p = reinterpret_cast<const uint8_t*>(c.data());
      while (a < s.addr + c.size()) {
        bool skipped = false;
        for (auto& [b, e] : tables)
          if (a >= b && a < e) {
            a = e;
            skipped = true;
          }
        if (skipped) continue;
        x86::Level lv = level_at(a);
        uint32_t limit = s.addr + uint32_t(c.size());
        if (lv == x86::Level::I8086)
          for (auto& [b, e] : r86)
            if (a >= b && a < e) limit = std::min<uint32_t>(limit, e);
        x86::Insn in = x86::decode(p + (a - s.addr), limit - a, lv,
                                      (o_.rdtsc ? x86::kAllowRdtsc : 0u) | (o_.cpuid ? x86::kAllowCpuid : 0u));
        if (!in.ok && reported++ < 20) {
          std::string bytes;
          for (unsigned k = 0; k < in.len && a - s.addr + k < c.size(); ++k) {
            char b[4];
            std::snprintf(b, sizeof b, k ? " %02x" : "%02x", p[a - s.addr + k]);
            bytes += b;
          }
          error(std::string(lv == x86::Level::I8086 ? "instruction beyond the 8086" : "instruction beyond the 80386") +
                " at " + where(i, a) + ": " + bytes + ": " + in.why);
        }
        a += in.len;
      }
    }
  }

  // ---- model specifics --------------------------------------------------
  void check_tiny_entry() {
    auto s = sym("_start");
    if (s && *s != 0x100) error("entry point _start is at " + hex(*s) + ", a .COM file starts at 0100h");
  }
  void check_device_header() {
    int h = f_.section_index(".devhdr");
    if (h < 0 || secs()[h].size < 18 || secs()[h].addr != 0) {
      error("no device header (18 bytes in section .devhdr) at offset 0");
      return;
    }
    std::string c = f_.contents(secs()[h]);
    uint16_t strat = 0, intr = 0;
    std::memcpy(&strat, c.data() + 6, 2);
    std::memcpy(&intr, c.data() + 8, 2);
    auto in_code = [&](uint16_t off) {
      for (unsigned i = 0; i < secs().size(); ++i)
        if (is_code(i) && off >= secs()[i].addr && off < secs()[i].addr + secs()[i].size) return true;
      return false;
    };
    if (!in_code(strat)) error("device header: strategy offset " + hex(strat) + " is not in the code");
    if (!in_code(intr)) error("device header: interrupt offset " + hex(intr) + " is not in the code");
  }
  void check_mz() {
    std::ifstream in(o_.binary, std::ios::binary);
    std::string img((std::istreambuf_iterator<char>(in)), {});
    auto w = [&](unsigned o) { return unsigned(uint8_t(img[o])) | unsigned(uint8_t(img[o + 1])) << 8; };
    if (img.size() < 32 || img[0] != 'M' || img[1] != 'Z') {
      error("MZ header missing in " + o_.binary);
      return;
    }
    size_t pages = w(4), last = w(2);
    size_t size = last ? (pages - 1) * 512 + last : pages * 512;
    if (size != img.size())
      error("MZ header gives a file size of " + std::to_string(size) + " bytes, the file has " + std::to_string(img.size()));
    if (w(6) != 0) error("MZ header has relocations");
    if (w(8) != 2) error("MZ header is not 2 paragraphs");
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: dosck --model tiny|small|medium|sys|blob [--binary FILE] [--size N] [--signature HEX]\n"
               "             [--arch8086] [--rdtsc] [--cpuid] [--data-start SYM] [--fixed-code START,END] PROGRAM.elf\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "dosck: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--model") o.model = value();
    else if (a == "--binary") o.binary = value();
    else if (a == "--size") o.size = std::strtol(value().c_str(), nullptr, 0);
    else if (a == "--signature") {
      std::string h = value();
      if (h.size() % 2) return usage();
      for (size_t k = 0; k < h.size(); k += 2) o.signature += char(std::strtoul(h.substr(k, 2).c_str(), nullptr, 16));
    } else if (a == "--arch8086") o.arch8086 = true;
    else if (a == "--rdtsc") o.rdtsc = true;
    else if (a == "--cpuid") o.cpuid = true;
    else if (a == "--list") o.list = true;
    else if (a == "--data-start") o.data_start.push_back(value());
    else if (a == "--fixed-code") {
      std::string v = value();
      size_t comma = v.find(',');
      if (comma == std::string::npos || comma == 0 || comma + 1 == v.size()) return usage();
      o.fixed.emplace_back(v.substr(0, comma), v.substr(comma + 1));
    }
    else if (!a.empty() && a[0] == '-') return usage();
    else o.elf = a;
  }
  static const std::set<std::string> models = {"tiny", "small", "medium", "sys", "blob"};
  if (o.elf.empty() || !models.count(o.model)) return usage();
  std::string why;
  auto f = elf32::File::load(o.elf, &why);
  if (!f) {
    std::fprintf(stderr, "dosck: %s\n", why.c_str());
    return 1;
  }
  if (f->type() != ET_EXEC && !(o.list && f->type() == ET_REL)) {
    std::fprintf(stderr, "dosck: %s: not a linked program\n", o.elf.c_str());
    return 1;
  }
  return Checker(*f, o).run();
}
