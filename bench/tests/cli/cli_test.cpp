// The vpc command line: what it prints, the exit statuses, and its messages
// for bad arguments, missing files and corrupt images.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs the real vpc binary through the shell and checks its exit status, standard output and
// standard error. Each test gets its own temporary folder, fills it with guest programs and input
// files, and passes their host paths in the arguments. vpc() sends both streams to log files there
// and reads them back into an Outcome. A guest that finishes passes on its own exit code, while
// 125 to 128 are expected for refusals, faults, an exhausted budget and failed checks.
struct Outcome {
  int status = -1;
  std::string out, err;
};

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes running side by side, and the counter separates
    // tests within one process.
    static int serial = 0;
    dir = fs::temp_directory_path() / ("vpc-cli-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    // A folder left by an earlier process with the same id would otherwise leak its files into
    // this test.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Copies a built guest program under the DOS name the test wants. The returned path is not
  // quoted, so callers put single quotes around it.
  std::string put_blob(const char* blob, const std::string& name) {
    fs::copy_file(blob, dir / name, fs::copy_options::overwrite_existing);
    return (dir / name).string();
  }
  std::string put(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // vpc is started. Binary mode keeps them exactly as given.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
  // A file that can't be opened reads as an empty string, so a test that needs the contents must
  // check for them.
  static std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // Runs vpc with `args` (shell words, already quoted where needed).
  Outcome vpc(const std::string& args) {
    std::string o = (dir / "out.log").string(), e = (dir / "err.log").string();
    // The redirections come after args, and each run truncates the logs of the one before. A test
    // must therefore use an Outcome, not the log files, to compare two runs.
    std::string cmd = std::string("'") + VPC_CLI + "' " + args + " >'" + o + "' 2>'" + e + "'";
    int rc = std::system(cmd.c_str());
    Outcome r;
    // system() returns a wait status, not an exit code. -1 marks a shell that did not exit
    // normally, a value no exit code can take.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read(o);
    r.err = read(e);
    return r;
  }
  fs::path dir;
};

TEST_F(Cli, PrintsTheProgramsOutputAndReturnsItsExitCode) {
  std::string hello = put_blob(BLOB_HELLO, "HELLO.COM");
  Outcome r = vpc("'" + hello + "'");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "hello, world\r\n80D3\r\n");
  EXPECT_EQ(r.err, "");
  std::string exit = put_blob(BLOB_EXIT, "EXIT.COM");
  // Words after the program name go to the guest, which here ends with the number it was given.
  r = vpc("'" + exit + "' C 42");
  EXPECT_EQ(r.status, 42);
  // From inside its folder, with no path.
  r = vpc("--dir '" + dir.string() + "' EXIT.COM C 9");
  EXPECT_EQ(r.status, 9) << r.err;
}

TEST_F(Cli, OptionsReachTheMachine) {
  std::string info = put_blob(BLOB_INFO, "INFO.COM");
  Outcome r = vpc("--dos 5.0 '" + info + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  // The low byte is the major version and the high byte the minor one. 3.3 below gives 1E03
  // because 1Eh is 30: a single minor digit counts as tens.
  EXPECT_EQ(r.out.substr(0, 9), "0005 FF\r\n");
  r = vpc("--dos 3.3 '" + info + "'");
  EXPECT_EQ(r.out.substr(0, 9), "1E03 FF\r\n");
  // Standard output into a file.
  std::string hello = put_blob(BLOB_HELLO, "HELLO.COM");
  r = vpc("--stdout '" + (dir / "o.txt").string() + "' '" + hello + "'");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  // The second line was 80D3 without --stdout, so the guest itself can see that its output now
  // goes to a file.
  EXPECT_EQ(read(dir / "o.txt"), "hello, world\r\n0002\r\n");
  // Keys.
  std::string getkey = put_blob(BLOB_GETKEY, "GETKEY.COM");
  r = vpc("--keys q '" + getkey + "'");
  // GETKEY.COM ends with the character it read, so the exit status shows which key arrived.
  EXPECT_EQ(r.status, 'q');
  put("keys.txt", "z");
  r = vpc("--keys-file '" + (dir / "keys.txt").string() + "' '" + getkey + "'");
  EXPECT_EQ(r.status, 'z');
  // Standard input from a file: function 08h reads it.
  put("in.txt", "y");
  r = vpc("--stdin '" + (dir / "in.txt").string() + "' '" + getkey + "'");
  EXPECT_EQ(r.status, 'y');
  // A driver from CONFIG.SYS.
  put_blob(BLOB_TSTDRV, "TSTDRV.SYS");
  std::string ioctl = put_blob(BLOB_IOCTL, "IOCTL.COM");
  // The driver is named by its guest path on C:, while --config below takes a host path.
  put("config.sys", "DEVICE=C:\\TSTDRV.SYS\r\n");
  r = vpc("--config '" + (dir / "config.sys").string() + "' '" + ioctl + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("PONG"), std::string::npos) << r.out;
  // A screenshot of the text screen.
  r = vpc("--screenshot '" + (dir / "s.png").string() + "' '" + hello + "'");
  EXPECT_EQ(r.status, 3);
  std::string png = read(dir / "s.png");
  ASSERT_GT(png.size(), 24u);
  // The signature holds both CR LF and a lone LF, so a newline conversion while writing the file
  // would show up here.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
}

TEST_F(Cli, GuestsThatDoNotFinishGetTheirOwnStatus) {
  std::string loop = put_blob(BLOB_LOOP, "LOOP.COM");
  // The budget is what ends this guest, and 127 tells that apart from a fault.
  Outcome r = vpc("--budget 100k '" + loop + "'");
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("budget"), std::string::npos) << r.err;
  std::string divide = put_blob(BLOB_DIVIDE, "DIVIDE.COM");
  r = vpc("'" + divide + "'");
  EXPECT_EQ(r.status, 126);
  EXPECT_NE(r.err.find("divide error"), std::string::npos) << r.err;
  std::string getkey = put_blob(BLOB_GETKEY, "GETKEY.COM");
  // With no keys supplied the guest would wait for ever, so vpc stops it and reports 126.
  r = vpc("'" + getkey + "'");
  EXPECT_EQ(r.status, 126);
  EXPECT_NE(r.err.find("no keys left"), std::string::npos) << r.err;
  std::string far = put_blob(BLOB_CHECKFAR, "CHECKFAR.COM");
  // The same program runs twice: it passes without --check and gets 128 with it, so the status
  // comes from the checker and not from the guest.
  r = vpc("'" + far + "'");
  EXPECT_EQ(r.status, 0) << r.err;  // the emulator lets it pass
  r = vpc("--check '" + far + "'");
  EXPECT_EQ(r.status, 128);
  EXPECT_NE(r.err.find("check:"), std::string::npos) << r.err;
}

TEST_F(Cli, BadArgumentsMissingFilesAndCorruptImagesSay125) {
  std::string exe = read(BLOB_MZ);
  // This is the low byte of the page count in the MZ header. Nine pages of 512 bytes mean more
  // than 4096 bytes, far beyond the 128 that the message reports.
  exe[4] = 9;  // the header promises nine pages
  std::string bad = put("BAD.EXE", exe);
  std::string hello = put_blob(BLOB_HELLO, "HELLO.COM");
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"", "usage:"},
      {"--bogus '" + hello + "'", "unknown option --bogus"},
      {"'" + (dir / "MISSING.COM").string() + "'", "MISSING.COM: no such file"},
      {"'" + dir.string() + "'", "not a program file"},
      {"'" + bad + "'", "the file has only 128"},
      {"--dos 6.x '" + hello + "'", "--dos 6.x"},
      {"--dos 12.0 '" + hello + "'", "--dos 12.0"},
      {"--budget lots '" + hello + "'", "--budget lots"},
      {"--dir '" + (dir / "nodir").string() + "' '" + hello + "'", "no such directory"},
      {"--config '" + (dir / "none.sys").string() + "' '" + hello + "'", "none.sys: no such file"},
      {"--hd '" + (dir / "none.img").string() + "' '" + hello + "'", "no such image file"},
      {"--hd '" + hello + ":0,16,63' '" + hello + "'", "geometry"},
      {"--boot Q9 ", "not a drive"},
      {"--boot C: '" + hello + "'", "not both"},
      {"--keys '{NoSuchKey}' '" + hello + "'", "NoSuchKey"},
      {"--boot C:", "80"},  // no disk there
      {"--stdout '" + (dir / "no" / "x.txt").string() + "' '" + hello + "'", "x.txt"},
      {"--dos", "needs a value"},
  };
  for (const Case& c : cases) {
    Outcome r = vpc(c.args);
    EXPECT_EQ(r.status, 125) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    // Either prefix is accepted because a call without arguments prints the usage text instead of
    // an error line.
    EXPECT_EQ(r.err.find("vpc:") == 0 || r.err.find("usage:") == 0, true) << r.err;
  }
  // Help that was asked for is a success, unlike the usage text for an empty command line.
  EXPECT_EQ(vpc("--help").status, 0);
}

// vpc's own refusals: one line, before the guest runs (HELLO.COM prints
// nothing), with the status of bad arguments.
TEST_F(Cli, RefusalsComeOnceAndBeforeTheProgramRuns) {
  std::string hello = put_blob(BLOB_HELLO, "HELLO.COM");
  std::string img = put("disk.img", std::string(64 * 512, '\0'));
  std::string missing = (dir / "no").string();
  struct Case {
    std::string args;
    // Some expected texts contain the temporary path and are built at run time, so the table must
    // own them as strings.
    std::string says;
  } cases[] = {
      {"--boot Q:", "no disk in drive 8Eh"},
      {"--hd '" + img + "' --boot 81h", "no disk in drive 81h"},
      {"--boot A:", "no disk in drive 00h"},
      {"--stdout '" + missing + "/x.txt' '" + hello + "'", "--stdout " + missing + "/x.txt: cannot write"},
      {"--stdout '" + dir.string() + "' '" + hello + "'", "is a folder"},
      {"--hd '" + img + ":1,1' '" + hello + "'", "a geometry is C,H,S"},
      {"--hd '" + img + ":1,1,63,1' '" + hello + "'", "a geometry is C,H,S"},
      {"--hd '" + img + ":,16,63' '" + hello + "'", "a geometry is C,H,S"},
      {"--screenshot '" + missing + "/s.png' '" + hello + "'", "--screenshot " + missing + "/s.png: cannot write"},
      {"--stdin '" + missing + "/in.txt' '" + hello + "'", "--stdin " + missing + "/in.txt: cannot read"},
  };
  for (const Case& c : cases) {
    Outcome r = vpc(c.args);
    EXPECT_EQ(r.status, 125) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(r.err.find("vpc: "), 0u) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    // The first newline must also be the last character. With empty output both sides would equal
    // npos, so it is the prefix check above that rejects a missing message.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.args << "\n" << r.err;  // one line
  }
  // A refused --stdout or --screenshot must not create the missing folder on the way.
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(Cli, BootsADiskImage) {
  std::string sector = read(BLOB_BOOTSEC);
  ASSERT_EQ(sector.size(), 512u);
  // One boot sector and 63 empty ones make a 64-sector image of 32768 bytes.
  put("disk.img", sector + std::string(63 * 512, '\0'));
  std::string img = (dir / "disk.img").string();
  Outcome r = vpc("--hd '" + img + "' --boot C:");
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_EQ(r.out, "OK");
  // An explicit geometry of 1 x 1 x 63 covers 63 sectors, which fits in the 64-sector image. 80h
  // names the same drive as C:.
  r = vpc("--hd '" + img + ":1,1,63:noext' --boot 80h");
  EXPECT_EQ(r.status, 5) << r.err;
  // No boot signature: the BIOS refuses it.
  put("blank.img", std::string(64 * 512, '\0'));
  r = vpc("--hd '" + (dir / "blank.img").string() + "' --boot C:");
  EXPECT_EQ(r.status, 125);
  EXPECT_NE(r.err, "");
}

}  // namespace
