// The resident program: RESIDENT.COM hooks INT 2Fh, keeps only its resident
// part, answers calls, and on a second run unhooks and frees itself, leaving
// the memory-control-block chain and the vector table as they were; it
// refuses to go while another program has hooked INT 2Fh after it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "peers.h"
#include "vpc/fixture.h"

namespace {

using namespace frames;
using vpc::Far;
using vpc::Stop;

class ResidentTest : public vpc::PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    options().check = true;
    put_file("RESIDENT.COM", RESIDENT_COM);
    put_file("HOOK2F.COM", HOOK2F_COM);
    dos();  // DOS up, so that "before" is the state programs start from
  }
  void TearDown() override {
    std::string v;
    for (const std::string& s : machine().check_violations()) v += s + "\n";
    EXPECT_EQ(v, "");
    PcTest::TearDown();
  }

  std::array<Far, 256> vectors() { return dos().vectors(); }

  // INT 2Fh AX=C701h from the test, with every other register filled and a
  // stack in free memory.
  Cpu service_call(uint16_t bx) {
    uint16_t free_seg = 0;
    for (const vpc::Mcb& b : mcbs())
      if (b.owner == 0 && b.size >= 0x1000) free_seg = b.data();
    EXPECT_NE(free_seg, 0);
    Cpu in = caller(0x77, uint16_t(free_seg + 0x100), 0x0000FFF0);
    in.eax = (in.eax & 0xFFFF0000) | 0xC701;
    in.ebx = (in.ebx & 0xFFFF0000) | bx;
    load(machine(), in);
    EXPECT_EQ(machine().call_int(0x2F), Stop::Returned) << machine().fault_report();
    Cpu out = save(machine());
    last_in_ = in;
    return out;
  }
  Cpu last_in_{};
};

TEST_F(ResidentTest, InstallsAnswersAndRemovesItselfCleanly) {
  std::vector<vpc::Mcb> before = mcbs();
  std::array<Far, 256> vec_before = vectors();

  vpc::Pc::Result r = run("RESIDENT.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  unsigned kept = 0;
  ASSERT_EQ(std::sscanf(out().c_str(), "RESIDENT installed: %u paragraphs kept", &kept), 1) << out();

  // INT 2Fh points into a block of exactly the resident size, owned by the
  // program itself; the initialisation part went back to DOS.
  Far v = machine().vector(0x2F);
  EXPECT_NE(v, vec_before[0x2F]);
  bool found = false;
  for (const vpc::Mcb& b : mcbs())
    if (b.data() == v.seg) {
      found = true;
      EXPECT_EQ(b.owner, v.seg) << "a .COM's block is its PSP's";
      EXPECT_EQ(b.size, kept);
    }
  EXPECT_TRUE(found) << vpc::to_string(mcbs());
  uintmax_t image = std::filesystem::file_size(RESIDENT_COM) + 0x100;
  EXPECT_LT(kept * 16u, image) << "the initialisation part is not kept";

  // Answers, with every register the caller did not ask for unchanged.
  for (uint16_t n : {5, 1000}) {
    Cpu out = service_call(n);
    Cpu want = last_in_;
    want.eax &= 0xFFFFFF00;  // AL = 0
    want.ebx = (want.ebx & 0xFFFF0000) | uint16_t(n * 3);
    want.ecx = (want.ecx & 0xFFFF0000) | (n == 5 ? 1 : 2);
    EXPECT_EQ(diff(want, out), "");
  }

  clear_out();
  r = run("RESIDENT.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(out(), "RESIDENT removed\r\n");
  EXPECT_EQ(vpc::to_string(mcbs()), vpc::to_string(before));
  std::array<Far, 256> vec_after = vectors();
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(vec_after[i], vec_before[i]) << "vector " << std::hex << i;
}

TEST_F(ResidentTest, RefusesToGoWhenHookedAfterIt) {
  ASSERT_TRUE(run("RESIDENT.COM").ok());
  Far ours = machine().vector(0x2F);
  ASSERT_TRUE(run("HOOK2F.COM").ok());
  Far hook = machine().vector(0x2F);
  ASSERT_NE(hook.seg, ours.seg);

  clear_out();
  vpc::Pc::Result r = run("RESIDENT.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(out(), "RESIDENT cannot be removed: INT 2Fh was hooked by another program after it\r\n");
  EXPECT_EQ(machine().vector(0x2F), hook) << "nothing unhooked";

  // Still resident and answering, through the later program's chain.
  Cpu out = service_call(7);
  EXPECT_EQ(out.ebx & 0xFFFF, 21u);
  bool still_there = false;
  for (const vpc::Mcb& b : mcbs()) still_there |= b.data() == ours.seg && b.owner == ours.seg;
  EXPECT_TRUE(still_there);
}

// The same under DOSBox's own DOS, judged by its MEM command: the free
// memory after install and removal is what it was before.
TEST(ResidentDosbox, InstallsAndRemovesItselfUnderDosbox) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "no dosbox";
  peers::TempDir dir("resident");
  peers::write_file(dir / "RESIDENT.COM", peers::read_file(RESIDENT_COM));
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.before = {"MEM > M1.TXT", "RESIDENT > R1.TXT", "MEM > M2.TXT", "RESIDENT > R2.TXT"};
  opt.program = "MEM";
  peers::DosboxResult r = peers::run_dosbox(opt, std::chrono::seconds(60));
  ASSERT_FALSE(r.timed_out) << r.log;
  EXPECT_EQ(r.files["R1.TXT"].rfind("RESIDENT installed: ", 0), 0u) << r.files["R1.TXT"];
  EXPECT_EQ(r.files["R2.TXT"], "RESIDENT removed\r\n");
  ASSERT_FALSE(r.files["M1.TXT"].empty());
  EXPECT_NE(r.files["M2.TXT"], r.files["M1.TXT"]) << "resident: less memory free";
  EXPECT_EQ(r.output(), r.files["M1.TXT"]) << "removed: all of it back";
}

TEST(ResidentDosbox, RefusesToGoWhenHookedAfterItUnderDosbox) {
  if (!peers::have_program("dosbox")) GTEST_SKIP() << "no dosbox";
  peers::TempDir dir("resident");
  peers::write_file(dir / "RESIDENT.COM", peers::read_file(RESIDENT_COM));
  peers::write_file(dir / "HOOK2F.COM", peers::read_file(HOOK2F_COM));
  peers::DosboxOptions opt;
  opt.folder = dir.path();
  opt.before = {"RESIDENT > R1.TXT", "HOOK2F"};
  opt.program = "RESIDENT";
  peers::DosboxResult r = peers::run_dosbox(opt, std::chrono::seconds(60));
  ASSERT_FALSE(r.timed_out) << r.log;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output(), "RESIDENT cannot be removed: INT 2Fh was hooked by another program after it\r\n");
}

}  // namespace
