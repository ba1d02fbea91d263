// vpc: runs a DOS program (or boots a disk) on a virtual PC.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "vpc/pc.h"

namespace {

namespace fs = std::filesystem;

// Exit statuses of the bench itself, above what most programs return.
constexpr int kBenchError = 125;   // bad arguments, missing or unreadable files, a corrupt program or image
constexpr int kGuestStuck = 126;   // the guest did not finish: fault, halt, reboot, waiting for keys with none left
constexpr int kBudget = 127;       // the instruction budget ran out
constexpr int kCheckFailed = 128;  // --check found accesses a real CPU would fault on

// main() also prints this to standard error when neither a program nor --boot is given. A new
// option needs its line here as well as its branch in main().
const char kUsage[] =
    "usage: vpc [options] PROGRAM [ARGS...]\n"
    "       vpc [options] --boot DRIVE\n"
    "\n"
    "Runs a DOS program (.COM or .EXE) on a virtual PC and prints what it writes\n"
    "to standard output; exits with the program's exit code.\n"
    "\n"
    "options:\n"
    "  --dir HOSTDIR          host folder that is drive C: (default: the program's folder)\n"
    "  --hd IMG[:C,H,S][:noext]\n"
    "                         attach a hard-disk image (80h, 81h, ... in order), with\n"
    "                         a geometry and without the INT 13h extensions if given\n"
    "  --fd IMG               attach a floppy image (00h, 01h in order)\n"
    "  --keys SCRIPT          type a key script (text, {Enter}, {F1}, {Ctrl+C}, {wait 1s}, ...)\n"
    "  --keys-file FILE       type the key script in FILE\n"
    "  --dos VER              DOS version the program is told (default 6.22)\n"
    "  --config FILE          CONFIG.SYS to process first (DEVICE= lines load drivers from C:)\n"
    "  --stdout FILE          standard output into FILE instead of vpc's own\n"
    "  --stdin FILE           standard input from FILE (as PROG < FILE)\n"
    "  --screenshot PNG       save the screen as a PNG file at the end\n"
    "  --budget N             stop after N instructions (k, M, G suffixes; default 500M)\n"
    "  --check                report memory accesses past 64 KB of a segment and\n"
    "                         ESP high halves at BIOS and DOS entries\n"
    "  --boot DRIVE           boot from A:, B:, C:, D: (or a BIOS drive number such\n"
    "                         as 80h) instead of running a program; prints what the\n"
    "                         guest writes to port E9h and exits with the value it\n"
    "                         writes to port F4h\n"
    "  -h, --help             this text\n"
    "\n"
    "exit status: the program's exit code (0-255); otherwise\n"
    "  125  bad arguments, a missing or unreadable file, a corrupt program or image\n"
    "  126  the program did not finish: a fault, a halt, a reboot, or it waits for\n"
    "       a key and the key script is used up\n"
    "  127  the instruction budget ran out\n"
    "  128  --check found accesses a real CPU would fault on\n";

// Returns the status as well as printing, so a caller can end with "return fail(...)".
int fail(const std::string& msg) {
  std::cerr << "vpc: " << msg << "\n";
  return kBenchError;
}

// On failure err starts with the path, and callers put the option's name in front. An empty file
// is no failure: out becomes empty and the result is true.
bool read_file(const std::string& path, std::string& out, std::string& err) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    err = path + ": no such file";
    return false;
  }
  // Opening a directory for reading can succeed on Linux and then yield no bytes, so it is refused
  // by name before the open.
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

// Reads decimal digits and at most one suffix letter, which counts in powers of 1000: for "500M"
// the loop stops at i = 3 with v = 500, and the suffix makes it 500000000. v is written even when
// the result is false.
bool parse_uint(const std::string& s, uint64_t& v) {
  if (s.empty()) return false;
  size_t i = 0;
  v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (v > UINT64_MAX / 10) return false;
    v = v * 10 + uint64_t(s[i++] - '0');
  }
  if (i == 0) return false;
  uint64_t mul = 1;
  // Exactly one character may follow the digits. With "5kk" two are left, so the branch below
  // refuses it.
  if (i + 1 == s.size()) {
    switch (s[i]) {
      case 'k': case 'K': mul = 1000; break;
      case 'm': case 'M': mul = 1000000; break;
      case 'g': case 'G': mul = 1000000000; break;
      default: return false;
    }
  } else if (i != s.size()) {
    return false;
  }
  // Dividing the limit tests the product without forming it; with the G suffix the largest v let
  // through is 18446744073.
  if (v > UINT64_MAX / mul) return false;
  v *= mul;
  return true;
}

// "6.22", "5", "5.0", "3.3" (= 3.30), "3.30".
bool parse_version(const std::string& s, uint8_t& major, uint8_t& minor) {
  // Without a dot, find() gives npos, substr(0, npos) is the whole string and the minor part
  // becomes "0". Both parts are checked for digits alone because parse_uint() would otherwise take
  // a suffix, reading the minor part of "6.2k" as 2000. major and minor are written only on
  // success.
  size_t dot = s.find('.');
  std::string a = s.substr(0, dot), b = dot == std::string::npos ? "0" : s.substr(dot + 1);
  uint64_t ma, mi;
  if (a.empty() || b.empty() || b.size() > 2 || a.find_first_not_of("0123456789") != std::string::npos ||
      b.find_first_not_of("0123456789") != std::string::npos || !parse_uint(a, ma) || !parse_uint(b, mi))
    return false;
  // A single digit counts tenths: "3.3" gives 30, while "3.03" has two digits and stays 3.
  if (b.size() == 1) mi *= 10;
  if (ma < 2 || ma > 9) return false;
  major = uint8_t(ma);
  minor = uint8_t(mi);
  return true;
}

// IMG[:C,H,S][:noext]
bool parse_hd(const std::string& arg, vpc::DiskOptions& d, std::string& err) {
  // Suffixes are peeled off from the right, one per round, so they may come in either order.
  // "d.img:615,4,17:noext" loses noext in the first round and the geometry in the second, leaving
  // "d.img". A tail that is neither ends the loop and stays part of the file name.
  std::string s = arg;
  for (int round = 0; round < 2; ++round) {
    size_t colon = s.rfind(':');
    if (colon == std::string::npos) break;
    std::string tail = s.substr(colon + 1);
    if (tail == "noext") {
      d.extensions = false;
      s = s.substr(0, colon);
      continue;
    }
    // Digits and commas after the last colon are meant as a geometry: three
    // numbers, or the option is refused (not taken as part of the file name).
    if (tail.find(',') == std::string::npos || tail.find_first_not_of("0123456789,") != std::string::npos) break;
    const std::string bad = "--hd " + arg + ": a geometry is C,H,S with cylinders >= 1, heads 1-255, sectors 1-63";
    unsigned c, h, sec;
    char extra;
    // The final %c is there to catch leftovers: "615,4,17,5" converts four items and "615,4" only
    // two, and both are refused because the count must be 3.
    if (std::sscanf(tail.c_str(), "%u,%u,%u%c", &c, &h, &sec, &extra) != 3 || tail.front() == ',' ||
        c == 0 || h == 0 || h > 255 || sec == 0 || sec > 63) {
      err = bad;
      return false;
    }
    d.geometry = {c, h, sec};
    s = s.substr(0, colon);
  }
  d.path = s;
  std::error_code ec;
  if (!fs::is_regular_file(s, ec)) {
    err = "--hd " + arg + ": " + s + ": no such image file";
    return false;
  }
  return true;
}

// Takes a letter with or without a colon, or a BIOS drive number. A and B become 00h and 01h;
// letters from C on count up from 80h, so "D:" is 81h.
bool parse_drive(const std::string& s, uint8_t& drive) {
  std::string t = s;
  if (t.size() == 2 && t[1] == ':') t.pop_back();
  if (t.size() == 1 && std::isalpha(static_cast<unsigned char>(t[0]))) {
    char c = char(std::toupper(static_cast<unsigned char>(t[0])));
    if (c == 'A' || c == 'B') drive = uint8_t(c - 'A');
    else drive = uint8_t(0x80 + (c - 'C'));
    return c <= 'Z' && (c < 'C' || c - 'C' < 0x7F);
  }
  // A trailing h means hexadecimal. Otherwise base 0 lets the prefix decide, so "80h", "0x80" and
  // "128" name the same drive, but a plain "80" is decimal 80, which is 50h.
  char* end = nullptr;
  unsigned long v;
  if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) v = std::strtoul(t.substr(0, t.size() - 1).c_str(), &end, 16);
  else v = std::strtoul(t.c_str(), &end, 0);
  if (!end || *end || t.empty() || v > 0xFF) return false;
  drive = uint8_t(v);
  return true;
}

// Whether the bench can create or overwrite the host file `path`; if not,
// `err` says why.
bool can_write(const std::string& path, std::string& err) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    err = "is a folder";
    return false;
  }
  // An existing file is judged by its own permissions. access() opens nothing, so the check
  // neither truncates the file nor creates one.
  if (fs::exists(path, ec)) {
    if (::access(path.c_str(), W_OK) == 0) return true;
    err = std::strerror(errno);
    return false;
  }
  // For a new file the folder decides: creating an entry needs write and search permission on it.
  // A bare file name has an empty parent, which stands for the current folder.
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) parent = ".";
  if (!fs::is_directory(parent, ec)) {
    err = "no such folder " + parent.string();
    return false;
  }
  if (::access(parent.c_str(), W_OK | X_OK) == 0) return true;
  err = parent.string() + ": " + std::strerror(errno);
  return false;
}

std::string drive_name(uint8_t drive) {
  char b[8];
  std::snprintf(b, sizeof b, "%02Xh", drive);
  return b;
}

// Only the low byte of a guest's exit code is kept. Outcomes not named here, such as a fault or a
// halt, fall to the default, and so would a newly added one.
int status_of(const vpc::Pc::Result& r) {
  switch (r.outcome) {
    case vpc::Pc::Outcome::Exited: return r.exit_code & 0xFF;
    case vpc::Pc::Outcome::LoadError: return kBenchError;
    case vpc::Pc::Outcome::Budget: return kBudget;
    default: return kGuestStuck;
  }
}

}  // namespace

// Parses the options, refuses what is known to fail, runs the guest, then reports. The guest's
// output goes to standard output and vpc's own messages to standard error; status may still change
// after the run, through the screenshot and check steps.
int main(int argc, char** argv) {
  vpc::Pc::Options opt;
  std::string program, screenshot, boot;
  std::vector<std::string> args;
  bool have_dir = false;
  // Means something only while boot is not empty, since 0 is also the number of drive A:.
  uint8_t boot_drive = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Everything after the program's name belongs to the program, even words that start with a
    // dash, so vpc's own options must come first.
    if (!program.empty()) {
      args.push_back(a);
      continue;
    }
    // Captures i by reference and moves it on, so the loop does not read the value again as an
    // option. A value may itself start with a dash.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--check") {
      opt.check = true;
    } else if (a == "--dir" || a == "--hd" || a == "--fd" || a == "--keys" || a == "--keys-file" || a == "--dos" ||
               a == "--config" || a == "--stdout" || a == "--stdin" || a == "--screenshot" || a == "--budget" || a == "--boot") {
      if (!value(v)) return fail(a + " needs a value (see vpc --help)");
      std::string err, text;
      if (a == "--dir") {
        std::error_code ec;
        if (!fs::is_directory(v, ec)) return fail("--dir " + v + ": no such directory");
        opt.dir = v;
        have_dir = true;
      } else if (a == "--hd") {
        vpc::DiskOptions d;
        if (!parse_hd(v, d, err)) return fail(err);
        opt.hard_disks.push_back(d);
      } else if (a == "--fd") {
        std::error_code ec;
        if (!fs::is_regular_file(v, ec)) return fail("--fd " + v + ": no such image file");
        vpc::DiskOptions d;
        d.path = v;
        opt.floppies.push_back(d);
      } else if (a == "--keys") {
        // Appends, so repeated --keys and --keys-file options form one script in command-line
        // order. A repeated --config replaces the earlier text instead.
        opt.keys += v;
      } else if (a == "--keys-file") {
        if (!read_file(v, text, err)) return fail("--keys-file " + err);
        opt.keys += text;
      } else if (a == "--dos") {
        if (!parse_version(v, opt.dos_major, opt.dos_minor))
          return fail("--dos " + v + ": not a DOS version (such as 6.22, 5.0, 3.30)");
      } else if (a == "--config") {
        if (!read_file(v, text, err)) return fail("--config " + err);
        opt.config_sys = text;
      } else if (a == "--stdout") {
        opt.stdout_file = v;
      } else if (a == "--stdin") {
        if (::access(v.c_str(), R_OK) != 0) return fail("--stdin " + v + ": cannot read the file");
        opt.stdin_file = v;
      } else if (a == "--screenshot") {
        screenshot = v;
      } else if (a == "--budget") {
        if (!parse_uint(v, opt.budget) || opt.budget == 0)
          return fail("--budget " + v + ": not a positive number of instructions");
      } else if (a == "--boot") {
        if (!parse_drive(v, boot_drive)) return fail("--boot " + v + ": not a drive (A:, C:, 80h, ...)");
        boot = v;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this branch and is taken as the program's name.
      return fail("unknown option " + a + " (see vpc --help)");
    } else {
      program = a;
    }
  }
  if (program.empty() && boot.empty()) {
    std::cerr << kUsage;
    return kBenchError;
  }
  if (!program.empty() && !boot.empty()) return fail("give either a program or --boot, not both");
  // What can be known to fail is refused before anything runs.
  if (!boot.empty()) {
    // Bit 7 of the drive number selects hard disks over floppies and the low seven bits are the
    // index. Drive 81h has index 1, so it needs at least two --hd images.
    size_t attached = boot_drive & 0x80 ? opt.hard_disks.size() : opt.floppies.size();
    if ((boot_drive & 0x7F) >= attached)
      return fail("--boot " + boot + ": no disk in drive " + drive_name(boot_drive) + " (attach one with " +
                  (boot_drive & 0x80 ? "--hd" : "--fd") + ")");
  }
  {
    std::string err;
    if (!opt.stdout_file.empty() && !can_write(opt.stdout_file, err))
      return fail("--stdout " + opt.stdout_file + ": cannot write the file: " + err);
    if (!screenshot.empty() && !can_write(screenshot, err))
      return fail("--screenshot " + screenshot + ": cannot write the file: " + err);
  }

  std::string run_as;  // what Pc::run() gets
  if (!program.empty()) {
    std::error_code ec;
    // A host file wins over a file of the same name on drive C:. It reaches run() with a slash in
    // its path, "./" being added to a bare name, while a name meant for C: has none. Without --dir
    // the program's own folder becomes drive C:.
    if (fs::is_regular_file(program, ec)) {
      run_as = program.find('/') == std::string::npos ? "./" + program : program;
      if (!have_dir) opt.dir = fs::absolute(run_as, ec).parent_path().string();
    } else if (have_dir && program.find('/') == std::string::npos) {
      run_as = program;  // a path on drive C:
    } else if (fs::exists(program, ec)) {
      return fail(program + ": not a program file");
    } else {
      return fail(program + ": no such file");
    }
  }
  // The arguments are joined with single spaces, so the shell's quoting is gone: "a b" and c
  // become a b c.
  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) joined += (i ? " " : "") + args[i];

  try {
    vpc::Pc pc(opt);
    vpc::Pc::Result r;
    if (!boot.empty()) {
      r = pc.boot(boot_drive);
      std::cout << pc.machine().debug_console();
    } else {
      r = pc.run(run_as, joined);
      // The text is printed after the run, and only if no --stdout file was given. dos() is used
      // here and below only once dos_started() is true.
      if (opt.stdout_file.empty() && pc.dos_started()) std::cout << pc.dos().stdout_text();
    }
    // Puts the guest's output ahead of the messages below when both streams end up in the same
    // place.
    std::cout.flush();
    // A standard output file that could not be created is among the DOS
    // warnings too; it is told once, as the run's own message below.
    if (pc.dos_started())
      for (const std::string& w : pc.dos().warnings())
        if (pc.dos().stdout_ok() || "standard output: " + w != r.message)
          std::cerr << "vpc: CONFIG.SYS: " << w << "\n";
    // A driver that failed to load is reported here but does not itself change the exit status.
    if (pc.dos_started())
      for (const vpc::Dos::DriverLoad& d : pc.dos().drivers())
        if (!d.error.empty()) std::cerr << "vpc: driver " << d.error << "\n";
    int status = status_of(r);
    // A booted guest that ended by itself gets no message even if ok() is false, as its exit value
    // is simply passed on. A load error is printed without the outcome's name in front.
    if (!r.ok() && !(r.outcome == vpc::Pc::Outcome::Exited && !boot.empty()))
      std::cerr << "vpc: " << (r.outcome == vpc::Pc::Outcome::LoadError ? "" : std::string(vpc::Pc::name(r.outcome)) + ": ")
                << r.message << "\n";
    // The picture is saved whatever the outcome of the run, and a failure to save it replaces even
    // the guest's own exit code.
    if (!screenshot.empty() && !pc.screenshot(screenshot)) {
      std::cerr << "vpc: --screenshot " << screenshot << ": cannot write the file\n";
      status = kBenchError;
    }
    if (opt.check && !pc.machine().check_violations().empty()) {
      for (const std::string& v : pc.machine().check_violations()) std::cerr << "vpc: check: " << v << "\n";
      // Violations replace a status below 125 only: exit code 3 becomes 128, while a run that used
      // up its budget still returns 127.
      if (status < kBenchError) status = kCheckFailed;
    }
    return status;
  } catch (const std::exception& e) {
    // Exceptions derived from std::exception, from building the machine to the last report, end as
    // a message and status 125.
    return fail(e.what());
  }
}
