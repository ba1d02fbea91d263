// Our DOS programs under DOSBox's own DOS and VGA, and the same programs in
// the bench: what they leave behind must agree.
#include <gtest/gtest.h>

#include <set>

#include "answers.h"
#include "bench_run.h"
#include "peers.h"

using namespace std::chrono_literals;
using peers::fs::path;

namespace {

const path kProbes = PROBES_DIR;

// Runs `program` (copied from `from`) in DOSBox and in the bench, each in a
// folder of its own.
struct Both {
  peers::DosboxResult dosbox;
  peers::BenchResult bench;
};

Both run_both(const path& from, const std::string& program) {
  Both b;
  {
    peers::TempDir dir;
    peers::fs::copy_file(from, dir / program);
    peers::DosboxOptions opt;
    opt.folder = dir.path();
    opt.program = program;
    b.dosbox = peers::run_dosbox(opt, 20s);
  }
  {
    peers::TempDir dir;
    peers::fs::copy_file(from, dir / program);
    peers::BenchOptions opt;
    opt.folder = dir.path();
    opt.program = program;
    b.bench = peers::run_bench(opt);
  }
  return b;
}

TEST(DosboxPeer, KembWritesTheSameLineInBoth) {
  ASSERT_TRUE(peers::have_program("dosbox"));
  auto r = run_both(KEMB_COM, "KEMB.COM");
  ASSERT_FALSE(r.dosbox.timed_out) << r.dosbox.log;
  EXPECT_EQ(r.dosbox.exit_code, 0);
  EXPECT_EQ(r.dosbox.output().size(), 46u);
  EXPECT_EQ(r.dosbox.output().substr(44), "\r\n");
  // Nothing but the program and its output in the folder.
  EXPECT_EQ(r.dosbox.files.size(), 2u);

  ASSERT_EQ(r.bench.fault, "");
  EXPECT_EQ(r.bench.exit_code, 0);
  EXPECT_EQ(r.bench.output(), r.dosbox.output());
  EXPECT_EQ(r.bench.files.size(), 2u);
}

// The VGA probe's drawing script cuts the screen in 16 bands of 2400 bytes;
// a difference is reported with the plane (or compare pass) and the band, so
// that it points at the operation that drew there.
void compare_dump(const std::string& name, const std::string& dosbox, const std::string& bench,
                  const char* unit) {
  ASSERT_EQ(dosbox.size(), bench.size()) << name;
  size_t shown = 0;
  for (size_t i = 0; i < dosbox.size() && shown < 10; ++i) {
    if (dosbox[i] == bench[i]) continue;
    ++shown;
    size_t part = i / 38400, off = i % 38400;
    ADD_FAILURE() << name << ": " << unit << " " << part << ", band " << off / 2400 << ", offset "
                  << std::hex << off << ": DOSBox " << int(uint8_t(dosbox[i])) << ", bench "
                  << int(uint8_t(bench[i]));
  }
}

TEST(DosboxPeer, VgaPlaneDumpsMatchByteForByte) {
  auto r = run_both(kProbes / "VGAPROBE.COM", "VGAPROBE.COM");
  ASSERT_FALSE(r.dosbox.timed_out) << r.dosbox.log;
  ASSERT_EQ(r.dosbox.exit_code, 0);
  ASSERT_EQ(r.dosbox.files["VGA.DMP"].size(), 4u * 38400);
  ASSERT_EQ(r.dosbox.files["VGACMP.DMP"].size(), 3u * 38400);
  // The drawing left something in every band of every plane: a probe whose
  // script went wrong would compare equal on empty screens.
  std::set<size_t> drawn;
  const std::string& planes = r.dosbox.files["VGA.DMP"];
  for (size_t i = 0; i < planes.size(); ++i)
    if (planes[i]) drawn.insert(i % 38400 / 2400);
  EXPECT_EQ(drawn.size(), 16u);

  ASSERT_EQ(r.bench.fault, "");
  ASSERT_EQ(r.bench.exit_code, 0) << r.bench.unknown;
  compare_dump("VGA.DMP", r.dosbox.files["VGA.DMP"], r.bench.files["VGA.DMP"], "plane");
  compare_dump("VGACMP.DMP", r.dosbox.files["VGACMP.DMP"], r.bench.files["VGACMP.DMP"],
               "compare pass");
}

// Which fields of each DOS probe answer (after the tag: CF, AX, ...) both
// DOSes must agree on: no list compares every field; {0} only the carry,
// for calls that leave AX undefined on success; other lists the fields
// named. Answers that depend on how much memory a DOS has or how it laid
// out its own blocks are left out, with the reason.
struct Rule {
  const char* tag;
  std::vector<size_t> fields;  // empty: all
  const char* why = "";
};
const std::vector<Rule> kDosRules = {
    {"ver", {}},
    {"shrink", {0}, "4Ah leaves AX undefined on success"},
    {"big", {0, 1}, "BX is the largest block, a size of each DOS's memory"},
    {"all", {0}},
    // "none" (a 1-paragraph request once the largest block is taken)
    // succeeds where a DOS left a small free block below the program: layout.
    {"freeall", {0}},
    {"a", {0}},
    {"b", {}},
    {"grow", {}},
    {"shrinka", {0}},
    {"c", {}},
    {"growc", {0}},
    {"freeb", {0}},
    {"b2", {}},
    {"badfree", {}},
    // A resize of a paragraph that is no block: DOSBox answers 07h ("memory
    // control blocks destroyed"), the bench 09h ("invalid memory block
    // address", as both answer for a free). Both refuse; the code is checked
    // below.
    {"badsize", {0}},
    {"freec", {0}},
    {"freeb2", {0}},
    {"freea", {0}},
    {"again", {}},
    {"create", {}},
    {"write", {}},
    {"seek0", {}},
    {"seek1", {}},
    {"seek2", {}},
    {"seek3", {}},
    {"readeof", {}},
    {"seek4", {}},
    {"read", {}},
    {"seek5", {}},
    {"trunc", {}},
    {"size", {}},
    {"close", {0}},
    {"close2", {}},
    {"openro", {}},
    {"writero", {}},
    {"readro", {}},
    {"closero", {0}},
    {"attr", {0, 2}, "AX is not defined on success; CX holds the attributes"},
    {"nofile", {}},
    {"nopath", {}},
    {"mknopath", {}},
    {"badread", {}},
    {"badclose", {}},
    {"delete", {0}},
    {"delete2", {}},
};

TEST(DosboxPeer, DosAnswersAgree) {
  auto r = run_both(kProbes / "DOSPROBE.COM", "DOSPROBE.COM");
  ASSERT_FALSE(r.dosbox.timed_out) << r.dosbox.log;
  ASSERT_EQ(r.dosbox.exit_code, 0x2a);
  ASSERT_EQ(r.bench.fault, "");
  EXPECT_EQ(r.bench.exit_code, 0x2a) << r.bench.unknown;
  // The probe cleans up after itself.
  EXPECT_FALSE(r.dosbox.files.count("PROBE.TMP"));
  EXPECT_FALSE(r.bench.files.count("PROBE.TMP"));

  SCOPED_TRACE("DOSBox:\n" + r.dosbox.output() + "bench:\n" + r.bench.output());
  auto d = peers::parse_answers(r.dosbox.output()), b = peers::parse_answers(r.bench.output());
  for (auto& rule : kDosRules) {
    SCOPED_TRACE(std::string("answer ") + rule.tag +
                 (*rule.why ? std::string(" (") + rule.why + ")" : ""));
    ASSERT_TRUE(d.count(rule.tag)) << "DOSBox gave no answer";
    ASSERT_TRUE(b.count(rule.tag)) << "the bench gave no answer";
    auto& dv = d[rule.tag];
    auto& bv = b[rule.tag];
    ASSERT_EQ(dv.size(), bv.size());
    if (rule.fields.empty()) {
      EXPECT_EQ(dv, bv);
    } else {
      for (size_t i : rule.fields) EXPECT_EQ(dv.at(i), bv.at(i)) << "field " << i;
    }
  }
  EXPECT_TRUE(b["badsize"].at(1) == "0009" || b["badsize"].at(1) == "0007");
  // Every answer the probe gives is covered by a rule or left out on purpose.
  std::set<std::string> known = {"none"};
  for (auto& rule : kDosRules) known.insert(rule.tag);
  for (auto& [tag, v] : d) EXPECT_TRUE(known.count(tag)) << "no rule for " << tag;
}

}  // namespace
