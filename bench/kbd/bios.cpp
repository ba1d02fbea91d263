// The BIOS keyboard logic: scan codes to key words, shift states and the
// key buffer in the BIOS data area (see keyboard.h).
#include <array>
#include <cctype>

#include "vpc/keyboard.h"

namespace vpc {

namespace {

// Turns the keyboard's scan-code bytes into 16-bit key words, scan code in the high byte and
// character in the low one, and queues them in a ring buffer in guest memory. scan() takes one
// byte per call, updates the shift and lock flags, looks the key up and hands its word to push().
// take() and peek() both go through next(), which translates a word only when it is read, so the
// buffer keeps the untranslated form. Flags, pointers and prefix state live in the BIOS data area,
// where guest programs can change them between calls; only the Pause countdown is a member.
// power_on() sets up the pointers that the rest relies on.
constexpr uint32_t FLAGS1 = 0x417, FLAGS2 = 0x418, ALTNUM = 0x419, HEAD = 0x41A, TAIL = 0x41C,
                   BUF_START = 0x480, BUF_END = 0x482, FLAGS3 = 0x496, LEDS = 0x497, BREAK = 0x471;
// 0040:0017
constexpr uint8_t RSHIFT = 0x01, LSHIFT = 0x02, CTRL = 0x04, ALT = 0x08, SCROLL = 0x10, NUM = 0x20,
                  CAPS = 0x40, INS = 0x80;
// 0040:0018
constexpr uint8_t LCTRL = 0x01, LALT = 0x02, SYSREQ = 0x04, SCROLL_HELD = 0x10, NUM_HELD = 0x20,
                  CAPS_HELD = 0x40, INS_HELD = 0x80;
// 0040:0096
constexpr uint8_t LAST_E1 = 0x01, LAST_E0 = 0x02, RCTRL = 0x04, RALT = 0x08, ENHANCED = 0x10;

// Because 0 means no key, the word 0000h cannot come from a table; after Ctrl+Break the INT 09h
// handler pushes it directly.
struct Row {
  uint16_t normal = 0, shift = 0, ctrl = 0, alt = 0;  // 0: no key
};

// Key words by scan code, as a PC/AT BIOS with an enhanced keyboard makes
// them. Keypad rows: `normal` is the cursor key, `shift` the digit.
std::array<Row, 0x59> make_table() {
  // Zero-filled, so scan codes without a set() below, such as the modifiers, store nothing.
  std::array<Row, 0x59> t{};
  auto set = [&](uint8_t sc, uint16_t n, uint16_t s, uint16_t c, uint16_t a) { t[sc] = {n, s, c, a}; };
  set(0x01, 0x011B, 0x011B, 0x011B, 0x01F0);
  const char* digits = "1234567890";
  const char* shifted = "!@#$%^&*()";
  for (int i = 0; i < 10; ++i) {
    // For '1' (i = 0) this gives 0231h, shifted 0221h and Alt 7800h; for '0' (i = 9) the scan code
    // is 0Bh and Alt gives 8100h.
    uint8_t sc = uint8_t(0x02 + i);
    set(sc, uint16_t(sc << 8 | digits[i]), uint16_t(sc << 8 | shifted[i]), 0, uint16_t((0x78 + i) << 8));
  }
  // These two must follow the loop, which writes 0 into the Ctrl column of each digit.
  t[0x03].ctrl = 0x0300;  // Ctrl+2: NUL
  t[0x07].ctrl = 0x071E;  // Ctrl+6: RS
  set(0x0C, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200);
  set(0x0D, 0x0D3D, 0x0D2B, 0, 0x8300);
  set(0x0E, 0x0E08, 0x0E08, 0x0E7F, 0x0EF0);
  set(0x0F, 0x0F09, 0x0F00, 0x9400, 0xA500);
  // Expects lower-case letters on consecutive scan codes. 'q' at 10h gives 1071h, shifted 1051h,
  // Ctrl 1011h (71h - 60h) and Alt 1000h.
  auto letters = [&](uint8_t first, const char* s) {
    for (int i = 0; s[i]; ++i) {
      uint8_t sc = uint8_t(first + i);
      set(sc, uint16_t(sc << 8 | s[i]), uint16_t(sc << 8 | std::toupper(s[i])), uint16_t(sc << 8 | (s[i] - 0x60)),
          uint16_t(sc << 8));
    }
  };
  letters(0x10, "qwertyuiop");
  letters(0x1E, "asdfghjkl");
  letters(0x2C, "zxcvbnm");
  set(0x1A, 0x1A5B, 0x1A7B, 0x1A1B, 0x1AF0);
  set(0x1B, 0x1B5D, 0x1B7D, 0x1B1D, 0x1BF0);
  set(0x1C, 0x1C0D, 0x1C0D, 0x1C0A, 0x1CF0);
  set(0x27, 0x273B, 0x273A, 0, 0x27F0);
  set(0x28, 0x2827, 0x2822, 0, 0x28F0);
  set(0x29, 0x2960, 0x297E, 0, 0x29F0);
  set(0x2B, 0x2B5C, 0x2B7C, 0x2B1C, 0x2BF0);
  set(0x33, 0x332C, 0x333C, 0, 0x33F0);
  set(0x34, 0x342E, 0x343E, 0, 0x34F0);
  set(0x35, 0x352F, 0x353F, 0, 0x35F0);
  set(0x37, 0x372A, 0x372A, 0x9600, 0x37F0);
  set(0x39, 0x3920, 0x3920, 0x3920, 0x3920);
  // F1 gives 3B00h, 5400h, 5E00h and 6800h; F10 gives 4400h, 5D00h, 6700h and 7100h.
  for (int i = 0; i < 10; ++i)  // F1-F10
    set(uint8_t(0x3B + i), uint16_t((0x3B + i) << 8), uint16_t((0x54 + i) << 8), uint16_t((0x5E + i) << 8),
        uint16_t((0x68 + i) << 8));
  set(0x47, 0x4700, 0x4737, 0x7700, 0);
  set(0x48, 0x4800, 0x4838, 0x8D00, 0);
  set(0x49, 0x4900, 0x4939, 0x8400, 0);
  set(0x4A, 0x4A2D, 0x4A2D, 0x8E00, 0x4AF0);
  set(0x4B, 0x4B00, 0x4B34, 0x7300, 0);
  set(0x4C, 0x4CF0, 0x4C35, 0x8F00, 0);
  set(0x4D, 0x4D00, 0x4D36, 0x7400, 0);
  set(0x4E, 0x4E2B, 0x4E2B, 0x9000, 0x4EF0);
  set(0x4F, 0x4F00, 0x4F31, 0x7500, 0);
  set(0x50, 0x5000, 0x5032, 0x9100, 0);
  set(0x51, 0x5100, 0x5133, 0x7600, 0);
  set(0x52, 0x5200, 0x5230, 0x9200, 0);
  set(0x53, 0x5300, 0x532E, 0x9300, 0);
  set(0x57, 0x8500, 0x8700, 0x8900, 0x8B00);
  set(0x58, 0x8600, 0x8800, 0x8A00, 0x8C00);
  return t;
}
const std::array<Row, 0x59> kTable = make_table();

// The E0h-prefixed keys: keypad Enter and /, and the grey cursor keys.
struct E0Row {
  uint8_t sc;
  Row r;
};
// E0h in the low byte tells a grey cursor key from its keypad twin, and E0h in the high byte does
// so for Enter and /. translate() relies on both marks to fold them back for standard reads.
const E0Row kE0[] = {
    {0x1C, {0xE00D, 0xE00D, 0xE00A, 0xA600}}, {0x35, {0xE02F, 0xE02F, 0x9500, 0xA400}},
    {0x47, {0x47E0, 0x47E0, 0x77E0, 0x9700}}, {0x48, {0x48E0, 0x48E0, 0x8DE0, 0x9800}},
    {0x49, {0x49E0, 0x49E0, 0x84E0, 0x9900}}, {0x4B, {0x4BE0, 0x4BE0, 0x73E0, 0x9B00}},
    {0x4D, {0x4DE0, 0x4DE0, 0x74E0, 0x9D00}}, {0x4F, {0x4FE0, 0x4FE0, 0x75E0, 0x9F00}},
    {0x50, {0x50E0, 0x50E0, 0x91E0, 0xA000}}, {0x51, {0x51E0, 0x51E0, 0x76E0, 0xA100}},
    {0x52, {0x52E0, 0x52E0, 0x92E0, 0xA200}}, {0x53, {0x53E0, 0x53E0, 0x93E0, 0xA300}},
};

// The digit of a keypad key typed with Alt, -1 for none.
int keypad_digit(uint8_t sc) {
  switch (sc) {
    case 0x47: return 7; case 0x48: return 8; case 0x49: return 9;
    case 0x4B: return 4; case 0x4C: return 5; case 0x4D: return 6;
    case 0x4F: return 1; case 0x50: return 2; case 0x51: return 3;
    case 0x52: return 0;
    default: return -1;
  }
}

// Leaves out keypad - and +, which NumLock does not affect. The keypad point at 53h is included
// but has no digit, so with Alt it falls through to its zero `alt` word.
bool is_keypad(uint8_t sc) { return sc >= 0x47 && sc <= 0x53 && sc != 0x4A && sc != 0x4E; }
bool is_letter(uint8_t sc) {
  return (sc >= 0x10 && sc <= 0x19) || (sc >= 0x1E && sc <= 0x26) || (sc >= 0x2C && sc <= 0x32);
}

// What the standard (AH=00h/01h) or extended (10h/11h) reads make of a
// stored key word; nullopt: the standard read skips it.
std::optional<uint16_t> translate(uint16_t w, bool extended) {
  // F0h in the low byte marks combinations that only extended reads report, unless the scan code
  // is 0: then it is character 240 typed by number and must stay. Extended reads turn 01F0h into
  // 0100h but leave 48E0h alone.
  uint8_t sc = uint8_t(w >> 8), ch = uint8_t(w);
  if (extended) {
    if (ch == 0xF0 && sc != 0) ch = 0;
    return uint16_t(sc << 8 | ch);
  }
  // Gives keypad Enter and / the scan codes of the main keys: E00Dh becomes 1C0Dh, E02Fh becomes
  // 352Fh.
  if (sc == 0xE0) return uint16_t(((ch == 0x0D || ch == 0x0A) ? 0x1C00 : 0x3500) | ch);
  // 8400h (Ctrl+PgUp) is the last word a standard read reports; F11 at 8500h is skipped.
  if (sc > 0x84) return std::nullopt;
  if (ch == 0xF0) return sc == 0 ? std::optional<uint16_t>(w) : std::nullopt;
  if (ch == 0xE0 && sc != 0) ch = 0;
  return uint16_t(sc << 8 | ch);
}

}  // namespace

void BiosKeyboard::power_on() {
  // Buffer pointers are offsets from 0x400. 1Eh to 3Eh is 32 bytes or 16 slots, of which 15 can be
  // filled; equal HEAD and TAIL mean empty.
  mem_.wr16(BUF_START, 0x1E);
  mem_.wr16(BUF_END, 0x3E);
  mem_.wr16(HEAD, 0x1E);
  mem_.wr16(TAIL, 0x1E);
  mem_.wr8(FLAGS1, 0);
  mem_.wr8(FLAGS2, 0);
  mem_.wr8(ALTNUM, 0);
  mem_.wr8(FLAGS3, ENHANCED);
  mem_.wr8(LEDS, 0);
  mem_.wr8(BREAK, 0);
  e1_skip_ = 0;
}

BiosKeyboard::Result BiosKeyboard::scan(uint8_t code) {
  Result r;
  uint8_t f3 = mem_.rd8(FLAGS3);
  if (e1_skip_ > 0) {  // the rest of a Pause sequence (E1 1D 45, E1 9D C5): no key
    // Swallows the two bytes after E1h without looking at them. Handled normally, 1Dh would press
    // Ctrl and 45h would toggle NumLock.
    if (--e1_skip_ == 0) mem_.wr8(FLAGS3, f3 & ~LAST_E1);
    return r;
  }
  if (code == 0xE1) {
    mem_.wr8(FLAGS3, f3 | LAST_E1);
    e1_skip_ = 2;
    return r;
  }
  if (code == 0xE0) {
    mem_.wr8(FLAGS3, f3 | LAST_E0);
    return r;
  }
  if (code == 0x00 || code == 0xFF || code == 0xFA || code == 0xFE) return r;  // overrun, ACK, resend
  // A prefix applies to one byte only, so it is cleared here even if the key turns out to be
  // ignored. The early returns above leave it pending.
  bool e0 = f3 & LAST_E0;
  f3 &= uint8_t(~LAST_E0);
  mem_.wr8(FLAGS3, f3);
  bool brk = code & 0x80;
  uint8_t sc = code & 0x7F;
  uint8_t f1 = mem_.rd8(FLAGS1), f2 = mem_.rd8(FLAGS2);
  // Writes the local flag copies back; a change to f1, f2 or f3 is lost without it. CTRL and ALT
  // are rebuilt from the left and right bits, so releasing one Ctrl while the other is down keeps
  // CTRL set.
  auto save = [&] {
    f1 = uint8_t((f1 & ~(CTRL | ALT)) | ((f2 & LCTRL) || (f3 & RCTRL) ? CTRL : 0) |
                 ((f2 & LALT) || (f3 & RALT) ? ALT : 0));
    mem_.wr8(FLAGS1, f1);
    mem_.wr8(FLAGS2, f2);
    mem_.wr8(FLAGS3, f3);
    uint8_t leds = mem_.rd8(LEDS);
    mem_.wr8(LEDS, uint8_t((leds & ~7) | (f1 & SCROLL ? 1 : 0) | (f1 & NUM ? 2 : 0) | (f1 & CAPS ? 4 : 0)));
  };
  auto bit = [&](uint8_t& f, uint8_t b) { f = brk ? uint8_t(f & ~b) : uint8_t(f | b); };

  if (e0 && (sc == 0x2A || sc == 0x36)) return r;  // the shifts the keyboard adds around grey keys
  switch (sc) {
    case 0x2A: bit(f1, LSHIFT); save(); return r;
    case 0x36: bit(f1, RSHIFT); save(); return r;
    case 0x1D:
      if (e0) bit(f3, RCTRL);
      else bit(f2, LCTRL);
      save();
      return r;
    case 0x38: {
      if (e0) bit(f3, RALT);
      else bit(f2, LALT);
      save();
      // Read before it is cleared below. With 65 collected, releasing Alt stores 0041h, a
      // character with scan code 0. save() has already refreshed f1, so a second Alt still held
      // prevents the store.
      uint8_t n = mem_.rd8(ALTNUM);
      if (!brk) return r;
      mem_.wr8(ALTNUM, 0);
      if (!(f1 & ALT) && n != 0) {  // Alt released after keypad digits: the character typed by number
        if (push(n)) r.stored = true;
        else r.overflow = true;
      }
      return r;
    }
    case 0x46:
      // Empties the buffer before reporting the break, so keys typed earlier are dropped. Without
      // Ctrl, or on release, 46h is handled as ScrollLock.
      if (!brk && (f1 & CTRL)) {  // Ctrl+Break
        uint16_t start = mem_.rd16(BUF_START);
        mem_.wr16(HEAD, start);
        mem_.wr16(TAIL, start);
        mem_.wr8(BREAK, 0x80);
        r.ctrl_break = true;
        return r;
      }
      [[fallthrough]];
    case 0x3A:
    case 0x45: {
      if (e0) return r;
      uint8_t held = sc == 0x3A ? CAPS_HELD : sc == 0x45 ? NUM_HELD : SCROLL_HELD;
      uint8_t state = sc == 0x3A ? CAPS : sc == 0x45 ? NUM : SCROLL;
      // A key held down repeats its press code; the held bit lets only the first one toggle the
      // lock.
      if (brk) f2 &= uint8_t(~held);
      else if (!(f2 & held)) f1 ^= state, f2 |= held;
      save();
      return r;
    }
    case 0x52: {
      if (brk) {
        f2 &= uint8_t(~INS_HELD);
        save();
        return r;
      }
      // True when this key types 0 rather than Insert: Alt number entry, or NumLock and Shift
      // differing without Ctrl. The Insert state must not toggle then.
      bool digit = !e0 && ((f1 & ALT) || (!(f1 & CTRL) && bool(f1 & NUM) != bool(f1 & (LSHIFT | RSHIFT))));
      if (!digit) {
        if (!(f2 & INS_HELD)) f1 ^= INS;
        f2 |= INS_HELD;
        save();
      }
      // Unlike the lock keys, Insert also goes on to the lookup and stores a key word.
      break;
    }
    default:
      break;
  }
  if (brk) return r;

  // Alt wins over Ctrl, and Ctrl over Shift, in both lookups below.
  bool ctrl = f1 & CTRL, alt = f1 & ALT, shift = f1 & (LSHIFT | RSHIFT);
  uint16_t key = 0;
  if (e0) {
    for (const auto& e : kE0)
      if (e.sc == sc) key = alt ? e.r.alt : ctrl ? e.r.ctrl : shift ? e.r.shift : e.r.normal;
  } else if (sc < kTable.size()) {
    const Row& row = kTable[sc];
    if (alt) {
      int d = is_keypad(sc) ? keypad_digit(sc) : -1;
      if (d >= 0) {
        // Kept modulo 256: 1, 2, 3 gives 123, while 3, 0, 0 gives 300 - 256 = 44.
        mem_.wr8(ALTNUM, uint8_t(mem_.rd8(ALTNUM) * 10 + d));
        return r;
      }
      key = row.alt;
    } else if (ctrl) {
      key = row.ctrl;
    } else if (is_keypad(sc)) {
      // Shift reverses NumLock: with both on, the cursor word is chosen. CapsLock and Shift cancel
      // the same way for letters below.
      key = bool(f1 & NUM) != shift ? row.shift : row.normal;
    } else if (is_letter(sc)) {
      key = bool(f1 & CAPS) != shift ? row.shift : row.normal;
    } else {
      key = shift ? row.shift : row.normal;
    }
  }
  if (key == 0) return r;
  if (push(key)) r.stored = true;
  else r.overflow = true;
  return r;
}

namespace {
// `end` is exclusive. Fewer than 4 bytes would leave no usable slot, since one stays empty.
void bounds(KeyboardMemory& m, uint16_t& start, uint16_t& end) {
  start = m.rd16(BUF_START), end = m.rd16(BUF_END);
  if (start >= end || end - start < 4) start = 0x1E, end = 0x3E;  // nonsense bounds: the standard buffer
}
}  // namespace

bool BiosKeyboard::push(uint16_t key) {
  uint16_t start, end;
  bounds(mem_, start, end);
  uint16_t t = mem_.rd16(TAIL), h = mem_.rd16(HEAD);
  // TAIL may not catch up with HEAD, as equal pointers mean empty. A full buffer therefore returns
  // false with nothing written.
  uint16_t n = uint16_t(t + 2);
  if (n >= end) n = start;
  if (n == h) return false;
  mem_.wr16(0x400 + t, key);
  mem_.wr16(TAIL, n);
  return true;
}

std::optional<uint16_t> BiosKeyboard::next(bool extended, bool remove) {
  uint16_t start, end;
  bounds(mem_, start, end);
  // Guest code can set pointers that do not meet, such as one odd and one even; the limit ends the
  // skipping then.
  for (int guard = 0; guard < 0x8000; ++guard) {
    uint16_t h = mem_.rd16(HEAD), t = mem_.rd16(TAIL);
    if (h == t) return std::nullopt;
    auto k = translate(mem_.rd16(0x400 + h), extended);
    // A word the standard read cannot report is removed even by a peek, so a later extended read
    // will not see it.
    if (!k || remove) {
      uint16_t n = uint16_t(h + 2);
      mem_.wr16(HEAD, n >= end ? start : n);
    }
    if (k) return k;
  }
  return std::nullopt;
}

std::optional<uint16_t> BiosKeyboard::take(bool extended) { return next(extended, true); }
std::optional<uint16_t> BiosKeyboard::peek(bool extended) { return next(extended, false); }

uint8_t BiosKeyboard::shift_flags() { return mem_.rd8(FLAGS1); }

uint16_t BiosKeyboard::extended_shift_flags() {
  uint8_t f2 = mem_.rd8(FLAGS2), f3 = mem_.rd8(FLAGS3);
  // The three lock-held bits already sit at their place in AH, bits 4 to 6. Left Ctrl with
  // CapsLock held gives 41h.
  uint8_t ah = uint8_t((f2 & LCTRL ? 0x01 : 0) | (f2 & LALT ? 0x02 : 0) | (f3 & RCTRL ? 0x04 : 0) |
                       (f3 & RALT ? 0x08 : 0) | (f2 & (SCROLL_HELD | NUM_HELD | CAPS_HELD)) |
                       (f2 & SYSREQ ? 0x80 : 0));
  return uint16_t(ah << 8 | mem_.rd8(FLAGS1));
}

bool BiosKeyboard::empty() { return mem_.rd16(HEAD) == mem_.rd16(TAIL); }

// Makes the same test as push(), so a false result means the next push() will succeed if nothing
// changes in between.
bool BiosKeyboard::full() {
  uint16_t start, end;
  bounds(mem_, start, end);
  uint16_t n = uint16_t(mem_.rd16(TAIL) + 2);
  if (n >= end) n = start;
  return n == mem_.rd16(HEAD);
}

}  // namespace vpc
