// The kernel's keyboard: the INT 09h work that watches the raw scan codes
// (the system key, Ctrl+digit, the Alt release after a hot key), and the
// INT 16h read functions served from the kernel's own key queue, which is
// filled from the BIOS through hot keys, key hooks, the method keys, the
// current input method and the character conversions.
#include "kernel.h"

using rt::FarPtr;
using rt::Frame;

namespace jqk {

uint8_t hot_key_level = 1;
uint8_t swallow_alt = 0;

namespace {

// ---- the key queue: 50 words, one always free ----
constexpr uint8_t kQueue = 50;
uint16_t queue[kQueue];
uint8_t head = 0, tail = 0;

uint8_t Used() { return uint8_t((tail + kQueue - head) % kQueue); }
uint8_t Free() { return uint8_t(kQueue - 1 - Used()); }

bool TakeKey(uint16_t& key) {
  const uint16_t fl = SaveFlagsCli();
  const bool any = head != tail;
  if (any) {
    key = queue[head];
    head = uint8_t((head + 1) % kQueue);
  }
  RestoreFlags(fl);
  return any;
}
bool PeekKey(uint16_t& key) {
  if (head == tail) return false;
  key = queue[head];
  return true;
}

uint8_t syskey_pressed = 0, syskey_tapped = 0;
uint8_t digit_scan = 0;
uint8_t full_width = 0;
uint16_t pair_toggles = 0;
uint8_t shift_changes = 0;  // shift changes seen since the last keyboard interrupt
uint8_t last_shift = 0, sys_armed = 0;
uint16_t whole_key = 0;     // a cursor key waiting for the whole-character check
uint8_t display_switching = 0;

uint8_t ShiftByte() { return rt::far_read8(Bda(0x17)); }
uint16_t ShiftWord() { return uint16_t(rt::far_read16(Bda(0x17)) & 0x030F); }

// ---- KeyboardWork (INT 09h) ----

void KeyboardWork() {
  auto& s = Settings();
  const uint8_t sc = rt::inb(0x60);
  if (swallow_alt) {
    if (sc == 0x38) {
      swallow_alt = 0;
    } else if (sc == 0xB8) {  // the Alt release after a hot key: the BIOS never sees it
      --swallow_alt;
      rt::outb(0x20, 0x20);
      return;
    }
  }
  const bool hold_alt = swallow_alt == 1;
  const uint8_t before = ShiftByte() & 0x0F;
  if (hold_alt) rt::far_write8(Bda(0x17), uint8_t(ShiftByte() & ~0x08));
  {
    rt::Regs r = NewRegs();
    CallOld(kOld09, r);
  }
  if (hold_alt) rt::far_write8(Bda(0x17), uint8_t(ShiftByte() | 0x08));
  const uint8_t after = ShiftByte() & 0x0F;
  if (after != before) ++shift_changes;
  // The system key tapped alone.
  if (s.syskey_make) {
    if (sc == s.syskey_make && before == 0) syskey_pressed = 1;
    else if (syskey_pressed && sc == s.syskey_break) {
      syskey_pressed = 0;
      syskey_tapped = 1;
    } else if (sc != s.syskey_make) {
      syskey_pressed = 0;
    }
  }
  // Ctrl+digit chooses the digit style on its release.
  if (after == 0x04 && sc >= 0x02 && sc <= 0x0B) {
    digit_scan = sc;
    if (sc == 0x03 || sc == 0x07) {  // Ctrl+2 and Ctrl+6 leave a key in the BIOS buffer
      bool none = false;
      const uint16_t k = OldKey(0x11, 0, &none);
      if (!none && (k >> 8) == sc) OldKey(0x10);
    }
  } else if (digit_scan && sc == (digit_scan | 0x80)) {
    const uint8_t d = digit_scan == 0x0B ? 0 : uint8_t(digit_scan - 1);
    if (d != 9) s.digit = d;
    digit_scan = 0;
  }
}

void ToggleChineseInput() { SetChineseInput(chinese_input_on ? 0 : 1); }

// The system key without a scan code of its own (a shift combination):
// followed by the shift state while the BIOS buffer is empty.
void DetectSysKey() {
  auto& s = Settings();
  if (chinese_input_on && !SeparatePromptArea()) return;
  // A shift key of its own (L_SHIFT, R_SHIFT, L_CTRL): tapped alone. A
  // function key is taken by its key word when it is read (ReadBiosKey).
  if (s.syskey_make) {
    if (syskey_tapped && s.syskey_shift) ToggleChineseInput();
    syskey_tapped = 0;
    return;
  }
  if (!s.syskey_shift || s.syskey_word) return;
  const uint8_t now = uint8_t(ShiftWord());
  bool none = false;
  OldKey(0x11, 0, &none);
  if (!none) {
    last_shift = now;
    sys_armed = 0;
    return;
  }
  if (now == last_shift) return;
  last_shift = now;
  if (ShiftWord() == s.syskey_shift) sys_armed = 1;
  else if (now == 0 && sys_armed) {
    sys_armed = 0;
    ToggleChineseInput();
  } else {
    sys_armed = 0;
  }
}

// ---- hot keys ----

struct HotKey {
  uint16_t key;
  uint8_t level;
  void (*action)();
};

void SetKeypad(uint8_t n) { Settings().numpad = n; }
void Keypad0() { SetKeypad(0); }
void Keypad1() { SetKeypad(1); }
void Keypad2() { SetKeypad(2); }
void Keypad3() { SetKeypad(3); }
void Keypad4() { SetKeypad(4); }
void ToggleAuto() { Settings().auto_chinese ^= 1; }
void ToggleFullWidth() {
  full_width ^= 1;
  DrawPromptLine();
}
void TogglePunct() {
  Settings().biaodian ^= 1;
  DrawPromptLine();
}
// Chinese display on/off: only in the base text mode; off only while the
// program's text buffer is watched (otherwise its text lives in the shadow).
void DisplayOnOff() {
  if (display_switching) return;
  const uint16_t m = BaseMode();
  if (m > 3 && m != 7) return;
  display_switching = 1;
  if (display_state != 1) SwitchChineseDisplay(true);
  else if (Watching()) SwitchChineseDisplay(false);
  display_switching = 0;
}
void ToggleAsciiTab() {
  if (!Watching()) return;
  Settings().ascii_tab ^= 1;
  RepaintScreen();
}
void BlinkReset() {
  if (!Watching()) return;
  ResetBlink();
  RepaintScreen();
}
uint8_t colours2[6] = {0x07, 0x10, 0x0E, 0x0F, 0x0B, 0x0F};
void SwapColours() {
  uint8_t* c = &Settings().prompt_style;
  if (SeparatePromptArea()) {
    c[0] ^= 1;
  } else {
    for (unsigned i = 0; i < 6; ++i) {
      const uint8_t t = c[i];
      c[i] = colours2[i];
      colours2[i] = t;
    }
  }
  DrawPromptLine();
}

// ---- menus on the prompt line ----

struct MenuItem {
  char digit;
  const char* text;
  void (*action)();
  // The label of the action the item would take, when that is the other one.
  const char* (*label)();
};
struct Menu {
  const char* title;
  const MenuItem* items;
  uint8_t count;
};

uint8_t menu_depth = 0;
uint8_t saved_clock = 0;
void MenuRun(const Menu& m);

const char* LabelPunct() { return Settings().biaodian ? "\xD3\xA2\xCE\xC4\xB1\xEA\xB5\xE3" : nullptr; }
const char* LabelWidth() { return full_width ? "\xB0\xEB" "\xBD\xC7\xD7\xD6\xB7\xFB" : nullptr; }
const char* LabelClock() { return Settings().clock ? nullptr : "\xCF\xD4\xCA\xBE\xCA\xB1\xD6\xD3"; }
const char* LabelTab() { return Settings().ascii_tab ? "\xB4\xBF\x20\xD6\xD0\x20\xCE\xC4" : nullptr; }

void SetDigit(uint8_t n) { Settings().digit = n; }
void D0() { SetDigit(0); }
void D1() { SetDigit(1); }
void D2() { SetDigit(2); }
void D3() { SetDigit(3); }
void D4() { SetDigit(4); }
void D5() { SetDigit(5); }
void D6() { SetDigit(6); }
void D7() { SetDigit(7); }
void D8() { SetDigit(8); }
const MenuItem kDigitItems[] = {
    {'0', "0-9", D0, nullptr},          {'1', "\xA3\xB0\x2D\xA3\xB9", D1, nullptr}, {'2', "\xA1\xF0\x2D\xBE\xC5", D2, nullptr},
    {'3', "\xC1\xE3\x2D\xBE\xC1", D3, nullptr},    {'4', "\xA2\xD9\x2D\xA2\xE2", D4, nullptr}, {'5', "\xA2\xE5\x2D\xA2\xEE", D5, nullptr},
    {'6', "\xA2\xC5\x2D\xA2\xCE", D6, nullptr},     {'7', "\xA2\xB1\x2D\xA2\xBA", D7, nullptr}, {'8', "\xA2\xF1\x2D\xA2\xFA", D8, nullptr}};
const Menu kDigitMenu = {"\xCA\xFD\xD7\xD6\xBC\xFC\x20\xB7\xBD\xCA\xBD\xA1\xFA", kDigitItems, 9};
void DigitMenu() { MenuRun(kDigitMenu); }

const MenuItem kKeypadItems[] = {{'0', "\xCE\xF7\xCE\xC4\xCA\xFD\xD7\xD6", Keypad0, nullptr},
                                 {'1', "\xCF\xB8\xB1\xED\xB8\xF1\xCF\xDF", Keypad1, nullptr},
                                 {'2', "\xB4\xD6\xB1\xED\xB8\xF1\xCF\xDF", Keypad2, nullptr},
                                 {'3', "\xBA\xE1\xB4\xD6\xCA\xFA\xCF\xB8", Keypad3, nullptr},
                                 {'4', "\xBA\xE1\xCF\xB8\xCA\xFA\xB4\xD6", Keypad4, nullptr}};
const Menu kKeypadMenu = {"\xD0\xA1\xBC\xFC\xC5\xCC\x20\xB7\xBD\xCA\xBD\xA1\xFA", kKeypadItems, 5};
void KeypadMenu() { MenuRun(kKeypadMenu); }

void SetPointer(uint8_t n) {
  Frame f{};
  f.ax = 0xDB11;
  f.dh = 1;
  f.dl = n;
  MouseService(&f);
}
void P0() { SetPointer(0); }
void P1() { SetPointer(1); }
void P2() { SetPointer(2); }
const MenuItem kMouseItems[] = {{'0', "\xD3\xA2\xCE\xC4\xCA\xF3\xB1\xEA", P0, nullptr},
                                {'1', "\xCE\xC4\xB1\xBE\xCA\xF3\xB1\xEA", P1, nullptr},
                                {'2', "\xCD\xBC\xD0\xCE\xCA\xF3\xB1\xEA", P2, nullptr}};
const Menu kMouseMenu = {"\xCA\xF3\xB1\xEA\xC7\xFD\xB6\xAF\xBF\xD8\xD6\xC6\xA1\xFA", kMouseItems, 3};
void MouseMenu() {
  if (K8(jq::kcfg::kMousePresent)) MenuRun(kMouseMenu);
}

void SetScroll(uint8_t n) { Settings().scroll = n; }
void S0() { SetScroll(0); }
void S1() { SetScroll(1); }
void S2() { SetScroll(2); }
void S3() { SetScroll(3); }
const MenuItem kScrollItems[] = {{'0', "\xCD\xBC\xD0\xCE\xB9\xF6\xC6\xC1", S0, nullptr},
                                 {'1', "\xBF\xEC\xCB\xD9\xB9\xF6\xC6\xC1", S1, nullptr},
                                 {'2', "\xD3\xB2\xBC\xFE\xB9\xF6\xC6\xC1", S2, nullptr},
                                 {'3', "\xD6\xC7\xC4\xDC\xB9\xF6\xC6\xC1", S3, nullptr}};
const Menu kScrollMenu = {"\xD1\xA1\xD4\xF1\xB9\xF6\xC6\xC1\xB7\xBD\xCA\xBD\xA1\xFA", kScrollItems, 4};
void ScrollMenu() { MenuRun(kScrollMenu); }

const MenuItem kWholeItems[] = {{'0', "\xB5\xA5\xD7\xD6\xBD\xDA", ToggleAuto, nullptr}, {'1', "\xCB\xAB\xD7\xD6\xBD\xDA", ToggleAuto, nullptr}};
const Menu kWholeMenu = {"\xD5\xFB\xD7\xD6\xB4\xA6\xC0\xED\xB7\xBD\xCA\xBD\xA1\xFA", kWholeItems, 2};
void WholeMenu() { MenuRun(kWholeMenu); }

void ToggleCharBlink() {
  Settings().char_blink ^= 1;
  if (!Settings().char_blink) BlinkReset();
}
void ToggleGraphCursor() {
  RemoveCursor();
  Settings().graph_cursor ^= 1;
}
const char* LabelBlink() { return nullptr; }
const char* LabelGraph() { return Settings().graph_cursor ? "\xCF\xB5\xCD\xB3\xB9\xE2\xB1\xEA" : nullptr; }
const MenuItem kDisplayItems[] = {{'1', "\xB9\xF6\xC6\xC1\xB7\xBD\xCA\xBD", ScrollMenu, nullptr},
                                  {'2', "\xBD\xFB\xD6\xB9\xC9\xC1\xCB\xB8", ToggleCharBlink, LabelBlink},
                                  {'3', "\xCD\xBC\xD0\xCE\xB9\xE2\xB1\xEA", ToggleGraphCursor, LabelGraph}};
const Menu kDisplayMenu = {"\xCF\xD4\xCA\xBE\xD7\xB4\xCC\xAC\xC9\xE8\xD6\xC3\xA1\xFA", kDisplayItems, 3};
void DisplayMenu() { MenuRun(kDisplayMenu); }

const MenuItem kAuxItems[] = {{'1', "\xD6\xD0\xCE\xC4\xB1\xEA\xB5\xE3", TogglePunct, LabelPunct},
                              {'2', "\xCA\xFD\xD7\xD6\xB7\xBD\xCA\xBD", DigitMenu, nullptr},
                              {'3', "\xB1\xED\xB8\xF1\xB7\xBD\xCA\xBD", KeypadMenu, nullptr},
                              {'4', "\xC8\xAB\xBD\xC7\xD7\xD6\xB7\xFB", ToggleFullWidth, LabelWidth}};
const Menu kAuxMenu = {"\xB8\xA8\xD6\xFA\xCA\xE4\xC8\xEB\xB7\xBD\xCA\xBD\xA1\xFA", kAuxItems, 4};
void AuxMenu() { MenuRun(kAuxMenu); }

// "Quit the system": unload, and an Esc for the program that was reading.
void QuitSystem() {
  UnloadRequest();
  OldKey(0x05, 0x0100);
}
uint8_t watch_off_by_menu = 0;
void WriteScreenItem() {
  rt::Regs r = NewRegs();
  r.ax = 0xDB40;
  if (Watching()) {
    r.dl = 0;
    watch_off_by_menu = 1;
  } else if (watch_off_by_menu) {
    r.dl = 1;
    watch_off_by_menu = 0;
  } else {
    return;
  }
  CallOld(kOld10, r);  // never our own vector: the kernel's own entry serves it
}
const char* LabelWatch() { return Watching() ? nullptr : "\xD6\xB1\xBD\xD3\xD0\xB4\xC6\xC1"; }
void ToggleClock() { Settings().clock ^= 1; saved_clock = Settings().clock; }
const MenuItem kSystemItems[] = {{'0', "\xCD\xCB\xB3\xF6\xCF\xB5\xCD\xB3", QuitSystem, nullptr},
                                 {'1', "\xBD\xFB\xD6\xB9\xD0\xB4\xC6\xC1", WriteScreenItem, LabelWatch},
                                 {'2', "\xB1\xED\xB8\xF1\xCA\xB6\xB1\xF0", ToggleAsciiTab, LabelTab},
                                 {'3', "\xB9\xD8\xB1\xD5\xCA\xB1\xD6\xD3", ToggleClock, LabelClock},
                                 {'4', "\xCA\xF3\xB1\xEA\xBF\xD8\xD6\xC6", MouseMenu, nullptr}};
const Menu kSystemMenu = {"\xCF\xB5\xCD\xB3\xBF\xD8\xD6\xC6\xB9\xA6\xC4\xDC\xA1\xFA", kSystemItems, 5};
void SystemMenu() { MenuRun(kSystemMenu); }

void TogglePrompts() { Settings().msg_language ^= 1; }
const char* LabelPrompts() { return Settings().msg_language ? nullptr : "\xD6\xD0\xCE\xC4\xCC\xE1\xCA\xBE"; }
const MenuItem kMainItems[] = {{'1', "\xB8\xA8\xD6\xFA\xCA\xE4\xC8\xEB", AuxMenu, nullptr},
                               {'2', "\xCF\xD4\xCA\xBE\xC9\xE8\xD6\xC3", DisplayMenu, nullptr},
                               {'3', "\xCF\xB5\xCD\xB3\xBF\xD8\xD6\xC6", SystemMenu, nullptr},
                               {'4', "\xD5\xFB\xD7\xD6\xB4\xA6\xC0\xED", WholeMenu, nullptr},
                               {'5', "\xD3\xA2\xCE\xC4\xCC\xE1\xCA\xBE", TogglePrompts, LabelPrompts}};
void MainMenu() {
  // The prompt item only while Chinese prompts can be had at all.
  const Menu m = {"\xCF\xB5\xCD\xB3\xD7\xB4\xCC\xAC\xC9\xE8\xD6\xC3\xA1\xFA", kMainItems, uint8_t(K8(jq::kcfg::kTranslateOff) == jq::kcfg::kSet ? 4 : 5)};
  MenuRun(m);
}

uint8_t TextLen(const char* t) {
  uint8_t n = 0;
  while (t[n]) ++n;
  return n;
}

void MenuDraw(const Menu& m) {
  PromptClear();
  PromptText(0, m.title, PromptColour(0xB0));
  uint8_t col = uint8_t(TextLen(m.title) + 1);
  for (uint8_t i = 0; i < m.count; ++i) {
    const MenuItem& it = m.items[i];
    const char* t = it.label ? it.label() : nullptr;
    if (!t) t = it.text;
    const char num[3] = {it.digit, '.', 0};
    PromptText(col, num, PromptColour('0'));
    PromptText(uint8_t(col + 2), t, PromptColour(0xB0));
    col = uint8_t(col + 2 + TextLen(t) + 1);
  }
  PromptFlush();
}

void MenuRun(const Menu& m) {
  if (menu_depth == 0) {
    saved_clock = Settings().clock;
    Settings().clock = 0;
  }
  ++menu_depth;
  MenuDraw(m);
  for (;;) {
    const uint16_t k = OldKey(0x10);
    const uint8_t ch = uint8_t(k);
    if (ch == 0x1B) break;
    const MenuItem* hit = nullptr;
    for (uint8_t i = 0; i < m.count; ++i)
      if (m.items[i].digit == char(ch)) hit = &m.items[i];
    if (hit) {
      hit->action();
      break;
    }
  }
  if (--menu_depth == 0) {
    Settings().clock = saved_clock;
    ActivateInputMethod();
    DrawPromptLine();
  }
}

const HotKey kHotKeys[] = {
    {0x9200, 1, Keypad0},     {0x7500, 1, Keypad1},      {0x9100, 1, Keypad2},      {0x7600, 1, Keypad3},
    {0x7300, 1, Keypad4},     {0x8F00, 1, KeypadMenu},   {0x0C1F, 1, DigitMenu},    {0x6100, 1, ToggleAuto},
    {0x6200, 1, SystemMenu},  {0x6300, 1, MouseMenu},    {0x6400, 0, DisplayOnOff}, {0x6500, 1, ToggleFullWidth},
    {0x6600, 1, TogglePunct}, {0x6700, 1, MainMenu},     {0x1000, 1, ToggleAsciiTab}, {0x1C00, 0, DisplayOnOff},
    {0x0E00, 1, BlinkReset},  {0x2B00, 1, BlinkReset},   {0x8B00, 1, SwapColours},
};

bool HotKeyDispatch(uint16_t key) {
  if (uint8_t(key) == 0xE0) key &= 0xFF00;  // the grey keys as the table names them
  const uint8_t shift = ShiftByte() & 0x0F;
  if (key <= 0x2B00 && key != 0x0C1F && shift != 0x0C) return false;
  for (const HotKey& h : kHotKeys) {
    if (h.key != key || hot_key_level < h.level) continue;
    if (shift & 0x08) swallow_alt = 2;
    h.action();
    return true;
  }
  return false;
}

// One of the ten method keys (INPUTKEY) selects the method of its slot.
bool DetectInputKey(uint16_t key) {
  const auto& s = Settings();
  if (key < s.inputkey_first || key >= s.inputkey_after) return false;
  // The key words of the function-key rows differ by their shift already;
  // only the Ctrl+Alt+digit row shares its words with Alt+digit.
  const uint8_t want = s.inputkey_shift, shift = ShiftByte() & 0x0F;
  if ((want & 0x0C) == 0x0C && (shift & 0x0C) != 0x0C) return false;
  const uint8_t slot = uint8_t((key - s.inputkey_first) >> 8);
  if (slot != current_method) SelectInputMethod(slot);
  if (shift & 0x08) swallow_alt = 2;
  return true;
}

void KeyHookDispatch(uint16_t key) {
  const uint8_t shift = ShiftByte() & 0x0F;
  for (KeyHook& h : key_hooks) {
    if (!h.id || h.key != key) continue;
    if (display_state != 1 && !(h.flags & 1)) continue;
    if (shift & 0x08) swallow_alt = 2;
    if (!(h.routine >> 16)) return;
    rt::Regs r = NewRegs();
    r.ax = key;
    rt_far_call(h.routine, &r);
    return;
  }
}

// A key from the BIOS; false when none, or
// when the system key took it.
bool ReadBiosKey(uint16_t& key) {
  auto& s = Settings();
  bool none = false;
  OldKey(0x11, 0, &none);
  if (none) return false;
  key = OldKey(0x10);
  if (s.syskey_word && key == s.syskey_word && ShiftWord() == s.syskey_shift) {
    ToggleChineseInput();
    return false;
  }
  const uint8_t ch = uint8_t(key);
  if (ch != 0x00 && ch != 0x08 && ch != 0xE0) ResetWholeChar();
  KeyHookDispatch(key);
  return true;
}

// The same cursor key once more when it stands on half of a two-byte
// character, so that the program moves over (or deletes) the whole of it.
void WholeCharKeys() {
  const uint16_t key = whole_key;
  whole_key = 0;
  if (!key || !Settings().auto_chinese || display_state != 1 || (ShiftByte() & 0x0F)) return;
  const uint16_t pos = CursorPos();
  const uint8_t row = uint8_t(pos >> 8), col = uint8_t(pos);
  bool again = false;
  if (key == 0x0E08 || key == 0x4B00) again = col >= 2 && CellClass(row, uint8_t(col - 1)) == 0x20;
  else again = CellClass(row, col) == 0x10;
  if (again) PutKey(key);
}

void NoteWholeCharKey(uint16_t key) {
  if (uint8_t(key) == 0xE0) key &= 0xFF00;
  if (key == 0x0E08 || key == 0x5300 || key == 0x4B00 || key == 0x4D00) whole_key = key;
}

void Intake(uint16_t key) {
  if (!chinese_input_on) {
    PutKey(key);
    NoteWholeCharKey(key);
    return;
  }
  if (HotKeyDispatch(key)) return;
  if (hot_key_level == 1 && DetectInputKey(key)) return;
  if (hot_key_level == 1) FeedInputMethod(key);
  else PutKey(key);
  NoteWholeCharKey(key);
}

void PumpKeys() {
  PollTickWork();
  DetectSysKey();
  if (head == tail) {
    uint16_t key;
    if (ReadBiosKey(key)) Intake(key);
  }
  WholeCharKeys();
}

// The key as a non-extended read (AH=00h/01h) sees it.
uint16_t Plain(uint16_t k) {
  if (uint8_t(k) == 0xE0 && (k >> 8)) return uint16_t(k & 0xFF00);
  if ((k >> 8) == 0xE0) return uint8_t(k) == 0x0D || uint8_t(k) == 0x0A ? uint16_t(0x1C00 | uint8_t(k)) : 0x352F;
  return k;
}

uint8_t unloaded = 0;

void ServeKeyRead(Frame* f) {
  const bool extended = f->ah & 0x10;
  uint16_t k = 0;
  if (f->ah & 1) {
    PumpKeys();
    const bool any = PeekKey(k);
    f->set_zf(!any);
    if (any) f->ax = extended ? k : Plain(k);
    return;
  }
  for (;;) {
    if (unloaded) {  // quit from a menu while this read waited: the BIOS serves it
      k = OldKey(f->ah);
      f->ax = k;
      return;
    }
    PumpKeys();
    if (TakeKey(k)) break;
    // Nothing yet: wait for the next interrupt (a key or the timer), with
    // the system key and the tick work followed on every pass.
    asm volatile("sti; hlt");
  }
  if (swallow_alt) rt::far_write8(Bda(0x17), uint8_t(ShiftByte() & ~0x08));
  f->ax = extended ? k : Plain(k);
}

// The digit, punctuation and full-width conversions of one key.
const char kNumerals[2][21] = {"\xA1\xF0\xD2\xBB\xB6\xFE\xC8\xFD\xCB\xC4\xCE\xE5\xC1\xF9\xC6\xDF\xB0\xCB\xBE\xC5", "\xC1\xE3\xD2\xBC\xB7\xA1\xC8\xFE\xCB\xC1\xCE\xE9\xC2\xBD\xC6\xE2\xB0\xC6\xBE\xC1"};
const char kPunctKeys[] = ",./!@#$%^&*()_+~-=`;\\:|?";
const char kPunctText[] = "\xA3\xAC\xA1\xA3\xA1\xA2\xA3\xA1\xA3\xAE\xA1\xED\xA1\xE7\xA3\xA5\xA1\xA4\xA1\xA9\xA1\xC1\xA3\xA8\xA3\xA9\xA1\xAD\xA3\xAB\xA1\xAB\xA3\xAD\xA3\xBD\xA1\xA2\xA3\xBB\xA1\xC2\xA3\xBA\xA3\xAF\xA3\xBF";
const char kPairKeys[] = "'\"<>[]{}";
const char kPairText[] = "\xA1\xAE\xA1\xAF\xA1\xB0\xA1\xB1\xA3\xBC\xA3\xBE\xA1\xB6\xA1\xB7\xA1\xB8\xA1\xB9\xA1\xBA\xA1\xBB\xA1\xBC\xA1\xBD\xA1\xBE\xA1\xBF";
const uint8_t kDigitBase[5] = {0xD8, 0xE4, 0xC4, 0xB0, 0xF0};

int IndexOf(const char* set, uint8_t ch) {
  for (int i = 0; set[i]; ++i)
    if (uint8_t(set[i]) == ch) return i;
  return -1;
}

}  // namespace

bool PutKey(uint16_t key) {
  const uint16_t fl = SaveFlagsCli();
  const bool room = Free() >= 1;
  if (room) {
    queue[tail] = key;
    tail = uint8_t((tail + 1) % kQueue);
  }
  RestoreFlags(fl);
  return room;
}

// Both halves of a two-byte character or neither: a full queue never
// holds a lead byte whose trail byte was dropped.
bool PutPair(uint8_t lead, uint8_t trail) {
  const uint16_t fl = SaveFlagsCli();
  const bool room = Free() >= 2;
  if (room) {
    queue[tail] = lead;
    tail = uint8_t((tail + 1) % kQueue);
    queue[tail] = trail;
    tail = uint8_t((tail + 1) % kQueue);
  }
  RestoreFlags(fl);
  return room;
}

void ClearKeyQueue() { head = tail = 0; }
void ResetWholeChar() { whole_key = 0; }

void QueueConverted(uint16_t key) {
  const auto& s = Settings();
  const uint8_t ch = uint8_t(key), sc = uint8_t(key >> 8);
  if (s.digit >= 1 && s.digit <= 8 && sc <= 0x0B && ch >= '0' && ch <= '9') {
    const uint8_t d = uint8_t(ch - '0');
    if (s.digit == 1) PutPair(0xA3, uint8_t(ch + 0x80));
    else if (s.digit <= 3) PutPair(uint8_t(kNumerals[s.digit - 2][d * 2]), uint8_t(kNumerals[s.digit - 2][d * 2 + 1]));
    else PutPair(0xA2, uint8_t((d ? d : 10) + kDigitBase[s.digit - 4]));
    return;
  }
  if (s.biaodian && sc < 0x37) {
    int i = IndexOf(kPunctKeys, ch);
    if (i >= 0) {
      PutPair(uint8_t(kPunctText[i * 2]), uint8_t(kPunctText[i * 2 + 1]));
      return;
    }
    i = IndexOf(kPairKeys, ch);
    if (i >= 0) {
      const unsigned closing = pair_toggles >> i & 1;
      pair_toggles ^= uint16_t(1 << i);
      PutPair(uint8_t(kPairText[i * 4 + closing * 2]), uint8_t(kPairText[i * 4 + closing * 2 + 1]));
      return;
    }
  }
  if (full_width && ch >= 0x20 && ch <= 0x7E) {
    if (ch == 0x20) PutPair(0xA1, 0xA1);
    else PutPair(0xA3, uint8_t(ch | 0x80));
    return;
  }
  PutKey(key);
}

uint8_t& FullWidthFlag() { return full_width; }

extern "C" int KeyboardHook(Frame*) {
  if (kernel_busy & kBusyKeyboard) return 1;  // nested: straight to the old handler
  kernel_busy |= kBusyKeyboard;
  KeyboardWork();
  kernel_busy &= uint8_t(~kBusyKeyboard);
  return 0;
}

extern "C" int KeyServiceHook(Frame* f) {
  switch (f->ah) {
    case 0x00:
    case 0x01:
    case 0x10:
    case 0x11:
      if (unloaded) return 1;
      ServeKeyRead(f);
      return 0;
    case 0xDB:
      if (f->al >= 0x10 && f->al <= 0x23) {
        InputService(f);
        return 0;
      }
      return CompatKeyService(f) ? 0 : 1;
    case 0x21:
    case 0x23:
    case 0x24:
    case 0x28:
    case 0x2A:
      return CompatKeyService(f) ? 0 : 1;
  }
  return 1;
}

void KeysUnloaded() { unloaded = 1; }

}  // namespace jqk
