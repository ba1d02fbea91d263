// The machine core's engine, shared by the files of bench/core: Machine::Impl
// holds the emulator, guest RAM, the ROM traps and the state of the run loop.
// Only bench/core includes this; everyone else uses vpc/machine.h.
//
// How a run works: one global code hook counts every guest instruction, keeps
// the last 32 addresses and decides when the emulator must stop (a ROM trap is
// reached, an interrupt can be taken, a timer is due, the budget is spent, the
// reset vector is reached). The hook only records and calls uc_emu_stop();
// the run loop (run_loop.cpp) then does the work outside the emulator (runs
// the service, dispatches the interrupt through the vector table, fires
// timers) and restarts. Services may therefore run guest code themselves:
// call_far() and call_int() are nested run loops that end when the guest
// returns into a ROM return trap at the expected stack depth.
//
// Virtual time: now = instructions * ns_per_insn + charged + skipped. Port
// accesses and services charge a fixed cost; idle polling skips to the next
// timer event. Nothing depends on host time, so two identical runs give
// identical instruction counts and times.
//
// Where each concern lives:
//   machine.cpp   construction, registers, virtual time, diagnostics
//   memory.cpp    guest RAM, memory-mapped devices, dropping stale translations
//   run_loop.cpp  the code hook, the run loop, HLT, timers, nested guest calls
//   idle.cpp      idle detection (short polling loops that cannot progress)
//   check.cpp     check mode (segment overruns, RETF carried out by the host)
//   traps.cpp     ROM traps, services, vectors and interrupt/exception entry
//   ports.cpp     port I/O
#pragma once
#include <unicorn/unicorn.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core_internal.h"
#include "vpc/machine.h"

namespace vpc {
namespace core {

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

// Why the code hook stopped the emulator.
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

inline bool is_prefix(uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: return true;
    default: return false;
  }
}

// The emulator's register id.
inline int uc_reg(Reg r) {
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

std::string hex(uint64_t v, int w);  // upper-case hex, w digits at least

}  // namespace core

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
  uint32_t last_exec = core::NONE;  // linear address of the previous instruction executed
  std::vector<uint8_t> exec_pages;  // 4 KB pages that hold translated code
  core::HookStop hook_stop = core::HookStop::None;
  uint32_t stop_addr = 0;
  bool in_emu = false;
  bool attn = false;   // something outside the hook wants the run loop
  bool pic_out = false;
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
  std::deque<core::Trap> traps;
  uint16_t vec_trap[256] = {};
  uint32_t rom_next = core::DYN_BEGIN;
  std::vector<core::ServiceCtx> svc;
  std::vector<core::Waiter> waiters;
  int depth = 0;
  Stop unwinding = Stop::None;  // a nested run ended: every level returns this
  Stop requested = Stop::None;
  std::string report;
  std::vector<std::string> violations;
  uint64_t violation_count = 0;

  std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> timers;
  std::unordered_map<uint64_t, uint64_t> timer_at;
  uint64_t timer_seq = 0;

  std::deque<core::IoRange> io;
  std::vector<uint16_t> io_map;  // port -> index + 1 into io
  std::deque<core::MmioRegion> mmio;
  int16_t vga_page[core::VGA_SIZE >> 12];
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

  uc_hook h_code = 0, h_intr = 0, h_in = 0, h_out = 0, h_inval = 0, h_check = 0, h_cpuid = 0;

  Impl(Machine& mm, const Options& o) : m(mm), opt(o) {}

  // ------------------------------------------------------------ registers
  uint32_t reg(Reg r) const {
    uint32_t v = 0;
    uc_reg_read(uc, core::uc_reg(r), &v);
    if (r >= Reg::CS) v &= 0xFFFF;
    return v;
  }
  void set_reg(Reg r, uint32_t v) { uc_reg_write(uc, core::uc_reg(r), &v); }
  uint16_t cs() const { return uint16_t(reg(Reg::CS)); }

  // ------------------------------------------------------------ time
  uint64_t now() const { return insns * opt.ns_per_insn + extra_ns; }
  uint64_t next_due() const { return timers.empty() ? UINT64_MAX : timers.begin()->first.first; }
  void recompute_stop_at();  // where the hook next takes its slow path (run_loop.cpp)
  void poke() { stop_at = 0; }  // make the hook look at the machine at the next instruction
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

  // ------------------------------------------------------------ memory (memory.cpp)
  bool is_ram(uint32_t a) const {
    return a < core::VGA_BASE || (a >= core::VGA_BASE + core::VGA_SIZE && a < ram_bytes);
  }
  const core::MmioRegion* mmio_at(uint32_t a) const;
  uint32_t read_n(uint32_t a, unsigned size) const;
  void write_n(uint32_t a, uint32_t v, unsigned size);
  void code_written(uint32_t a, size_t n);  // drops translations of code that changed
  static uint64_t vga_read(uc_engine*, uint64_t off, unsigned size, void* user);
  static void vga_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user);
  static uint64_t region_read(uc_engine*, uint64_t off, unsigned size, void* user);
  static void region_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* user);

  // ------------------------------------------------------------ the hooks and the run loop (run_loop.cpp)
  bool shadowed() const;  // the previous instruction holds off interrupts (STI, POP SS, MOV SS)
  bool stop_now(uint32_t a, core::HookStop why);
  bool slow(uint32_t a);  // true when the hook stopped the emulator before instruction `a`
  bool decide(uint32_t a);
  static void code_hook(uc_engine*, uint64_t address, uint32_t, void* user);
  static void intr_hook(uc_engine* uc, uint32_t intno, void* user);
  static bool invalid_hook(uc_engine* uc, void* user);
  static int cpuid_hook(uc_engine* uc, void* user);
  bool rdtsc_at(uint32_t a) const;
  void fire_timers();
  void flush_pending();
  bool take_request(Stop& out);
  bool halt_wait();
  Stop loop();

  // ------------------------------------------------------------ idle detection (idle.cpp)
  void read_poll_regs(uint32_t* out) const;
  bool poll_check(uint32_t a, uint64_t n);  // true when the guest is idle and time was moved on

  // ------------------------------------------------------------ check mode (check.cpp)
  static void check_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user);
  void violation(const std::string& s);
  void check_fetch(uint32_t a);
  void check_data(bool write, uint32_t a, unsigned size);
  bool is_retf(uint32_t a) const;
  void emulate_retf(uint32_t a);

  // ------------------------------------------------------------ ports (ports.cpp)
  uint32_t port_in(uint16_t port, unsigned size);
  void port_out(uint16_t port, unsigned size, uint32_t v);
  static uint32_t in_hook(uc_engine*, uint32_t port, int size, void* user);
  static void out_hook(uc_engine*, uint32_t port, int size, uint32_t value, void* user);

  // ------------------------------------------------------------ diagnostics (machine.cpp)
  std::string regs_text() const;
  std::string last_insns_text() const;
  void set_report(const std::string& what, uint16_t c, uint32_t ip);
  void fault(const std::string& what, uint16_t c, uint32_t ip);

  // ------------------------------------------------------------ ROM, stack and dispatch (traps.cpp)
  uint16_t alloc_rom(size_t n);
  uint16_t new_trap(uint16_t off, core::Trap t);
  void push(uint16_t v);
  uint16_t pop();
  Far ivt(uint8_t v) const { return Far{uint16_t(read_n(v * 4u + 2, 2)), uint16_t(read_n(v * 4u, 2))}; }
  bool enter_vector(uint8_t v, uint16_t ret_cs, uint16_t ret_ip, const char* why, int at = -1);
  void clear_in_flight();
  void dispatch_exception();
  void run_trap(uint32_t lin);
  void default_vector(uint8_t v, uint32_t frame);
};

}  // namespace vpc
