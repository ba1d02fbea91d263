// Shared set-up of the end-to-end tests: a scratch folder, the sender's
// disk, receivers' pattern disks and a rig that drives a whole clone.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disks.h"
#include "rig.h"
#include "verify.h"

namespace e2e {

// Expects the findings to hold no failure; with E2E_VERBOSE set in the
// environment, also shows what was verified.
inline void ExpectOk(const Findings& f) {
  EXPECT_TRUE(f.ok()) << f.text();
  if (getenv("E2E_VERBOSE")) std::cerr << f.text();
}

class CloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDiskTools()) GTEST_SKIP() << "sfdisk, dosfstools or mtools missing";
    const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(ti->test_suite_name()) + "." + ti->name();
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
    dir_ = (std::filesystem::temp_directory_path() / ("e2e-" + name + "-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/scratch");
  }
  void TearDown() override {
    rig_.reset();
    if (!getenv("VPC_KEEP_TEMP") && !dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dir() const { return dir_; }
  std::string scratch() const { return dir_ + "/scratch"; }

  // The sender's disk, made once per test.
  const SenderDisk& sender(Layout l = Layout::kSmall) {
    if (sender_.path.empty()) {
      sender_ = MakeSenderDisk(dir_, "sender.img", l);
      EXPECT_EQ(sender_.error, "");
    }
    return sender_;
  }
  // A receiver's pattern disk of `g`'s capacity.
  vpc::DiskOptions pattern_disk(const std::string& name, vpc::Geometry g, bool extensions = true) {
    vpc::DiskOptions d;
    d.path = dir_ + "/" + name;
    EXPECT_TRUE(MakePatternDisk(d.path, g.capacity()));
    d.geometry = g;
    d.extensions = extensions;
    return d;
  }
  vpc::DiskOptions sender_disk(bool extensions = true) {
    vpc::DiskOptions d;
    d.path = sender_.path;
    d.geometry = sender_.geometry;
    d.extensions = extensions;
    return d;
  }

  Rig& rig(vpc::Wire::Options w = {}) {
    if (!rig_) {
      Rig::Options o;
      o.program = TANDREL_EXE;
      o.dir = dir_ + "/pcs";
      o.wire = w;
      // 50 us slices: a frame from a later PC to an earlier one may come up
      // to one slice late, which the protocol takes in its stride, and the
      // runs take a fraction of the host time.
      o.slice_ns = 50'000;
      if (const char* e = getenv("E2E_SLICE_NS")) o.slice_ns = strtoull(e, nullptr, 10);
      rig_ = std::make_unique<Rig>(o);
    }
    return *rig_;
  }
  // Adds the sender (node 0) and receivers with the given disks; the
  // sender starts once `logins` receivers are in; on the finished screen
  // it presses Restart, then Exit.
  void clone_setup(bool extensions, const std::vector<vpc::DiskOptions>& receivers, size_t logins) {
    Rig& r = rig();
    r.add({.label = "sender", .disk = sender_disk(extensions), .keys = keys::kSend});
    for (size_t i = 0; i < receivers.size(); i++)
      r.add({.label = "receiver " + std::to_string(i + 1), .disk = receivers[i], .keys = keys::kReceive});
    if (logins) {
      r.when(r.logged_in(logins), 0, keys::kStart, "sender presses Start");
      r.when(r.finished_screen(0), 0, std::string(keys::kRestart) + keys::kExit,
             "sender presses Restart, then Exit");
    }
  }

  std::unique_ptr<Rig> rig_;

 private:
  std::string dir_;
  SenderDisk sender_;
};

}  // namespace e2e
