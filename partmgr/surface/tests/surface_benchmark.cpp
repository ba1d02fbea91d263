// The surface test's BIOS cost: KORVANE.EXE's whole-disk test in the bench,
// counting every INT 13h call it makes from the menu choice to its closing
// box, on a 200-cylinder, 16-head, 63-sector disk (98.4 MB) with the
// extensions and without them, clean and with ten bad tracks. A bad track
// costs the disk driver's three attempts, each followed by a reset, and the
// test's own reset.
//
//   kvsurface_benchmark [KORVANE.EXE]
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "vpc/disk.h"
#include "vpc/pc.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* what;
  bool extensions;
  int bad;
};

struct Count {
  uint64_t all = 0, verify = 0, reset = 0;
};

constexpr uint32_t kCyl = 200, kHeads = 16, kSpt = 63;

// Runs until the program waits for a key with the script used up and no
// disk work going on.
bool RunUntilWaiting(vpc::Pc& pc, const std::string& keys, bool first, const std::string& exe) {
  pc.keyboard().type(keys);
  vpc::Pc::Result r = first ? pc.run(exe, "") : (pc.machine().set_budget(4'000'000'000ull), pc.resume());
  return r.outcome == vpc::Pc::Outcome::Stopped;
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : KORVANE_EXE;
  fs::path dir = fs::temp_directory_path() / ("kvsurface-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "C");
  fs::copy_file(exe, dir / "C" / "KORVANE.EXE", fs::copy_options::overwrite_existing);
  const Case cases[] = {
      {"extensions (AH=44h), clean", true, 0},
      {"extensions (AH=44h), 10 bad tracks", true, 10},
      {"CHS (AH=04h), clean", false, 0},
      {"CHS (AH=04h), 10 bad tracks", false, 10},
  };
  const double mb = double(kCyl) * kHeads * kSpt * 512 / (1024.0 * 1024.0);
  std::printf("| whole-disk surface test, %u/%u/%u (%.1f MB) | INT 13h calls | verify calls | resets | "
              "calls per MB |\n|---|---:|---:|---:|---:|\n",
              kCyl, kHeads, kSpt, mb);
  int rc = 0;
  for (const Case& c : cases) {
    fs::path img = dir / "hd0.img";
    fs::remove(img);
    // A signed, empty partition table.
    std::string mbr(512, '\0');
    mbr[510] = 0x55, mbr[511] = char(0xAA);
    {
      FILE* f = std::fopen(img.c_str(), "wb");
      std::fwrite(mbr.data(), 1, mbr.size(), f);
      std::fclose(f);
    }
    vpc::Pc::Options opt;
    opt.dir = (dir / "C").string();
    opt.budget = 4'000'000'000ull;
    vpc::DiskOptions d;
    d.path = img.string();
    d.sectors = uint64_t(kCyl) * kHeads * kSpt;
    d.geometry = {kCyl, kHeads, kSpt};
    d.extensions = c.extensions;
    d.report_all_cylinders = true;
    opt.hard_disks.push_back(d);
    vpc::Pc pc(opt);
    for (int i = 0; i < c.bad; ++i) {
      vpc::InjectedError e;
      e.lba = (uint64_t(10 + 17 * i) * kHeads + i % kHeads) * kSpt + 3;
      e.ops = vpc::kDiskVerify;
      pc.disks().inject_error(e);
    }
    Count n;
    bool testing = false;
    pc.disks().on_int13([&](uint16_t ax) {
      if (!testing) return;
      ++n.all;
      uint8_t ah = uint8_t(ax >> 8);
      if (ah == 0x04 || ah == 0x44) ++n.verify;
      if (ah == 0x00) ++n.reset;
    });
    int polls = 0;
    uint64_t busy = 0;
    pc.dos().on_int21([&](uint16_t ax) {
      uint64_t b = pc.disks().busy_total_ns();
      if (ax >> 8 != 0x0B || b != busy) {
        polls = 0;
        busy = b;
      } else if (++polls == 40 && pc.keyboard().script_done()) {
        pc.machine().request_stop();
      }
    });
    bool ok = RunUntilWaiting(pc, " {enter}{tab}3", true, "KORVANE.EXE");
    testing = true;
    polls = 0;
    ok = ok && RunUntilWaiting(pc, "1yn", false, "");
    testing = false;
    if (!ok || n.verify != uint64_t(kCyl) * kHeads + 2 * c.bad) {
      std::fprintf(stderr, "kvsurface_benchmark: %s: the test did not run through (%llu verify calls)\n", c.what,
                   (unsigned long long)n.verify);
      rc = 1;
      continue;
    }
    std::printf("| %s | %llu | %llu | %llu | %.1f |\n", c.what, (unsigned long long)n.all,
                (unsigned long long)n.verify, (unsigned long long)n.reset, double(n.all) / mb);
  }
  fs::remove_all(dir);
  return rc;
}
