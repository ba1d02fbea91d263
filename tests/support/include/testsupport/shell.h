// Host test helpers shared by the suites that check our records and logic with
// outside tools (sfdisk, mkfs.fat, mtools): run a shell command and read what
// it printed, and a scratch folder removed with the object.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Runs a shell command with the system folders on PATH (sfdisk and mkfs.fat
// live in /usr/sbin) and mtools' size check off, and answers its standard
// output (with standard error too when with_stderr); status gets the exit
// status, -1 when the command could not run.
inline std::string Run(const std::string& cmd, int* status = nullptr, bool with_stderr = false) {
  std::string full = "export PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1; (" + cmd + "\n)";
  if (with_stderr) full += " 2>&1";
  std::string out;
  FILE* p = popen(full.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A fresh folder under the test temp folder, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "scratch") {
    std::string tmpl = testing::TempDir() + prefix + "_XXXXXX";
    char* p = mkdtemp(tmpl.data());
    if (p) path_ = p;
  }
  ~ScratchDir() {
    if (!path_.empty()) Run("rm -rf '" + path_ + "'");
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
