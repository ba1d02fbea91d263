// Internals of the DOS stand-in, shared by its source files.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "vpc/dos.h"

namespace vpc {

// Offsets in DOS's data segment.
namespace dosmem {
constexpr uint16_t kSeg = 0x0060;          // DOS data at linear 600h
constexpr uint16_t kDevCode = 0x0010;      // built-in devices: JMP FAR to their ROM entries, 10 bytes each
constexpr uint16_t kFirstMcbWord = 0x0060; // List of Lists - 2
constexpr uint16_t kLol = 0x0062;          // List of Lists (NUL device header at +22h)
constexpr uint16_t kDevHeaders = 0x00E0;   // CON, AUX, PRN, CLOCK$ headers, 12h bytes each
constexpr uint16_t kSft = 0x0800;          // SFT: next (far), count, then entries of 3Bh bytes (after the SDA)
constexpr uint16_t kSftEntry = 0x3B;
constexpr uint16_t kCdsEntry = 0x58;
constexpr unsigned kRequestSlots = 8;      // device requests may nest (a driver's INIT opening another)
constexpr uint16_t kRequestSlot = 0x20;
constexpr uint16_t kCmdLineSize = 0x100;
constexpr uint16_t kStackSize = 0x800;
}  // namespace dosmem

// The built-in character devices, in chain order after NUL.
enum class Builtin { Nul, Con, Aux, Prn, Clock, Count };

struct SftEntry {
  enum Kind { Free, Con, Nul, Aux, Prn, Clock, Device, File, Remote };
  int refs = 0;
  Kind kind = Free;
  Far dev;             // device header (devices)
  int fd = -1;         // host file (files)
  uint32_t pos = 0;
  uint8_t mode = 0;    // open mode: access in bits 0-2, bit 7 not inherited
  uint16_t info = 0;   // device information word (INT 21h AX=4400h)
  uint8_t attr = 0;
  std::string name11;  // FCB-style name
  std::string host;
  uint16_t psp = 0;
  bool device() const { return kind != File && kind != Remote; }
};

struct Dos::Impl {
  explicit Impl(Dos& d);
  ~Impl();
  Dos& d;
  Machine& m;
  ConfigSys config;

  // ---- layout (offsets in dosmem::kSeg) ----
  unsigned nfiles = 40, ndrives = 5;
  uint16_t cds = 0, requests = 0, cmdline = 0, stack_top = 0;
  uint16_t sysinit_psp = 0;  // DOS's own PSP, current while CONFIG.SYS runs
  uint16_t first_mcb = 0;
  std::array<Far, size_t(Builtin::Count)> builtin_hdr{};
  std::array<Far, size_t(Builtin::Count)> builtin_req{};

  Far return_trap;           // INT 22h of the shell: a program has ended
  Far task_trap;             // runs `task` as a service (host work that calls guest code)
  std::function<void()> task;
  Stop run_task(std::function<void()> fn);
  std::vector<SftEntry> sft; // fixed size: nested services keep references valid
  int redirect_sft = -1;       // standard output's file (Options::stdout_file)
  int stdin_sft = -1;          // standard input's file (Options::stdin_file)
  uint8_t stdin_last = 0;      // the byte the character functions read last from a file
  bool stdout_ok = true, stdin_ok = true;
  std::vector<std::string> warnings;

  uint16_t top_psp = 0;      // the program load() started
  Far dta;
  uint8_t strategy = 0;
  bool umb_linked = false;  // the upper-memory link (AX=5803h)
  // The chain that holds the block at data segment `seg`.
  McbChain& chain_of(uint16_t seg);
  bool break_flag = false;
  uint8_t next_drive = 3;    // first drive a block driver gets (D:)
  int dos_stack_users = 0;
  unsigned request_depth = 0;
  bool stopped = false;      // a nested guest run stopped; unwind
  Stop last_stop = Stop::Returned;  // why
  int pending_scan = -1;     // second half of an extended key
  std::string line;          // cooked console input not yet read
  size_t line_pos = 0;
  std::vector<std::vector<std::string>> find_dirs;  // directories of 4Eh searches

  struct Regs {
    std::array<uint32_t, 16> r;
  };
  // A parent waiting in INT 21h AX=4B00h/4B01h for its child: what it gets
  // back when the child ends.
  struct ExecFrame {
    uint16_t child = 0, parent = 0;
    Regs regs;          // the parent's registers at its INT 21h
    uint16_t flags = 0; // the FLAGS its INT pushed
    Far dta;
  };
  std::vector<ExecFrame> execs;
  bool break_hit = false;     // a Ctrl-C was seen: the call is abandoned for INT 23h
  bool break_key = false;     // Ctrl+Break was pressed (INT 1Bh)
  Far break_stub;             // guest code that calls INT 23h and reports how it returned
  int break_answer = 0;       // while INT 23h runs for DOS: -1, then 1 continue, 2 end the program
  uint16_t break_sp = 0;      // SP in the stub before its INT 23h

  // ---- guest helpers ----
  Regs save() const;
  void restore(const Regs& s);
  bool guest_ok(Stop st);  // false (and the machine asked to stop) unless the call returned
  uint32_t lin(Reg seg, Reg off) const { return linear(uint16_t(m.get(seg)), uint16_t(m.get(off))); }
  std::string asciiz(Reg seg, Reg off, size_t max = 128) const { return m.read_asciiz(lin(seg, off), max); }
  void fail(uint16_t err);  // CF=1, AX=err
  void ok();                // CF=0
  void unknown(uint8_t vec);

  // ---- setup (dos.cpp; creating processes: process.cpp) ----
  void layout();
  void install_devices();
  void write_lol();
  void write_cds();
  void build_psp(uint16_t psp, uint16_t mem_top, uint16_t parent, uint16_t env, Far terminate,
                 const std::string& args, const std::array<uint8_t, 20>* jft);
  uint16_t make_env(const std::string& strings, const std::string& program, uint16_t owner);
  std::string env_strings(uint16_t env_seg) const;
  void create_shell();
  uint16_t create_process(const ProgramImage& img, const std::string& dos_path, uint16_t parent,
                          const std::string& strings, const std::string& args, PlacedProgram& placed,
                          uint16_t& psp, std::string& message);
  void enter_program(const PlacedProgram& placed, uint16_t psp);

  // ---- the INT 21h entry and its table of functions (int21.cpp) ----
  void int21();
  void dispatch21();

  // ---- programs and processes (exec.cpp, process.cpp) ----
  void exec();                // INT 21h AH=4Bh (exec.cpp)
  bool exec_return(uint16_t psp);
  // Ctrl-C and critical errors (exec.cpp).
  bool check_break();         // a waiting Ctrl-C or Ctrl+Break is taken: true, break_hit set
  bool ctrl_c(const Regs& at_entry);  // runs INT 23h; true: restart the call, false: it ended
  Far make_break_stub();
  // A drive this DOS cannot read (A:, B:): asks INT 24h. Returns 0 when the
  // call is to go on as done (ignore), else the error to fail it with; an
  // abort ends the program (break_hit is left clear, `aborted` set).
  uint16_t critical_error(uint8_t drive, bool write, uint8_t allowed);
  bool aborted = false;
  int path_drive(const std::string& path) const;  // 0 A:, 1 B:, ... of a path naming a drive, else -1
  void int20();
  void terminate(uint8_t code, uint8_t type, int keep_paras);
  void end_process(uint16_t psp, bool keep, int keep_paras);
  void end_program();         // INT 21h AH=00h
  void keep_program();        // AH=31h
  void exit_program();        // AH=4Ch
  void exit_code();           // AH=4Dh
  void set_psp();             // AH=50h
  void get_psp();             // AH=51h, AH=62h

  // ---- memory (memory.cpp, over the chain of mcb.cpp) ----
  void allocate();            // AH=48h
  void release();             // AH=49h
  void resize();              // AH=4Ah
  void alloc_strategy();      // AH=58h

  // ---- DOS and the machine (system.cpp) ----
  void select_drive();        // AH=0Eh
  void current_drive();       // AH=19h
  void set_dta();             // AH=1Ah
  void set_vector();          // AH=25h
  void date();                // AH=2Ah
  void time();                // AH=2Ch
  void get_dta();             // AH=2Fh
  void version();             // AH=30h
  void break_state();         // AH=33h
  void get_vector();          // AH=35h
  void list_of_lists();       // AH=52h

  // ---- console and keyboard (io.cpp) ----
  bool key_wait(uint16_t& key);
  int key_peek();  // -1: none
  bool getc(uint8_t& c, bool echo);
  bool char_ready();
  // Handle 0 of the current process when it is a file (input redirected):
  // its SFT index, else -1.
  int stdin_file_sft() const;
  bool stdin_file_byte(int sft_index, uint8_t& c);  // false at its end
  bool read_line(std::string& out, size_t max, bool echo_lf);
  void console_out(std::string_view s);
  void teletype(uint8_t c);
  void stdout_write(std::string_view s);  // through handle 1 of the current PSP
  void builtin_request(Builtin which);
  void read_key_echo();       // INT 21h AH=01h
  void write_char();          // AH=02h
  void direct_console();      // AH=06h
  void read_key();            // AH=07h, AH=08h
  void write_string();        // AH=09h
  void read_buffered();       // AH=0Ah
  void input_status();        // AH=0Bh
  void flush_then_read();     // AH=0Ch

  // ---- handles and files (files.cpp) ----
  Far jft_ptr(uint16_t psp) const;
  int jft_size(uint16_t psp) const;
  int handle_sft(uint16_t handle) const;  // -1 if not open
  int alloc_sft() const;
  int alloc_handle() const;
  void sync_sft(int i);
  void close_sft(int i);
  void close_handles(uint16_t psp);
  Far device_for(std::string_view path) const;
  uint16_t open_device(Far hdr, uint8_t mode, int& sft_out);
  uint16_t device_request(Far hdr, std::vector<uint8_t>& req);
  uint16_t device_io(Far hdr, uint8_t cmd, uint32_t buf, uint16_t& count);
  uint16_t read_handle(uint16_t h, uint32_t buf, uint16_t& count);
  uint16_t write_handle(uint16_t h, uint32_t buf, uint16_t& count, std::string_view data);
  void create_or_open(bool create);
  void create() { create_or_open(true); }   // INT 21h AH=3Ch
  void open() { create_or_open(false); }    // AH=3Dh
  void close();
  void read();
  void write();
  void seek();
  void remove();
  void attributes();
  void rename();
  void find(bool first);
  void find_first() { find(true); }         // AH=4Eh
  void find_next() { find(false); }         // AH=4Fh
  void getcwd();
  void chdir();
  void ioctl();

  // ---- drivers (drivers.cpp) ----
  DriverLoad load_driver(const std::string& text);

  // ---- network redirectors: SDA, INT 2Fh AH=11h (redir.cpp) ----
  uint16_t cds_size = dosmem::kCdsEntry;
  enum class SdaField { Dta, FirstName, Sdb, SearchAttr, Scratch };
  bool dos4() const;
  uint16_t sda() const;
  uint32_t sda_field(SdaField f) const;
  uint32_t cds_entry(unsigned drive) const;
  bool network_drive(int drive) const;
  bool any_network_drive() const;
  bool redirector_call(uint16_t ax, std::function<void()> setup, Regs& out);
  uint16_t canonical(unsigned drive, const std::string& path, bool wild, std::string& out);
  void set_first_name(const std::string& canon);
  void set_sda_dta(uint16_t seg, uint16_t off);
  uint32_t sft_address(int i) const;
  bool redirect_path(uint8_t ah);
  void found_to_dta();
  bool redirect21();          // true: the call was a network drive's and is done
  void remote_close(int i);
  void process_end_hook();
};

// One INT 21h function in the table of int21.cpp: AH, its handler, and
// whether it takes a path in DS:DX (a path on a drive this DOS cannot read
// gets the critical error before the handler runs).
struct Int21Function {
  enum Path : uint8_t { kNoPath, kReadsPath, kWritesPath };
  uint8_t ah = 0;
  void (Dos::Impl::*handler)() = nullptr;
  Path path = kNoPath;
};

// Weekday (0 = Sunday) of a Gregorian date (system.cpp).
int weekday(int year, int month, int day);

}  // namespace vpc
