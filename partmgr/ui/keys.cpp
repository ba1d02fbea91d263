// The key reader with its spinner and the one hot key.
#include "ui_internal.h"

#include "kv/conio.h"
#include "kv/console.h"
#include "kv/input.h"
#include "uiplat.h"

namespace kv {

namespace {

struct Hotkey {
  int key;
  HotkeyFn handler;
  bool swallow;
  bool enabled;
};
Hotkey g_hotkey;
uint8_t g_spin;

}  // namespace

extern "C" {

int KeyReady() { return uiplat::dos_key_status(); }

int DosReadKey() { return uiplat::dos_read_byte(); }

int IsExtKey(int key) { return (key & 0xFF) == 0; }

int BiosGetKey() { return uiplat::bios_read_key(); }

void FlushKeys() {
  while (KeyReady()) DosReadKey();
}

// One character at the cursor, the cursor kept where it was (also on the
// last column, where a back step would not return to it).
static void PutAtCursor(char c) {
  int16_t x, y;
  ScrGetXY(&x, &y);
  c_putch(uint8_t(c));
  ScrGotoXY(x, y);
}

int GetKey() {
  static const char kSpinner[] = "-\\|/";
  for (;;) {
    while (!KeyReady()) {
      if (!CursorEnabled()) {
        PutAtCursor(kSpinner[g_spin]);
        g_spin = uint8_t((g_spin + 1) & 3);
      }
    }
    if (!CursorEnabled()) PutAtCursor(' ');
    int key = DosReadKey();
    if (key == 0) key = DosReadKey() << 8;
    if (g_hotkey.enabled && g_hotkey.handler && key == g_hotkey.key) {
      int16_t x, y;
      ScrGetXY(&x, &y);
      uint8_t cursor = CursorEnabled();
      g_hotkey.handler();
      ScrGotoXY(x, y);
      EnableCursor(cursor);
      if (g_hotkey.swallow) continue;
    }
    return key;
  }
}

void RegisterHotkey(int key, HotkeyFn handler, int swallow) {
  g_hotkey.key = key;
  g_hotkey.handler = handler;
  g_hotkey.swallow = swallow != 0;
  g_hotkey.enabled = true;
}

void EnableHotkey(int key, int on) {
  if (key == g_hotkey.key) g_hotkey.enabled = on != 0;
}

}  // extern "C"

}  // namespace kv
