// The register state of a caller in the bench, for tests that enter our
// code from outside and compare every register afterwards.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>

#include "vpc/machine.h"

namespace frames {

using vpc::Machine;
using vpc::Reg;
namespace fl = vpc::flag;

// The flags a caller owns: CF PF AF ZF SF TF IF DF OF.
constexpr uint16_t kFlagMask = 0x0FD5;

struct Cpu {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;
  uint16_t ds, es, fs, gs, ss, flags;
};

// A caller with every register different, both halves of each set, the
// direction flag set, and its stack at ss:esp.
inline Cpu caller(uint32_t seed, uint16_t ss, uint32_t esp) {
  Cpu c;
  c.eax = 0xA1B2C3D4 ^ seed;
  c.ebx = 0x11223344 ^ seed;
  c.ecx = 0x55667788 ^ seed;
  c.edx = 0x99AABBCC ^ seed;
  c.esi = 0x13579BDF ^ seed;
  c.edi = 0x2468ACE0 ^ seed;
  c.ebp = 0x0F1E2D3C ^ seed;
  c.esp = esp;
  c.ds = uint16_t(0x1234 ^ seed);
  c.es = uint16_t(0x2345 ^ seed);
  c.fs = uint16_t(0x3456 ^ seed);
  c.gs = uint16_t(0x4567 ^ seed);
  c.ss = ss;
  c.flags = fl::DF | fl::IF | fl::SF | fl::PF | fl::CF;
  return c;
}

inline void load(Machine& m, const Cpu& c) {
  m.set(Reg::EAX, c.eax);
  m.set(Reg::EBX, c.ebx);
  m.set(Reg::ECX, c.ecx);
  m.set(Reg::EDX, c.edx);
  m.set(Reg::ESI, c.esi);
  m.set(Reg::EDI, c.edi);
  m.set(Reg::EBP, c.ebp);
  m.set(Reg::ESP, c.esp);
  m.set(Reg::DS, c.ds);
  m.set(Reg::ES, c.es);
  m.set(Reg::FS, c.fs);
  m.set(Reg::GS, c.gs);
  m.set(Reg::SS, c.ss);
  m.set(Reg::EFLAGS, uint32_t(c.flags) | 2);
}

inline Cpu save(const Machine& m) {
  Cpu c;
  c.eax = m.get(Reg::EAX);
  c.ebx = m.get(Reg::EBX);
  c.ecx = m.get(Reg::ECX);
  c.edx = m.get(Reg::EDX);
  c.esi = m.get(Reg::ESI);
  c.edi = m.get(Reg::EDI);
  c.ebp = m.get(Reg::EBP);
  c.esp = m.get(Reg::ESP);
  c.ds = uint16_t(m.get(Reg::DS));
  c.es = uint16_t(m.get(Reg::ES));
  c.fs = uint16_t(m.get(Reg::FS));
  c.gs = uint16_t(m.get(Reg::GS));
  c.ss = uint16_t(m.get(Reg::SS));
  c.flags = uint16_t(m.get(Reg::EFLAGS) & kFlagMask);
  return c;
}

// "" when equal, else the registers that differ.
inline std::string diff(const Cpu& want, const Cpu& got) {
  std::ostringstream s;
  s << std::hex;
  auto one = [&](const char* name, uint32_t w, uint32_t g) {
    if (w != g) s << name << " want " << w << " got " << g << "; ";
  };
  one("eax", want.eax, got.eax);
  one("ebx", want.ebx, got.ebx);
  one("ecx", want.ecx, got.ecx);
  one("edx", want.edx, got.edx);
  one("esi", want.esi, got.esi);
  one("edi", want.edi, got.edi);
  one("ebp", want.ebp, got.ebp);
  one("esp", want.esp, got.esp);
  one("ds", want.ds, got.ds);
  one("es", want.es, got.es);
  one("fs", want.fs, got.fs);
  one("gs", want.gs, got.gs);
  one("ss", want.ss, got.ss);
  one("flags", want.flags & kFlagMask, got.flags & kFlagMask);
  return s.str();
}

}  // namespace frames
