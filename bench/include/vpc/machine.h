// The virtual PC's processor, memory, ports, interrupt controllers, timer and
// virtual clock. BIOS, DOS and device models plug into a Machine through the
// hooks declared here; see pc.h for the assembled PC.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vpc {

enum class Reg { EAX, EBX, ECX, EDX, ESI, EDI, EBP, ESP, EIP, EFLAGS, CS, DS, ES, SS, FS, GS };

struct Far {
  uint16_t seg = 0, off = 0;
  uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
  bool operator==(const Far&) const = default;
};
inline uint32_t linear(uint16_t seg, uint32_t off) { return (uint32_t(seg) << 4) + off; }

namespace flag {
constexpr uint32_t CF = 1u << 0, PF = 1u << 2, AF = 1u << 4, ZF = 1u << 6, SF = 1u << 7,
                   TF = 1u << 8, IF = 1u << 9, DF = 1u << 10, OF = 1u << 11;
}

// Why run() returned.
enum class Stop {
  None,
  Exited,     // a service asked to stop (for example the DOS stand-in after the last program ended)
  Budget,     // the instruction budget ran out (a runaway guest)
  Fault,      // a guest fault with no handler; fault_report() says what and where
  Reboot,     // a jump to FFFF:0000, or a reset request
  Halted,     // HLT with interrupts disabled and nothing pending: the guest can never go on
  Returned,   // call_far()/call_int() of the host returned (internal to nested runs)
  Requested,  // request_stop() from a device or a test
};

class Pic;   // the two 8259s
class Pit;   // the 8254 and port 61h

// A service is host code reached from the guest through a trap in the ROM
// area. It runs outside the emulator loop, so it may read and write any
// register or memory and may itself run guest code (call_far, call_int).
using Service = std::function<void()>;
using IoRead = std::function<uint32_t(uint16_t port, unsigned size)>;            // size 1, 2 or 4
using IoWrite = std::function<void(uint16_t port, unsigned size, uint32_t value)>;
using MmioRead = std::function<uint32_t(uint32_t linear, unsigned size)>;
using MmioWrite = std::function<void(uint32_t linear, unsigned size, uint32_t value)>;

class Machine {
 public:
  struct Options {
    uint32_t ext_mem_kb = 15 * 1024;    // extended memory above 1 MB
    uint32_t ns_per_insn = 10;          // virtual time one guest instruction costs
    uint64_t insn_budget = 4'000'000'000ull;  // run() stops with Stop::Budget past this
    bool check_mode = false;            // report 64 KB segment overruns and ESP high halves
    uint32_t port_ns = 1000;            // virtual cost of one port access (an ISA bus cycle)
    uint32_t service_ns = 2000;         // virtual cost of entering a ROM service
    // The processor has a time-stamp counter: CPUID function 1 sets EDX bit
    // 4 and RDTSC runs. Without it the bit is clear and RDTSC is an invalid
    // opcode (INT 6).
    bool tsc = true;
  };
  explicit Machine(const Options& opt);
  Machine() : Machine(Options{}) {}
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- memory (linear addresses; A20 is always on) ----
  uint8_t rd8(uint32_t a) const;
  uint16_t rd16(uint32_t a) const;
  uint32_t rd32(uint32_t a) const;
  void wr8(uint32_t a, uint8_t v);
  void wr16(uint32_t a, uint16_t v);
  void wr32(uint32_t a, uint32_t v);
  void read(uint32_t a, void* dst, size_t n) const;
  void write(uint32_t a, const void* src, size_t n);  // also drops translated code there
  std::string read_asciiz(uint32_t a, size_t max = 256) const;
  uint8_t* host_ptr(uint32_t a);  // direct view of guest RAM (conventional, HMA, extended)
  uint32_t mem_size() const;      // bytes of RAM from linear 0

  // ---- registers ----
  uint32_t get(Reg r) const;
  void set(Reg r, uint32_t v);
  uint16_t ax() const { return uint16_t(get(Reg::EAX)); }
  uint16_t bx() const { return uint16_t(get(Reg::EBX)); }
  uint16_t cx() const { return uint16_t(get(Reg::ECX)); }
  uint16_t dx() const { return uint16_t(get(Reg::EDX)); }
  uint8_t al() const { return uint8_t(get(Reg::EAX)); }
  uint8_t ah() const { return uint8_t(get(Reg::EAX) >> 8); }
  uint8_t bl() const { return uint8_t(get(Reg::EBX)); }
  uint8_t bh() const { return uint8_t(get(Reg::EBX) >> 8); }
  uint8_t cl() const { return uint8_t(get(Reg::ECX)); }
  uint8_t ch() const { return uint8_t(get(Reg::ECX) >> 8); }
  uint8_t dl() const { return uint8_t(get(Reg::EDX)); }
  uint8_t dh() const { return uint8_t(get(Reg::EDX) >> 8); }
  void set16(Reg r, uint16_t v) { set(r, (get(r) & 0xFFFF0000u) | v); }
  void set_lo(Reg r, uint8_t v) { set(r, (get(r) & 0xFFFFFF00u) | v); }
  void set_hi(Reg r, uint8_t v) { set(r, (get(r) & 0xFFFF00FFu) | (uint32_t(v) << 8)); }
  void set_ax(uint16_t v) { set16(Reg::EAX, v); }
  void set_bx(uint16_t v) { set16(Reg::EBX, v); }
  void set_cx(uint16_t v) { set16(Reg::ECX, v); }
  void set_dx(uint16_t v) { set16(Reg::EDX, v); }
  void set_al(uint8_t v) { set_lo(Reg::EAX, v); }
  void set_ah(uint8_t v) { set_hi(Reg::EAX, v); }

  // Inside a service entered through an INT (whose ROM stub returns with
  // IRET): change flags in the FLAGS image the INT pushed, so that the caller
  // sees them. Outside such a service they change FLAGS directly.
  void set_return_flag(uint32_t mask, bool on);
  void set_cf(bool on) { set_return_flag(flag::CF, on); }
  void set_zf(bool on) { set_return_flag(flag::ZF, on); }
  // The caller's FLAGS: inside such a service the image the INT pushed,
  // outside one FLAGS as they are (a far call leaves them as the caller had them).
  uint16_t caller_flags() const;

  // Guest stack helpers (SS:SP, 16-bit pushes).
  void push16(uint16_t v);
  uint16_t pop16();

  // ---- ports and memory-mapped devices ----
  void on_io(uint16_t first, uint16_t last, IoRead r, IoWrite w);
  void on_mmio(uint32_t base, uint32_t size, MmioRead r, MmioWrite w);  // base, size 4 KB aligned
  uint32_t io_read(uint16_t port, unsigned size);   // as the guest would see it
  void io_write(uint16_t port, unsigned size, uint32_t v);

  // ---- ROM traps and vectors ----
  // Every vector starts out pointing at a ROM stub that runs its service and
  // returns with IRET; a vector without a service is a null vector
  // (reaching it is a fault for exceptions and an IRET for the rest).
  void set_service(uint8_t vec, Service s);
  Far rom_vector(uint8_t vec) const;                     // the vector's power-on value
  Far add_iret_entry(Service s);                          // stub: service, IRET
  Far add_far_entry(Service s, uint16_t pop_bytes = 0);   // stub: service, RETF pop_bytes
  // Building blocks for stubs that mix guest code and host services:
  // rom_code places guest code in the ROM area; trap_point makes a one-byte
  // trap there whose service runs when the guest reaches it, after which the
  // guest continues with the next byte unless the service set CS:IP itself.
  Far rom_code(const void* bytes, size_t n);
  Far trap_point(Service s);
  Far vector(uint8_t vec) const;                          // current IVT entry
  void set_vector(uint8_t vec, Far f);
  bool in_rom_service() const;                            // a service is running now
  uint8_t current_vector() const;                         // the INT that entered the running service

  // ---- host-initiated guest calls (from a service or a test) ----
  // Run guest code as a far call (or as an INT with FLAGS pushed) and return
  // when it returns to the host. Registers are whatever the caller set.
  // Returns Stop::Returned, or the reason the guest stopped instead; in that
  // case the enclosing run() returns the same reason once the service
  // returns (a nested call that was cut short is not resumed). A
  // request_stop(Stop::Requested) made during a nested call takes effect
  // when the nesting is back at run() level. Not from port or mmio handlers:
  // those run inside the emulator.
  Stop call_far(Far target);
  Stop call_int(uint8_t vec);

  // ---- interrupts ----
  Pic& pic();
  Pit& pit();
  void raise_irq(unsigned line);  // 0..15, edge (and level while held)
  void lower_irq(unsigned line);

  // ---- virtual time ----
  uint64_t now_ns() const;
  uint64_t insns() const;                  // instructions executed since power-on
  using TimerId = uint64_t;
  TimerId add_timer(uint64_t at_ns, std::function<void()> fn);
  void cancel_timer(TimerId id);
  void charge_ns(uint64_t ns);             // fixed cost of a port access or service
  // The guest is idle-polling: skip to the next event. An interrupt already
  // waiting to be taken ends the idle at once, so that no time runs on past
  // it (another event on its line would be lost).
  void idle();
  void idle_until(uint64_t ns);            // skip virtual time to ns, or to the next event if earlier
  uint64_t next_event_ns() const;          // when the next timer fires (UINT64_MAX: none)

  // ---- running ----
  void jump(Far target);                   // set CS:IP
  Stop run();                              // until a stop; resumable (not from inside a service)
  void request_stop(Stop why = Stop::Requested);  // from a service or device: run() returns this
  uint64_t budget_left() const;
  void set_budget(uint64_t insns);

  // ---- diagnostics ----
  // After Stop::Fault (and Reboot, Halted, Budget): what happened, CS:IP,
  // registers and the last instructions executed.
  std::string fault_report() const;
  const std::vector<std::string>& check_violations() const;  // check mode findings
  int add_counter(uint32_t lin_begin, uint32_t lin_end);      // instructions executed in [begin,end)
  uint64_t counter(int id) const;
  // Host memory this machine holds: resident guest RAM, the emulator's own
  // state (measured once per process) and the core's tables. An estimate:
  // the emulator's translation cache grows with the code run.
  size_t host_bytes() const;

  // Debug ports shared with QEMU: bytes written to port E9h collect here;
  // a write of V to port F4h stops the run with Stop::Exited and exit code V.
  const std::string& debug_console() const;
  int debug_exit_code() const;             // -1 until port F4h is written

  // The emulator engine (for the few components that need it directly),
  // declared in bench/core/machine_impl.h.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  Stop call_guest(const std::function<bool()>& enter);  // call_far and call_int
};

// Two 8259s, master at 20h/21h (vectors 08h-0Fh), slave at A0h/A1h (70h-77h),
// cascaded on IRQ 2, with the ELCR at 4D0h/4D1h.
class Pic {
 public:
  virtual ~Pic() = default;
  virtual void raise(unsigned line) = 0;
  virtual void lower(unsigned line) = 0;
  virtual bool pending() const = 0;          // an unmasked request not yet in service
  virtual int acknowledge() = 0;             // vector to deliver, -1 for none
  virtual uint16_t imr() const = 0;
  virtual uint16_t isr() const = 0;
  virtual uint16_t irr() const = 0;
  virtual void set_level_triggered(unsigned line, bool level) = 0;
};

// The 8254 (ports 40h-43h, input clock 1,193,182 Hz) and port 61h (speaker
// gate and data, refresh toggle in bit 4 about every 15 us).
class Pit {
 public:
  virtual ~Pit() = default;
  virtual uint64_t channel0_period_ns() const = 0;
  virtual bool speaker_on() const = 0;
};

}  // namespace vpc
