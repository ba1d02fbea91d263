// WRAPCHK.COM: the DOS and BIOS wrappers in the bench and under DOSBox.
#include <gtest/gtest.h>

#include <string>

#include "peers.h"
#include "vpc/fixture.h"

namespace {

// What every DOS must answer; the version line follows each DOS.
const char kFiles[] =
    "create 0\r\n"
    "write 0 13\r\n"
    "seek end 0 13\r\n"
    "seek back 0 7\r\n"
    "read 0 6 [file]\r\n"
    "ioctl file 0 device=0\r\n"
    "close 0 1\r\n"
    "write_far 0 9\r\n"
    "open 0 read 0 9 [far bytes]\r\n"
    "open missing 2\r\n"
    "remove 0 2\r\n"
    "ioctl stdout 0 device=1\r\n"
    "alloc all 8 1\r\n"
    "alloc 0 resize 0 resize all 8 1 free 0\r\n";
// What follows the version line, up to the last line printed through DOS. The "BIOS!" text is
// absent because it bypasses standard output.
const char kRest[] =
    "psp 1\r\n"
    "lol 1\r\n"
    "vector 1 1\r\n"
    "video 3 80 0\r\n"
    "ticks 1\r\n"
    "no disk 1\r\n";

class WrapCheckTest : public vpc::PcTest {};

TEST_F(WrapCheckTest, DosAndBiosWrappers) {
  options().check = true;
  vpc::Pc::Result r = run_blob(WRAPCHECK_COM, "WRAPCHK.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(out(), std::string(kFiles) + "version 6.22\r\n" + kRest);
  // The program leaves F.TXT behind and removes T.TXT, so the disk confirms what the printed
  // results claim.
  EXPECT_EQ(get("F.TXT"), "far bytes");
  EXPECT_FALSE(exists("T.TXT"));
  EXPECT_NE(screen().find("BIOS!"), std::string::npos) << screen();
  expect_no_unknown_calls();
  std::string v;
  for (const std::string& s : machine().check_violations()) v += s + "\n";
  EXPECT_EQ(v, "");
}

TEST(WrapCheckDosbox, DosAndBiosWrappersUnderDosbox) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "no dosbox";
  peers::TempDir dir("wrapcheck");
  peers::write_file(dir / "WRAPCHK.COM", peers::read_file(WRAPCHECK_COM));
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.program = "WRAPCHK.COM";
  peers::DosboxResult r = peers::run_dosbox(opt, std::chrono::seconds(60));
  ASSERT_FALSE(r.timed_out) << r.log;
  EXPECT_EQ(r.exit_code, 0) << r.log;
  std::string text = r.output();
  // Standard output is redirected to a file there, not the console device.
  std::string files = kFiles;
  // 23 is the length of the text replaced. Only the final digit changes, so the other expected
  // lines stay shared with the bench test.
  files.replace(files.find("ioctl stdout 0 device=1"), 23, "ioctl stdout 0 device=0");
  // rfind with position 0 matches only at the start, which makes this a prefix test. Stopping here
  // on failure also keeps the substr calls below within the text.
  ASSERT_EQ(text.rfind(files, 0), 0u) << text;
  // Finds the end of the version line, whose number is left open; the remaining text starts 2
  // bytes later, after CR LF.
  size_t v = text.find("\r\n", files.size());
  ASSERT_NE(v, std::string::npos);
  EXPECT_EQ(text.substr(files.size(), 8), "version ");
  EXPECT_EQ(text.substr(v + 2), kRest);
  EXPECT_EQ(r.files["F.TXT"], "far bytes");
}

}  // namespace
