// The memory-control-block chain: its arithmetic alone, and INT 21h
// AH=48h/49h/4Ah/58h from a program.
#include <gtest/gtest.h>

#include <cstdio>

#include "vpc/fixture.h"

namespace vpc {
namespace {

// ---- the chain alone ----
struct Chain : ::testing::Test {
  VectorMemory mem;
  McbChain chain{mem, 0x100, 0xA000};
  void SetUp() override { chain.format(); }
  std::vector<Mcb> walk() {
    std::string err;
    std::vector<Mcb> v = chain.walk(&err);
    EXPECT_EQ(err, "") << to_string(v);
    return v;
  }
};

TEST_F(Chain, FormatGivesOneFreeBlockToTheTop) {
  std::vector<Mcb> v = walk();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].type, 'Z');
  EXPECT_EQ(v[0].owner, 0);
  EXPECT_EQ(v[0].size, 0xA000 - 0x100 - 1);
  EXPECT_EQ(chain.largest_free(), 0xA000 - 0x100 - 1);
}

TEST_F(Chain, AllocateSplitsAndFailsWithTheLargestBlock) {
  McbChain::Result a = chain.allocate(0x10, 0x1234);
  ASSERT_EQ(a.error, 0);
  EXPECT_EQ(a.value, 0x101);
  McbChain::Result b = chain.allocate(0x20, 0x1234);
  EXPECT_EQ(b.value, 0x101 + 0x11);
  std::vector<Mcb> v = walk();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].type, 'M');
  EXPECT_EQ(v[2].type, 'Z');
  EXPECT_EQ(v[2].end(), 0xA000);
  McbChain::Result c = chain.allocate(0xFFFF, 1);
  EXPECT_EQ(c.error, doserr::kInsufficientMemory);
  EXPECT_EQ(c.value, v[2].size);
  // An exact fit takes the whole block without a new header.
  McbChain::Result d = chain.allocate(v[2].size, 1);
  ASSERT_EQ(d.error, 0);
  EXPECT_EQ(walk().size(), 3u);
  EXPECT_EQ(chain.allocate(0, 1).error, doserr::kInsufficientMemory);
}

TEST_F(Chain, FreeMergesNeighboursAndStrategiesPickBlocks) {
  uint16_t a = chain.allocate(0x10, 1).value;
  uint16_t b = chain.allocate(0x10, 1).value;
  uint16_t c = chain.allocate(0x30, 1).value;
  uint16_t d = chain.allocate(0x10, 1).value;
  (void)d;
  EXPECT_EQ(chain.release(a), 0);
  EXPECT_EQ(chain.release(c), 0);
  // Holes: 10h at a, 30h at c. Best fit takes the small one, first fit the first.
  EXPECT_EQ(chain.allocate(0x08, 2, McbChain::kBestFit).value, a);
  EXPECT_EQ(chain.allocate(0x08, 2, McbChain::kFirstFit).value, c);
  // Last fit takes the top of the last block that fits.
  McbChain::Result top = chain.allocate(0x10, 2, McbChain::kLastFit);
  EXPECT_EQ(top.value + 0x10, 0xA000);
  // Freeing b merges it with the free rest of a's hole after it.
  size_t before = walk().size();
  EXPECT_EQ(chain.release(b), 0);
  EXPECT_EQ(walk().size(), before - 1);
  EXPECT_EQ(chain.release(b), doserr::kInvalidBlock);
  EXPECT_EQ(chain.release(0x5000), doserr::kInvalidBlock);
}

TEST_F(Chain, ResizeGrowsIntoFreeSpaceOrReportsTheMost) {
  uint16_t a = chain.allocate(0x10, 1).value;
  uint16_t b = chain.allocate(0x10, 1).value;
  uint16_t c = chain.allocate(0x10, 1).value;
  chain.release(b);
  McbChain::Result r = chain.resize(a, 0x21);  // a + b's header and data
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(walk()[1].data(), c);
  r = chain.resize(a, 0x22);
  EXPECT_EQ(r.error, doserr::kInsufficientMemory);
  EXPECT_EQ(r.value, 0x21);
  r = chain.resize(a, 0x08);  // shrinking frees the rest as a block
  EXPECT_EQ(r.error, 0);
  std::vector<Mcb> v = walk();
  EXPECT_EQ(v[1].owner, 0);
  EXPECT_EQ(v[1].size, 0x21 - 0x08 - 1);
  // The last block can grow to the end of memory.
  McbChain::Result all = chain.resize(c, 0xFFFF);
  EXPECT_EQ(all.error, doserr::kInsufficientMemory);
  EXPECT_EQ(all.value, 0xA000 - c);
  EXPECT_EQ(chain.resize(c, all.value).error, 0);
  EXPECT_EQ(walk().back().end(), 0xA000);
  EXPECT_EQ(chain.resize(0x7000, 1).error, doserr::kInvalidBlock);
}

TEST_F(Chain, ABrokenChainIsReportedNotFollowed) {
  uint16_t a = chain.allocate(0x10, 1).value;
  chain.allocate(0x10, 1);
  mem.wr8(uint32_t(a + 0x10) << 4, 'X');  // the second header's signature
  std::string err;
  chain.walk(&err);
  EXPECT_NE(err, "");
  EXPECT_EQ(chain.allocate(0x100, 1).error, doserr::kMcbDestroyed);
  EXPECT_EQ(chain.resize(a, 0x100).error, doserr::kMcbDestroyed);
  EXPECT_EQ(chain.release(a + 0x11), doserr::kMcbDestroyed);
  mem.wr8(uint32_t(a + 0x10) << 4, 'M');
  mem.wr16((uint32_t(a - 1) << 4) + 3, 0xF000);  // a size past the end
  chain.walk(&err);
  EXPECT_NE(err, "");
}

TEST_F(Chain, ReleaseOwnedByFreesOneOwnerOnly) {
  chain.allocate(0x10, 5);
  uint16_t keep = chain.allocate(0x10, 6).value;
  chain.allocate(0x20, 5);
  EXPECT_EQ(chain.release_owned_by(5), 0x30u);
  std::vector<Mcb> v = walk();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].data(), keep);
  EXPECT_EQ(v[0].owner, 0);
  EXPECT_EQ(v[2].owner, 0);
}

// ---- from a program ----
class Memory : public PcTest {};

TEST_F(Memory, AllocateResizeFreeFromAProgram) {
  std::vector<Mcb> before = mcbs();
  Pc::Result r = run_blob(BLOB_MEM, "MEM.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  std::string o = out();
  unsigned psp = 0;
  ASSERT_EQ(std::sscanf(o.c_str(), "%4x", &psp), 1) << o;
  // (AX after a call that returns nothing in it keeps what it held.)
  unsigned a = psp + 0x1001, b = a + 0x101, rest = 0xA000 - (b + 0x200) - 1;
  char want[512];
  std::snprintf(want, sizeof want,
                "%04X\r\n"
                "4A+4A%02X/1000 48+%04X/0100 48+%04X/0200 49+49%02X/0200 48+%04X/0080 48-0008/%04X \r\n"
                "4A+4A08/0300 4A-0008/%04X 4A+4A08/0010 49+4908/0010 49-0009/0010 49-0009/0010 49+4909/0010 \r\n"
                "58+0000 48+9FF0/0010 49+49F0/0010 ",
                psp, psp & 0xFF, a, b, b & 0xFF, a, rest, 0xA000 - b);
  EXPECT_EQ(o, want);
  EXPECT_EQ(mcbs(), before) << "the chain is as before the program";
  expect_no_unknown_calls();
}

// Upper memory that DOS manages, reached through the upper-memory link:
// strategy bit 6 allocates from it only, bit 7 from it first; unlinked,
// allocations stay low; without upper memory the link cannot be made.
TEST_F(Memory, UpperMemoryThroughTheLink) {
  options().dos_umb_first = 0xD000;
  options().dos_umb_end = 0xD800;
  dos();  // DOS started
  struct Out {
    uint16_t ax, bx;
    bool cf;
  };
  auto call = [&](uint16_t ax, uint16_t bx, uint16_t es = 0) {
    machine().set_ax(ax);
    machine().set_bx(bx);
    machine().set(Reg::ES, es);
    machine().set(Reg::SS, 0x7000);
    machine().set(Reg::ESP, 0xFFF0);
    EXPECT_EQ(machine().call_int(0x21), Stop::Returned);
    return Out{machine().ax(), machine().bx(), (machine().get(Reg::EFLAGS) & 1) != 0};
  };
  EXPECT_EQ(call(0x5802, 0).ax & 0xFF, 0);
  EXPECT_FALSE(call(0x5803, 1).cf);
  EXPECT_EQ(call(0x5802, 0).ax & 0xFF, 1);
  EXPECT_TRUE(call(0x5801, 0xC0).cf);  // both bits: refused
  EXPECT_FALSE(call(0x5801, 0x40).cf);
  const Out up = call(0x4800, 0x0100);
  ASSERT_FALSE(up.cf);
  EXPECT_EQ(up.ax, 0xD001);
  const Out none = call(0x4800, 0x1000);  // upper memory only: too large
  EXPECT_TRUE(none.cf);
  EXPECT_EQ(none.ax, 8);
  EXPECT_EQ(none.bx, 0x07FF - 0x0100 - 1);  // the largest upper block
  EXPECT_FALSE(call(0x5801, 0x80).cf);
  const Out low = call(0x4800, 0x1000);  // upper memory first, then low
  ASSERT_FALSE(low.cf);
  EXPECT_LT(low.ax, 0xA000);
  EXPECT_FALSE(call(0x4900, 0, up.ax).cf);
  EXPECT_FALSE(call(0x4900, 0, low.ax).cf);
  EXPECT_FALSE(call(0x5803, 0).cf);
  const Out unlinked = call(0x4800, 0x0100);  // strategy 80h, but the link is off
  EXPECT_LT(unlinked.ax, 0xA000);
  EXPECT_FALSE(call(0x4900, 0, unlinked.ax).cf);
  EXPECT_EQ(call(0x5800, 0).ax, 0x80);
  const std::vector<Mcb> upper = dos().upper_mcbs();
  ASSERT_EQ(upper.size(), 1u);
  EXPECT_EQ(upper[0].owner, 0);
  EXPECT_EQ(upper[0].size, 0x07FF);
}

TEST_F(Memory, NoUpperMemoryToLink) {
  dos();
  machine().set_ax(0x5803);
  machine().set_bx(1);
  machine().set(Reg::SS, 0x7000);
  machine().set(Reg::ESP, 0xFFF0);
  ASSERT_EQ(machine().call_int(0x21), Stop::Returned);
  EXPECT_TRUE(machine().get(Reg::EFLAGS) & 1);
  EXPECT_EQ(machine().ax(), 1);
}

}  // namespace
}  // namespace vpc
