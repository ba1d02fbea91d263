// The virtual PC's video: a VGA modelled at register level (VgaState), its
// BIOS (INT 10h, the ROM fonts, the BIOS data area video fields) on a
// Machine (Vga), and screenshots.
//
// VgaState is plain C++ with no Machine: guest port and memory accesses go
// through io_read/io_write and mem_read/mem_write, and everything a screen
// shows is computed from its registers and its four 64 KB planes, as the
// hardware does. Vga wires one onto a Machine.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vpc/machine.h"

namespace vpc {

// ---- ROM fonts ----
// CP437 fonts, 256 glyphs of `height` bytes, one byte per row, bit 7 the
// leftmost pixel. Built from console-data fonts (its copyright file is
// console-data.copyright beside the generated source, build/generated/vga/).
struct RomFont {
  unsigned height;
  const uint8_t* data;  // 256 * height bytes
  const uint8_t* glyph(uint8_t ch) const { return data + unsigned(ch) * height; }
};
// height 8, 14 or 16; any other height throws std::invalid_argument.
const RomFont& rom_font(unsigned height);

// ---- images ----
struct Image {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top to bottom
  uint32_t at(unsigned x, unsigned y) const {  // 0xRRGGBB
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  bool operator==(const Image&) const = default;
};
// 8-bit RGB PNG with no time stamp or other varying chunk: the same image
// gives the same bytes. False if the file cannot be written.
bool save_png(const Image& img, const std::string& path);

// ---- the register model ----
class VgaState {
 public:
  VgaState();

  // Guest accesses. Ports 3B4h-3DAh (byte wide; split wider accesses into
  // bytes at consecutive ports); memory at linear A0000h-BFFFFh, one byte
  // at a time, decoded through the graphics controller's memory map.
  uint8_t io_read(uint16_t port);
  void io_write(uint16_t port, uint8_t v);
  uint8_t mem_read(uint32_t linear);
  void mem_write(uint32_t linear, uint8_t v);

  // Virtual time in ns for the retrace bits of input status 1 (3BAh/3DAh).
  // Unset, time stands still at 0.
  std::function<uint64_t()> clock;

  // ---- registers and memory, for the BIOS and for tests (no side effects) ----
  std::array<std::array<uint8_t, 65536>, 4> planes{};
  std::array<uint8_t, 4> latch{};
  uint8_t misc = 0;                  // misc output (3C2h write, 3CCh read)
  uint8_t feature = 0;               // feature control (3BAh/3DAh write, 3CAh read)
  uint8_t seq_index = 0;
  std::array<uint8_t, 5> seq{};      // sequencer 0-4
  uint8_t gc_index = 0;
  std::array<uint8_t, 9> gc{};       // graphics controller 0-8
  uint8_t crtc_index = 0;
  std::array<uint8_t, 25> crtc{};    // CRT controller 0-18h
  uint8_t attr_index = 0;            // with bit 5, palette address source
  bool attr_data_next = false;       // the 3C0h flip-flop: next write is data
  std::array<uint8_t, 21> attr{};    // attribute controller 0-14h
  std::array<std::array<uint8_t, 3>, 256> dac{};  // 6-bit red, green, blue
  uint8_t pel_mask = 0xFF;
  uint8_t dac_read_index = 0, dac_write_index = 0, dac_component = 0;
  bool dac_reading = false;          // last index written was 3C7h
  std::array<uint8_t, 3> dac_pending{};

  uint16_t crtc_base() const { return (misc & 1) ? 0x3D4 : 0x3B4; }

  // The graphics controller's read and write paths on one byte of each
  // plane, wherever the four bytes lie (the planes above, or the larger
  // planes of a 16-colour VESA mode): a read loads the latches and answers
  // by the read mode; a write combines by the write mode, function select,
  // bit mask and the latches into the planes that `enable` names.
  using PlaneBytes = std::array<uint8_t*, 4>;
  uint8_t read_bytes(const PlaneBytes& at, unsigned plane_for_mode0);
  void write_bytes(const PlaneBytes& at, uint8_t v, uint8_t enable);

  // ---- what the screen shows ----
  struct Display {
    bool graphics = false;
    bool colour256 = false;          // 8 bits per pixel (mode 13h)
    unsigned width = 0, height = 0;  // image size in pixels (after scan doubling)
    unsigned cols = 0, rows = 0;     // text: character cells
    unsigned char_width = 8, char_height = 16;  // text: cell size
    uint32_t start = 0;              // CRTC start address (address counter units)
    unsigned stride = 0;             // address counter units from one row to the next
    unsigned shift = 0;              // counter to plane offset: 0 byte, 1 word, 2 doubleword
  };
  Display display() const;
  // Text: the cell at (row, col) of the displayed screen (CRTC start address).
  uint8_t text_char(unsigned row, unsigned col) const;
  uint8_t text_attr(unsigned row, unsigned col) const;
  // Graphics: the colour value (before the attribute palette and the DAC) of
  // the displayed pixel; -1 outside the screen or in a text mode.
  int pixel(unsigned x, unsigned y) const;
  // The colour of a 4-bit attribute value through the palette, mode control,
  // colour select and the DAC (with the PEL mask), as 0xRRGGBB.
  uint32_t colour16(uint8_t value) const;
  uint32_t dac_rgb(uint8_t index) const;
  // The screen: text at char_width x char_height per cell with the font from
  // plane 2 (cursor drawn where it is enabled), graphics at its resolution.
  Image render(bool cursor = true) const;

 private:
  uint8_t read_planes(uint32_t offset, unsigned plane_for_mode0);
  void write_planes(uint32_t offset, uint8_t v, uint8_t plane_enable);
  bool decode(uint32_t linear, uint32_t& offset) const;
  uint8_t input_status1();
};

// ---- video modes ----
struct VgaMode {
  uint8_t number;
  bool graphics;
  bool mono;                 // CRTC at 3B4h, mono palette
  unsigned cols, rows;       // text cells (graphics: the BIOS's character grid)
  unsigned char_height;      // font the mode uses
  unsigned width, height;    // pixels
  unsigned colours;          // 2, 16 or 256 (text: 16)
  uint16_t page_size;        // bytes of one display page (0040:004C)
  uint8_t pages;
  uint32_t window;           // linear address of the CPU window (B8000h, B0000h, A0000h)
};
// The modes this VGA offers: 00h-03h, 07h, 0Dh, 0Eh, 10h-13h. Null for any other.
const VgaMode* vga_mode(uint8_t number);
// Programs every register as the BIOS does for a mode, loads the default
// DAC and, for text modes, the ROM font into plane 2 (character map 0);
// unless keep_memory, clears the display memory. False for an unknown mode.
bool vga_program_mode(VgaState& st, uint8_t number, bool keep_memory = false);
// Copies `count` glyphs of `height` bytes (from `first` on) into character
// map `map` (0-7) of plane 2; each glyph takes 32 bytes there.
void vga_load_font(VgaState& st, unsigned map, const uint8_t* glyphs, unsigned height, unsigned first,
                   unsigned count);

// ---- the video of a virtual PC ----
// Which adapter the machine has. Ega: the same register model with a BIOS
// that does not answer INT 10h AH=1Ah (the display combination a VGA BIOS
// adds). Hercules and Mda: monochrome adapters, starting in mode 7, whose
// BIOS answers neither AH=1Ah nor AH=12h BL=10h (the EGA information);
// text mode 7 uses the register model, and the Hercules adapter adds its
// mode control (3B8h) and configuration (3BFh) ports and, while 3B8h
// selects graphics, 64 KB of memory at B0000h-BFFFFh: two pages of four
// interleaved 2000h-byte banks, one bit a pixel. Bit 7 of 3BAh is the
// Hercules adapter's vertical sync (0 during the vertical retrace of the
// register model's timing); an MDA's never changes.
enum class VideoAdapter : uint8_t { Vga, Ega, Hercules, Mda };

// Constructed on a Machine, it claims ports 3B4h/3B5h/3BAh, 3C0h-3CFh and
// 3D4h/3D5h/3DAh, the memory window A0000h-BFFFFh and INT 10h, puts the ROM
// fonts in the video BIOS area (segment C000h) and points INT 43h and INT 1Fh
// at them, then sets mode 3 as the power-on BIOS does. Construct it after
// the Bios (which lays out the BIOS data area); it must live as long as the
// Machine. Host reads of A0000h-BFFFFh through the Machine (rd8 and so on)
// are guest-visible reads: they load the latches. plane() does not.
class Vga {
 public:
  explicit Vga(Machine& m, VideoAdapter adapter = VideoAdapter::Vga);
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;

  VgaState& state() { return st_; }
  const VgaState& state() const { return st_; }

  // What INT 10h AH=00h would do with AL (bit 7 keeps video memory).
  // False for a mode this VGA does not offer (nothing changes then).
  bool set_mode(uint8_t al);
  int mode() const;  // the BIOS's current mode (0040:0049)

  // The displayed screen.
  uint8_t text_char(unsigned row, unsigned col) const { return st_.text_char(row, col); }
  uint8_t text_attr(unsigned row, unsigned col) const { return st_.text_attr(row, col); }
  // A text row as CP437 bytes, NULs shown as spaces, trailing spaces removed.
  std::string text_row(unsigned row) const;
  const uint8_t* plane(unsigned i) const { return st_.planes[i & 3].data(); }
  int pixel(unsigned x, unsigned y) const { return st_.pixel(x, y); }
  Image screenshot(bool cursor = true) const { return st_.render(cursor); }
  bool save_png(const std::string& path, bool cursor = true) const;

  // Where a ROM font lies in guest memory (height 8, 14 or 16).
  Far font_address(unsigned height) const;

  VideoAdapter adapter() const { return adapter_; }

  // ---- VESA BIOS extension (vesa.cpp) ----
  // Offers the VESA modes among 100h (640x400), 101h (640x480), 103h
  // (800x600) and 105h (1024x768) in 256 colours and 102h (800x600) and
  // 104h (1024x768) in 16 colours that `modes` names, in 1 MB of video
  // memory seen through one window at A0000h-AFFFFh that moves in steps of
  // `granularity_kb` (INT 10h AX=4F05h; window B answers but is not
  // mapped). The 16-colour modes keep four planes of 256 KB (one bit a
  // pixel, width / 8 bytes a line) that the window shows at the same
  // offset in each, through the graphics controller's read and write
  // logic as in the VGA's own planar modes (the mode set programs the
  // registers as for mode 12h). AX=4F00h, 4F01h, 4F02h, 4F03h and 4F05h
  // are answered with AL=4Fh; a mode set puts the chip's own number for
  // the mode into 0040:0049 (5Ch-61h for 100h-105h), and INT 10h AH=00h
  // with that number sets the VESA mode again. Any other mode set leaves
  // VESA.
  void enable_vesa(const std::vector<uint16_t>& modes, unsigned granularity_kb = 64);
  uint16_t vesa_mode() const { return vesa_mode_; }  // 0: none
  // A pixel of the VESA mode in use (its colour index, 0-15 in the planar
  // modes), -1 outside it.
  int vesa_pixel(unsigned x, unsigned y) const;
  const std::vector<uint8_t>& video_memory() const { return vram_; }
  // An option ROM at `seg` (the video BIOS at C000h, or another at
  // D000h): the AA55h signature, and `text` from `offset` on (the vendor's
  // name that programs search for).
  void set_rom_text(const std::string& text, uint16_t offset, uint16_t seg = 0xC000);
  // Hercules: the 64 KB of graphics memory, the last values written to
  // the mode control (3B8h) and configuration (3BFh) ports, and a pixel
  // of the page shown (3B8h bit 7: the page at B8000h) as 0 or 1.
  const uint8_t* hercules_memory() const { return herc_mem_.data(); }
  uint8_t hercules_mode() const { return herc_mode_; }
  uint8_t hercules_config() const { return herc_config_; }
  int hercules_pixel(unsigned x, unsigned y) const;

 private:
  struct Impl;  // the INT 10h functions
  Machine& m_;
  VgaState st_;
  Far font8_, font14_, font16_, alt_table_;
  VideoAdapter adapter_;
  std::vector<uint8_t> herc_mem_ = std::vector<uint8_t>(0x10000);
  uint8_t herc_mode_ = 0, herc_config_ = 0, herc_index_ = 0;
  std::vector<uint16_t> vesa_modes_;
  unsigned vesa_gran_kb_ = 64;
  uint16_t vesa_mode_ = 0, vesa_window_ = 0;
  std::vector<uint8_t> vram_;
  bool vesa_call();                      // AH=4Fh; false: not answered
  bool vesa_set(uint16_t mode, bool keep);
  bool vesa_native(uint8_t al, uint16_t& mode) const;
  bool vesa_memory(uint32_t linear) const { return vesa_mode_ && linear < 0xB0000; }
  bool vesa_offset(uint32_t linear, uint32_t& at) const;
  uint8_t vesa_read(uint32_t linear);
  void vesa_write(uint32_t linear, uint8_t b);
  std::array<uint8_t, 18> herc_crtc_{0x61, 0x50};
  bool mono() const { return adapter_ == VideoAdapter::Hercules || adapter_ == VideoAdapter::Mda; }
  bool hercules_graphics(uint32_t linear) const {
    return adapter_ == VideoAdapter::Hercules && (herc_mode_ & 0x02) && linear >= 0xB0000;
  }
};

}  // namespace vpc
