// The virtual PC's DOS: a small stand-in written from what our programs
// expect of DOS. It keeps its data (List of Lists, SFT, CDS, the built-in
// character devices) low in memory, runs a real memory-control-block chain
// over conventional memory, loads .COM and .EXE programs with a PSP and an
// environment, serves INT 21h (console, files on a host folder as drive C:,
// memory, vectors, EXEC of child programs, process exit) and INT 20h/2Fh,
// and loads device drivers from a CONFIG.SYS list.
//
// EXEC (AX=4B00h) runs the child as guest code; when it ends, the parent
// resumes after its INT 21h with its registers, SS:SP (also kept in its
// PSP at 2Eh), DTA and current PSP as they were, carry clear, and AH=4Dh
// returns the child's exit type and code. AX=4B01h loads without starting
// (the block gets the child's SS:SP, the AX word it would start with on
// top, and CS:IP; the child is the current process), AX=4B03h loads an
// overlay. Errors: 2, 3 (no such file or path), 8 (no memory), 0Bh (not a
// valid image), with CF set.
//
// Ctrl-C: the console calls 01h, 02h, 08h, 09h, 0Ah, 0Bh and 3Fh/40h on the
// cooked console (with BREAK ON every call but 06h and 07h) take a waiting
// 03h key (or Ctrl+Break, seen through INT 1Bh) as a break: "^C" CR LF is
// written, and INT 23h runs with the caller's registers and stack. IRET,
// RETF 2, or RETF with carry clear start the call again with the registers
// the handler left; RETF with carry set ends the program (exit type 1), as
// does DOS's own INT 23h. 06h and 07h hand the 03h over as a key.
//
// Drives A: and B: hold no medium this DOS can read: a path call naming
// them (3Bh, 3Ch, 3Dh, 41h, 43h, 4Bh, 4Eh, 56h) asks INT 24h with AH = 18h
// or 19h (read/write, retry and fail allowed), AL = the drive, DI = 0002h
// (not ready), BP:SI = a device header. Retry asks again; fail, and ignore
// (not allowed: nothing was read or written that could be taken as done),
// fail the call with error 53h; abort ends the program (exit type 2).
// DOS's own INT 24h answers fail.
//
// The pieces that need no Machine are plain C++ and tested on their own:
// McbChain (block arithmetic over any Memory), HostFolder (8.3 names mapped
// onto a host folder that no guest path may leave), parse_program and
// build_program (MZ and .COM images), parse_config_sys.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vpc/machine.h"

namespace vpc {

// DOS error codes (AX with CF set).
namespace doserr {
constexpr uint16_t kInvalidFunction = 0x01, kFileNotFound = 0x02, kPathNotFound = 0x03,
                   kTooManyOpenFiles = 0x04, kAccessDenied = 0x05, kInvalidHandle = 0x06,
                   kMcbDestroyed = 0x07, kInsufficientMemory = 0x08, kInvalidBlock = 0x09,
                   kBadEnvironment = 0x0A, kBadFormat = 0x0B, kInvalidAccess = 0x0C,
                   kInvalidData = 0x0D, kInvalidDrive = 0x0F, kCurrentDirectory = 0x10,
                   kNotSameDevice = 0x11, kNoMoreFiles = 0x12, kSeekError = 0x19,
                   kGeneralFailure = 0x1F, kFileExists = 0x50;
// A device's status error code e (low byte of the status word) reaches the
// caller as kDeviceErrorBase + e.
constexpr uint16_t kDeviceErrorBase = 0x13;
}  // namespace doserr

// ---------------------------------------------------------------------------
// Byte-addressed memory, for the pieces that run without a Machine.
class Memory {
 public:
  virtual ~Memory() = default;
  virtual uint8_t rd8(uint32_t a) const = 0;
  virtual void wr8(uint32_t a, uint8_t v) = 0;
  uint16_t rd16(uint32_t a) const { return uint16_t(rd8(a) | rd8(a + 1) << 8); }
  void wr16(uint32_t a, uint16_t v) { wr8(a, uint8_t(v)); wr8(a + 1, uint8_t(v >> 8)); }
};
class VectorMemory : public Memory {
 public:
  explicit VectorMemory(size_t bytes = 0x100000) : bytes(bytes, 0) {}
  uint8_t rd8(uint32_t a) const override { return a < bytes.size() ? bytes[a] : 0xFF; }
  void wr8(uint32_t a, uint8_t v) override { if (a < bytes.size()) bytes[a] = v; }
  std::vector<uint8_t> bytes;
};
class MachineMemory : public Memory {
 public:
  explicit MachineMemory(Machine& m) : m_(m) {}
  uint8_t rd8(uint32_t a) const override { return m_.rd8(a); }
  void wr8(uint32_t a, uint8_t v) override { m_.wr8(a, v); }
 private:
  Machine& m_;
};

// ---------------------------------------------------------------------------
// Memory control blocks. Each block is one paragraph of header
// ('M', or 'Z' for the last; owner PSP at +1, 0 = free, 8 = DOS; size in
// paragraphs at +3; name at +8 from DOS 4 on) followed by its data. Segments
// given to and returned by the calls are data segments (header + 1).
struct Mcb {
  uint16_t seg = 0;    // the header's paragraph
  char type = 0;       // 'M' or 'Z'
  uint16_t owner = 0;  // 0 free, 8 DOS, otherwise a PSP
  uint16_t size = 0;   // paragraphs of data
  std::string name;    // +8, up to 8 characters, NUL-terminated when shorter
  uint16_t data() const { return uint16_t(seg + 1); }
  uint16_t end() const { return uint16_t(seg + 1 + size); }  // the next header
  bool operator==(const Mcb&) const = default;
};
std::string to_string(const std::vector<Mcb>& chain);  // one line per block, for test messages

class McbChain {
 public:
  static constexpr uint16_t kOwnerFree = 0, kOwnerDos = 8;
  enum Strategy : uint8_t { kFirstFit = 0, kBestFit = 1, kLastFit = 2 };

  // The chain starts at paragraph `first` and its last block ends at `end`
  // (A000h for 640 KB).
  McbChain(Memory& mem, uint16_t first, uint16_t end);
  void format();  // one free 'Z' block over everything

  struct Result {
    uint16_t error = 0;  // 0, or doserr::kMcbDestroyed / kInsufficientMemory / kInvalidBlock
    uint16_t value = 0;  // data segment; on kInsufficientMemory the largest size possible
  };
  // INT 21h AH=48h: free neighbours met on the way are merged first.
  Result allocate(uint16_t paras, uint16_t owner, uint8_t strategy = kFirstFit);
  // INT 21h AH=4Ah on the block at data segment `seg`. Growing takes the free
  // blocks that follow; on failure the block keeps its size.
  Result resize(uint16_t seg, uint16_t paras);
  // INT 21h AH=49h. The block becomes free, its name is cleared and it is
  // merged with free neighbours.
  uint16_t release(uint16_t seg);
  // Frees every block of `owner`; returns the paragraphs that went back.
  uint32_t release_owned_by(uint16_t owner);
  void coalesce();  // merges every run of free blocks

  bool broken() const;                // walk() would report an error
  bool is_block(uint16_t seg) const;  // seg-1 holds 'M' or 'Z' reachable from the chain start
  uint16_t largest_free() const;
  void set_owner(uint16_t seg, uint16_t owner);
  void set_name(uint16_t seg, std::string_view name);  // up to 8 characters
  uint16_t first() const { return first_; }
  uint16_t end() const { return end_; }
  // The blocks in order. If the chain is broken (bad signature, a block past
  // the end, no 'Z' at the end) the walk stops there and `error` says why.
  std::vector<Mcb> walk(std::string* error = nullptr) const;

 private:
  Mcb read(uint16_t mcb) const;
  void write_header(uint16_t mcb, char type, uint16_t owner, uint16_t size);
  void clear_name(uint16_t mcb);
  bool merge_free_after(uint16_t mcb);  // absorbs following free blocks into a free `mcb`; false: broken chain
  Memory& mem_;
  uint16_t first_, end_;
};

// ---------------------------------------------------------------------------
// Drive C: on a host folder. Guest names are 8.3, case-insensitive; a host
// entry is visible when its name is a valid 8.3 name. Guest paths are
// normalised ("." and ".." resolved, '/' accepted as '\'); a path that climbs
// above the root, names another drive or would resolve (through a symbolic
// link) outside the folder is refused.
class HostFolder {
 public:
  explicit HostFolder(std::string root);
  const std::string& root() const { return root_; }

  // One normalised 8.3 component: upper case, name cut to 8 and extension to
  // 3 characters as DOS does; error kFileNotFound/kPathNotFound for invalid
  // characters (wildcards allowed when `wild`).
  static uint16_t component(std::string_view in, std::string& out, bool wild = false);
  // "NAME.EXT" as the 11 bytes of an FCB name ("NAME    EXT").
  static std::string fcb_name(std::string_view name83);
  static std::string from_fcb_name(std::string_view fcb11);
  static bool wild_match(std::string_view pattern11, std::string_view name11);  // '?' matches any

  // Splits a guest path into normalised components against the current
  // directory `cwd` (components below the root). `last_wild` allows
  // wildcards in the last component.
  static uint16_t normalise(std::string_view guest, const std::vector<std::string>& cwd,
                            std::vector<std::string>& out, bool last_wild = false);

  struct Entry {
    std::string name;  // 8.3 upper case
    std::string host;  // full host path
    bool dir = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // host seconds since 1970
    bool read_only = false;
  };
  struct Resolved {
    uint16_t error = 0;              // 0, kPathNotFound (a directory missing), kAccessDenied (escape)
    std::vector<std::string> parts;  // normalised components
    std::string host;                // host path of the last component (existing or to create)
    bool exists = false, dir = false;
    std::string dos() const;         // "C:\DIR\FILE.EXT"
  };
  Resolved resolve(std::string_view guest, const std::vector<std::string>& cwd) const;
  Resolved resolve_parts(const std::vector<std::string>& parts) const;
  // The visible entries of a directory (components below the root), sorted by
  // name; false if it is missing.
  bool list(const std::vector<std::string>& dir, std::vector<Entry>& out) const;
  bool stat(const std::string& host, Entry& out) const;
  // True if a host path lies inside the folder once links are followed.
  bool inside(const std::string& host) const;

 private:
  std::string root_, canon_root_;
};

// ---------------------------------------------------------------------------
// Programs.
struct ProgramImage {
  bool exe = false;
  std::vector<uint8_t> module;  // .COM: the file; .EXE: the load module
  std::vector<Far> relocs;      // .EXE: words to fix up, relative to the load segment
  uint16_t min_extra = 0;       // .EXE: paragraphs wanted beyond the module (header min/max alloc)
  uint16_t max_extra = 0;
  Far entry, stack;             // .EXE: CS:IP and SS:SP relative to the load segment
  uint32_t module_paras() const { return uint32_t((module.size() + 15) / 16); }
  // Paragraphs of memory (PSP included) the program needs at least / takes at most.
  uint32_t min_paras() const;
  uint32_t max_paras() const;
  bool load_high() const { return exe && min_extra == 0 && max_extra == 0; }
};
// Reads a program file: "MZ"/"ZM" at the start makes it an .EXE, anything
// else a .COM. Returns "" or what is wrong with the file (a header that
// promises more than the file holds, relocations or entry points outside the
// image, a .COM too big for one segment).
std::string parse_program(const std::vector<uint8_t>& file, ProgramImage& img);

struct PlacedProgram {
  std::string error;            // "" or why the program does not fit the block
  uint32_t load_linear = 0;     // where `bytes` go
  std::vector<uint8_t> bytes;   // the module with relocations applied
  uint16_t cs = 0, ip = 0, ss = 0, sp = 0;
  bool push_zero = false;       // .COM: a 0 word at SS:SP (so RET reaches PSP:0000)
};
// Lays a program out in a block of `paras` paragraphs at segment `psp` (the
// PSP takes its first 10h paragraphs).
PlacedProgram build_program(const ProgramImage& img, uint16_t psp, uint32_t paras);

// ---------------------------------------------------------------------------
// CONFIG.SYS.
struct ConfigSys {
  struct Device {
    std::string text;  // everything after "DEVICE=" (what INIT sees at +12h)
    std::string path;  // the driver's path (up to the first blank)
    std::string args;  // what follows the path, leading blanks removed
    unsigned line = 0;
  };
  std::vector<Device> devices;
  unsigned files = 0;       // FILES= (0 when absent)
  char lastdrive = 0;       // LASTDRIVE= (0 when absent)
  std::vector<std::string> warnings;  // lines not understood
};
ConfigSys parse_config_sys(std::string_view text);

// ---------------------------------------------------------------------------
// The DOS of one virtual PC.
class Dos {
 public:
  struct Options {
    uint8_t major = 6, minor = 22;  // INT 21h AH=30h answers AL=major, AH=minor
    uint8_t oem = 0xFF;             // ... and BH
    std::string host_dir;           // the folder that is drive C: ("" for none)
    std::string config_sys;         // CONFIG.SYS text, processed by boot()
    std::string stdout_file;        // host file that takes standard output ("" = the console)
    // Host file that standard input is redirected from ("" = the console),
    // as `PROG < FILE` does: handle 0 is that file (IOCTL 4400h: a file on
    // C:, 4406h: FFh until its end, then 00h); 3Fh on it reads the file and
    // answers 0 bytes at its end; the character functions (01h, 07h, 08h,
    // 0Ah, 0Bh, 06h with FFh) read through handle 0 as well, and at the
    // end 01h/07h/08h keep answering the byte read last (0 before any), as
    // DOS's one-byte buffer holds it, so that a program that does not look
    // for the end of its input waits for ever.
    std::string stdin_file;
    uint16_t mem_top = 0xA000;      // paragraph where conventional memory ends
    uint16_t sda_offset = 0;        // swappable data area in DOS's segment (0: where the version keeps it)
    // Upper memory that DOS manages (as DOS=UMB gives it): a chain of its
    // own from paragraph umb_first to umb_end (0: none). Programs reach it
    // through the upper-memory link (INT 21h AX=5803h BX=1) and an
    // allocation strategy with bit 6 (upper memory only) or bit 7 (upper
    // memory first); the link starts out off.
    uint16_t umb_first = 0, umb_end = 0;
  };

  // Installs DOS's data, the memory chain and its vectors (20h-24h, 21h, 2Fh).
  // The BIOS should already be in place: boot() and programs use INT 10h and
  // INT 16h through the guest.
  Dos(Machine& m, Options opt);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  // Processes CONFIG.SYS (loads its drivers, running their INIT in the guest)
  // and creates the shell's PSP and environment. Call once, before load().
  void boot();

  // ---- programs ----
  struct LoadResult {
    uint16_t error = 0;   // DOS error (2 not found, 8 memory, 0Bh bad format), 0 on success
    std::string message;  // why, in words
    uint16_t psp = 0;
  };
  // Loads a program image as the shell would (environment, PSP, memory) and
  // points the CPU at its entry; the caller then runs the machine. When the
  // program terminates the machine stops with Stop::Exited and
  // program_ended() turns true. `dos_path` is the program's full path for
  // its environment ("C:\KEMB.COM"); `args` its command tail (without the
  // leading blank DOS adds).
  LoadResult load(const std::vector<uint8_t>& file, const std::string& dos_path,
                  const std::string& args);
  // The same for a program file on drive C:.
  LoadResult load_file(const std::string& dos_path, const std::string& args);
  bool program_running() const;   // a program loaded by load() has not terminated
  bool program_ended() const { return ended_; }
  // Ends what still runs (after a fault, a budget stop): its memory and
  // handles go back as on a normal exit, vectors it hooked stay hooked.
  void abort_program();
  int exit_code() const { return exit_code_; }   // AL of the last exit, -1 before any
  uint8_t exit_type() const { return exit_type_; }  // 0 normal, 1 Ctrl-C, 2 critical error, 3 resident

  // ---- what tests read ----
  // Called with AX at the entry of every INT 21h call (before DOS acts on
  // it), for tests that check a machine state around a program's DOS calls.
  void on_int21(std::function<void(uint16_t ax)> fn) { int21_observer_ = std::move(fn); }
  const std::string& stdout_text() const { return stdout_text_; }  // all written to standard output
  const std::string& console_text() const { return console_text_; }  // all the console device showed
  void clear_output() { stdout_text_.clear(); console_text_.clear(); }
  struct UnknownCall {
    uint8_t vec = 0;
    uint16_t ax = 0;
    Far from;  // return address of the call
    std::string text() const;
  };
  const std::vector<UnknownCall>& unknown_calls() const { return unknown_; }
  // CONFIG.SYS lines not understood, a stdout file that could not be created
  // or a stdin file that could not be opened.
  const std::vector<std::string>& warnings() const;
  bool stdout_ok() const;  // the stdout file (if any) is open
  bool stdin_ok() const;   // the stdin file (if any) is open

  struct DriverLoad {
    std::string text;        // the line after DEVICE=
    std::string path;        // the driver's path
    std::string error;       // "" if INIT was called, else why the driver was not loaded
    uint16_t segment = 0;    // where the file was loaded (header at segment:0000)
    uint32_t file_size = 0;
    uint16_t status = 0;     // status word INIT returned (of the first header)
    Far break_address;       // as INIT returned it (of the last header initialised)
    uint16_t kept_paras = 0;   // paragraphs left resident (0: nothing)
    uint16_t freed_paras = 0;  // paragraphs that went back to DOS from the load block
    std::vector<Far> headers;  // headers linked into the device chain
    std::vector<std::string> messages;  // why a header's INIT failed or its break was refused
    bool ok() const { return error.empty() && kept_paras != 0; }
  };
  const std::vector<DriverLoad>& drivers() const { return drivers_; }
  // Loads one more driver as a DEVICE= line would (tests; boot() does this
  // for CONFIG.SYS).
  const DriverLoad& load_driver(const std::string& text);

  std::vector<Mcb> mcbs(std::string* error = nullptr) const { return chain_->walk(error); }
  std::array<Far, 256> vectors() const;
  McbChain& memory() { return *chain_; }
  // The upper-memory chain (null without upper memory) and the link state.
  McbChain* upper_memory() { return upper_.get(); }
  std::vector<Mcb> upper_mcbs() const { return upper_ ? upper_->walk() : std::vector<Mcb>{}; }
  bool upper_linked() const;
  HostFolder* folder() { return folder_.get(); }
  Far list_of_lists() const;
  uint16_t current_psp() const { return cur_psp_; }
  uint16_t shell_psp() const { return shell_psp_; }
  // Character devices on the chain (NUL first): name and header address.
  std::vector<std::pair<std::string, Far>> devices() const;
  Far find_device(std::string_view name) const;  // {0,0} if absent
  const Options& options() const { return opt_; }
  // The current directory of C: (components, empty at the root).
  const std::vector<std::string>& cwd() const { return cwd_; }

  struct Impl;

 private:
  friend struct Impl;
  Machine& m_;
  Options opt_;
  MachineMemory mem_;
  std::unique_ptr<McbChain> chain_;
  std::unique_ptr<McbChain> upper_;  // DOS's upper memory, when it has some
  std::unique_ptr<HostFolder> folder_;
  std::unique_ptr<Impl> impl_;
  uint16_t cur_psp_ = 0, shell_psp_ = 0;
  std::vector<std::string> cwd_;
  int exit_code_ = -1;
  uint8_t exit_type_ = 0;
  bool ended_ = false;
  std::string stdout_text_, console_text_;
  std::vector<UnknownCall> unknown_;
  std::vector<DriverLoad> drivers_;
  std::function<void(uint16_t)> int21_observer_;
};

}  // namespace vpc
