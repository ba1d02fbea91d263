// The VESA BIOS extension of the virtual PC's video (vpc/vga.h): 256-colour
// and 16-colour planar modes in 1 MB of video memory through a banked
// window at A0000h, and the video BIOS ROM's signature.
#include <cstring>

#include "vpc/vga.h"

namespace vpc {

namespace {

struct VesaMode {
  uint16_t number;
  uint8_t native;  // the chip's own mode number
  uint16_t width, height;
  bool planar;  // 16 colours in four planes of one bit a pixel
  uint16_t line_bytes() const { return planar ? uint16_t(width / 8) : width; }
};
constexpr VesaMode kVesaModes[] = {
    {0x100, 0x5C, 640, 400, false},  {0x101, 0x5D, 640, 480, false}, {0x102, 0x5E, 800, 600, true},
    {0x103, 0x5F, 800, 600, false},  {0x104, 0x60, 1024, 768, true}, {0x105, 0x61, 1024, 768, false},
};
constexpr uint32_t kVram = 1024 * 1024;
constexpr uint32_t kPlane = kVram / 4;  // planar modes: plane p from p * kPlane on
// In the video BIOS ROM (segment C000h): the OEM text and the mode list.
constexpr uint16_t kRomSeg = 0xC000, kOemOff = 0x0F00, kModeListOff = 0x0F40;
constexpr uint16_t kDone = 0x004F, kFailed = 0x014F;

const VesaMode* find(uint16_t number) {
  for (const VesaMode& v : kVesaModes)
    if (v.number == (number & 0x1FF)) return &v;
  return nullptr;
}

}  // namespace

void Vga::enable_vesa(const std::vector<uint16_t>& modes, unsigned granularity_kb) {
  vesa_modes_.clear();
  for (uint16_t n : modes)
    if (find(n)) vesa_modes_.push_back(n);
  vesa_gran_kb_ = granularity_kb ? granularity_kb : 64;
  vram_.assign(kVram, 0);
  const char oem[] = "Virtual PC SVGA";
  m_.write(Far{kRomSeg, kOemOff}.linear(), oem, sizeof oem);
  uint16_t at = kModeListOff;
  for (uint16_t n : vesa_modes_) {
    m_.wr16(Far{kRomSeg, at}.linear(), n);
    at = uint16_t(at + 2);
  }
  m_.wr16(Far{kRomSeg, at}.linear(), 0xFFFF);
}

void Vga::set_rom_text(const std::string& text, uint16_t offset, uint16_t seg) {
  m_.wr16(Far{seg, 0}.linear(), 0xAA55);
  m_.wr8(Far{seg, 2}.linear(), 0x40);  // 32 KB
  m_.write(Far{seg, offset}.linear(), text.data(), text.size());
}

bool Vga::vesa_native(uint8_t al, uint16_t& mode) const {
  for (uint16_t n : vesa_modes_)
    if (find(n)->native == al) {
      mode = n;
      return true;
    }
  return false;
}

// Where the window shows `linear`: an offset in video memory (256-colour
// modes) or in each plane (planar modes); false beyond the memory.
bool Vga::vesa_offset(uint32_t linear, uint32_t& at) const {
  at = uint32_t(vesa_window_) * vesa_gran_kb_ * 1024 + (linear - 0xA0000);
  return at < (find(vesa_mode_)->planar ? kPlane : kVram);
}

// Planar modes go through the graphics controller as the VGA's own planes
// do (latches, write modes, bit mask, map mask and read map select).
uint8_t Vga::vesa_read(uint32_t linear) {
  uint32_t at;
  if (!vesa_offset(linear, at)) return 0xFF;
  if (!find(vesa_mode_)->planar) return vram_[at];
  uint8_t* v = vram_.data() + at;
  return st_.read_bytes({v, v + kPlane, v + 2 * kPlane, v + 3 * kPlane}, st_.gc[4] & 3);
}

void Vga::vesa_write(uint32_t linear, uint8_t b) {
  uint32_t at;
  if (!vesa_offset(linear, at)) return;
  if (!find(vesa_mode_)->planar) {
    vram_[at] = b;
    return;
  }
  uint8_t* v = vram_.data() + at;
  st_.write_bytes({v, v + kPlane, v + 2 * kPlane, v + 3 * kPlane}, b, st_.seq[2] & 0x0F);
}

int Vga::vesa_pixel(unsigned x, unsigned y) const {
  const VesaMode* v = find(vesa_mode_);
  if (!vesa_mode_ || !v || x >= v->width || y >= v->height) return -1;
  if (!v->planar) return vram_[size_t(y) * v->width + x];
  const size_t at = size_t(y) * v->line_bytes() + x / 8;
  int c = 0;
  for (unsigned p = 0; p < 4; ++p) c |= (vram_[p * kPlane + at] >> (7 - x % 8) & 1) << p;
  return c;
}

bool Vga::vesa_set(uint16_t mode, bool keep) {
  const VesaMode* v = find(mode);
  bool offered = false;
  for (uint16_t n : vesa_modes_) offered |= n == (mode & 0x1FF);
  if (!v || !offered) return false;
  // The VGA's registers as in a 256-colour or a 16-colour planar mode.
  set_mode(uint8_t((v->planar ? 0x12 : 0x13) | (keep ? 0x80 : 0)));
  vesa_mode_ = v->number;
  vesa_window_ = 0;
  if (!keep) std::fill(vram_.begin(), vram_.end(), 0);
  m_.wr8(0x449, v->native);
  m_.wr16(0x44A, uint16_t(v->width / 8));
  m_.wr8(0x484, uint8_t(v->height / 16 - 1));
  m_.wr16(0x485, 16);
  return true;
}

bool Vga::vesa_call() {
  if (vesa_modes_.empty()) return false;  // no VESA BIOS: nothing changes
  Machine& m = m_;
  const uint32_t es_di = Far{uint16_t(m.get(Reg::ES)), uint16_t(m.get(Reg::EDI))}.linear();
  switch (m.al()) {
    case 0x00: {
      uint8_t info[256] = {};
      std::memcpy(info, "VESA", 4);
      info[4] = 0x02, info[5] = 0x01;  // version 1.2
      info[6] = uint8_t(kOemOff), info[7] = uint8_t(kOemOff >> 8), info[8] = 0x00, info[9] = 0xC0;
      info[0x0E] = uint8_t(kModeListOff), info[0x0F] = uint8_t(kModeListOff >> 8), info[0x10] = 0x00, info[0x11] = 0xC0;
      info[0x12] = uint8_t(kVram >> 16);
      m.write(es_di, info, sizeof info);
      m.set_ax(kDone);
      return true;
    }
    case 0x01: {
      const VesaMode* v = find(m.cx());
      bool offered = false;
      for (uint16_t n : vesa_modes_) offered |= v && n == v->number;
      if (!offered) {
        m.set_ax(kFailed);
        return true;
      }
      uint8_t info[256] = {};
      auto w16 = [&info](unsigned at, uint16_t x) { info[at] = uint8_t(x), info[at + 1] = uint8_t(x >> 8); };
      w16(0x00, 0x001B);  // supported, extra information, colour, graphics
      info[0x02] = 0x07;  // window A: present, readable, writable
      w16(0x04, uint16_t(vesa_gran_kb_));
      w16(0x06, 64);
      w16(0x08, 0xA000);
      w16(0x10, v->line_bytes());
      w16(0x12, v->width);
      w16(0x14, v->height);
      // Character cell, planes, bits a pixel, banks and the memory model
      // (3 planar, 4 packed pixels).
      info[0x16] = 8, info[0x17] = 16, info[0x18] = v->planar ? 4 : 1, info[0x19] = v->planar ? 4 : 8;
      info[0x1A] = 1, info[0x1B] = v->planar ? 3 : 4;
      m.write(es_di, info, sizeof info);
      m.set_ax(kDone);
      return true;
    }
    case 0x02:
      m.set_ax(vesa_set(m.bx(), m.bx() & 0x8000) ? kDone : kFailed);
      return true;
    case 0x03:
      m.set_bx(vesa_mode_ ? vesa_mode_ : m.rd8(0x449));
      m.set_ax(kDone);
      return true;
    case 0x05:
      if (m.bh() == 0) {
        if (m.bl() == 0) vesa_window_ = m.dx();
      } else {
        m.set_dx(m.bl() == 0 ? vesa_window_ : 0);
      }
      m.set_ax(kDone);
      return true;
    default:
      m.set_ax(kFailed);
      return true;
  }
}

}  // namespace vpc
