// The assembled virtual PC: a Machine with its BIOS, VGA, disks, keyboard
// and DOS, built from one set of options, that runs a program to its end.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vpc/bios.h"
#include "vpc/disk.h"
#include "vpc/dos.h"
#include "vpc/keyboard.h"
#include "vpc/machine.h"
#include "vpc/swaphook.h"
#include "vpc/vga.h"

namespace vpc {

class Pc {
 public:
  struct Options {
    uint32_t conv_kb = 640;            // conventional memory (INT 12h, DOS's memory top)
    uint32_t ext_kb = 15 * 1024;       // extended memory
    uint8_t dos_major = 6, dos_minor = 22, dos_oem = 0xFF;  // INT 21h AH=30h
    uint16_t dos_sda_offset = 0;       // Dos::Options::sda_offset
    uint16_t dos_umb_first = 0, dos_umb_end = 0;  // Dos::Options::umb_first, umb_end
    std::string dir;                   // host folder that is drive C:
    std::string config_sys;            // CONFIG.SYS text (DEVICE= lines load drivers from C:)
    std::vector<DiskOptions> floppies;    // drives 00h, 01h
    std::vector<DiskOptions> hard_disks;  // drives 80h, 81h, ...
    std::string keys;                  // key script typed through the keyboard
    std::string stdout_file;           // host file that takes standard output
    std::string stdin_file;            // host file standard input is redirected from (see vpc/dos.h)
    bool check = false;                // report 64 KB overruns and ESP high halves
    bool tsc = true;                   // the processor has a time-stamp counter (Machine::Options::tsc)
    uint64_t budget = 500'000'000;     // instructions per run() / boot()
    Bios::Options bios;
    VideoAdapter video = VideoAdapter::Vga;  // the adapter (vpc/vga.h)
    // VESA modes the video BIOS offers (Vga::enable_vesa; none: no VESA
    // BIOS) and its window granularity.
    std::vector<uint16_t> vesa_modes;
    unsigned vesa_granularity_kb = 64;
    // An option ROM's text (Vga::set_rom_text) at that offset of that
    // segment; "" none.
    std::string video_rom_text;
    uint16_t video_rom_text_at = 0x1E;
    uint16_t video_rom_seg = 0xC000;
    // A resident video extension in front of the VGA BIOS: when 0..255 it
    // answers INT 10h AH=91h with AH=00h and DH = this value (bit 7 set:
    // the extension is not active); -1 (the default): AH=91h is unknown
    // and leaves every register as it was.
    int video_ext_dh = -1;
    // The drive-swap hook stand-in (vpc/swaphook.h) in front of the BIOS's
    // INT 13h, with this swap state; -1 (the default): no hook.
    int swap_hook = -1;
  };

  // What a run came to.
  enum class Outcome {
    Exited,     // the program terminated through DOS (exit_code is AL)
    LoadError,  // it could not be loaded (missing file, bad image, no memory)
    Fault,      // a guest fault with no handler
    Budget,     // the instruction budget ran out
    NoKeys,     // it waits for a key and the key script is used up
    Halted,     // HLT that nothing will end
    Reboot,     // it jumped to the reset vector
    Stopped,    // anything else (a device or test asked to stop)
  };
  struct Result {
    Outcome outcome = Outcome::Stopped;
    int exit_code = -1;   // Exited: the exit code; boot(): the debug exit port's value
    std::string message;  // why, when not Exited
    bool debug_port = false;  // Exited through the debug exit port (F4h) rather than DOS
    // The program terminated through DOS (not a pause at the debug port).
    bool ok() const { return outcome == Outcome::Exited && !debug_port; }
  };
  static const char* name(Outcome o);

  // Throws DiskError for a disk that cannot be attached, KeyScriptError for a
  // key script that does not parse.
  explicit Pc(Options opt);
  Pc() : Pc(Options{}) {}
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // Runs a program to its end. `program` is a host path when it holds a '/'
  // (its DOS path is where it lies in C:, else C:\NAME.EXT), otherwise a
  // path on drive C:. `args` is the command tail. DOS boots (CONFIG.SYS) on
  // the first run. Runs after the first find the resident programs and
  // drivers the earlier ones left.
  Result run(const std::string& program, const std::string& args = "");
  // Boots from a BIOS drive (00h, 80h, ...) instead of running DOS: the run
  // ends on the debug exit port, a fault, a halt or the budget.
  Result boot(uint8_t drive);
  // Continues a run that stopped at the debug exit port or on a request.
  Result resume();

  Machine& machine() { return *m_; }
  Bios& bios() { return *bios_; }
  Vga& vga() { return *vga_; }
  Disks& disks() { return *disks_; }
  Keyboard& keyboard() { return *kbd_; }
  SwapHook* swap_hook() { return swap_.get(); }  // null without Options::swap_hook
  Dos& dos();  // starts DOS on first use (not after boot())
  bool dos_started() const { return dos_ != nullptr; }
  const Options& options() const { return opt_; }

  // Shortcuts to what tests read after a run.
  const std::string& out() { return dos().stdout_text(); }
  std::string screen_text();  // the text screen, rows joined with '\n', trailing blank rows dropped
  bool screenshot(const std::string& png_path) { return vga_->save_png(png_path); }

 private:
  Result finish(Stop st);
  Options opt_;
  std::unique_ptr<Machine> m_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<Vga> vga_;
  std::unique_ptr<Disks> disks_;
  std::unique_ptr<Keyboard> kbd_;
  std::unique_ptr<SwapHook> swap_;
  std::unique_ptr<Dos> dos_;
  bool booted_ = false;
};

}  // namespace vpc
