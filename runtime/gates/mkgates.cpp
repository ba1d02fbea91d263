// mkgates: the medium model's gate generator.
//
//   mkgates --seg MAIN=seg_MAIN.o --seg B=seg_B.o ... --lib librt_dos.a
//           [--gate NAME]... [--side-stack BYTES] --out DIR
//
// Input: one partially linked object per code segment (the first --seg is the
// main segment: start-up code and the runtime library go there) and the
// runtime archive. Output in DIR:
//   gates.s          the gate tables, gate stubs, entry stubs, far pointers
//                    and the side stack
//   <SEG>.objcopy    objcopy options for that segment's object
//   <SEG>.helpers    ld options (-u ...) that pull the implicit helpers this
//                    segment needs from the runtime archive (not for MAIN)
//   <SEG>.hcopy      objcopy options for that segment's copy of the helpers
//
// How a call crosses segments. Every code segment starts with the same gate
// table: slot i (offset 4 + 4*i) belongs to gated function i, in every
// segment, so the slot offset is a function address valid everywhere (a
// callback passed from one segment to another keeps working). All references
// to a gated function, in every segment, are renamed to its slot symbol
// (absolute, __gslot.<f>); in the function's home object the original symbol
// is renamed and weakened, and __greal.<f> names the body. In the home segment
// the slot jumps to the body. Elsewhere it jumps to a gate:
//     pushl %ebx                  save EBX (not an argument register)
//     subw  $8, __gate_sp         reserve 8 bytes of the side stack first,
//     movw  __gate_sp, %bx        so that an interrupt in between is harmless
//     popl  (%bx)                 caller's EBX
//     popl  4(%bx)                the caller's 32-bit near return
//     lcallw *__gfar.<f>          far pointer: entry stub, home segment
//     movw  __gate_sp, %bx
//     pushl 4(%bx)                near return back
//     movl  (%bx), %ebx           EBX back
//     addw  $8, __gate_sp
//     retl
// and the entry stub in the home segment:
//     subw  $4, __gate_sp
//     movw  __gate_sp, %bx
//     popl  (%bx)                 the 16-bit far return (IP, CS)
//     calll __greal.<f>           arguments are where the function expects them
//     movw  __gate_sp, %bx
//     pushl (%bx)
//     addw  $4, __gate_sp
//     lretw
// EAX, EDX and ECX (register arguments under -mregparm=3) and the stack
// arguments reach the function untouched; EAX/EDX (results, 64-bit ones
// included) come back untouched. The start-up adds CS to the segment half of
// every far pointer.
//
// Implicit helpers (memcpy, memset, 64-bit divide..., and rt::intr's
// primitive rt_call_stub) that a segment other
// than MAIN calls are linked into it: a copy from the runtime archive with
// the names suffixed by ".<SEG>", and the segment's references renamed to
// match. Inline and template functions (weak definitions) in such a segment
// get the same suffix, so that each segment keeps its own copy.
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "x86elf/elf32.h"

namespace {

[[noreturn]] void die(const std::string& m) {
  std::fprintf(stderr, "mkgates: error: %s\n", m.c_str());
  std::exit(1);
}

std::string demangle(const std::string& n) {
  int st = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(n.c_str(), nullptr, nullptr, &st), std::free);
  return st == 0 && d ? std::string(d.get()) : n;
}

// "ns::f(int, char)" -> "ns::f"
std::string without_params(const std::string& d) {
  size_t p = d.find('(');
  return p == std::string::npos ? d : d.substr(0, p);
}

const std::set<std::string> kHelpers = {
    "memcpy", "memset", "memmove", "memcmp",
    "__udivdi3", "__divdi3", "__umoddi3", "__moddi3", "__udivmoddi4", "__divmoddi4",
    "__muldi3", "__ashldi3", "__ashrdi3", "__lshrdi3", "__negdi2", "__cmpdi2", "__ucmpdi2",
    "__popcountsi2", "__popcountdi2", "__paritysi2", "__paritydi2",
    "__clzsi2", "__ctzsi2", "__clzdi2", "__ctzdi2", "__ffssi2", "__ffsdi2",
    "__bswapsi2", "__bswapdi2", "__clrsbsi2", "__clrsbdi2",
    // rt::intr's primitive near-calls an INT stub in its caller's own code,
    // so each segment that uses rt::intr needs its own copy.
    "rt_call_stub"};

struct Def {
  std::string sym;      // mangled name
  std::string section;  // its section in the object
  uint32_t value = 0;
  bool weak = false;
};

struct Segment {
  std::string name, path;
  std::map<std::string, Def> defs;  // global function definitions
  std::set<std::string> undefs;     // undefined symbols
  std::set<std::string> weak_funcs; // weak function definitions (inline, templates)
  // Signatures of COMDAT groups that are local names of their own (a
  // constructor's C5 or destructor's D5 group holds the C1/C2 bodies).
  std::set<std::string> local_groups;
};

struct Gate {
  std::string request;  // as declared
  std::string sym;      // mangled
  unsigned home = 0;    // segment index
  bool runtime = false; // defined in the runtime archive (home MAIN)
  const Def* def = nullptr;
};

bool is_func(const elf32::File& f, const elf32::Symbol& s) {
  if (s.shndx == SHN_UNDEF || s.shndx >= f.sections().size()) return false;
  if (s.type == STT_FUNC) return true;
  return s.type == STT_NOTYPE && f.sections()[s.shndx].exec();
}

bool matches(const std::string& sym, const std::string& req) {
  if (sym == req) return true;
  std::string d = demangle(sym);
  if (d == sym) return false;
  return req.find('(') != std::string::npos ? d == req : without_params(d) == req;
}

void write(const std::string& path, const std::string& text) {
  std::ofstream o(path, std::ios::binary);
  o << text;
  if (!o) die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Segment> segs;
  std::vector<std::string> requests;
  std::string lib, out;
  unsigned side_stack = 512;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(a + " needs a value");
      return argv[++i];
    };
    if (a == "--seg") {
      std::string v = value();
      size_t eq = v.find('=');
      if (eq == std::string::npos) die("--seg NAME=OBJECT");
      segs.push_back({v.substr(0, eq), v.substr(eq + 1), {}, {}, {}, {}});
    } else if (a == "--gate") {
      requests.push_back(value());
    } else if (a == "--lib") {
      lib = value();
    } else if (a == "--side-stack") {
      side_stack = unsigned(std::strtoul(value().c_str(), nullptr, 0));
    } else if (a == "--out") {
      out = value();
    } else {
      die("unknown argument " + a);
    }
  }
  if (segs.empty() || out.empty()) die("usage: mkgates --seg MAIN=obj [--seg S=obj]... [--lib lib.a] [--gate f]... --out DIR");

  for (auto& s : segs) {
    std::string why;
    auto f = elf32::File::load(s.path, &why);
    if (!f) die(why);
    for (const auto& y : f->symbols()) {
      if (y.name.empty() || !y.global()) continue;
      if (y.shndx == SHN_UNDEF) {
        s.undefs.insert(y.name);
        continue;
      }
      if (!is_func(*f, y)) continue;
      Def d{y.name, f->sections()[y.shndx].name, y.value, y.bind == STB_WEAK};
      s.defs[y.name] = d;
      if (d.weak) s.weak_funcs.insert(y.name);
    }
    // A group whose signature is a local symbol: renaming the functions in
    // it is not enough, the final link would take it for the runtime's group
    // of the same signature and drop that one (the runtime's copy of an
    // inline constructor, say, would vanish from the main segment).
    for (const auto& sec : f->sections()) {
      if (sec.type != SHT_GROUP || sec.info >= f->symbols().size()) continue;
      const auto& sig = f->symbols()[sec.info];
      if (!sig.name.empty() && !sig.global()) s.local_groups.insert(sig.name);
    }
  }
  // Functions the runtime archive defines.
  std::set<std::string> rt_funcs;
  if (!lib.empty()) {
    std::string why;
    auto members = elf32::read_archive(lib, &why);
    if (!members) die(why);
    for (const auto& m : *members) {
      elf32::File f(m.bytes, m.name);
      if (!f.error().empty()) continue;
      for (const auto& y : f.symbols())
        if (y.global() && is_func(f, y)) rt_funcs.insert(y.name);
    }
  }

  // Resolve the gates.
  std::vector<Gate> gates;
  std::set<std::string> gated;
  for (const auto& req : requests) {
    std::vector<std::pair<unsigned, std::string>> found;
    for (unsigned k = 0; k < segs.size(); ++k)
      for (const auto& [n, d] : segs[k].defs)
        if (matches(n, req)) found.push_back({k, n});
    bool runtime = false;
    if (found.empty()) {
      for (const auto& n : rt_funcs)
        if (matches(n, req)) found.push_back({0, n});
      runtime = !found.empty();
    }
    if (found.empty()) die("gate " + req + ": no function of that name in the program or the runtime");
    if (found.size() > 1) {
      std::string c;
      for (auto& [k, n] : found) c += "\n    " + demangle(n) + " (segment " + segs[k].name + ")";
      die("gate " + req + " is ambiguous; name one of:" + c);
    }
    auto [home, sym] = found[0];
    if (gated.count(sym)) continue;
    gated.insert(sym);
    Gate g{req, sym, home, runtime, nullptr};
    if (!runtime) {
      g.def = &segs[home].defs.at(sym);
      if (g.def->weak)
        die("gate " + req + ": " + demangle(sym) + " is an inline or template function; define it out of line to gate it");
    }
    gates.push_back(g);
  }

  // gates.s
  std::ostringstream s;
  s << "# Generated by mkgates: cross-segment gates. Do not edit.\n"
       "        .code16\n";
  for (size_t i = 0; i < gates.size(); ++i)
    s << "        .globl  __gslot." << gates[i].sym << "\n        .set    __gslot." << gates[i].sym << ", "
      << 4 + 4 * i << "\n";
  auto real = [](const Gate& g) { return g.runtime ? g.sym : "__greal." + g.sym; };
  for (unsigned k = 0; k < segs.size(); ++k) {
    const std::string& seg = segs[k].name;
    s << "\n        .section .gates." << seg << ", \"ax\"\n"
      << "        .byte   0xcc, 0xcc, 0xcc, 0xcc      # no function at offset 0\n";
    for (size_t i = 0; i < gates.size(); ++i) {
      const Gate& g = gates[i];
      s << "        .org    " << 4 + 4 * i << ", 0xcc\n";
      if (g.home == k) s << "        jmp     " << real(g) << "\n";
      else s << "        jmp     __ggate." << seg << "." << g.sym << "\n";
    }
    s << "        .org    " << 4 + 4 * gates.size() << ", 0xcc\n";
    for (const Gate& g : gates) {
      if (g.home == k) {
        s << "        .globl  __gentry." << g.sym << "\n"
          << "__gentry." << g.sym << ":                # " << demangle(g.sym) << "\n"
          << "        subw    $4, __gate_sp\n"
          << "        movw    __gate_sp, %bx\n"
          << "        popl    (%bx)\n"
          << "        calll   " << real(g) << "\n"
          << "        movw    __gate_sp, %bx\n"
          << "        pushl   (%bx)\n"
          << "        addw    $4, __gate_sp\n"
          << "        lretw\n";
      } else {
        s << "__ggate." << seg << "." << g.sym << ":        # " << demangle(g.sym) << " in "
          << segs[g.home].name << "\n"
          << "        pushl   %ebx\n"
          << "        subw    $8, __gate_sp\n"
          << "        movw    __gate_sp, %bx\n"
          << "        popl    (%bx)\n"
          << "        popl    4(%bx)\n"
          << "        lcallw  *__gfar." << g.sym << "\n"
          << "        movw    __gate_sp, %bx\n"
          << "        pushl   4(%bx)\n"
          << "        movl    (%bx), %ebx\n"
          << "        addw    $8, __gate_sp\n"
          << "        retl\n";
      }
    }
  }
  s << "\n# Far pointers: offset of the entry stub, paragraph of its segment from the\n"
       "# first code segment (the start-up adds CS).\n"
       "        .section .gatefar, \"aw\"\n        .balign 4\n";
  for (const Gate& g : gates)
    s << "__gfar." << g.sym << ":\n        .word   __gentry." << g.sym << ", __segpara_" << segs[g.home].name << "\n";
  s << "\n        .section .bss.gatestack, \"aw\", @nobits\n        .balign 4\n        .skip   " << side_stack
    << "\n__gate_stack_top:\n"
       "        .section .data.gatesp, \"aw\"\n        .balign 2\n        .globl  __gate_sp\n"
       "__gate_sp:\n        .word   __gate_stack_top\n"
       "        .section .note.GNU-stack, \"\", @progbits\n";
  write(out + "/gates.s", s.str());

  // Per-segment objcopy options, helper lists.
  for (unsigned k = 0; k < segs.size(); ++k) {
    const Segment& sg = segs[k];
    std::ostringstream oc, hu, hc;
    for (const Gate& g : gates) {
      bool here = sg.defs.count(g.sym) || sg.undefs.count(g.sym);
      if (!here) continue;
      if (g.home == k && !g.runtime) {
        oc << "--add-symbol=__greal." << g.sym << "=" << g.def->section << ":" << g.def->value << ",global,function\n";
        oc << "--redefine-sym=" << g.sym << "=__gslot." << g.sym << "\n";
      } else if (!(g.runtime && k == 0)) {
        oc << "--redefine-sym=" << g.sym << "=__gslot." << g.sym << "\n";
      }
    }
    if (k != 0) {
      for (const auto& w : sg.weak_funcs)
        if (!gated.count(w)) oc << "--redefine-sym=" << w << "=" << w << "." << sg.name << "\n";
      for (const auto& g : sg.local_groups)
        if (!sg.weak_funcs.count(g) && !gated.count(g)) oc << "--redefine-sym=" << g << "=" << g << "." << sg.name << "\n";
      for (const auto& h : kHelpers) {
        if (!sg.undefs.count(h) || sg.defs.count(h)) continue;
        oc << "--redefine-sym=" << h << "=" << h << "." << sg.name << "\n";
        hu << "-u\n" << h << "\n";
      }
      // The segment's copy of the helpers: every helper name it may hold gets
      // the suffix and stays global; whatever else came with them is local.
      if (!hu.str().empty())
        for (const auto& h : kHelpers)
          hc << "--redefine-sym=" << h << "=" << h << "." << sg.name << "\n"
             << "--keep-global-symbol=" << h << "." << sg.name << "\n";
    }
    write(out + "/" + sg.name + ".objcopy", oc.str());
    write(out + "/" + sg.name + ".helpers", hu.str());
    write(out + "/" + sg.name + ".hcopy", hc.str());
  }
  // The weakening, done after the renames (a second objcopy run per segment).
  for (unsigned k = 0; k < segs.size(); ++k) {
    std::ostringstream ow;
    for (const Gate& g : gates)
      if (g.home == k && !g.runtime) ow << "--weaken-symbol=__gslot." << g.sym << "\n";
    write(out + "/" + segs[k].name + ".weaken", ow.str());
  }
  return 0;
}
