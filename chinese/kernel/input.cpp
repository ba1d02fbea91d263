// Input methods: the table of registered methods, the private INT 16h
// services, the call of the current method with its exchange buffer, the
// prompt line at the bottom of the screen, and the built-in zone-position
// method.
#include "kernel.h"

using rt::FarPtr;
using rt::Frame;

namespace jqk {

uint8_t chinese_input_on = 1;
// Index into slots. It may point at a slot with no method registered; DrawPromptLine then shows
// the method-key form and FeedInputMethod drops the key.
uint8_t current_method = 9;
// The slot that stands for plain ASCII input. It has no routine of its own: RegisterInputMethod
// skips it, and the routines below test for it before they make a far call.
uint8_t ascii_slot = 9;
KeyHook key_hooks[3];

// Returned by reference so that function 1Eh of InputService can store the new state through it.
uint8_t& FullWidthFlag();

namespace {

// Value returned in AX when a service succeeds; failure is reported as 0.
constexpr uint16_t kDone = 0xFFFF;
constexpr uint8_t kSlots = 10;

// A zero entry_seg marks the slot as free. activate and deactivate are offsets in the same segment
// as the entry, and 0 there means there is no such routine. name holds eight bytes without a
// terminator.
struct __attribute__((packed)) ImSlot {
  char name[8];
  uint8_t type;
  uint8_t id;
  uint16_t entry_off, entry_seg;
  uint16_t activate, deactivate;
};
ImSlot slots[kSlots];
uint8_t method_count = 0;
uint8_t previous_method = 9;
uint8_t method_active = 0;
// Starts at the full table and is lowered, if at all, by the registration that lands in slot 0.
uint8_t slot_limit = kSlots;
// While set, SetChineseInput refuses to switch or report the state, and a mode set does not turn
// Chinese input off.
uint8_t input_locked = 0;
uint8_t kernel_flag_1c = 0;
uint8_t auto_keep = 0, width_keep = 0, punct_keep = 0;
uint8_t clock_suppress = 0;
uint8_t ascii_ready = 0;

// The exchange area handed to a method in DS:BP.
constexpr uint8_t kImBuffer = 64;

}  // namespace

extern "C" {
// The prompt line as character/attribute words, what is on the screen of
// it, and its cursor column.
uint16_t prompt_line[128];
// A zero word here matches no cell that PromptClear writes, so zeroing the array makes the next
// PromptFlush draw the whole line again.
uint16_t prompt_drawn[128];
uint8_t prompt_cursor = 0;
uint8_t im_buffer[kImBuffer];
}

namespace {

uint16_t prompt_saved[128];
uint8_t in_menu_draw = 0;

// The cap at 128 keeps column numbers inside the prompt arrays and inside the 128-bit pairing map
// of PromptFlush.
uint8_t Cols() {
  const uint8_t c = Columns();
  return c > 128 ? 128 : c;
}

void ClearBuffer() {
  for (uint8_t& b : im_buffer) b = 0;
}

bool HasEntry(uint8_t slot) { return slot < kSlots && slots[slot].entry_seg != 0; }

// The slot's segment is used for the call, so the slot must still be filled in when this runs. The
// method finds im_buffer through BP. Interrupts are enabled again afterwards, whatever state the
// routine returned with.
void CallSlotRoutine(uint8_t slot, uint16_t off) {
  if (!off) return;
  rt::Regs r = NewRegs();
  r.bp = uint16_t(uintptr_t(im_buffer));
  rt_far_call(uint32_t(slots[slot].entry_seg) << 16 | off, &r);
  EnableInterrupts();
}

void DeactivateInputMethod() {
  if (!HasEntry(current_method) || current_method == ascii_slot) return;
  method_active = 0;
  CallSlotRoutine(current_method, slots[current_method].deactivate);
}

uint8_t Attr(uint8_t fg) {
  const auto& s = Settings();
  return uint8_t((fg & 0x0F) | (s.back_color << 4));
}

// Columns past the screen width are dropped here, which is why callers may lay out text without
// checking the right edge themselves.
void PromptPut(uint8_t col, uint8_t ch, uint8_t attr) {
  if (col < Cols()) prompt_line[col] = uint16_t(attr << 8 | ch);
}

// The composition field: the method's text behind its name.
void DrawComposition() {
  // Byte 0 of the buffer is the length of the composition and its text starts at byte 2. At most
  // 12 bytes are shown, in columns 8 to 19, and the unused columns are written as blanks so that a
  // shortened text leaves nothing behind.
  const uint8_t n = im_buffer[0] > 12 ? 12 : im_buffer[0];
  for (uint8_t i = 0; i < 12; ++i) PromptPut(uint8_t(8 + i), i < n ? im_buffer[2 + i] : ' ', PromptColour(i < n ? im_buffer[2 + i] : ' '));
}

void BlankFrom(uint8_t col) {
  for (uint8_t c = col; c < Cols(); ++c) PromptPut(c, ' ', Attr(Settings().back_color ? 0 : 7));
}

}  // namespace

// Bytes below 30h take the symbol colour, 30h to A0h the normal colour and higher ones the Chinese
// character colour. So ',' (2Ch) is a symbol, while '0' (30h) and ':' (3Ah) are normal.
uint8_t PromptColour(uint8_t ch) {
  const auto& s = Settings();
  const uint8_t fg = ch < 0x30 ? s.symb_color : ch <= 0xA0 ? s.norm_color : s.hanzi_color;
  return Attr(fg);
}

// Clears all 128 cells rather than the visible width, and only in memory: the screen changes at
// the next PromptFlush.
void PromptClear() {
  const uint8_t a = Settings().back_color ? Attr(0) : 0x07;
  for (uint8_t c = 0; c < 128; ++c) prompt_line[c] = uint16_t(a << 8 | ' ');
  prompt_cursor = 0;
}

void PromptText(uint8_t col, const char* text, uint8_t attr) {
  for (; *text && col < Cols(); ++text, ++col) PromptPut(col, uint8_t(*text), attr);
}

// While the program runs in a windowed DOS box: the prompt line in the
// last row of the BIOS's text screen, what it covers kept aside.
namespace {
uint16_t text_under[128];
uint8_t text_row_taken = 0;
struct TextRow {
  uint16_t seg, at;
  uint8_t n;
};
// Works out the row from the BIOS data area: page start plus (rows - 1) * columns * 2. With 80
// columns and 24 in the last-row byte, the row begins 24 * 160 = 3840 bytes into the page. Mode 7
// uses the monochrome segment.
TextRow LastTextRow() {
  const uint8_t n = rt::far_read8(Bda(0x4A)) < 128 ? rt::far_read8(Bda(0x4A)) : 128;
  const uint8_t rows = uint8_t(rt::far_read8(Bda(0x84)) + 1);
  const uint16_t seg = rt::far_read8(Bda(0x49)) == 7 ? 0xB000 : 0xB800;
  return TextRow{seg, uint16_t(rt::far_read16(Bda(0x4E)) + (rows - 1) * n * 2), n};
}
}  // namespace

void PromptToText() {
  const TextRow t = LastTextRow();
  for (uint8_t c = 0; c < t.n; ++c) {
    const FarPtr cell(t.seg, uint16_t(t.at + c * 2));
    // The covered text is saved on the first draw only. Saving it again on a later draw would
    // store the prompt itself and lose the program's text.
    if (!text_row_taken) text_under[c] = rt::far_read16(cell);
    rt::far_write16(cell, prompt_line[c]);
  }
  text_row_taken = 1;
}

void PromptOffText() {
  if (!text_row_taken) return;
  text_row_taken = 0;
  const TextRow t = LastTextRow();
  for (uint8_t c = 0; c < t.n; ++c) {
    const FarPtr cell(t.seg, uint16_t(t.at + c * 2));
    if (rt::far_read16(cell) == prompt_line[c]) rt::far_write16(cell, text_under[c]);  // the program's own writes stay
  }
}

// Draws the cells of the prompt line that differ from the screen; two
// adjacent bytes above A0h are one character. A cell is drawn again also
// where the pairing changed: a byte that was half of a drawn character
// and is now a character of its own, or the other way round.
void PromptFlush() {
  // While Chinese input is off, changes collect in prompt_line without reaching the screen, and
  // prompt_drawn is left alone so that the differences are still found later.
  if (!chinese_input_on && !in_menu_draw) return;
  if (display_state == 2) {
    PromptToText();
    return;
  }
  if (display_state != 1) return;
  const uint8_t row = PromptRow(), n = Cols();
  // The second halves of the characters on the screen, by the same rule
  // over what was drawn (one bit a column).
  uint8_t second[16] = {};
  // Pairs are found greedily from the left: of three high bytes in a row, the first two form a
  // character and the third stands alone. The scan must match the drawing loop below, or the
  // comparison of pairings would be meaningless.
  for (uint8_t c = 0; c + 1 < n;) {
    if (uint8_t(prompt_drawn[c]) > 0xA0 && uint8_t(prompt_drawn[c + 1]) > 0xA0) {
      second[(c + 1) >> 3] = uint8_t(second[(c + 1) >> 3] | 1 << ((c + 1) & 7));
      c = uint8_t(c + 2);
    } else {
      ++c;
    }
  }
  auto was_second = [&](uint8_t c) { return c < n && (second[c >> 3] >> (c & 7) & 1); };
  for (uint8_t c = 0; c < n;) {
    const uint16_t w = prompt_line[c];
    if (uint8_t(w) > 0xA0 && c + 1 < n && uint8_t(prompt_line[c + 1]) > 0xA0) {
      // Equal words are not enough. If columns 0 to 2 were drawn as B0h B1h B2h, columns 0 and 1
      // made a character; once column 0 becomes a blank, columns 1 and 2 pair up although their
      // words are unchanged, and was_second(2) being false forces the redraw.
      if (prompt_drawn[c] != w || prompt_drawn[c + 1] != prompt_line[c + 1] || !was_second(uint8_t(c + 1))) {
        DrawPairAt(row, c, w, prompt_line[c + 1]);
        prompt_drawn[c] = w;
        prompt_drawn[c + 1] = prompt_line[c + 1];
      }
      c = uint8_t(c + 2);
      continue;
    }
    // The two was_second tests catch a cell that used to be the right half of a character and one
    // that used to be the left half.
    if (prompt_drawn[c] != w || was_second(c) || was_second(uint8_t(c + 1))) {
      DrawCellAt(row, c, w);
      prompt_drawn[c] = w;
    }
    ++c;
  }
}

namespace {
uint8_t prompt_covered = 0;
}
void PromptCovered() { prompt_covered = 1; }
// Forgets what was drawn, then repaints. If PromptFlush returns early, the zeros stay in
// prompt_drawn and the next flush that does draw will repaint the full line.
void PromptUncover() {
  if (!prompt_covered) return;
  prompt_covered = 0;
  for (uint16_t& w : prompt_drawn) w = 0;
  PromptFlush();
}

namespace {
// The name of the method key of a slot: "F" and the slot's number on the
// function-key rows, a blank and the number on the Alt+digit row; slot 9
// is "10".
uint8_t PutKeyNumber(uint8_t col, uint8_t slot) {
  const bool digits = Settings().inputkey_first == 0x7800;
  const uint8_t a = PromptColour('0');
  PromptPut(col++, digits ? ' ' : 'F', a);
  if (slot == 9) PromptPut(col++, '1', a);
  PromptPut(col++, uint8_t(slot == 9 ? '0' : '1' + slot), a);
  return col;
}

// The method-key form, while the current slot has no method yet: which
// key gives plain ASCII input and which one each registered method.
void DrawMethodKeys() {
  const auto& s = Settings();
  uint8_t col = 0;
  // inputkey_label_len1 holds the label length minus one, hence the <=; a zero byte ends the label
  // earlier.
  for (uint8_t i = 0; i <= s.inputkey_label_len1 && i < sizeof s.inputkey_label && s.inputkey_label[i]; ++i, ++col)
    PromptPut(col, uint8_t(s.inputkey_label[i]), PromptColour(uint8_t(s.inputkey_label[i])));
  col = PutKeyNumber(uint8_t(col + 1), ascii_slot);
  PromptText(col, "\xD3\xA2\xCE\xC4", PromptColour(0xB0));
  col = 24;
  // An entry takes eight columns: two or three for the key, then the first four bytes of the name.
  // On 80 columns entries start at 24, 32 and so on up to 72, which gives room for seven methods.
  for (uint8_t i = 0; i < kSlots && uint8_t(col + 7) < Cols(); ++i) {
    if (!HasEntry(i) || i == ascii_slot) continue;
    const uint8_t at = PutKeyNumber(col, i);
    for (uint8_t k = 0; k < 4; ++k) PromptPut(uint8_t(at + k), uint8_t(slots[i].name[k]), Attr(s.name_color));
    col = uint8_t(col + 8);
  }
}
}  // namespace

void DrawPromptLine() {
  const auto& s = Settings();
  PromptClear();
  const uint8_t cols = Cols();
  const bool fw = FullWidthFlag();
  const char* width = fw ? "\xA3\xC1" : "AB";
  const char* punct = s.biaodian ? "\xA1\xA3" : ",.";
  // The stored length is one less than the real one. The label starts 12 columns plus its own
  // length from the right edge: with 80 columns and a length of 8, it is at column 60, with the
  // width mark at 53 and the punctuation mark at 56.
  const uint8_t label_len = uint8_t(s.syskey_label_len1 + 1);
  if (current_method != ascii_slot && !HasEntry(current_method)) {
    DrawMethodKeys();
    PromptFlush();
    return;
  }
  if (current_method == ascii_slot) {
    PromptText(0, width, PromptColour(uint8_t(width[0])));
    PromptText(3, punct, PromptColour(uint8_t(punct[0])));
    PromptText(6, "\x20\xD3\xA2\x20\x20\xCE\xC4\x20", PromptColour(0xB0));
    if (cols >= 80) {
      for (uint8_t i = 0; i < 39; ++i)
        PromptPut(uint8_t(18 + i), uint8_t(s.status_title[i] ? s.status_title[i] : ' '), PromptColour(uint8_t(s.status_title[i])));
    }
  } else {
    const ImSlot& m = slots[current_method];
    for (uint8_t i = 0; i < 8; ++i) PromptPut(i, uint8_t(m.name[i]), Attr(s.name_color));
    DrawComposition();
    if (cols >= 40) {
      PromptText(uint8_t(cols - 12 - label_len - 7), width, PromptColour(uint8_t(width[0])));
      PromptText(uint8_t(cols - 12 - label_len - 4), punct, PromptColour(uint8_t(punct[0])));
    }
  }
  if (cols > 12 + label_len) PromptText(uint8_t(cols - 12 - label_len), s.syskey_label, PromptColour(0x30));
  PromptFlush();
}

void ActivateInputMethod() {
  if (!HasEntry(current_method) || current_method == ascii_slot) return;
  method_active = 1;
  CallSlotRoutine(current_method, slots[current_method].activate);
}

void SelectInputMethod(uint8_t bl, Frame* f) {
  // BL = FFh goes back to the previous method. If no other method was used before, it steps one
  // slot down, stopping at slot 0.
  if (bl == 0xFF) bl = previous_method != current_method ? previous_method : uint8_t(current_method ? current_method - 1 : 0);
  uint16_t ax = kDone;
  if (bl == current_method) {
  } else if (bl >= kSlots) {
    ax = 0;
  } else if (BaseMode() > 7 && HasEntry(bl) && slots[bl].id == 0x1F) {
    Beep(0x0533, 3);
    ax = 0;
  } else {
    // The old method must be told to stop while current_method still points to it. The buffer is
    // cleared after that and before activation, so the new method starts with an empty
    // composition.
    DeactivateInputMethod();
    previous_method = current_method;
    current_method = bl;
    ClearBuffer();
    DrawPromptLine();
    ActivateInputMethod();
  }
  if (f) f->ax = ax;
}

// DL 0 and 1 switch Chinese input off and on, 2 asks for the state, 3 locks and 4 unlocks. While
// locked, or when hot_key_level is not 1, requests 0 to 2 get AX = 0; for the query DL is then
// left as it was. f may be null for internal calls.
void SetChineseInput(uint8_t dl, Frame* f) {
  uint16_t ax = kDone;
  if (dl == 3 || dl == 4) {
    input_locked = dl == 3;
  } else if (dl > 2 || input_locked || hot_key_level != 1) {
    ax = 0;
  } else if (dl < 2 && dl != chinese_input_on) {
    if (dl == 0) {
      // The line is kept aside so that switching on again can bring it back.
      for (uint8_t c = 0; c < 128; ++c) prompt_saved[c] = prompt_line[c];
      chinese_input_on = 0;
      kernel_busy |= 0x10;
      if (display_state == 1) {
        if (SeparatePromptArea()) Driver(0x13, 0);
        else RepaintScreen();
      }
      kernel_busy &= uint8_t(~0x10);
    } else {
      chinese_input_on = 1;
      for (uint8_t c = 0; c < 128; ++c) {
        prompt_line[c] = prompt_saved[c];
        // The screen no longer shows the prompt line, so the record of what was drawn has to be
        // dropped.
        prompt_drawn[c] = 0;
      }
      if (display_state == 1 && SeparatePromptArea()) Driver(0x12, uint16_t(Settings().back_color << 12 | Settings().prompt_style));
      DrawPromptLine();
    }
  }
  if (f) {
    f->ax = ax;
    if (dl == 2 && ax) f->dl = chinese_input_on;
  }
}

void ClearInputState() { ClearBuffer(); }

void InputAfterModeSet() {
  for (uint16_t& w : prompt_drawn) w = 0;
  // Chinese input stays on over a mode set only where the loader allows it,
  // and goes off in graphics modes unless it is locked.
  if (!input_locked && (!Settings().prompt_at_mode_set || BaseMode() > 7)) chinese_input_on = 0;
  if (!ascii_ready) {
    ascii_slot = Settings().asciikey[0] < kSlots ? Settings().asciikey[0] : 9;
    ascii_ready = 1;
  }
  if (chinese_input_on) {
    if (SeparatePromptArea()) Driver(0x12, uint16_t(Settings().back_color << 12 | Settings().prompt_style));
    ActivateInputMethod();
    DrawPromptLine();
  }
}

bool RegisterInputMethod(uint32_t entry, uint16_t name_seg, uint16_t name_off, uint8_t id, uint8_t limit,
                         uint8_t type, uint16_t act, uint16_t deact, uint8_t& slot) {
  // A method may register before the first mode set, so the ASCII slot is settled here as well. It
  // has to be known before the search, which must pass over it.
  if (!ascii_ready) {
    ascii_slot = Settings().asciikey[0] < kSlots ? Settings().asciikey[0] : 9;
    current_method = previous_method = ascii_slot;
    ascii_ready = 1;
  }
  // Takes the lowest free slot below slot_limit and returns false if there is none. A limit of 4
  // passed with the slot 0 registration restricts later ones to slots 1 to 3, while 0 or 12 leaves
  // all ten.
  for (uint8_t i = 0; i < slot_limit && i < kSlots; ++i) {
    if (i == ascii_slot || slots[i].entry_seg) continue;
    ImSlot& m = slots[i];
    for (uint8_t k = 0; k < 8; ++k) m.name[k] = char(rt::far_read8(FarPtr(name_seg, uint16_t(name_off + k))));
    m.type = type;
    m.id = id;
    m.entry_off = uint16_t(entry);
    m.entry_seg = uint16_t(entry >> 16);
    m.activate = act;
    m.deactivate = deact;
    ++method_count;
    // The registration that takes slot 0 sets how many slots there are.
    if (i == 0) slot_limit = limit == 0 || limit > kSlots ? kSlots : limit;
    if (i == current_method) method_active = 1;
    if (i != 0) {
      DrawPromptLine();
      ActivateInputMethod();
    }
    slot = i;
    return true;
  }
  return false;
}

uint32_t MethodEntry(uint8_t slot) {
  return HasEntry(slot) ? uint32_t(slots[slot].entry_seg) << 16 | slots[slot].entry_off : 0;
}

void FreeForeignMethods() {
  for (ImSlot& m : slots) {
    if (m.type != 'W' || !m.entry_seg) continue;
    // The program block of the method: the arena entry before its PSP.
    // Only blocks that still belong to that program are given back.
    const uint16_t psp = m.entry_seg;
    const FarPtr mcb(uint16_t(psp - 1), 0);
    const uint8_t sig = rt::far_read8(mcb);
    if ((sig != 'M' && sig != 'Z') || rt::far_read16(mcb + 1) != psp) continue;
    // The environment segment is read from the program's PSP, so this comes before the program
    // block is released. The environment is freed only if its own arena entry also names this
    // program as owner.
    const uint16_t env = rt::far_read16(FarPtr(psp, 0x2C));
    if (env) {
      const FarPtr emcb(uint16_t(env - 1), 0);
      const uint8_t es = rt::far_read8(emcb);
      if ((es == 'M' || es == 'Z') && rt::far_read16(emcb + 1) == psp) {
        rt::Regs r = NewRegs();
        r.ah = 0x49;
        r.es = env;
        Dos(r);
      }
    }
    rt::Regs r = NewRegs();
    r.ah = 0x49;
    r.es = psp;
    Dos(r);
    m.entry_seg = 0;
  }
}

// The keypad keys as line pieces laid out like the keypad.
bool KeypadConvert(uint16_t key) {
  // Each row is one line style with two bytes per piece, in the order of keys 1 to 9, then minus,
  // then plus.
  static const char kPieces[4][23] = {"\xA9\xB8\xA9\xD8\xA9\xBC\xA9\xC0\xA9\xE0\xA9\xC8\xA9\xB0\xA9\xD0\xA9\xB4\xA9\xA4\xA9\xA6", "\xA9\xBB\xA9\xDF\xA9\xBF\xA9\xC7\xA9\xEF\xA9\xCF\xA9\xB3\xA9\xD7\xA9\xB7\xA9\xA5\xA9\xA7", "\xA9\xB9\xA9\xDB\xA9\xBD\xA9\xC1\xA9\xE3\xA9\xC9\xA9\xB1\xA9\xD3\xA9\xB5\xA9\xA5\xA9\xA6",
                                      "\xA9\xBA\xA9\xDC\xA9\xBE\xA9\xC4\xA9\xE6\xA9\xCC\xA9\xB2\xA9\xD4\xA9\xB6\xA9\xA4\xA9\xA7"};
  const uint8_t style = Settings().numpad;
  if (style < 1 || style > 4) return false;
  const uint8_t sc = uint8_t(key >> 8), ch = uint8_t(key);
  int i = -1;
  // The scan code separates the keypad from the digit row: keypad 1 arrives as 4F31h and gives
  // index 0, whereas the upper 1 has scan code 02h and is left for the input method.
  if (ch >= '1' && ch <= '9' && sc >= 0x47 && sc <= 0x51) i = ch - '1';
  else if (key == 0x4A2D) i = 9;
  else if (key == 0x4E2B) i = 10;
  if (i < 0) return false;
  PutPair(uint8_t(kPieces[style - 1][i * 2]), uint8_t(kPieces[style - 1][i * 2 + 1]));
  return true;
}

// Hands a key to the current method and acts on its answer in byte 1 of the buffer: 0 means the
// key was used up, 1 passes it on unchanged, and 2 to 31h is the number of output bytes starting
// at 0Eh. The largest count ends at offset 3Eh, still inside the 64-byte buffer.
void FeedInputMethod(uint16_t key) {
  if (current_method != ascii_slot && !HasEntry(current_method)) {
    DrawMethodKeys();
    PromptFlush();
    return;
  }
  if (current_method == ascii_slot) {
    QueueConverted(key);
    return;
  }
  if (KeypadConvert(key)) return;
  rt::Regs r = NewRegs();
  r.ax = key;
  r.bh = 0;
  r.bp = uint16_t(uintptr_t(im_buffer));
  rt_far_call(MethodEntry(current_method), &r);
  EnableInterrupts();
  const uint8_t result = im_buffer[1];
  if (result == 0) {
    ResetWholeChar();
  } else if (result == 1) {
    QueueConverted(key);
  } else if (result <= 0x31) {
    for (uint8_t i = 0; i < result; ++i) {
      const uint8_t b = im_buffer[0x0E + i];
      // Two adjacent high bytes go out together as one character; a lone byte goes through the
      // same conversion as a typed key.
      if (b > 0xA0 && i + 1 < result && im_buffer[0x0E + i + 1] > 0xA0) {
        PutPair(b, im_buffer[0x0E + i + 1]);
        ++i;
      } else {
        QueueConverted(b);
      }
    }
  }
  // With answer 0 the buffer is kept, since the method stores the unfinished composition there
  // between keys.
  if (result) ClearBuffer();
  DrawComposition();
  PromptFlush();
}

void PromptService(Frame* f, uint8_t fn, bool from14) {
  const auto& s = Settings();
  if (fn == 0x80) {
    f->ah = s.prompt_style;
    f->al = s.back_color;
    f->bh = s.symb_color;
    f->bl = s.hanzi_color;
    f->ch = s.name_color;
    f->cl = s.norm_color;
    return;
  }
  if (fn == 0x43) {
    if (f->dh < TextRows() && f->dl < Columns()) {
      f->ax = CellWord(f->dh, f->dl);
      f->bl = CellClass(f->dh, f->dl);
    }
    return;
  }
  if (display_state != 1) return;
  const uint8_t cols = Cols();
  // BL = FFh from a caller that sets from14 asks for plain attribute 07h in place of the
  // configured colours.
  const bool plain = from14 && (fn & 7) != 0 && f->bl == 0xFF;
  auto colour = [&](uint8_t ch) { return plain ? uint8_t(0x07) : PromptColour(ch); };
  switch (fn & 7) {
    case 0:
      PromptClear();
      break;
    case 1:
      // Writes CX copies starting at the cursor but leaves the cursor where it is; function 3
      // writes one character and advances.
      for (uint16_t n = f->cx, c = prompt_cursor; n && c < cols; --n, ++c) PromptPut(uint8_t(c), f->dl, colour(f->dl));
      break;
    case 2: {
      if (f->dl >= cols) break;
      uint8_t col = f->dl;
      // For methods of type 'T', columns from 8 on are moved right by four, so a request for
      // column 10 puts the cursor at 14. The result is held at the last column.
      if (method_active && HasEntry(current_method) && slots[current_method].type == 'T' && !in_menu_draw && col >= 8) {
        col = uint8_t(col + 4);
        if (col >= cols) col = uint8_t(cols - 1);
      }
      prompt_cursor = col;
      break;
    }
    case 3:
      if (prompt_cursor < cols) {
        PromptPut(prompt_cursor, f->dl, colour(f->dl));
        ++prompt_cursor;
      }
      break;
    case 4:
      f->dl = prompt_cursor;
      break;
    case 5:
      if (f->dl < cols) BlankFrom(f->dl);
      break;
    default:
      break;
  }
  PromptFlush();
}

void InputService(Frame* f) {
  auto& s = Settings();
  const uint8_t al = f->al;
  switch (al) {
    case 0x10:
      f->bl = current_method;
      f->bh = HasEntry(current_method) ? slots[current_method].id : 0;
      f->cl = method_count;
      f->ax = current_method < kSlots ? kDone : 0;
      return;
    case 0x11: {
      uint8_t slot = 0;
      // A method that supplies an activation or deactivation offset is registered as type 'T',
      // otherwise as '3'.
      const uint8_t type = f->di || f->bp ? 'T' : '3';
      if (RegisterInputMethod(uint32_t(f->es) << 16 | f->bx, f->es, f->dx, f->cl, f->ch, type, f->di, f->bp, slot)) {
        f->ch = slot;
        f->cl = method_count;
        f->ax = kDone;
      } else {
        f->ax = 0;
      }
      return;
    }
    case 0x12:
      for (uint8_t i = 0; i < kSlots; ++i) {
        if (!slots[i].entry_seg || slots[i].entry_seg != f->es || slots[i].entry_off != f->bx) continue;
        // Must precede the clearing of entry_seg, because the deactivation call needs that
        // segment.
        if (i == current_method) DeactivateInputMethod();
        slots[i].entry_seg = 0;
        --method_count;
        DrawPromptLine();
        f->ax = kDone;
        return;
      }
      f->ax = 0;
      return;
    case 0x13: {
      const uint8_t id = f->bl;
      // AX reports success even if no method has this id; the caller recognises that case by ES:BX
      // being zero.
      f->cl = 0;
      f->es = f->bx = 0;
      for (uint8_t i = 0; i < kSlots; ++i)
        if (slots[i].entry_seg && slots[i].id == id) {
          f->cl = i;
          f->es = slots[i].entry_seg;
          f->bx = slots[i].entry_off;
          break;
        }
      f->ax = kDone;
      return;
    }
    case 0x14:
      SelectInputMethod(f->bl, f);
      return;
    case 0x15:
      if (chinese_input_on) DrawPromptLine();
      ClearBuffer();
      ActivateInputMethod();
      f->ax = kDone;
      return;
    case 0x16:
      DrawComposition();
      PromptFlush();
      f->ax = kDone;
      return;
    case 0x17:
      DrawPromptLine();
      f->ax = kDone;
      return;
    case 0x18:
      BlankFrom(21);
      PromptFlush();
      f->ax = kDone;
      return;
    case 0x19:
      PromptClear();
      DrawPromptLine();
      f->ax = kDone;
      return;
    case 0x1A:
      SetChineseInput(1);
      DrawPromptLine();
      f->ax = kDone;
      return;
    case 0x1B:
      SetChineseInput(f->dl, f);
      return;
    case 0x1C:
      kernel_flag_1c = f->dl;
      f->ax = kDone;
      return;
    case 0x1D:
    case 0x1E:
    case 0x1F: {
      // The three functions share one body, picking the setting and its companion bit by AL. DL =
      // 2 is the query, so function 1Dh takes DL = 3 to store the value 2.
      uint8_t& v = al == 0x1D ? s.auto_chinese : al == 0x1E ? FullWidthFlag() : s.biaodian;
      uint8_t& keep = al == 0x1D ? auto_keep : al == 0x1E ? width_keep : punct_keep;
      if (f->dl == 2) {
        f->dl = v;
        f->dh = keep;
      } else if (f->dl < 2 || (al == 0x1D && f->dl == 3)) {
        v = f->dl == 3 ? 2 : f->dl;
        keep = f->dh & 1;
        if (al != 0x1D) {
          if (!method_active) current_method = ascii_slot;
          DrawPromptLine();
        }
      } else {
        f->ax = 0;
        return;
      }
      f->ax = kDone;
      return;
    }
    case 0x20:
      // An id of 0 marks a free hook entry, so it is refused as a request. AX = 0 is also the
      // answer when all three entries are taken.
      if (f->dl)
        for (KeyHook& h : key_hooks)
          if (!h.id) {
            h.id = f->dl;
            h.flags = f->dh;
            h.shift = f->bl;
            h.key = f->cx;
            h.routine = uint32_t(f->es) << 16 | f->bp;
            f->ax = kDone;
            return;
          }
      f->ax = 0;
      return;
    case 0x21:
    case 0x22:
      for (KeyHook& h : key_hooks)
        if (h.id && h.id == f->dl) {
          if (al == 0x21) {
            f->es = uint16_t(h.routine >> 16);
            f->bx = uint16_t(h.routine);
          } else {
            h.id = 0;
          }
          f->ax = kDone;
          return;
        }
      f->ax = 0;
      return;
    case 0x23:
      if (f->dl == 2) {
        f->dl = hot_key_level;
        f->ax = kDone;
        return;
      }
      if (f->dl > 1) {
        f->ax = 0;
        return;
      }
      // The lock is lifted first because SetChineseInput would refuse the change under it.
      // Afterwards it is set again from DL, so switching on through this function also locks the
      // state.
      input_locked = 0;
      clock_suppress = f->dl;
      hot_key_level = f->dl == 1 ? 1 : display_state;
      SetChineseInput(f->dl);
      input_locked = f->dl;
      f->ax = kDone;
      return;
  }
  f->ax = 0;
}

// ---- the built-in zone-position method ----

namespace {
uint8_t zone_first = 1;  // first position of the candidate page shown

// Candidates per page by zone: nine up to zone 9, five from zone 90, ten in between.
uint8_t PageSize(uint8_t row) { return row <= 9 ? 9 : row >= 0x5A ? 5 : 10; }

// Sounds the bell by sending character 07h through the teletype function of the saved INT 10h
// handler.
void ZoneBeep() {
  rt::Regs r = NewRegs();
  r.ax = 0x0E07;
  CallOld(kOld10, r);
}

// A candidate takes five columns: number, colon, two character bytes and a gap. On a page of ten
// the last is numbered 0, to match the digit keys. The list stops at position 94, so a page
// starting at 91 shows four.
void ZoneCandidates(uint8_t row) {
  BlankFrom(21);
  const uint8_t n = PageSize(row);
  uint8_t col = 21;
  for (uint8_t i = 0; i < n && zone_first + i <= 94; ++i) {
    const uint8_t sel = n == 10 ? uint8_t((i + 1) % 10) : uint8_t(i + 1);
    PromptPut(col, uint8_t('0' + sel), PromptColour('0'));
    PromptPut(uint8_t(col + 1), ':', PromptColour(':'));
    PromptPut(uint8_t(col + 2), uint8_t(row + 0xA0), PromptColour(0xB0));
    PromptPut(uint8_t(col + 3), uint8_t(zone_first + i + 0xA0), PromptColour(0xB0));
    col = uint8_t(col + 5);
  }
  PromptFlush();
}

// Builds the two-byte character by adding A0h to zone and position: zone 16, position 1 gives B0h
// A1h. It sets the answer to two output bytes, empties the composition and takes the candidates
// off the line.
void Produce(uint8_t* buf, uint8_t row, uint8_t pos) {
  buf[0x0E] = uint8_t(row + 0xA0);
  buf[0x0F] = uint8_t(pos + 0xA0);
  buf[1] = 2;
  buf[0] = 0;
  zone_first = 1;
  BlankFrom(21);
  PromptFlush();
}
}  // namespace

extern "C" const char ime_name[9] = "\xC7\xF8\xCE\xBB\xCA\xE4\xC8\xEB";

// Works on a local copy of the first 12h bytes of the caller's buffer, which covers the length,
// the answer, the four digits and the output bytes, and writes it back at the end. Two digits
// choose the zone and two more the position.
extern "C" void ZoneMethod(Frame* f, const void*) {
  uint8_t buf[kImBuffer];
  const FarPtr at(f->ds, f->bp);
  for (uint8_t i = 0; i < 0x12; ++i) buf[i] = rt::far_read8(at + i);
  const uint16_t key = f->ax;
  const uint8_t ch = uint8_t(key);
  uint8_t& n = buf[0];
  uint8_t* d = buf + 2;
  // The count comes from the caller's memory; a larger one would put digits beyond the four
  // places.
  if (n > 4) n = 0;
  const uint8_t row = n >= 2 ? uint8_t((d[0] - '0') * 10 + d[1] - '0') : 0;
  // The default answer is that the key was used up, so branches that merely beep or turn the page
  // need not set it.
  buf[1] = 0;
  // Digits count only with a main-keyboard scan code. Keypad digits and characters that arrive
  // with scan code 0 fall through to the other branches.
  if (ch >= '0' && ch <= '9' && (key >> 8) != 0 && (key >> 8) < 0x47) {
    d[n++] = ch;
    if (n == 2) {
      const uint8_t r = uint8_t((d[0] - '0') * 10 + d[1] - '0');
      // A bad zone such as 96 drops just the second digit, so the user can correct it without
      // retyping the first.
      if (r < 1 || r > 95) {
        ZoneBeep();
        --n;
      } else {
        zone_first = 1;
        ZoneCandidates(r);
      }
    } else if (n == 4) {
      const uint8_t p = uint8_t((d[2] - '0') * 10 + d[3] - '0');
      if (p < 1 || p > 94) {
        ZoneBeep();
        --n;
      } else {
        Produce(buf, row, p);
      }
    }
  } else if (n && key == 0x0E08) {
    // Going from three digits to two leaves the candidate list up; going below two removes it, as
    // no complete zone remains.
    --n;
    if (n < 2) {
      BlankFrom(21);
      PromptFlush();
    }
  } else if (n >= 2 && ch == ' ') {
    // The space bar takes the first candidate of the page shown, even if a third digit has been
    // typed.
    Produce(buf, row, zone_first);
  } else if (n >= 2 && n < 4 && (ch == ',' || ch == '-' || ch == '[' || ch == '.' || ch == '=' || ch == ']')) {
    const uint8_t size = PageSize(row);
    // Paging back stops at position 1. Paging forward happens only if the new page starts within
    // 94: with ten per page, 81 moves to 91, but 91 stays.
    if (ch == ',' || ch == '-' || ch == '[') zone_first = zone_first > size ? uint8_t(zone_first - size) : 1;
    else if (zone_first + size <= 94) zone_first = uint8_t(zone_first + size);
    ZoneCandidates(row);
  } else if (n >= 2 && n < 4 && (key >> 8) >= 0x78 && (key >> 8) <= 0x81 && ch == 0) {
    const uint8_t sel = uint8_t((key >> 8) - 0x77);  // Alt+1 = 1 ... Alt+0 = 10
    const uint8_t size = PageSize(row);
    const uint8_t idx = size == 10 ? uint8_t(sel - 1) : uint8_t(sel - 1);
    // A number beyond the page or past position 94 produces nothing, and the key still counts as
    // used up.
    if (idx < size && zone_first + idx <= 94) Produce(buf, row, uint8_t(zone_first + idx));
  } else {
    // The key goes back for normal handling. FeedInputMethod clears the buffer after this answer,
    // so any digits typed so far are discarded.
    buf[1] = 1;
  }
  for (uint8_t i = 0; i < 0x12; ++i) rt::far_write8(at + i, buf[i]);
}

}  // namespace jqk
