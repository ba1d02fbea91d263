// KEMB in the bench: its line on redirected standard output, its exit codes.
#include <gtest/gtest.h>

#include "bench_run.h"
#include "peers.h"

namespace {

const std::string kLine = "Kemb Labs www.kemb.test All rights reserved.\r\n";

peers::BenchResult run_kemb(const peers::TempDir& dir, const std::string& stdout_file) {
  peers::fs::copy_file(KEMB_COM, dir / "KEMB.COM");
  peers::BenchOptions opt;
  opt.folder = dir.path();
  opt.program = "KEMB.COM";
  opt.stdout_file = stdout_file;
  opt.budget = 100'000;  // it needs a few dozen instructions
  return peers::run_bench(opt);
}

TEST(Kemb, WritesItsLineToRedirectedStandardOutputAndEndsWithZero) {
  peers::TempDir dir;
  auto r = run_kemb(dir, "OUT.TXT");
  ASSERT_EQ(r.fault, "");
  EXPECT_EQ(r.exit_code, 0);
  const std::string out = r.output();
  ASSERT_EQ(out.size(), 46u);
  EXPECT_EQ(out, kLine);
  EXPECT_EQ(out.substr(24, 20), "All rights reserved.");
  EXPECT_EQ(r.unknown, "");
  // KEMB.COM and OUT.TXT, nothing else.
  EXPECT_EQ(r.files.size(), 2u);
}

TEST(Kemb, IsATinyComFile) {
  std::string com = peers::read_file(KEMB_COM);
  ASSERT_FALSE(com.empty());
  EXPECT_LT(com.size(), 256u);
  EXPECT_NE(com.substr(0, 2), "MZ");
  EXPECT_NE(com.find(kLine), std::string::npos);
}

TEST(Kemb, AFailedWriteEndsWithOne) {
  // Standard output redirected to a device that is always full: DOS takes
  // none of the line, and KEMB must not claim success.
  peers::TempDir dir;
  auto r = run_kemb(dir, "/dev/full");
  ASSERT_EQ(r.fault, "");
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
