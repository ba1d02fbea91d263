// Switch codes, DOS versions, vendor signatures, Hercules retrace, the
// automatic font-driver choice, driver headers and names.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <jq/driver.h>
#include <jq/probe.h>

namespace {

// Checks the probe decisions and the driver-file helpers with made-up input, so no adapter, ROM or
// DOS is needed. Rom builds a small image with chosen texts at chosen offsets for the vendor
// search; the other tests pass literal values. Many cases sit on either side of a limit, such as
// 255 and 256 KB, to pin down where a decision turns.
TEST(Probe, SwitchCodes) {
  EXPECT_EQ(jq::SwitchCode("/?"), 0x003F);
  EXPECT_EQ(jq::SwitchCode("/CK"), 0x434B);
  EXPECT_EQ(jq::SwitchCode("/CKX"), 0x434B);  // only two characters count
  EXPECT_EQ(jq::SwitchCode("-16"), 0x3136);
  EXPECT_EQ(jq::SwitchCode("/QX"), 0x5158);  // no switch of that code
  EXPECT_EQ(jq::SwitchCode("/"), 0);
}

TEST(Probe, DosVersions) {
  EXPECT_FALSE(jq::DosVersionAccepted(3, 1));
  EXPECT_FALSE(jq::DosVersionAccepted(4, 1));
  EXPECT_FALSE(jq::DosVersionAccepted(2, 11));
  EXPECT_TRUE(jq::DosVersionAccepted(3, 10));
  EXPECT_TRUE(jq::DosVersionAccepted(3, 30));
  EXPECT_TRUE(jq::DosVersionAccepted(5, 0));
  EXPECT_TRUE(jq::DosVersionAccepted(7, 10));
}

std::vector<uint8_t> Rom(std::initializer_list<std::pair<size_t, const char*>> at) {
  std::vector<uint8_t> r(512, 0);
  r[0] = 0x55;
  r[1] = 0xAA;
  // The NUL is copied along with the text. An offset plus its text must stay within the 512 bytes,
  // as nothing here checks it.
  for (auto& [off, text] : at) std::memcpy(&r[off], text, std::strlen(text) + 1);
  return r;
}

TEST(Probe, VendorSignatures) {
  auto both = Rom({{40, " S3 "}, {100, "Cirrus Logic"}});
  // " S3 " lies earlier in the ROM, at 40 against 100, so this shows that table order decides and
  // not position.
  EXPECT_EQ(jq::VendorClass(both.data(), both.size(), false), 0x05);  // Cirrus is tested first
  auto late = Rom({{300, "Tseng"}});
  // A start at 300 is past the last one searched, 255, though the ROM is long enough.
  EXPECT_EQ(jq::VendorClass(late.data(), late.size(), false), 0);
  auto ati = Rom({{48, "76129552"}});  // its NUL belongs to the signature
  EXPECT_EQ(jq::VendorClass(ati.data(), ati.size(), false), 0x0D);
  auto pro = Rom({{20, "PhoenixVIEW/DT(TM)"}});
  EXPECT_EQ(jq::VendorClass(pro.data(), pro.size(), false), 0);
  // The same ROM gives a class only when the sequencer flag is set as well.
  EXPECT_EQ(jq::VendorClass(pro.data(), pro.size(), true), 0x16);
  auto noRom = Rom({{10, "Tseng"}});
  noRom[0] = 0;
  EXPECT_EQ(jq::VendorClass(noRom.data(), noRom.size(), false), 0);
  EXPECT_STREQ(jq::AdapterName(0x14), "(PVGA) PARADISE");
  EXPECT_STREQ(jq::AdapterName(0x16), "Alliance ProMotion");
  EXPECT_FALSE(jq::SvgaScrollCapable(0x07));
  EXPECT_TRUE(jq::SvgaScrollCapable(0x08));
}

TEST(Probe, MdaIsNoHercules) {
  const uint8_t mda[4] = {0x00, 0x01, 0x08, 0x09};  // bit 7 never changes
  const uint8_t hgc[4] = {0x80, 0x81, 0x00, 0x01};
  EXPECT_FALSE(jq::HerculesRetraceSeen(mda, 4));
  EXPECT_TRUE(jq::HerculesRetraceSeen(hgc, 4));
}

TEST(Probe, AutomaticFontDriver) {
  EXPECT_STREQ(jq::ChooseFont16(0, 0, false, false).name, "FRAM16.FDV");
  // 255 KB is one short of the limit; the next case, 256, is the first to pick the extended-memory
  // driver.
  EXPECT_STREQ(jq::ChooseFont16(255, 0, false, false).name, "FRAM16.FDV");
  EXPECT_EQ(jq::ChooseFont16(256, 0, false, false).kind, 2);
  EXPECT_STREQ(jq::ChooseFont16(1024, 256, true, false).name, "FXMS16.FDV");
  EXPECT_STREQ(jq::ChooseFont16(1024, 255, true, false).name, "FEXT16.FDV");
  EXPECT_STREQ(jq::ChooseFont16(1024, 256, true, true).name, "FJQ216.FDV");
}

TEST(Driver, FileHeaders) {
  uint8_t h[80] = {'J', 'Q', 3, 0, 4, 1, 2, 0, 0, 0, 0xB0, 0x00, 0, 0, 0x10, 0};
  // The size comes back in paragraphs: bytes 10 and 11 hold 0x00B0 = 176, and 176 / 16 = 11. Zero
  // means refused, here for a buffer one byte short, a changed third byte and a wrong first
  // letter.
  EXPECT_EQ(jq::CheckDriverFileHeader(h, 80), 11);  // 176 bytes
  EXPECT_EQ(jq::CheckDriverFileHeader(h, 79), 0);
  h[2] = 2;
  EXPECT_EQ(jq::CheckDriverFileHeader(h, 80), 0);
  h[2] = 3;
  h[0] = 'Q';
  EXPECT_EQ(jq::CheckDriverFileHeader(h, 80), 0);
}

TEST(Driver, Names) {
  EXPECT_EQ(jq::Font16KindOf("FEXT16.FDV"), 2);
  EXPECT_EQ(jq::Font16KindOf("OTHER.FDV"), 0);
  EXPECT_EQ(jq::DisplayKindOf("EGAMONO.DDV"), 1);
  EXPECT_EQ(jq::DisplayKindOf("HGC.DDV"), 2);
  EXPECT_EQ(jq::BuiltinDisplay(0, "VGA.DDV"), jq::kBuiltinVga);
  EXPECT_EQ(jq::BuiltinDisplay(0, "VESA.DDV"), jq::kBuiltinSvga);
  EXPECT_EQ(jq::BuiltinDisplay(2, "HGC.DDV"), jq::kBuiltinHgc);
  EXPECT_EQ(jq::BuiltinFont16("FHDD16.FDV"), jq::kBuiltinNone);
  // 13 is the longest 8.3 name with its NUL: 8 + 1 + 3 + 1.
  char out[13];
  EXPECT_TRUE(jq::ForceExtension("C:\\DRV\\SVGA.X", ".DDV", out, sizeof out));
  EXPECT_STREQ(out, "SVGA.DDV");
  // Nothing follows the last backslash, so there is no name to extend.
  EXPECT_FALSE(jq::ForceExtension("C:\\DRV\\", ".DDV", out, sizeof out));
}

}  // namespace
