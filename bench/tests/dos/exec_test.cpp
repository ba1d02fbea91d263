// EXEC (INT 21h AH=4Bh): a child runs as guest code and the parent gets
// its registers, stack, DTA, PSP and memory back, and the child's exit code.
#include <gtest/gtest.h>

#include <cstdio>

#include "vpc/fixture.h"

namespace vpc {
namespace {

class Exec : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    put_file("CHILD.COM", BLOB_CHILD);
    put_file("EXEC.COM", BLOB_EXEC);
  }
};

TEST_F(Exec, ChildRunsAndParentGetsItsStateAndExitCode) {
  Pc::Result r = run("EXEC.COM", "S C:\\CHILD.COM hello world");  // as COMSPEC names a program
  ASSERT_TRUE(r.debug_port) << r.message << out();
  uint16_t parent = dos().current_psp();
  std::vector<Mcb> before = mcbs();

  r = resume();  // into the child, which pauses after printing
  ASSERT_TRUE(r.debug_port) << r.message << out();
  uint16_t child = dos().current_psp();
  EXPECT_NE(child, parent);
  Machine& m = machine();
  uint32_t cp = uint32_t(child) << 4;
  EXPECT_EQ(m.rd16(cp + 0x16), parent);
  EXPECT_EQ(m.get(Reg::CS), child);
  // The child's block and environment are owned by the child, and the
  // parent's stack at its INT 21h is recorded in the parent's PSP.
  std::vector<Mcb> during = mcbs();
  uint16_t env = m.rd16(cp + 0x2C);
  bool env_owned = false, block_owned = false;
  for (const Mcb& b : during) {
    if (b.data() == env) env_owned = b.owner == child;
    if (b.data() == child) block_owned = b.owner == child && b.name == "CHILD";
  }
  EXPECT_TRUE(env_owned) << to_string(during);
  EXPECT_TRUE(block_owned) << to_string(during);
  std::string e = mem_string(uint32_t(env) << 4, 64);
  EXPECT_NE(e.find("COMSPEC=C:\\COMMAND.COM"), std::string::npos);
  EXPECT_NE(e.find(std::string("\1\0C:\\CHILD.COM\0", 15)), std::string::npos);
  EXPECT_EQ(m.rd16((uint32_t(parent) << 4) + 0x30), parent);
  EXPECT_EQ(out(), "child: hello world|FIRST   TXTSECOND  DAT");

  r = resume();  // back in the parent after the EXEC
  ASSERT_TRUE(r.debug_port) << r.message << out();
  EXPECT_EQ(dos().current_psp(), parent);
  EXPECT_EQ(mcbs(), before) << to_string(mcbs());
  EXPECT_EQ(out(), "child: hello world|FIRST   TXTSECOND  DAT4B+4B00 regs ok dta ok psp ok 4D+002A ");

  r = resume();
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  expect_no_unknown_calls();
}

TEST_F(Exec, ErrorsComeBackWithCarry) {
  // A header that promises more pages than the file holds.
  std::string bad = std::string("MZ\x00\x00\x40\x00\x00\x00\x02\x00\x00\x00\xFF\xFF\x00\x00", 16) + std::string(16, '\0');
  put("BAD.EXE", bad);
  struct Case {
    const char* tail;
    const char* report;
  } cases[] = {
      {"S NOSUCH.COM", "4B-0002 "},
      {"S NODIR\\CHILD.COM", "4B-0003 "},
      {"S BAD.EXE", "4B-000B "},
      {"N CHILD.COM", "4B-0008 "},  // the parent holds all memory
  };
  for (const Case& c : cases) {
    reset();
    Pc::Result r = run("EXEC.COM", c.tail);
    ASSERT_TRUE(r.debug_port) << c.tail << ": " << r.message;
    std::vector<Mcb> before = mcbs();
    r = resume();
    ASSERT_TRUE(r.ok()) << c.tail << ": " << r.message;
    EXPECT_EQ(r.exit_code, 3) << c.tail;
    EXPECT_EQ(out(), c.report) << c.tail;
  }
}

// A child ended by Ctrl-C or by an aborted critical error: the parent goes
// on with its state and learns how the child ended.
TEST_F(Exec, ChildEndedByBreakOrCriticalErrorReturnsToTheParent) {
  struct Case {
    const char* tail;
    const char* keys;
    const char* out;
  } cases[] = {
      {"S CTRLC.COM C 1", "{Ctrl+C}", "^C\r\n4B+4B00 regs ok dta ok psp ok 4D+0100 "},
      {"S CTRLC.COM X 1", "{Ctrl+C}", "^C\r\n4B+4B00 regs ok dta ok psp ok 4D+0005 "},
      {"S INT24.COM 2", "", "4B+4B00 regs ok dta ok psp ok 4D+0200 "},
  };
  for (const Case& c : cases) {
    reset();
    keys(c.keys);
    put_file("CTRLC.COM", BLOB_CTRLC);
    put_file("INT24.COM", BLOB_INT24);
    put_file("EXEC.COM", BLOB_EXEC);
    std::array<Far, 256> vectors = dos().vectors();
    Pc::Result r = run("EXEC.COM", c.tail);
    ASSERT_TRUE(r.debug_port) << c.tail << ": " << r.message;
    std::vector<Mcb> before = mcbs();
    r = resume();
    ASSERT_TRUE(r.debug_port) << c.tail << ": " << r.message << "\n" << out();
    EXPECT_EQ(out(), c.out) << c.tail;
    EXPECT_EQ(mcbs(), before) << c.tail;
    r = resume();
    ASSERT_TRUE(r.ok()) << c.tail << ": " << r.message;
    EXPECT_TRUE(dos().vectors() == vectors) << c.tail;
  }
}

}  // namespace
}  // namespace vpc

namespace vpc {
namespace {

TEST_F(Exec, LoadWithoutStartAndOverlay) {
  put_file("LOAD.COM", BLOB_LOAD);
  Pc::Result r = run("LOAD.COM", "L");
  ASSERT_TRUE(r.debug_port) << r.message << out();  // the child's pause
  uint16_t child = dos().current_psp();
  char want[64];
  std::snprintf(want, sizeof want, "4B+4B01 %04X:FFFC %04X:0100 child:|", child, child);
  std::string blank_fcbs(22, ' ');
  EXPECT_EQ(out(), want + blank_fcbs);
  // The child's end resumes the loader after its INT 21h.
  r = resume();
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), want + blank_fcbs + "back 4D+002A ");

  reset();
  put_file("CHILD.COM", BLOB_CHILD);
  put_file("LOAD.COM", BLOB_LOAD);
  r = run("LOAD.COM", "O");
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(out().substr(0, 8), "4B+4B03 ") << out();
  uint16_t seg = uint16_t(std::stoul(out().substr(8, 4), nullptr, 16));
  std::string file = read_host(BLOB_CHILD);
  EXPECT_EQ(mem_string(uint32_t(seg) << 4, file.size()), file);
}

}  // namespace
}  // namespace vpc
