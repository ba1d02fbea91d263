// The drive-swap hook stand-in: its private INT 13h call answered and
// recorded, every other INT 13h call passed to the BIOS.
#include <gtest/gtest.h>

#include "vpc/fixture.h"
#include "vpc/swaphook.h"

namespace vpc {
namespace {

class SwapHookTest : public PcTest {};

TEST_F(SwapHookTest, AnswersRecordsAndRemoves) {
  hard_disk("hd0.img", std::string(512 * 63 * 16 * 4, '\0'), Geometry{4, 16, 63});
  options().swap_hook = 1;
  put_file("SWAP.COM", BLOB_SWAP);
  Far bios13 = machine().rom_vector(0x13);
  SwapHook* hook = pc().swap_hook();
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(machine().vector(0x13), hook->entry());
  // The swap state at each DOS call, one letter per call.
  std::string states;
  dos().on_int21([&](uint16_t ax) {
    if (ax >> 8 == 0x02) states += char('0' + hook->state());
  });
  Pc::Result r = run("SWAP.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(states, "111111" "000000" "000000" "111111" "111" "111111" "111111");
  // AL unchanged after a set and after the removal; then the BIOS rejects
  // the function.
  EXPECT_EQ(out(), "0001+ 0000+ 0000+ 0001+ 01 00FF+ 01FE- ");
  EXPECT_EQ(hook->requests(), "FE 00 FE 01 FF");
  ASSERT_EQ(hook->calls().size(), 5u);
  // Every call from the program's code, in order of time and place.
  SwapHook::Call prev = hook->calls()[0];
  EXPECT_GT(prev.from.off, 0x100);
  for (size_t i = 1; i < hook->calls().size(); ++i) {
    const SwapHook::Call& c = hook->calls()[i];
    EXPECT_EQ(c.from, prev.from) << i;  // all through the one subroutine
    EXPECT_GT(c.ns, prev.ns) << i;
    prev = c;
  }
  EXPECT_EQ(hook->calls()[1].state, 0);
  EXPECT_EQ(hook->calls()[3].state, 1);
  EXPECT_FALSE(hook->installed());
  EXPECT_EQ(machine().vector(0x13), bios13);
}

TEST_F(SwapHookTest, AbsentByDefault) {
  put_file("SWAP.COM", BLOB_SWAP);
  EXPECT_EQ(pc().swap_hook(), nullptr);
  Pc::Result r = run("SWAP.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out().find("0001+"), std::string::npos) << out();
}

}  // namespace
}  // namespace vpc
