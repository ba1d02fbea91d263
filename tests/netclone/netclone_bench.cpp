// The clone benchmark over our own drivers: TANDREL.EXE sends a disk of
// random bytes to one receiver over the cloner's packet-driver stand-in,
// over PORVD and over VQGBND (the test protocol's packet-driver interface
// on each), on the bench's 100 Mbit/s wire. Figures in virtual time, so
// they repeat exactly. A benchmark, not a test: run netclone_bench
// [--megabytes 4] and read the table.
#include <cstring>
#include <filesystem>
#include <string>

#include "disks.h"
#include "ndisnet.h"

namespace {

using namespace e2e;

struct Result {
  bool ok = false;
  uint64_t sectors = 0;
  double seconds = 0, fraction = 0;
};

Result Measure(const std::string& dir, unsigned mb, NdisNet* n) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/pcs/C");
  uint32_t sectors = 0;
  vpc::Geometry g;
  const std::string disk = MakeRandomDisk(dir, mb, sectors, g);
  Rig::Options o;
  o.program = TANDREL_EXE;
  o.dir = dir + "/pcs";
  o.keep_capture = false;
  o.slice_ns = 50'000;
  Rig r(o);
  if (n) n->install(dir + "/pcs/C");
  vpc::DiskOptions sd;
  sd.path = disk;
  sd.geometry = g;
  sd.read_only = true;
  r.add({.label = "sender", .disk = sd, .keys = keys::kSend, .network = n ? &n->net : nullptr});
  vpc::DiskOptions d;
  d.path = dir + "/r1.img";
  std::ofstream(d.path, std::ios::binary | std::ios::trunc);
  d.sectors = sectors;
  d.geometry = g;
  r.add({.label = "receiver", .disk = d, .keys = keys::kReceive, .network = n ? &n->net : nullptr});
  r.when(r.logged_in(1), 0, keys::kStart, "sender presses Start");
  r.when(r.finished_screen(0), 0, std::string(keys::kRestart) + keys::kExit, "sender presses Restart, then Exit");
  Result res;
  res.ok = r.run(600'000'000'000ull) && !r.traffic().ranges.empty() && (!n || n->started);
  if (!res.ok) fprintf(stderr, "%s%s%s", r.summary().c_str(), r.pending().c_str(), n ? n->log.c_str() : "");
  const Traffic& t = r.traffic();
  for (const Range& rg : t.ranges) res.sectors += rg.end - rg.start;
  res.seconds = double(t.last_data_ns - t.first_data_ns) / 1e9;
  if (res.seconds > 0) res.fraction = double(res.sectors) * 512 / res.seconds / (r.wire().options().bit_rate / 8.0);
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned mb = 4;
  for (int i = 1; i + 1 < argc; ++i)
    if (!strcmp(argv[i], "--megabytes")) mb = unsigned(atoi(argv[i + 1]));
  const std::string dir = (std::filesystem::temp_directory_path() / ("netclone-bench-" + std::to_string(getpid()))).string();
  NdisNet porvd_net = porvd(), vqgbnd_net = vqgbnd();
  struct Way {
    const char* name;
    NdisNet* net;
  } ways[] = {{"packet-driver stand-in", nullptr}, {"PORVD", &porvd_net}, {"VQGBND", &vqgbnd_net}};
  printf("| network | sectors cloned | transfer (virtual s) | payload per second / wire limit |\n|---|---|---|---|\n");
  int failed = 0;
  for (const Way& w : ways) {
    const Result r = Measure(dir, mb, w.net);
    if (r.ok) printf("| %s | %llu | %.3f | %.1f %% |\n", w.name, (unsigned long long)r.sectors, r.seconds, 100 * r.fraction);
    else printf("| %s | failed | | |\n", w.name), ++failed;
    fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return failed;
}
