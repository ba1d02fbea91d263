// The display driver each adapter gets: HGC.DDV on a Hercules adapter
// (text mode 7 in the page at B800h), EGA.DDV on an EGA, none on an MDA,
// and the fallback when a named driver does not fit the adapter.
#include <gtest/gtest.h>

#include <string>

#include <jq/kernel_config.h>
#include "jq_fixture.h"

namespace {

using vpc::Far;

class JqHercules : public jqtest::DriverCalls {
 protected:
  void SetUp() override {
    JqFixture::SetUp();
    options().ext_kb = 0;
    options().video = vpc::VideoAdapter::Hercules;
    Install();
    FindDriver();
  }
  int At(unsigned x, unsigned y) { return pc().vga().hercules_pixel(x, y); }
  // The cell (row, col) of 15-line rows against 15 line bytes.
  void ExpectCell(unsigned row, unsigned col, const uint8_t* lines) {
    for (unsigned y = 0; y < 15; ++y)
      for (unsigned x = 0; x < 8; ++x)
        ASSERT_EQ(At(col * 8 + x, row * 15 + y), lines[y] >> (7 - x) & 1) << "line " << y << " x " << x;
  }
};

TEST_F(JqHercules, TextModeSevenInTheGraphicsPage) {
  // The built-in HGC.DDV was chosen for the adapter.
  EXPECT_EQ(DriverText(23), "Quilvane KDS HGC driver");
  Call(0x0004, 0x0007, 0, 0);
  EXPECT_EQ(machine().ax(), 0);
  EXPECT_EQ(pc().vga().hercules_config(), 0x03);
  EXPECT_EQ(pc().vga().hercules_mode(), 0x8A);  // graphics, screen on, the page at B800h
  EXPECT_EQ(machine().rd8(0x449), 7);
  EXPECT_EQ(machine().rd8(0x465), 0x8A);
  EXPECT_EQ(machine().rd8(0x484), 24);
  // DISPLAY_PARAMS: programs write text at B000h, 8 pages.
  const uint32_t p = uint32_t(entry_.seg) * 16 + 0x30;
  EXPECT_EQ(machine().rd16(p + 0x04), 0xB000);
  EXPECT_EQ(machine().rd8(p + 0x08), 80);
  EXPECT_EQ(machine().rd8(p + 0x09), 25);
  EXPECT_EQ(machine().rd16(p + 0x0C), 390);
  EXPECT_EQ(machine().rd8(p + 0x0E), 8);
  EXPECT_EQ(machine().rd8(p + 0x1C), 15);
  EXPECT_EQ(machine().rd8(p + 0x3E), 0);

  // A two-byte character in 15-line rows: each pair of the glyph's lines
  // ORed into one, the rest of the cell blank.
  static const std::string font = read_host(JQ_FONT16);
  const size_t at = (size_t(0xD6 - 0xA1) * 94 + size_t(0xD0 - 0xA1)) * 32;
  uint8_t left[15] = {}, right[15] = {};
  for (unsigned i = 0; i < 8; ++i) {
    left[i] = uint8_t(font[at + 4 * i] | font[at + 4 * i + 2]);
    right[i] = uint8_t(font[at + 4 * i + 1] | font[at + 4 * i + 3]);
  }
  Call(0x0007, 0x0007, 0xD6D0, 0x020A);
  ExpectCell(2, 10, left);
  ExpectCell(2, 11, right);

  // One-byte characters from the driver's own 8x14 font, a blank line
  // below; the monochrome attributes.
  const vpc::RomFont& rom = vpc::rom_font(14);
  auto glyph = [&](uint8_t ch, uint8_t attr) {
    uint8_t l[15] = {};
    for (unsigned y = 0; y < 14; ++y) l[y] = rom.glyph(ch)[y];
    if (attr == 0x70)
      for (uint8_t& b : l) b = uint8_t(~b);
    if (attr == 0x01) l[14] = 0xFF;
    if ((attr & 0x77) == 0)
      for (uint8_t& b : l) b = 0;
    return std::basic_string<uint8_t>(l, 15);
  };
  const uint8_t attrs[] = {0x07, 0x70, 0x01, 0x00, 0x88};
  for (unsigned i = 0; i < sizeof attrs; ++i) {
    SCOPED_TRACE(attrs[i]);
    Call(0x0006, attrs[i], 'A', uint16_t(0x0500 + i));
    ExpectCell(5, i, glyph('A', attrs[i]).data());
  }

  // Scrolling rows 1-2 up by one row moves the pixel rows; the row that
  // becomes free keeps what it had. The cursor inverts lines, scaled from
  // an 8-line cell.
  Call(0x000A, 0x0701, 0x0100, 0x020F);
  ExpectCell(1, 10, left);
  ExpectCell(2, 10, left);
  Call(0x000F, 0x0607, 0, 0x0500);
  for (unsigned y = 0; y < 15; ++y) {
    const uint8_t want = uint8_t(glyph('A', 0x07)[y] ^ (y >= 11 && y <= 14 ? 0xFF : 0));
    for (unsigned x = 0; x < 8; ++x) ASSERT_EQ(At(x, 75 + y), want >> (7 - x) & 1) << y;
  }
}

TEST_F(JqHercules, LinesAndSavedRectangles) {
  Call(0x0004, 0x0007, 0, 0);
  // A dotted horizontal line (pattern 55h) and a solid vertical one.
  Set(vpc::Reg::EBP, 100);
  Set(vpc::Reg::ESI, 3);
  Set(vpc::Reg::EDI, 20);
  Call(0x0016, 0x0001, 0, 0x5500);
  for (unsigned x = 0; x < 30; ++x) EXPECT_EQ(At(x, 100), x >= 3 && x <= 20 ? int(x & 1) : 0) << x;
  Set(vpc::Reg::EBP, 200);
  Set(vpc::Reg::ESI, 10);
  Set(vpc::Reg::EDI, 5);
  Call(0x0017, 0x0001, 0, 0xFF00);
  for (unsigned y = 0; y < 20; ++y) EXPECT_EQ(At(200, y), y >= 5 && y <= 10 ? 1 : 0) << y;
  // Nothing in the prompt line (below 375 lines).
  Set(vpc::Reg::EBP, 380);
  Set(vpc::Reg::ESI, 0);
  Set(vpc::Reg::EDI, 639);
  Call(0x0016, 0x0001, 0, 0xFF00);
  for (unsigned x = 0; x < 640; x += 37) EXPECT_EQ(At(x, 380), 0);
  // Save a rectangle, clear the text area, restore it.
  const uint32_t rec = 0x7000 * 16;
  machine().wr16(rec + 0, 200);
  machine().wr16(rec + 2, 4);
  machine().wr16(rec + 4, 9);
  machine().wr16(rec + 6, 8);
  Set(vpc::Reg::DS, 0x7000);
  Set(vpc::Reg::ESI, 0);
  Call(0x001C, 0, 0, 0);
  EXPECT_EQ(machine().rd8(rec + 0x10 + 2 * 2), 0x80);  // line 6: the bit of x = 200 in the byte of 200..207
  Call(0x0014, 0, 0, 0);
  EXPECT_EQ(At(200, 6), 0);
  Set(vpc::Reg::DS, 0x7000);
  Set(vpc::Reg::ESI, 0);
  Call(0x001D, 0, 0, 0);
  for (unsigned y = 4; y < 12; ++y) EXPECT_EQ(At(200, y), y >= 5 && y <= 10 ? 1 : 0) << y;
  // A record near the end of its segment: the data stops at the segment's
  // end instead of wrapping over the record.
  const uint32_t top = 0x7000 * 16 + 0xFFE0;
  machine().wr16(top + 0, 0);
  machine().wr16(top + 2, 0);
  machine().wr16(top + 4, 640);
  machine().wr16(top + 6, 100);
  machine().wr8(0x70000, 0x5A);  // the first byte of the segment, where wrapped data would land
  Set(vpc::Reg::DS, 0x7000);
  Set(vpc::Reg::ESI, 0xFFE0);
  Call(0x001C, 0, 0, 0);
  EXPECT_EQ(machine().rd16(top + 4), 640);
  EXPECT_EQ(machine().rd16(top + 6), 100);
  EXPECT_EQ(machine().rd8(0x70000), 0x5A);
}

// Adapters that do not pass as Hercules: an MDA, whose bit 7 of 3BAh never
// changes, is no supported adapter at all; HGC.DDV named on a VGA fails its
// check, and the loader falls back to VGA.DDV after the warning.
class JqMda : public jqtest::JqFixture {};

TEST_F(JqMda, IsNoHercules) {
  options().video = vpc::VideoAdapter::Mda;
  pc();
  const Far before = machine().vector(0x10);
  auto r = jq();
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(exit_code(), 255);
  EXPECT_EQ(out(), "\r\nSorry, Unsupport video adapter\r\n");
  EXPECT_EQ(machine().vector(0x10), before);
}

class JqHgcOnVga : public jqtest::DriverCalls {};

TEST_F(JqHgcOnVga, FallsBackToVga) {
  options().ext_kb = 0;
  keys("{wait 2s} ");  // after the warning: keys waiting before it are discarded
  put("JQ/MOLA.INI", "[VIDEO]\r\nVIDEODRV=HGC.DDV\r\n");
  Install();
  EXPECT_NE(out().find("\nVideo driver \"HGC.DDV\" is invalid, please run JQSET.EXE.\n"), std::string::npos) << out();
  FindDriver();
  EXPECT_EQ(DriverText(23), "Quilvane KDS VGA driver");
  EXPECT_EQ(machine().rd8(uint32_t(KernelSeg()) * 16 + jq::kcfg::kDisplayKind), 0);
}

// VGA.DDV named for a Hercules adapter fails; after the warning the
// built-in HGC.DDV is loaded.
TEST_F(JqHgcOnVga, VgaNamedOnHerculesFallsBackToHgc) {
  options().ext_kb = 0;
  options().video = vpc::VideoAdapter::Hercules;
  keys("{wait 2s} ");
  put("JQ/MOLA.INI", "[VIDEO]\r\nVIDEODRV=VGA.DDV\r\n");
  Install();
  EXPECT_NE(out().find("\nVideo driver \"VGA.DDV\" is invalid, please run JQSET.EXE.\n"), std::string::npos) << out();
  FindDriver();
  EXPECT_EQ(DriverText(23), "Quilvane KDS HGC driver");
  EXPECT_EQ(machine().rd8(uint32_t(KernelSeg()) * 16 + jq::kcfg::kDisplayKind), 2);
}

// On an EGA (no VGA BIOS) VGA.DDV refuses the adapter and the loader
// takes EGA.DDV without a warning, as the default name was not configured.
class JqEgaAdapter : public jqtest::DriverCalls {};

TEST_F(JqEgaAdapter, GetsEgaDdv) {
  options().ext_kb = 0;
  options().video = vpc::VideoAdapter::Ega;
  Install();
  EXPECT_EQ(out().find("Press any key"), std::string::npos) << out();
  FindDriver();
  EXPECT_EQ(DriverText(23), "Quilvane KDS EGA driver");
  EXPECT_EQ(machine().rd8(uint32_t(KernelSeg()) * 16 + jq::kcfg::kDisplayKind), 1);
}

}  // namespace
