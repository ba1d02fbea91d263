// Check mode: reports what a real processor would fault on but the emulator
// lets pass (code or data past the 64 KB of a segment, ESP high halves at
// ROM service entries), and carries out RETF itself.
#include "machine_impl.h"

namespace vpc {

using namespace core;

void Machine::Impl::check_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  Impl* d = static_cast<Impl*>(user);
  d->check_data(type == UC_MEM_WRITE, uint32_t(address), unsigned(size));
}

void Machine::Impl::violation(const std::string& s) {
  ++violation_count;
  if (violations.size() < 256) violations.push_back(s);
}

void Machine::Impl::check_fetch(uint32_t a) {
  uint16_t c = cs();
  uint32_t off = a - (uint32_t(c) << 4);
  if (off > 0xFFFF) violation("code fetch at " + hex(c, 4) + ":" + hex(off, 8) + " is past the 64 KB segment");
}

void Machine::Impl::check_data(bool write, uint32_t a, unsigned size) {
  static const int regs[6] = {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES,
                              UC_X86_REG_SS, UC_X86_REG_FS, UC_X86_REG_GS};
  uint32_t seg[6] = {};
  void* ptrs[6];
  for (int i = 0; i < 6; ++i) ptrs[i] = &seg[i];
  uc_reg_read_batch(uc, const_cast<int*>(regs), ptrs, 6);
  uint32_t end = a + size - 1;
  for (int i = 0; i < 6; ++i) {
    uint32_t base = (seg[i] & 0xFFFF) << 4;
    if (a >= base && end - base <= 0xFFFF) return;
  }
  uint32_t ip = last_exec == NONE ? 0 : last_exec - (uint32_t(cs()) << 4);
  violation(std::string(write ? "write" : "read") + " of " + std::to_string(size) + " bytes at linear " +
            hex(a, 5) + " is outside every segment (CS=" + hex(seg[0] & 0xFFFF, 4) + " DS=" +
            hex(seg[1] & 0xFFFF, 4) + " ES=" + hex(seg[2] & 0xFFFF, 4) + " SS=" + hex(seg[3] & 0xFFFF, 4) +
            " FS=" + hex(seg[4] & 0xFFFF, 4) + " GS=" + hex(seg[5] & 0xFFFF, 4) + "), instruction at " +
            hex(cs(), 4) + ":" + hex(ip, 4));
}

// RETF is carried out here in check mode: with a memory read hook present,
// the emulator loses the new IP of a real-mode RETF.
bool Machine::Impl::is_retf(uint32_t a) const {
  if (!is_ram(a) || !is_ram(a + 7)) return false;
  const uint8_t* p = ram + a;
  int k = 0;
  while (k < 4 && is_prefix(p[k])) ++k;
  return p[k] == 0xCB || p[k] == 0xCA;
}

void Machine::Impl::emulate_retf(uint32_t a) {
  const uint8_t* p = ram + a;
  int k = 0;
  bool o32 = false;
  while (k < 4 && is_prefix(p[k])) o32 |= p[k++] == 0x66;
  uint16_t imm = p[k] == 0xCA ? uint16_t(p[k + 1] | (p[k + 2] << 8)) : 0;
  uint32_t ip, c;
  if (o32) {
    ip = pop() | (uint32_t(pop()) << 16);
    c = pop();
    pop();
  } else {
    ip = pop();
    c = pop();
  }
  uint32_t sp = reg(Reg::ESP);
  set_reg(Reg::ESP, (sp & 0xFFFF0000u) | ((sp + imm) & 0xFFFF));
  set_reg(Reg::CS, c);
  set_reg(Reg::EIP, ip);
  uint64_t n = ++insns;
  ring[n & 31] = a;
  last_exec = a;
}

// ---- Machine
const std::vector<std::string>& Machine::check_violations() const { return impl_->violations; }

}  // namespace vpc
