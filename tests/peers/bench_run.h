// Runs one DOS program in the bench the way the peer helpers run it in
// DOSBox: a folder as drive C:, standard output redirected to a file there,
// and the folder's files collected afterwards.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace peers {

struct BenchOptions {
  std::filesystem::path folder;  // drive C:
  std::string program;           // a file in the folder, e.g. "KEMB.COM"
  std::string args;
  std::string stdout_file = "OUT.TXT";   // in the folder; "" keeps standard output on the console
  uint8_t dos_major = 5, dos_minor = 0;  // DOSBox's DOS answers 5.00
  uint64_t budget = 200'000'000;         // instructions
};

struct BenchResult {
  int exit_code = -1;   // when the program ended through DOS
  std::string fault;    // otherwise: how the run ended and why
  std::string unknown;  // DOS and BIOS calls the bench does not serve, one per line
  uint64_t insns = 0;
  std::map<std::string, std::string> files;  // every file in the folder afterwards
  std::string out_name;
  std::string output() const;
};

BenchResult run_bench(const BenchOptions& opt);

}  // namespace peers
