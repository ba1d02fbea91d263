// Idle detection: moving virtual time on while the guest polls.
//
// A guest waiting for the tick count, a keyboard buffer pointer or a flag an
// interrupt handler sets spins in a short loop that reads memory and
// compares. If such a loop comes round to the same instruction with every
// register and flag unchanged, and none of its instructions can write
// memory or touch a port, only an interrupt or a device can end it: move
// virtual time on to the next timer event. Checked every POLL_EVERY
// instructions from the last 32 addresses, so it costs next to nothing.
#include <cstring>

#include "machine_impl.h"

namespace vpc {

using namespace core;

namespace {

constexpr uint64_t POLL_EVERY = 2048, POLL_HOT = 48;

bool pure_insn(const uint8_t* p) {
  int k = 0;
  while (k < 4 && is_prefix(p[k])) {
    if (p[k] == 0xF2 || p[k] == 0xF3 || p[k] == 0xF0) return false;
    ++k;
  }
  uint8_t op = p[k], modrm = p[k + 1];
  bool reg_dest = (modrm >> 6) == 3;
  int r = (modrm >> 3) & 7;
  if (op < 0x40) {
    switch (op & 7) {
      case 0: case 1: return reg_dest || (op & 0xF8) == 0x38;  // r/m destination unless CMP
      case 2: case 3: case 4: case 5: return true;
      default: return op == 0x27 || op == 0x2F || op == 0x37 || op == 0x3F;
    }
  }
  if (op <= 0x4F) return true;                                  // inc/dec reg
  if (op >= 0x70 && op <= 0x7F) return true;                    // jcc
  switch (op) {
    case 0x80: case 0x81: case 0x83: return reg_dest || r == 7;
    case 0x84: case 0x85: case 0x8A: case 0x8B: case 0x8D: case 0x8E: return true;
    case 0x86: case 0x87: case 0x88: case 0x89: case 0x8C: return reg_dest;
    case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97:
    case 0x98: case 0x99: case 0x9E: case 0x9F: case 0xA0: case 0xA1: case 0xA8: case 0xA9:
    case 0xAC: case 0xAD: case 0xAE: case 0xAF: case 0xA6: case 0xA7:
      return true;
    case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3: return reg_dest;
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE9: case 0xEA: case 0xEB: return true;
    case 0xF5: case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: return true;
    case 0xF6: case 0xF7: return r == 0 || r >= 4 || reg_dest;
    case 0xFE: return r <= 1 && reg_dest;
    case 0xFF: return (r <= 1 && reg_dest) || r == 4 || r == 5;
    case 0x0F: {
      uint8_t op2 = p[k + 1];
      return (op2 >= 0x80 && op2 <= 0x8F) || op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF ||
             op2 == 0xA3;
    }
    default: return false;
  }
}

}  // namespace

void Machine::Impl::read_poll_regs(uint32_t* out) const {
  static const int regs[15] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                               UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP,
                               UC_X86_REG_EFLAGS, UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES,
                               UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS};
  void* ptrs[15];
  for (int i = 0; i < 15; ++i) {
    out[i] = 0;
    ptrs[i] = &out[i];
  }
  uc_reg_read_batch(uc, const_cast<int*>(regs), ptrs, 15);
  for (int i = 9; i < 15; ++i) out[i] &= 0xFFFF;
}

bool Machine::Impl::poll_check(uint32_t a, uint64_t n) {
  if (poll_second) {
    poll_second = false;
    uint32_t now_regs[15];
    read_poll_regs(now_regs);
    if (a == poll_addr && memcmp(now_regs, poll_regs, sizeof now_regs) == 0 && next_due() != UINT64_MAX) {
      poll_hot = 32;
      poll_at = n + POLL_HOT;
      skip_to(next_due());
      return true;
    }
  } else if (n > 33) {
    // Period of the last 32 instructions, up to 16.
    int period = 0;
    for (int p = 1; p <= 16 && !period; ++p) {
      bool ok = true;
      for (int i = 0; i + p < 32 && ok; ++i) ok = ring[(n - 1 - i) & 31] == ring[(n - 1 - i - p) & 31];
      if (ok) period = p;
    }
    bool pure = period > 0;
    for (int i = 0; i < period && pure; ++i) {
      uint32_t x = ring[(n - 1 - i) & 31];
      pure = is_ram(x) && is_ram(x + 7) && pure_insn(ram + x);
    }
    if (pure) {
      poll_second = true;
      poll_addr = a;
      read_poll_regs(poll_regs);
      poll_at = n + period;
      return false;
    }
  }
  if (poll_hot) {
    --poll_hot;
    poll_at = n + POLL_HOT;
  } else {
    poll_at = n + POLL_EVERY;
  }
  return false;
}

// ---- Machine
void Machine::idle() {
  if (!impl_->pic_out) impl_->skip_to(impl_->next_due());
}
void Machine::idle_until(uint64_t ns) { impl_->skip_to(std::min(ns, impl_->next_due())); }

}  // namespace vpc
