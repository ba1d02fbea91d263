// The cloner's drawing layer: VGA mode 12h (640 x 480, 16 colours) drawn
// straight into the planar video memory through the graphics controller and
// the sequencer, and text from the 12-dot glyph tables (GB2312 characters
// 12 x 12, ASCII 6 x 12).
//
// Colours are indexes into the mode's 16-colour palette (0 black, 1 blue,
// 2 green, 3 cyan, 7 light grey, 8 dark grey, 15 white). Bit 7 of a colour
// byte makes PutPixel and PutFill combine by XOR instead of replacing. The
// rectangle outlines take a colour word: high byte for the upper and left
// edges, low byte for the lower and right ones (0F00h raised, 000Fh and
// 080Fh sunken, 0F08h raised with a dark lower edge).
//
// Everything reaches the machine through VgaPort, so the same code runs in
// the DOS program (DosVgaPort, vga_dos.h) and in host tests over a model.
// Drawing is clipped to the 640 x 480 screen: nothing outside it is ever
// written, so a coordinate off the screen cannot wrap onto the next row.
//
// Drawing is cheap in port accesses: it runs in write mode 3 (the colour
// from set/reset, the pixels of a byte from the byte written, XOR through
// the function select), so a pixel, a glyph row or a span costs memory
// accesses only, and a register is written only when its value changes.
// Graphics keeps a shadow of the graphics-controller and sequencer
// registers it has written, on the grounds that the program owns the VGA
// while it is in mode 12h; the shadow is forgotten whenever the mode is
// set (EnterGraph, QuitGraph), so the first drawing after a mode change
// programs every register it needs again.
#pragma once
#include <stdint.h>

namespace cloner {

class VgaPort {
 public:
  virtual void Out(uint16_t port, uint8_t value) { (void)port, (void)value; }
  virtual uint8_t In(uint16_t port) {
    (void)port;
    return 0xFF;
  }
  // A byte of the video window at segment A000h; reading loads the latches.
  virtual uint8_t Read(uint16_t offset) {
    (void)offset;
    return 0;
  }
  virtual void Write(uint16_t offset, uint8_t value) { (void)offset, (void)value; }
  // count bytes of value from offset on, written without reading first.
  virtual void Fill(uint16_t offset, uint8_t value, uint16_t count) {
    for (uint16_t i = 0; i < count; i++) Write(uint16_t(offset + i), value);
  }
  // The byte at offset read (loading the latches) and value written back.
  virtual void Merge(uint16_t offset, uint8_t value) {
    (void)Read(offset);
    Write(offset, value);
  }
  // Merge at count offsets, step bytes apart (80 walks down a column).
  virtual void MergeRun(uint16_t offset, uint8_t value, uint16_t count, uint16_t step) {
    for (uint16_t i = 0; i < count; i++, offset = uint16_t(offset + step)) Merge(offset, value);
  }
  // INT 10h with AX and BX; answers AX after the call.
  virtual uint16_t Int10(uint16_t ax, uint16_t bx) {
    (void)bx;
    return ax;
  }

 protected:
  ~VgaPort() = default;
};

class Graphics {
 public:
  static constexpr int kWidth = 640, kHeight = 480;
  static constexpr int kHzAdvance = 15, kAscAdvance = 9;  // text pitch

  explicit Graphics(VgaPort& port) : port_(port) {}

  // Switches to mode 12h once: saves the BIOS mode, sets 12h, selects the
  // DAC paging (INT 10h AX=1013h BX=0) and write mode 0. A second call
  // changes nothing.
  void EnterGraph();
  // Back to the saved mode (bit mask FFh, set/reset off, no rotate, write
  // mode 0 first, whatever the shadow says); nothing when the graphics mode
  // was never entered.
  void QuitGraph();
  bool in_graphics() const { return entered_; }
  uint8_t saved_mode() const { return savedMode_; }

  void PutPixel(int x, int y, uint8_t colour);
  // direction 0: horizontal at y from x to end - 1; otherwise vertical at x
  // from y to end - 1.
  void PutLines(int x, int y, int end, uint8_t colour, int direction);
  // Every third pixel from the start up to end, end included.
  void PutPointLine(int x, int y, int end, uint8_t colour, int direction);
  // Outline from (left, top) to (right - 1, bottom - 1).
  void PutRectangle(int left, int top, int right, int bottom, uint16_t colours);
  void PutPointRect(int left, int top, int right, int bottom, uint16_t colours);
  // Checker: every second pixel of each row, rows starting alternately at
  // left and left + 1, bounds included.
  void PutPoint(int left, int top, int right, int bottom, uint8_t colour);
  // Triangle with its apex at (x, y), each row one pixel wider on both
  // sides, down (downward) or up to row endY, included.
  void PutSingleFill(int x, int y, int endY, uint8_t colour, bool downward);
  // Rows top..bottom - 1 in whole bytes: (right - left) / 8 bytes from byte
  // left / 8 of each row. Bit 15 of left centres the fill: it is cleared and
  // right becomes 640 - left.
  void PutFill(uint16_t left, int top, int right, int bottom, uint8_t colour);
  // Two diagonals two pixels thick from the upper corners, down to where
  // they leave the rectangle (bounds included).
  void PutX(int left, int top, int right, int bottom, uint8_t colour);

  // Text left to right from (x, y): a byte of 80h or above starts a GB2312
  // character (15 pixels on), any other byte is ASCII (9 pixels on). A
  // character without a glyph is skipped without advancing; a lead byte
  // right before the terminating zero ends the text. Only the glyphs' own
  // pixels are drawn. Answers the x after the text.
  int ShowStr(int x, int y, const char* text, uint8_t colour);
  void ShowCh(int x, int y, const uint8_t* bitmap18, uint8_t colour);
  void ShowAsc(int x, int y, const uint8_t* bitmap9, uint8_t colour);
  // value in decimal from x on, at least `digits` digits wide when
  // zeroFill, otherwise with leading zeros left out (taking no room); the
  // last digit always shows, and a value with more digits than `digits`
  // shows whole. Answers the x after the number.
  int ShowNum(int x, int y, uint32_t value, uint8_t colour, int digits, bool zeroFill);
  static uint16_t GetStrSize(const char* text);

 private:
  // Register writes that skip what the shadow already holds.
  void SetGc(uint8_t index, uint8_t value);
  void SetSeq(uint8_t index, uint8_t value);
  void ForgetRegisters();
  // Enters the graphics mode and sets up write mode 3 in this colour;
  // nothing to do when the pen already holds it.
  void Pen(uint8_t colour) {
    if (!penKnown_ || pen_ != colour) SetPen(colour);
  }
  void SetPen(uint8_t colour);
  // The pixels of `bits` in the byte at offset, in the pen's colour.
  void PutBits(uint16_t offset, uint8_t bits);
  // Row y from x to end - 1 (clipped), pixels of `pattern` only (a pattern
  // repeats every 8 pixels, bit 7 the pixel at x = 0 mod 8).
  void Span(int x, int y, int end, uint8_t pattern = 0xFF);
  // Pixels of row y given as bits, bit 15 the pixel at x; clipped.
  void PutRowBits(int x, int y, uint16_t bits);
  // A 12-row glyph `width` pixels wide (rows packed back to back).
  void ShowGlyph(int x, int y, const uint8_t* bitmap, unsigned width, uint8_t colour);

  VgaPort& port_;
  bool entered_ = false;
  uint8_t savedMode_ = 0;
  bool xor_ = false;           // the pen combines by XOR
  bool penKnown_ = false;      // the registers hold pen_ (forgotten with the shadow)
  uint8_t pen_ = 0;
  uint8_t gcMode_ = 0;         // the graphics mode register as EnterGraph left it
  // The shadow: the index registers' and the data registers' last values,
  // each valid while its bit in the known masks is set.
  uint8_t gcIndex_ = 0, seqIndex_ = 0;
  uint8_t gc_[9] = {}, mapMask_ = 0;
  uint16_t gcKnown_ = 0;       // bit i: gc_[i]; bit 15: gcIndex_
  uint8_t seqKnown_ = 0;       // bit 0: mapMask_; bit 7: seqIndex_
};

}  // namespace cloner
