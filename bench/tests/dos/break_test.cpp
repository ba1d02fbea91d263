// Ctrl-C as DOS notices it (INT 23h) and critical errors (INT 24h).
#include <gtest/gtest.h>

#include "vpc/fixture.h"

namespace vpc {
namespace {

class Break : public PcTest {};

TEST_F(Break, CtrlCReachesInt23hFromTheCheckingCallsOnly) {
  struct Case {
    const char* tail;
    const char* keys;
    const char* out;
    uint8_t exit_type;  // 1: ended by Ctrl-C
    int code = 0;
  } cases[] = {
      // A handler that IRETs: the call starts again and reads the next key.
      {"I 1", "{Ctrl+C}x", "^C\r\nxgot:78 n=0001", 0},
      {"I 8", "{Ctrl+C}x", "^C\r\ngot:78 n=0001", 0},
      {"I A", "ab{Ctrl+C}cd{Enter}", "ab^C\r\ncd\rgot:cd n=0001", 0},
      {"I B", "{Ctrl+C}x", "^C\r\ngot:78 n=0001", 0},
      // RETF with carry clear goes on too; with carry set the program ends.
      {"K 1", "{Ctrl+C}x", "^C\r\nxgot:78 n=0001", 0},
      {"C 1", "{Ctrl+C}x", "^C\r\n", 1},
      {"C A", "ab{Ctrl+C}", "ab^C\r\n", 1},
      {"C B", "{Ctrl+C}", "^C\r\n", 1},
      {"C 8", "{Ctrl+Break}", "^C\r\n", 1},
      // A handler that ends the program itself.
      {"X 1", "{Ctrl+C}", "^C\r\n", 0, 5},
      // DOS's own handler ends the program.
      {"D 1", "{Ctrl+C}", "^C\r\n", 1},
      // With BREAK ON any call looks; with BREAK OFF the date does not.
      {"C G", "{Ctrl+C}", "^C\r\n", 1},
      {"C g", "{Ctrl+C}", "", 0, 7},
      // AH=07h does not check: it reads the 03h.
      {"I 7", "{Ctrl+C}", "got:03 n=0000", 0},
      {"C 7", "{Ctrl+C}", "got:03 n=0000", 0},
  };
  for (const Case& c : cases) {
    reset();
    keys(c.keys);
    put_file("CTRLC.COM", BLOB_CTRLC);
    std::array<Far, 256> vectors = dos().vectors();
    std::vector<Mcb> chain = mcbs();
    Pc::Result r = run("CTRLC.COM", c.tail);
    ASSERT_TRUE(r.ok()) << c.tail << ": " << r.message << "\n" << out();
    EXPECT_EQ(out(), c.out) << c.tail;
    EXPECT_EQ(dos().exit_type(), c.exit_type) << c.tail;
    EXPECT_EQ(r.exit_code, c.code) << c.tail;
    // However it ended, its vectors and memory are given back.
    EXPECT_TRUE(dos().vectors() == vectors) << c.tail;
    EXPECT_EQ(mcbs(), chain) << c.tail;
  }
}

TEST_F(Break, NotReadyDriveAsksInt24hAndHonoursTheAnswer) {
  struct Case {
    const char* answer;
    const char* out;
    uint8_t exit_type;
  } cases[] = {
      // The handler gets AH=18h (a read; retry and fail allowed, ignore is
      // not: there is no data to pretend was read), AL=0 (A:), DI=0002h
      // (drive not ready). Ignore is taken as fail.
      {"0", "3D-0053 got:1800 0002 0001", 0},
      {"1", "3D-0053 got:1800 0002 0002", 0},  // retry: asked again, then fail
      {"3", "3D-0053 got:1800 0002 0001", 0},
      {"2", "", 2},  // abort ends the program
  };
  for (const Case& c : cases) {
    reset();
    put_file("INT24.COM", BLOB_INT24);
    std::array<Far, 256> vectors = dos().vectors();
    Pc::Result r = run("INT24.COM", c.answer);
    ASSERT_TRUE(r.ok()) << c.answer << ": " << r.message;
    EXPECT_EQ(out(), c.out) << c.answer;
    EXPECT_EQ(dos().exit_type(), c.exit_type) << c.answer;
    EXPECT_TRUE(dos().vectors() == vectors) << c.answer;
  }
}

TEST_F(Break, VideoExtensionAnswersOnlyWhenPresent) {
  put_file("VIDEO91.COM", BLOB_VIDEO91);
  Pc::Result r = run("VIDEO91.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "9100 0000");  // no extension: nothing changes
  for (int dh : {0x00, 0x80}) {
    reset();
    options().video_ext_dh = dh;
    r = run("VIDEO91.COM");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(out(), dh ? "0000 8000" : "0000 0000");
    EXPECT_EQ(screen(), out());  // the rest of INT 10h still reaches the VGA BIOS
  }
}

}  // namespace
}  // namespace vpc
