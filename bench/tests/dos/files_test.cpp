// Files on the host folder that is drive C:, and the paths that may not
// leave it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "vpc/fixture.h"

namespace vpc {
namespace {

class Files : public PcTest {};

TEST_F(Files, CreateWriteSeekReadTruncateRenameDelete) {
  mkdir("sub");
  Pc::Result r = run_blob(BLOB_FILES, "FILES.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(),
            "3C+0005 40+000B 42+0006 3F+0005 world42+000B 40+0000 3E+3E00 3E-0006 \r\n"
            "3D+0005 3F+0005 40-0005 3E+3E05 43+0020 56+5620 3D-0002 41+4102 41-0002 3D-0003 ");
  // (AX after a call that returns nothing in it keeps what it held.)
  // What the program left on the host: the file went to sub/ and was deleted there.
  EXPECT_FALSE(exists("NEW.TXT"));
  EXPECT_TRUE(std::filesystem::is_empty(path("sub")));
  expect_no_unknown_calls();
}

TEST_F(Files, ProgramSeesHostFilesCaseInsensitively) {
  put("data.txt", "abc");
  put("MixEd.Bin", "x");
  put("toolongname.txt", "hidden");  // not an 8.3 name: DOS cannot see it
  put_file("OPEN.COM", BLOB_OPEN);
  struct Case {
    const char* path;
    const char* out;
  } cases[] = {
      {"DATA.TXT", "3D+0005 "},
      {"data.txt", "3D+0005 "},
      {"C:\\Data.Txt", "3D+0005 "},
      {"mixed.bin", "3D+0005 "},
      {"toolongname.txt", "3D-0002 "},  // cut to TOOLONGN.TXT, which is not there
      {"TOOLONGN.TXT", "3D-0002 "},
  };
  for (const Case& c : cases) {
    clear_out();
    ASSERT_TRUE(run("OPEN.COM", c.path).ok());
    EXPECT_EQ(out(), c.out) << c.path;
  }
}

TEST_F(Files, PathsThatWouldLeaveTheFolderAreRefused) {
  // A file beside the folder, a link inside it pointing out, a file inside.
  std::string outside = (temp() / "OUT.TXT").string();
  { std::ofstream(outside) << "secret"; }
  mkdir("sub");
  put("in.txt", "ok");
  std::filesystem::create_directory_symlink(temp(), path("link"));
  std::filesystem::create_symlink(outside, path("esc.txt"));
  put_file("OPEN.COM", BLOB_OPEN);
  struct Case {
    const char* path;
    const char* out;
  } cases[] = {
      {"..\\OUT.TXT", "3D-0003 "},
      {"C:\\..\\OUT.TXT", "3D-0003 "},
      {"SUB\\..\\..\\OUT.TXT", "3D-0003 "},
      {"\\..\\C\\IN.TXT", "3D-0003 "},
      {"/../OUT.TXT", "3D-0003 "},
      {"LINK\\OUT.TXT", "3D-0003 "},   // through a directory link that leads out
      {"ESC.TXT", "3D-0005 "},         // a file link that leads out
      {"\\\\HOST\\SHARE\\OUT.TXT", "3D-0003 "},
      {"D:\\OUT.TXT", "3D-0003 "},
      {"SUB\\..\\IN.TXT", "3D+0005 "},
      {".\\SUB\\.\\..\\IN.TXT", "3D+0005 "},
      {"C:IN.TXT", "3D+0005 "},
      {"/in.txt", "3D+0005 "},         // '/' separates like '\'
  };
  for (const Case& c : cases) {
    clear_out();
    ASSERT_TRUE(run("OPEN.COM", c.path).ok());
    EXPECT_EQ(out(), c.out) << c.path;
  }
  EXPECT_EQ(read_host(outside), "secret");
}

TEST_F(Files, DeviceNamesOpenDevicesAnywhere) {
  put_file("OPEN.COM", BLOB_OPEN);
  for (const char* p : {"NUL", "nul", "CON", "C:\\DEV\\NUL", "\\ANY\\DIR\\NUL.TXT", "AUX"}) {
    clear_out();
    ASSERT_TRUE(run("OPEN.COM", p).ok());
    EXPECT_EQ(out(), "3D+0005 ") << p;
  }
}

TEST_F(Files, FindFirstNextAndCurrentDirectory) {
  put("a.txt", "1");
  put("B.TXT", "22");
  put("c.dat", "333");
  put("sub/d.txt", "4444");
  mkdir("sub/deeper");
  Pc::Result r = run_blob(BLOB_DIR, "DIR.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(),
            "A.TXT(20,0001) B.TXT(20,0002) 0012\r\n"
            "3B+3B12 \\SUB "
            ".(10,0000) ..(10,0000) D.TXT(20,0004) DEEPER(10,0000) 0012\r\n"
            "3B+3B12 \\ 3B-0003 4E-0012 ");
  expect_no_unknown_calls();
}

}  // namespace
}  // namespace vpc
