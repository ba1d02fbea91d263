// The assembled virtual PC.
#include "vpc/pc.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "vpc/keyboard.h"

namespace vpc {

namespace fs = std::filesystem;

const char* Pc::name(Outcome o) {
  switch (o) {
    case Outcome::Exited: return "exited";
    case Outcome::LoadError: return "load error";
    case Outcome::Fault: return "fault";
    case Outcome::Budget: return "budget";
    case Outcome::NoKeys: return "no keys left";
    case Outcome::Halted: return "halted";
    case Outcome::Reboot: return "reboot";
    case Outcome::Stopped: return "stopped";
  }
  // No default in the switch, so a value outside the enumerators ends up here.
  return "?";
}

// Builds the machine first and then the devices on it, since each of them takes a reference to it.
// Negative values of video_ext_dh and swap_hook mean that hook is not installed.
Pc::Pc(Options opt) : opt_(std::move(opt)) {
  Machine::Options mo;
  mo.ext_mem_kb = opt_.ext_kb;
  mo.insn_budget = opt_.budget;
  mo.check_mode = opt_.check;
  mo.tsc = opt_.tsc;
  m_ = std::make_unique<Machine>(mo);
  bios_ = std::make_unique<Bios>(*m_, opt_.bios);
  // The clamped value goes back into opt_ because dos() derives its memory top from it later: 700
  // becomes 640, 16 becomes 64. The word at 413h is where software finds the base memory size in
  // KB.
  if (opt_.conv_kb > 640) opt_.conv_kb = 640;
  if (opt_.conv_kb < 64) opt_.conv_kb = 64;
  m_->wr16(0x413, uint16_t(opt_.conv_kb));
  vga_ = std::make_unique<Vga>(*m_, opt_.video);
  if (!opt_.vesa_modes.empty()) vga_->enable_vesa(opt_.vesa_modes, opt_.vesa_granularity_kb);
  if (!opt_.video_rom_text.empty()) vga_->set_rom_text(opt_.video_rom_text, opt_.video_rom_text_at, opt_.video_rom_seg);
  disks_ = std::make_unique<Disks>(*m_);
  for (const DiskOptions& f : opt_.floppies) disks_->add_floppy(f);
  for (const DiskOptions& h : opt_.hard_disks) disks_->add_hard_disk(h);
  kbd_ = std::make_unique<Keyboard>(*m_);
  if (!opt_.keys.empty()) kbd_->type(opt_.keys);
  // Installed after the Vga, so that the vector saved here is the one in force once the adapter
  // exists. A call with AH=91h gets AH=0 and the configured DH; other calls go on to the saved
  // handler.
  if (opt_.video_ext_dh >= 0) {
    Far old = m_->vector(0x10);
    uint8_t dh = uint8_t(opt_.video_ext_dh);
    m_->set_vector(0x10, m_->add_iret_entry([this, old, dh] {
      if (m_->ah() != 0x91) return m_->jump(old);  // the VGA BIOS's IRET returns to the caller
      m_->set_ah(0x00);
      m_->set_hi(Reg::EDX, dh);
    }));
  }
  if (opt_.swap_hook >= 0) swap_ = std::make_unique<SwapHook>(*m_, uint8_t(opt_.swap_hook));
}

Pc::~Pc() = default;

// Creates and boots DOS on the first call and returns the same object afterwards. A machine runs
// either DOS or a booted disk: this throws once booted_ is set, and boot() refuses once dos_
// exists.
Dos& Pc::dos() {
  if (!dos_) {
    if (booted_) throw std::logic_error("vpc: DOS cannot start on a machine that booted from a disk");
    Dos::Options d;
    d.major = opt_.dos_major;
    d.minor = opt_.dos_minor;
    d.oem = opt_.dos_oem;
    d.host_dir = opt_.dir;
    d.config_sys = opt_.config_sys;
    d.stdout_file = opt_.stdout_file;
    d.stdin_file = opt_.stdin_file;
    // Kilobytes to 16-byte paragraphs: 640 * 64 = 40960 = A000h. The clamp in the constructor
    // keeps the product within 16 bits.
    d.mem_top = uint16_t(opt_.conv_kb * 64);
    d.sda_offset = opt_.dos_sda_offset;
    d.umb_first = opt_.dos_umb_first;
    d.umb_end = opt_.dos_umb_end;
    dos_ = std::make_unique<Dos>(*m_, d);
    m_->set_budget(opt_.budget);
    dos_->boot();
  }
  return *dos_;
}

namespace {

bool read_host_file(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
  std::error_code ec;
  // Checked before opening, because on some hosts a directory opens as a stream without an error
  // and would pass for an empty file.
  if (fs::is_directory(path, ec)) {
    err = path + ": is a directory";
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    err = path + ": " + std::strerror(errno);
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// The DOS path of a host program: where it lies in C:, or C:\NAME.EXT.
bool dos_path_of(const std::string& host, const std::string& dir, std::string& out, std::string& err) {
  // Both paths are made absolute and canonical, so links and ".." do not hide that the program
  // lies below dir. With dir /c and host /c/games/a.exe the parts are "games" and "a.exe".
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(host, ec), ec);
  std::vector<std::string> parts;
  if (!dir.empty()) {
    fs::path root = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    fs::path rel = p.lexically_relative(root);
    // A relative path that starts with ".." leads out of dir, and an empty one means there is no
    // relation; both leave parts empty, and the file name alone is used below.
    if (!rel.empty() && *rel.begin() != "..") {
      for (const fs::path& c : rel) parts.push_back(c.string());
    }
  }
  if (parts.empty()) parts.push_back(p.filename().string());
  out = "C:";
  for (const std::string& c : parts) {
    std::string n;
    if (HostFolder::component(c, n) != 0) {
      err = host + ": \"" + c + "\" is no DOS file name";
      return false;
    }
    out += "\\" + n;
  }
  return true;
}

}  // namespace

// Loads a program under DOS and runs it until the machine stops. Failures before the run come back
// as LoadError with a message, the outcome res starts with.
Pc::Result Pc::run(const std::string& program, const std::string& args) {
  Result res;
  res.outcome = Outcome::LoadError;
  Dos& d = dos();
  if (!d.stdout_ok()) {
    res.message = "standard output: " + d.warnings().back();
    return res;
  }
  if (!d.stdin_ok()) {
    res.message = "standard input: " + d.warnings().back();
    return res;
  }
  Dos::LoadResult lr;
  // A slash marks a host path: "./a.exe" is read here and handed over as bytes, while "A.EXE" or
  // "C:\A.EXE" is left to DOS to find.
  if (program.find('/') != std::string::npos) {
    std::vector<uint8_t> bytes;
    std::string dos_path;
    if (!read_host_file(program, bytes, res.message)) return res;
    if (!dos_path_of(program, opt_.dir, dos_path, res.message)) return res;
    lr = d.load(bytes, dos_path, args);
  } else {
    lr = d.load_file(program, args);
  }
  if (lr.error) {
    res.message = lr.message;
    return res;
  }
  // Set anew, so that starting DOS does not use up the program's budget.
  m_->set_budget(opt_.budget);
  return finish(m_->run());
}

Pc::Result Pc::boot(uint8_t drive) {
  Result res;
  res.outcome = Outcome::LoadError;
  if (dos_) {
    res.message = "DOS runs on this machine; booting needs one without it";
    return res;
  }
  try {
    disks_->boot(drive);
  } catch (const DiskError& e) {
    res.message = e.what();
    return res;
  }
  // Set after the disk boot has succeeded; after a DiskError the machine still counts as not
  // booted, and dos() can be called.
  booted_ = true;
  m_->set_budget(opt_.budget);
  return finish(m_->run());
}

// Goes on from where the last run stopped, without setting a new budget as run() and boot() do.
Pc::Result Pc::resume() { return finish(m_->run()); }

// Turns a machine stop into a result, the most specific reading first: the end of the DOS program,
// then the debug exit port, then the plain stop reasons. An Exited stop that fits neither of the
// first two becomes Stopped.
Pc::Result Pc::finish(Stop st) {
  Result r;
  if (dos_ && st == Stop::Exited && dos_->program_ended()) {
    r.outcome = Outcome::Exited;
    r.exit_code = dos_->exit_code();
    return r;
  }
  if (st == Stop::Exited && m_->debug_exit_code() >= 0) {
    r.outcome = Outcome::Exited;
    r.exit_code = m_->debug_exit_code();
    r.debug_port = dos_ != nullptr;  // a pause of a DOS program; the normal end of a boot
    if (dos_) r.message = "the program wrote to the debug exit port";
    return r;
  }
  switch (st) {
    case Stop::Fault: r.outcome = Outcome::Fault; break;
    case Stop::Budget: r.outcome = Outcome::Budget; break;
    case Stop::Halted: r.outcome = Outcome::Halted; break;
    case Stop::Reboot: r.outcome = Outcome::Reboot; break;
    default: r.outcome = Outcome::Stopped; break;
  }
  r.message = m_->fault_report();
  // A boot failure noticed while the machine runs arrives as a requested stop, which the switch
  // has made Stopped; the disk's message turns it into a load error.
  if (booted_ && !disks_->boot_error().empty() && st == Stop::Requested) {
    r.outcome = Outcome::LoadError;
    r.message = disks_->boot_error();
  }
  // A halt for which the keyboard gives a reason is reported as NoKeys instead of Halted.
  if (st == Stop::Halted && !kbd_->stop_reason().empty()) {
    r.outcome = Outcome::NoKeys;
    r.message = kbd_->stop_reason();
  }
  if (r.message.empty()) r.message = std::string("the run stopped (") + name(r.outcome) + ")";
  return r;
}

// Returns the text screen without the empty rows at its end; empty rows in between stay. The rows
// "A", "", "B", "" give A, a blank line and B, with no final newline. Graphics modes give an empty
// string.
std::string Pc::screen_text() {
  VgaState::Display disp = vga_->state().display();
  if (disp.graphics) return "";
  std::vector<std::string> rows;
  for (unsigned r = 0; r < disp.rows; ++r) rows.push_back(vga_->text_row(r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string s;
  for (size_t i = 0; i < rows.size(); ++i) s += (i ? "\n" : "") + rows[i];
  return s;
}

}  // namespace vpc
