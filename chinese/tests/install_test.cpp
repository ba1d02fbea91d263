// JQ.EXE in the bench: installation with the defaults, the resident copy's
// answers, the utilities against it, and quitting.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jq/kernel_config.h>
#include "jq_fixture.h"
#include "vpc/memory_hosts.h"

namespace {

using vpc::Far;

// Finds a glyph by its place in the font file: 94 glyphs of 32 bytes to a row, rows and columns
// counted from A1h. D6D0h is row 53, column 47, so 53 * 94 + 47 = 5029 and the glyph starts at
// byte 160928. Both bytes of the code must be A1h or more; a smaller one makes the unsigned offset
// wrap, and substr throws.
std::string FontGlyphOf(uint16_t code) {
  // The static initialiser reads the file on the first call and keeps it for the later ones.
  // Binary mode matters, as glyph bytes may look like line ends.
  static const std::string font = [] {
    std::ifstream f(JQ_FONT16, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  size_t at = (size_t((code >> 8) - 0xA1) * 94 + size_t((code & 0xFF) - 0xA1)) * 32;
  return font.substr(at, 32);
}

class JqTest : public jqtest::JqFixture {
 protected:
  // The order is that of the kernel's hook tables: the install test uses the same index for a
  // vector here and for its handler and saved entries there. Index 2, INT 10h, gives the kernel's
  // segment.
  static constexpr uint8_t kVectors[9] = {0x08, 0x09, 0x10, 0x16, 0x21, 0x2F, 0x33, 0x18, 0x7F};
  // INT 7Fh from the host: the glyph the kernel's service returns.
  std::string Glyph(uint16_t code) {
    // The code goes in through DX, and DX comes back as the segment of the glyph, which starts at
    // offset 0. The 32 bytes are read out at once, before another call can change them.
    machine().set_dx(code);
    EXPECT_EQ(machine().call_int(0x7F), vpc::Stop::Returned);
    return mem_string(uint32_t(machine().dx()) * 16, 32);
  }
  static std::string FontGlyph(uint16_t code) { return FontGlyphOf(code); }
  uint16_t Int15Kb() {
    // INT 15h AH=88h reports the size of extended memory in KB in AX, so a driver that hides its
    // block there shows up as a smaller number.
    machine().set_ax(0x8800);
    EXPECT_EQ(machine().call_int(0x15), vpc::Stop::Returned);
    return machine().ax();
  }
  std::vector<Far> Vectors() {
    std::vector<Far> v;
    for (uint8_t n : kVectors) v.push_back(machine().vector(n));
    return v;
  }
};

// With no copy in memory, /Q is no error: exit code 0 and no output. Later tests rely on this
// silence to show that nothing stayed resident.
TEST_F(JqTest, QuitWithNothingResidentEndsQuietly) {
  auto r = jq("/Q");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(out(), "");
}

TEST_F(JqTest, HelpWithoutResidentCopyIsEnglish) {
  auto r = jq("/?");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 1);
  EXPECT_NE(out().find("Usage : JQ       [Param] [Option]\r\n"), std::string::npos) << out();
  EXPECT_NE(out().find("        /KS      Set refresh screen via INT 16h\r\n"), std::string::npos);
}

TEST_F(JqTest, BadOptions) {
  // "/QX" shows that an option is matched as a whole: it is refused like an unknown letter instead
  // of being taken as /Q.
  for (const char* a : {"/QX", "/Z", "/TOOLONGSWITCH"}) {
    clear_out();
    auto r = jq(a);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(exit_code(), 255) << a;
    EXPECT_EQ(out(), "\r\nBad Parameter or Option !\r\n") << a;
  }
}

TEST_F(JqTest, InstallHooksNineVectorsAndQuitRestoresEverything) {
  options().ext_kb = 0;  // no extended memory: the built-in FRAM16 keeps the font
  const std::vector<Far> before = Vectors();
  // The comma operator runs pc() first and drops its result, so the chain is read from a machine
  // that is already set up.
  const std::vector<vpc::Mcb> chain = (pc(), mcbs());
  auto r = jq();
  ASSERT_TRUE(r.ok()) << r.message << out();
  ASSERT_EQ(exit_code(), 0) << out();
  // Exit type 3 is what DOS reports for a program that ended but stayed resident; a normal end
  // would give 0.
  EXPECT_EQ(dos().exit_type(), 3);
  const std::vector<Far> hooked = Vectors();
  const uint16_t kseg = hooked[2].seg;
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(hooked[i].seg, kseg) << "vector " << int(kVectors[i]);
    // Handlers are stored as words, since they share the kernel's segment, while saved vectors are
    // four bytes, offset before segment. For INT 10h, i = 2: its handler is at kHookHandlers + 4,
    // its old offset at kHookSaved + 8 and its old segment at kHookSaved + 10.
    EXPECT_EQ(hooked[i].off, machine().rd16(uint32_t(kseg) * 16 + jq::kcfg::kHookHandlers + 2 * i));
    // The vectors found at install are kept in the hook table.
    EXPECT_EQ(machine().rd16(uint32_t(kseg) * 16 + jq::kcfg::kHookSaved + 4 * i), before[i].off);
    EXPECT_EQ(machine().rd16(uint32_t(kseg) * 16 + jq::kcfg::kHookSaved + 4 * i + 2), before[i].seg);
  }
  EXPECT_EQ(mem_string(uint32_t(kseg) * 16, 16), "MOLA V3.1 SYSTEM");
  // The kept font lies in front of the kernel, as the font file has it.
  const uint16_t psp = uint16_t(kseg - 16 - 0x3FE4);
  // The distance of 3FE4h paragraphs is 261,696 bytes, which is the font itself: 87 rows of 94
  // glyphs of 32 bytes. The further 16 paragraphs are the PSP, so the font begins at psp + 16 and
  // the kernel follows its last byte.
  std::string font = read_host(JQ_FONT16);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of a quarter of a
  // megabyte.
  EXPECT_TRUE(mem_string(uint32_t(psp + 16) * 16, font.size()) == font);
  // The directories in the kernel.
  EXPECT_EQ(mem_string(uint32_t(kseg) * 16 + jq::kcfg::kProgDir, 7), std::string("C:\\JQ\\\0", 7));

  clear_out();
  r = jq("/NH /Q");  // switches act in order; the quit ends the program
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(out(), "\r\nQuilvane KDS successfully removed.\r\n");
  EXPECT_EQ(Vectors(), before);
  // An equal chain means that every memory block of the resident copy went back to DOS and the
  // neighbours were joined as before.
  EXPECT_EQ(mcbs(), chain) << vpc::to_string(mcbs());
  clear_out();
  r = jq("/Q");
  EXPECT_EQ(out(), "");
}

TEST_F(JqTest, DefaultInstallKeepsTheFontAtTheTopOfExtendedMemory) {
  options().ext_kb = 3 * 1024;
  pc();
  vpc::ExtMove ext(machine());
  // The vector, the size and the chain are read after ExtMove exists, so that whatever it sets up
  // belongs to the state /Q must bring back.
  const Far int15 = machine().vector(0x15);
  const uint16_t kb = Int15Kb();
  const std::vector<vpc::Mcb> chain = mcbs();
  auto r = jq();
  ASSERT_TRUE(r.ok()) << r.message << out();
  ASSERT_EQ(exit_code(), 0) << out();
  const uint16_t kseg = machine().vector(0x10).seg;
  EXPECT_EQ(machine().rd8(uint32_t(kseg) * 16 + jq::kcfg::kFont16Kind), 2);  // FEXT16
  EXPECT_EQ(machine().rd8(uint32_t(kseg) * 16 + jq::kcfg::kFont16Present), 0x18);
  // Kernel and driver moved down over the font, right behind the PSP.
  EXPECT_EQ(mem_string(uint32_t(kseg - 16) * 16, 2), "\xCD\x20");
  // The font lies at 100000h + 2,816 KB, hidden from INT 15h AH=88h.
  const std::string font = read_host(JQ_FONT16);
  // The address follows from the memory size: 3072 KB less 256 KB is 2816 KB above the first
  // megabyte. The font's 261,696 bytes fit into those 256 KB with 448 bytes to spare.
  EXPECT_TRUE(mem_string(0x100000 + 2816 * 1024, font.size()) == font);
  EXPECT_EQ(Int15Kb(), kb - 256);
  // A1A1h and F7FEh are the first and last codes of the font, so an offset wrong at either end
  // would show here.
  for (uint16_t code : {0xB0A1, 0xD6D0, 0xF7FE, 0xA1A1}) EXPECT_EQ(Glyph(code), FontGlyph(code)) << std::hex << code;
  // A one-byte character comes from the ROM font the display driver uses.
  const uint16_t dseg = machine().rd16(uint32_t(kseg) * 16 + jq::kcfg::kSettings + 69 + 2);
  // The display driver keeps a far pointer to its ROM font, offset at 2Ch and segment at 2Eh.
  // Glyphs there take 16 bytes, so 'A' (41h) starts 1040 bytes in.
  const uint32_t rom = uint32_t(machine().rd16(uint32_t(dseg) * 16 + 0x2E)) * 16 + machine().rd16(uint32_t(dseg) * 16 + 0x2C);
  EXPECT_EQ(Glyph(0x0041).substr(0, 16), mem_string(rom + 0x41 * 16, 16));

  r = jq("/Q");
  ASSERT_TRUE(r.ok()) << r.message;
  // The output was not cleared after the installation, so the test looks at the tail: the message
  // with both its line ends is 38 characters.
  EXPECT_EQ(out().substr(out().size() - 38), "\r\nQuilvane KDS successfully removed.\r\n");
  EXPECT_EQ(machine().vector(0x15), int15);
  EXPECT_EQ(Int15Kb(), kb);
  EXPECT_EQ(mcbs(), chain) << vpc::to_string(mcbs());
}

TEST_F(JqTest, XmsFontDriverGivesItsBlockBack) {
  pc();
  vpc::Xms xms(machine(), {});
  // Free memory is measured before the installation; the driver must take exactly 256 KB in one
  // block and return both the memory and the handle on /Q.
  const uint32_t free_kb = xms.free_kb();
  const std::vector<vpc::Mcb> chain = mcbs();
  auto r = jq();
  ASSERT_TRUE(r.ok()) << r.message << out();
  ASSERT_EQ(exit_code(), 0) << out();
  const uint16_t kseg = machine().vector(0x10).seg;
  EXPECT_EQ(machine().rd8(uint32_t(kseg) * 16 + jq::kcfg::kFont16Kind), 0);  // FXMS16
  EXPECT_EQ(machine().rd8(uint32_t(kseg) * 16 + jq::kcfg::kXmsPresent), 1);
  EXPECT_EQ(xms.free_kb(), free_kb - 256);
  ASSERT_EQ(xms.handles(), 1u);
  const std::string font = read_host(JQ_FONT16);
  // Handle 1 is the font's block, as the line above has made sure that just one handle is in use.
  EXPECT_TRUE(mem_string(xms.block_address(1), font.size()) == font);
  for (uint16_t code : {0xB0A1, 0xD6D0, 0xF7FE}) EXPECT_EQ(Glyph(code), FontGlyph(code)) << std::hex << code;
  r = jq("/Q");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(xms.free_kb(), free_kb);
  EXPECT_EQ(xms.handles(), 0u);
  EXPECT_EQ(mcbs(), chain) << vpc::to_string(mcbs());
}

// The USR16 file: 2 rows of glyphs and 5 empty ones give the rows F8h and
// F9h, through either driver that copies the font.
TEST_F(JqTest, UserRowsFollowTheFont) {
  for (const char* drv : {"FEXT16", "FXMS16"}) {
    SCOPED_TRACE(drv);
    // Each round begins again with reset() and then sets its options and files, so the second
    // driver does not meet the first one's resident copy.
    reset();
    options().ext_kb = 8 * 1024;
    // 3008 bytes are one row, 94 glyphs of 32 bytes. The first two rows get a pattern that differs
    // from one glyph to the next; the five rows left at zero must not count as user rows.
    std::string usr(7 * 3008, '\0');
    for (size_t i = 0; i < 2 * 3008; ++i) usr[i] = char(i * 7 + 1);
    put("JQ/MY.USR", usr);
    put("JQ/MOLA.INI", std::string("[FONT]\r\nUSR16=C:\\JQ\\MY.USR\r\nSYS16DRV=") + drv + "\r\n");
    pc();
    vpc::ExtMove ext(machine());
    // Both memory services are present in both rounds, so the choice of driver rests on SYS16DRV
    // and not on what the machine offers.
    vpc::Xms xms(machine(), {2048, {}});
    auto r = jq();
    ASSERT_TRUE(r.ok()) << r.message << out();
    ASSERT_EQ(exit_code(), 0) << out();
    EXPECT_EQ(Glyph(0xF8A1), usr.substr(0, 32));
    // F9FEh is the last glyph of the second row: 3008 + 93 * 32 = 5984, and its 32 bytes end at
    // 6016, where the empty rows begin.
    EXPECT_EQ(Glyph(0xF9FE), usr.substr(3008 + 93 * 32, 32));
    EXPECT_EQ(Glyph(0xD6D0), FontGlyph(0xD6D0));
    const uint16_t kseg = machine().vector(0x10).seg;
    // The byte holds the last valid lead byte. As a byte, -9 is F7h, the font's own last row, so
    // two user rows give F7h + 2 = F9h.
    EXPECT_EQ(machine().rd8(uint32_t(kseg) * 16 + jq::kcfg::kSettings + 68), uint8_t(2 - 9));
  }
}

TEST_F(JqTest, SecondInstallIsRefused) {
  options().ext_kb = 0;
  ASSERT_TRUE(jq().ok());
  ASSERT_EQ(exit_code(), 0) << out();
  clear_out();
  ASSERT_TRUE(jq().ok());
  EXPECT_EQ(exit_code(), 255);
  EXPECT_NE(out().find("\r\nQuilvane KDS has been running !\r\n"), std::string::npos) << out();
}

}  // namespace

namespace {

using vpc::Far;

// Windows enhanced mode and the kernel.
class JqWindows : public jqtest::JqFixture {};

// The installation happens before enhanced mode starts. While it runs, /Q must fail and leave INT
// 10h hooked; once it has ended, the same command succeeds.
TEST_F(JqWindows, QuitRefusedWhileEnhancedModeRuns) {
  options().ext_kb = 0;
  pc();
  vpc::WindowsHost win(machine());
  Install();
  const Far v10 = machine().vector(0x10);
  win.set_enhanced(true);
  clear_out();
  auto r = jq("/Q");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 255);
  EXPECT_EQ(out(), "Can't Quit Quilvane KDS !\r\n");
  EXPECT_EQ(machine().vector(0x10), v10);
  win.set_enhanced(false);
  clear_out();
  r = jq("/Q");
  EXPECT_EQ(exit_code(), 0);
  EXPECT_EQ(out(), "\r\nQuilvane KDS successfully removed.\r\n");
}

TEST_F(JqWindows, InstalledInsideWindows) {
  options().ext_kb = 0;
  pc();
  vpc::WindowsHost win(machine());
  // Enhanced mode and the VM number are set before Install(), because the kernel's fields checked
  // below are filled during the installation.
  win.set_enhanced(true);
  win.set_vm_id(7);
  Install();
  const uint32_t k = uint32_t(KernelSeg()) * 16;
  EXPECT_EQ(machine().rd8(k + jq::kcfg::kInWindows), 0x18);
  EXPECT_EQ(machine().rd16(k + jq::kcfg::kVmId), 7);
  EXPECT_EQ(machine().rd8(k + jq::kcfg::kVxdKind), 0);  // no device answered
  // The environment report names the DOS box.
  clear_out();
  ASSERT_TRUE(jq("/CK").ok());
  EXPECT_NE(out().find("\t\t[ In Windows's DOS Prompt ]\n"), std::string::npos) << out();
  // Installed inside Windows, the kernel quits without asking it.
  clear_out();
  ASSERT_TRUE(jq("/Q").ok());
  // Enhanced mode is still on here, and yet /Q succeeds, unlike in the test above, where the
  // kernel was there before Windows.
  EXPECT_EQ(exit_code(), 0);
}

}  // namespace

namespace {

using vpc::Far;

class JqLimits : public jqtest::JqFixture {};

// FONT_GET_GLYPH's code range, through the glyph entry the kernel was given.
TEST_F(JqLimits, GlyphCodesOutsideTheFontAreRefused) {
  // The size of extended memory selects the driver: none leaves the built-in FRAM16, 2048 KB
  // brings FEXT16. Both must keep to the same code range.
  for (uint32_t ext : {0u, 2048u}) {
    SCOPED_TRACE(ext ? "FEXT16" : "FRAM16");
    reset();
    options().ext_kb = ext;
    pc();
    vpc::ExtMove move(machine());
    Install();
    const uint32_t k = uint32_t(KernelSeg()) * 16;
    // The entry is stored in memory with the offset first, while Far takes the segment first,
    // hence the + 2 in the first read.
    const Far entry{machine().rd16(k + jq::kcfg::kFont16Entry + 2), machine().rd16(k + jq::kcfg::kFont16Entry)};
    // AX tells the outcome: FFFFh for a glyph, 0 for a refusal. The refused codes lie just outside
    // an edge: row A0h, column A0h, row F8h (no user rows are loaded), column FFh, and the far row
    // FFh.
    const struct {
      uint16_t code;
      uint16_t ax;
    } cases[] = {{0xA1A1, 0xFFFF}, {0xD6D0, 0xFFFF}, {0xF7FE, 0xFFFF}, {0xA0A1, 0},
                 {0xA1A0, 0},      {0xF8A1, 0},      {0xA1FF, 0},      {0xFFA1, 0}};
    for (auto c : cases) {
      // The buffer at 0060:0000 is filled with 55h before the call, so a refused code that still
      // wrote something would be noticed.
      machine().write(0x600, std::string(32, '\x55').data(), 32);
      machine().set_ax(0x0003);
      machine().set_dx(c.code);
      machine().set(vpc::Reg::ES, 0x0060);
      machine().set_bx(0);
      ASSERT_EQ(machine().call_far(entry), vpc::Stop::Returned);
      EXPECT_EQ(machine().ax(), c.ax) << std::hex << c.code;
      EXPECT_EQ(machine().dx(), c.code);
      // The expected glyph is looked up for accepted codes alone, since a refused one such as
      // A0A1h has no valid offset in the font file.
      if (c.ax) EXPECT_EQ(mem_string(0x600, 32), FontGlyphOf(c.code)) << std::hex << c.code;
      else EXPECT_EQ(mem_string(0x600, 32), std::string(32, '\x55'));
    }
    ASSERT_TRUE(jq("/Q").ok());
  }
}

// Directories longer than the kernel's fields refuse the installation with
// a message; nothing stays hooked or allocated.
TEST_F(JqLimits, ProgramDirectoryTooLongForTheKernel) {
  options().ext_kb = 0;
  const std::string dir = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD";  // C:\...\ is 39 characters
  mkdir(dir);
  put_file(dir + "/JQ.EXE", JQ_EXE);
  pc();
  const std::vector<vpc::Mcb> chain = mcbs();
  // INT 10h and the memory chain are noted before the run, as proof that a refused installation
  // undoes whatever it had begun.
  const Far v10 = machine().vector(0x10);
  auto r = run("AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\JQ.EXE");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 255);
  EXPECT_EQ(out(), "\nThe program or work directory is too long for the system !\n");
  EXPECT_EQ(machine().vector(0x10), v10);
  EXPECT_EQ(mcbs(), chain);
}

}  // namespace

namespace {

// A resident 16-dot font server in front of the BIOS: FJQ216 is the
// automatic choice and forwards every glyph to it.
class JqFontServer : public jqtest::JqFixture {
 protected:
  void Serve() {
    old10_ = machine().vector(0x10);
    // BL selects the service: 1 is the release, which is just counted; other values ask for the
    // glyph of the code in AX, answered with DS:SI at 0070:0000, address 700h.
    entry_ = machine().add_far_entry([this] {
      if (machine().bl() == 1) {
        ++releases_;
        return;
      }
      const uint16_t code = machine().ax();
      std::string g(32, '\0');
      // The made-up glyph counts up from the low byte of the code: C1C2h gives C2h, C3h and so on
      // to E1h. It resembles no real font, so a match proves where it came from.
      for (int i = 0; i < 32; ++i) g[size_t(i)] = char(code + i);
      machine().write(0x700, g.data(), 32);
      machine().set(vpc::Reg::DS, 0x0070);
      machine().set(vpc::Reg::ESI, 0);
    });
    machine().set_vector(0x10, machine().add_iret_entry([this] {
      // The query AX=DB10h with BL=2 returns the server's entry in AX:DX and FFFFh in BX. Other
      // calls go on to the old handler, so the BIOS video functions keep working.
      if (machine().ax() == 0xDB10 && machine().bl() == 2) {
        machine().set_ax(entry_.seg);
        machine().set_dx(entry_.off);
        machine().set_bx(0xFFFF);
        return;
      }
      machine().jump(old10_);
    }));
  }
  // The callbacks capture this and read these fields when they are called, so the fixture must
  // outlive the machine's use of them.
  Far old10_, entry_;
  unsigned releases_ = 0;
};

TEST_F(JqFontServer, GlyphsComeFromTheServer) {
  options().ext_kb = 4096;
  pc();
  // The server has to be in place before Install(), which is when the kernel chooses its font
  // driver.
  Serve();
  Install();
  const uint32_t k = uint32_t(KernelSeg()) * 16;
  // The XMS driver test expects 0 as well, so this value alone does not prove the choice; the
  // glyph and the release count below do.
  EXPECT_EQ(machine().rd8(k + jq::kcfg::kFont16Kind), 0);
  machine().set_dx(0xC1C2);
  ASSERT_EQ(machine().call_int(0x7F), vpc::Stop::Returned);
  std::string want(32, '\0');
  for (int i = 0; i < 32; ++i) want[size_t(i)] = char(0xC1C2 + i);
  EXPECT_EQ(mem_string(uint32_t(machine().dx()) * 16, 32), want);
  ASSERT_TRUE(jq("/Q").ok());
  // The server is released once over installation and removal together; a second release or none
  // would fail.
  EXPECT_EQ(releases_, 1u);
}

}  // namespace

namespace {

// The hand-over to the Windows virtual devices at the end of the
// installation: what each kind is called with, and /NW.
class JqVxd : public jqtest::JqFixture {
 protected:
  // The registers of one call to the device, as they were on entry.
  struct Call {
    uint16_t ax, es, bx;
    uint8_t dl, dh;
  };
  std::vector<Call> calls_;
  // Builds a device entry that logs its calls in order. The log entry is made before AL is
  // changed, so it keeps the function number that was passed; the answer is given to function 3
  // and other functions return AX as it came.
  Far Device(uint8_t answer) {
    return machine().add_far_entry([this, answer] {
      calls_.push_back({machine().ax(), uint16_t(machine().get(vpc::Reg::ES)), machine().bx(), machine().dl(), machine().dh()});
      if (machine().ax() == 3) machine().set_al(answer);
    });
  }
};

TEST_F(JqVxd, DeviceDbcc) {
  options().ext_kb = 0;
  pc();
  vpc::WindowsHost win(machine());
  win.set_enhanced(true);
  win.add_device(0xDBCC, Device(0));
  Install();
  const uint16_t k = KernelSeg();
  EXPECT_EQ(machine().rd8(uint32_t(k) * 16 + jq::kcfg::kVxdKind), 2);
  // The display driver asks for the B000h window, which this device maps
  // under Windows (AX=2, DL=1 map, DH = NOT window 1); the hand-over follows.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].ax, 2);
  EXPECT_EQ(calls_[0].dl, 1);
  EXPECT_EQ(calls_[0].dh, 0xFF);
  EXPECT_EQ(calls_[1].ax, 3);
  EXPECT_EQ(calls_[1].es, k);
  EXPECT_EQ(calls_[1].bx, jq::kcfg::kVxdCallback);
  EXPECT_EQ(calls_[1].dh, 0);
}

TEST_F(JqVxd, Device0066) {
  options().ext_kb = 0;
  pc();
  vpc::WindowsHost win(machine());
  win.set_enhanced(true);
  win.add_device(0x0066, Device(5));
  Install();
  const uint16_t k = KernelSeg();
  // Kind 1 gets another sequence than DBCCh: function 3 first, whose answer 5 is kept in the
  // kernel, then function 1, and last function 0 with the callback's address in ES:BX.
  EXPECT_EQ(machine().rd8(uint32_t(k) * 16 + jq::kcfg::kVxdKind), 1);
  EXPECT_EQ(machine().rd8(uint32_t(k) * 16 + jq::kcfg::kVxdAnswer), 5);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].ax, 3);
  EXPECT_EQ(calls_[1].ax, 1);  // the answer was not 1
  EXPECT_EQ(calls_[2].ax, 0);
  EXPECT_EQ(calls_[2].es, k);
  EXPECT_EQ(calls_[2].bx, jq::kcfg::kVxdCallback);
}

TEST_F(JqVxd, NoDeviceWithNW) {
  options().ext_kb = 0;
  pc();
  vpc::WindowsHost win(machine());
  win.set_enhanced(true);
  win.add_device(0xDBCC, Device(0));
  auto r = jq("/NW");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 0);
  // The device is present and would answer, so an empty log shows that /NW stops the hand-over
  // before any call.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(machine().rd8(uint32_t(KernelSeg()) * 16 + jq::kcfg::kVxdKind), 0);
}

}  // namespace

namespace {

class JqPaths : public jqtest::JqFixture {};

TEST_F(JqPaths, StoreDatTurnsTranslationOnAndItsPathGoesToTheKernel) {
  options().ext_kb = 0;
  // The content does not matter, as a file of one byte is enough to turn the translation on; it
  // has to exist before Install().
  put("JQ/STORE.DAT", "x");
  Install();
  const uint32_t k = uint32_t(KernelSeg()) * 16;
  EXPECT_EQ(machine().rd8(k + jq::kcfg::kTranslateOff), 0);
  // The 15 characters of the path and the closing zero make the 16 bytes compared.
  EXPECT_EQ(mem_string(k + jq::kcfg::kStorePath, 16), std::string("C:\\JQ\\STORE.DAT\0", 16));
}

TEST_F(JqPaths, TooLongPathsAreToldAndNotUsed) {
  options().ext_kb = 0;
  const std::string dir = "AAAAAAAA/BBBBBBBB/CCC";  // C:\AAAAAAAA\BBBBBBBB\CCC\ is 25 characters
  mkdir(dir + "/DATA");
  put_file(dir + "/JQ.EXE", JQ_EXE);
  put(dir + "/DATA/STORE.DAT", "x");               // 39 characters: one more than the kernel's field
  // The value is 73 characters long: "D:\" and 70 letters.
  put(dir + "/MOLA.INI", "[FONT]\r\nSYS24=D:\\" + std::string(70, 'F') + "\r\n");
  pc();
  auto r = run("AAAAAAAA\\BBBBBBBB\\CCC\\JQ.EXE");
  ASSERT_TRUE(r.ok()) << r.message;
  // Unlike a program directory that is too long, these two paths do not stop the installation:
  // each is reported and left out.
  EXPECT_EQ(exit_code(), 0) << out();
  EXPECT_NE(out().find("\nMOLA.INI: the value of SYS24 is too long and is not used.\n"), std::string::npos) << out();
  EXPECT_NE(out().find("\nThe path of C:\\AAAAAAAA\\BBBBBBBB\\CCC\\DATA\\STORE.DAT is too long: DOS messages are not translated.\n"),
            std::string::npos)
      << out();
  EXPECT_EQ(machine().rd8(uint32_t(KernelSeg()) * 16 + jq::kcfg::kTranslateOff), 0x18);
}

}  // namespace

namespace {

// The resident kernel's own answers through its hooks.
class JqKernelApi : public jqtest::JqFixture {
 protected:
  void SetUp() override {
    JqFixture::SetUp();
    options().ext_kb = 0;
    Install();
  }
  // ES:DI points to address 600h on each call, where the directory functions put their text. A
  // failing ASSERT leaves just this helper, and the test goes on with the next line.
  void Int(uint8_t vec, uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    machine().set_ax(ax);
    machine().set_bx(bx);
    machine().set_dx(dx);
    machine().set(vpc::Reg::ES, 0x0060);
    machine().set(vpc::Reg::EDI, 0);
    ASSERT_EQ(machine().call_int(vec), vpc::Stop::Returned);
  }
};

TEST_F(JqKernelApi, Answers) {
  Int(0x10, 0xDB10);
  EXPECT_EQ(machine().ax(), 0xFFFF);
  EXPECT_EQ(machine().dx(), 0x0301);
  EXPECT_EQ(machine().bh(), 0);  // VGA.DDV
  Int(0x10, 0xDB17);             // the program directory to ES:DI
  EXPECT_EQ(machine().ax(), 0xFFFF);
  EXPECT_EQ(mem_string(0x600, 7), std::string("C:\\JQ\\\0", 7));
  // DI comes back behind the text, at its closing zero: "C:\JQ\" has 6 characters.
  EXPECT_EQ(uint16_t(machine().get(vpc::Reg::EDI)), 6);
  Int(0x10, 0xDB1F);             // the work directory, and whether it differs
  EXPECT_EQ(machine().dl(), 0);
  Int(0x10, 0xDB35);             // a number outside the slot ranges
  EXPECT_EQ(machine().ax(), 0x8080);
  Int(0x10, 0xDB47);             // a slot that does nothing
  EXPECT_EQ(machine().ax(), 0);
  // The order counts from here: the display must be switched off first for the driver function in
  // the next call to be refused with 8080h.
  Int(0x10, 0xDB18, 0, 0x0002);  // display state: off
  EXPECT_EQ(machine().dl(), 1);
  Int(0x10, 0xDB05);             // a display-driver function while the display is off
  EXPECT_EQ(machine().ax(), 0x8080);
  Int(0x2F, 0xC7F0);
  EXPECT_EQ(machine().ax(), 0xC7F3);
  // The number the kernel has just returned in AX is itself the next function to call; that one
  // gives an address in ES:BX.
  Int(0x2F, 0xC7F3);
  EXPECT_EQ(machine().rd8(uint32_t(uint16_t(machine().get(vpc::Reg::ES))) * 16 + machine().bx()), 0xCF);  // IRET
  Int(0x18, 0x9900);
  EXPECT_EQ(machine().ax(), 0x8102);
}

}  // namespace
