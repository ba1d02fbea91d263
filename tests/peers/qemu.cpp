// QEMU as a peer for boot code: qemu-system-i386 with its own SeaBIOS,
// headless and without network.
//
// The incantation that works headless (QEMU 7.2):
//   -nodefaults -display none -nic none  no window, no default devices
//                                        (so no serial or parallel ports
//                                        grabbing stdio), no network card
//   -vga std                             a VGA for text output and screen dumps
//   -debugcon file:F                     port E9h into a file
//   -device isa-debug-exit,iobase=0xf4,iosize=0x04
//   -monitor unix:S,server=on,wait=off   the human monitor on a socket
// A floppy image may be as short as the boot sector; SeaBIOS still boots it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "peers.h"

namespace peers {

namespace {

std::string drive_args(const QemuDrive& d, unsigned idx, unsigned& floppies, unsigned& disks,
                       std::vector<std::string>& argv) {
  std::string id = "d" + std::to_string(idx);
  std::string file = "file=" + d.image.string() + ",format=raw";
  if (d.read_only) file += ",snapshot=on";
  argv.push_back("-drive");
  if (d.kind == QemuDrive::Floppy) {
    // The board's own floppy controller takes if=floppy drives; unit 0 is A:.
    argv.push_back(file + ",if=floppy,index=" + std::to_string(floppies++));
    return id;
  }
  argv.push_back(file + ",if=none,id=" + id);
  std::string dev = "ide-hd,drive=" + id + ",bus=ide." + std::to_string(disks / 2) +
                    ",unit=" + std::to_string(disks % 2);
  ++disks;
  if (d.cyls) {
    dev += ",cyls=" + std::to_string(d.cyls) + ",heads=" + std::to_string(d.heads) +
           ",secs=" + std::to_string(d.secs);
  }
  if (d.translation != "auto") dev += ",bios-chs-trans=" + d.translation;
  argv.push_back("-device");
  argv.push_back(dev);
  return id;
}

}  // namespace

Qemu::Qemu(const QemuOptions& opt) : dir_("qemu") {
  std::vector<std::string> argv = {
      "qemu-system-i386",
      "-nodefaults",
      "-display",
      "none",
      "-nic",
      "none",
      "-m",
      std::to_string(opt.memory_mb),
      "-debugcon",
      "file:" + (dir_ / "debug.txt").string(),
      "-device",
      "isa-debug-exit,iobase=0xf4,iosize=0x04",
      "-monitor",
      "unix:" + (dir_ / "monitor.sock").string() + ",server=on,wait=off",
      "-boot",
      std::string("order=") + opt.boot};
  if (opt.vga) {
    argv.push_back("-vga");
    argv.push_back("std");
  }
  unsigned floppies = 0, disks = 0, idx = 0;
  for (auto& d : opt.drives) drive_args(d, idx++, floppies, disks, argv);
  for (auto& a : opt.extra_args) argv.push_back(a);
  write_file(dir_ / "debug.txt", "");
  proc_ =
      std::make_unique<Process>(argv, dir_.path(), std::vector<std::string>{}, dir_ / "qemu.log");
}

Qemu::~Qemu() {
  if (mon_ >= 0) close(mon_);
}

std::string Qemu::debug() const { return read_file(dir_ / "debug.txt"); }

bool Qemu::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (debug().find(text) != std::string::npos) return true;
    if (!proc_->running()) return debug().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Qemu::read_reply() {
  // The monitor ends every answer with its prompt.
  std::string got;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.find("(qemu) ") == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    ssize_t n = recv(mon_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buf, size_t(n));
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  size_t p = got.rfind("(qemu) ");
  if (p != std::string::npos) got.erase(p);
  return got;
}

std::string Qemu::monitor(const std::string& command) {
  if (mon_ < 0) {
    auto sock = (dir_ / "monitor.sock").string();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (sock.size() >= sizeof sa.sun_path) throw std::runtime_error("monitor path too long");
    memcpy(sa.sun_path, sock.c_str(), sock.size() + 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        mon_ = fd;
        break;
      }
      close(fd);
      if (std::chrono::steady_clock::now() >= deadline || !proc_->running())
        throw std::runtime_error("cannot reach the QEMU monitor");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    read_reply();  // the greeting
  }
  std::string line = command + "\n";
  if (send(mon_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
    throw std::runtime_error("QEMU monitor gone");
  return read_reply();
}

std::optional<Picture> Qemu::screendump() {
  auto file = dir_ / ("screen" + std::to_string(dumps_++) + ".ppm");
  monitor("screendump " + file.string());
  // The dump is written by the time the monitor answers; allow a little
  // slack all the same.
  for (int i = 0; i < 200; ++i) {
    if (auto pic = read_ppm(file)) return pic;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

QemuResult Qemu::finish(std::chrono::milliseconds timeout) {
  ProcResult p = proc_->wait(timeout);
  QemuResult r;
  r.status = p.status;
  r.timed_out = p.timed_out;
  r.log = p.log;
  r.debug = debug();
  return r;
}

QemuResult run_qemu(const QemuOptions& opt, std::chrono::milliseconds timeout) {
  Qemu q(opt);
  return q.finish(timeout);
}

std::optional<Picture> read_ppm(const fs::path& p) {
  std::string s = read_file(p);
  // P6 <w> <h> <max>\n<bytes>
  size_t pos = 0;
  auto token = [&]() -> std::string {
    while (pos < s.size()) {
      if (isspace(static_cast<unsigned char>(s[pos]))) {
        ++pos;
      } else if (s[pos] == '#') {
        while (pos < s.size() && s[pos] != '\n') ++pos;
      } else {
        break;
      }
    }
    size_t b = pos;
    while (pos < s.size() && !isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    return s.substr(b, pos - b);
  };
  if (token() != "P6") return std::nullopt;
  Picture pic;
  try {
    pic.width = unsigned(std::stoul(token()));
    pic.height = unsigned(std::stoul(token()));
    if (std::stoul(token()) != 255) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  ++pos;  // the single blank after the maximum
  size_t n = size_t(pic.width) * pic.height * 3;
  if (s.size() < pos + n) return std::nullopt;
  pic.rgb.assign(s.begin() + std::ptrdiff_t(pos), s.begin() + std::ptrdiff_t(pos + n));
  return pic;
}

}  // namespace peers
