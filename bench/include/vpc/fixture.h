// A GoogleTest fixture for tests that run DOS programs on a virtual PC.
//
// Each test gets its own host folder as drive C: (removed afterwards unless
// VPC_KEEP_TEMP is set in the environment). Set options() and put files
// first; pc() builds the machine on first use (DOS boots, CONFIG.SYS loads
// its drivers, on the first run). reset() drops the machine so that a test
// can build another one with other options.
//
//   TEST_F(PcTest, Hello) {
//     put_file("HELLO.COM", BLOB_HELLO);
//     auto r = run("HELLO.COM");
//     ASSERT_TRUE(r.ok()) << r.message;
//     EXPECT_EQ(out(), "hello\r\n");
//   }
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vpc/pc.h"

namespace vpc {

class PcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<unsigned> serial{0};
    const ::testing::TestInfo* ti = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(ti ? ti->test_suite_name() : "t") + "." + (ti ? ti->name() : "t");
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
    dir_ = std::filesystem::temp_directory_path() /
           ("vpc-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "C");
    opt_.dir = (dir_ / "C").string();
  }
  void TearDown() override {
    pc_.reset();
    if (!std::getenv("VPC_KEEP_TEMP")) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  // ---- building the machine ----
  Pc::Options& options() { return opt_; }
  Pc& pc() {
    if (!pc_) pc_ = std::make_unique<Pc>(opt_);
    return *pc_;
  }
  void reset() { pc_.reset(); }
  Machine& machine() { return pc().machine(); }
  Dos& dos() { return pc().dos(); }
  void config(const std::string& text) { opt_.config_sys = text; }
  void keys(const std::string& script) { opt_.keys = script; }
  void dos_version(uint8_t major, uint8_t minor) {
    opt_.dos_major = major;
    opt_.dos_minor = minor;
  }
  // Disk images: a host file of the test's folder (outside C:) with `bytes`,
  // attached as the next hard disk (80h, 81h, ...) or floppy (00h, 01h).
  std::string hard_disk(const std::string& name, const std::string& bytes, Geometry g = {}, bool extensions = true) {
    DiskOptions d;
    d.path = image(name, bytes);
    d.geometry = g;
    d.extensions = extensions;
    opt_.hard_disks.push_back(d);
    return d.path;
  }
  std::string floppy(const std::string& name, const std::string& bytes) {
    DiskOptions d;
    d.path = image(name, bytes);
    opt_.floppies.push_back(d);
    return d.path;
  }
  std::string image(const std::string& name, const std::string& bytes) {
    std::filesystem::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return p.string();
  }
  // Standard input from a host file of the test's folder (outside C:)
  // holding `bytes`, as `PROG < FILE`.
  std::string redirect_stdin(const std::string& bytes, const std::string& name = "stdin.txt") {
    opt_.stdin_file = image(name, bytes);
    return opt_.stdin_file;
  }
  // Standard output into a host file of the test's folder (outside C:).
  std::string redirect_stdout(const std::string& name = "stdout.txt") {
    opt_.stdout_file = (dir_ / name).string();
    return opt_.stdout_file;
  }

  // ---- files (names relative to C:, '/' separated) ----
  std::filesystem::path temp() const { return dir_; }  // the test's folder (C: is temp()/"C")
  std::string path(const std::string& name) const { return (dir_ / "C" / name).string(); }
  void put(const std::string& name, const std::string& bytes) {
    std::filesystem::path p = dir_ / "C" / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    put(name, std::string(bytes.begin(), bytes.end()));
  }
  // Copies a host file (a built blob) into C: under `name`.
  void put_file(const std::string& name, const std::string& host_path) { put(name, read_host(host_path)); }
  void mkdir(const std::string& name) { std::filesystem::create_directories(dir_ / "C" / name); }
  std::string get(const std::string& name) const { return read_host(path(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  static std::string read_host(const std::string& host_path) {
    std::ifstream f(host_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  static std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

  // ---- running ----
  Pc::Result run(const std::string& program, const std::string& args = "") {
    last_ = pc().run(program, args);
    return last_;
  }
  // Copies a blob into C: and runs it there.
  Pc::Result run_blob(const std::string& host_path, const std::string& name, const std::string& args = "") {
    put_file(name, host_path);
    return run(name, args);
  }
  Pc::Result resume() {
    last_ = pc().resume();
    return last_;
  }
  const Pc::Result& last() const { return last_; }
  int exit_code() const { return last_.exit_code; }

  // ---- what a run left ----
  std::string out() { return dos().stdout_text(); }
  void clear_out() { dos().clear_output(); }
  std::string screen() { return pc().screen_text(); }
  std::vector<uint8_t> memory(uint32_t linear, size_t n) {
    std::vector<uint8_t> v(n);
    machine().read(linear, v.data(), n);
    return v;
  }
  std::string mem_string(uint32_t linear, size_t n) {
    std::vector<uint8_t> v = memory(linear, n);
    return std::string(v.begin(), v.end());
  }
  std::vector<Mcb> mcbs() {
    std::string err;
    std::vector<Mcb> v = dos().mcbs(&err);
    EXPECT_EQ(err, "") << to_string(v);
    return v;
  }
  std::vector<uint8_t> disk_sectors(uint8_t drive, uint64_t lba, uint32_t count) {
    return pc().disks().read_sectors(drive, lba, count);
  }
  // No INT 21h call the DOS did not know.
  void expect_no_unknown_calls() {
    std::string s;
    for (const Dos::UnknownCall& u : dos().unknown_calls()) s += u.text() + "\n";
    EXPECT_EQ(s, "");
  }

 private:
  std::filesystem::path dir_;
  Pc::Options opt_;
  std::unique_ptr<Pc> pc_;
  Pc::Result last_;
};

}  // namespace vpc
