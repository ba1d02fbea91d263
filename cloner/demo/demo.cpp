// The demo clone: builds a sender's disk with sfdisk, mkfs.fat and mtools
// (a FAT32 primary partition, an extended partition with a FAT16 logical
// drive and an unformatted one, a few files), runs TANDREL.EXE on four
// virtual PCs joined by the bench's 100 Mbit/s wire -- one sender, three
// receivers whose disks hold a pattern -- and checks every receiver's disk
// with sfdisk, fsck.fat and mcopy. Prints what it verified; exits 0 when
// everything held.
//
//   clone_demo [TANDREL.EXE]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "disks.h"
#include "rig.h"
#include "verify.h"

using namespace e2e;

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : TANDREL_EXE;
  if (!std::filesystem::exists(program)) {
    fprintf(stderr, "clone demo: no %s\n", program.c_str());
    return 1;
  }
  if (!HaveDiskTools()) {
    fprintf(stderr, "clone demo: needs sfdisk, mkfs.fat, fsck.fat and mtools\n");
    return 1;
  }
  std::string dir = (std::filesystem::temp_directory_path() / ("clone-demo-" + std::to_string(getpid()))).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/scratch");
  struct Cleanup {
    std::string d;
    ~Cleanup() { std::filesystem::remove_all(d); }
  } cleanup{dir};

  SenderDisk s = MakeSenderDisk(dir, "sender.img", Layout::kFull);
  if (s.path.empty()) {
    fprintf(stderr, "clone demo: making the sender's disk failed:\n%s\n", s.error.c_str());
    return 1;
  }
  printf("Sender's disk: %u sectors (%u cylinders, %u heads, %u sectors per track), made with sfdisk and mkfs.fat:\n",
         s.sectors, s.geometry.cylinders, s.geometry.heads, s.geometry.sectors);
  for (const Partition& p : s.parts)
    if (p.type != 0x05)
      printf("  partition %d: type %02Xh, sectors %u..%u%s\n", p.number, p.type, p.start, p.start + p.size - 1,
             p.fat ? (p.type == 0x0C ? ", FAT32" : ", FAT16") : ", unformatted");
  printf("  %zu files put on it with mtools\n", s.files.size());

  Rig::Options o;
  o.program = program;
  o.dir = dir + "/pcs";
  o.slice_ns = 50'000;  // each PC runs 50 us of virtual time per turn
  Rig r(o);
  vpc::DiskOptions sd;
  sd.path = s.path;
  sd.geometry = s.geometry;
  r.add({.label = "sender", .disk = sd, .keys = keys::kSend});
  for (int i = 1; i <= 3; i++) {
    vpc::DiskOptions d;
    d.path = dir + "/receiver" + std::to_string(i) + ".img";
    if (!MakePatternDisk(d.path, s.sectors)) {
      fprintf(stderr, "clone demo: cannot write %s\n", d.path.c_str());
      return 1;
    }
    d.geometry = s.geometry;
    r.add({.label = "receiver " + std::to_string(i), .disk = d, .keys = keys::kReceive});
  }
  r.when(r.logged_in(3), 0, keys::kStart, "sender: three receivers logged in, Start");
  r.when(r.finished_screen(0), 0, std::string(keys::kRestart) + keys::kExit, "sender: finished, Restart, Exit");
  printf("Cloning from the sender to three receivers (TANDREL.EXE on four virtual PCs)...\n");
  fflush(stdout);
  bool ran = r.run(120'000'000'000ull);
  const Traffic& t = r.traffic();
  printf("  copy ranges announced: %s\n", RangesText(t.ranges).c_str());
  printf("  %llu data frames, %llu resent, in %.2f s of virtual time\n", (unsigned long long)t.data_frames,
         (unsigned long long)t.resent, double(t.last_data_ns - t.first_data_ns) / 1e9);
  bool ok = ran;
  if (!ran) printf("FAILED: the clone did not finish:\n%s%s", r.summary().c_str(), r.pending().c_str());
  if (r.node(0).finished && r.node(0).result.ok() && r.node(0).result.exit_code == 0)
    printf("  the sender ended normally after Restart and Exit\n");
  else
    ok = false, printf("FAILED: the sender did not end normally\n");

  Findings all;
  for (int i = 1; i <= 3; i++) {
    Node& n = r.node(i);
    if (n.finished && n.result.outcome == vpc::Pc::Outcome::Reboot)
      all.verified.push_back(n.label + ": restarted (jumped to FFFF:0000) on the sender's command");
    else
      all.failures.push_back(n.label + ": did not restart");
    all.add(VerifyReceiver(s, n.as_image(), t.ranges, Expect::kCopy, dir + "/scratch"));
  }
  printf("Verified:\n");
  for (const std::string& v : all.verified) printf("  %s\n", v.c_str());
  for (const std::string& f : all.failures) printf("FAILED: %s\n", f.c_str());
  ok = ok && all.ok();
  printf(ok ? "The clone from one virtual PC to three is complete and checked.\n" : "The demo clone FAILED.\n");
  return ok ? 0 : 1;
}
