// VGA.DDV and EGA.DDV: functions 16h-1Dh (lines, the pointer bitmap, the
// frames of the 3-D prompt style and saved rectangles) drawn in the planar modes through ddvdraw.cpp. Pixel
// line y lies at the display start + y * bytes per line in the 64 KB
// planes, which also follows the hardware scroll and the layout for direct
// video.
#include "ddv.h"

namespace ddv {

Format PixelFormat() { return Format::kPlanar; }

rt::FarPtr LineByte(uint16_t y, uint16_t x) {
  return rt::FarPtr(0xA000, uint16_t(ddv_params.display_start + uint32_t(y) * ddv_params.line_bytes + x));
}

}  // namespace ddv

extern "C" {
extern uint8_t vga_prompt_style, vga_highlight, vga_shadow;
}

extern "C" void VgaDrawCall(rt::Frame* f, const void*) {
  using namespace ddv;
  switch (f->al) {
    case 0x16: HLine(f->bp, f->si, f->di, f->bl, f->bh, f->dh, f->dl); break;
    case 0x17: VLine(f->bp, f->si, f->di, f->bl, f->bh, f->dh, f->dl); break;
    case 0x18: Pointer(rt::FarPtr(f->ds, f->si), f->bh); break;
    case 0x1B:
      if (vga_prompt_style) MarkFrames(f->bh, f->cx, f->dx, vga_highlight, vga_shadow);
      break;
    case 0x1C: SaveRestore(rt::FarPtr(f->ds, f->si), true); break;
    case 0x1D: SaveRestore(rt::FarPtr(f->ds, f->si), false); break;
    default: break;
  }
}
