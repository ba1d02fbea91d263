// The 21x4x drivers' CRC-32 against zlib's crc32 (the same 802.3 CRC):
// the frame routine as the drivers run it (CRCFRAME.COM in the bench, on
// every length up to a full frame and beyond, at an even and an odd
// address), and the host build's Crc32Frame and bitwise Crc32.
#include <gtest/gtest.h>
#include <vpc/fixture.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chip/x4x.h"

namespace {

std::vector<uint8_t> random_bytes(size_t n) {
  std::mt19937 rng(0x21143);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

uint32_t zcrc(const uint8_t* p, size_t n) { return uint32_t(crc32(0L, p, uInt(n))); }

// Under the bench's checker: what a real CPU would fault on fails the run.
class CrcFrame : public vpc::PcTest {
 protected:
  void SetUp() override {
    vpc::PcTest::SetUp();
    options().check = true;
  }
};

TEST_F(CrcFrame, TheDriversRoutineAgreesWithZlibOnEveryLength) {
  const std::vector<uint8_t> in = random_bytes(1600);
  put("IN.BIN", in);
  put_file("CRCFRAME.COM", CRCFRAME_COM);
  auto r = run("CRCFRAME.COM");
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(r.exit_code, 0) << out();
  std::istringstream lines(out());
  size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    ASSERT_LT(n, in.size()) << line;
    char want[40];
    std::snprintf(want, sizeof want, "%x %x\r", zcrc(in.data(), n), zcrc(in.data() + 1, n));
    ASSERT_EQ(line, want) << "length " << n;
  }
  EXPECT_EQ(n, in.size());
}

TEST(Crc32, HostRoutinesAgreeWithZlib) {
  const std::vector<uint8_t> in = random_bytes(1600);
  for (uint16_t n = 0; n < in.size(); n = uint16_t(n + 1 + n / 64)) {
    EXPECT_EQ(x4x::Crc32Frame(in.data() + 1, n), zcrc(in.data() + 1, n)) << n;
    EXPECT_EQ(x4x::Crc32(in.data(), n), zcrc(in.data(), n)) << n;
  }
  const uint8_t check[] = "123456789";
  EXPECT_EQ(x4x::Crc32Frame(check, 9), 0xCBF43926u);
}

}  // namespace
