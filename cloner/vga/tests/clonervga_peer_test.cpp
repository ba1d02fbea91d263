// The drawing test program under DOSBox's own DOS and VGA: the planes it
// leaves must show the reference picture, as they do in the bench.
#include <gtest/gtest.h>

#include "compare.h"
#include "bench_run.h"
#include "peers.h"
#include "reference.h"

using namespace std::chrono_literals;

namespace {

TEST(ClonerVgaPeer, DosboxAndBenchDrawTheSamePlanes) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "no dosbox";
  peers::TempDir dir;
  peers::fs::copy_file(CVGADEMO_EXE, dir / "CVGADEMO.EXE");
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.program = "CVGADEMO.EXE";
  auto r = peers::run_dosbox(opt, 30s);
  ASSERT_FALSE(r.timed_out) << r.log;
  ASSERT_EQ(r.exit_code, 0) << r.log;
  const std::string& dump = r.files["VGA.DMP"];
  ASSERT_EQ(dump.size(), 4u * 38400);
  EXPECT_EQ(Diff([&](int x, int y) { return DumpPixel(dump, x, y); }, ref::Scene()), "");

  // And byte for byte what the bench's VGA holds after the same run.
  peers::TempDir bench_dir;
  peers::fs::copy_file(CVGADEMO_EXE, bench_dir / "CVGADEMO.EXE");
  peers::BenchOptions bopt;
  bopt.folder = bench_dir.path();
  bopt.program = "CVGADEMO.EXE";
  auto b = peers::run_bench(bopt);
  ASSERT_EQ(b.fault, "");
  ASSERT_EQ(b.exit_code, 0) << b.unknown;
  const std::string& bench_dump = b.files["VGA.DMP"];
  ASSERT_EQ(bench_dump.size(), dump.size());
  size_t first = 0;
  while (first < dump.size() && dump[first] == bench_dump[first]) first++;
  EXPECT_EQ(first, dump.size()) << "first difference: plane " << first / 38400 << ", offset " << first % 38400;
}

}  // namespace
