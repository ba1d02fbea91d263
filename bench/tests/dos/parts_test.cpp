// The pieces of the DOS that need no machine: 8.3 names and guest paths,
// program images, CONFIG.SYS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vpc/dos.h"

namespace vpc {
namespace {

// ---- names and paths ----
TEST(Names, ComponentsAreUpperCasedCutOrRefused) {
  // err is the DOS error component() must return, 0 for success. out is checked on refusals too,
  // so a refused name must leave the output empty. Bytes above 7Fh pass through unchanged, while
  // ASCII letters go to upper case.
  struct Case {
    const char* in;
    uint16_t err;
    const char* out;
  } cases[] = {
      {"readme.txt", 0, "README.TXT"},  {"A", 0, "A"},
      {"LONGFILENAME.TEXT", 0, "LONGFILE.TEX"},  // cut as DOS cuts
      {"x.", 0, "X"},                   {".txt", doserr::kFileNotFound, ""},
      {"a.b.c", doserr::kFileNotFound, ""}, {"a b", doserr::kFileNotFound, ""},
      {"a*b", doserr::kFileNotFound, ""},   {"a?", doserr::kFileNotFound, ""},
      {"pipe|x", doserr::kFileNotFound, ""}, {"\x01", doserr::kFileNotFound, ""},
      {"$_~!#%&-{}@'`^()", 0, "$_~!#%&-"}, {"\x82t\xE9.txt", 0, "\x82T\xE9.TXT"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(HostFolder::component(c.in, out), c.err) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string w;
  // The last argument permits * and ?, which the table above shows refused by default. fcb_name
  // then turns * into question marks up to the end of its field, so *.T?T fills all eight name
  // positions.
  EXPECT_EQ(HostFolder::component("*.t?t", w, true), 0);
  EXPECT_EQ(HostFolder::fcb_name(w), "????????T?T");
  EXPECT_EQ(HostFolder::fcb_name("AB.C"), "AB      C  ");
  EXPECT_EQ(HostFolder::from_fcb_name("AB      C  "), "AB.C");
  // Both sides are 11-character padded names, so a ? also matches the blanks after READ. The next
  // pair fails on the extension, where T meets D.
  EXPECT_TRUE(HostFolder::wild_match("????????T?T", "READ    TXT"));
  EXPECT_FALSE(HostFolder::wild_match("????????T?T", "READ    DOC"));
}

TEST(Names, PathsNormaliseAgainstTheCurrentDirectory) {
  using V = std::vector<std::string>;
  struct Case {
    const char* in;
    V cwd;
    uint16_t err;
    V out;
  } cases[] = {
      {"A.TXT", {}, 0, {"A.TXT"}},
      {"a.txt", {"SUB"}, 0, {"SUB", "A.TXT"}},
      {"\\a.txt", {"SUB"}, 0, {"A.TXT"}},
      {"C:a.txt", {"SUB"}, 0, {"SUB", "A.TXT"}},
      {"c:\\x\\..\\y\\.\\z", {}, 0, {"Y", "Z"}},
      {"/x/y", {}, 0, {"X", "Y"}},
      {"..", {"SUB"}, 0, {}},
      {"C:\\", {"SUB"}, 0, {}},
      {"C:", {"SUB"}, 0, {"SUB"}},
      {"..", {}, doserr::kPathNotFound, {}},
      {"SUB\\..\\..", {}, doserr::kPathNotFound, {}},
      {"\\..\\etc\\passwd", {}, doserr::kPathNotFound, {}},
      {"\\\\server\\share", {}, doserr::kPathNotFound, {}},
      {"D:\\A", {}, doserr::kPathNotFound, {}},
      {"A\\\\B", {}, doserr::kPathNotFound, {}},
      {"DIR\\", {}, doserr::kPathNotFound, {}},
      {"BAD?\\X", {}, doserr::kPathNotFound, {}},
      {"X\\BAD?", {}, doserr::kFileNotFound, {}},
      {"", {}, doserr::kPathNotFound, {}},
  };
  for (const Case& c : cases) {
    V out;
    EXPECT_EQ(HostFolder::normalise(c.in, c.cwd, out), c.err) << c.in;
    // After an error the contents of out are left open, so callers must look at the return value
    // first.
    if (!c.err) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  V out;
  // A long name alone would be cut to eight characters, as LONGFILENAME is above, so this error
  // has to come from the length of the path.
  EXPECT_EQ(HostFolder::normalise(std::string(130, 'A'), {}, out), doserr::kPathNotFound);
  EXPECT_EQ(HostFolder::normalise("X\\*.T?T", {}, out, true), 0);
  EXPECT_EQ(out, (V{"X", "*.T?T"}));
}

// base/root plays drive C:, with a file named secret beside it and a link inside it leading back
// out. The process id in the name keeps test processes running at the same time apart.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    base = std::filesystem::temp_directory_path() / ("vpc-folder-" + std::to_string(::getpid()));
    // Leftovers of a run that never reached TearDown must go first, because creating the link
    // again over an old one would throw.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "root" / "Sub");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a test looks for it.
    std::ofstream(base / "root" / "Sub" / "file.TXT") << "x";
    std::ofstream(base / "root" / "long_file_name.txt") << "x";
    std::ofstream(base / "secret") << "x";
    std::filesystem::create_directory_symlink(base, base / "root" / "up");
  }
  // remove_all deletes the link itself and does not follow it, so the link back to base causes no
  // loop.
  void TearDown() override { std::filesystem::remove_all(base); }
  std::filesystem::path base;
};

TEST_F(Folder, ResolvesCaseInsensitivelyAndStaysInside) {
  HostFolder f((base / "root").string());
  HostFolder::Resolved r = f.resolve("SUB\\FILE.TXT", {});
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.exists);
  EXPECT_EQ(r.host, (base / "root" / "Sub" / "file.TXT").string());
  EXPECT_EQ(r.dos(), "C:\\SUB\\FILE.TXT");
  // A missing last component is no error: exists is false and host is the path to create, joining
  // the directory's real spelling to the upper-cased new name. A missing directory on the way is
  // an error.
  r = f.resolve("sub\\new.txt", {});
  EXPECT_EQ(r.error, 0);
  EXPECT_FALSE(r.exists);
  EXPECT_EQ(r.host, (base / "root" / "Sub" / "NEW.TXT").string());  // created in upper case
  EXPECT_EQ(f.resolve("nodir\\x", {}).error, doserr::kPathNotFound);
  EXPECT_EQ(f.resolve("up\\secret", {}).error, doserr::kPathNotFound);  // a link out of the folder
  // The same link gives access denied as the last component, but path not found when the path goes
  // through it.
  EXPECT_EQ(f.resolve("UP", {}).error, doserr::kAccessDenied);
  std::vector<HostFolder::Entry> list;
  ASSERT_TRUE(f.list({}, list));
  ASSERT_EQ(list.size(), 1u);  // the long name is invisible, the link out is not listed
  EXPECT_EQ(list[0].name, "SUB");
  EXPECT_TRUE(list[0].dir);
  EXPECT_FALSE(f.inside((base / "secret").string()));
  EXPECT_TRUE(f.inside((base / "root" / "Sub").string()));
}

// ---- programs ----
std::vector<uint8_t> mz(uint16_t last, uint16_t pages, uint16_t nrel, uint16_t hdr, uint16_t minalloc,
                        uint16_t maxalloc, uint16_t ss, uint16_t sp, uint16_t ip, uint16_t cs, size_t size) {
  // size is independent of the page counts in the header, so a test can describe a file that is
  // longer or shorter than the real one. It must be at least 26, since the writes below reach
  // offset 19h.
  std::vector<uint8_t> f(size, 0);
  auto w = [&](size_t at, uint16_t v) {
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
  };
  f[0] = 'M';
  f[1] = 'Z';
  w(2, last), w(4, pages), w(6, nrel), w(8, hdr), w(0x0A, minalloc), w(0x0C, maxalloc);
  w(0x0E, ss), w(0x10, sp), w(0x14, ip), w(0x16, cs), w(0x18, 0x1C);
  return f;
}

TEST(Images, BrokenHeadersAreRefusedWithAReason) {
  // says is a fragment of the reason expected. Each row breaks one rule: four pages promise 2048
  // bytes where 512 exist, 200 relocations of 4 bytes from 1Ch run to byte 828, and entry 300h
  // lies past the 480-byte module. The .COM of FF00h bytes plus its 100h-byte PSP would fill the
  // whole segment.
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* says;
  } cases[] = {
      {"empty", {}, "empty"},
      {"cut header", {'M', 'Z', 0, 0}, "cut short"},
      {"last page", mz(600, 1, 0, 2, 0, 0, 0, 0x100, 0, 0, 512), "last page"},
      {"no pages", mz(0, 0, 0, 2, 0, 0, 0, 0x100, 0, 0, 512), "0 pages"},
      {"short file", mz(0, 4, 0, 2, 0x10, 0x10, 0, 0x100, 0, 0, 512), "the file has only 512"},
      {"header past image", mz(0x10, 1, 0, 4, 0, 0, 0, 0x100, 0, 0, 512), "longer than the image"},
      {"tiny header", mz(0, 1, 0, 1, 0, 0, 0, 0x100, 0, 0, 512), "shorter than itself"},
      {"relocations outside the file", mz(0, 1, 200, 2, 0, 0, 0, 0x100, 0, 0, 512), "outside the file"},
      {"entry outside", mz(0, 1, 0, 2, 0x10, 0x10, 0, 0x100, 0x300, 0, 512), "entry point"},
      {"stack outside", mz(0, 1, 0, 2, 0, 0, 0x40, 0x100, 0, 0, 512), "stack"},
      {"huge .COM", std::vector<uint8_t>(0xFF00, 0x90), "too big"},
  };
  for (const Case& c : cases) {
    ProgramImage img;
    std::string why = parse_program(c.file, img);
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
  }
  // A relocation that points past the load module.
  std::vector<uint8_t> f = mz(0, 1, 1, 2, 0x10, 0x10, 0, 0x100, 0, 0, 512);
  f[0x1C] = 0xFF, f[0x1D] = 0x01;  // offset 1FFh: its word ends past the 480-byte module
  ProgramImage img;
  EXPECT_NE(parse_program(f, img).find("relocation 0"), std::string::npos);
}

TEST(Images, ExeLayoutRelocationsAndLoadHigh) {
  // Two header paragraphs leave 512 - 32 = 480 bytes of module, which is 30 paragraphs.
  std::vector<uint8_t> f = mz(0, 1, 1, 2, 0x20, 0x40, 0x1D, 0x200, 0x10, 0x01, 512);
  f[0x1C] = 0x04, f[0x1E] = 0x01;  // fix up the word at 0001:0004
  // 0001:0004 is module offset 14h, and the module starts at file offset 20h.
  f[0x20 + 0x14] = 0x34, f[0x20 + 0x15] = 0x12;
  ProgramImage img;
  ASSERT_EQ(parse_program(f, img), "");
  EXPECT_TRUE(img.exe);
  EXPECT_EQ(img.module.size(), 480u);
  // The 10h is the PSP, so the least block is 16 + 30 + 32 = 78 paragraphs.
  EXPECT_EQ(img.min_paras(), 0x10u + 30 + 0x20);
  EXPECT_EQ(img.max_paras(), 0x10u + 30 + 0x40);
  // The PSP takes segment 1000h and the module starts at 1010h. That segment is added to the
  // relocated word, giving 2244h, and to the header's CS and SS, but not to IP or SP.
  PlacedProgram p = build_program(img, 0x1000, 0x100);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.load_linear, 0x10100u);
  EXPECT_EQ(p.bytes[0x14] | p.bytes[0x15] << 8, 0x1234 + 0x1010);
  EXPECT_EQ(p.cs, 0x1011);
  EXPECT_EQ(p.ip, 0x10);
  EXPECT_EQ(p.ss, 0x1010 + 0x1D);
  EXPECT_EQ(p.sp, 0x200);
  EXPECT_NE(build_program(img, 0x1000, 0x20).error, "");  // too small a block
  // Minimum and maximum 0: loaded at the top of its block.
  std::vector<uint8_t> h = mz(0, 1, 0, 2, 0, 0, 0, 0x10, 0, 0, 512);
  ASSERT_EQ(parse_program(h, img), "");
  EXPECT_TRUE(img.load_high());
  p = build_program(img, 0x1000, 0x100);
  // The 30 paragraphs end where the block does: 1100h - 1Eh = 10E2h, linear 10E20h.
  EXPECT_EQ(p.load_linear, uint32_t(0x1000 + 0x100 - 30) << 4);
}

TEST(Images, ComStackFollowsItsBlock) {
  ProgramImage img;
  // Without an MZ signature even a single byte is taken as a .COM program.
  ASSERT_EQ(parse_program({0xC3}, img), "");
  EXPECT_FALSE(img.exe);
  PlacedProgram p = build_program(img, 0x2000, 0x8000);
  EXPECT_EQ(p.sp, 0xFFFE);
  EXPECT_EQ(p.ip, 0x100);
  // The zero word lets a plain RET, as in this program, jump to offset 0 of the PSP, where DOS
  // keeps an INT 20h.
  EXPECT_TRUE(p.push_zero);
  p = build_program(img, 0x2000, 0x30);
  // A block under 64 KB moves the stack top down to its own end: 768 - 2 = 2FEh.
  EXPECT_EQ(p.sp, 0x30 * 16 - 2);
  // 18h paragraphs are 384 bytes, enough for the PSP and one byte of code, so the minimum must
  // count further room beyond those.
  EXPECT_NE(build_program(img, 0x2000, 0x18).error, "");
}

// ---- CONFIG.SYS ----
TEST(ConfigSysText, DeviceLinesAndSettings) {
  ConfigSys c = parse_config_sys(
      "; comment\r\n"
      "rem also a comment\r\n"
      "  DEVICE=C:\\NET\\PROTMAN.DOS /I:C:\\NET\r\n"
      "device = drv.sys\r\n"
      "DEVICEHIGH=HI.SYS  a  b \r\n"
      "FILES=50\r\n"
      "LASTDRIVE=z\r\n"
      "BUFFERS=20\r\n"
      "DEVICE=\r\n"
      "FILES=lots\r\n"
      "WHATEVER=1\r\n"
      "\x1A");
  // The empty DEVICE= line adds no entry, only a warning.
  ASSERT_EQ(c.devices.size(), 3u);
  EXPECT_EQ(c.devices[0].text, "C:\\NET\\PROTMAN.DOS /I:C:\\NET");
  EXPECT_EQ(c.devices[0].path, "C:\\NET\\PROTMAN.DOS");
  EXPECT_EQ(c.devices[0].args, "/I:C:\\NET");
  // Lines count from 1 and include comments.
  EXPECT_EQ(c.devices[0].line, 3u);
  // text keeps what follows the equals sign, leading blank included, while path is trimmed.
  EXPECT_EQ(c.devices[1].text, " drv.sys");
  EXPECT_EQ(c.devices[1].path, "drv.sys");
  EXPECT_EQ(c.devices[2].path, "HI.SYS");
  EXPECT_EQ(c.devices[2].args, "a  b");
  // The later FILES=lots gives a warning and leaves the 50 in place.
  EXPECT_EQ(c.files, 50u);
  EXPECT_EQ(c.lastdrive, 'Z');
  ASSERT_EQ(c.warnings.size(), 3u);
  EXPECT_NE(c.warnings[0].find("line 9"), std::string::npos);
  EXPECT_NE(c.warnings[2].find("WHATEVER"), std::string::npos);
}

}  // namespace
}  // namespace vpc
