// The partition manager's keyboard and input dialogs: a key reader that
// keeps DOS's Ctrl-C check alive, turns a spinner while it waits and serves
// one hot key; a line input, number inputs with bounds, a yes/no question
// on the message line, the file-name prompt and the sector-address form.
//
// Keys: the ASCII code, or for an extended key the scan code x 256.
#pragma once
#include <stdint.h>

namespace kv {

// Keys the widgets handle.
constexpr int KEY_BACKSPACE = 0x08, KEY_TAB = 0x09, KEY_ENTER = 0x0D, KEY_CTRL_U = 0x15,
              KEY_CTRL_Z = 0x1A, KEY_ESC = 0x1B, KEY_CTRL_C = 0x03;
constexpr int KEY_SHIFT_TAB = 0x0F00, KEY_ALT_E = 0x1200, KEY_ALT_C = 0x2E00, KEY_F2 = 0x3C00,
              KEY_F5 = 0x3F00, KEY_HOME = 0x4700, KEY_UP = 0x4800, KEY_LEFT = 0x4B00,
              KEY_RIGHT = 0x4D00, KEY_END = 0x4F00, KEY_DOWN = 0x5000, KEY_INS = 0x5200,
              KEY_DEL = 0x5300, KEY_CTRL_END = 0x7500, KEY_CTRL_HOME = 0x7700;

// InputLine flags.
constexpr uint16_t IN_ESC = 0x01;       // Esc ends the input (else ignored)
constexpr uint16_t IN_FULLEND = 0x02;   // a full field ends the input
constexpr uint16_t IN_EMPTYLOW = 0x04;  // InputLong: an empty text counts as low
constexpr uint16_t IN_PASSWORD = 0x08;  // shown as '!'; arrows ignored
constexpr uint16_t IN_HEX = 0x10;
constexpr uint16_t IN_BLANKS = 0x20;    // the space bar is accepted
constexpr uint16_t IN_KEEP = 0x40;      // start from the buffer's text
constexpr uint16_t IN_DIGITS = 0x100;
constexpr uint16_t IN_SIGNED = 0x200;
constexpr uint16_t IN_NOUPDOWN = 0x400;
constexpr uint16_t IN_NOLEFTRIGHT = 0x800;

using HotkeyFn = int (*)();

extern "C" {

// ---- keyboard ----
int GetKey();
int KeyReady();    // INT 21h AH=0Bh (DOS acts on Ctrl-C there)
int DosReadKey();  // INT 21h AH=07h, one byte
void FlushKeys();
int IsExtKey(int key);
int BiosGetKey();  // INT 16h AH=00h: scan code high, ASCII low
// The one hot key (enabled); swallow: the key is not returned after the
// handler ran.
void RegisterHotkey(int key, HotkeyFn handler, int swallow);
void EnableHotkey(int key, int on);

// ---- dialogs ----
// One field at the cursor; returns the key that ended it.
int InputLine(char* buffer, int width, uint16_t flags);
// Repeats until the value lies within low-high; returns the end key (27
// on Esc, the value then unchanged).
int InputLong(uint32_t* value, uint32_t low, uint32_t high, int width, uint16_t flags);
int InputShort(uint16_t* value, uint16_t low, uint16_t high, int width, uint16_t flags);
// The question on the message line: 1 for Y, 0 for N.
int ConfirmYN(const char* text);
// Nonzero for a non-empty name ended without Esc.
int InputFileName(char* buffer, int width);
// True when the file does not exist or the user agrees to overwrite it.
int CanWriteFile(const char* name);
// The sector-address form over the work disk; returns the key that ended
// it (27 on Esc). A cylinder, head or sector outside the disk's geometry,
// or a linear sector beyond its end, is refused with message 4 and the form
// asked again. Without a work disk (or its geometry): message 3 and 27.
int AskSectorAddress(uint32_t* cylinder, uint32_t* head, uint32_t* sector, uint32_t* linear);

}  // extern "C"

}  // namespace kv
