// RTCHECK.COM in the bench against the same checks run on the host.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <rt/print.h>

#include "peers.h"
#include "rtcheck_body.h"
#include "vpc/fixture.h"

namespace {

// Splits at LF and drops one CR before it, so text with CR LF and text with plain LF give the same
// lines. Empty lines inside the text are kept, but a final line break adds no empty entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
  }
  return v;
}

// Console sink for host_lines: ctx is the std::string that collects the output, and the length
// comes from n, not from a terminator.
bool capture(void* ctx, const char* s, size_t n) {
  static_cast<std::string*>(ctx)->append(s, n);
  return true;
}

// Runs the checks in this process with the console sent into a local string. The sink must be
// reset before returning, because it holds a pointer to that string.
std::vector<std::string> host_lines() {
  std::string text;
  rt::set_console_sink(capture, &text);
  rtcheck::all(rt::FarPtr(0x3000, 0));
  rt::set_console_sink(nullptr, nullptr);
  return lines(text);
}

// The DOS run's lines: first exactly the host's, then the DOS-only ones,
// which are returned.
std::vector<std::string> expect_host_part(const std::string& dos_text) {
  std::vector<std::string> dos = lines(dos_text), host = host_lines();
  EXPECT_GE(dos.size(), host.size());
  // EXPECT_GE does not stop the function, so the loop and the returned tail are bounded by the
  // shorter list.
  size_t n = std::min(dos.size(), host.size());
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(dos[i], host[i]) << "line " << i + 1;
    // One mismatch ends the comparison, since a missing line would make the lines after it differ
    // as well.
    if (dos[i] != host[i]) break;
  }
  return std::vector<std::string>(dos.begin() + long(n), dos.end());
}

// The quotes and the double blank exercise the splitter: three arguments must come out, with "two
// words" kept whole and no empty one.
const char kArgs[] = " one \"two words\"  three";

class RtCheckTest : public vpc::PcTest {};

TEST_F(RtCheckTest, DosBuildAnswersAsTheHostDoes) {
  options().check = true;
  vpc::Pc::Result r = run_blob(RTCHECK_COM, "RTCHECK.COM", kArgs);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  std::string dos_text = out();
  // Every line break went out as CR LF.
  size_t lf = 0, crlf = 0;
  // Counts the LFs and those with a CR right before them; the totals agree only if no LF stands
  // alone.
  for (size_t i = 0; i < dos_text.size(); ++i)
    if (dos_text[i] == '\n') ++lf, crlf += i > 0 && dos_text[i - 1] == '\r';
  EXPECT_EQ(lf, crlf);
  // Guards against a run that prints almost nothing and still passes the line comparison.
  EXPECT_GT(lf, 1000u);

  std::vector<std::string> rest = expect_host_part(dos_text);
  std::vector<std::string> want = {
      "X version 6.22 6.22 6.22",
      "X far_call 42 b0b0b0b0 51515151 d1d1d1d1 bebebebe 1234 4321 5678 1",
      "X args 3 <one> <two words> <three>",
  };
  EXPECT_EQ(rest, want);
  std::string v;
  for (const std::string& s : machine().check_violations()) v += s + "\n";
  EXPECT_EQ(v, "");
}

// The same program under DOSBox's own DOS: same answers, and the INT and
// far-call primitives agree with each other there too.
TEST(RtCheckDosbox, DosboxAnswersAsTheHostDoes) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "no dosbox";
  peers::TempDir dir("rtcheck");
  peers::write_file(dir / "RTCHECK.COM", peers::read_file(RTCHECK_COM));
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.program = "RTCHECK.COM";
  opt.args = kArgs;
  peers::DosboxResult r = peers::run_dosbox(opt, std::chrono::seconds(60));
  ASSERT_FALSE(r.timed_out) << r.log;
  EXPECT_EQ(r.exit_code, 0) << r.log;
  std::vector<std::string> rest = expect_host_part(r.output());
  ASSERT_EQ(rest.size(), 3u);
  unsigned a1, a2, b1, b2, c1, c2;
  // All six numbers must be converted before they are compared below. DOSBox's version is its own,
  // so only the agreement of the three pairs is required.
  ASSERT_EQ(std::sscanf(rest[0].c_str(), "X version %u.%u %u.%u %u.%u", &a1, &a2, &b1, &b2, &c1, &c2), 6)
      << rest[0];
  EXPECT_TRUE(a1 == b1 && b1 == c1 && a2 == b2 && b2 == c2) << rest[0];
  EXPECT_EQ(rest[1], "X far_call 42 b0b0b0b0 51515151 d1d1d1d1 bebebebe 1234 4321 5678 1");
  EXPECT_EQ(rest[2], "X args 3 <one> <two words> <three>");
}

}  // namespace
