// ROM traps and interrupt dispatch: the stubs in segment F000h that lead to
// host services, the vector table, real-mode interrupt entry, and the
// exceptions the emulator reports.
#include <cstring>
#include <stdexcept>

#include "machine_impl.h"

namespace vpc {

using namespace core;

namespace {

// With an interrupt hook installed, Unicorn never tells its CPU that an
// exception was delivered, so the CPU keeps it as "in flight": the next
// divide error then turns into a double fault and the one after into a
// triple-fault reset. The run loop clears that state after each exception it
// dispatches, through a saved CPU context. Where the field lies in the context
// is found once by experiment on a scratch CPU (the context is an opaque
// block of uc_context_size() bytes); -1 if that fails.
long in_flight_offset() {
  static const long off = [] {
    long found = -1;
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) return found;
    uc_mem_map(uc, 0, 0x1000, UC_PROT_ALL);
    const uint8_t code[] = {0xF6, 0xF3, 0xF4};  // div bl (bl = 0); hlt
    uc_mem_write(uc, 0x100, code, sizeof code);
    int last = -1;
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_INTR, (void*)+[](uc_engine* u, uint32_t intno, void* user) {
      *static_cast<int*>(user) = int(intno);
      uc_emu_stop(u);
    }, &last, 1, 0);
    uc_context *c0 = nullptr, *c1 = nullptr, *c2 = nullptr;
    uc_context_alloc(uc, &c0);
    uc_context_alloc(uc, &c1);
    uc_context_alloc(uc, &c2);
    size_t size = uc_context_size(uc);
    auto run = [&] {
      last = -1;
      uint32_t ip = 0x100;
      uc_reg_write(uc, UC_X86_REG_EIP, &ip);
      uc_emu_start(uc, 0x100, 0x102, 0, 10);
      return last;
    };
    uc_context_save(uc, c0);
    if (run() == 0) {
      uc_context_save(uc, c1);
      std::vector<uint8_t> b0(size), b1(size);
      memcpy(b0.data(), reinterpret_cast<uint8_t*>(c0), size);
      memcpy(b1.data(), reinterpret_cast<uint8_t*>(c1), size);
      for (size_t i = 0; i + 4 <= size && found < 0; i += 4) {
        int32_t v0, v1;
        memcpy(&v0, &b0[i], 4);
        memcpy(&v1, &b1[i], 4);
        if (v0 != -1 || v1 != 0) continue;
        memcpy(reinterpret_cast<uint8_t*>(c2), b1.data(), size);
        memcpy(reinterpret_cast<uint8_t*>(c2) + i, &v0, 4);
        uc_context_restore(uc, c2);
        if (run() == 0) found = long(i);
      }
    }
    uc_context_free(c0);
    uc_context_free(c1);
    uc_context_free(c2);
    uc_close(uc);
    return found;
  }();
  return off;
}

}  // namespace

uint16_t Machine::Impl::alloc_rom(size_t n) {
  if (rom_next + n > DYN_END) throw std::runtime_error("vpc: ROM area full");
  uint16_t off = uint16_t(rom_next);
  rom_next += uint32_t(n);
  return off;
}

uint16_t Machine::Impl::new_trap(uint16_t off, Trap t) {
  traps.push_back(std::move(t));
  trap_at[off] = uint16_t(traps.size());
  ram[ROM_BASE + off] = TRAP_BYTE;
  code_written(ROM_BASE + off, 1);
  return uint16_t(traps.size());
}

void Machine::Impl::push(uint16_t v) {
  uint32_t sp = (reg(Reg::ESP) - 2) & 0xFFFF;
  set_reg(Reg::ESP, (reg(Reg::ESP) & 0xFFFF0000u) | sp);
  write_n((reg(Reg::SS) << 4) + sp, v, 2);
}

uint16_t Machine::Impl::pop() {
  uint32_t sp = reg(Reg::ESP) & 0xFFFF;
  uint16_t v = uint16_t(read_n((reg(Reg::SS) << 4) + sp, 2));
  set_reg(Reg::ESP, (reg(Reg::ESP) & 0xFFFF0000u) | ((sp + 2) & 0xFFFF));
  return v;
}

// Real-mode interrupt entry: push FLAGS, CS, IP; clear IF and TF; load CS:IP from the vector.
// `at` is the instruction a report names (the INT itself, not its return address).
bool Machine::Impl::enter_vector(uint8_t v, uint16_t ret_cs, uint16_t ret_ip, const char* why, int at) {
  Far f = ivt(v);
  if (f.seg == 0 && f.off == 0) {
    fault(std::string(why) + ": vector " + hex(v, 2) + "h is null (0000:0000)", ret_cs,
          at < 0 ? ret_ip : uint16_t(at));
    return false;
  }
  uint32_t fl = reg(Reg::EFLAGS);
  push(uint16_t(fl));
  push(ret_cs);
  push(ret_ip);
  set_reg(Reg::EFLAGS, fl & ~(flag::IF | flag::TF | (1u << 18)));
  set_reg(Reg::CS, f.seg);
  set_reg(Reg::EIP, f.off);
  last_exec = NONE;
  return true;
}

void Machine::Impl::clear_in_flight() {
  long off = in_flight_offset();
  if (off < 0) return;
  if (!ctx) uc_context_alloc(uc, &ctx);
  uc_context_save(uc, ctx);
  int32_t none = -1;
  memcpy(reinterpret_cast<uint8_t*>(ctx) + off, &none, 4);
  uc_context_restore(uc, ctx);
}

void Machine::Impl::dispatch_exception() {
  exc_pending = false;
  uint8_t v = exc_vec;
  if (v == 0 || v == 8 || (v >= 10 && v <= 14)) clear_in_flight();
  uint16_t c = cs();
  // Find the instruction that raised it: an INT n returns after itself,
  // a fault returns to the faulting instruction.
  uint32_t at = last_exec;
  uint16_t ip = at == NONE ? uint16_t(reg(Reg::EIP)) : uint16_t(at - (uint32_t(c) << 4));
  bool software = false;
  uint16_t len = 0;
  if (at != NONE && is_ram(at) && !exc_from_invalid) {
    const uint8_t* p = ram + at;
    int k = 0;
    while (k < 4 && is_prefix(p[k])) ++k;
    if (p[k] == 0xCD && p[k + 1] == v) software = true, len = uint16_t(k + 2);
    else if (p[k] == 0xCC && v == 3) software = true, len = uint16_t(k + 1);
    else if (p[k] == 0xCE && v == 4) software = true, len = uint16_t(k + 1);
    else if (p[k] == 0xF1 && v == 1) software = true, len = uint16_t(k + 1);
  }
  if (software) {
    enter_vector(v, c, uint16_t(ip + len), ("INT " + hex(v, 2) + "h").c_str(), ip);
    return;
  }
  if (v == 1) {  // single-step trap: returns after the instruction that ran
    uint32_t e = exc_eip;
    if (e > 0xFFFF) e -= uint32_t(c) << 4;  // the emulator may hold a linear EIP here
    enter_vector(v, c, uint16_t(e), "single-step trap");
    return;
  }
  static const char* names[] = {"divide error", "debug exception", "NMI", "breakpoint", "overflow",
                                "bound range exceeded", "invalid opcode", "device not available"};
  std::string what = v < 8 ? names[v] : "exception " + hex(v, 2) + "h";
  if (ivt(v) == m.rom_vector(v) && !traps[vec_trap[v] - 1].fn) {
    fault(what + " with no handler", c, ip);
    return;
  }
  if (handler_entry_insns != UINT64_MAX && insns == handler_entry_insns + 1) {
    fault(what + " while entering a fault handler", c, ip);
    return;
  }
  if (enter_vector(v, c, ip, what.c_str())) handler_entry_insns = insns;
}

void Machine::Impl::run_trap(uint32_t lin) {
  uint16_t c = cs();
  uint16_t ip = uint16_t(lin - (uint32_t(c) << 4));
  set_reg(Reg::EIP, ip);
  uint16_t idx = trap_at[lin - ROM_BASE];
  Trap& t = traps[idx - 1];
  if (t.kind == TrapKind::Return) return;  // handled by the run loop
  charge(opt.service_ns);
  uint32_t frame = (reg(Reg::SS) << 4) + (reg(Reg::ESP) & 0xFFFF);
  if (opt.check_mode) {
    uint32_t esp = reg(Reg::ESP);
    if (esp >> 16) {
      std::string where = t.kind == TrapKind::Vector ? "INT " + hex(t.vec, 2) + "h" : "ROM entry " + hex(c, 4) + ":" + hex(ip, 4);
      violation("ESP high half is " + hex(esp >> 16, 4) + " on entry to " + where + " (called from " +
                hex(read_n(frame + 2, 2), 4) + ":" + hex(read_n(frame, 2), 4) + ")");
    }
  }
  Service fn = t.fn;
  TrapKind kind = t.kind;
  uint8_t vec = t.vec;
  uint16_t pop_bytes = t.pop;
  svc.push_back({kind, vec, frame});
  if (fn) {
    fn();
  } else if (kind == TrapKind::Vector) {
    default_vector(vec, frame);
  }
  svc.pop_back();
  last_exec = NONE;
  if (unwinding != Stop::None) return;
  if (cs() == c && (reg(Reg::EIP) & 0xFFFF) == ip) set_reg(Reg::EIP, uint16_t(ip + 1));
  (void)pop_bytes;
}


// What a vector does when no service is set: exceptions fault, hardware
// interrupts get their EOI, the rest return.
void Machine::Impl::default_vector(uint8_t v, uint32_t frame) {
  uint16_t rip = uint16_t(read_n(frame, 2)), rcs = uint16_t(read_n(frame + 2, 2));
  if (v == 0 || v == 6) {
    fault(std::string(v == 0 ? "divide error" : "invalid opcode") + " with no handler", rcs, rip);
    return;
  }
  if (v >= 0x08 && v <= 0x0F) {
    if (pic.isr() & (1u << (v - 8))) pic.eoi_line(v - 8);
  } else if (v >= 0x70 && v <= 0x77) {
    if (pic.isr() & (1u << (v - 0x70 + 8))) pic.eoi_line(v - 0x70 + 8);
    if (v == 0x71) m.call_int(0x0A);  // IRQ 9 answers for the bus's IRQ 2
  }
}

// ---- Machine
void Machine::set_return_flag(uint32_t mask, bool on) {
  Impl& d = *impl_;
  if (!d.svc.empty() && (d.svc.back().kind == TrapKind::Vector || d.svc.back().kind == TrapKind::Iret)) {
    uint32_t a = d.svc.back().frame + 4;
    uint16_t f = uint16_t(d.read_n(a, 2));
    f = on ? uint16_t(f | mask) : uint16_t(f & ~mask);
    d.write_n(a, f, 2);
    return;
  }
  uint32_t f = get(Reg::EFLAGS);
  set(Reg::EFLAGS, on ? (f | mask) : (f & ~mask));
}

uint16_t Machine::caller_flags() const {
  const Impl& d = *impl_;
  if (!d.svc.empty() && (d.svc.back().kind == TrapKind::Vector || d.svc.back().kind == TrapKind::Iret))
    return uint16_t(d.read_n(d.svc.back().frame + 4, 2));
  return uint16_t(get(Reg::EFLAGS));
}

void Machine::push16(uint16_t v) { impl_->push(v); }
uint16_t Machine::pop16() { return impl_->pop(); }

void Machine::set_service(uint8_t vec, Service s) { impl_->traps[impl_->vec_trap[vec] - 1].fn = std::move(s); }
Far Machine::rom_vector(uint8_t vec) const { return Far{ROM_SEG, uint16_t(STUB_BASE + 2 * vec)}; }
Far Machine::add_iret_entry(Service s) {
  Impl& d = *impl_;
  uint16_t off = d.alloc_rom(2);
  d.new_trap(off, Trap{TrapKind::Iret, 0, 0, std::move(s)});
  d.ram[ROM_BASE + off + 1] = 0xCF;
  return Far{ROM_SEG, off};
}
Far Machine::add_far_entry(Service s, uint16_t pop_bytes) {
  Impl& d = *impl_;
  uint16_t off = d.alloc_rom(pop_bytes ? 4 : 2);
  d.new_trap(off, Trap{TrapKind::Far, 0, pop_bytes, std::move(s)});
  if (pop_bytes) {
    d.ram[ROM_BASE + off + 1] = 0xCA;
    d.ram[ROM_BASE + off + 2] = uint8_t(pop_bytes);
    d.ram[ROM_BASE + off + 3] = uint8_t(pop_bytes >> 8);
  } else {
    d.ram[ROM_BASE + off + 1] = 0xCB;
  }
  return Far{ROM_SEG, off};
}
Far Machine::rom_code(const void* bytes, size_t n) {
  Impl& d = *impl_;
  uint16_t off = d.alloc_rom(n);
  memcpy(d.ram + ROM_BASE + off, bytes, n);
  d.code_written(ROM_BASE + off, n);
  return Far{ROM_SEG, off};
}
Far Machine::trap_point(Service s) {
  Impl& d = *impl_;
  uint16_t off = d.alloc_rom(1);
  d.new_trap(off, Trap{TrapKind::Point, 0, 0, std::move(s)});
  return Far{ROM_SEG, off};
}
Far Machine::vector(uint8_t vec) const { return impl_->ivt(vec); }
void Machine::set_vector(uint8_t vec, Far f) {
  wr16(vec * 4u, f.off);
  wr16(vec * 4u + 2, f.seg);
}
bool Machine::in_rom_service() const { return !impl_->svc.empty(); }
uint8_t Machine::current_vector() const {
  for (auto it = impl_->svc.rbegin(); it != impl_->svc.rend(); ++it)
    if (it->kind == TrapKind::Vector) return it->vec;
  return 0;
}

}  // namespace vpc
