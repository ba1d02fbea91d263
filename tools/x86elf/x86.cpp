/*
 * Decodes one x86 instruction at a time, giving the number of bytes it takes and whether the
 * requested processor level executes it. decode runs decode_level at that level and, when the 8086
 * rules refuse the bytes, runs it again under 80386 rules to measure the length. decode_level
 * consumes the prefixes, then works out from the opcode whether a ModRM byte follows and how many
 * immediate bytes there are; its finish step adds these up and checks the sum against the bytes
 * available. The helpers for two-byte opcodes are plain lookups on the second byte, and no state
 * is kept between calls.
 */
#include "x86elf/x86.h"

#include <algorithm>
#include <cstdio>

namespace x86 {
namespace {

// Length of a ModRM operand (the ModRM byte itself excluded), or -1 when
// the bytes run out.
int modrm_len(const uint8_t* p, size_t n, bool addr32) {
  // Only the ModRM and SIB bytes are checked against n. The displacement counted here may reach
  // past the end, so a caller has to compare the total length with its own limit, as finish does.
  if (n < 1) return -1;
  uint8_t m = p[0];
  unsigned mod = m >> 6, rm = m & 7;
  int len = 0;
  if (!addr32) {
    // With 16-bit addressing, mod 0 and rm 6 mean a bare 16-bit address rather than [BP], so ModRM
    // 06 is followed by two bytes while 07 is followed by none. Mod 3 names a register and keeps
    // the length at 0.
    if (mod == 0 && rm == 6) len = 2;
    else if (mod == 1) len = 1;
    else if (mod == 2) len = 2;
  } else {
    if (mod != 3 && rm == 4) {
      if (n < 2) return -1;
      len = 1;  // SIB
      // Under mod 0 a SIB base of 5 means a 32-bit displacement and no base register, which makes
      // 5 bytes with the SIB byte. Under mod 1 and 2 the displacement is added below whatever the
      // base is.
      if (mod == 0 && (p[1] & 7) == 5) len += 4;
    }
    // This case needs rm 5 and the SIB case needs rm 4, so the four bytes of a mod 0 displacement
    // are never counted twice.
    if (mod == 0 && rm == 5) len += 4;
    else if (mod == 1) len += 1;
    else if (mod == 2) len += 4;
  }
  return len;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  // Holds exactly the longest piece: a space, two hex digits and the terminating null.
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// Two-byte (0Fh) opcodes an 80386 executes. imm: 0, 1, or 'v' (operand size).
struct Op2 {
  bool ok;
  bool modrm;
  char imm;
};

// An entry with ok false says nothing about the length; decode_level then measures the instruction
// with op2_has_modrm and op2_imm instead.
Op2 op2_386(uint8_t b) {
  switch (b) {
    case 0x00: case 0x01: case 0x02: case 0x03: return {true, true, 0};   // system, LAR, LSL
    case 0x06: return {true, false, 0};                                     // CLTS
    case 0x0b: return {true, false, 0};                                     // UD2: faults on any CPU
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x26: return {true, true, 0};  // MOV CRn/DRn/TRn
    case 0xa0: case 0xa1: case 0xa8: case 0xa9: return {true, false, 0};  // PUSH/POP FS, GS
    case 0xa3: case 0xab: case 0xb3: case 0xbb: return {true, true, 0};   // BT, BTS, BTR, BTC
    case 0xa4: case 0xac: return {true, true, 1};                          // SHLD/SHRD imm
    case 0xa5: case 0xad: return {true, true, 0};                          // SHLD/SHRD CL
    case 0xaf: return {true, true, 0};                                      // IMUL r, r/m
    case 0xb2: case 0xb4: case 0xb5: return {true, true, 0};               // LSS, LFS, LGS
    case 0xb6: case 0xb7: case 0xbe: case 0xbf: return {true, true, 0};   // MOVZX, MOVSX
    case 0xba: return {true, true, 1};                                      // BT group, imm
    case 0xbc: case 0xbd: return {true, true, 0};                          // BSF, BSR
    default: break;
  }
  if (b >= 0x80 && b <= 0x8f) return {true, false, 'v'};  // Jcc near
  if (b >= 0x90 && b <= 0x9f) return {true, true, 0};      // SETcc
  return {false, false, 0};
}

// Supplies only the text of a refusal. rep tells apart instructions that share an opcode byte and
// differ in their prefix, such as 0F B8.
const char* name_post386(uint8_t b, bool rep) {
  if (b >= 0x40 && b <= 0x4f) return "CMOVcc (Pentium Pro)";
  if (b >= 0xc8 && b <= 0xcf) return "BSWAP (486)";
  switch (b) {
    case 0x05: return "LOADALL/SYSCALL";
    case 0x07: return "LOADALL/SYSRET";
    case 0x08: return "INVD (486)";
    case 0x09: return "WBINVD (486)";
    case 0x0d: case 0x18: return "PREFETCH";
    case 0x1e: return rep ? "ENDBR32" : "multi-byte NOP";
    case 0x1f: return "multi-byte NOP (Pentium Pro)";
    case 0x30: return "WRMSR (Pentium)";
    case 0x31: return "RDTSC (Pentium)";
    case 0x32: return "RDMSR (Pentium)";
    case 0x33: return "RDPMC";
    case 0x34: return "SYSENTER";
    case 0x35: return "SYSEXIT";
    case 0xa2: return "CPUID";
    case 0xaa: return "RSM";
    case 0xb0: case 0xb1: return "CMPXCHG (486)";
    case 0xb8: return rep ? "POPCNT" : "JMPE";
    case 0xc0: case 0xc1: return "XADD (486)";
    case 0xc7: return "CMPXCHG8B (Pentium)";
    default: return "an opcode after the 80386 (MMX/SSE or later)";
  }
}

// Length of a 0Fh opcode the 386 table refuses, so that decoding goes on at
// the next instruction: opcodes without ModRM, opcodes with an imm8.
bool op2_has_modrm(uint8_t b) {
  switch (b) {
    case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0b: case 0x0e:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x37: case 0x77:
    case 0xa0: case 0xa1: case 0xa2: case 0xa8: case 0xa9: case 0xaa:
      return false;
    default:
      return !(b >= 0x80 && b <= 0x8f) && !(b >= 0xc8 && b <= 0xcf);
  }
}
unsigned op2_imm(uint8_t b) {
  switch (b) {
    case 0x70: case 0x71: case 0x72: case 0x73: case 0xa4: case 0xac: case 0xba:
    case 0xc2: case 0xc4: case 0xc5: case 0xc6: case 0x0f:
      return 1;
    default:
      return 0;
  }
}

// Declared ahead because decode calls it before its body, which follows in the reopened unnamed
// namespace.
Insn decode_level(const uint8_t* p, size_t n, Level level, unsigned allow);

}  // namespace

// A refused instruction still takes its full length (as far as it can be
// told), so that the audit reports what follows it correctly.
Insn decode(const uint8_t* p, size_t n, Level level, unsigned allow) {
  Insn r = decode_level(p, n, level, allow);
  if (!r.ok && level == Level::I8086) {
    Insn l = decode_level(p, n, Level::I386, kAllowAll);
    // The 8086 pass often stops at the byte that gave the refusal, so the 80386 length replaces it
    // when that pass succeeds or got further. For 0F 1F 40 00 the first pass stops after 1 byte
    // and the second, though it refuses too, measures 4. The reason stays the one from the first
    // pass.
    if (l.ok || l.len > r.len) r.len = l.len;
  }
  return r;
}

namespace {

Insn decode_level(const uint8_t* p, size_t n, Level level, unsigned allow) {
  const bool is86 = level == Level::I8086;
  Insn r;
  size_t i = 0;
  bool opsize32 = false, addr32 = false, rep = false;
  auto refuse = [&](size_t len, std::string why) {
    // At least one byte is reported, even for empty input, so a caller that advances by len always
    // moves on.
    r.len = unsigned(len ? len : 1);
    r.ok = false;
    r.why = std::move(why);
    return r;
  };
  // Claims all the remaining bytes, since no later instruction start can be told from a cut-off
  // one.
  auto truncated = [&]() { return refuse(n, "instruction runs past the end of the code"); };

  // Prefixes.
  for (;; ++i) {
    if (i >= n) return truncated();
    uint8_t b = p[i];
    if (b == 0x26 || b == 0x2e || b == 0x36 || b == 0x3e || b == 0xf0) continue;
    if (b == 0xf2 || b == 0xf3) {
      // Kept because F2 or F3 before some 0Fh opcodes selects a different, later instruction.
      rep = true;
      continue;
    }
    if (b == 0x64 || b == 0x65 || b == 0x66 || b == 0x67) {
      if (is86)
        return refuse(i + 1, b == 0x66 ? "operand-size prefix 66h (386)"
                             : b == 0x67 ? "address-size prefix 67h (386)"
                                         : "FS/GS segment prefix (386)");
      if (b == 0x66) opsize32 = !opsize32;
      if (b == 0x67) addr32 = !addr32;
      continue;
    }
    break;
  }
  if (i >= 15) return refuse(i, "more than 15 bytes of prefixes");

  const uint8_t op = p[i++];
  const unsigned v = opsize32 ? 4 : 2;  // operand-size immediate
  const unsigned a = addr32 ? 4 : 2;    // address-size offset
  bool modrm = false;
  unsigned imm = 0;
  uint8_t m = 0;

  // Reads the ModRM byte (if the opcode has one) and checks the bytes are there.
  auto finish = [&]() -> Insn {
    // Here i stands just past the opcode, and modrm and imm must already be set. For 81 06 34 12
    // 78 56 that is 1 opcode byte, 1 ModRM byte, 2 of displacement and 2 of immediate, 6 in all.
    size_t len = i;
    if (modrm) {
      if (i >= n) return truncated();
      int ml = modrm_len(p + i, n - i, addr32);
      if (ml < 0) return truncated();
      len += 1 + size_t(ml);
    }
    len += imm;
    if (len > n) return truncated();
    if (len > 15) return refuse(len, "longer than 15 bytes");
    r.len = unsigned(len);
    r.ok = true;
    return r;
  };
  auto peek_modrm = [&]() -> bool {
    // Looks at the ModRM byte without advancing i, because finish reads it again at the same place
    // and counts it there.
    if (i >= n) return false;
    m = p[i];
    return true;
  };
  if (op == 0x0f) {
    if (is86) return refuse(i, "two-byte opcode 0Fh (80286 or later)");
    if (i >= n) return truncated();
    uint8_t b = p[i++];
    Op2 o = op2_386(b);
    // The allowances override the table after the lookup. Both instructions are just two opcode
    // bytes, with no ModRM byte or immediate.
    if (b == 0x31 && (allow & kAllowRdtsc)) o = {true, false, 0};
    if (b == 0xa2 && (allow & kAllowCpuid)) o = {true, false, 0};
    // The table accepts BSF and BSR, so the prefixed forms have to be turned down here. An 80386
    // would ignore the prefix and run the plain instruction.
    if (rep && (b == 0xbc || b == 0xbd)) o.ok = false;  // TZCNT, LZCNT: BSF/BSR give other results
    if (!o.ok) {
      size_t len = i;
      if (op2_has_modrm(b)) {
        int ml = i < n ? modrm_len(p + i, n - i, addr32) : -1;
        // If the ModRM or SIB byte is cut off, nothing is added for the operand.
        len += ml < 0 ? 0 : 1 + size_t(ml);
      }
      len += op2_imm(b);
      // The estimate may exceed what is left, so it is capped at n.
      return refuse(std::min(len, n), rep && b == 0xbc   ? std::string("TZCNT (F3 0F BC)")
                                      : rep && b == 0xbd ? std::string("LZCNT (F3 0F BD)")
                                                         : std::string(name_post386(b, rep)));
    }
    if (o.modrm) {
      if (!peek_modrm()) return truncated();
      unsigned reg = (m >> 3) & 7, mod = m >> 6;
      if (b == 0x00 && reg >= 6) return refuse(i + 1, "0F 00 /" + std::to_string(reg) + " (not on the 386)");
      // Of the register forms only /4 and /6, SMSW and LMSW, exist on the 80386; the descriptor
      // table instructions need a memory operand.
      if (b == 0x01 && (reg == 5 || reg == 7 || (mod == 3 && reg != 4 && reg != 6)))
        return refuse(i + 1, reg == 7 ? "INVLPG or later system instruction (486)" : "0F 01 form after the 80386");
      if (b == 0xba && reg < 4) return refuse(i + 1, "0F BA /" + std::to_string(reg) + " (undefined)");
      modrm = true;
    }
    imm = o.imm == 'v' ? v : unsigned(o.imm);
    return finish();
  }

  // One-byte opcodes.
  if (op < 0x40 && (op & 7) < 6) {  // ALU blocks: 00-05, 08-0D, ... 38-3D
    unsigned k = op & 7;
    // Low bits 0 to 3 are the register and memory forms; 4 takes an 8-bit immediate for AL and 5
    // an operand-size one for AX or EAX.
    if (k < 4) modrm = true;
    else imm = k == 4 ? 1 : v;
    return finish();
  }
  if (op < 0x40) return finish();          // PUSH/POP seg, DAA/DAS/AAA/AAS (prefixes handled above)
  if (op < 0x60) return finish();          // INC/DEC/PUSH/POP reg
  if (op < 0x70) {
    if (is86) {
      static const char* names[] = {"PUSHA (186)", "POPA (186)", "BOUND (186)", "ARPL (286)",
                                    "FS prefix (386)", "GS prefix (386)", "66h prefix (386)", "67h prefix (386)",
                                    "PUSH imm16 (186)", "IMUL imm16 (186)", "PUSH imm8 (186)", "IMUL imm8 (186)",
                                    "INSB (186)", "INSW (186)", "OUTSB (186)", "OUTSW (186)"};
      // Indexed by the distance from 60h, so the entries must stay in opcode order: 6Ah picks
      // entry 10, PUSH imm8.
      return refuse(i, names[op - 0x60]);
    }
    switch (op) {
      case 0x60: case 0x61: case 0x6c: case 0x6d: case 0x6e: case 0x6f: return finish();
      case 0x62: case 0x63: modrm = true; return finish();
      case 0x68: imm = v; return finish();
      case 0x69: modrm = true; imm = v; return finish();
      case 0x6a: imm = 1; return finish();
      case 0x6b: modrm = true; imm = 1; return finish();
    }
  }
  if (op < 0x80) {  // Jcc short
    imm = 1;
    return finish();
  }
  // Must come before the 80h to 83h range, which would accept it at both levels.
  if (op == 0x82) {
    if (is86) return refuse(i, "opcode 82h (undocumented alias of 80h)");
    modrm = true;
    imm = 1;
    return finish();
  }
  if (op >= 0x80 && op <= 0x83) {
    modrm = true;
    // 83h works on a full-size operand but stores its immediate as one sign-extended byte.
    imm = op == 0x81 ? v : 1;
    return finish();
  }
  if (op >= 0x84 && op <= 0x8f) {
    modrm = true;
    if (!peek_modrm()) return truncated();
    unsigned reg = (m >> 3) & 7, mod = m >> 6;
    if (op == 0x8c && reg > (is86 ? 3u : 5u))
      return refuse(i + 1, reg <= 5 ? "MOV from FS/GS (386)" : "MOV from an undefined segment register");
    if (op == 0x8e && (reg == 1 || reg > (is86 ? 3u : 5u)))
      return refuse(i + 1, reg == 1 ? "MOV to CS" : reg <= 5 ? "MOV to FS/GS (386)" : "MOV to an undefined segment register");
    if (op == 0x8d && mod == 3) return refuse(i + 1, "LEA with a register operand");
    if (op == 0x8f && reg != 0) return refuse(i + 1, "opcode 8Fh /" + std::to_string(reg) + " (undefined)");
    return finish();
  }
  if (op <= 0x99) return finish();         // NOP/XCHG, CBW, CWD
  if (op == 0x9a) {
    // A far pointer is an offset of operand size plus a 2-byte selector: 4 bytes, or 6 after a 66h
    // prefix.
    imm = 2 + v;
    return finish();
  }
  if (op <= 0x9f) return finish();         // WAIT, PUSHF, POPF, SAHF, LAHF
  if (op <= 0xa3) {
    // These MOV forms hold a bare address, so its size follows the 67h prefix and not 66h.
    imm = a;
    return finish();
  }
  // A8h and A9h are TEST with an immediate and must be taken out before the string instruction
  // range around them.
  if (op == 0xa8) {
    imm = 1;
    return finish();
  }
  if (op == 0xa9) {
    imm = v;
    return finish();
  }
  if (op <= 0xaf) return finish();         // string instructions
  if (op <= 0xb7) {
    imm = 1;
    return finish();
  }
  if (op <= 0xbf) {
    imm = v;
    return finish();
  }
  switch (op) {
    case 0xc0: case 0xc1:
      if (is86) return refuse(i, "shift/rotate by an immediate count (186)");
      modrm = true;
      imm = 1;
      return finish();
    case 0xc2: case 0xca:
      // The count of stack bytes to release is 16 bits wide whatever the operand size.
      imm = 2;
      return finish();
    case 0xc3: case 0xcb: case 0xcc: case 0xce: case 0xcf:
      return finish();
    case 0xc4: case 0xc5:
      modrm = true;
      if (!peek_modrm()) return truncated();
      if ((m >> 6) == 3) return refuse(i + 1, "LES/LDS with a register operand");
      return finish();
    case 0xc6: case 0xc7:
      modrm = true;
      if (!peek_modrm()) return truncated();
      if (((m >> 3) & 7) != 0) return refuse(i + 1, "MOV r/m, imm with a nonzero reg field");
      imm = op == 0xc6 ? 1 : v;
      return finish();
    case 0xc8:
      if (is86) return refuse(i, "ENTER (186)");
      // A 16-bit frame size and an 8-bit nesting level.
      imm = 3;
      return finish();
    case 0xc9:
      if (is86) return refuse(i, "LEAVE (186)");
      return finish();
    case 0xcd:
      imm = 1;
      return finish();
    case 0xd0: case 0xd1: case 0xd2: case 0xd3:
      modrm = true;
      if (!peek_modrm()) return truncated();
      if (((m >> 3) & 7) == 6) return refuse(i + 1, "shift /6 (undocumented SAL alias)");
      return finish();
    case 0xd4: case 0xd5:
      imm = 1;
      return finish();
    case 0xd6:
      return refuse(i, "SALC (undocumented)");
    case 0xd7:
      return finish();
    case 0xe0: case 0xe1: case 0xe2: case 0xe3: case 0xe4: case 0xe5: case 0xe6: case 0xe7: case 0xeb:
      imm = 1;
      return finish();
    case 0xe8: case 0xe9:
      imm = v;
      return finish();
    case 0xea:
      imm = 2 + v;
      return finish();
    case 0xec: case 0xed: case 0xee: case 0xef:
      return finish();
    case 0xf1:
      return refuse(i, "opcode F1h (undocumented)");
    case 0xf4: case 0xf5: case 0xf8: case 0xf9: case 0xfa: case 0xfb: case 0xfc: case 0xfd:
      return finish();
    case 0xf6: case 0xf7: {
      modrm = true;
      if (!peek_modrm()) return truncated();
      unsigned reg = (m >> 3) & 7;
      if (reg == 1) return refuse(i + 1, "TEST /1 (undocumented)");
      // Only TEST, /0, carries an immediate in this group: F7 C0 34 12 takes 4 bytes, while F7 D8,
      // NEG AX, takes 2.
      if (reg == 0) imm = op == 0xf6 ? 1 : v;
      return finish();
    }
    case 0xfe: case 0xff: {
      modrm = true;
      if (!peek_modrm()) return truncated();
      unsigned reg = (m >> 3) & 7, mod = m >> 6;
      if (op == 0xfe && reg > 1) return refuse(i + 1, "opcode FEh /" + std::to_string(reg) + " (undefined)");
      if (op == 0xff && reg == 7) return refuse(i + 1, "opcode FFh /7 (undefined)");
      // Far calls and jumps through /3 and /5 load offset and segment from memory, which a
      // register operand cannot supply.
      if (op == 0xff && (reg == 3 || reg == 5) && mod == 3) return refuse(i + 1, "far CALL/JMP with a register operand");
      return finish();
    }
    default:
      break;
  }
  if (op >= 0xd8 && op <= 0xdf) {  // coprocessor
    if (is86) return refuse(i, "coprocessor (8087) instruction");
    // The ModRM byte alone fixes the length of a coprocessor instruction, as none has an
    // immediate.
    modrm = true;
    return finish();
  }
  return refuse(i, "unknown opcode " + hex(&op, 1));
}

}  // namespace
}  // namespace x86
