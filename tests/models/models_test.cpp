// The memory-model proofs: their files checked against the linked ELF, then
// run in the bench (and, for programs, in DOSBox).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "x86elf/elf32.h"
#include "peers.h"
#include "vpc/fixture.h"

using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string and no error, so callers assert a minimum
// size before looking at bytes.
std::string read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
// Little-endian word at offset o: bytes 34h 12h give 0x1234. The casts keep bytes from 80h up from
// being sign-extended. Both o and o + 1 must lie inside s.
unsigned w16(const std::string& s, size_t o) { return uint8_t(s[o]) | unsigned(uint8_t(s[o + 1])) << 8; }

// A linker symbol of a proof's ELF file.
uint32_t symbol(const std::string& elf, const std::string& name) {
  // A file that does not load or a name that is not found records a test failure and yields 0, so
  // the caller goes on and may report further mismatches caused by that 0.
  std::string why;
  auto f = elf32::File::load(elf, &why);
  if (!f) {
    ADD_FAILURE() << why;
    return 0;
  }
  const elf32::Symbol* s = f->find_symbol(name);
  if (!s) ADD_FAILURE() << name << " not in " << elf;
  return s ? s->value : 0;
}

// ---- the files themselves -----------------------------------------------

TEST(ModelFiles, TinyStartsWithTheStartUpAt100h) {
  std::string com = read(TINY_COM);
  ASSERT_GT(com.size(), 16u);
  EXPECT_EQ(uint8_t(com[0]), 0xfc) << "CLD, the first instruction of the start-up";
  EXPECT_EQ(symbol(TINY_ELF, "_start"), 0x100u);
  // The file ends with the last initialised byte: .bss and the stack are not in it.
  std::string why;
  auto f = elf32::File::load(TINY_ELF, &why);
  ASSERT_TRUE(f) << why;
  int data = f->section_index(".data");
  ASSERT_GE(data, 0);
  const auto& d = f->sections()[size_t(data)];
  // A .COM file is loaded at offset 100h, so a file offset is the linked address less 0x100.
  EXPECT_EQ(com.size(), d.addr + d.size - 0x100);
  EXPECT_GE(symbol(TINY_ELF, "__bss_start"), d.addr + d.size);
  // Code, data and stack share one 64 KB segment, so the stack top may be at most 0x10000.
  EXPECT_LE(symbol(TINY_ELF, "__stack_top"), 0x10000u);
}

struct MzCase {
  const char* name;
  const char* exe;
  const char* elf;
};

// Makes gtest print the short name when a case fails, not the raw bytes of the struct.
void PrintTo(const MzCase& c, std::ostream* os) { *os << c.name; }

class MzHeader : public ::testing::TestWithParam<MzCase> {};

TEST_P(MzHeader, AgreesWithTheLink) {
  std::string exe = read(GetParam().exe);
  const std::string elf = GetParam().elf;
  ASSERT_GE(exe.size(), 32u);
  EXPECT_EQ(exe.substr(0, 2), "MZ");
  // The word at 4 counts 512-byte pages including a partial last one, and the word at 2 gives the
  // bytes used in that last page, with 0 meaning a full one. For example, 3 pages with 100 bytes
  // in the last make 2 * 512 + 100 = 1124.
  size_t size = w16(exe, 2) ? (w16(exe, 4) - 1) * 512 + w16(exe, 2) : w16(exe, 4) * 512;
  EXPECT_EQ(size, exe.size());
  EXPECT_EQ(w16(exe, 6), 0u) << "no relocations";
  EXPECT_EQ(w16(exe, 8), 2u) << "32-byte header";
  uint32_t data_para = symbol(elf, "__data_para");
  EXPECT_EQ(w16(exe, 14), data_para) << "SS = the data segment";
  // The mask matters for a stack top of exactly 0x10000: SP is then 0, and the first push wraps to
  // the top of the segment.
  EXPECT_EQ(w16(exe, 16), symbol(elf, "__stack_top") & 0xffff) << "SP = top of the stack";
  EXPECT_EQ(w16(exe, 20), symbol(elf, "_start")) << "IP";
  EXPECT_EQ(w16(exe, 22), 0u) << "CS = the load segment";
  // The minimum allocation covers data, .bss and the stack beyond the load module.
  unsigned load_paras = unsigned((exe.size() - 32 + 15) / 16);
  // Total memory in paragraphs from the load segment: everything before the data segment, plus the
  // data segment up to its stack top, rounded up. The header's minimum has to make up what the
  // load module, also rounded up, does not cover.
  unsigned need = data_para + (symbol(elf, "__stack_top") + 15) / 16;
  EXPECT_EQ(load_paras + w16(exe, 10), need);
  // A maximum of 0xffff asks DOS for the largest block it has.
  EXPECT_EQ(w16(exe, 12), 0xffffu);
  // The data segment starts at a paragraph of the file.
  EXPECT_EQ((32 + data_para * 16) % 16, 0u);
  EXPECT_LE(32 + data_para * 16, exe.size());
}

// The last argument turns the case name into the test's suffix, so it must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Exe, MzHeader,
                         ::testing::Values(MzCase{"small", SMALL_EXE, SMALL_ELF},
                                           MzCase{"medium", MEDIUM_EXE, MEDIUM_ELF}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ModelFiles, MediumSegmentsStartWithTheSameGateTable) {
  std::string why;
  auto f = elf32::File::load(MEDIUM_ELF, &why);
  ASSERT_TRUE(f) << why;
  std::vector<std::string> tables;
  for (const auto& s : f->sections())
    if (s.name.rfind(".code.", 0) == 0) {
      // The code segments are each linked from offset 0 and limited to 64 KB, so equal offsets in
      // them name the same gate slot.
      EXPECT_EQ(s.addr, 0u) << s.name;
      EXPECT_LE(s.size, 0x10000u) << s.name;
      // Four filler bytes and thirteen slots of 4 bytes, 56 bytes in all.
      tables.push_back(f->contents(s).substr(0, 4 + 4 * 13));
    }
  ASSERT_EQ(tables.size(), 3u);
  for (const auto& t : tables) {
    // 0xCC is INT3, so a call through a null near pointer traps at once and does not run some
    // gate.
    EXPECT_EQ(t.substr(0, 4), std::string(4, '\xcc')) << "nothing callable at offset 0";
    // E9 and EB are the near and short JMP opcodes: whichever way a slot reaches its target, it
    // starts with a jump.
    for (size_t i = 4; i < t.size(); i += 4) EXPECT_TRUE(t[i] == '\xe9' || t[i] == '\xeb') << "slot " << i;
  }
  // Every gate's slot symbol is the same absolute offset for all segments.
  EXPECT_EQ(symbol(MEDIUM_ELF, "__gslot.b_sum5"), 4u);
  EXPECT_EQ(symbol(MEDIUM_ELF, "__segpara_MAIN"), 0u);
  EXPECT_GT(symbol(MEDIUM_ELF, "__segpara_C"), symbol(MEDIUM_ELF, "__segpara_B"));
  // Each segment other than MAIN divides with its own copy of the helper.
  EXPECT_NE(f->find_symbol("__udivdi3.B"), nullptr);
  EXPECT_NE(f->find_symbol("__udivdi3.C"), nullptr);
  EXPECT_NE(f->find_symbol("__udivdi3"), nullptr);
}

TEST(ModelFiles, DriverHeaderAndParts) {
  std::string sys = read(DRIVER_SYS);
  // A device driver header takes 18 bytes: the link, the attribute word, the two entry offsets and
  // the 8-byte name.
  ASSERT_GE(sys.size(), 18u);
  EXPECT_EQ(sys.substr(0, 4), std::string(4, '\xff'));
  // Bit 15 marks a character device, and bit 14 says that it accepts IOCTL requests, which DRVCLI
  // depends on.
  EXPECT_EQ(w16(sys, 4), 0xc000u);
  EXPECT_EQ(w16(sys, 6), symbol(DRIVER_ELF, "__dev_strategy"));
  EXPECT_EQ(w16(sys, 8), symbol(DRIVER_ELF, "__dev_interrupt"));
  // The name is padded with blanks to 8 characters.
  EXPECT_EQ(sys.substr(10, 8), "PROOF$  ");
  // The initialisation part (code and its 2 KB table) lies after the break.
  uint32_t brk = symbol(DRIVER_ELF, "__break");
  // dev_init must be the first thing past the break, and dev_request must lie below it, because
  // DOS calls dev_request after the memory past the break has been released.
  EXPECT_EQ(symbol(DRIVER_ELF, "dev_init"), brk);
  EXPECT_GE(sys.size(), brk + 2048);
  EXPECT_LT(symbol(DRIVER_ELF, "dev_request"), brk);
}

// ---- in the bench --------------------------------------------------------

// Every run in check mode: an offset past 64 KB or a high half of ESP at a
// BIOS or DOS entry stops it as a real CPU would.
class ModelRun : public vpc::PcTest {
 protected:
  // The base set-up runs first, and check mode is then on before a test body can boot the machine.
  void SetUp() override {
    vpc::PcTest::SetUp();
    options().check = true;
  }
  // Runs after each test in this class, so a violation fails the test even if its output was
  // right. The list is read before the base class tears down.
  void TearDown() override {
    std::string v;
    for (const auto& s : machine().check_violations()) v += s + "\n";
    EXPECT_EQ(v, "");
    vpc::PcTest::TearDown();
  }

  // Runs a proof and checks that memory and vectors are as before.
  vpc::Pc::Result run_clean(const std::string& host, const std::string& name, const std::string& args = "") {
    put_file(name, host);
    dos();  // boots DOS (CONFIG.SYS) first, so that the chain compared is the shell's
    // Both snapshots must be taken after the boot and before the run, otherwise changes made by
    // booting would count against the program.
    std::vector<vpc::Mcb> before = mcbs();
    auto vec = dos().vectors();
    vpc::Pc::Result r = run(name, args);
    EXPECT_EQ(vpc::to_string(mcbs()), vpc::to_string(before));
    EXPECT_TRUE(dos().vectors() == vec);
    return r;
  }
};

TEST_F(ModelRun, TinyPrintsAndExitsWithItsCode) {
  auto r = run_clean(TINY_COM, "TINY.COM", "a b");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 37);
  // The command tail keeps the blank that separates it from the program name, so "a b" arrives as
  // " a b".
  EXPECT_EQ(out(), "tiny: tail=[ a b] data=7 bss=0 ctor=14 memory-back psp=1\r\n");
  expect_no_unknown_calls();
}

TEST_F(ModelRun, SmallPrintsAndExitsWithItsCode) {
  auto r = run_clean(SMALL_EXE, "SMALL.EXE", "x");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 42);
  EXPECT_EQ(out(),
            "small: hello from the data segment\r\n"
            "tail=[ x] data=11 bss=0 cs!=ds ds==ss esp16 memory-back\r\n");
  expect_no_unknown_calls();
}

// The report function adds a "(want ...)" part only on a mismatch, so these lines also show that
// no case failed. Squares is 3 because b_apply calls main_square once and c_twice calls it twice.
// Ping adds 10 + 9 + ... + 1 = 55 while alternating between B and C. In mix, 4886718345 * 5 =
// 24433591725 plus mix32(5) = 387276917 gives 24820868642, which needs more than 32 bits.
const char kMediumOut[] =
    "sum5 = 54321\r\n"
    "mul64 = 4886718345000\r\n"
    "div main = 1428571428571\r\n"
    "div B = 769230769230\r\n"
    "div C = 246291940514893\r\n"
    "apply = 144\r\n"
    "twice = 81\r\n"
    "ping = 55\r\n"
    "mix = 24820868642\r\n"
    "mix32 main = 1401181143\r\n"
    "squares = 3\r\n"
    "runtime = 7\r\n"
    "registers = 0\r\n";

TEST_F(ModelRun, MediumCallsAcrossThreeSegments) {
  auto r = run_clean(MEDIUM_EXE, "MEDIUM.EXE");
  ASSERT_TRUE(r.ok()) << r.message;
  // The exit code is the number of failed cases, so the output is shown to tell which they were.
  EXPECT_EQ(r.exit_code, 0) << out();
  EXPECT_EQ(out(), kMediumOut);
}

TEST_F(ModelRun, NoProcessorCheckFailsCleanly) {
  for (const char* f : {TINY386_COM, SMALL386_EXE}) {
    // The DOS name must have the extension that fits the file, so it is chosen from the host path.
    std::string name = std::string(f).find(".COM") != std::string::npos ? "T.COM" : "S.EXE";
    auto r = run_clean(f, name);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(out(), "This program needs an 80386 or later processor.\r\n");
    // Both programs run in the same bench; without this the second comparison would also see the
    // first program's message.
    clear_out();
  }
}

TEST_F(ModelRun, DriverKeepsOnlyItsResidentPartAndAnswers) {
  put_file("PROOF.SYS", DRIVER_SYS);
  put_file("DRVCLI.COM", DRVCLI_COM);
  // Has to come before the first dos() call, since the boot is what reads CONFIG.SYS and loads the
  // driver.
  config("DEVICE=C:\\PROOF.SYS\r\n");
  ASSERT_EQ(dos().drivers().size(), 1u);  // boots DOS, which loads the driver
  EXPECT_EQ(out(), "PROOF driver: initialisation part running\r\n");
  clear_out();
  auto r = run("DRVCLI.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  const vpc::Dos::DriverLoad& d = dos().drivers()[0];
  ASSERT_EQ(d.error, "");
  // Bit 8 is the done flag and no error bit is set: dev_init returned 0 because its table still
  // summed to 1 + 2 + 3 = 6.
  EXPECT_EQ(d.status, 0x0100);
  uint32_t brk = symbol(DRIVER_ELF, "__break");
  EXPECT_EQ(d.break_address, (vpc::Far{d.segment, uint16_t(brk)}));
  // A partly used paragraph is kept whole: a break at 0x123 (291) keeps (291 + 15) / 16 = 19
  // paragraphs.
  EXPECT_EQ(d.kept_paras, (brk + 15) / 16);
  EXPECT_GE(d.freed_paras, (d.file_size - brk) / 16) << "the initialisation part went back to DOS";
  // The driver's memory block ends at the break: the initialisation part
  // (the file goes on past it) is DOS's again.
  EXPECT_GT(d.file_size, brk + 2048);
  bool found = false;
  // Finds the driver's block by its data segment; found catches the case where no block matches
  // and the size check would be skipped.
  for (const vpc::Mcb& m : mcbs())
    if (m.data() == d.segment) {
      found = true;
      EXPECT_EQ(m.size, d.kept_paras) << vpc::to_string(mcbs());
    }
  EXPECT_TRUE(found) << vpc::to_string(mcbs());
  EXPECT_EQ(r.exit_code, 0) << out();
  // The counter lives in the resident part, so going from 1 to 2 shows that its data survived both
  // the release of the initialisation part and the first request.
  EXPECT_EQ(out(), "PROOF$ resident, request 1\r\nPROOF$ resident, request 2\r\n");
}

TEST_F(ModelRun, DriverOnAnOlderProcessorKeepsNothing) {
  put_file("PROOF.SYS", DRIVER386_SYS);
  put_file("DRVCLI.COM", DRVCLI_COM);
  config("DEVICE=C:\\PROOF.SYS\r\n");
  ASSERT_EQ(dos().drivers().size(), 1u);
  EXPECT_EQ(out(), "This driver needs an 80386 or later processor.\r\n");
  clear_out();
  auto r = run("DRVCLI.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  const vpc::Dos::DriverLoad& d = dos().drivers()[0];
  // Bit 15 reports an error, bit 8 is the done flag, and the low byte 0Ch is the code for a
  // general failure.
  EXPECT_EQ(d.status, 0x810c);
  // A break address at offset 0 of the driver's own segment tells DOS to keep nothing of it.
  EXPECT_EQ(d.break_address, (vpc::Far{d.segment, 0}));
  EXPECT_EQ(d.kept_paras, 0u);
  EXPECT_FALSE(d.ok());
  EXPECT_EQ(dos().find_device("PROOF$"), (vpc::Far{0, 0}));
  EXPECT_EQ(r.exit_code, 1) << "the device is not there to open";
}

// ---- in DOSBox -----------------------------------------------------------

struct DosboxCase {
  const char* name;
  // Path of the built file on the host; it is copied into the DOSBox folder under the DOS name in
  // program.
  const char* file;
  const char* program;
  const char* args;
  int exit_code;
  const char* out;
};

void PrintTo(const DosboxCase& c, std::ostream* os) { *os << c.name; }

class DosboxModel : public ::testing::TestWithParam<DosboxCase> {};

TEST_P(DosboxModel, RunsUnderDosboxsOwnDos) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "dosbox is not installed";
  const DosboxCase& c = GetParam();
  peers::TempDir dir("models");
  peers::fs::copy_file(c.file, dir / c.program);
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.program = c.program;
  opt.args = c.args;
  auto r = peers::run_dosbox(opt, 30s);
  ASSERT_FALSE(r.timed_out) << r.log;
  EXPECT_EQ(r.exit_code, c.exit_code);
  // The texts are the ones the bench runs expect, so both environments must produce identical
  // output, and a change to a proof's messages has to be made for both.
  EXPECT_EQ(r.output(), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Models, DosboxModel,
    ::testing::Values(
        DosboxCase{"tiny", TINY_COM, "TINY.COM", "a b", 37, "tiny: tail=[ a b] data=7 bss=0 ctor=14 memory-back psp=1\r\n"},
        DosboxCase{"small", SMALL_EXE, "SMALL.EXE", "x", 42,
                   "small: hello from the data segment\r\n"
                   "tail=[ x] data=11 bss=0 cs!=ds ds==ss esp16 memory-back\r\n"},
        DosboxCase{"medium", MEDIUM_EXE, "MEDIUM.EXE", "", 0, kMediumOut}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
