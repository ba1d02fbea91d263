// The built-in font: 87 rows of 94 cells, zero where GB2312 assigns nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <jq/plan.h>

namespace {

std::vector<uint8_t> Font() {
  std::ifstream f(JQ_FONT16, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Blank(const std::vector<uint8_t>& f, int hi, int lo) {
  size_t at = (size_t(hi - 0xA1) * 94 + size_t(lo - 0xA1)) * 32;
  for (size_t i = 0; i < 32; ++i)
    if (f[at + i]) return false;
  return true;
}

TEST(Font16, LayoutAndUnassignedCodes) {
  std::vector<uint8_t> f = Font();
  ASSERT_EQ(f.size(), jq::kFontBytes);
  EXPECT_TRUE(Blank(f, 0xA1, 0xA1));   // ideographic space
  EXPECT_FALSE(Blank(f, 0xB0, 0xA1));  // the first level-1 character
  EXPECT_FALSE(Blank(f, 0xD6, 0xD0));
  EXPECT_FALSE(Blank(f, 0xF7, 0xFE));  // the last character
  for (int lo = 0xA1; lo <= 0xFE; ++lo) EXPECT_TRUE(Blank(f, 0xAA, lo));  // row AAh is unassigned
  EXPECT_TRUE(Blank(f, 0xD7, 0xFA));   // past the end of row D7h
  EXPECT_TRUE(Blank(f, 0xA2, 0xA1));   // unassigned in row A2h
}

}  // namespace
