// Instruction length decoder and processor-level audit for real-mode code
// (default operand and address size 16 bits). Two levels:
//   I8086: only instructions of the 8086/8088 (no 186 additions such as
//          PUSH imm, shifts by an immediate, PUSHA, ENTER/LEAVE, BOUND,
//          INS/OUTS; no 0Fh opcodes, no 66h/67h prefixes, no FS/GS, no
//          undocumented aliases, no coprocessor opcodes);
//   I386:  everything an 80386 (with 80387) executes, nothing later: no
//          BSWAP, CMPXCHG, XADD, CMOVcc, INVD/WBINVD/INVLPG,
//          multi-byte NOP (0F 1F), ENDBR32, RDTSC and CPUID (unless
//          allowed: a program that probes for them at run time),
//          CMPXCHG8B, POPCNT/TZCNT/LZCNT, SYSENTER, MMX/SSE...
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace x86 {

enum class Level { I8086, I386 };

struct Insn {
  unsigned len = 0;   // bytes taken (at least 1, even when refused)
  bool ok = false;    // allowed at the requested level
  std::string why;    // when refused: what the instruction is
};

// Later instructions a program may use after probing for them.
enum Allow : unsigned { kAllowNone = 0, kAllowRdtsc = 1, kAllowCpuid = 2, kAllowAll = ~0u };

// Decodes one instruction at p (n bytes available).
Insn decode(const uint8_t* p, size_t n, Level level, unsigned allow = kAllowNone);

}  // namespace x86
