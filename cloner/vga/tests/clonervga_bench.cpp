// The drawing benchmark: CVGABNCH.EXE draws a screen laid out like the
// sender's progress screen, moves its progress bar from 0 to 100 one step
// at a time and changes a five-digit number, in the bench. Counted per piece, exactly and the
// same on every run: the guest's writes and reads of the VGA's ports, the
// guest instructions executed in conventional memory (the program; the
// bench's BIOS and DOS services are not counted) and the virtual time.
//
//   clonervga_bench [--markdown FILE] [--png FILE]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vpc/pc.h"

namespace {

struct Mark {
  char what;
  uint64_t writes, reads, insns, ns;
};

struct Cost {
  uint64_t writes = 0, reads = 0, insns = 0, ns = 0;
};

Cost Between(const Mark& a, const Mark& b) {
  return {b.writes - a.writes, b.reads - a.reads, b.insns - a.insns, b.ns - a.ns};
}

std::string Row(const char* what, const Cost& c, unsigned times = 1) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "| %s | %.0f | %.0f | %.0f | %.3f |", what, double(c.writes) / times,
                double(c.reads) / times, double(c.insns) / times, double(c.ns) / times / 1e6);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::string markdown, png;
  for (int i = 1; i < argc; i++) {
    if (!std::strcmp(argv[i], "--markdown") && i + 1 < argc) markdown = argv[++i];
    else if (!std::strcmp(argv[i], "--png") && i + 1 < argc) png = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--markdown FILE] [--png FILE]\n", argv[0]);
      return 2;
    }
  }

  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("clonervga_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(CVGABNCH_EXE, dir / "CVGABNCH.EXE", fs::copy_options::overwrite_existing);

  vpc::Pc::Options opt;
  opt.dir = dir.string();
  vpc::Pc pc(opt);
  vpc::Machine& m = pc.machine();
  vpc::VgaState& st = pc.vga().state();
  int own = m.add_counter(0, 0xA0000);

  // The VGA's ports again, counted, then handed to the VGA as before.
  uint64_t writes = 0, reads = 0;
  const std::pair<uint16_t, uint16_t> ports[] = {{0x3B4, 0x3B5}, {0x3BA, 0x3BA}, {0x3C0, 0x3CF},
                                                 {0x3D4, 0x3D5}, {0x3DA, 0x3DA}};
  for (auto [first, last] : ports)
    m.on_io(
        first, last,
        [&](uint16_t port, unsigned size) {
          reads++;
          uint32_t v = 0;
          for (unsigned i = 0; i < size; ++i) v |= uint32_t(st.io_read(uint16_t(port + i))) << (8 * i);
          return v;
        },
        [&](uint16_t port, unsigned size, uint32_t v) {
          writes++;
          for (unsigned i = 0; i < size; ++i) st.io_write(uint16_t(port + i), uint8_t(v >> (8 * i)));
        });
  std::vector<Mark> marks;
  m.on_io(0xE9, 0xE9, nullptr, [&](uint16_t, unsigned, uint32_t v) {
    marks.push_back({char(v), writes, reads, m.counter(own), m.now_ns()});
  });

  auto r = pc.run("CVGABNCH.EXE");
  fs::remove_all(dir);
  if (!r.ok() || r.exit_code != 0) {
    std::fprintf(stderr, "CVGABNCH.EXE: %s, exit code %d: %s\n", vpc::Pc::name(r.outcome), r.exit_code,
                 r.message.c_str());
    return 1;
  }
  if (marks.size() != 104 || marks[0].what != 'S' || marks[1].what != 'D' || marks[103].what != 'N') {
    std::fprintf(stderr, "CVGABNCH.EXE left %zu marks, not 104\n", marks.size());
    return 1;
  }
  if (!png.empty()) pc.screenshot(png);

  Cost screen = Between(marks[0], marks[1]);
  Cost first = Between(marks[1], marks[2]);
  Cost middle = Between(marks[50], marks[51]);  // the step to 50 %
  Cost last = Between(marks[100], marks[101]);
  Cost all = Between(marks[1], marks[101]);
  Cost number = Between(marks[102], marks[103]);

  std::string table =
      "| piece | VGA port writes | VGA port reads | instructions | virtual ms |\n"
      "| --- | ---: | ---: | ---: | ---: |\n" +
      Row("full screen draw (cleared, sender's progress screen)", screen) + "\n" +
      Row("progress step to 1 %", first) + "\n" + Row("progress step to 50 %", middle) + "\n" +
      Row("progress step to 100 %", last) + "\n" + Row("progress step, mean of 100", all, 100) + "\n" +
      Row("a 5-digit number erased and redrawn", number) + "\n";
  std::fputs(table.c_str(), stdout);
  if (!markdown.empty()) {
    std::ofstream f(markdown);
    f << table;
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", markdown.c_str());
      return 1;
    }
  }
  return 0;
}
