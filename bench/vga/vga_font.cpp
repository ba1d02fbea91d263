// The ROM fonts, generated at build time by tools/fontgen.
#include <stdexcept>
#include <string>

#include "vpc/vga.h"

namespace vpc {

namespace romfont {
extern const uint8_t font8x8[256 * 8];
extern const uint8_t font8x14[256 * 14];
extern const uint8_t font8x16[256 * 16];
}  // namespace romfont

const RomFont& rom_font(unsigned height) {
  static const RomFont f8{8, romfont::font8x8}, f14{14, romfont::font8x14}, f16{16, romfont::font8x16};
  switch (height) {
    case 8: return f8;
    case 14: return f14;
    case 16: return f16;
    default: throw std::invalid_argument("no ROM font of height " + std::to_string(height));
  }
}

}  // namespace vpc
