// The console's drawing cost: IMGDRAW.EXE /BENCH in the bench draws the
// whole 80x25 console as 2,000 ROM-font cells and as 1,000 Big5 pairs,
// first from the program's main segment (each byte a call through the
// gates) and then from inside the image's segment (as the widgets draw),
// then once more as pairs whose glyphs are in the program's table (found
// after a miss in the kernel's), pausing at the debug exit port between the
// phases. For each phase: the
// guest instructions, the writes to the VGA's ports (3C0h-3CFh; a word
// write is one access), and the virtual time, in all and per cell or pair.
// A cell is 19 pixel rows of one byte: 38,000 video bytes for the console.
//
//   kvscreen_benchmark [IMGDRAW.EXE]
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "vpc/pc.h"
#include "vpc/vga.h"

namespace {

struct Mark {
  uint64_t insns = 0, ns = 0, port_writes = 0;
};

struct Phase {
  const char* what;
  double units;  // cells or pairs
};

}  // namespace

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : IMGDRAW_EXE;
  auto dir = std::filesystem::temp_directory_path() / ("kvscreen-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(exe, dir / "IMGDRAW.EXE", std::filesystem::copy_options::overwrite_existing);
  vpc::Pc::Options opt;
  opt.dir = dir.string();
  constexpr int kMarks = 6;
  Mark at[kMarks + 1];
  int rc = 0;
  {
    vpc::Pc pc(opt);
    // The VGA's attribute, sequencer, DAC and graphics-controller ports,
    // counted on their way to the VGA model.
    uint64_t port_writes = 0;
    vpc::VgaState& vga = pc.vga().state();
    pc.machine().on_io(
        0x3C0, 0x3CF,
        [&vga](uint16_t port, unsigned size) {
          uint32_t v = 0;
          for (unsigned i = 0; i < size; ++i) v |= uint32_t(vga.io_read(uint16_t(port + i))) << (8 * i);
          return v;
        },
        [&vga, &port_writes](uint16_t port, unsigned size, uint32_t v) {
          ++port_writes;
          for (unsigned i = 0; i < size; ++i) vga.io_write(uint16_t(port + i), uint8_t(v >> (8 * i)));
        });
    auto r = pc.run("IMGDRAW.EXE", "/BENCH");
    for (int mark = 1; mark <= kMarks && rc == 0; ++mark) {
      if (!r.debug_port || r.exit_code != mark) {
        std::fprintf(stderr, "kvscreen_benchmark: expected pause %d, got: %s\n", mark, r.message.c_str());
        rc = 1;
        break;
      }
      at[mark] = {pc.machine().insns(), pc.machine().now_ns(), port_writes};
      r = pc.resume();
    }
    if (rc == 0 && !r.ok()) {
      std::fprintf(stderr, "kvscreen_benchmark: the program did not end: %s\n", r.message.c_str());
      rc = 1;
    }
  }
  std::filesystem::remove_all(dir);
  if (rc) return rc;
  const Phase phases[kMarks - 1] = {
      {"2,000 ROM-font cells, through the gates", 2000},
      {"1,000 Big5 pairs, through the gates", 1000},
      {"2,000 ROM-font cells, inside the image's segment", 2000},
      {"1,000 Big5 pairs, inside the image's segment", 1000},
      {"1,000 Big5 pairs from the program's table, inside the image's segment", 1000},
  };
  std::printf("| whole 80x25 console | guest instructions | VGA port writes | virtual time | "
              "instructions per cell or pair | port writes per cell or pair | time per cell or pair |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (int i = 0; i < kMarks - 1; ++i) {
    const Mark &a = at[i + 1], &b = at[i + 2];
    double insns = double(b.insns - a.insns), writes = double(b.port_writes - a.port_writes);
    double ns = double(b.ns - a.ns);
    std::printf("| %s | %.0f | %.0f | %.2f ms | %.0f | %.2f | %.2f us |\n", phases[i].what, insns, writes, ns / 1e6,
                insns / phases[i].units, writes / phases[i].units, ns / 1e3 / phases[i].units);
  }
  return 0;
}
