// The boot stub of a formatted volume, booted in the bench: its text, and
// on a key a new boot (which shows the text again).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "kv/format.h"
#include "vpc/pc.h"

using namespace kv;

namespace {

int WriteFile(void* ctx, uint32_t lba, uint32_t count, const void* buffer) {
  FILE* f = static_cast<FILE*>(ctx);
  if (fseek(f, long(lba) * 512, SEEK_SET)) return -1;
  return fwrite(buffer, 512, count, f) == count ? 0 : -1;
}

const char kText[] = "The disk is Non-System disk !";

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

// The stub's text operand is an offset from the stub's start; once the stub is in a boot sector,
// it must count from the sector's start instead.
TEST(BootStub, TextOperandPointsIntoTheSector) {
  EXPECT_EQ(FatBootStub[FAT_BOOT_STUB_TEXT_OPERAND - 1], 0xBE);  // mov si, imm16
  EXPECT_EQ(FatBootStub[FAT_BOOT_STUB_TEXT_OPERAND], 0x2C);
  // The text starts two bytes past the operand's target. Its 29 characters are taken by length, so
  // no NUL is needed behind them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FatBootStub) + 0x2C + 2, 29), kText);
  FatLayout l;
  FatFormatTarget t{0, 0, 63, 255, 1};
  uint8_t s[512];
  // One size for each place of the stub: 20480 sectors with ID 01h, and 4096000 with 0Bh for
  // FAT32, whose longer parameter block moves the code from 3Eh to 5Ah.
  for (uint32_t sectors : {20480u, 4096000u}) {
    ASSERT_EQ(ChooseFatLayout(sectors > 100000 ? 0x0B : 0x01, sectors, &l), FORMAT_OK);
    BuildFatBootSector(&l, &t, s);
    uint32_t code = l.kind == 32 ? 0x5A : 0x3E;
    // A short jump counts from the end of its two bytes: 3Ch + 2 = 3Eh, or 58h + 2 = 5Ah.
    EXPECT_EQ(s[1] + 2u, code);  // the jump lands on the stub
    // 2Ch + 3Eh = 6Ah, or 2Ch + 5Ah = 86h; both fit the low byte compared here.
    EXPECT_EQ(s[code + FAT_BOOT_STUB_TEXT_OPERAND], 0x2C + code);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s) + 0x2C + code + 2, 29), kText);
  }
}

TEST(BootStub, FloppyShowsItsTextAndBootsAgainOnAKey) {
  std::string img = ::testing::TempDir() + "kvformat_stub.img";
  FILE* f = fopen(img.c_str(), "w+b");
  ASSERT_TRUE(f);
  ASSERT_EQ(ftruncate(fileno(f), 2880 * 512), 0);
  FatLayout l;
  ASSERT_EQ(ChooseFatLayout(0x01, 2880, &l), FORMAT_OK);
  FatFormatTarget t{0, 0, 18, 2, 1};
  ASSERT_EQ(WriteFatVolume(&l, &t, WriteFile, f, nullptr), 0);
  fclose(f);

  vpc::Pc::Options o;
  vpc::DiskOptions fd;
  fd.path = img;
  o.floppies.push_back(fd);
  // One key only: the first boot uses it up, and the second finds none left, which ends the run as
  // NoKeys with both texts on the screen.
  o.keys = "x";
  o.budget = 20'000'000;
  vpc::Pc pc(o);
  auto r = pc.boot(0x00);
  std::string screen = pc.screen_text();
  EXPECT_EQ(r.outcome, vpc::Pc::Outcome::NoKeys) << r.message << screen;
  EXPECT_EQ(Count(screen, kText), 2u) << screen;
  EXPECT_EQ(Count(screen, "Please use System software to make system file ."), 2u) << screen;
  unlink(img.c_str());
}
