// The console: standard output to the screen, to a host string and to a
// redirection file; standard input from the key script through INT 16h.
#include <gtest/gtest.h>

#include "vpc/fixture.h"

namespace vpc {
namespace {

class Console : public PcTest {};

TEST_F(Console, StandardOutputReachesScreenAndCapture) {
  Pc::Result r = run_blob(BLOB_HELLO, "HELLO.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(out(), "hello, world\r\n80D3\r\n");  // 4400h: the console device
  EXPECT_EQ(dos().console_text(), "hello, world\r\noops\n80D3\r\n");
  EXPECT_EQ(screen(), "hello, world\noops\n    80D3");
}

TEST_F(Console, StandardOutputRedirectedToAFile) {
  std::string file = redirect_stdout();
  Pc::Result r = run_blob(BLOB_HELLO, "HELLO.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(read_host(file), "hello, world\r\n0002\r\n");  // 4400h: a file, written
  EXPECT_EQ(out(), read_host(file));
  EXPECT_EQ(screen(), "oops");  // standard error stays on the console
}

TEST_F(Console, RedirectionToAnUncreatableFileFailsTheRun) {
  options().stdout_file = (temp() / "no" / "such" / "dir" / "out.txt").string();
  Pc::Result r = run_blob(BLOB_HELLO, "HELLO.COM");
  EXPECT_EQ(r.outcome, Pc::Outcome::LoadError);
  EXPECT_NE(r.message.find("out.txt"), std::string::npos) << r.message;
}

TEST_F(Console, InputFromTheKeyScript) {
  keys("hexx{Backspace}{Backspace}llo!!\nx" "abc\n{F1}");
  Pc::Result r = run_blob(BLOB_INPUT, "INPUT.COM");
  ASSERT_TRUE(r.ok()) << Pc::name(r.outcome) << ": " << r.message;
  // 0Ah (five characters fit; the extra ones beep), 01h echoes, a handle-0
  // read echoes its line and returns it with CR LF, F1 comes as 00h 3Bh.
  EXPECT_EQ(out(),
            "hexx\b \b\b \bllo\a\a\r[hello]"
            "x78"
            "abc\r\n0005|abc\r\n|"
            "003B"
            "00Z");
  expect_no_unknown_calls();
}

// Standard input redirected from a file: handle 0 is that file, 4406h says
// FFh until its end and 00h there, 3Fh answers 0 bytes at the end, and 08h
// keeps answering the byte it read last, as DOS's one-byte buffer holds it
// (a program that waits for a CR there waits for ever).
TEST_F(Console, InputRedirectedFromAFile) {
  struct Row {
    const char* what;
    std::string input;
    std::string want;
  };
  const Row rows[] = {
      {"a line", "abc\r\n", "0042 FF 61 0004 00 0000 6161 00Z"},
      {"one byte", "x", "0042 FF 78 0000 00 0000 7878 00Z"},
      {"empty", "", "0042 00 00 0000 00 0000 0000 00Z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    redirect_stdin(row.input);
    Pc::Result r = run_blob(BLOB_STDIN, "STDIN.COM");
    ASSERT_TRUE(r.ok()) << Pc::name(r.outcome) << ": " << r.message;
    EXPECT_EQ(out(), row.want);
    reset();
  }
}

TEST_F(Console, InputFromTheConsoleWhenNotRedirected) {
  keys("q" "rs\n" "tu\n" "vw");
  Pc::Result r = run_blob(BLOB_STDIN, "STDIN.COM");
  ASSERT_TRUE(r.ok()) << Pc::name(r.outcome) << ": " << r.message;
  // 4400h: the console; 4406h: a key waits; 3Fh reads a line (echoed).
  EXPECT_EQ(out(), "80D3 FF 71 rs\r\n0004 FF tu\r\n0004 7677 00Z");
}

// Output with interrupts off looks for Ctrl-C in the keyboard buffer; that
// look must not let time run on while no clock tick can be taken: the
// printing takes less than a tick, and the tick count keeps up with the time.
TEST_F(Console, PrintingWithInterruptsOffLosesNoTicks) {
  Pc::Result r = run_blob(BLOB_CLIPRINT, "CLIPRINT.COM");
  ASSERT_TRUE(r.ok()) << Pc::name(r.outcome) << ": " << r.message;
  ASSERT_EQ(out().size(), 104u) << out();
  EXPECT_EQ(out().substr(0, 100), std::string(100, '.'));
  // 18 waits, each ended by the next tick: had the printing waited for a
  // tick, that tick would have been taken at the STI and counted as well.
  EXPECT_EQ(out().substr(100), "0012");
  const Bios::Options& b = options().bios;
  uint32_t at_power_on = uint32_t(uint64_t(b.hour * 3600 + b.minute * 60 + b.second) * 1193182 / 65536);
  double ticks_of_time = double(pc().machine().now_ns()) * 1193182 / 65536 / 1e9;
  EXPECT_NEAR(double(pc().machine().rd32(0x46C) - at_power_on), ticks_of_time, 1.0) << "no tick lost";
}

TEST_F(Console, RedirectionFromAMissingFileFailsTheRun) {
  options().stdin_file = (temp() / "no-such-input.txt").string();
  Pc::Result r = run_blob(BLOB_HELLO, "HELLO.COM");
  EXPECT_EQ(r.outcome, Pc::Outcome::LoadError);
  EXPECT_NE(r.message.find("no-such-input.txt"), std::string::npos) << r.message;
}

// The whole PC is deterministic: a keyed program run twice on fresh
// machines executes the same instructions, ends at the same virtual time and
// leaves the same screenshot, byte for byte.
TEST_F(Console, IdenticalRunsGiveIdenticalCountsAndScreenshots) {
  struct Run {
    uint64_t insns, ns;
    std::string png;
  };
  auto once = [&](int n) {
    reset();
    keys("hexx{Backspace}{Backspace}llo!!\nx" "abc\n{F1}");
    Pc::Result r = run_blob(BLOB_INPUT, "INPUT.COM");
    EXPECT_TRUE(r.ok()) << r.message;
    std::string png = (temp() / ("shot" + std::to_string(n) + ".png")).string();
    EXPECT_TRUE(pc().screenshot(png));
    return Run{pc().machine().insns(), pc().machine().now_ns(), read_host(png)};
  };
  Run a = once(1), b = once(2);
  EXPECT_GT(a.insns, 0u);
  EXPECT_EQ(a.insns, b.insns);
  EXPECT_EQ(a.ns, b.ns);
  EXPECT_FALSE(a.png.empty());
  EXPECT_EQ(a.png, b.png);
}

TEST_F(Console, WaitingForAKeyWithTheScriptUsedUpStopsTheRun) {
  keys("q");
  Pc::Result r = run_blob(BLOB_GETKEY, "GETKEY.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 'q');
  r = run("GETKEY.COM");
  EXPECT_EQ(r.outcome, Pc::Outcome::NoKeys) << r.message;
  EXPECT_NE(r.message, "");
  // The machine is usable afterwards.
  pc().keyboard().type("z");
  r = run("GETKEY.COM");
  ASSERT_TRUE(r.ok()) << Pc::name(r.outcome) << ": " << r.message;
  EXPECT_EQ(r.exit_code, 'z');
}

}  // namespace
}  // namespace vpc
