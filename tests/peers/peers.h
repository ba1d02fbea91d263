// Helpers that run our binaries on machines we did not write: QEMU (with its
// own SeaBIOS) for boot code, DOSBox (with its own DOS and VGA) for DOS
// programs. Tests compare what these peers report with what the bench reports.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peers {

namespace fs = std::filesystem;

// A scratch folder that is removed again when the object goes (unless the
// environment sets PEERS_KEEP=1, to look at what a failing run left behind).
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "peers");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);
bool have_program(const std::string& name);  // on PATH

// A child process with a hard time-out. The child's standard output and error
// go to `log`; the child runs in `cwd` with `env` added to the environment.
struct ProcResult {
  int status = -1;         // exit status, -1 when it was killed or died on a signal
  bool timed_out = false;  // killed at the time-out
  std::string log;         // standard output and error
};

class Process {
 public:
  Process(const std::vector<std::string>& argv, const fs::path& cwd,
          const std::vector<std::string>& env, const fs::path& log);
  ~Process();  // kills the child if it is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool running();  // reaps the child when it has ended
  // Waits for the end; kills the child at the deadline.
  ProcResult wait(std::chrono::milliseconds timeout);

 private:
  int pid_ = -1;
  int status_ = -1;
  bool done_ = false;
  bool killed_ = false;
  fs::path log_;
};

// ---------------------------------------------------------------- QEMU --

struct QemuDrive {
  enum Kind { Floppy, HardDisk };
  fs::path image;
  Kind kind = HardDisk;
  // Physical geometry of a hard disk (0 = QEMU derives it from the size) and
  // the translation SeaBIOS applies for INT 13h: "none" reports the physical
  // geometry through AH=08h, "lba"/"large" a translated one, "auto" lets
  // SeaBIOS choose.
  unsigned cyls = 0, heads = 0, secs = 0;
  std::string translation = "auto";
  bool read_only = true;  // writes go to a throw-away overlay (snapshot=on)
};

struct QemuOptions {
  std::vector<QemuDrive> drives;  // floppies become A:/B:, hard disks 80h, 81h...
  char boot = 'c';                // 'a' floppy, 'c' first hard disk
  unsigned memory_mb = 16;
  bool vga = true;  // a standard VGA, needed for screen dumps
  std::vector<std::string> extra_args;
};

// What QEMU reported when it ended.
struct QemuResult {
  std::string debug;  // everything the guest wrote to port E9h
  int status = -1;    // QEMU's exit status; isa-debug-exit makes it (v << 1) | 1
  bool timed_out = false;
  std::string log;  // QEMU's own messages
  // The value the guest wrote to port F4h, or -1 when it did not exit that
  // way. QEMU's own failures (a missing image, a bad option) also end with
  // status 1, which reads as a guest value of 0: guests should end with
  // values other than 0.
  int guest_exit() const { return (status > 0 && (status & 1)) ? status >> 1 : -1; }
};

// A picture taken from QEMU's display (its monitor's screendump, PPM).
struct Picture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  bool valid() const { return width && height && rgb.size() == size_t(width) * height * 3; }
  const uint8_t* at(unsigned x, unsigned y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
std::optional<Picture> read_ppm(const fs::path& p);

// One QEMU run, headless: no display window, no network, no default devices,
// the debug console on port E9h captured to a file, isa-debug-exit on port
// F4h (a guest write of V ends QEMU with status (V << 1) | 1), and the
// human monitor on a private socket for screen dumps and key presses.
class Qemu {
 public:
  explicit Qemu(const QemuOptions& opt);
  ~Qemu();
  Qemu(const Qemu&) = delete;
  Qemu& operator=(const Qemu&) = delete;

  std::string debug() const;  // debug console text so far
  // Waits until the debug console holds `text`; false at the time-out or
  // when QEMU ended first.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout);
  // Monitor commands; each returns the monitor's reply (without the prompt).
  std::string monitor(const std::string& command);
  std::optional<Picture> screendump();
  void sendkey(const std::string& key) { monitor("sendkey " + key); }
  // Waits for QEMU to end (killing it at the time-out).
  QemuResult finish(std::chrono::milliseconds timeout);

 private:
  TempDir dir_;
  std::unique_ptr<Process> proc_;
  int mon_ = -1;
  unsigned dumps_ = 0;
  std::string read_reply();
};

// Boots and waits for the end in one call.
QemuResult run_qemu(const QemuOptions& opt, std::chrono::milliseconds timeout);

// -------------------------------------------------------------- DOSBox --

struct DosboxOptions {
  fs::path folder;      // mounted as C:, the current drive
  std::string program;  // e.g. "KEMB" or "VGAPROBE.COM"
  std::string args;
  std::string stdout_file = "OUT.TXT";  // standard output goes here, in the folder
  std::string machine = "svga_s3";
  std::string cycles = "max";
  unsigned memsize_mb = 16;
  std::vector<std::string> before;  // extra shell lines before the program
};

struct DosboxResult {
  int exit_code = -1;  // the program's exit code (its errorlevel), -1 when unknown
  int status = -1;     // DOSBox's own exit status
  bool timed_out = false;
  std::string log;                           // DOSBox's messages
  std::map<std::string, std::string> files;  // every file in the folder afterwards
  std::string out_name;                      // the standard output file's name
  std::string output() const;                // and its content
};

// Runs one program under DOSBox without a display (SDL dummy video and
// audio drivers), with a generated configuration and a private HOME, then
// collects the folder's files. The program's exit code is recovered through
// a batch file on a second drive (D:, a scratch folder) that maps each
// errorlevel to a line in a file there.
DosboxResult run_dosbox(const DosboxOptions& opt, std::chrono::milliseconds timeout);

}  // namespace peers
