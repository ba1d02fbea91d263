// The video BIOS of the virtual PC: INT 10h over the VGA register model,
// the ROM fonts in the video BIOS area and the BIOS data area video fields.
#include <algorithm>
#include <cstring>
#include <utility>

#include "vpc/vga.h"

namespace vpc {

namespace {

// BIOS data area (segment 40h) video fields.
constexpr uint32_t kBda = 0x400;
// These are linear addresses. kCursors holds a column byte followed by a row byte for each of
// eight pages, and kCursorShape holds the end line in its low byte and the start line in its high
// byte.
constexpr uint32_t kMode = kBda + 0x49, kCols = kBda + 0x4A, kPageSize = kBda + 0x4C,
                   kPageStart = kBda + 0x4E, kCursors = kBda + 0x50, kCursorShape = kBda + 0x60,
                   kPage = kBda + 0x62, kCrtcPort = kBda + 0x63, kModeCtl = kBda + 0x65, kCgaPalette = kBda + 0x66,
                   kRows = kBda + 0x84, kCharHeight = kBda + 0x85, kEgaMisc = kBda + 0x87,
                   kEgaSwitches = kBda + 0x88, kVgaFlags = kBda + 0x89, kDisplayCombination = kBda + 0x8A;

// Where the ROM fonts lie in the video BIOS segment.
constexpr uint16_t kRomSeg = 0xC000;
// The tables follow one another without a gap: 256 * 16 bytes from 1000h end at 2000h, 256 * 14
// from there end at 2E00h, and 256 * 8 end at 3600h, where the alternate table starts. A larger
// font would need the later offsets moved.
constexpr uint16_t kFont16Off = 0x1000, kFont14Off = 0x2000, kFont8Off = 0x2E00, kAltOff = 0x3600;

// CGA mode control values (3D8h) the BIOS keeps (the VGA modes keep 29h).
uint8_t cga_mode_control(uint8_t mode) {
  switch (mode) {
    case 0x00: return 0x2C;
    case 0x01: return 0x28;
    case 0x02: return 0x2D;
    default: return 0x29;
  }
}

}  // namespace

// The INT 10h functions, with the state they share.
struct Vga::Impl {
  // An Impl is built anew for each INT 10h call, so nothing stored in it would last. State that
  // must persist belongs in the Vga, the register model or the BIOS data area.
  Vga& v;
  Machine& m;
  VgaState& st;

  uint8_t bda8(uint32_t a) const { return m.rd8(a); }
  uint16_t bda16(uint32_t a) const { return m.rd16(a); }

  // Null when the stored number has no table entry. Callers check for it, since a program can
  // write this byte itself and vesa_set stores the chip's own mode numbers here.
  const VgaMode* mode() const { return vga_mode(m.rd8(kMode) & 0x7F); }
  // The lower bound of 1 protects the divisions by cols() in write_chars from a zero in the BIOS
  // data area.
  unsigned cols() const { return std::max<unsigned>(1, bda16(kCols)); }
  // The field holds the last row's number, so 24 means 25 rows.
  unsigned rows() const { return bda8(kRows) + 1u; }
  // The upper bound of 32 matches the 32-byte glyph buffers in draw_char and read_char; a larger
  // value in memory would otherwise overrun them.
  unsigned char_height() const { return std::clamp<unsigned>(bda16(kCharHeight), 1, 32); }
  unsigned active_page() const { return bda8(kPage); }
  uint32_t page_base(unsigned page) const { return page * uint32_t(bda16(kPageSize)); }

  // ---- cursor ----
  void cursor(unsigned page, unsigned& row, unsigned& col) const {
    col = bda8(kCursors + (page & 7) * 2);
    row = bda8(kCursors + (page & 7) * 2 + 1);
  }
  void set_cursor(unsigned page, unsigned row, unsigned col) {
    m.wr8(kCursors + (page & 7) * 2, uint8_t(col));
    m.wr8(kCursors + (page & 7) * 2 + 1, uint8_t(row));
    // A cursor set on a hidden page is stored and nothing more; the CRTC picks it up when set_page
    // shows that page.
    if ((page & 7) == active_page()) hardware_cursor();
  }
  // The CRTC cursor follows the active page's BIOS cursor in text modes.
  void hardware_cursor() {
    const VgaMode* md = mode();
    if (!md || md->graphics) return;
    unsigned row, col;
    cursor(active_page(), row, col);
    // The CRTC counts character cells while the BIOS data area counts bytes, hence the halving.
    // With the page at 1000h, 80 columns, row 2 and column 5 this gives 800h + 165 = 8A5h, so 0Eh
    // gets 08h and 0Fh gets A5h.
    const uint32_t at = bda16(kPageStart) / 2 + row * cols() + col;
    st.crtc[0x0E] = uint8_t(at >> 8);
    st.crtc[0x0F] = uint8_t(at);
  }

  // ---- text cells (odd/even layout: character in plane 0, attribute in plane 1) ----
  uint32_t cell(unsigned page, unsigned row, unsigned col) const {
    // Character and attribute share this even offset in planes 0 and 1: row 1, column 0 of page 0
    // in 80 columns is offset 160. The mask wraps large rows or pages inside the 64 KB plane.
    return (page_base(page) + (row * cols() + col) * 2) & 0xFFFF;
  }
  // A negative attr leaves the attribute already in the cell, which is what function 0Ah and the
  // teletype rely on.
  void put_cell(unsigned page, unsigned row, unsigned col, uint8_t ch, int attr) {
    const uint32_t off = cell(page, row, col);
    st.planes[0][off] = ch;
    if (attr >= 0) st.planes[1][off] = uint8_t(attr);
  }

  // ---- graphics pixels ----
  unsigned bytes_per_line(const VgaMode& md) const { return md.colours == 256 ? md.width : md.width / 8; }
  void put_pixel(const VgaMode& md, unsigned page, unsigned x, unsigned y, uint8_t colour) {
    if (x >= md.width || y >= md.height) return;
    if (md.colours == 256) {
      const uint32_t a = page_base(page) + y * md.width + x;
      st.planes[a & 3][a & 0xFFFC] = colour;
      return;
    }
    // Eight pixels share a byte in each plane, the leftmost in bit 7: x = 10 is byte 1 of the
    // line, mask 20h.
    const uint32_t a = (page_base(page) + y * bytes_per_line(md) + x / 8) & 0xFFFF;
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    const uint8_t c = md.colours == 2 ? ((colour & 1) ? 0x0F : 0) : colour;  // two colours: all planes alike
    for (unsigned p = 0; p < 4; ++p) {
      uint8_t& b = st.planes[p][a];
      // Bit 7 of the colour asks for XOR, so drawing the same pixel twice restores it. In
      // 256-colour modes that bit belongs to the colour itself, which is why that case has already
      // returned above.
      if (colour & 0x80)
        b ^= (c >> p & 1) ? bit : 0;
      else
        b = (c >> p & 1) ? (b | bit) : (b & ~bit);
    }
  }
  uint8_t get_pixel(const VgaMode& md, unsigned page, unsigned x, unsigned y) const {
    if (x >= md.width || y >= md.height) return 0;
    if (md.colours == 256) {
      const uint32_t a = page_base(page) + y * md.width + x;
      return st.planes[a & 3][a & 0xFFFC];
    }
    const uint32_t a = (page_base(page) + y * bytes_per_line(md) + x / 8) & 0xFFFF;
    uint8_t v = 0;
    // Gathers one bit from each plane into a colour number: a pixel lit in planes 0 and 2 reads as
    // 5.
    for (unsigned p = 0; p < 4; ++p) v |= ((st.planes[p][a] >> (7 - (x & 7))) & 1) << p;
    return md.colours == 2 ? v & 1 : v;
  }
  // The glyph graphics modes draw with: INT 43h points at all 256.
  const uint8_t* graphics_glyph(uint8_t ch, uint8_t* buf) const {
    // Glyphs lie one after another, char_height() bytes each, so character 41h at 16 lines starts
    // 410h bytes into the table. The font is read through the vector on each call, so a program
    // that repoints INT 43h gets its own glyphs. buf must hold char_height() bytes.
    const Far f = m.vector(0x43);
    m.read(linear(f.seg, f.off + ch * char_height()), buf, char_height());
    return buf;
  }
  void draw_char(const VgaMode& md, unsigned page, unsigned row, unsigned col, uint8_t ch, uint8_t colour) {
    uint8_t buf[32];
    const unsigned h = char_height();
    const uint8_t* g = graphics_glyph(ch, buf);
    if (md.colours != 256) {
      // Must come before the pixels change: the latches are to hold what the cell's bottom line
      // contained before the drawing.
      load_latches(md, page, col * 8, row * h + h - 1);
      st.seq[2] = 0x0F;
      st.gc[8] = 0xFF;
    }
    for (unsigned r = 0; r < h; ++r)
      for (unsigned x = 0; x < 8; ++x) {
        // Unlit glyph pixels are painted with colour 0, except when XOR is asked for in a planar
        // mode, where they leave the background alone.
        const bool on = g[r] & (0x80 >> x);
        if (on)
          put_pixel(md, page, col * 8 + x, row * h + r, colour);
        else if (!(colour & 0x80) || md.colours == 256)
          put_pixel(md, page, col * 8 + x, row * h + r, 0);
      }
  }

  // ---- functions ----
  void set_cursor_shape(uint8_t start, uint8_t end) {
    // The shape is stored as the caller gave it, before any scaling, so function 03h returns the
    // same values that were set.
    m.wr8(kCursorShape, end);
    m.wr8(kCursorShape + 1, start);
    const VgaMode* md = mode();
    if (!md || md->graphics) return;
    const unsigned h = char_height();
    unsigned s = start & 0x1F, e = end & 0x1F;
    // Shapes given in the 8 lines of a CGA cell are scaled to the character
    // height, unless cursor emulation is off (0040:0087 bit 0).
    if (!(start & 0x20) && !(bda8(kEgaMisc) & 1) && h > 8 && s < 8 && e < 8) {
      if (e == 7) {
        const unsigned ne = h - 2;
        s = s >= 6 ? ne - (e - s) : s * h / 8;
        e = ne;
      } else {
        // Other shapes scale in proportion: at 16 lines, 2-4 becomes 4-8.
        s = s * h / 8;
        e = e * h / 8;
      }
    }
    // Bit 5 of the start value turns the cursor off, so it is carried into the register along with
    // the line number. The bits of both registers that do not belong to the shape are kept.
    st.crtc[0x0A] = uint8_t((st.crtc[0x0A] & 0xC0) | (start & 0x20) | s);
    st.crtc[0x0B] = uint8_t((st.crtc[0x0B] & 0xE0) | e);
  }

  void set_page(uint8_t page) {
    const VgaMode* md = mode();
    if (!md || page >= md->pages) return;
    // The page number and its start must be stored before hardware_cursor() runs, because it reads
    // both to place the cursor. A page the mode does not have was refused above with nothing
    // changed.
    m.wr8(kPage, page);
    m.wr16(kPageStart, uint16_t(page_base(page)));
    // The data area keeps the start in bytes; the shift turns it into the units in which the CRTC
    // counts for the present mode.
    const uint32_t start = page_base(page) >> st.display().shift;
    st.crtc[0x0C] = uint8_t(start >> 8);
    st.crtc[0x0D] = uint8_t(start);
    hardware_cursor();
  }

  // Scroll the window (top, left)-(bottom, right) of the active page up
  // (or down) by n lines; 0 or more than the window's height clears it.
  void scroll(bool up, unsigned n, uint8_t fill, unsigned top, unsigned left, unsigned bottom, unsigned right) {
    const VgaMode* md = mode();
    if (!md) return;
    // Callers may pass a corner beyond the screen, such as FFh, so the window is cut to the screen
    // first. A window left empty or reversed is ignored.
    bottom = std::min(bottom, rows() - 1);
    right = std::min(right, cols() - 1);
    if (top > bottom || left > right) return;
    const unsigned height = bottom - top + 1;
    if (n == 0 || n > height) n = height;
    const unsigned page = active_page();
    if (!md->graphics) {
      for (unsigned i = 0; i < height; ++i) {
        // Scrolling up works from the top row down and scrolling down from the bottom row up, so a
        // row is copied before it is overwritten. With 25 rows and n = 1, scrolling up copies 24
        // rows and fills the last.
        const unsigned dst = up ? top + i : bottom - i;
        const bool from = i + n < height;
        // Near the end of the loop this can fall outside the window, or wrap below zero when
        // scrolling down; it is used solely while `from` is true.
        const unsigned src = up ? dst + n : dst - n;
        for (unsigned c = left; c <= right; ++c) {
          const uint32_t d = cell(page, dst, c);
          const uint32_t s = from ? cell(page, src, c) : 0;
          st.planes[0][d] = from ? st.planes[0][s] : ' ';
          st.planes[1][d] = from ? st.planes[1][s] : fill;
        }
      }
      return;
    }
    const unsigned h = char_height();
    // The same movement in scan lines: with 8-line characters, n = 1 shifts the picture by 8
    // lines. The order of the lines matters here for the same reason as in text.
    for (unsigned i = 0; i < height * h; ++i) {
      const unsigned dst = up ? top * h + i : (bottom + 1) * h - 1 - i;
      const bool from = i + n * h < height * h;
      const unsigned src = up ? dst + n * h : dst - n * h;
      for (unsigned x = left * 8; x < (right + 1) * 8; ++x)
        put_pixel(*md, page, x, dst, from ? get_pixel(*md, page, x, src) : uint8_t(md->colours == 256 ? fill : fill & 0x0F));
    }
  }

  void read_char(unsigned page) {
    const VgaMode* md = mode();
    if (!md) return;
    unsigned row, col;
    cursor(page, row, col);
    if (!md->graphics) {
      const uint32_t off = cell(page, row, col);
      m.set_ax(uint16_t(st.planes[1][off] << 8 | st.planes[0][off]));
      return;
    }
    // Graphics: the character whose glyph matches the lit pixels of the cell.
    const unsigned h = char_height();
    // Any colour other than 0 counts as lit, so the match does not depend on the colour the
    // character was drawn in.
    uint8_t pattern[32] = {}, buf[32];
    for (unsigned r = 0; r < h; ++r)
      for (unsigned x = 0; x < 8; ++x)
        if (get_pixel(*md, page, col * 8 + x, row * h + r)) pattern[r] |= uint8_t(0x80 >> x);
    // The search stops at the first match, so characters with identical glyphs read as the lowest
    // code, and a cell that matches no glyph reads as 0.
    uint8_t found = 0;
    for (unsigned ch = 0; ch < 256; ++ch)
      if (std::memcmp(graphics_glyph(uint8_t(ch), buf), pattern, h) == 0) {
        found = uint8_t(ch);
        break;
      }
    m.set_al(found);
  }

  // Serves functions 09h and 0Ah: attr is used in text modes, colour in graphics modes. The BIOS
  // cursor stays where it was.
  void write_chars(unsigned page, uint8_t ch, int attr, uint8_t colour, unsigned count) {
    const VgaMode* md = mode();
    if (!md) return;
    unsigned row, col;
    cursor(page, row, col);
    for (unsigned i = 0; i < count; ++i) {
      const unsigned c = col + i;
      if (!md->graphics) {
        // In text modes a long run continues on the following rows: from column 78 of 80, five
        // characters put two on this row and three on the next.
        const unsigned r = row + c / cols();
        // Bounds large counts: 65535 characters in 80 columns would otherwise run through more
        // than 800 rows and wrap around in the plane.
        if (r >= 255) break;
        put_cell(page, r, c % cols(), ch, attr);
      } else {
        if (c >= cols()) break;  // graphics modes stop at the end of the line
        draw_char(*md, page, row, c, ch, colour);
      }
    }
  }

  void teletype(uint8_t ch, uint8_t colour) {
    const VgaMode* md = mode();
    if (!md) return;
    const unsigned page = active_page();
    unsigned row, col;
    cursor(page, row, col);
    switch (ch) {
      case 0x07: return;  // bell: the bench has no sound
      case 0x08:
        // Backspace moves the cursor without erasing, and stops at column 0 instead of going back
        // to the previous row.
        if (col > 0) --col;
        break;
      case 0x0A: ++row; break;
      case 0x0D: col = 0; break;
      default:
        if (md->graphics)
          draw_char(*md, page, row, col, ch, colour);
        else
          put_cell(page, row, col, ch, -1);
        // The wrap happens as soon as the last column is written, so the cursor already stands on
        // the next row and a scroll may follow at once.
        if (++col >= cols()) {
          col = 0;
          ++row;
        }
    }
    if (row >= rows()) {
      row = rows() - 1;
      // Text keeps the attribute of the cell at the cursor for the new line.
      const uint8_t fill = md->graphics ? 0 : st.planes[1][cell(page, row, col)];
      // The fill attribute was read before this call because the scroll replaces the row it came
      // from. The cursor is set afterwards, on the cleared last row.
      scroll(true, 1, fill, 0, 0, rows() - 1, cols() - 1);
    }
    set_cursor(page, row, col);
  }

  // The pixel and character functions change the planes directly, then
  // leave the graphics controller as a VGA BIOS that went through it does:
  // latches loaded from the byte it read, the registers it used at their
  // defaults.
  void load_latches(const VgaMode& md, unsigned page, unsigned x, unsigned y) {
    // Coordinates off the screen leave the latches as they were; 256-colour modes do not use this
    // path.
    if (md.colours == 256 || x >= md.width || y >= md.height) return;
    const uint32_t a = (page_base(page) + y * bytes_per_line(md) + x / 8) & 0xFFFF;
    for (unsigned p = 0; p < 4; ++p) st.latch[p] = st.planes[p][a];
  }
  void pixel_write(uint8_t colour, unsigned page, unsigned x, unsigned y) {
    const VgaMode* md = mode();
    if (!md || !md->graphics || page >= md->pages) return;
    if (md->colours == 256) {
      put_pixel(*md, page, x, y, colour);
      return;
    }
    load_latches(*md, page, x, y);
    // The mask keeps the four colour bits and the XOR bit. The latches were loaded first so that
    // they hold the byte as it was before this pixel.
    put_pixel(*md, page, x, y, uint8_t(colour & 0x8F));
    st.gc[0] = colour & 0x0F;  // set/reset held the colour
    st.gc[1] = 0x00;
    st.gc[3] = 0x00;
    st.gc[8] = 0xFF;
  }
  void pixel_read(unsigned page, unsigned x, unsigned y) {
    const VgaMode* md = mode();
    if (!md || !md->graphics || page >= md->pages) return;
    m.set_al(get_pixel(*md, page, x, y));
    if (md->colours == 256) return;
    load_latches(*md, page, x, y);
    st.gc[4] = 3;  // the planes were read one by one
  }

  uint32_t es_linear(uint16_t off) const { return linear(uint16_t(m.get(Reg::ES)), off); }
  uint16_t bp() const { return uint16_t(m.get(Reg::EBP)); }

  void palette() {
    const uint8_t al = m.al(), bl = m.bl(), bh = m.bh();
    switch (al) {
      case 0x00:
        if (bl < 0x10) st.attr[bl] = bh & 0x3F;
        break;
      case 0x01: st.attr[0x11] = bh; break;
      // The table at ES:DX has 17 bytes: the sixteen palette registers, then the overscan colour
      // for register 11h. Function 09h below writes the same layout back.
      case 0x02: {
        uint8_t t[17];
        m.read(es_linear(m.dx()), t, 17);
        for (unsigned i = 0; i < 16; ++i) st.attr[i] = t[i] & 0x3F;
        st.attr[0x11] = t[16];
        break;
      }
      case 0x03:
        if (bl > 1) break;
        // Bit 3 chooses between blinking and bright backgrounds. The copy in the data area uses
        // bit 5 for the same choice, so the two have to change together.
        st.attr[0x10] = uint8_t((st.attr[0x10] & ~0x08) | (bl ? 0x08 : 0));
        m.wr8(kModeCtl, uint8_t((m.rd8(kModeCtl) & ~0x20) | (bl ? 0x20 : 0)));
        break;
      case 0x07:
        if (bl < st.attr.size()) m.set_hi(Reg::EBX, st.attr[bl]);
        break;
      case 0x08: m.set_hi(Reg::EBX, st.attr[0x11]); break;
      case 0x09: {
        uint8_t t[17];
        for (unsigned i = 0; i < 16; ++i) t[i] = st.attr[i];
        t[16] = st.attr[0x11];
        m.write(es_linear(m.dx()), t, 17);
        break;
      }
      case 0x10: st.dac[bl] = {uint8_t(m.dh() & 0x3F), uint8_t(m.ch() & 0x3F), uint8_t(m.cl() & 0x3F)}; break;
      case 0x12:
        for (unsigned i = 0; i < m.cx(); ++i) {
          uint8_t rgb[3];
          m.read(es_linear(uint16_t(m.dx() + 3 * i)), rgb, 3);
          // The DAC index wraps at 256 and the table offset wraps within the segment, so a large
          // CX stays inside both. Components are cut to the DAC's six bits.
          st.dac[(m.bx() + i) & 0xFF] = {uint8_t(rgb[0] & 0x3F), uint8_t(rgb[1] & 0x3F), uint8_t(rgb[2] & 0x3F)};
        }
        break;
      case 0x13:
        if (bl == 0) {
          // BL = 0 stores the paging choice in bit 7 of register 10h. BL = 1 below depends on it,
          // so a caller has to choose the paging before the page.
          st.attr[0x10] = uint8_t((st.attr[0x10] & 0x7F) | (bh & 1) << 7);
        } else if (bl == 1) {
          // With bit 7 set the page is a 4-bit number stored directly. Otherwise it is a 2-bit
          // number in bits 2 and 3: BH = 2 is stored as 08h, and function 1Ah shifts it back to 2.
          st.attr[0x14] = (st.attr[0x10] & 0x80) ? (bh & 0x0F) : uint8_t((bh & 3) << 2);
        }
        break;
      case 0x15: {
        const auto& c = st.dac[bl];
        m.set_hi(Reg::EDX, c[0]);
        m.set_cx(uint16_t(c[1] << 8 | c[2]));
        break;
      }
      case 0x17:
        for (unsigned i = 0; i < m.cx(); ++i) {
          const auto& c = st.dac[(m.bx() + i) & 0xFF];
          m.write(es_linear(uint16_t(m.dx() + 3 * i)), c.data(), 3);
        }
        break;
      case 0x18: st.pel_mask = bl; break;
      case 0x19: m.set_lo(Reg::EBX, st.pel_mask); break;
      case 0x1A: {
        const bool sixteen = st.attr[0x10] & 0x80;
        m.set_bx(uint16_t((sixteen ? st.attr[0x14] & 0x0F : (st.attr[0x14] >> 2) & 3) << 8 | (sixteen ? 1 : 0)));
        break;
      }
      default: break;
    }
  }

  // A text font of height h now in use: character height, cursor, rows.
  void text_font_height(unsigned h) {
    const VgaMode* md = mode();
    if (!md || md->graphics || h == 0 || h > 32) return;
    st.crtc[0x09] = uint8_t((st.crtc[0x09] & 0xE0) | (h - 1));
    st.crtc[0x0A] = uint8_t((st.crtc[0x0A] & 0xE0) | (h > 8 ? h - 3 : h - 2));
    st.crtc[0x0B] = uint8_t((st.crtc[0x0B] & 0xE0) | (h > 8 ? h - 2 : h - 1));
    if (md->mono) st.crtc[0x14] = uint8_t((st.crtc[0x14] & 0xE0) | (h - 1));
    const VgaState::Display d = st.display();
    // The number of scan lines stays, so the font height decides the rows: 400 lines give 25 rows
    // at 16 lines and 50 at 8. The field takes the count less one.
    const unsigned r = std::max(1u, d.height / h);
    m.wr8(kRows, uint8_t(r - 1));
    m.wr16(kCharHeight, uint16_t(h));
    // Rounds the page up to a multiple of 256 bytes: 25 rows of 80 columns need 4000 bytes and get
    // 4096, 50 rows need 8000 and get 8192.
    m.wr16(kPageSize, uint16_t((r * cols() * 2 + 255) & ~255u));
  }

  void graphics_font(Far f, unsigned height) {
    m.set_vector(0x43, f);
    m.wr16(kCharHeight, uint16_t(height));
    unsigned r;
    // BL chooses the row count: 0 takes it from DL, 1 and 2 stand for 14 and 25, and other values
    // give 43. A count of 0 in DL leaves the stored rows unchanged, where subtracting one would
    // have wrapped to 255.
    switch (m.bl()) {
      case 0: r = m.dl(); break;
      case 1: r = 14; break;
      case 2: r = 25; break;
      default: r = 43; break;
    }
    if (r) m.wr8(kRows, uint8_t(r - 1));
  }

  void font() {
    const uint8_t al = m.al();
    const unsigned block = m.bl() & 7;
    switch (al) {
      case 0x00:
      case 0x10: {
        // Limits on height and count keep the copy to at most 256 * 32 = 8192 bytes, whatever BH
        // and CX hold. A height of 0 loads nothing.
        const unsigned h = std::min<unsigned>(m.bh(), 32);
        const unsigned count = std::min<unsigned>(m.cx(), 256);
        if (h == 0) break;
        std::vector<uint8_t> glyphs(size_t(count) * h);
        m.read(es_linear(bp()), glyphs.data(), glyphs.size());
        vga_load_font(st, block, glyphs.data(), h, m.dl(), count);
        if (al == 0x10) text_font_height(h);
        break;
      }
      case 0x01: case 0x02: case 0x04: case 0x11: case 0x12: case 0x14: {
        // The low digit chooses the ROM font, and bit 4 asks for the screen geometry to follow:
        // 12h loads the 8-line font and recomputes the rows, while 02h replaces the glyphs alone.
        const unsigned h = (al & 0x0F) == 1 ? 14 : (al & 0x0F) == 2 ? 8 : 16;
        vga_load_font(st, block, rom_font(h).data, h, 0, 256);
        if (al & 0x10) text_font_height(h);
        break;
      }
      case 0x03: st.seq[3] = m.bl() & 0x3F; break;
      case 0x20: m.set_vector(0x1F, Far{uint16_t(m.get(Reg::ES)), bp()}); break;
      case 0x21: graphics_font(Far{uint16_t(m.get(Reg::ES)), bp()}, m.cx()); break;
      case 0x22: graphics_font(v.font14_, 14); break;
      case 0x23: graphics_font(v.font8_, 8); break;
      case 0x24: graphics_font(v.font16_, 16); break;
      case 0x30: {
        Far f;
        switch (m.bh()) {
          case 0: f = m.vector(0x1F); break;
          case 1: f = m.vector(0x43); break;
          case 2: f = v.font14_; break;
          case 3: f = v.font8_; break;
          // The second half of the 8-line font, from character 128 on, which starts 1024 bytes
          // into the table.
          case 4: f = Far{v.font8_.seg, uint16_t(v.font8_.off + 128 * 8)}; break;
          case 5: case 7: f = v.alt_table_; break;  // no alternate 9-dot glyphs
          case 6: f = v.font16_; break;
          default: return;
        }
        m.set(Reg::ES, f.seg);
        m.set16(Reg::EBP, f.off);
        // CX reports the character height now in use, not the height of the font BH asked about.
        // An unknown BH returned earlier with the registers untouched.
        m.set_cx(uint16_t(char_height()));
        m.set_lo(Reg::EDX, uint8_t(rows() - 1));
        break;
      }
      default: break;
    }
  }

  void dispatch() {
    switch (m.ah()) {
      case 0x00: {
        uint16_t vesa = 0;
        // The chip's own mode numbers are tried first: with VESA enabled and mode 101h offered, AL
        // = 5Dh sets that mode. The list is empty otherwise, and the call goes on to set_mode. Bit
        // 7, which keeps the video memory, is honoured on both paths.
        if (v.vesa_native(m.al() & 0x7F, vesa)) v.vesa_set(vesa, m.al() & 0x80);
        else v.set_mode(m.al());
        break;
      }
      case 0x4F: v.vesa_call(); break;
      case 0x01: set_cursor_shape(m.ch(), m.cl()); break;
      case 0x02: set_cursor(m.bh(), m.dh(), m.dl()); break;
      case 0x03: {
        unsigned row, col;
        cursor(m.bh(), row, col);
        m.set_dx(uint16_t(row << 8 | col));
        m.set_cx(bda16(kCursorShape));  // CH start line, CL end line
        break;
      }
      case 0x05: set_page(m.al()); break;
      case 0x06:
      case 0x07:
        scroll(m.ah() == 0x06, m.al(), m.bh(), m.ch(), m.cl(), m.dh(), m.dl());
        break;
      case 0x08: read_char(m.bh()); break;
      // BL serves as the attribute in text modes and as the colour in graphics modes; function 0Ah
      // passes -1 instead, so text keeps its attributes.
      case 0x09: write_chars(m.bh(), m.al(), m.bl(), m.bl(), m.cx()); break;
      case 0x0A: write_chars(m.bh(), m.al(), -1, m.bl(), m.cx()); break;
      case 0x0C: pixel_write(m.al(), m.bh(), m.cx(), m.dx()); break;
      case 0x0D: pixel_read(m.bh(), m.cx(), m.dx()); break;
      case 0x0E: teletype(m.al(), m.bl()); break;
      case 0x0F:
        // AH returns the columns and AL the mode. Bit 7 of AL comes from 0487h, where set_mode
        // records that the memory was kept.
        m.set_ax(uint16_t(bda8(kCols) << 8 | bda8(kMode) | (bda8(kEgaMisc) & 0x80)));
        m.set_hi(Reg::EBX, bda8(kPage));
        break;
      case 0x10: palette(); break;
      case 0x11: font(); break;
      case 0x12:
        if (m.bl() == 0x10 && v.mono()) break;  // no EGA BIOS on a monochrome adapter
        if (m.bl() == 0x10) {
          m.set_bx(uint16_t((bda16(kCrtcPort) == 0x3B4 ? 1 : 0) << 8 | 0x03));  // 256 KB
          // The switch byte is split into its halves: 09h gives CH = 0 and CL = 9.
          m.set_cx(uint16_t(((bda8(kEgaSwitches) >> 4) & 0x0F) << 8 | (bda8(kEgaSwitches) & 0x0F)));
        }
        break;
      case 0x1A:
        if (v.adapter_ != VideoAdapter::Vga) break;  // a VGA BIOS's function only
        if (m.al() <= 1) {
          if (m.al() == 0) m.set_bx(0x0008);  // VGA with colour analog display, no second display
          m.set_al(0x1A);
        }
        break;
      default: break;  // functions this BIOS lacks change nothing
    }
  }
};

Vga::Vga(Machine& m, VideoAdapter adapter) : m_(m), adapter_(adapter) {
  // The clock and the handlers below hold references to the machine and to this object, so the
  // machine must outlive the Vga, and the Vga must stay at its address while they are registered.
  st_.clock = [&m] { return m.now_ns(); };
  // The VGA's own ports only: 3BCh-3BEh and 3D8h-3D9h belong to other adapters.
  const std::pair<uint16_t, uint16_t> ports[] = {{0x3B4, 0x3B5}, {0x3BA, 0x3BA}, {0x3C0, 0x3CF},
                                                 {0x3D4, 0x3D5}, {0x3DA, 0x3DA}};
  for (auto [first, last] : ports)
    m.on_io(
        first, last,
        [this](uint16_t port, unsigned size) {
          uint32_t v = 0;
          for (unsigned i = 0; i < size; ++i) {
            uint8_t b = st_.io_read(uint16_t(port + i));
            // On a Hercules, bit 7 of the status is the inverse of bit 3, so it changes during the
            // frame; programs tell the adapter from an MDA by that change. The MDA case below
            // holds the bit at 0.
            if (port + i == 0x3BA && adapter_ == VideoAdapter::Hercules) b = uint8_t((b & 0x7F) | (b & 0x08 ? 0 : 0x80));
            if (port + i == 0x3BA && adapter_ == VideoAdapter::Mda) b &= 0x7F;
            v |= uint32_t(b) << (8 * i);
          }
          return v;
        },
        [this](uint16_t port, unsigned size, uint32_t v) {
          // Wide accesses are split into single ports, low byte first, so a word written to 3D4h
          // sets the index and then the data: 080Eh puts 08h into register 0Eh.
          for (unsigned i = 0; i < size; ++i) {
            const uint8_t b = uint8_t(v >> (8 * i));
            // The Hercules adapter's own 6845 (the register model's CRTC
            // may be write-protected).
            if (port + i == 0x3B4) herc_index_ = b;
            // Indices beyond the stored registers are dropped here, though the VGA model still
            // receives the write below.
            if (port + i == 0x3B5 && herc_index_ < herc_crtc_.size()) herc_crtc_[herc_index_] = b;
            st_.io_write(uint16_t(port + i), b);
          }
        });
  // These two ports keep what is written for hercules_pixel and the memory routing, but read back
  // as FFh.
  if (adapter_ == VideoAdapter::Hercules)
    for (uint16_t port : {uint16_t(0x3B8), uint16_t(0x3BF)})
      m.on_io(
          port, port, [](uint16_t, unsigned) { return 0xFFu; },
          [this](uint16_t p, unsigned, uint32_t v) { (p == 0x3B8 ? herc_mode_ : herc_config_) = uint8_t(v); });
  m.on_mmio(
      0xA0000, 0x20000,
      [this](uint32_t a, unsigned size) {
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
          const uint32_t at = a + i;
          // The order decides who owns an address: an active VESA window first, then Hercules
          // graphics memory, then the VGA planes. It is decided byte by byte, and the write
          // handler must keep the same order so that data reads back from where it went.
          const uint8_t b = vesa_memory(at)         ? vesa_read(at)
                            : hercules_graphics(at) ? herc_mem_[at - 0xB0000]
                                                    : st_.mem_read(at);
          v |= uint32_t(b) << (8 * i);
        }
        return v;
      },
      [this](uint32_t a, unsigned size, uint32_t v) {
        for (unsigned i = 0; i < size; ++i) {
          const uint32_t at = a + i;
          if (vesa_memory(at)) vesa_write(at, uint8_t(v >> (8 * i)));
          else if (hercules_graphics(at)) herc_mem_[at - 0xB0000] = uint8_t(v >> (8 * i));
          else st_.mem_write(at, uint8_t(v >> (8 * i)));
        }
      });
  font16_ = {kRomSeg, kFont16Off};
  font14_ = {kRomSeg, kFont14Off};
  font8_ = {kRomSeg, kFont8Off};
  alt_table_ = {kRomSeg, kAltOff};
  // The fonts and their vectors have to be in place before the set_mode call at the end, which may
  // point INT 43h at one of them.
  m.write(font16_.linear(), rom_font(16).data, 256 * 16);
  m.write(font14_.linear(), rom_font(14).data, 256 * 14);
  m.write(font8_.linear(), rom_font(8).data, 256 * 8);
  m.wr8(alt_table_.linear(), 0);
  m.set_vector(0x43, font8_);
  // INT 1Fh points at the upper half of the 8-line font, characters 128 to 255, 1024 bytes into
  // the table.
  m.set_vector(0x1F, Far{font8_.seg, uint16_t(font8_.off + 128 * 8)});
  m.set_service(0x10, [this] { Impl{*this, m_, st_}.dispatch(); });
  // Written before set_mode, which keeps the low seven bits of this byte and changes bit 7 alone.
  m.wr8(kEgaMisc, 0x60);
  m.wr8(kEgaSwitches, 0x09);
  m.wr8(kVgaFlags, 0x51);
  m.wr8(kDisplayCombination, 0x0B);
  if (mono()) m.wr16(0x410, uint16_t(m.rd16(0x410) | 0x30));  // equipment: 80x25 monochrome
  set_mode(mono() ? 0x07 : 0x03);
}

int Vga::hercules_pixel(unsigned x, unsigned y) const {
  if (x >= 720 || y >= 348 * 2) return -1;
  // The line length comes from what the program put into CRTC register 1: a value of 45 gives 90
  // bytes, or 720 pixels.
  const uint32_t stride = 2u * herc_crtc_[1];  // bytes per line: two per character clock
  // Lines are interleaved over four banks of 2000h bytes, and bit 7 of the mode port selects the
  // second page at 8000h. With 90 bytes a line, pixel (8, 5) is in bank 1, second line, second
  // byte: 2000h + 90 + 1 = 205Bh.
  const uint32_t at = ((herc_mode_ & 0x80) ? 0x8000u : 0u) + (y & 3) * 0x2000u + (y >> 2) * stride + x / 8;
  if (at >= herc_mem_.size()) return -1;
  return herc_mem_[at] >> (7 - (x & 7)) & 1;
}

bool Vga::set_mode(uint8_t al) {
  const uint8_t number = al & 0x7F;
  const bool keep = al & 0x80;
  const VgaMode* md = vga_mode(number);
  // An unknown mode is refused before anything changes, so the old mode stays fully in force.
  if (!md) return false;
  // Ends any VESA mode, which returns the memory window to the VGA planes. vesa_set calls this
  // function first and stores its own mode afterwards; the other order would lose it.
  vesa_mode_ = 0;
  vga_program_mode(st_, number, keep);
  Machine& m = m_;
  m.wr8(kMode, number);
  m.wr16(kCols, uint16_t(md->cols));
  m.wr16(kPageSize, md->page_size);
  m.wr16(kPageStart, 0);
  for (unsigned i = 0; i < 16; ++i) m.wr8(kCursors + i, 0);
  m.wr16(kCursorShape, 0x0607);
  m.wr8(kPage, 0);
  m.wr16(kCrtcPort, md->mono ? 0x3B4 : 0x3D4);
  m.wr8(kModeCtl, cga_mode_control(number));
  m.wr8(kCgaPalette, 0x30);
  m.wr8(kRows, uint8_t(md->rows - 1));
  m.wr16(kCharHeight, uint16_t(md->char_height));
  // Records in bit 7 whether the memory was kept, for function 0Fh to report, and leaves the other
  // bits as they are.
  m.wr8(kEgaMisc, uint8_t((m.rd8(kEgaMisc) & 0x7F) | (keep ? 0x80 : 0)));
  // Text modes draw from the loaded font, so they leave INT 43h as it was.
  if (md->graphics) m.set_vector(0x43, font_address(md->char_height));
  return true;
}

// After vesa_set this is the chip's own number, such as 5Dh, and not the VESA number 101h.
int Vga::mode() const { return m_.rd8(kMode) & 0x7F; }

std::string Vga::text_row(unsigned row) const {
  const VgaState::Display d = st_.display();
  std::string s;
  if (d.graphics || row >= d.rows) return s;
  for (unsigned c = 0; c < d.cols; ++c) {
    const uint8_t ch = st_.text_char(row, c);
    // A zero byte shows as a blank on the screen, so it is returned as a space and is trimmed with
    // the others at the end of the row.
    s += ch ? char(ch) : ' ';
  }
  // For a blank row the search finds nothing and returns npos; adding 1 wraps it to 0, so the
  // whole string is erased and the result is empty.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

bool Vga::save_png(const std::string& path, bool cursor) const { return vpc::save_png(screenshot(cursor), path); }

Far Vga::font_address(unsigned height) const {
  switch (height) {
    case 8: return font8_;
    case 14: return font14_;
    default: return font16_;
  }
}

}  // namespace vpc
