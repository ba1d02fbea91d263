// The generic SVGA and VESA display driver: the planar VGA layouts of
// VGA.DDV and more, and 256-colour layouts up to 1024x768 in VESA modes
// through a banked window. At initialisation each VESA mode 100h-105h is
// set once: the chip's own number for it (from the BIOS data area) joins
// the BIOS-mode list and replaces the VESA number in the records, so that
// later mode sets are INT 10h AH=00h; a mode that fails is dropped.
// The two 1024x768 layouts of 80x25 characters in 29-line rows (ids 10h
// and 16h) use 12-pixel cells with glyphs from the 24-dot font driver
// (ddvcore.cpp) and are usable only when one was loaded. Function 1Ah
// copies a block of the screen in the 256-colour modes (ddvdraw.cpp).
#include "ddv.h"

namespace ddv {

// Records: VGA.DDV's six, then the further planar, 256-colour and VESA ones.
jq::ModeRecord records[] = {
    {0x00, 0x0E, 0x82, 640, 200, 80, 80, 24, 8, 8, 0},
    {0x01, 0x0F, 0x80, 640, 350, 80, 80, 24, 14, 14, 0},
    {0x02, 0x10, 0x82, 640, 350, 80, 80, 24, 14, 14, 0},
    {0x20, 0x10, 0x82, 640, 350, 80, 80, 17, 16, 18, 26},
    {0x05, 0x11, 0x80, 640, 480, 80, 80, 24, 16, 18, 30},
    {0x06, 0x12, 0x82, 640, 480, 80, 80, 24, 16, 18, 30},
    {0x04, 0x11, 0x80, 640, 480, 80, 80, 29, 16, 16, 0},
    {0x07, 0x12, 0x82, 640, 480, 80, 80, 27, 16, 16, 32},
    {0x08, 0x12, 0x82, 640, 480, 80, 80, 42, 8, 11, 7},
    {0x09, 0x12, 0x82, 640, 480, 80, 80, 49, 8, 9, 30},
    {0x0A, 0x12, 0x82, 640, 480, 80, 80, 29, 16, 16, 0},
    {0x0D, 0x13, 0x03, 320, 200, 320, 40, 24, 8, 8, 0},
    {0x0E, 0x102, 0x02, 800, 600, 100, 100, 31, 16, 18, 24},
    {0x0F, 0x104, 0x02, 1024, 768, 128, 128, 47, 16, 16, 0},
    {0x10, 0x104, 0x02, 1024, 768, 128, 80, 24, 24, 29, 43},
    {0x11, 0x100, 0x03, 640, 400, 640, 80, 24, 16, 16, 0},
    {0x12, 0x101, 0x03, 640, 480, 640, 80, 24, 16, 18, 30},
    {0x13, 0x101, 0x03, 640, 480, 640, 80, 29, 16, 16, 0},
    {0x14, 0x103, 0x03, 800, 600, 800, 100, 31, 16, 18, 24},
    {0x15, 0x105, 0x03, 1024, 768, 1024, 128, 47, 16, 16, 0},
    {0x16, 0x105, 0x03, 1024, 768, 1024, 80, 24, 24, 29, 43},
};
const uint8_t kRecords = 21;
// The six entries from kNative on take the chip's numbers of 100h-105h.
constexpr uint8_t kNative = 10, kVesa = 16;
uint16_t bios_modes[] = {0x02, 0x03, 0x06, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x6A,
                         0, 0, 0, 0, 0, 0,
                         0x100, 0x101, 0x102, 0x103, 0x104, 0x105};
uint8_t chosen[] = {0x06, 0x06, 0x06, 0x00, 0x01, 0x02, 0x04, 0x06, 0x0D, 0x0E,
                    0x11, 0x12, 0x0E, 0x14, 0x0F, 0x15,
                    0x11, 0x12, 0x0E, 0x14, 0x0F, 0x15};
const uint8_t kBiosModes = 22;
const bool kB000Window = true;
const bool kMarks = true;

namespace {

uint16_t vesa_of[sizeof records / sizeof records[0]];  // each record's VESA mode, 0: none
uint32_t fonts[3];                                   // 8x8, 8x14, 8x16
uint16_t bank = 0xFFFF;                               // the 64 KB bank the window shows
bool banked = false;
bool aliasing = false;  // the E980h layout of direct video is in use

uint8_t In(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void Out(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

bool SequencerReadsAS() {
  Out(0x3C4, 0x11);
  const uint8_t a = In(0x3C5);
  Out(0x3C4, 0x12);
  return a == 'A' && In(0x3C5) == 'S';
}

uint32_t RomFont(uint8_t bh) {
  rt::Regs r = NewRegs();
  r.ax = 0x1130;
  r.bh = bh;
  Bios10(r);
  return uint32_t(r.es) << 16 | r.bp;
}

void SelectBank(uint16_t b) {
  if (b == bank) return;
  bank = b;
  for (uint16_t w = 0; w < 2; ++w) {
    rt::Regs r = NewRegs();
    r.ax = 0x4F05;
    r.bx = w;
    r.dx = uint16_t(b << ddv_bank_shift);
    Bios10(r);
  }
}

}  // namespace

bool AdapterInit() {
  rt::Regs r = NewRegs();
  r.ax = 0x1A00;
  Bios10(r);
  if (r.al != 0x1A) return false;
  const bool as = SequencerReadsAS();
  fonts[0] = RomFont(3);
  fonts[1] = as ? 0 : RomFont(2);
  fonts[2] = RomFont(6);
  if (as) chosen[4] = chosen[5] = 0;  // BIOS modes 0Fh and 10h
  for (uint8_t i = 0; i < kRecords; ++i) vesa_of[i] = records[i].mode >= 0x100 ? records[i].mode : 0;
  bool any = false;
  for (uint8_t k = 0; k < 6; ++k) {
    const uint16_t vesa = uint16_t(0x100 + k);
    r = NewRegs();
    r.ax = 0x4F02;
    r.bx = vesa;
    Bios10(r);
    const bool ok = r.ax == 0x004F;
    const uint8_t native = rt::far_read8(rt::FarPtr(0x40, 0x49));
    for (uint8_t i = kNative; i < kNative + 6; ++i)
      if (i == kNative + k) bios_modes[i] = ok ? native : 0;
    if (!ok) bios_modes[kVesa + k] = 0;
    for (uint8_t i = 0; i < kRecords; ++i)
      if (vesa_of[i] == vesa) records[i].mode = ok ? native : 0;
    any |= ok;
  }
  // The 24-line layouts draw every glyph from the 24-dot font driver.
  if (!handed.glyph24)
    for (jq::ModeRecord& rec : records)
      if (rec.font_height == 24) rec.mode = 0;
  r = NewRegs();
  r.ax = 0x0003;
  Bios10(r);
  return any;
}

uint16_t ShadowCells() { return handed.hires == 0x18 ? 6144 : 2400; }

Format PixelFormat() { return (current->flags & 0x7F) == 3 ? Format::kChunky : Format::kPlanar; }

bool SetGraphicsMode(const jq::ModeRecord& rec, uint16_t bios_mode, bool keep, bool direct_video) {
  if (handed.hires != 0x18 && rec.rows_minus1 + 1 > 30) return false;
  const uint8_t i = uint8_t(&rec - records);
  rt::Regs r = NewRegs();
  if (bios_mode == 2 || bios_mode == 3) {
    r.ax = bios_mode;
    Bios10(r);
    MapSecondWindow();
    r = NewRegs();
  }
  r.ax = uint16_t((rec.mode & 0x7F) | (keep ? 0x80 : 0));
  Bios10(r);
  banked = vesa_of[i] != 0;
  if (banked) {
    // A BIOS may report a number for a VESA mode that its own AH=00h does
    // not take (the screen would stay as it was): when the VESA BIOS then
    // names another mode, the VESA mode is set through AX=4F02h.
    r = NewRegs();
    r.ax = 0x4F03;
    Bios10(r);
    const uint16_t now = uint16_t(r.bx & 0x1FF);
    if (r.ax == 0x004F && now != vesa_of[i] && now != rec.mode) {
      r = NewRegs();
      r.ax = 0x4F02;
      r.bx = uint16_t(vesa_of[i] | (keep ? 0x8000 : 0));
      Bios10(r);
    }
  }
  jq::DisplayParams& p = ddv_params;
  bank = 0xFFFF;
  p.bank1[0] = p.bank2[0] = uint16_t(uintptr_t(banked ? &ddv_bank : &ddv_bank_stub));
  if (banked) {
    // The window granularity (at most 64 KB) gives the shift from 64 KB
    // banks to window positions.
    static uint8_t info[256];
    r = NewRegs();
    r.ax = 0x4F01;
    r.cx = vesa_of[i];
    r.es = rt::data_seg();
    r.di = uint16_t(uintptr_t(info));
    Bios10(r);
    uint16_t gran = uint16_t(info[4] | info[5] << 8);
    if (r.ax != 0x004F || gran == 0 || gran > 64) gran = 64;
    ddv_bank_shift = 0;
    while (uint16_t(gran << ddv_bank_shift) < 64) ++ddv_bank_shift;
  }
  p.text_seg = 0xB800;
  p.gfx_seg = 0xA000;
  p.display_start = 0;
  // Direct video when RAM answers at B800h in a text mode: 8 pages.
  bool ram = false;
  if (bios_mode == 2 || bios_mode == 3) {
    const rt::FarPtr t(0xB800, 0);
    const uint8_t v = rt::far_read8(t);
    rt::far_write8(t, uint8_t(v ^ 0x88));
    ram = rt::far_read8(t) == uint8_t(v ^ 0x88);
    rt::far_write8(t, v);
  }
  p.text_pages = 1;
  p.direct_video = 0;
  aliasing = false;
  if (direct_video && ram) {
    // 8 pages, unless B900h:0000 shows at B800h:0000 (4 KB only).
    const rt::FarPtr a(0xB800, 0), b(0xB900, 0);
    const uint8_t va = rt::far_read8(a), vb = rt::far_read8(b);
    rt::far_write8(b, uint8_t(vb ^ 0x55));
    p.text_pages = rt::far_read8(a) == va ? 8 : 1;
    rt::far_write8(b, vb);
    p.direct_video = 1;
  } else if (direct_video && (bios_mode == 2 || bios_mode == 3) && (rec.flags & 0x80)) {
    // No RAM at B800h: with the 128 KB memory map, B800h:0000 is plane
    // offset 8000h. Shown from E980h to the end of the planes and on from
    // 0 (line compare 71), the lines never show what programs write there.
    Out(0x3CE, 0x06);
    Out(0x3CF, 0x01);
    const rt::FarPtr t(0xB800, 0), plane(0xA000, 0x8000);
    const uint8_t v = rt::far_read8(plane);
    rt::far_write8(t, uint8_t(v ^ 0x55));
    const bool alias = rt::far_read8(plane) == uint8_t(v ^ 0x55);
    rt::far_write8(t, v);
    if (!alias) {
      Out(0x3CF, 0x05);  // the 64 KB map back
    } else {
      p.display_start = 0xE980;
      SetStart(1);
      Out(0x3D4, 0x18);
      Out(0x3D5, 71);
      Out(0x3D4, 0x07);
      Out(0x3D5, uint8_t(In(0x3D5) & 0xEF));
      Out(0x3D4, 0x09);
      Out(0x3D5, uint8_t(In(0x3D5) & 0xBF));
      p.text_pages = 6;
      p.direct_video = 1;
      aliasing = true;
    }
  }
  const uint32_t f = rec.font_height >= 16 ? fonts[2] : rec.font_height >= 14 ? (fonts[1] ? fonts[1] : fonts[2]) : fonts[0];
  ddv_rom_font[0] = uint16_t(f);
  ddv_rom_font[1] = uint16_t(f >> 16);
  return true;
}

rt::FarPtr LineByte(uint16_t y, uint16_t x) {
  const uint32_t at = uint32_t(y) * current->line_bytes + x;
  if (banked) SelectBank(uint16_t(at >> 16));
  return rt::FarPtr(0xA000, uint16_t(at + (banked ? 0 : ddv_params.display_start)));
}

void CellColours(uint8_t attr, uint16_t*, uint8_t, uint8_t& fg, uint8_t& bg) {
  fg = attr & 15;
  bg = attr >> 4;
}

rt::FarPtr AsciiGlyph(uint8_t ch, uint8_t& height) {
  const uint8_t want = current ? current->font_height : 16;
  uint32_t f = fonts[2];
  height = 16;
  if (want < 14) f = fonts[0], height = 8;
  else if (want < 16 && fonts[1]) f = fonts[1], height = 14;
  return rt::FarPtr(uint16_t(f >> 16), uint16_t(uint16_t(f) + ch * height));
}

// The text area scrolls by copying, as in VGA.DDV; the display start and
// the prompt line's switch work in the planar records.
void HwScroll() { ScrollTextUp(); }

bool HasHwScroll() { return current && (current->flags & 0x80) && !aliasing; }

void SetStart(uint8_t bh) {
  if (!bh) ddv_params.display_start = 0;
  const uint16_t start = uint16_t(ddv_params.display_start);
  Out(0x3D4, 0x0C);
  Out(0x3D5, uint8_t(start >> 8));
  Out(0x3D4, 0x0D);
  Out(0x3D5, uint8_t(start));
}

namespace {
// The start of the next vertical retrace (bounded, should none come).
void WaitRetrace() {
  for (uint16_t i = 0; i < 0xFFFF && (In(0x3DA) & 8); ++i) {
  }
  for (uint16_t i = 0; i < 0xFFFF && !(In(0x3DA) & 8); ++i) {
  }
}
}  // namespace

// The vertical display end: the whole height, or the text area only.
void PromptShow(bool on) {
  if (!HasHwScroll()) return;
  const uint16_t last = uint16_t((on ? ddv_params.height : ddv_params.text_height) - 1);
  WaitRetrace();
  Out(0x3D4, 0x12);
  Out(0x3D5, uint8_t(last));
  Out(0x3D4, 0x07);
  uint8_t v = uint8_t(In(0x3D5) & 0xBD);
  if (last & 0x100) v |= 0x02;
  if (last & 0x200) v |= 0x40;
  Out(0x3D5, v);
  WaitRetrace();
}

}  // namespace ddv
