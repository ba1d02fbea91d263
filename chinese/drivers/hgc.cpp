// HGC.DDV: the Chinese screen on a Hercules monochrome graphics adapter.
// 640 pixels across in the adapter's graphics mode (recorded as mode 8),
// four interleaved banks of 2000h bytes per page; text mode 7 is emulated
// in the page at B800h while programs write their text at B000h, mode 6 in
// the page at B000h. The one-byte characters come from the driver's own
// font; attributes follow the monochrome rules.
#include "ddv.h"

namespace vpc::romfont {
extern const uint8_t font8x14[256 * 14];
extern const uint8_t font8x16[256 * 16];
}  // namespace vpc::romfont

namespace ddv {

jq::ModeRecord records[] = {
    {0x0B, 8, 0x00, 640, 390, 80, 80, 24, 15, 15, 15},
    {0x0C, 8, 0x00, 640, 396, 80, 80, 20, 16, 18, 18},
};
const uint8_t kRecords = 2;
uint16_t bios_modes[] = {7, 6};
uint8_t chosen[] = {0x0B, 0x0C};
const uint8_t kBiosModes = 2;
const bool kB000Window = false;
const bool kMarks = false;
Format PixelFormat() { return Format::kMono; }

namespace {

// Ports of the adapter.
constexpr uint16_t kIndex = 0x3B4, kData = 0x3B5, kModeControl = 0x3B8, kConfig = 0x3BF;
constexpr uint8_t kModeGraphics = 0x02, kModeScreenOn = 0x08, kModePage1 = 0x80;
constexpr uint8_t kConfigGraphics = 0x01, kConfigPage1 = 0x02;
// The 6845 for 640 pixels in 4-line character rows.
constexpr uint8_t kCrtc[12] = {0x36, 0x28, 0x2C, 0x08, 0x69, 0x02, 0x63, 0x63, 0x02, 0x03, 0x00, 0x00};

uint16_t page_offset = 0;  // 8000h: the page at B800h

void Out(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

}  // namespace

bool AdapterInit() {
  rt::Regs r = NewRegs();
  r.ax = 0x1A00;
  Bios10(r);
  if (r.al == 0x1A) return false;  // a VGA
  r = NewRegs();
  r.ah = 0x12;
  r.bl = 0x10;
  Bios10(r);
  if (r.bl != 0x10) return false;  // an EGA
  return MemoryAt(0xB000);  // the adapter's memory
}

uint16_t ShadowCells() { return 2000; }

bool SetGraphicsMode(const jq::ModeRecord&, uint16_t bios_mode, bool keep, bool direct_video) {
  Out(kConfig, kConfigGraphics | kConfigPage1);
  Out(kModeControl, kModeGraphics);
  asm volatile("cli");
  for (uint8_t i = 0; i < 12; ++i) {
    Out(kIndex, i);
    Out(kData, kCrtc[i]);
  }
  asm volatile("sti");
  const bool text7 = bios_mode == 7;
  page_offset = text7 ? 0x8000 : 0;
  if (!keep)
    for (uint16_t s = 0xB000; s < 0xC000; s = uint16_t(s + 0x800))
      for (uint16_t i = 0; i < 0x8000; i = uint16_t(i + 2)) rt::far_write16(rt::FarPtr(s, i), 0);
  const uint8_t mode = uint8_t(kModeGraphics | kModeScreenOn | (text7 ? kModePage1 : 0));
  Out(kModeControl, mode);
  rt::far_write8(rt::FarPtr(0x40, 0x65), 0x8A);
  jq::DisplayParams& p = ddv_params;
  p.text_seg = text7 ? 0xB000 : 0xB800;
  p.gfx_seg = 0xB000;
  p.display_start = page_offset;
  p.text_pages = text7 ? 8 : 1;
  p.direct_video = text7 && direct_video ? 1 : 0;
  const uint8_t h = text7 ? 14 : 16;
  ddv_rom_font[0] = uint16_t(uintptr_t(h == 14 ? vpc::romfont::font8x14 : vpc::romfont::font8x16));
  ddv_rom_font[1] = rt::data_seg();
  return true;
}

rt::FarPtr LineByte(uint16_t y, uint16_t x) {
  return rt::FarPtr(0xB000, uint16_t(page_offset + (y & 3) * 0x2000 + (y >> 2) * 80 + x));
}

void CellColours(uint8_t attr, uint16_t* lines, uint8_t n, uint8_t& fg, uint8_t& bg) {
  fg = 1;
  bg = 0;
  if ((attr & 0x77) == 0) {
    for (uint8_t i = 0; i < n; ++i) lines[i] = 0;
  } else if (attr == 0x70) {
    for (uint8_t i = 0; i < n; ++i) lines[i] = uint16_t(~lines[i]);
  } else if (attr == 0x01) {
    lines[n - 1] = 0xFFFF;
  }
}

rt::FarPtr AsciiGlyph(uint8_t ch, uint8_t& height) {
  height = current && current->font_height >= 16 ? 16 : 14;
  const uint8_t* font = height == 16 ? vpc::romfont::font8x16 : vpc::romfont::font8x14;
  return rt::far_of(font + ch * height);
}

void HwScroll() {}
void SetStart(uint8_t) {}
bool HasHwScroll() { return false; }
void PromptShow(bool) {}

}  // namespace ddv
