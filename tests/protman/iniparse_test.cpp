// The protocol manager's PROTOCOL.INI parser, checked through the driver
// library's walker: a table of INI texts and the image each gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "inicases.h"
#include "inidump.h"
#include "iniparse.h"
#include <ndis/ini.h>

namespace {

constexpr uint16_t kSeg = 0x5000, kBase = 0x0120;

std::string parse_and_dump(const std::string& ini, protman::ParseResult* res = nullptr, size_t cap = 8192) {
  uint8_t* buf = rt::host_memory() + (uint32_t(kSeg) << 4) + kBase;
  std::memset(buf, 0xEE, 8192);
  protman::ParseResult r = protman::parse_ini(ini.data(), ini.size(), buf, cap, kSeg, kBase);
  if (res) *res = r;
  if (r.modules == 0) return "";
  char out[4096];
  size_t n = protman::dump_image(common::FarAddr::of(kSeg, kBase), out, sizeof out);
  EXPECT_LT(n, sizeof out);
  return out;
}

TEST(ProtocolIni, TextToImageTable) {
  for (const protman::IniCase& c : protman::kIniCases) EXPECT_EQ(parse_and_dump(c.ini), c.image) << c.what;
}

TEST(ProtocolIni, LinksAndLayout) {
  protman::ParseResult r;
  parse_and_dump("[one]\nA = 1, \"xy\"\nB\n[two]\nC = 2\n", &r);
  ASSERT_EQ(r.status, protman::kParsed);
  EXPECT_EQ(r.modules, 2u);
  const uint8_t* b = rt::host_memory() + (uint32_t(kSeg) << 4) + kBase;
  auto w16 = [&](size_t at) { return unsigned(b[at] | b[at + 1] << 8); };
  // [one] at 0; its first keyword at 24 with NumParams 2, the number at 50
  // (value at 54), the string at 58 (len 3), so B at 65, [two] at 92 (even).
  EXPECT_EQ(w16(24 + 24), 2u);
  EXPECT_EQ(w16(50), 0u);
  EXPECT_EQ(w16(52), 4u);
  EXPECT_EQ(w16(54), 1u);
  EXPECT_EQ(w16(58), 1u);
  EXPECT_EQ(w16(60), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 62)), "xy");
  EXPECT_EQ(w16(24 + 0), kBase + 65u) << "A links to B";
  EXPECT_EQ(w16(24 + 2), unsigned(kSeg));
  EXPECT_EQ(w16(65 + 4), kBase + 24u) << "B links back to A";
  EXPECT_EQ(w16(65 + 0), 0u) << "B ends the section";
  EXPECT_EQ(w16(0), kBase + 92u) << "[one] links to [two]";
  EXPECT_EQ(w16(92 + 4), unsigned(kBase));
  EXPECT_EQ(w16(92 + 0) | w16(92 + 2), 0u) << "[two] ends the list";
  EXPECT_EQ(r.used, 92u + 24 + 26 + 8);
}

TEST(ProtocolIni, ImageFullIsReported) {
  protman::ParseResult r;
  parse_and_dump("[one]\nA = 1\n[two]\nB = 2\n", &r, 60);
  EXPECT_EQ(r.status, protman::kImageFull);
  EXPECT_LE(r.used, 60u);
}

}  // namespace
