/*
 * Runs a program on a virtual PC with the folder as its drive, then reads the folder back, so
 * redirected output is just one collected file, found by name.
 */
#include "bench_run.h"

#include "peers.h"
#include "vpc/pc.h"

namespace peers {

// Empty means no redirection, a missing file or an empty one.
std::string BenchResult::output() const {
  auto it = files.find(out_name);
  return it == files.end() ? std::string() : it->second;
}

BenchResult run_bench(const BenchOptions& opt) {
  BenchResult r;
  r.out_name = opt.stdout_file;
  {
    vpc::Pc::Options o;
    o.dir = fs::absolute(opt.folder).string();
    if (!opt.stdout_file.empty())
      o.stdout_file = (fs::absolute(opt.folder) / opt.stdout_file).string();
    o.dos_major = opt.dos_major;
    o.dos_minor = opt.dos_minor;
    o.budget = opt.budget;
    vpc::Pc pc(o);
    auto res = pc.run(opt.program, opt.args);
    if (res.ok()) {
      r.exit_code = res.exit_code;
    } else {
      // The exit code stays -1 here.
      r.fault = std::string(vpc::Pc::name(res.outcome)) + ": " + res.message;
    }
    for (auto& u : pc.dos().unknown_calls()) r.unknown += u.text() + "\n";
    r.insns = pc.machine().insns();
  }  // the DOS has closed its files
  // Subfolders are skipped; keys keep the host's spelling, which must match out_name exactly.
  for (auto& e : fs::directory_iterator(opt.folder))
    if (e.is_regular_file()) r.files[e.path().filename().string()] = read_file(e.path());
  return r;
}

}  // namespace peers
