// The virtual PC core on Unicorn: building a machine, registers, virtual
// time and diagnostics. How a run works, and which file holds which concern
// of the core, is told in machine_impl.h.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "machine_impl.h"

namespace vpc {

namespace core {

std::string hex(uint64_t v, int w) {
  char b[24];
  snprintf(b, sizeof b, "%0*" PRIX64, w, v);
  return b;
}

}  // namespace core

using namespace core;

namespace {

// regs_text() uses one index for this table and for its cast to Reg, so the names must stay in
// that enum's order.
const char* reg_name(int i) {
  static const char* n[] = {"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP",
                            "EIP", "EFL", "CS",  "DS",  "ES",  "SS",  "FS",  "GS"};
  return n[i];
}

// Host memory an emulator instance holds besides guest RAM (CPU state, TLB,
// the start of its translation cache), measured once on a scratch instance
// as the growth of the process's resident set.
size_t emulator_overhead_bytes() {
  static const size_t bytes = [] {
    auto rss = [] {
      long size = 0, res = 0;
      if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &size, &res) != 2) res = 0;
        fclose(f);
      }
      return res * sysconf(_SC_PAGESIZE);
    };
    long before = rss();
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) return size_t(0);
    static uint8_t page[0x1000] __attribute__((aligned(0x1000)));
    uc_mem_map_ptr(uc, 0, sizeof page, UC_PROT_ALL, page);
    // One NOP runs, from 0x100 up to the stop address 0x101, so that the emulator has translated
    // and executed something before the second reading.
    page[0x100] = 0x90;
    page[0x101] = 0xF4;
    uc_emu_start(uc, 0x100, 0x101, 0, 0);
    // Taken before uc_close(), which would give memory back. A resident set that shrank meanwhile
    // counts as 0, since a negative difference would turn into a huge size_t.
    long after = rss();
    uc_close(uc);
    return size_t(after > before ? after - before : 0);
  }();
  return bytes;
}

}  // namespace

std::string Machine::Impl::regs_text() const {
  std::string s;
  for (int i = 0; i < 16; ++i) {
    uint32_t v = reg(Reg(i));
    s += reg_name(i);
    s += '=';
    s += hex(v, i >= 10 ? 4 : 8);
    s += (i % 8 == 7) ? '\n' : ' ';
  }
  return s;
}

std::string Machine::Impl::last_insns_text() const {
  std::string s = "last instructions (linear address: bytes):\n";
  // Instruction i sits in ring[i & 31], and the newest 32 are printed oldest first: with n = 40, i
  // runs from 9 to 40, through slots 9 to 31 and then 0 to 8. The bytes are read from RAM now, so
  // code overwritten since it ran shows its new content.
  uint64_t n = insns;
  uint64_t k = n < 32 ? n : 32;
  for (uint64_t i = n - k + 1; i <= n && k; ++i) {
    uint32_t a = ring[i & 31];
    s += "  " + hex(a, 5) + ":";
    for (int j = 0; j < 6 && is_ram(a + j); ++j) s += " " + hex(ram[a + j], 2);
    s += '\n';
  }
  return s;
}

void Machine::Impl::set_report(const std::string& what, uint16_t c, uint32_t ip) {
  report = what + " at " + hex(c, 4) + ":" + hex(ip, 4) + "\n" + regs_text() + last_insns_text();
}

void Machine::Impl::fault(const std::string& what, uint16_t c, uint32_t ip) {
  set_report(what, c, ip);
  // The report is replaced on each call, but a stop already unwinding keeps its reason.
  if (unwinding == Stop::None) unwinding = Stop::Fault;
}

// ---- Machine
Machine::Machine(const Options& opt) : impl_(std::make_unique<Impl>(*this, opt)) {
  Impl& d = *impl_;
  // With 0, executed instructions would add nothing to now(), and timers would come due only
  // through charged or skipped time.
  if (d.opt.ns_per_insn == 0) d.opt.ns_per_insn = 1;
  d.ram_bytes = 0x100000 + size_t(opt.ext_mem_kb) * 1024;
  // The emulator maps whole 4 KB pages, so the size is rounded up: 1 KB of extended memory gives
  // 0x100400, then 0x101000.
  d.ram_bytes = (d.ram_bytes + 0xFFF) & ~size_t(0xFFF);
  void* p = mmap(nullptr, d.ram_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("vpc: cannot allocate guest memory");
  d.ram = static_cast<uint8_t*>(p);
  d.exec_pages.assign((d.ram_bytes >> 12) + 1, 0);
  d.io_map.assign(0x10000, 0);
  // -1 marks a page of the VGA window without a device; the array has no initial value of its own.
  for (auto& x : d.vga_page) x = -1;
  d.budget_limit = opt.insn_budget;

  if (uc_open(UC_ARCH_X86, UC_MODE_16, &d.uc) != UC_ERR_OK) throw std::runtime_error("vpc: uc_open failed");
  // RAM is mapped in two pieces around the VGA window, where accesses go to vga_read() and
  // vga_write(). The host block still spans the window, so ram + a works for a linear address a on
  // both sides of it.
  uc_mem_map_ptr(d.uc, 0, VGA_BASE, UC_PROT_ALL, d.ram);
  uc_mem_map_ptr(d.uc, VGA_BASE + VGA_SIZE, d.ram_bytes - (VGA_BASE + VGA_SIZE), UC_PROT_ALL,
                 d.ram + VGA_BASE + VGA_SIZE);
  uc_mmio_map(d.uc, VGA_BASE, VGA_SIZE, &Impl::vga_read, &d, &Impl::vga_write, &d);

  // A begin of 1 above an end of 0 makes a hook cover the whole address space.
  uc_hook_add(d.uc, &d.h_code, UC_HOOK_CODE, (void*)&Impl::code_hook, &d, 1, 0);
  uc_hook_add(d.uc, &d.h_intr, UC_HOOK_INTR, (void*)&Impl::intr_hook, &d, 1, 0);
  uc_hook_add(d.uc, &d.h_inval, UC_HOOK_INSN_INVALID, (void*)&Impl::invalid_hook, &d, 1, 0);
  uc_hook_add(d.uc, &d.h_in, UC_HOOK_INSN, (void*)&Impl::in_hook, &d, 1, 0, UC_X86_INS_IN);
  uc_hook_add(d.uc, &d.h_out, UC_HOOK_INSN, (void*)&Impl::out_hook, &d, 1, 0, UC_X86_INS_OUT);
  uc_hook_add(d.uc, &d.h_cpuid, UC_HOOK_INSN, (void*)&Impl::cpuid_hook, &d, 1, 0, UC_X86_INS_CPUID);
  if (opt.check_mode)
    uc_hook_add(d.uc, &d.h_check, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)&Impl::check_hook, &d, 1, 0);

  // ROM: vector stubs (trap, IRET), the host return trap, reset vector, date, model.
  uint8_t* rom = d.ram + ROM_BASE;
  memset(rom, 0xCF, 0x10000);
  for (int v = 0; v < 256; ++v) {
    // Vector 0x21, for example, gets its trap at offset 0x0042 and its IRET at 0x0043. The last
    // stub ends at 0x01FF, just below RET_TRAP.
    uint16_t off = uint16_t(STUB_BASE + 2 * v);
    d.vec_trap[v] = d.new_trap(off, Trap{TrapKind::Vector, uint8_t(v), 0, nullptr});
    rom[off + 1] = 0xCF;
  }
  d.new_trap(RET_TRAP, Trap{TrapKind::Return, 0, 0, nullptr});
  // A far jump to F000:E05B, stored offset first and low byte first.
  const uint8_t reset[5] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
  memcpy(rom + 0xFFF0, reset, 5);
  memcpy(rom + 0xFFF5, "06/15/95", 8);
  rom[0xFFFE] = 0xFC;
  for (int v = 0; v < 256; ++v) {
    Far f = rom_vector(uint8_t(v));
    wr16(v * 4u, f.off);
    wr16(v * 4u + 2, f.seg);
  }

  // Ports: PIC, PIT, 61h, debug console, exit.
  on_io(0x20, 0x21, [&d](uint16_t p, unsigned) { return d.pic.io_read(p); },
        [&d](uint16_t p, unsigned, uint32_t v) { d.pic.io_write(p, uint8_t(v)); });
  on_io(0xA0, 0xA1, [&d](uint16_t p, unsigned) { return d.pic.io_read(p); },
        [&d](uint16_t p, unsigned, uint32_t v) { d.pic.io_write(p, uint8_t(v)); });
  on_io(0x4D0, 0x4D1, [&d](uint16_t p, unsigned) { return d.pic.io_read(p); },
        [&d](uint16_t p, unsigned, uint32_t v) { d.pic.io_write(p, uint8_t(v)); });
  on_io(0x40, 0x43, [&d](uint16_t p, unsigned) { return d.pit.io_read(p); },
        [&d](uint16_t p, unsigned, uint32_t v) { d.pit.io_write(p, uint8_t(v)); });
  on_io(0x61, 0x61, [&d](uint16_t p, unsigned) { return d.pit.io_read(p); },
        [&d](uint16_t p, unsigned, uint32_t v) { d.pit.io_write(p, uint8_t(v)); });
  on_io(0xE9, 0xE9, [](uint16_t, unsigned) { return 0xE9u; },
        [&d](uint16_t, unsigned, uint32_t v) { d.console += char(v & 0xFF); });
  // The handler runs inside the emulator, so it only records the request; attn and poke() then
  // bring the hook to its slow path at the next instruction instead of at the old stop_at.
  on_io(0xF4, 0xF4, nullptr, [&d](uint16_t, unsigned, uint32_t v) {
    d.exit_code = int(v & 0xFF);
    d.requested = Stop::Exited;
    d.attn = true;
    d.poke();
  });

  d.pic.power_on();
  d.pit.power_on();

  // Power-on registers: the reset vector. A test or the PC sets CS:IP first.
  set(Reg::CS, 0xFFFF);
  set(Reg::EIP, 0);
  set(Reg::SS, 0x0030);
  set(Reg::ESP, 0x0100);
  set(Reg::EFLAGS, 0x0202);
  for (Reg r : {Reg::DS, Reg::ES, Reg::FS, Reg::GS}) set(r, 0);
}

Machine::~Machine() {
  if (impl_->ctx) uc_context_free(impl_->ctx);
  // The emulator goes before the memory, because it works directly on the pages that munmap()
  // releases.
  if (impl_->uc) uc_close(impl_->uc);
  if (impl_->ram) munmap(impl_->ram, impl_->ram_bytes);
}

// ---- registers
uint32_t Machine::get(Reg r) const { return impl_->reg(r); }
void Machine::set(Reg r, uint32_t v) {
  if (r == Reg::CS || r == Reg::EIP) impl_->halt_cut = false;  // the host moved the processor on
  impl_->set_reg(r, v);
}


// ---- interrupts
Pic& Machine::pic() { return impl_->pic; }
Pit& Machine::pit() { return impl_->pit; }
void Machine::raise_irq(unsigned line) { impl_->pic.raise(line); }
void Machine::lower_irq(unsigned line) { impl_->pic.lower(line); }

// ---- time
uint64_t Machine::now_ns() const { return impl_->now(); }
uint64_t Machine::insns() const { return impl_->insns; }
Machine::TimerId Machine::add_timer(uint64_t at_ns, std::function<void()> fn) {
  Impl& d = *impl_;
  // The id is part of the key, so timers due at the same time sort in the order they were added
  // and none replaces another. timer_at keeps the time by id, which cancel_timer() needs to
  // rebuild the key. poke() is there because the new timer may be due before the current stop_at.
  TimerId id = ++d.timer_seq;
  d.timers.emplace(std::make_pair(at_ns, id), std::move(fn));
  d.timer_at[id] = at_ns;
  d.poke();
  return id;
}
void Machine::cancel_timer(TimerId id) {
  Impl& d = *impl_;
  auto it = d.timer_at.find(id);
  if (it == d.timer_at.end()) return;
  d.timers.erase({it->second, id});
  d.timer_at.erase(it);
}
void Machine::charge_ns(uint64_t ns) { impl_->charge(ns); }
uint64_t Machine::next_event_ns() const { return impl_->next_due(); }

// ---- diagnostics
std::string Machine::fault_report() const { return impl_->report; }
int Machine::add_counter(uint32_t b, uint32_t e) {
  impl_->counters.push_back({b, e, 0});
  return int(impl_->counters.size() - 1);
}
// at() throws std::out_of_range for an id that add_counter() did not return, a negative one
// included.
uint64_t Machine::counter(int id) const { return impl_->counters.at(size_t(id)).n; }
size_t Machine::host_bytes() const {
  const Impl& d = *impl_;
  // Guest RAM counts by the pages the host actually holds.
  long pg = sysconf(_SC_PAGESIZE);
  size_t pages = (d.ram_bytes + pg - 1) / pg;
  std::vector<unsigned char> v(pages);
  size_t resident = 0;
  // Bit 0 of each byte tells whether that page is resident. If mincore() fails, guest RAM adds
  // nothing to the sum.
  if (mincore(d.ram, d.ram_bytes, v.data()) == 0)
    for (auto b : v) resident += b & 1;
  return resident * size_t(pg) + emulator_overhead_bytes() + sizeof(Impl) + d.io_map.size() * 2 +
         d.exec_pages.size() + d.traps.size() * sizeof(Trap);
}
const std::string& Machine::debug_console() const { return impl_->console; }
int Machine::debug_exit_code() const { return impl_->exit_code; }

}  // namespace vpc
