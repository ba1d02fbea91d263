// Vectors, keeping a program resident, and what DOS tells about itself.
#include <gtest/gtest.h>

#include <cstdio>

#include "vpc/fixture.h"

namespace vpc {
namespace {

class Resident : public PcTest {};

TEST_F(Resident, KeepProcessStaysAndAnswersLaterPrograms) {
  std::vector<Mcb> before = mcbs();
  Far v60 = machine().vector(0x60);
  Pc::Result r = run_blob(BLOB_TSR, "TSR.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(dos().exit_type(), 3);
  // Its PSP block is 20h paragraphs now; the environment is still its own.
  std::vector<Mcb> after = mcbs();
  const Mcb* blk = nullptr;
  Far hook = machine().vector(0x60);
  for (const Mcb& b : after)
    if (b.data() == hook.seg) blk = &b;
  ASSERT_NE(blk, nullptr) << to_string(after);
  EXPECT_EQ(blk->owner, hook.seg);
  EXPECT_EQ(blk->size, 0x20);
  EXPECT_EQ(blk->name, "TSR");
  EXPECT_EQ(hook.off, 0x102);
  uint16_t env = machine().rd16((uint32_t(hook.seg) << 4) + 0x2C);
  int env_owned = 0;
  for (const Mcb& b : after)
    if (b.data() == env && b.owner == hook.seg) ++env_owned;
  EXPECT_EQ(env_owned, 1);
  EXPECT_NE(after, before);
  EXPECT_EQ(dos().current_psp(), dos().shell_psp());

  // A later program reaches it through the vector; 4Dh tells how it ended.
  r = run_blob(BLOB_CALL60, "CALL60.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.exit_code, 0x5A);
  r = run_blob(BLOB_EXIT, "EXIT.COM", "D");
  EXPECT_EQ(out(), "005A");
  EXPECT_NE(machine().vector(0x60), v60);
  expect_no_unknown_calls();
}

struct VersionCase {
  uint8_t major, minor, oem;
  const char* line;
};

TEST_F(Resident, VersionListOfListsVectorsDrivePsp) {
  const VersionCase cases[] = {
      {6, 22, 0xFF, "1606 FF"}, {5, 0, 0xFF, "0005 FF"}, {3, 30, 0x00, "1E03 00"}, {7, 10, 0xFF, "0A07 FF"}};
  for (const VersionCase& c : cases) {
    reset();
    dos_version(c.major, c.minor);
    options().dos_oem = c.oem;
    Pc::Result r = run_blob(BLOB_INFO, "INFO.COM");
    ASSERT_TRUE(r.ok()) << r.message;
    Far lol = dos().list_of_lists();
    uint16_t first = machine().rd16(lol.linear() - 2);
    char want[256];
    std::snprintf(want, sizeof want, "%s\r\n%04X:%04X %04X\r\n1234:5678\r\n02\r\n", c.line, lol.seg, lol.off, first);
    std::string o = out();
    EXPECT_EQ(o.substr(0, o.rfind("02\r\n") + 4), want) << int(c.major) << "." << int(c.minor);
    EXPECT_EQ(first, dos().mcbs().front().seg);
    expect_no_unknown_calls();
  }
}

TEST_F(Resident, ListOfListsHoldsTheDeviceChain) {
  Far lol = dos().list_of_lists();
  Machine& m = machine();
  // NUL at LoL+22h, then the built-in character devices.
  EXPECT_EQ(mem_string(lol.linear() + 0x22 + 10, 8), "NUL     ");
  std::vector<std::string> names;
  for (auto& [name, hdr] : dos().devices()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"NUL     ", "CON     ", "AUX     ", "PRN     ", "CLOCK$  "}));
  // CON and CLOCK$ pointers, the SFT and CDS pointers lead to their records.
  Far con{m.rd16(lol.linear() + 0x0E), m.rd16(lol.linear() + 0x0C)};
  EXPECT_EQ(mem_string(con.linear() + 10, 8), "CON     ");
  Far clock{m.rd16(lol.linear() + 0x0A), m.rd16(lol.linear() + 0x08)};
  EXPECT_EQ(mem_string(clock.linear() + 10, 8), "CLOCK$  ");
  Far cds{m.rd16(lol.linear() + 0x18), m.rd16(lol.linear() + 0x16)};
  EXPECT_EQ(m.read_asciiz(cds.linear() + 2 * 0x58), "C:\\");
  Far sft{m.rd16(lol.linear() + 0x06), m.rd16(lol.linear() + 0x04)};
  EXPECT_EQ(m.rd32(sft.linear()), 0xFFFFFFFFu);
  EXPECT_GE(m.rd16(sft.linear() + 4), 8);
  EXPECT_EQ(mem_string(sft.linear() + 6 + 0x20, 11), "CON        ");
  EXPECT_EQ(m.rd8(lol.linear() + 0x21), 5);  // LASTDRIVE=E
}

TEST_F(Resident, DateTimeMultiplexAndBreakState) {
  options().bios.year = 2024;
  options().bios.month = 3;
  options().bios.day = 15;  // a Friday
  options().bios.hour = 13;
  options().bios.minute = 45;
  options().bios.second = 30;
  Pc::Result r = run_blob(BLOB_MISC, "MISC.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(out(),
            "07E8 030F 05\r\n"  // 2024-03-15, Friday
            "0D2D\r\n"          // 13:45
            "4300\r\n"          // INT 2Fh: nothing installed, AL stays 0
            "0103\r\n"          // Ctrl-Break on; booted from C:
            "1606\r\n");        // true version 6.22
  expect_no_unknown_calls();
}

}  // namespace
}  // namespace vpc
