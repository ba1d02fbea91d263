// Programs under the DOS stand-in: loading, the PSP and environment they
// start with, and the ways they end.
#include <gtest/gtest.h>

#include "vpc/fixture.h"

namespace vpc {
namespace {

// Runs small guest programs in the emulated PC and compares registers, guest memory, the memory
// block chain and the output with what a DOS program expects. A run gives a Result: an end with an
// exit code, a stop with a reported reason, or a pause at the debug port. A paused program still
// owns its PSP and blocks, so tests inspect them first and then call resume() to let it end.
// Options and files have to be in place before the run that needs them.
class Programs : public PcTest {};

TEST_F(Programs, ComStartsWithPspEnvironmentAndStack) {
  Pc::Result r = run_blob(BLOB_ENTRY, "ENTRY.COM", "hello world");
  ASSERT_TRUE(r.debug_port) << r.message;
  Machine& m = machine();
  uint16_t psp = dos().current_psp();
  EXPECT_EQ(m.get(Reg::CS), psp);
  EXPECT_EQ(m.get(Reg::DS), psp);
  EXPECT_EQ(m.get(Reg::ES), psp);
  EXPECT_EQ(m.get(Reg::SS), psp);
  EXPECT_EQ(m.get(Reg::EIP), 0x102u);  // after the OUT that paused it
  EXPECT_EQ(m.get(Reg::ESP), 0xFFFEu);
  EXPECT_EQ(m.rd16(linear(uint16_t(psp), 0xFFFE)), 0);  // RET reaches PSP:0000
  uint32_t p = uint32_t(psp) << 4;
  EXPECT_EQ(m.rd16(p), 0x20CD);  // INT 20h
  // The block: owned by the PSP, named after the program, reaching the memory top.
  std::vector<Mcb> chain = mcbs();
  const Mcb* blk = nullptr;
  const Mcb* env = nullptr;
  uint16_t env_seg = m.rd16(p + 0x2C);
  for (const Mcb& b : chain) {
    if (b.data() == psp) blk = &b;
    if (b.data() == env_seg) env = &b;
  }
  ASSERT_NE(blk, nullptr) << to_string(chain);
  ASSERT_NE(env, nullptr) << to_string(chain);
  EXPECT_EQ(blk->owner, psp);
  EXPECT_EQ(blk->name, "ENTRY");
  EXPECT_EQ(env->owner, psp);
  // Offset 2 holds the segment just past the program's memory, so it has to agree with the end of
  // its own block.
  EXPECT_EQ(m.rd16(p + 2), blk->end());
  // Vectors saved in the PSP, parent, handles.
  EXPECT_EQ(m.rd16(p + 0x0E), m.vector(0x23).off);
  EXPECT_EQ(m.rd16(p + 0x10), m.vector(0x23).seg);
  EXPECT_EQ(m.rd16(p + 0x12), m.vector(0x24).off);
  EXPECT_EQ(m.rd16(p + 0x14), m.vector(0x24).seg);
  // The address is stored offset first, so the word at 0Ch is the segment and the one at 0Ah the
  // offset.
  EXPECT_EQ(Far(m.rd16(p + 0x0C), m.rd16(p + 0x0A)), m.vector(0x22));
  EXPECT_EQ(m.rd16(p + 0x16), dos().shell_psp());
  // Handles 0, 1 and 2 share file table entry 0, handle 3 uses entry 1, handle 4 entry 2, and FFh
  // marks a free one. The length is given because the literal starts with a NUL.
  EXPECT_EQ(mem_string(p + 0x18, 6), std::string("\0\0\0\1\2\xFF", 6));
  EXPECT_EQ(m.rd16(p + 0x32), 20);
  EXPECT_EQ(m.rd16(p + 0x34), 0x18);
  EXPECT_EQ(m.rd16(p + 0x36), psp);
  EXPECT_EQ(mem_string(p + 0x50, 3), "\xCD\x21\xCB");
  // Command tail and the two FCBs parsed from it.
  EXPECT_EQ(m.rd8(p + 0x80), 12);
  // The count of 12 covers the leading space and the 11 characters after it but not the carriage
  // return, hence 13 bytes here.
  EXPECT_EQ(mem_string(p + 0x81, 13), " hello world\r");
  EXPECT_EQ(mem_string(p + 0x5C, 12), std::string("\0HELLO      ", 12));
  EXPECT_EQ(mem_string(p + 0x6C, 12), std::string("\0WORLD      ", 12));
  // Environment: the shell's strings, then 1 and the program's full path.
  std::string e = mem_string(uint32_t(env_seg) << 4, 64);
  // The length is spelled out because the text holds NULs: 22 + 1 for COMSPEC, 8 + 2 for PATH and
  // the end of the list, 2 for the count word, 12 + 1 for the path, 48 in all.
  std::string want = std::string("COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0\1\0C:\\ENTRY.COM\0", 48);
  EXPECT_EQ(e.substr(0, want.size()), want);

  r = resume();
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  expect_no_unknown_calls();
}

// One run of EXIT.COM: the command tail picks the way to end, code is the exit code expected and
// out the exact text printed.
struct ExitCase {
  const char* args;
  int code;
  const char* out;
};

TEST_F(Programs, ExitCodesOfEveryWayToEnd) {
  put_file("EXIT.COM", BLOB_EXIT);
  // The order counts, since "D" reports the code of the run before it: after "C 255" it prints
  // 00FF and ends with FFh itself, after "R" it prints 0000.
  const ExitCase cases[] = {
      {"C 0", 0, ""},   {"C 42", 42, ""}, {"C 255", 255, ""}, {"D", 0xFF, "00FF"},  // 4Dh: the last code
      {"C 7", 7, ""},   {"Z", 0, ""},     {"I", 0, ""},       {"R", 0, ""},
      {"D", 0, "0000"},
  };
  for (const ExitCase& c : cases) {
    clear_out();
    Pc::Result r = run("EXIT.COM", c.args);
    ASSERT_TRUE(r.ok()) << c.args << ": " << r.message;
    EXPECT_EQ(r.exit_code, c.code) << c.args;
    EXPECT_EQ(out(), c.out) << c.args;
  }
  expect_no_unknown_calls();
}


TEST_F(Programs, ExeIsRelocatedAndStartsAtItsHeaderEntry) {
  Pc::Result r = run_blob(BLOB_MZ, "MZ.EXE");
  ASSERT_TRUE(r.debug_port) << r.message;
  Machine& m = machine();
  uint16_t psp = dos().current_psp();
  uint16_t load = uint16_t(psp + 0x10);
  EXPECT_EQ(m.get(Reg::CS), load);
  EXPECT_EQ(m.get(Reg::EIP), 2u);
  EXPECT_EQ(m.get(Reg::SS), uint16_t(load + 5));
  EXPECT_EQ(m.get(Reg::ESP), 0x100u);
  EXPECT_EQ(m.get(Reg::DS), psp);
  EXPECT_EQ(m.get(Reg::ES), psp);
  // Both relocations applied.
  EXPECT_EQ(m.rd16(linear(load, 0x30)), uint16_t(load + 4));
  // Relocation adds the load segment to a word of the image: 0 became load here, and 4 became load
  // + 4 above.
  EXPECT_EQ(m.rd16(linear(load, 0x05)), load);
  // Maximum allocation FFFFh: the program got the largest block.
  for (const Mcb& b : mcbs()) {
    if (b.data() == psp) {
      // Z marks the last block of the chain, so no block is left above the program.
      EXPECT_EQ(b.type, 'Z');
    }
  }
  r = resume();
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(out(), "EXE OK\r\n");
}

TEST_F(Programs, ExeGetsWhatItsHeaderAsksFor) {
  std::string exe = read_host(BLOB_MZ);
  exe[0x0C] = 0x20;  // maximum allocation 20h paragraphs beyond the image
  exe[0x0D] = 0;
  put("MZ.EXE", exe);
  Pc::Result r = run("MZ.EXE");
  ASSERT_TRUE(r.debug_port) << r.message;
  uint16_t psp = dos().current_psp();
  bool found = false;
  for (const Mcb& b : mcbs()) {
    if (b.data() != psp) continue;
    found = true;
    // That makes 35h paragraphs; the block's own header paragraph is not part of its size.
    EXPECT_EQ(b.size, 0x10 + 5 + 0x20);  // PSP, image, maximum
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(resume().ok());
}

TEST_F(Programs, MemoryAndHandlesGoBackAtExit) {
  // Taken before the program is loaded, so a block left behind or a vector still changed shows as
  // a difference.
  std::vector<Mcb> before = mcbs();
  auto vectors = dos().vectors();
  Pc::Result r = run_blob(BLOB_FILES, "FILES.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(mcbs(), before);
  EXPECT_EQ(dos().vectors(), vectors);
}

TEST_F(Programs, CorruptOrMissingProgramsAreRefused) {
  std::string exe = read_host(BLOB_MZ);
  // A page is 512 bytes, so nine pages need more than 4096 bytes while the file has 128.
  exe[4] = 9;  // nine pages: more than the file holds
  put("BAD.EXE", exe);
  Pc::Result r = run("BAD.EXE");
  EXPECT_EQ(r.outcome, Pc::Outcome::LoadError);
  EXPECT_NE(r.message.find("the file has only 128"), std::string::npos) << r.message;
  r = run("NOSUCH.COM");
  EXPECT_EQ(r.outcome, Pc::Outcome::LoadError);
  EXPECT_NE(r.message.find("NOSUCH.COM"), std::string::npos) << r.message;
  put("EMPTY.COM", "");
  r = run("EMPTY.COM");
  EXPECT_EQ(r.outcome, Pc::Outcome::LoadError);
  // Nothing of the refused loads stays allocated.
  std::vector<Mcb> chain = mcbs();
  EXPECT_EQ(chain.back().owner, 0) << to_string(chain);
  EXPECT_TRUE(run_blob(BLOB_EXIT, "EXIT.COM", "C 5").ok());
}

TEST_F(Programs, RunawayAndFaultingProgramsStopWithAReport) {
  // Limits how long the guest may run, so an endless loop ends as Budget instead of hanging the
  // test.
  options().budget = 200000;
  Pc::Result r = run_blob(BLOB_LOOP, "LOOP.COM");
  EXPECT_EQ(r.outcome, Pc::Outcome::Budget);
  EXPECT_NE(r.message.find("budget"), std::string::npos) << r.message;
  r = run_blob(BLOB_DIVIDE, "DIVIDE.COM");
  EXPECT_EQ(r.outcome, Pc::Outcome::Fault);
  EXPECT_NE(r.message.find("divide"), std::string::npos) << r.message;
  // The machine goes on: the next program runs, with the memory back.
  r = run_blob(BLOB_EXIT, "EXIT.COM", "C 9");
  ASSERT_TRUE(r.ok()) << Pc::name(r.outcome) << ": " << r.message;
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_EQ(mcbs().back().owner, 0);
}

TEST_F(Programs, UnknownFunctionsFailAndAreRecorded) {
  Pc::Result r = run_blob(BLOB_UNKNOWN, "UNKNOWN.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(), "EE-0001 ");
  ASSERT_EQ(dos().unknown_calls().size(), 1u);
  EXPECT_EQ(dos().unknown_calls()[0].ax >> 8, 0xEE);
}

TEST_F(Programs, DisksAttachBesideDos) {
  std::string sector(512, '\0');
  sector[0] = 'V';
  sector[510] = '\x55';
  sector[511] = '\xAA';
  // 64 sectors of 512 bytes, 32 KB; only sector 0 carries the marker and the signature.
  hard_disk("hd.img", sector + std::string(63 * 512, 'x'));
  ASSERT_TRUE(run_blob(BLOB_EXIT, "EXIT.COM", "C 1").ok());
  EXPECT_TRUE(pc().disks().present(0x80));
  std::vector<uint8_t> s0 = disk_sectors(0x80, 0, 1);
  ASSERT_EQ(s0.size(), 512u);
  EXPECT_EQ(s0[0], 'V');
  EXPECT_EQ(machine().rd8(0x475), 1);  // the BIOS counts the hard disk
}

// On exit DOS puts vectors 22h to 24h back from the copies it saved in the PSP at load, so the
// table must match the one read before the run.
TEST_F(Programs, ExitRestoresCtrlBreakAndCriticalErrorVectors) {
  auto vectors = dos().vectors();
  Pc::Result r = run_blob(BLOB_HOOK, "HOOK.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(dos().vectors(), vectors);
}

TEST_F(Programs, ConventionalMemorySizeIsTheChainsEnd) {
  options().conv_kb = 512;
  ASSERT_TRUE(run_blob(BLOB_ENTRY, "ENTRY.COM").debug_port);
  std::vector<Mcb> chain = mcbs();
  // 512 KB are 80000h bytes, and 80000h / 16 gives segment 8000h.
  EXPECT_EQ(chain.back().end(), 0x8000);
  EXPECT_EQ(machine().rd16(dos().current_psp() * 16u + 2), 0x8000);  // PSP memory top
  EXPECT_EQ(machine().rd16(0x413), 512);
  EXPECT_TRUE(resume().ok());
}

}  // namespace
}  // namespace vpc
