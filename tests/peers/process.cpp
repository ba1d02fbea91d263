// Scratch folders, files and child processes with a hard time-out.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "peers.h"

// Makes scratch folders, reads and writes whole files, and runs child processes against a
// deadline. A Process spawns its child in the constructor with output going to the log; running()
// polls without blocking and records the exit status once, and wait() repeats that poll, then
// reads the log after the child has been reaped. done_ means the pid has been reaped: from then on
// it must not be signalled or waited for, since the system may give the number to another process.
extern char** environ;

namespace peers {

TempDir::TempDir(const std::string& tag) {
  // mkdtemp replaces the six X's in place, so the template must be a writable string, and path_ is
  // taken from it afterwards.
  std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
  path_ = tmpl;
}

TempDir::~TempDir() {
  const char* keep = getenv("PEERS_KEEP");
  if (keep && *keep == '1') return;
  std::error_code ec;
  // With ec, file system errors are not thrown; an exception leaving a destructor would end the
  // test program.
  fs::remove_all(path_, ec);
}

// A file that is missing or cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

bool have_program(const std::string& name) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::stringstream s(path);
  std::string dir;
  while (std::getline(s, dir, ':'))
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

Process::Process(const std::vector<std::string>& argv, const fs::path& cwd,
                 const std::vector<std::string>& env, const fs::path& log)
    : log_(log) {
  std::vector<char*> args;
  // The pointers borrow from argv's strings, which must stay alive and unchanged until the spawn
  // below.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child's environment: ours, with the given NAME=VALUE entries replacing ours.
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string cur = *e;
    std::string name = cur.substr(0, cur.find('='));
    bool replaced = false;
    // With HOME=/x in env, our own HOME entry is dropped here and HOME=/x is appended below, so
    // the child doesn't see two.
    for (auto& n : env)
      if (n.substr(0, n.find('=')) == name) replaced = true;
    if (!replaced) envs.push_back(cur);
  }
  for (auto& n : env) envs.push_back(n);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in this order in the child. Descriptor 2 shares descriptor 1's file offset, so
  // the two streams don't overwrite each other, and a relative log path is resolved before the
  // change of folder.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns the error number itself, hence rc and not errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
}

Process::~Process() {
  if (!done_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool Process::running() {
  if (done_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    done_ = true;
    // A child that exits with 3 gives 3; one that died on a signal gives -1.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return !done_;
}

ProcResult Process::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    // Tested only after running() found the child alive, so one that has already ended keeps its
    // real status even when the timeout is zero.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      // Blocks until the killed child is reaped, so no zombie stays behind.
      waitpid(pid_, nullptr, 0);
      done_ = true;
      killed_ = true;
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ProcResult r;
  r.status = status_;
  r.timed_out = killed_;
  r.log = read_file(log_);
  return r;
}

}  // namespace peers
