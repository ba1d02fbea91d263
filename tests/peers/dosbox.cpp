// DOSBox as a peer for DOS programs: its own DOS, shell and VGA.
//
// The incantation that works headless (DOSBox 0.74):
//   SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy  no window, no sound device
//   HOME=<scratch>                               keeps it away from ~/.dosbox
//   dosbox -conf <generated>                     only our settings are read
// and an [autoexec] that mounts the folder, runs the program and ends with
// `exit`. Two traps in its shell: the autoexec may only be a few lines long
// ("Autoexec.bat file overflow"), and a redirection on an `if` line is opened
// (and the file truncated) even when the condition is false. So the exit
// code is recovered by a batch file on D: whose descending
// `if errorlevel N goto eN` lines carry no redirection; only the label that
// matches writes the number.
#include <sstream>

#include "peers.h"

namespace peers {

std::string DosboxResult::output() const {
  for (auto& [name, bytes] : files)
    if (name == out_name) return bytes;
  return {};
}

DosboxResult run_dosbox(const DosboxOptions& opt, std::chrono::milliseconds timeout) {
  TempDir dir("dosbox");
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "d");

  std::ostringstream bat;
  std::string cmd = opt.program;
  if (!opt.args.empty()) cmd += " " + opt.args;
  if (!opt.stdout_file.empty()) cmd += " > " + opt.stdout_file;
  for (auto& l : opt.before) bat << l << "\r\n";
  bat << cmd << "\r\n";
  for (int n = 255; n >= 0; --n) bat << "if errorlevel " << n << " goto e" << n << "\r\n";
  for (int n = 255; n >= 0; --n)
    bat << ":e" << n << "\r\necho " << n << " >D:\\RC.TXT\r\ngoto done\r\n";
  bat << ":done\r\n";
  write_file(dir / "d" / "RUN.BAT", bat.str());

  std::ostringstream conf;
  conf << "[sdl]\noutput=surface\nusescancodes=false\n"
       << "[dosbox]\nmachine=" << opt.machine << "\nmemsize=" << opt.memsize_mb
       << "\ncaptures=" << (dir / "capture").string() << "\n"
       << "[render]\nframeskip=0\n"
       << "[cpu]\ncore=normal\ncputype=auto\ncycles=" << opt.cycles << "\n"
       << "[mixer]\nnosound=true\n"
       << "[midi]\nmpu401=none\nmididevice=none\n"
       << "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\n"
       << "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
       << "[dos]\nxms=true\nems=true\numb=true\nkeyboardlayout=none\n"
       << "[ipx]\nipx=false\n"
       << "[autoexec]\n"
       << "mount c \"" << fs::absolute(opt.folder).string() << "\"\n"
       << "mount d \"" << (dir / "d").string() << "\"\n"
       << "c:\n"
       << "call D:\\RUN.BAT\n"
       << "exit\n";
  write_file(dir / "dosbox.conf", conf.str());

  Process p({"dosbox", "-conf", (dir / "dosbox.conf").string()}, dir.path(),
            {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + (dir / "home").string()},
            dir / "dosbox.log");
  ProcResult pr = p.wait(timeout);

  DosboxResult r;
  r.status = pr.status;
  r.timed_out = pr.timed_out;
  r.log = pr.log;
  r.out_name = opt.stdout_file;
  std::string rc = read_file(dir / "d" / "RC.TXT");
  if (!rc.empty()) {
    try {
      r.exit_code = std::stoi(rc);
    } catch (...) {
    }
  }
  for (auto& e : fs::directory_iterator(opt.folder))
    if (e.is_regular_file()) r.files[e.path().filename().string()] = read_file(e.path());
  return r;
}

}  // namespace peers
