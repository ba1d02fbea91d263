// The console's drawing cost in guest instructions: IMGDRAW.EXE /BENCH in
// the bench redraws the whole 80x25 console (2,000 single-byte cells) and
// then fills it with 1,000 Big5 pairs, pausing at the debug exit port
// around each; the instructions in between are set against the video-memory
// bytes that must change (a cell is 19 pixel rows of one byte: 38,000 bytes
// for the whole console, 38 for one Big5 pair).
//
//   kvscreen_benchmark [IMGDRAW.EXE]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "vpc/pc.h"

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : IMGDRAW_EXE;
  auto dir = std::filesystem::temp_directory_path() / ("kvscreen-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(exe, dir / "IMGDRAW.EXE", std::filesystem::copy_options::overwrite_existing);
  vpc::Pc::Options opt;
  opt.dir = dir.string();
  uint64_t at[4] = {};
  int rc = 0;
  {
    vpc::Pc pc(opt);
    auto r = pc.run("IMGDRAW.EXE", "/BENCH");
    for (int mark = 1; mark <= 3 && rc == 0; ++mark) {
      if (!r.debug_port || r.exit_code != mark) {
        std::fprintf(stderr, "kvscreen_benchmark: expected pause %d, got: %s\n", mark, r.message.c_str());
        rc = 1;
        break;
      }
      at[mark] = pc.machine().insns();
      r = pc.resume();
    }
    if (rc == 0 && !r.ok()) {
      std::fprintf(stderr, "kvscreen_benchmark: the program did not end: %s\n", r.message.c_str());
      rc = 1;
    }
  }
  std::filesystem::remove_all(dir);
  if (rc) return rc;
  uint64_t full = at[2] - at[1], big5 = at[3] - at[2];
  const double bytes = 80.0 * 25 * 19;
  std::printf("| what | guest instructions | video bytes that must change | instructions per byte |\n");
  std::printf("|---|---:|---:|---:|\n");
  std::printf("| whole 80x25 console, 2,000 ROM-font cells | %llu | %.0f | %.1f |\n", (unsigned long long)full, bytes,
              full / bytes);
  std::printf("| whole console as 1,000 Big5 pairs | %llu | %.0f | %.1f |\n", (unsigned long long)big5, bytes,
              big5 / bytes);
  std::printf("| one ROM-font cell | %.0f | 19 | %.1f |\n", full / 2000.0, full / bytes);
  std::printf("| one Big5 pair (two cells) | %.0f | 38 | %.1f |\n", big5 / 1000.0, big5 / bytes);
  return 0;
}
