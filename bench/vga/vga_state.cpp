// The VGA register model: sequencer, graphics controller with its four
// latches, CRT controller, attribute controller, DAC and the memory window,
// and the picture the registers and planes make.
#include <algorithm>
#include <stdexcept>

#include "vpc/vga.h"

namespace vpc {

namespace {

// Models a VGA whose port writes fill register arrays, masked by these tables, which the memory,
// timing and picture code decodes on use. A CPU access is mapped to a window offset, then to
// planes, then goes through the latches: a read loads all four and a later write merges them, so
// the order of reads and writes matters. The picture is computed on demand from registers and
// planes, with one geometry helper shared by the pixel, text and render code. Attribute and DAC
// ports carry state from one access to the next.
constexpr uint8_t kSeqMask[5] = {0x03, 0x3D, 0x0F, 0x3F, 0x0E};
constexpr uint8_t kGcMask[9] = {0x0F, 0x0F, 0x0F, 0x1F, 0x03, 0x7B, 0x0F, 0x0F, 0xFF};
constexpr uint8_t kAttrMask[21] = {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
                                   0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0xEF, 0xFF, 0x3F, 0x0F, 0x0F};

// Bits pushed out on the right return on the left: 0x81 rotated by 1 gives 0xC0.
uint8_t ror8(uint8_t v, unsigned n) {
  n &= 7;
  return n ? uint8_t(v >> n | v << (8 - n)) : v;
}

// Offset in plane 2 of each of the eight character maps.
constexpr uint32_t kFontMap[8] = {0x0000, 0x4000, 0x8000, 0xC000, 0x2000, 0x6000, 0xA000, 0xE000};

}  // namespace

// Starts with all four planes writable and a bit mask that passes all data bits. Bit 5 of the
// attribute index is set because render otherwise paints only the overscan colour.
VgaState::VgaState() {
  seq[2] = 0x0F;
  gc[8] = 0xFF;
  attr_index = 0x20;
}

// ---- memory ----

// Linear address to offset in the window the memory map select opens.
bool VgaState::decode(uint32_t linear, uint32_t& offset) const {
  // The offset is set only when the result is true; for other addresses reads give 0xFF and writes
  // are dropped. The first window spans 128K, so 0xB8002 becomes 0x18002 there, which the callers
  // wrap to 0x8002 within a 64K plane.
  switch ((gc[6] >> 2) & 3) {
    case 0:
      if (linear < 0xA0000 || linear >= 0xC0000) return false;
      offset = linear - 0xA0000;
      return true;
    case 1:
      if (linear < 0xA0000 || linear >= 0xB0000) return false;
      offset = linear - 0xA0000;
      return true;
    case 2:
      if (linear < 0xB0000 || linear >= 0xB8000) return false;
      offset = linear - 0xB0000;
      return true;
    default:
      if (linear < 0xB8000 || linear >= 0xC0000) return false;
      offset = linear - 0xB8000;
      return true;
  }
}

uint8_t VgaState::mem_read(uint32_t linear) {
  uint32_t a;
  if (!decode(linear, a)) return 0xFF;
  unsigned plane;
  uint32_t off;
  if (seq[4] & 0x08) {         // chain 4: address bits 0-1 pick the plane
    plane = a & 3;
    // The low bits are cleared, not shifted out, so offset 5 reads plane 1 at 4. In doubleword
    // mode pixel finds the same byte for x = 5, since 5 / 4 << 2 is also 4.
    off = a & ~3u;
  } else if (gc[5] & 0x10) {   // odd/even: address bit 0 picks plane 0/1 or 2/3
    plane = (gc[4] & 2) | (a & 1);
    off = a & ~1u;
  } else {
    plane = gc[4] & 3;
    off = a;
  }
  return read_planes(off & 0xFFFF, plane);
}

uint8_t VgaState::read_planes(uint32_t off, unsigned plane_for_mode0) {
  return read_bytes({&planes[0][off], &planes[1][off], &planes[2][off], &planes[3][off]}, plane_for_mode0);
}

// Loads all four latches even though one byte is returned, because write_bytes takes the unmasked
// bits from them.
uint8_t VgaState::read_bytes(const PlaneBytes& at, unsigned plane_for_mode0) {
  for (unsigned p = 0; p < 4; ++p) latch[p] = *at[p];
  if (!(gc[5] & 0x08)) return latch[plane_for_mode0];
  // Read mode 1: a bit is 1 where every plane the colour don't care
  // register includes matches the colour compare register.
  uint8_t differ = 0;
  // Planes left out of gc[7] cannot cause a mismatch, so a value of 0 there returns 0xFF for any
  // data.
  for (unsigned p = 0; p < 4; ++p)
    if (gc[7] & (1u << p)) differ |= latch[p] ^ ((gc[2] >> p & 1) ? 0xFF : 0x00);
  return uint8_t(~differ);
}

void VgaState::mem_write(uint32_t linear, uint8_t v) {
  uint32_t a;
  if (!decode(linear, a)) return;
  uint8_t enable = seq[2] & 0x0F;
  uint32_t off;
  // Writes take odd/even from seq[4] while reads take it from gc[5], so the two directions can
  // differ. The address only narrows the plane enable: a plane switched off in seq[2] stays
  // untouched.
  if (seq[4] & 0x08) {
    enable &= uint8_t(1u << (a & 3));
    off = a & ~3u;
  } else if (!(seq[4] & 0x04)) {  // odd/even: even addresses reach planes 0 and 2, odd ones 1 and 3
    enable &= (a & 1) ? 0x0A : 0x05;
    off = a & ~1u;
  } else {
    off = a;
  }
  write_planes(off & 0xFFFF, v, enable);
}

void VgaState::write_planes(uint32_t off, uint8_t v, uint8_t enable) {
  write_bytes({&planes[0][off], &planes[1][off], &planes[2][off], &planes[3][off]}, v, enable);
}

// Builds a byte per enabled plane, combines it with that plane's latch, then takes the bits
// outside the mask from the latch. In mode 2 with v = 0x05, mask 0x80 and no function, bit 7
// becomes 1 in planes 0 and 2 and 0 in planes 1 and 3.
void VgaState::write_bytes(const PlaneBytes& at, uint8_t v, uint8_t enable) {
  const unsigned mode = gc[5] & 3;
  const unsigned func = (gc[3] >> 3) & 3;
  uint8_t mask = gc[8];
  const uint8_t rotated = ror8(v, gc[3] & 7);
  // In mode 3 the CPU byte only narrows the mask; the colour comes from gc[0].
  if (mode == 3) mask &= rotated;
  for (unsigned p = 0; p < 4; ++p) {
    if (!(enable & (1u << p))) continue;
    const uint8_t l = latch[p];
    uint8_t d;
    switch (mode) {
      case 0: d = (gc[1] >> p & 1) ? ((gc[0] >> p & 1) ? 0xFF : 0x00) : rotated; break;
      // Copies the latch as it is, skipping function and mask, so one read and one write move four
      // bytes.
      case 1: *at[p] = l; continue;
      case 2: d = (v >> p & 1) ? 0xFF : 0x00; break;
      default: d = (gc[0] >> p & 1) ? 0xFF : 0x00; break;
    }
    switch (func) {
      case 1: d &= l; break;
      case 2: d |= l; break;
      case 3: d ^= l; break;
      default: break;
    }
    *at[p] = uint8_t((d & mask) | (l & ~mask));
  }
}

// ---- ports ----

uint8_t VgaState::input_status1() {
  // Reading this port makes the next write to 0x3C0 an index, whatever came before.
  attr_data_next = false;
  uint64_t dot_hz = ((misc >> 2) & 3) == 1 ? 28'322'000 : 25'175'000;
  if (seq[1] & 0x08) dot_hz /= 2;
  const uint64_t char_w = (seq[1] & 1) ? 8 : 9;
  const uint64_t htotal = crtc[0] + 5u;
  const uint64_t hdisp = crtc[1] + 1u;
  const uint64_t vtotal = (crtc[6] | (crtc[7] & 0x01) << 8 | (crtc[7] & 0x20) << 4) + 2u;
  const uint64_t vdisp = (crtc[0x12] | (crtc[7] & 0x02) << 7 | (crtc[7] & 0x40) << 3) + 1u;
  const uint64_t vrs = crtc[0x10] | (crtc[7] & 0x04) << 6 | (crtc[7] & 0x80) << 2;
  // Only the low four bits of the end line are held, so the length is a difference modulo 16:
  // start 412 with end bits 0xE gives 2 lines. Equal bits mean 16.
  uint64_t vrlen = ((crtc[0x11] & 0x0F) - vrs) & 0x0F;
  if (vrlen == 0) vrlen = 16;
  // Timing in picoseconds so that it stays exact and the same on every run.
  const uint64_t line_ps = htotal * char_w * 1'000'000'000'000ull / dot_hz;
  const uint64_t frame_ps = line_ps * vtotal;
  const uint64_t t = (clock ? clock() : 0) * 1000ull % frame_ps;
  const uint64_t line = t / line_ps;
  const uint64_t in_line = t % line_ps;
  const bool retrace = (line + vtotal - vrs) % vtotal < vrlen;
  const bool shown = line < vdisp && in_line < hdisp * char_w * 1'000'000'000'000ull / dot_hz;
  return uint8_t((retrace ? 0x08 : 0) | (shown ? 0 : 0x01));
}

// Some reads change state: the status port resets the attribute flip-flop, and 0x3C9 steps through
// the DAC.
uint8_t VgaState::io_read(uint16_t port) {
  const uint16_t crt = crtc_base();
  if (port == crt || port == crt + 1 || port == crt + 6) {
    if (port == crt) return crtc_index;
    if (port == crt + 1) return crtc_index < crtc.size() ? crtc[crtc_index] : 0xFF;
    return input_status1();
  }
  switch (port) {
    case 0x3C0: return attr_index;
    case 0x3C1: return (attr_index & 0x1F) < attr.size() ? attr[attr_index & 0x1F] : 0;
    case 0x3C2: return 0x10;  // input status 0: switch sense high (a colour monitor)
    case 0x3C3: return 0x01;
    case 0x3C4: return seq_index;
    case 0x3C5: return seq_index < seq.size() ? seq[seq_index] : 0xFF;
    case 0x3C6: return pel_mask;
    case 0x3C7: return dac_reading ? 0x03 : 0x00;
    case 0x3C8: return dac_write_index;
    case 0x3C9: {
      uint8_t v = dac[dac_read_index][dac_component];
      // After red, green and blue the index moves on, so a run of reads walks the palette. Reads
      // and writes share the component counter, which is why setting either index clears it.
      if (++dac_component == 3) {
        dac_component = 0;
        ++dac_read_index;
      }
      return v;
    }
    case 0x3CA: return feature;
    case 0x3CC: return misc;
    case 0x3CE: return gc_index;
    case 0x3CF: return gc_index < gc.size() ? gc[gc_index] : 0xFF;
    default: return 0xFF;
  }
}

void VgaState::io_write(uint16_t port, uint8_t v) {
  const uint16_t crt = crtc_base();
  if (port == crt) {
    crtc_index = v & 0x3F;
    return;
  }
  if (port == crt + 1) {
    if (crtc_index >= crtc.size()) return;
    // Register 0x11 is outside the protected range, so the lock can always be lifted.
    if (crtc_index <= 7 && (crtc[0x11] & 0x80)) {
      // Registers 0-7 are write-protected, except the line compare bit in 7.
      if (crtc_index == 7) crtc[7] = uint8_t((crtc[7] & ~0x10) | (v & 0x10));
      return;
    }
    crtc[crtc_index] = v;
    return;
  }
  if (port == crt + 6) {
    feature = v;
    return;
  }
  switch (port) {
    case 0x3C0:
      // Index and data share this port and alternate. Bit 5 is kept with the index because render
      // tests it.
      if (!attr_data_next) {
        attr_index = v & 0x3F;
      } else if ((attr_index & 0x1F) < attr.size()) {
        attr[attr_index & 0x1F] = v & kAttrMask[attr_index & 0x1F];
      }
      attr_data_next = !attr_data_next;
      break;
    case 0x3C2: misc = v; break;
    case 0x3C4: seq_index = v & 0x07; break;
    case 0x3C5:
      // The size check also bounds the mask lookup, so the register array must not outgrow its
      // table.
      if (seq_index < seq.size()) seq[seq_index] = v & kSeqMask[seq_index];
      break;
    case 0x3C6: pel_mask = v; break;
    case 0x3C7:
      dac_read_index = v;
      dac_component = 0;
      dac_reading = true;
      break;
    case 0x3C8:
      dac_write_index = v;
      dac_component = 0;
      dac_reading = false;
      break;
    case 0x3C9:
      // Components are collected aside and stored together on the third write, so a half-written
      // colour is never visible.
      dac_pending[dac_component] = v & 0x3F;
      if (++dac_component == 3) {
        dac_component = 0;
        dac[dac_write_index++] = dac_pending;
      }
      break;
    case 0x3CE: gc_index = v & 0x0F; break;
    case 0x3CF:
      if (gc_index < gc.size()) gc[gc_index] = v & kGcMask[gc_index];
      break;
    default: break;
  }
}

// ---- the picture ----

VgaState::Display VgaState::display() const {
  Display d;
  d.graphics = attr[0x10] & 0x01;
  d.colour256 = d.graphics && (attr[0x10] & 0x40);
  // The tenfold-bit line count is spread over two registers: 0x8F with crtc[7] = 0x1F gives 0x18F
  // + 1 = 400.
  const unsigned lines = (crtc[0x12] | (crtc[7] & 0x02) << 7 | (crtc[7] & 0x40) << 3) + 1u;
  // With crtc[9] = 0x41 each row takes 2 scan lines, so 400 lines make a graphics height of 200.
  const unsigned scan = ((crtc[9] & 0x1F) + 1u) * ((crtc[9] & 0x80) ? 2u : 1u);
  d.start = uint32_t(crtc[0x0C]) << 8 | crtc[0x0D];
  d.stride = crtc[0x13] * 2u;
  // Doubleword addressing wins over byte mode, and word mode is what remains. The shift applies to
  // the character counter, after start and stride are added.
  d.shift = (crtc[0x14] & 0x40) ? 2 : (crtc[0x17] & 0x40) ? 0 : 1;
  d.cols = crtc[1] + 1u;
  if (d.graphics) {
    d.width = d.cols * (d.colour256 ? 4 : 8);
    d.height = lines / scan;
  } else {
    d.char_width = (seq[1] & 1) ? 8 : 9;
    d.char_height = (crtc[9] & 0x1F) + 1u;
    d.rows = lines / scan;
    d.width = d.cols * d.char_width;
    d.height = d.rows * d.char_height;
  }
  return d;
}

uint8_t VgaState::text_char(unsigned row, unsigned col) const {
  Display d = display();
  return planes[0][((d.start + row * d.stride + col) << d.shift) & 0xFFFF];
}

uint8_t VgaState::text_attr(unsigned row, unsigned col) const {
  Display d = display();
  return planes[1][((d.start + row * d.stride + col) << d.shift) & 0xFFFF];
}

int VgaState::pixel(unsigned x, unsigned y) const {
  Display d = display();
  // The -1 covers text modes as well as points outside the picture.
  if (!d.graphics || x >= d.width || y >= d.height) return -1;
  const uint32_t line = d.start + y * d.stride;
  if (d.colour256) return planes[x & 3][((line + x / 4) << d.shift) & 0xFFFF];
  const uint32_t off = ((line + x / 8) << d.shift) & 0xFFFF;
  const unsigned bit = 7 - (x & 7);
  int v = 0;
  // Plane p supplies bit p of the value; x = 10 reads bit 5 of the second byte.
  for (unsigned p = 0; p < 4; ++p) v |= (planes[p][off] >> bit & 1) << p;
  return v;
}

uint32_t VgaState::dac_rgb(uint8_t index) const {
  const auto& c = dac[index & pel_mask];
  // Widens 6 bits to 8 by repeating the top two at the bottom, so 0x3F becomes 0xFF and not 0xFC.
  auto up = [](uint8_t v) { return uint32_t((v << 2) | (v >> 4)); };
  return up(c[0]) << 16 | up(c[1]) << 8 | up(c[2]);
}

uint32_t VgaState::colour16(uint8_t value) const {
  const uint8_t p = attr[value & attr[0x12] & 0x0F];
  // Bit 7 of the mode register replaces palette bits 4-5 with those of attr[0x14], whose bits 2-3
  // supply bits 6-7 in either case. With p = 0x14 and attr[0x14] = 0x06 the index is 0x64 if it is
  // set, 0x54 if clear.
  uint8_t index = (attr[0x10] & 0x80) ? uint8_t((p & 0x0F) | (attr[0x14] & 0x03) << 4) : uint8_t(p & 0x3F);
  index |= (attr[0x14] & 0x0C) << 4;
  return dac_rgb(index);
}

Image VgaState::render(bool cursor) const {
  const Display d = display();
  Image img;
  // Empty or oversized geometry returns an image without pixels, which save_png rejects if its
  // dimensions are zero.
  if (d.width == 0 || d.height == 0 || d.width > 2048 || d.height > 2048) return img;
  img.width = d.width;
  img.height = d.height;
  img.rgb.assign(size_t(d.width) * d.height * 3, 0);
  auto put = [&](unsigned x, unsigned y, uint32_t rgb) {
    uint8_t* q = &img.rgb[(size_t(y) * d.width + x) * 3];
    q[0] = uint8_t(rgb >> 16);
    q[1] = uint8_t(rgb >> 8);
    q[2] = uint8_t(rgb);
  };
  if (seq[1] & 0x20) return img;  // screen off
  if (!(attr_index & 0x20)) {     // palette being loaded: the overscan colour only
    const uint32_t c = dac_rgb(attr[0x11]);
    for (unsigned y = 0; y < d.height; ++y)
      for (unsigned x = 0; x < d.width; ++x) put(x, y, c);
    return img;
  }
  if (d.graphics) {
    for (unsigned y = 0; y < d.height; ++y)
      for (unsigned x = 0; x < d.width; ++x) {
        const int v = pixel(x, y);
        put(x, y, d.colour256 ? dac_rgb(uint8_t(v)) : colour16(uint8_t(v)));
      }
    return img;
  }
  // Text. Attribute bit 3 picks character map A (set) or B (clear).
  const uint32_t map_a = kFontMap[(seq[3] >> 2 & 3) | (seq[3] >> 3 & 4)];
  const uint32_t map_b = kFontMap[(seq[3] & 3) | (seq[3] >> 2 & 4)];
  const bool blink = attr[0x10] & 0x08;
  const bool mono = attr[0x10] & 0x02;
  const bool line_graphics = attr[0x10] & 0x04;
  const uint32_t cursor_at = uint32_t(crtc[0x0E]) << 8 | crtc[0x0F];
  const bool cursor_on = cursor && !(crtc[0x0A] & 0x20);
  const unsigned cur_start = crtc[0x0A] & 0x1F, cur_end = crtc[0x0B] & 0x1F;
  const unsigned underline = crtc[0x14] & 0x1F;
  for (unsigned row = 0; row < d.rows; ++row)
    for (unsigned col = 0; col < d.cols; ++col) {
      const uint32_t counter = d.start + row * d.stride + col;
      const uint32_t off = (counter << d.shift) & 0xFFFF;
      const uint8_t ch = planes[0][off];
      const uint8_t at = planes[1][off];
      // Glyphs are 32 bytes apart whatever the character height, so 0x41 starts at 0x820 in its
      // map.
      const uint32_t font = ((at & 0x08) ? map_a : map_b) + ch * 32u;
      const uint32_t fg = colour16(at & 0x0F);
      // With blink enabled, attribute bit 7 no longer counts as a colour bit, leaving eight
      // backgrounds.
      const uint32_t bg = colour16(blink ? (at >> 4) & 7 : at >> 4);
      // The cursor register holds a counter value, so the comparison comes before the addressing
      // shift.
      const bool is_cursor = cursor_on && (counter & 0xFFFF) == cursor_at;
      for (unsigned r = 0; r < d.char_height; ++r) {
        unsigned bits = planes[2][(font + r) & 0xFFFF];
        bits <<= 1;  // bit 8 is the ninth column
        // Line-drawing characters repeat their eighth column in the ninth so that horizontal lines
        // join; others leave it as background.
        if (d.char_width == 9 && line_graphics && ch >= 0xC0 && ch <= 0xDF) bits |= (bits >> 1) & 1;
        if (mono && (at & 0x77) == 0x01 && r == underline) bits = 0x1FF;
        // A start below the end line gives an empty range and no cursor.
        if (is_cursor && r >= cur_start && r <= cur_end) bits = 0x1FF;
        const unsigned x0 = col * d.char_width, y = row * d.char_height + r;
        for (unsigned c = 0; c < d.char_width; ++c) put(x0 + c, y, (bits >> (8 - c) & 1) ? fg : bg);
      }
    }
  return img;
}

}  // namespace vpc
