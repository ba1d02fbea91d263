// The clone benchmark: TANDREL.EXE sends a disk to 1, 10, 50 and 200
// receivers on the 100 Mbit/s wire of the bench, and the figures are
// measured in virtual time and guest instructions, so they repeat exactly
// from run to run and do not depend on the host.
//
//   cloner_e2e_bench [--receivers 1,10,50,100,200] [--megabytes 4] [--slice-us 50]
//                    [--loss 0,1] [--disk none,ide] [--markdown FILE]
//
// --loss: percent of the frames lost on the wire (for every receiver alike,
// acknowledgements and polls too, drawn from a fixed seed); --disk: the
// disks' time, none or an IDE disk of about 10 MB/s (vpc::kIdeDiskTiming).
// Every combination is one row. Besides the figures, a row reports what was
// lost on the way from the sender's Start on: frames the switch port of a station dropped, frames the
// packet-driver stand-in's card buffer overran, frames the programs' receive
// rings refused, and receivers the sender dropped (logged in, never left,
// and for some block not one acknowledgement of theirs left the wire). A
// row with a dropped receiver is a failed run, not a figure.
//
// The sender's disk holds one partition of a type the range scan copies
// whole, filled with random bytes, so that every data packet carries its
// 1,024 bytes. Per run it reports the virtual time from the first data
// frame to the last, the disk bytes each receiver got per second of that
// time as a fraction of the wire's 12.5 MB/s, and the guest instructions
// per cloned sector spent in the program itself (instructions executed in
// conventional memory, where the program and its interrupt handlers run;
// the bench's BIOS, DOS and packet-driver services run in the ROM area and
// are not counted), on the sender and on the average receiver.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "disks.h"
#include "rig.h"

namespace {

using namespace e2e;

struct Setup {
  unsigned receivers = 0;
  unsigned mb = 4;
  uint64_t slice_ns = 50'000;
  double loss = 0;                  // fraction of frames lost on the wire
  bool disk_time = false;           // the IDE disk's time, or none
};

struct Row {
  unsigned receivers = 0;
  double loss = 0;
  bool disk_time = false;
  bool ok = false;
  std::string note;
  uint64_t sectors = 0;        // cloned per receiver
  double seconds = 0;          // first data frame to last, virtual
  double fraction = 0;         // of the wire's byte rate
  double of_limit = 0;         // of the lower of the wire's and the disks' byte rate
  uint64_t data = 0, resent = 0, polls = 0, acks = 0;
  uint64_t ring_full = 0;      // frames the sender's receive ring had no room for
  uint64_t ring_full_rx = 0;   // the same on all receivers together
  uint64_t overruns = 0;       // frames the card buffers of all stations overran
  uint64_t port_drops = 0;     // frames the switch ports dropped
  unsigned dropped = 0;        // receivers the sender dropped
  double longest_gap = 0;      // seconds between two data frames in a row, the longest
  double sender_per_sector = 0, receiver_per_sector = 0;
  double sender_all_per_sector = 0, receiver_all_per_sector = 0;
  double host_seconds = 0;
  uint64_t slice_ns = 0;
};

Row Measure(const std::string& program, const std::string& dir, const Setup& setup) {
  const unsigned receivers = setup.receivers, mb = setup.mb;
  Row row;
  row.receivers = receivers;
  row.slice_ns = setup.slice_ns;
  row.loss = setup.loss;
  row.disk_time = setup.disk_time;
  const vpc::DiskTiming timing = setup.disk_time ? vpc::kIdeDiskTiming : vpc::kNoDiskTime;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  uint32_t sectors = 0;
  vpc::Geometry g;
  std::string disk = MakeRandomDisk(dir, mb, sectors, g);

  Rig::Options o;
  o.program = program;
  o.dir = dir + "/pcs";
  o.keep_capture = false;
  o.slice_ns = setup.slice_ns;
  Rig r(o);
  if (setup.loss > 0) r.wire().add_rule({.action = vpc::Wire::Action::Drop, .probability = setup.loss});
  vpc::DiskOptions sd;
  sd.path = disk;
  sd.geometry = g;
  sd.read_only = true;
  sd.timing = timing;
  r.add({.label = "sender", .disk = sd, .keys = keys::kSend});
  for (unsigned i = 1; i <= receivers; i++) {
    vpc::DiskOptions d;
    d.path = dir + "/r" + std::to_string(i) + ".img";
    std::ofstream(d.path, std::ios::binary | std::ios::trunc);  // empty: reads as zeros, grows where written
    d.sectors = sectors;
    d.geometry = g;
    d.timing = timing;
    r.add({.label = "receiver " + std::to_string(i), .disk = d, .keys = keys::kReceive, .mac = 0});
  }
  // Our code: everything that runs in conventional memory.
  std::vector<int> counters;
  for (size_t i = 0; i < r.size(); i++) counters.push_back(r.node(int(i)).pc->machine().add_counter(0, 0xA0000));
  std::vector<uint64_t> at_start(r.size()), all_start(r.size()), at_end(r.size()), all_end(r.size());
  auto sample = [&](std::vector<uint64_t>& own, std::vector<uint64_t>& all) {
    for (size_t i = 0; i < r.size(); i++) {
      own[i] = r.node(int(i)).pc->machine().counter(counters[i]);
      all[i] = r.node(int(i)).pc->machine().insns();
    }
  };
  // What was lost on the way counts from Start (the receivers' login
  // broadcasts before it fill every station's port and ring by design).
  std::vector<vpc::PacketDriver::Stats> pd_start(r.size());
  uint64_t port_start = 0;
  r.when(r.logged_in(receivers), [&] {
    sample(at_start, all_start);
    for (size_t i = 0; i < r.size(); i++) pd_start[i] = r.node(int(i)).pd->stats();
    port_start = r.wire().counters().port_overflows;
    r.node(0).pc->keyboard().type(keys::kStart);
  }, "sender presses Start");
  r.when(r.finished_screen(0), [&] {
    sample(at_end, all_end);
    r.node(0).pc->keyboard().type(std::string(keys::kRestart) + keys::kExit);
  }, "sender presses Restart, then Exit");

  auto t0 = std::chrono::steady_clock::now();
  bool finished = r.run(600'000'000'000ull);
  row.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const Traffic& t = r.traffic();
  unsigned rebooted = 0;
  for (size_t i = 1; i < r.size(); i++)
    if (r.node(int(i)).finished && r.node(int(i)).result.outcome == vpc::Pc::Outcome::Reboot) rebooted++;
  row.dropped = unsigned(DroppedReceivers(t).size());
  row.ok = finished && rebooted == receivers && !t.ranges.empty() && at_end[0] && row.dropped == 0;
  if (!row.ok) {
    row.note = "FAILED: " + std::to_string(rebooted) + " of " + std::to_string(receivers) + " receivers rebooted, " +
               std::to_string(row.dropped) + " dropped";
    fprintf(stderr, "%s%s", r.summary().c_str(), r.pending().c_str());
  }
  for (const Range& rg : t.ranges) row.sectors += rg.end - rg.start;
  row.seconds = double(t.last_data_ns - t.first_data_ns) / 1e9;
  double rate = r.wire().options().bit_rate / 8.0;
  if (row.seconds > 0) row.fraction = double(row.sectors) * 512 / row.seconds / rate;
  // A disk moves a full block (126 sectors, one request) at this rate.
  double disk_rate = timing.none() ? 0 : 126.0 * 512 / (double(timing.cost(126)) / 1e9);
  double limit = disk_rate > 0 && disk_rate < rate ? disk_rate : rate;
  if (row.seconds > 0) row.of_limit = double(row.sectors) * 512 / row.seconds / limit;
  row.data = t.data_frames;
  row.resent = t.resent;
  row.polls = t.polls;
  row.acks = t.acks;
  row.ring_full = r.node(0).pd->stats().no_buffer - pd_start[0].no_buffer;
  for (size_t i = 0; i < r.size(); i++) {
    row.overruns += r.node(int(i)).pd->stats().overruns - pd_start[i].overruns;
    if (i) row.ring_full_rx += r.node(int(i)).pd->stats().no_buffer - pd_start[i].no_buffer;
  }
  row.port_drops = r.wire().counters().port_overflows - port_start;
  row.longest_gap = double(t.longest_data_gap_ns) / 1e9;
  if (row.sectors) {
    row.sender_per_sector = double(at_end[0] - at_start[0]) / double(row.sectors);
    row.sender_all_per_sector = double(all_end[0] - all_start[0]) / double(row.sectors);
    double own = 0, all = 0;
    for (size_t i = 1; i < r.size(); i++) {
      own += double(at_end[i] - at_start[i]);
      all += double(all_end[i] - all_start[i]);
    }
    row.receiver_per_sector = own / receivers / double(row.sectors);
    row.receiver_all_per_sector = all / receivers / double(row.sectors);
  }
  return row;
}

std::vector<unsigned> ParseList(const char* s) {
  std::vector<unsigned> v;
  std::stringstream in(s);
  for (std::string x; std::getline(in, x, ',');) v.push_back(unsigned(std::stoul(x)));
  return v;
}

std::vector<double> ParseLoss(const char* s) {
  std::vector<double> v;
  for (unsigned p : ParseList(s)) v.push_back(p / 100.0);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> counts = {1, 10, 50, 100, 200};
  std::vector<double> losses = {0};
  std::vector<bool> disks = {false};
  unsigned mb = 4;
  uint64_t slice_us = 50;
  std::string markdown, program = TANDREL_EXE;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--receivers") counts = ParseList(next());
    else if (a == "--megabytes") mb = unsigned(std::stoul(next()));
    else if (a == "--slice-us") slice_us = std::stoull(next());
    else if (a == "--loss") losses = ParseLoss(next());
    else if (a == "--disk") {
      disks.clear();
      std::stringstream in(next());
      for (std::string x; std::getline(in, x, ',');) disks.push_back(x == "ide");
    } else if (a == "--markdown") markdown = next();
    else if (a == "--program") program = next();
    else {
      fprintf(stderr, "usage: %s [--receivers 1,10,50,100,200] [--megabytes 4] [--slice-us 50] [--loss 0,1] [--disk none,ide] [--markdown FILE] [--program TANDREL.EXE]\n", argv[0]);
      return 2;
    }
  }
  std::string dir = (std::filesystem::temp_directory_path() / ("clone-bench-" + std::to_string(getpid()))).string();
  std::ostringstream table;
  table << "| receivers | lost on the wire | disk time | sectors cloned | transfer (virtual s) | payload per second / wire limit | / lower of wire and disk limit | data frames | resent | polls | acks | switch port drops | card overruns | ring refused, sender | ring refused, receivers | receivers dropped | longest pause between data frames (s) | program instructions per sector, sender | per sector, receiver | host s |\n"
        << "|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  bool all_ok = true;
  for (bool disk : disks)
    for (double loss : losses)
      for (unsigned n : counts) {
        Row r = Measure(program, dir, Setup{n, mb, slice_us * 1000, loss, disk});
        all_ok = all_ok && r.ok;
        char line[768];
        snprintf(line, sizeof line,
                 "| %u | %.0f %% | %s | %llu | %.3f | %s | %.1f %% | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %llu | %u | %.3f | %.0f | %.0f | %.0f |%s\n",
                 r.receivers, r.loss * 100, r.disk_time ? "IDE" : "none", (unsigned long long)r.sectors, r.seconds,
                 r.ok ? (std::to_string(int(r.fraction * 1000 + 0.5) / 10) + "." + std::to_string(int(r.fraction * 1000 + 0.5) % 10) + " %").c_str() : "failed",
                 r.of_limit * 100,
                 (unsigned long long)r.data, (unsigned long long)r.resent, (unsigned long long)r.polls,
                 (unsigned long long)r.acks, (unsigned long long)r.port_drops, (unsigned long long)r.overruns,
                 (unsigned long long)r.ring_full, (unsigned long long)r.ring_full_rx, r.dropped, r.longest_gap,
                 r.sender_per_sector, r.receiver_per_sector, r.host_seconds, r.ok ? "" : (" " + r.note).c_str());
        table << line;
        fputs(line, stdout);
        fflush(stdout);
      }
  std::filesystem::remove_all(dir);
  if (!markdown.empty()) std::ofstream(markdown) << table.str();
  return all_ok ? 0 : 1;
}
