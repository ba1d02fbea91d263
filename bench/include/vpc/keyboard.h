// The keyboard of the virtual PC: a key script typed in virtual time as scan
// code set 1 bytes through the keyboard controller (port 60h data, port 64h
// status, IRQ 1 per byte), the BIOS's INT 09h handler that turns them into
// keys in the BIOS keyboard buffer, and INT 16h.
//
// Key scripts
//   Text is typed as on a US keyboard: letters, digits, punctuation and
//   space, with Shift held around the characters that need it. A line feed
//   types Enter, a tab Tab; carriage returns are skipped. "{{" types "{".
//   {Key} types a named key; {Mod+Key} and {Mod+Mod+Key} hold modifiers
//   (Shift, Ctrl, Alt; LShift RShift LCtrl RCtrl LAlt RAlt) around it. Key is
//   a name or one character: {Ctrl+C}, {Alt+X}, {Shift+Tab}, {Ctrl+[}, {Ctrl++}.
//   A letter in braces is the key, unshifted ({Ctrl+C} = {Ctrl+c}).
//   Names (any case):
//     Enter Esc Tab Backspace Space
//     Up Down Left Right Home End PgUp PgDn Ins Del   (the grey keys, E0h-prefixed)
//     F1 .. F12   CapsLock NumLock ScrollLock
//     Break       (the Pause/Break key with Ctrl: {Ctrl+Break}; {Break} adds the Ctrl)
//     KP0 .. KP9 KP. KP+ KP- KP* KP/ KPEnter          (keypad)
//     Shift LShift RShift Ctrl LCtrl RCtrl Alt LAlt RAlt   (tapped alone)
//   {Key down} / {Key up} only presses or only releases a key, e.g.
//   "{Shift down}abc{Shift up}" or "{Alt down}{KP6}{KP5}{Alt up}".
//   {wait 500ms}, {wait 2s}, {wait 300us} pause the typing.
//   Errors (an unknown name, a character no key types, a missing "}") throw
//   KeyScriptError naming the column.
// Timing: each character or {...} is one key stroke. The first stroke of a
// script starts key_delay after type(); within a stroke the bytes follow one
// another byte_gap after the guest has read the previous one from port 60h,
// and the next stroke starts key_delay after the last byte of the previous
// one was read. A stroke waits (in steps of key_delay) while the BIOS buffer
// is full, so a script never loses keys to a program that reads slowly.
//
// The end of the script: when the guest waits for a key (INT 16h AH=00h or
// 10h with an empty buffer) and the script is exhausted (every byte typed
// and read), the run stops with Stop::Halted, since the guest cannot go on;
// stop_reason() then says so. A guest that keeps polling an empty buffer
// (INT 16h AH=01h/11h) after the script is exhausted stops the same way once
// it has polled for poll_stop of virtual time (10 minutes by default, far
// beyond any program's own key time-out). Stop::Halted unwinds nested guest
// calls too (a DOS that reads keys through INT 16h), which Stop::Requested
// would not.
//
// Polling: INT 16h AH=01h/11h with an empty buffer moves virtual time on to
// the next event when the caller's interrupt flag is set (a polling loop has
// nothing to do until an interrupt comes); with it clear, the status comes
// back at once, as nothing the caller waits for can come in, and time passes
// only by the instructions the caller runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vpc/machine.h"

namespace vpc {

class KeyScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One step of a parsed script: a stroke's scan code bytes, or a pause.
struct KeyStep {
  std::vector<uint8_t> bytes;  // scan code set 1 make/break bytes; empty for a pause
  uint64_t wait_ns = 0;        // a pause
  bool operator==(const KeyStep&) const = default;
};
std::vector<KeyStep> parse_key_script(std::string_view script);

// The BIOS data area as the keyboard code reaches it (linear addresses).
class KeyboardMemory {
 public:
  virtual ~KeyboardMemory() = default;
  virtual uint8_t rd8(uint32_t a) = 0;
  virtual void wr8(uint32_t a, uint8_t v) = 0;
  uint16_t rd16(uint32_t a) { return uint16_t(rd8(a) | rd8(a + 1) << 8); }
  void wr16(uint32_t a, uint16_t v) { wr8(a, uint8_t(v)), wr8(a + 1, uint8_t(v >> 8)); }
};

// The BIOS's keyboard logic over the BIOS data area: shift states at
// 0040:0017/0018/0096, the key buffer at 0040:001E with head and tail at
// 0040:001A/001C and its bounds at 0040:0080/0082 (so programs that read or
// fill the buffer themselves work), the Ctrl+Break flag at 0040:0071 and the
// Alt+keypad number at 0040:0019. Key words are scan code << 8 | character,
// as a PC/AT BIOS with an enhanced keyboard stores them: grey keys carry
// character E0h, keypad Enter and / scan code E0h, and keys only that
// keyboard has (F11, F12, Ctrl+arrows, Alt+Esc, ...) scan codes above 84h or
// character F0h; the standard reads (AH=00h/01h) convert or skip those, the
// extended ones (AH=10h/11h) return them.
class BiosKeyboard {
 public:
  explicit BiosKeyboard(KeyboardMemory& mem) : mem_(mem) {}
  void power_on();  // empty buffer at 0040:001E-003D, no shift states, enhanced keyboard

  struct Result {
    bool stored = false;      // a key went into the buffer
    bool overflow = false;    // a key was lost: the buffer was full (a BIOS beeps)
    bool ctrl_break = false;  // Ctrl+Break: buffer emptied, 0040:0071 bit 7 set; the caller
                              // runs INT 1Bh and then stores key 0000h
  };
  // INT 09h's work for one byte read from port 60h.
  Result scan(uint8_t code);

  bool push(uint16_t key);  // at the tail; false when full
  std::optional<uint16_t> take(bool extended);  // AH=00h / 10h, without waiting
  std::optional<uint16_t> peek(bool extended);  // AH=01h / 11h
  uint8_t shift_flags();                        // AH=02h
  uint16_t extended_shift_flags();              // AH=12h
  bool empty();
  bool full();

 private:
  std::optional<uint16_t> next(bool extended, bool remove);
  KeyboardMemory& mem_;
  int e1_skip_ = 0;  // bytes of a Pause sequence still to come
};

class Keyboard {
 public:
  struct Options {
    uint64_t key_delay_ns = 50'000'000;      // between strokes
    uint64_t byte_gap_ns = 500'000;          // between the bytes of a stroke
    uint64_t poll_stop_ns = 600'000'000'000; // see above; 0: never
  };
  // Takes ports 60h and 64h, IRQ 1, INT 09h and INT 16h, and initialises the
  // keyboard fields of the BIOS data area. Construct after vpc::Bios.
  Keyboard(Machine& m, const Options& opt);
  explicit Keyboard(Machine& m) : Keyboard(m, Options{}) {}
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Appends a script (see above) to what is still to be typed.
  void type(std::string_view script);
  void type(const std::vector<KeyStep>& steps);
  // Every byte of every script typed so far has been read by the guest.
  bool script_done() const;
  // Why the keyboard stopped the run, empty if it did not.
  const std::string& stop_reason() const { return stop_reason_; }
  // Keys lost because the BIOS buffer was full (from INT 16h AH=05h or the
  // guest's own scan codes; scripts wait instead).
  unsigned overflows() const { return overflows_; }
  BiosKeyboard& bios() { return bios_; }

 private:
  struct Mem;
  void schedule(uint64_t at);
  void pump();
  void deliver(uint8_t b);
  void reply_soon();
  uint8_t read60();
  void write60(uint8_t v);
  void write64(uint8_t v);
  void int09();
  void int16();
  void wait_check();
  bool exhausted() const;
  void stop(const char* why);

  Machine& m_;
  Options opt_;
  std::unique_ptr<Mem> mem_;
  BiosKeyboard bios_;
  std::deque<KeyStep> steps_;
  std::deque<uint8_t> bytes_;    // the current stroke's bytes not yet sent
  std::deque<uint8_t> replies_;  // the keyboard's answers to commands (ACK)
  uint8_t data_ = 0;             // port 60h
  bool obf_ = false;             // a byte waits in port 60h
  bool disabled_ = false;        // controller command ADh
  bool next60_is_data_ = false;  // controller command D1h/60h: the next port 60h write is its data
  bool pausing_ = false;         // a {wait} of the script is running
  bool timer_set_ = false;
  Machine::TimerId timer_ = 0;
  bool reply_timer_set_ = false;
  Machine::TimerId reply_timer_ = 0;
  uint64_t poll_since_ = 0;
  bool polling_ = false;
  Far wait_loop_{}, iret_{};
  std::string stop_reason_;
  unsigned overflows_ = 0;
};

}  // namespace vpc
