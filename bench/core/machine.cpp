// The virtual PC core on Unicorn.
//
// How a run works: one global code hook counts every guest instruction, keeps
// the last 32 addresses and decides when the emulator must stop (a ROM trap is
// reached, an interrupt can be taken, a timer is due, the budget is spent, the
// reset vector is reached). The hook only records and calls uc_emu_stop();
// the run loop in this file then does the work outside the emulator (runs the
// service, dispatches the interrupt through the vector table, fires timers)
// and restarts. Services may therefore run guest code themselves: call_far()
// and call_int() are nested run loops that end when the guest returns into a
// ROM return trap at the expected stack depth.
//
// Virtual time: now = instructions * ns_per_insn + charged + skipped. Port
// accesses and services charge a fixed cost; idle polling skips to the next
// timer event. Nothing depends on host time, so two identical runs give
// identical instruction counts and times.
#include <sys/mman.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "core_internal.h"
#include "vpc/machine.h"

namespace vpc {
namespace {

constexpr uint32_t ROM_BASE = 0xF0000;
constexpr uint16_t ROM_SEG = 0xF000;
constexpr uint32_t VGA_BASE = 0xA0000, VGA_SIZE = 0x20000;
constexpr uint32_t RESET_LINEAR = 0xFFFF0;
constexpr uint32_t NONE = 0xFFFFFFFFu;
// ROM layout (offsets in segment F000h).
constexpr uint16_t STUB_BASE = 0x0000;  // 2 bytes per vector: trap, IRET
constexpr uint16_t RET_TRAP = 0x0200;   // where call_far/call_int return to the host
constexpr uint16_t DYN_BEGIN = 0x0210;  // rom_code and entries grow from here
constexpr uint16_t DYN_END = 0xFF00;
constexpr uint8_t TRAP_BYTE = 0x90;
constexpr uint64_t HALT_LIMIT_NS = 3600ull * 1000000000ull;  // a HLT nothing ends within an hour

enum class TrapKind : uint8_t { Vector, Iret, Far, Point, Return };
struct Trap {
  TrapKind kind;
  uint8_t vec;
  uint16_t pop;
  Service fn;
};

enum class HookStop : uint8_t { None, Trap, Reboot, Attention, Irq, Budget, Retf };

struct MmioRegion {
  uint32_t base, size;
  MmioRead r;
  MmioWrite w;
};
struct IoRange {
  uint16_t first, last;
  IoRead r;
  IoWrite w;
};
struct ServiceCtx {
  TrapKind kind;
  uint8_t vec;
  uint32_t frame;  // linear SS:SP at the trap
};
struct Waiter {
  uint16_t ss, sp;
};

bool is_prefix(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: return true;
    default: return false;
  }
}

const char* reg_name(int i) {
  static const char* n[] = {"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP",
                            "EIP", "EFL", "CS",  "DS",  "ES",  "SS",  "FS",  "GS"};
  return n[i];
}

int uc_reg(Reg r) {
  switch (r) {
    case Reg::EAX: return UC_X86_REG_EAX;
    case Reg::EBX: return UC_X86_REG_EBX;
    case Reg::ECX: return UC_X86_REG_ECX;
    case Reg::EDX: return UC_X86_REG_EDX;
    case Reg::ESI: return UC_X86_REG_ESI;
    case Reg::EDI: return UC_X86_REG_EDI;
    case Reg::EBP: return UC_X86_REG_EBP;
    case Reg::ESP: return UC_X86_REG_ESP;
    case Reg::EIP: return UC_X86_REG_EIP;
    case Reg::EFLAGS: return UC_X86_REG_EFLAGS;
    case Reg::CS: return UC_X86_REG_CS;
    case Reg::DS: return UC_X86_REG_DS;
    case Reg::ES: return UC_X86_REG_ES;
    case Reg::SS: return UC_X86_REG_SS;
    case Reg::FS: return UC_X86_REG_FS;
    case Reg::GS: return UC_X86_REG_GS;
  }
  return UC_X86_REG_INVALID;
}

std::string hex(uint64_t v, int w) {
  char b[24];
  snprintf(b, sizeof b, "%0*" PRIX64, w, v);
  return b;
}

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
    page[0x100] = 0x90;
    page[0x101] = 0xF4;
    uc_emu_start(uc, 0x100, 0x101, 0, 0);
    long after = rss();
    uc_close(uc);
    return size_t(after > before ? after - before : 0);
  }();
  return bytes;
}

}  // namespace

struct Machine::Impl {
  Machine& m;
  Options opt;
  uc_engine* uc = nullptr;
  uc_context* ctx = nullptr;
  uint8_t* ram = nullptr;
  size_t ram_bytes = 0;

  // ---- state the code hook works with ----
  uint64_t insns = 0;
  uint64_t stop_at = 0;  // the hook takes its slow path from this instruction number on
  uint64_t budget_limit = 0;
  uint64_t extra_ns = 0;  // charged + skipped
  uint64_t charged_ns = 0, skipped_ns = 0;
  uint32_t ring[32] = {};
  uint32_t last_exec = NONE;  // linear address of the previous instruction executed
  std::vector<uint8_t> exec_pages;  // 4 KB pages that hold translated code
  HookStop hook_stop = HookStop::None;
  uint32_t stop_addr = 0;
  bool in_emu = false;
  bool attn = false;   // something outside the hook wants the run loop
  bool pic_out = false;
  bool woken = false;
  bool halt_cut = false;  // the last HLT wait ended for a stop request, not an interrupt
  uint16_t halt_next_ip = 0;  // then: the IP after that HLT
  uint16_t trap_at[0x10000] = {};  // ROM offset -> trap index + 1

  // pending exception or INT, recorded by the hooks
  bool exc_pending = false;
  uint8_t exc_vec = 0;
  bool exc_from_invalid = false;
  uint32_t exc_eip = 0;  // EIP as the emulator had it when the exception was raised
  uint64_t handler_entry_insns = UINT64_MAX;  // instruction count when an exception handler was entered

  struct Counter {
    uint32_t b, e;
    uint64_t n;
  };
  std::vector<Counter> counters;

  // ---- the rest ----
  std::deque<Trap> traps;
  uint16_t vec_trap[256] = {};
  uint32_t rom_next = DYN_BEGIN;
  std::vector<ServiceCtx> svc;
  std::vector<Waiter> waiters;
  int depth = 0;
  Stop unwinding = Stop::None;  // a nested run ended: every level returns this
  Stop requested = Stop::None;
  std::string report;
  std::vector<std::string> violations;
  uint64_t violation_count = 0;

  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> timers;
  std::unordered_map<uint64_t, uint64_t> timer_at;
  uint64_t timer_seq = 0;

  std::deque<IoRange> io;
  std::vector<uint16_t> io_map;  // port -> index + 1 into io
  std::deque<MmioRegion> mmio;
  int16_t vga_page[VGA_SIZE >> 12];
  std::vector<std::pair<uint32_t, uint32_t>> pending_flush;

  std::string console;
  int exit_code = -1;

  // Idle detection: a short loop that cannot make progress (see poll_check).
  uint64_t poll_at = 0;
  bool poll_second = false;
  unsigned poll_hot = 0;
  uint32_t poll_addr = 0;
  uint32_t poll_regs[15] = {};

  core::PicPair pic{[this] { pic_changed(); }};
  core::PitImpl pit{m};

  uc_hook h_code = 0, h_intr = 0, h_in = 0, h_out = 0, h_inval = 0, h_check = 0;

  Impl(Machine& mm, const Options& o) : m(mm), opt(o) {}

  // ------------------------------------------------------------ registers
  uint32_t reg(Reg r) const {
    uint32_t v = 0;
    uc_reg_read(uc, uc_reg(r), &v);
    if (r >= Reg::CS) v &= 0xFFFF;
    return v;
  }
  void set_reg(Reg r, uint32_t v) {
    uc_reg_write(uc, uc_reg(r), &v);
  }
  uint16_t cs() const { return uint16_t(reg(Reg::CS)); }

  // ------------------------------------------------------------ time
  uint64_t now() const { return insns * opt.ns_per_insn + extra_ns; }
  uint64_t next_due() const { return timers.empty() ? UINT64_MAX : timers.begin()->first.first; }
  void recompute_stop_at() {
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
  void poke() {  // make the hook look at the machine at the next instruction
    stop_at = 0;
  }
  void charge(uint64_t ns) {
    charged_ns += ns;
    extra_ns += ns;
    poke();
  }
  void skip_to(uint64_t t) {
    uint64_t n = now();
    if (t > n) {
      skipped_ns += t - n;
      extra_ns += t - n;
      poke();
    }
  }

  void pic_changed() {
    pic_out = pic.pending();
    if (pic_out) poke();
  }

  // ------------------------------------------------------------ memory
  bool is_ram(uint32_t a) const { return a < VGA_BASE || (a >= VGA_BASE + VGA_SIZE && a < ram_bytes); }
  const MmioRegion* mmio_at(uint32_t a) const {
    if (a >= VGA_BASE && a < VGA_BASE + VGA_SIZE) {
      int i = vga_page[(a - VGA_BASE) >> 12];
      return i < 0 ? nullptr : &mmio[i];
    }
    for (auto& r : mmio)
      if (a >= r.base && a - r.base < r.size && !(r.base >= VGA_BASE && r.base < VGA_BASE + VGA_SIZE)) return &r;
    return nullptr;
  }
  uint32_t read_n(uint32_t a, unsigned size) const {
    if (is_ram(a) && is_ram(a + size - 1)) {
      uint32_t v = 0;
      memcpy(&v, ram + a, size);
      return v;
    }
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      uint32_t x = a + i;
      uint8_t b = 0xFF;
      if (is_ram(x)) b = ram[x];
      else if (auto* r = mmio_at(x); r && r->r) b = uint8_t(r->r(x, 1));
      v |= uint32_t(b) << (8 * i);
    }
    return v;
  }
  void code_written(uint32_t a, size_t n) {
    if (!n) return;
    uint32_t first = a >> 12, last = uint32_t((uint64_t(a) + n - 1) >> 12);
    bool any = false;
    for (uint32_t p = first; p <= last && p < exec_pages.size(); ++p) any |= exec_pages[p] != 0;
    if (!any) return;
    if (in_emu) {
      pending_flush.push_back({a, uint32_t(a + n)});
      attn = true;
      poke();
      return;
    }
    for (uint32_t p = first; p <= last && p < exec_pages.size(); ++p) exec_pages[p] = 0;
    // The whole pages are marked clean, so drop every translation in them.
    uc_ctl_remove_cache(uc, uint64_t(first) << 12, (uint64_t(last) + 1) << 12);
  }
  void write_n(uint32_t a, uint32_t v, unsigned size) {
    if (is_ram(a) && is_ram(a + size - 1)) {
      memcpy(ram + a, &v, size);
      code_written(a, size);
      return;
    }
    for (unsigned i = 0; i < size; ++i) {
      uint32_t x = a + i;
      uint8_t b = uint8_t(v >> (8 * i));
      if (is_ram(x)) {
        ram[x] = b;
        code_written(x, 1);
      } else if (auto* r = mmio_at(x); r && r->w) {
        r->w(x, 1, b);
      }
    }
  }

  // ------------------------------------------------------------ the hooks
  bool shadowed() const {
    if (last_exec == NONE || !is_ram(last_exec)) return false;
    const uint8_t* p = ram + last_exec;
    for (int i = 0; i < 4 && is_prefix(*p); ++i) ++p;
    return *p == 0xFB || *p == 0x17 || (*p == 0x8E && ((p[1] >> 3) & 7) == 2);
  }
  bool stop_now(uint32_t a, HookStop why) {
    --insns;
    hook_stop = why;
    stop_addr = a;
    uc_emu_stop(uc);
    return true;
  }
  // Returns true when the hook stopped the emulator before instruction `a`.
  bool slow(uint32_t a) {
    if (!opt.check_mode) return decide(a);
    if (decide(a)) return true;
    check_fetch(a);  // the instruction is going to run
    if (is_retf(a)) return stop_now(a, HookStop::Retf);
    return false;
  }
  bool decide(uint32_t a) {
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
  static void code_hook(uc_engine*, uint64_t address, uint32_t, void* user) {
    Impl* d = static_cast<Impl*>(user);
    uint32_t a = uint32_t(address);
    uint64_t n = ++d->insns;
    if ((n >= d->stop_at || a - ROM_BASE < 0x10000u) && d->slow(a)) return;
    d->ring[n & 31] = a;
    d->last_exec = a;
    d->exec_pages[a >> 12] = 1;
    for (auto& c : d->counters)
      if (a - c.b < c.e - c.b) ++c.n;
  }
  static void intr_hook(uc_engine* uc, uint32_t intno, void* user) {
    Impl* d = static_cast<Impl*>(user);
    d->exc_pending = true;
    d->exc_vec = uint8_t(intno);
    d->exc_from_invalid = false;
    d->exc_eip = d->reg(Reg::EIP);
    d->attn = true;
    d->poke();
    uc_emu_stop(uc);
  }
  static bool invalid_hook(uc_engine* uc, void* user) {
    Impl* d = static_cast<Impl*>(user);
    d->exc_pending = true;
    d->exc_vec = 6;
    d->exc_from_invalid = true;
    d->attn = true;
    d->poke();
    uc_emu_stop(uc);
    return false;
  }
  static uint32_t in_hook(uc_engine*, uint32_t port, int size, void* user) {
    Impl* d = static_cast<Impl*>(user);
    return d->port_in(uint16_t(port), unsigned(size));
  }
  static void out_hook(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
    Impl* d = static_cast<Impl*>(user);
    d->port_out(uint16_t(port), unsigned(size), value);
  }
  static void check_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    Impl* d = static_cast<Impl*>(user);
    d->check_data(type == UC_MEM_WRITE, uint32_t(address), unsigned(size));
  }
  static uint64_t vga_read(uc_engine*, uint64_t off, unsigned size, void* user) {
    Impl* d = static_cast<Impl*>(user);
    uint32_t a = VGA_BASE + uint32_t(off);
    int i = d->vga_page[off >> 12];
    if (i < 0 || !d->mmio[i].r) return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    return d->mmio[i].r(a, size);
  }
  static void vga_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user) {
    Impl* d = static_cast<Impl*>(user);
    int i = d->vga_page[off >> 12];
    if (i >= 0 && d->mmio[i].w) d->mmio[i].w(VGA_BASE + uint32_t(off), size, uint32_t(value));
  }
  static uint64_t region_read(uc_engine*, uint64_t off, unsigned size, void* user) {
    auto* r = static_cast<MmioRegion*>(user);
    return r->r ? r->r(r->base + uint32_t(off), size) : 0xFFFFFFFFu;
  }
  static void region_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user) {
    auto* r = static_cast<MmioRegion*>(user);
    if (r->w) r->w(r->base + uint32_t(off), size, uint32_t(value));
  }

  // ------------------------------------------------------------ idle detection
  // A guest waiting for the tick count, a keyboard buffer pointer or a flag an
  // interrupt handler sets spins in a short loop that reads memory and
  // compares. If such a loop comes round to the same instruction with every
  // register and flag unchanged, and none of its instructions can write
  // memory or touch a port, only an interrupt or a device can end it: move
  // virtual time on to the next timer event. Checked every POLL_EVERY
  // instructions from the last 32 addresses, so it costs next to nothing.
  static constexpr uint64_t POLL_EVERY = 2048, POLL_HOT = 48;
  static bool pure_insn(const uint8_t* p) {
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
  void read_poll_regs(uint32_t* out) const {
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
  // Returns true when the guest is idle and time was moved on.
  bool poll_check(uint32_t a, uint64_t n) {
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

  // ------------------------------------------------------------ ports
  uint32_t port_in(uint16_t port, unsigned size) {
    charge(opt.port_ns);
    uint16_t h = io_map[port];
    uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
    if (h && io[h - 1].last >= port + size - 1)  // the whole access goes to one device
      return io[h - 1].r ? io[h - 1].r(port, size) & mask : mask;
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) {
      uint16_t p = uint16_t(port + i);
      uint16_t hh = io_map[p];
      uint32_t b = hh && io[hh - 1].r ? io[hh - 1].r(p, 1) & 0xFF : 0xFF;
      v |= b << (8 * i);
    }
    return v;
  }
  void port_out(uint16_t port, unsigned size, uint32_t v) {
    charge(opt.port_ns);
    uint16_t h = io_map[port];
    if (size > 1 && h && io[h - 1].last >= port + size - 1) {
      if (io[h - 1].w) io[h - 1].w(port, size, v);
      return;
    }
    for (unsigned i = 0; i < size; ++i) {
      uint16_t p = uint16_t(port + i);
      uint16_t hh = io_map[p];
      if (hh && io[hh - 1].w) io[hh - 1].w(p, 1, (v >> (8 * i)) & 0xFF);
    }
  }

  // ------------------------------------------------------------ diagnostics
  std::string regs_text() const {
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
  std::string last_insns_text() const {
    std::string s = "last instructions (linear address: bytes):\n";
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
  void set_report(const std::string& what, uint16_t c, uint32_t ip) {
    report = what + " at " + hex(c, 4) + ":" + hex(ip, 4) + "\n" + regs_text() + last_insns_text();
  }
  void fault(const std::string& what, uint16_t c, uint32_t ip) {
    set_report(what, c, ip);
    if (unwinding == Stop::None) unwinding = Stop::Fault;
  }
  void violation(const std::string& s) {
    ++violation_count;
    if (violations.size() < 256) violations.push_back(s);
  }
  void check_fetch(uint32_t a) {
    uint16_t c = cs();
    uint32_t off = a - (uint32_t(c) << 4);
    if (off > 0xFFFF) violation("code fetch at " + hex(c, 4) + ":" + hex(off, 8) + " is past the 64 KB segment");
  }
  void check_data(bool write, uint32_t a, unsigned size) {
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

  // ------------------------------------------------------------ ROM
  uint16_t alloc_rom(size_t n) {
    if (rom_next + n > DYN_END) throw std::runtime_error("vpc: ROM area full");
    uint16_t off = uint16_t(rom_next);
    rom_next += uint32_t(n);
    return off;
  }
  uint16_t new_trap(uint16_t off, Trap t) {
    traps.push_back(std::move(t));
    trap_at[off] = uint16_t(traps.size());
    ram[ROM_BASE + off] = TRAP_BYTE;
    code_written(ROM_BASE + off, 1);
    return uint16_t(traps.size());
  }

  // ------------------------------------------------------------ stack and dispatch
  void push(uint16_t v) {
    uint32_t sp = (reg(Reg::ESP) - 2) & 0xFFFF;
    set_reg(Reg::ESP, (reg(Reg::ESP) & 0xFFFF0000u) | sp);
    write_n((reg(Reg::SS) << 4) + sp, v, 2);
  }
  uint16_t pop() {
    uint32_t sp = reg(Reg::ESP) & 0xFFFF;
    uint16_t v = uint16_t(read_n((reg(Reg::SS) << 4) + sp, 2));
    set_reg(Reg::ESP, (reg(Reg::ESP) & 0xFFFF0000u) | ((sp + 2) & 0xFFFF));
    return v;
  }
  Far ivt(uint8_t v) const { return Far{uint16_t(read_n(v * 4u + 2, 2)), uint16_t(read_n(v * 4u, 2))}; }

  // Real-mode interrupt entry: push FLAGS, CS, IP; clear IF and TF; load CS:IP from the vector.
  // `at` is the instruction a report names (the INT itself, not its return address).
  bool enter_vector(uint8_t v, uint16_t ret_cs, uint16_t ret_ip, const char* why, int at = -1) {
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

  void clear_in_flight() {
    long off = in_flight_offset();
    if (off < 0) return;
    if (!ctx) uc_context_alloc(uc, &ctx);
    uc_context_save(uc, ctx);
    int32_t none = -1;
    memcpy(reinterpret_cast<uint8_t*>(ctx) + off, &none, 4);
    uc_context_restore(uc, ctx);
  }

  void dispatch_exception() {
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

  // RETF is carried out here in check mode: with a memory read hook present,
  // the emulator loses the new IP of a real-mode RETF.
  bool is_retf(uint32_t a) const {
    if (!is_ram(a) || !is_ram(a + 7)) return false;
    const uint8_t* p = ram + a;
    int k = 0;
    while (k < 4 && is_prefix(p[k])) ++k;
    return p[k] == 0xCB || p[k] == 0xCA;
  }
  void emulate_retf(uint32_t a) {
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

  // ------------------------------------------------------------ services
  void run_trap(uint32_t lin) {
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
  void default_vector(uint8_t v, uint32_t frame) {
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

  // ------------------------------------------------------------ the run loop
  void fire_timers() {
    while (!timers.empty() && timers.begin()->first.first <= now()) {
      auto it = timers.begin();
      auto fn = std::move(it->second);
      timer_at.erase(it->first.second);
      timers.erase(it);
      fn();
    }
  }
  void flush_pending() {
    for (auto& [a, e] : pending_flush) {
      for (uint32_t p = a >> 12; p <= (e - 1) >> 12 && p < exec_pages.size(); ++p) exec_pages[p] = 0;
      uc_ctl_remove_cache(uc, uint64_t(a >> 12) << 12, (uint64_t((e - 1) >> 12) + 1) << 12);
    }
    pending_flush.clear();
  }
  bool take_request(Stop& out) {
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
  bool halt_wait() {
    uint64_t start = now();
    halt_cut = false;
    while (!pic_out && !woken) {
      uint64_t due = next_due();
      // A timer may already be due: the HLT itself took the clock up to 10 ns past it.
      if (due == UINT64_MAX || (due > start && due - start > HALT_LIMIT_NS)) return false;
      skip_to(due);
      fire_timers();
      if (unwinding != Stop::None || (requested != Stop::None && (depth == 0 || requested != Stop::Requested))) {
        halt_cut = !pic_out && !woken;
        break;
      }
    }
    woken = false;
    return true;
  }

  Stop loop() {
    for (;;) {
      Stop s;
      if (take_request(s)) return s;
      fire_timers();
      if (!pending_flush.empty()) flush_pending();
      if (take_request(s)) return s;
      if (halt_cut) {
        // Resuming a halted processor: an interrupt or a wake-up that came
        // meanwhile ends the halt, as it would have in the wait.
        halt_cut = false;
        if (pic_out || woken) set_reg(Reg::EIP, halt_next_ip);
      }
      attn = false;
      woken = false;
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
};

// ============================================================== Machine

Machine::Machine(const Options& opt) : impl_(std::make_unique<Impl>(*this, opt)) {
  Impl& d = *impl_;
  if (d.opt.ns_per_insn == 0) d.opt.ns_per_insn = 1;
  d.ram_bytes = 0x100000 + size_t(opt.ext_mem_kb) * 1024;
  d.ram_bytes = (d.ram_bytes + 0xFFF) & ~size_t(0xFFF);
  void* p = mmap(nullptr, d.ram_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("vpc: cannot allocate guest memory");
  d.ram = static_cast<uint8_t*>(p);
  d.exec_pages.assign((d.ram_bytes >> 12) + 1, 0);
  d.io_map.assign(0x10000, 0);
  for (auto& x : d.vga_page) x = -1;
  d.budget_limit = opt.insn_budget;

  if (uc_open(UC_ARCH_X86, UC_MODE_16, &d.uc) != UC_ERR_OK) throw std::runtime_error("vpc: uc_open failed");
  uc_mem_map_ptr(d.uc, 0, VGA_BASE, UC_PROT_ALL, d.ram);
  uc_mem_map_ptr(d.uc, VGA_BASE + VGA_SIZE, d.ram_bytes - (VGA_BASE + VGA_SIZE), UC_PROT_ALL,
                 d.ram + VGA_BASE + VGA_SIZE);
  uc_mmio_map(d.uc, VGA_BASE, VGA_SIZE, &Impl::vga_read, &d, &Impl::vga_write, &d);

  uc_hook_add(d.uc, &d.h_code, UC_HOOK_CODE, (void*)&Impl::code_hook, &d, 1, 0);
  uc_hook_add(d.uc, &d.h_intr, UC_HOOK_INTR, (void*)&Impl::intr_hook, &d, 1, 0);
  uc_hook_add(d.uc, &d.h_inval, UC_HOOK_INSN_INVALID, (void*)&Impl::invalid_hook, &d, 1, 0);
  uc_hook_add(d.uc, &d.h_in, UC_HOOK_INSN, (void*)&Impl::in_hook, &d, 1, 0, UC_X86_INS_IN);
  uc_hook_add(d.uc, &d.h_out, UC_HOOK_INSN, (void*)&Impl::out_hook, &d, 1, 0, UC_X86_INS_OUT);
  if (opt.check_mode)
    uc_hook_add(d.uc, &d.h_check, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void*)&Impl::check_hook, &d, 1, 0);

  // ROM: vector stubs (trap, IRET), the host return trap, reset vector, date, model.
  uint8_t* rom = d.ram + ROM_BASE;
  memset(rom, 0xCF, 0x10000);
  for (int v = 0; v < 256; ++v) {
    uint16_t off = uint16_t(STUB_BASE + 2 * v);
    d.vec_trap[v] = d.new_trap(off, Trap{TrapKind::Vector, uint8_t(v), 0, nullptr});
    rom[off + 1] = 0xCF;
  }
  d.new_trap(RET_TRAP, Trap{TrapKind::Return, 0, 0, nullptr});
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
  if (impl_->uc) uc_close(impl_->uc);
  if (impl_->ram) munmap(impl_->ram, impl_->ram_bytes);
}

// ---- memory
uint8_t Machine::rd8(uint32_t a) const { return uint8_t(impl_->read_n(a, 1)); }
uint16_t Machine::rd16(uint32_t a) const { return uint16_t(impl_->read_n(a, 2)); }
uint32_t Machine::rd32(uint32_t a) const { return impl_->read_n(a, 4); }
void Machine::wr8(uint32_t a, uint8_t v) { impl_->write_n(a, v, 1); }
void Machine::wr16(uint32_t a, uint16_t v) { impl_->write_n(a, v, 2); }
void Machine::wr32(uint32_t a, uint32_t v) { impl_->write_n(a, v, 4); }
void Machine::read(uint32_t a, void* dst, size_t n) const {
  Impl& d = *impl_;
  auto* o = static_cast<uint8_t*>(dst);
  if (n && d.is_ram(a) && d.is_ram(uint32_t(a + n - 1)) && !(a < VGA_BASE && a + n > VGA_BASE)) {
    memcpy(o, d.ram + a, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) o[i] = uint8_t(d.read_n(uint32_t(a + i), 1));
}
void Machine::write(uint32_t a, const void* src, size_t n) {
  Impl& d = *impl_;
  auto* s = static_cast<const uint8_t*>(src);
  if (n && d.is_ram(a) && d.is_ram(uint32_t(a + n - 1)) && !(a < VGA_BASE && a + n > VGA_BASE)) {
    memcpy(d.ram + a, s, n);
    d.code_written(a, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) d.write_n(uint32_t(a + i), s[i], 1);
}
std::string Machine::read_asciiz(uint32_t a, size_t max) const {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    char c = char(rd8(uint32_t(a + i)));
    if (!c) break;
    s += c;
  }
  return s;
}
uint8_t* Machine::host_ptr(uint32_t a) { return impl_->is_ram(a) ? impl_->ram + a : nullptr; }
uint32_t Machine::mem_size() const { return uint32_t(impl_->ram_bytes); }

// ---- registers
uint32_t Machine::get(Reg r) const { return impl_->reg(r); }
void Machine::set(Reg r, uint32_t v) {
  if (r == Reg::CS || r == Reg::EIP) impl_->halt_cut = false;  // the host moved the processor on
  impl_->set_reg(r, v);
}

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

void Machine::push16(uint16_t v) { impl_->push(v); }
uint16_t Machine::pop16() { return impl_->pop(); }

// ---- ports and mmio
void Machine::on_io(uint16_t first, uint16_t last, IoRead r, IoWrite w) {
  Impl& d = *impl_;
  d.io.push_back({first, last, std::move(r), std::move(w)});
  for (uint32_t p = first; p <= last; ++p) d.io_map[p] = uint16_t(d.io.size());
}
void Machine::on_mmio(uint32_t base, uint32_t size, MmioRead r, MmioWrite w) {
  Impl& d = *impl_;
  if ((base | size) & 0xFFF) throw std::invalid_argument("vpc: on_mmio needs 4 KB alignment");
  d.mmio.push_back({base, size, std::move(r), std::move(w)});
  if (base >= VGA_BASE && base + size <= VGA_BASE + VGA_SIZE) {
    for (uint32_t a = base; a < base + size; a += 0x1000) d.vga_page[(a - VGA_BASE) >> 12] = int16_t(d.mmio.size() - 1);
    return;
  }
  if (base < d.ram_bytes) throw std::invalid_argument("vpc: on_mmio over guest RAM");
  MmioRegion* reg = &d.mmio.back();
  if (uc_mmio_map(d.uc, base, size, &Impl::region_read, reg, &Impl::region_write, reg) != UC_ERR_OK)
    throw std::runtime_error("vpc: uc_mmio_map failed");
}
uint32_t Machine::io_read(uint16_t port, unsigned size) { return impl_->port_in(port, size); }
void Machine::io_write(uint16_t port, unsigned size, uint32_t v) { impl_->port_out(port, size, v); }

// ---- ROM traps and vectors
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
void Machine::idle() { impl_->skip_to(impl_->next_due()); }
void Machine::idle_until(uint64_t ns) { impl_->skip_to(std::min(ns, impl_->next_due())); }
uint64_t Machine::next_event_ns() const { return impl_->next_due(); }
void Machine::wake() {
  impl_->woken = true;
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

// ---- diagnostics
std::string Machine::fault_report() const { return impl_->report; }
const std::vector<std::string>& Machine::check_violations() const { return impl_->violations; }
int Machine::add_counter(uint32_t b, uint32_t e) {
  impl_->counters.push_back({b, e, 0});
  return int(impl_->counters.size() - 1);
}
uint64_t Machine::counter(int id) const { return impl_->counters.at(size_t(id)).n; }
size_t Machine::host_bytes() const {
  const Impl& d = *impl_;
  // Guest RAM counts by the pages the host actually holds.
  long pg = sysconf(_SC_PAGESIZE);
  size_t pages = (d.ram_bytes + pg - 1) / pg;
  std::vector<unsigned char> v(pages);
  size_t resident = 0;
  if (mincore(d.ram, d.ram_bytes, v.data()) == 0)
    for (auto b : v) resident += b & 1;
  return resident * size_t(pg) + emulator_overhead_bytes() + sizeof(Impl) + d.io_map.size() * 2 +
         d.exec_pages.size() + d.traps.size() * sizeof(Trap);
}
const std::string& Machine::debug_console() const { return impl_->console; }
int Machine::debug_exit_code() const { return impl_->exit_code; }

}  // namespace vpc
