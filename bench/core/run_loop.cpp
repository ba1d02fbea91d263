// The run loop: the code hook that counts instructions and decides when the
// emulator must stop, the loop that does the work outside the emulator, HLT,
// timers, and the nested runs of host-initiated guest calls.
#include <algorithm>
#include <stdexcept>

#include "machine_impl.h"

namespace vpc {

using namespace core;

void Machine::Impl::recompute_stop_at() {
  uint64_t s = budget_limit + 1;
  uint64_t due = next_due();
  if (due != UINT64_MAX) {
    uint64_t k = due > extra_ns ? (due - extra_ns + opt.ns_per_insn - 1) / opt.ns_per_insn : 0;
    s = std::min(s, k + 1);
  }
  s = std::min(s, poll_at);
  if (attn || pic_out || opt.check_mode) s = 0;
  stop_at = s;
}

bool Machine::Impl::shadowed() const {
  if (last_exec == NONE || !is_ram(last_exec)) return false;
  const uint8_t* p = ram + last_exec;
  for (int i = 0; i < 4 && is_prefix(*p); ++i) ++p;
  return *p == 0xFB || *p == 0x17 || (*p == 0x8E && ((p[1] >> 3) & 7) == 2);
}

bool Machine::Impl::stop_now(uint32_t a, HookStop why) {
  --insns;
  hook_stop = why;
  stop_addr = a;
  uc_emu_stop(uc);
  return true;
}

bool Machine::Impl::slow(uint32_t a) {
  if (!opt.check_mode) return decide(a);
  if (decide(a)) return true;
  check_fetch(a);  // the instruction is going to run
  if (is_retf(a)) return stop_now(a, HookStop::Retf);
  return false;
}

bool Machine::Impl::decide(uint32_t a) {
  if (a - ROM_BASE < 0x10000u) {
    if (a == RESET_LINEAR) return stop_now(a, HookStop::Reboot);
    if (trap_at[a - ROM_BASE]) return stop_now(a, HookStop::Trap);
  }
  uint64_t n = insns;
  if (n < stop_at) return false;
  if (n > budget_limit) return stop_now(a, HookStop::Budget);
  if (attn) return stop_now(a, HookStop::Attention);
  uint64_t t = (n - 1) * opt.ns_per_insn + extra_ns;
  if (t >= next_due()) return stop_now(a, HookStop::Attention);
  if (n >= poll_at && poll_check(a, n)) return stop_now(a, HookStop::Attention);
  if (pic_out) {
    uint32_t fl = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &fl);
    if ((fl & flag::IF) && !shadowed()) return stop_now(a, HookStop::Irq);
    stop_at = n + 1;
    return false;
  }
  recompute_stop_at();
  return false;
}

void Machine::Impl::code_hook(uc_engine*, uint64_t address, uint32_t, void* user) {
  Impl* d = static_cast<Impl*>(user);
  uint32_t a = uint32_t(address);
  uint64_t n = ++d->insns;
  if (!d->opt.tsc && d->rdtsc_at(a)) {  // no time-stamp counter: an invalid opcode
    d->last_exec = a;
    d->exc_pending = true;
    d->exc_vec = 6;
    d->exc_from_invalid = true;
    d->attn = true;
    d->stop_now(a, HookStop::Attention);
    return;
  }
  if ((n >= d->stop_at || a - ROM_BASE < 0x10000u) && d->slow(a)) return;
  d->ring[n & 31] = a;
  d->last_exec = a;
  d->exec_pages[a >> 12] = 1;
  for (auto& c : d->counters)
    if (a - c.b < c.e - c.b) ++c.n;
}

void Machine::Impl::intr_hook(uc_engine* uc, uint32_t intno, void* user) {
  Impl* d = static_cast<Impl*>(user);
  d->exc_pending = true;
  d->exc_vec = uint8_t(intno);
  d->exc_from_invalid = false;
  d->exc_eip = d->reg(Reg::EIP);
  d->attn = true;
  d->poke();
  uc_emu_stop(uc);
}

bool Machine::Impl::invalid_hook(uc_engine* uc, void* user) {
  Impl* d = static_cast<Impl*>(user);
  d->exc_pending = true;
  d->exc_vec = 6;
  d->exc_from_invalid = true;
  d->attn = true;
  d->poke();
  uc_emu_stop(uc);
  return false;
}

bool Machine::Impl::rdtsc_at(uint32_t a) const {
  int k = 0;
  while (k < 4 && is_ram(a + k) && is_prefix(ram[a + k])) ++k;
  return is_ram(a + k + 1) && ram[a + k] == 0x0F && ram[a + k + 1] == 0x31;
}

// CPUID function 1 as the emulated processor answers it, with the
// time-stamp counter flag as the machine's options say (the emulator's own
// answer leaves it clear); every other function is the emulator's own.
int Machine::Impl::cpuid_hook(uc_engine* uc, void* user) {
  struct Leaf1 {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
  };
  static const Leaf1 native = [] {
    Leaf1 l;
    uc_engine* s = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &s) != UC_ERR_OK) return l;
    static const uint8_t code[] = {0x66, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x0F, 0xA2};  // mov eax,1; cpuid
    uc_mem_map(s, 0, 0x1000, UC_PROT_ALL);
    uc_mem_write(s, 0, code, sizeof code);
    uc_emu_start(s, 0, sizeof code, 0, 0);
    uc_reg_read(s, UC_X86_REG_EAX, &l.eax);
    uc_reg_read(s, UC_X86_REG_EBX, &l.ebx);
    uc_reg_read(s, UC_X86_REG_ECX, &l.ecx);
    uc_reg_read(s, UC_X86_REG_EDX, &l.edx);
    uc_close(s);
    return l;
  }();
  constexpr uint32_t kTscFlag = 1u << 4;
  uint32_t fn = 0;
  uc_reg_read(uc, UC_X86_REG_EAX, &fn);
  if (fn != 1) return 0;
  uint32_t edx = static_cast<Impl*>(user)->opt.tsc ? native.edx | kTscFlag : native.edx & ~kTscFlag;
  uc_reg_write(uc, UC_X86_REG_EAX, &native.eax);
  uc_reg_write(uc, UC_X86_REG_EBX, &native.ebx);
  uc_reg_write(uc, UC_X86_REG_ECX, &native.ecx);
  uc_reg_write(uc, UC_X86_REG_EDX, &edx);
  return 1;  // skip the emulator's own CPUID
}

void Machine::Impl::fire_timers() {
  while (!timers.empty() && timers.begin()->first.first <= now()) {
    auto it = timers.begin();
    auto fn = std::move(it->second);
    timer_at.erase(it->first.second);
    timers.erase(it);
    fn();
  }
}

void Machine::Impl::flush_pending() {
  for (auto& [a, e] : pending_flush) {
    for (uint32_t p = a >> 12; p <= (e - 1) >> 12 && p < exec_pages.size(); ++p) exec_pages[p] = 0;
    uc_ctl_remove_cache(uc, uint64_t(a >> 12) << 12, (uint64_t((e - 1) >> 12) + 1) << 12);
  }
  pending_flush.clear();
}

bool Machine::Impl::take_request(Stop& out) {
  if (unwinding != Stop::None) {
    out = unwinding;
    return true;
  }
  if (requested != Stop::None && (depth == 0 || requested != Stop::Requested)) {
    out = requested;
    requested = Stop::None;
    return true;
  }
  return false;
}

// HLT with IF=1 waits for an interrupt: move time on from event to event.
// Returns false when nothing can end the wait.
// A wait cut short by a stop request sets halt_cut: the processor is
// still halted, so the run that resumes it starts at the HLT again.
bool Machine::Impl::halt_wait() {
  uint64_t start = now();
  halt_cut = false;
  while (!pic_out) {
    uint64_t due = next_due();
    // A timer may already be due: the HLT itself took the clock up to 10 ns past it.
    if (due == UINT64_MAX || (due > start && due - start > HALT_LIMIT_NS)) return false;
    skip_to(due);
    fire_timers();
    if (unwinding != Stop::None || (requested != Stop::None && (depth == 0 || requested != Stop::Requested))) {
      halt_cut = !pic_out;
      break;
    }
  }
  return true;
}

Stop Machine::Impl::loop() {
  for (;;) {
    Stop s;
    if (take_request(s)) return s;
    fire_timers();
    if (!pending_flush.empty()) flush_pending();
    if (take_request(s)) return s;
    if (halt_cut) {
      // Resuming a halted processor: an interrupt that came meanwhile ends
      // the halt, as it would have in the wait.
      halt_cut = false;
      if (pic_out) set_reg(Reg::EIP, halt_next_ip);
    }
    attn = false;
    recompute_stop_at();
    hook_stop = HookStop::None;
    uint16_t c = cs();
    uint32_t ip = reg(Reg::EIP) & 0xFFFF;
    uint64_t before = insns;
    in_emu = true;
    uc_err err = uc_emu_start(uc, (uint32_t(c) << 4) + ip, UINT64_MAX, 0, 0);
    in_emu = false;
    HookStop why = hook_stop;
    hook_stop = HookStop::None;
    if (why != HookStop::None) {
      uint16_t cc = cs();
      set_reg(Reg::EIP, uint16_t(stop_addr - (uint32_t(cc) << 4)));
    }
    if (exc_pending) {
      dispatch_exception();
      continue;
    }
    switch (why) {
      case HookStop::Trap: {
        uint16_t idx = trap_at[stop_addr - ROM_BASE];
        if (traps[idx - 1].kind == TrapKind::Return) {
          if (!waiters.empty() && reg(Reg::SS) == waiters.back().ss &&
              (reg(Reg::ESP) & 0xFFFF) == waiters.back().sp)
            return Stop::Returned;
          fault("return into the host with no call waiting for it (unbalanced stack)", cs(),
                reg(Reg::EIP) & 0xFFFF);
          continue;
        }
        run_trap(stop_addr);
        continue;
      }
      case HookStop::Reboot:
        set_report("jump to the reset vector FFFF:0000 from linear " +
                       (last_exec == NONE ? std::string("?") : hex(last_exec, 5)),
                   cs(), reg(Reg::EIP) & 0xFFFF);
        return Stop::Reboot;
      case HookStop::Budget:
        set_report("instruction budget spent", cs(), reg(Reg::EIP) & 0xFFFF);
        return Stop::Budget;
      case HookStop::Irq: {
        int v = pic.acknowledge();
        if (v >= 0) enter_vector(uint8_t(v), cs(), uint16_t(reg(Reg::EIP)), "hardware interrupt");
        continue;
      }
      case HookStop::Attention:
        continue;
      case HookStop::Retf:
        emulate_retf(stop_addr);
        continue;
      case HookStop::None:
        break;
    }
    if (err != UC_ERR_OK) {
      uint32_t at = last_exec;
      uint16_t cc = cs();
      uint32_t ipx = at == NONE ? reg(Reg::EIP) : at - (uint32_t(cc) << 4);
      fault(std::string("emulator error: ") + uc_strerror(err), cc, ipx);
      continue;
    }
    // The emulator ended by itself: HLT.
    uint32_t at = last_exec;
    if (at != NONE && is_ram(at)) {
      const uint8_t* p = ram + at;
      int k = 0;
      while (k < 4 && is_prefix(p[k])) ++k;
      if (p[k] == 0xF4) {
        uint16_t cc = cs();
        uint16_t nip = uint16_t(at + k + 1 - (uint32_t(cc) << 4));
        set_reg(Reg::EIP, nip);
        if (!(reg(Reg::EFLAGS) & flag::IF)) {
          set_report("HLT with interrupts disabled", cc, nip);
          return Stop::Halted;
        }
        if (!halt_wait()) {
          set_report("HLT that nothing will end (no interrupt can arrive)", cc, nip);
          return Stop::Halted;
        }
        if (halt_cut) {
          halt_next_ip = nip;
          set_reg(Reg::EIP, uint16_t(at - (uint32_t(cc) << 4)));
        }
        continue;
      }
    }
    if (insns == before) {
      fault("the emulator stopped without a reason", cs(), reg(Reg::EIP) & 0xFFFF);
      continue;
    }
  }
}

// ---- Machine
// ---- host-initiated guest calls
// Runs the guest from where enter() left it until it comes back to the
// return trap, then puts CS:IP back as they were before the call.
Stop Machine::call_guest(const std::function<bool()>& enter) {
  Impl& d = *impl_;
  uint16_t c = uint16_t(get(Reg::CS));
  uint32_t ip = get(Reg::EIP);
  uint16_t ss = uint16_t(get(Reg::SS)), sp = uint16_t(get(Reg::ESP));
  if (!enter()) return Stop::Fault;
  d.waiters.push_back({ss, sp});
  ++d.depth;
  Stop s = d.loop();
  --d.depth;
  d.waiters.pop_back();
  if (s == Stop::Returned) {
    set(Reg::CS, c);
    set(Reg::EIP, ip);
    d.last_exec = NONE;
  } else if (d.unwinding == Stop::None) {
    d.unwinding = s;
  }
  return s;
}

Stop Machine::call_far(Far target) {
  return call_guest([&] {
    push16(ROM_SEG);
    push16(RET_TRAP);
    jump(target);
    return true;
  });
}

Stop Machine::call_int(uint8_t vec) {
  return call_guest([&] { return impl_->enter_vector(vec, ROM_SEG, RET_TRAP, "host call"); });
}

// ---- running
void Machine::jump(Far t) {
  set(Reg::CS, t.seg);
  set(Reg::EIP, t.off);
  impl_->last_exec = NONE;
}
Stop Machine::run() {
  Impl& d = *impl_;
  if (d.depth) throw std::logic_error("vpc: run() inside a service; use call_far/call_int");
  Stop s = d.loop();
  d.unwinding = Stop::None;
  return s;
}
void Machine::request_stop(Stop why) {
  Impl& d = *impl_;
  d.requested = why;
  d.attn = true;
  d.poke();
}
uint64_t Machine::budget_left() const {
  return impl_->budget_limit > impl_->insns ? impl_->budget_limit - impl_->insns : 0;
}
void Machine::set_budget(uint64_t n) {
  impl_->budget_limit = impl_->insns + n;
  impl_->poke();
}

}  // namespace vpc
