// The other adapters of the virtual PC's video (EGA, Hercules, MDA), the
// VESA BIOS with its banked window (256 and 16 colours), and the video ROM's text.
#include <gtest/gtest.h>

#include "vpc/bios.h"
#include "vpc/machine.h"
#include "vpc/vga.h"

namespace vpc {
namespace {

struct Adapter : ::testing::Test {
  Machine m;
  Bios bios{m};
  // INT 10h from the host with AX, BX, CX (and ES:DI for buffers).
  void int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t es = 0, uint16_t di = 0) {
    m.set(Reg::EAX, ax);
    m.set(Reg::EBX, bx);
    m.set(Reg::ECX, cx);
    m.set(Reg::EDX, 0);
    m.set(Reg::ES, es);
    m.set(Reg::EDI, di);
    m.set(Reg::SS, 0x9000);
    m.set(Reg::ESP, 0xFFF0);
    ASSERT_EQ(m.call_int(0x10), Stop::Returned) << m.fault_report();
  }
  // Whether bit 7 of 3BAh is seen both set and clear over a few frames.
  bool Bit7Changes() {
    bool set = false, clear = false;
    for (int i = 0; i < 20000 && !(set && clear); ++i) {
      (m.io_read(0x3BA, 1) & 0x80 ? set : clear) = true;
      m.charge_ns(10'000);
    }
    return set && clear;
  }
};

TEST_F(Adapter, EgaAndMonochromeBiosesLackTheVgaFunctions) {
  struct Case {
    VideoAdapter a;
    bool answers_12h;
    uint8_t mode;
  } cases[] = {{VideoAdapter::Ega, true, 3}, {VideoAdapter::Hercules, false, 7}, {VideoAdapter::Mda, false, 7}};
  for (const Case& c : cases) {
    Machine mm;
    Bios b{mm};
    Vga v{mm, c.a};
    mm.set(Reg::EAX, 0x1A00);
    mm.set(Reg::SS, 0x9000);
    mm.set(Reg::ESP, 0xFFF0);
    ASSERT_EQ(mm.call_int(0x10), Stop::Returned);
    EXPECT_EQ(mm.ax(), 0x1A00);  // AH=1Ah not answered
    mm.set(Reg::EAX, 0x1200);
    mm.set(Reg::EBX, 0x0010);
    ASSERT_EQ(mm.call_int(0x10), Stop::Returned);
    EXPECT_EQ(mm.bx() != 0x0010, c.answers_12h);
    EXPECT_EQ(v.mode(), c.mode);
  }
}

TEST_F(Adapter, HerculesGraphicsMemoryAndRetrace) {
  Vga v{m, VideoAdapter::Hercules};
  EXPECT_TRUE(Bit7Changes());
  // Text mode 7 at B0000h until 3B8h selects graphics.
  m.wr8(0xB0000, 'A');
  EXPECT_EQ(v.text_char(0, 0), 'A');
  m.io_write(0x3BF, 1, 0x03);
  m.io_write(0x3B8, 1, 0x8A);
  m.io_write(0x3B4, 1, 0x01);
  m.io_write(0x3B5, 1, 0x28);  // 40 character clocks: 80 bytes a line
  m.wr8(0xB8000 + 0x2000 + 80 + 1, 0x81);  // line 5 (bank 1, row 1), byte 1, of the page at B8000h
  EXPECT_EQ(v.hercules_pixel(8, 5), 1);
  EXPECT_EQ(v.hercules_pixel(9, 5), 0);
  EXPECT_EQ(v.hercules_pixel(15, 5), 1);
  EXPECT_EQ(m.rd8(0xB8000 + 0x2000 + 80 + 1), 0x81);
  EXPECT_EQ(v.hercules_mode(), 0x8A);
  EXPECT_EQ(v.hercules_config(), 0x03);
}

TEST_F(Adapter, MdaBit7NeverChanges) {
  Vga v{m, VideoAdapter::Mda};
  EXPECT_FALSE(Bit7Changes());
}

TEST_F(Adapter, VesaModesThroughTheBankedWindow) {
  Vga v{m};
  v.enable_vesa({0x101, 0x105}, 4);
  int10(0x4F00, 0, 0, 0x7000, 0);
  EXPECT_EQ(m.ax(), 0x004F);
  EXPECT_EQ(m.rd32(0x70000), 0x41534556u);  // "VESA"
  const uint32_t list = uint32_t(m.rd16(0x70010)) * 16 + m.rd16(0x7000E);
  EXPECT_EQ(m.rd16(list), 0x101);
  EXPECT_EQ(m.rd16(list + 2), 0x105);
  EXPECT_EQ(m.rd16(list + 4), 0xFFFF);
  int10(0x4F01, 0, 0x105, 0x7000, 0);
  EXPECT_EQ(m.ax(), 0x004F);
  EXPECT_EQ(m.rd16(0x70004), 4);     // granularity in KB
  EXPECT_EQ(m.rd16(0x70010), 1024);  // bytes a line
  EXPECT_EQ(m.rd8(0x70019), 8);
  int10(0x4F01, 0, 0x103, 0x7000, 0);
  EXPECT_EQ(m.ax(), 0x014F);  // not offered
  int10(0x4F02, 0x103);
  EXPECT_EQ(m.ax(), 0x014F);
  int10(0x4F02, 0x105);
  EXPECT_EQ(m.ax(), 0x004F);
  EXPECT_EQ(v.vesa_mode(), 0x105);
  EXPECT_EQ(m.rd8(0x449), 0x61);
  // Window position 16 (of 4 KB): linear 64 KB on.
  m.set(Reg::EDX, 16);
  m.set(Reg::EAX, 0x4F05);
  m.set(Reg::EBX, 0);
  ASSERT_EQ(m.call_int(0x10), Stop::Returned);
  m.wr8(0xA0000 + 5, 0x2A);
  EXPECT_EQ(v.vesa_pixel(5, 64), 0x2A);  // 65536 + 5 = line 64, x 5
  EXPECT_EQ(v.video_memory()[65536 + 5], 0x2A);
  // The chip's own number sets the mode again through AH=00h; a VGA mode leaves VESA.
  int10(0x0003);
  EXPECT_EQ(v.vesa_mode(), 0);
  int10(0x0061);
  EXPECT_EQ(v.vesa_mode(), 0x105);
}

// The 16-colour modes: four planes behind the same banked window, written
// and read through the graphics controller as in mode 12h.
TEST_F(Adapter, PlanarVesaModesThroughTheBankedWindow) {
  Vga v{m};
  v.enable_vesa({0x102, 0x104}, 4);
  int10(0x4F01, 0, 0x104, 0x7000, 0);
  EXPECT_EQ(m.ax(), 0x004F);
  EXPECT_EQ(m.rd16(0x70010), 128);  // bytes a line in each plane
  EXPECT_EQ(m.rd8(0x70018), 4);     // planes
  EXPECT_EQ(m.rd8(0x70019), 4);     // bits a pixel
  EXPECT_EQ(m.rd8(0x7001B), 3);     // planar memory model
  int10(0x4F02, 0x104);
  ASSERT_EQ(m.ax(), 0x004F);
  EXPECT_EQ(m.rd8(0x449), 0x60);
  auto window = [&](uint16_t pos) {
    m.set(Reg::EDX, pos);
    m.set(Reg::EAX, 0x4F05);
    m.set(Reg::EBX, 0);
    ASSERT_EQ(m.call_int(0x10), Stop::Returned);
  };
  auto gc = [&](uint8_t i, uint8_t val) {
    m.io_write(0x3CE, 1, i);
    m.io_write(0x3CF, 1, val);
  };
  window(16);  // 64 KB into each plane: line 512
  m.io_write(0x3C4, 1, 2);
  m.io_write(0x3C5, 1, 0x05);  // planes 0 and 2
  m.wr8(0xA0000, 0x80);
  m.io_write(0x3C5, 1, 0x0F);
  EXPECT_EQ(v.vesa_pixel(0, 512), 5);
  EXPECT_EQ(v.vesa_pixel(1, 512), 0);
  // Write mode 2 with a bit mask: the latches keep the other pixels.
  gc(5, 0x02);
  gc(8, 0x01);
  (void)m.rd8(0xA0000);
  m.wr8(0xA0000, 0x0A);
  EXPECT_EQ(v.vesa_pixel(0, 512), 5);
  EXPECT_EQ(v.vesa_pixel(7, 512), 0x0A);
  gc(8, 0xFF);
  // Read map select 2, then a latch copy (write mode 1) to line 0 in window 0.
  gc(5, 0x00);
  gc(4, 2);
  EXPECT_EQ(m.rd8(0xA0000), 0x80);
  gc(4, 0);
  gc(5, 0x01);
  window(0);
  m.wr8(0xA0000, 0xFF);
  gc(5, 0x00);
  EXPECT_EQ(v.vesa_pixel(0, 0), 5);
  EXPECT_EQ(v.vesa_pixel(7, 0), 0x0A);
  EXPECT_EQ(v.vesa_pixel(1024, 0), -1);
  // 800x600: 100 bytes a line, the whole screen inside the first 64 KB.
  int10(0x005E);
  EXPECT_EQ(v.vesa_mode(), 0x102);
  m.wr8(0xA0000 + 599 * 100 + 99, 0x01);
  EXPECT_EQ(v.vesa_pixel(799, 599), 15);
  EXPECT_EQ(v.vesa_pixel(798, 599), 0);
}

TEST_F(Adapter, VideoRomText) {
  Vga v{m};
  v.set_rom_text("Some Vendor VGA", 0x40);
  EXPECT_EQ(m.rd16(0xC0000), 0xAA55);
  EXPECT_EQ(m.rd8(0xC0040), 'S');
  EXPECT_EQ(m.rd8(0xC0040 + 14), 'A');
}

}  // namespace
}  // namespace vpc
