// The region stack, windows, the message line and centred text.
#include "ui_internal.h"

#include "kv/region.h"

#include <stdarg.h>

#include "kv/conio.h"
#include "kv/console.h"

namespace kv {

namespace {

uint16_t g_buffer[BUFFER_SIZE / 2];
uint16_t g_top[LIMIT_PUSH_TIMES + 1];  // byte offsets: the start, then each region's end
int g_depth;
bool g_reporting;  // an error box of the stack itself is up: further failures stay silent

// Shows an error box of the region stack. While one is up, the box's own
// save fails silently (it falls back to the reserved slot), so the stack
// never reports into itself.
void Report(bool bug, const char* text) {
  if (g_reporting) return;
  g_reporting = true;
  if (bug)
    FoundBugBox(text);
  else
    ErrorBox(text);
  g_reporting = false;
}

bool OnScreen(int x1, int y1, int x2, int y2) {
  return x1 >= 1 && y1 >= 1 && x2 <= kCols && y2 <= kRows && x1 <= x2 && y1 <= y2;
}

}  // namespace

extern "C" {

uint16_t* PushBuffer(uint16_t n) {
  uint16_t bytes = uint16_t((n + 1u) & ~1u);
  uint32_t top = g_top[g_depth];
  if (top + bytes > BUFFER_SIZE) {
    Report(true, "BUFFER_SIZE is not enough!\nPlease press ctrl-c to terminate");
    return nullptr;
  }
  if (g_depth >= LIMIT_PUSH_TIMES) {
    Report(false, "LIMIT_PUSH_TIMES is not enough!");
    return nullptr;
  }
  ++g_depth;
  g_top[g_depth] = uint16_t(top + bytes);
  return g_buffer + top / 2;
}

uint16_t* PopBuffer() {
  if (g_depth == 0) {
    Report(true, "PopBuffer() be called too much!\nPlease press ctrl-c to terminate");
    return nullptr;
  }
  --g_depth;
  return g_buffer + g_top[g_depth] / 2;
}

uint16_t* PushRect(int x1, int y1, int x2, int y2) {
  if (!OnScreen(x1, y1, x2, y2)) {
    Report(true, "PushRect() outside the screen!\nPlease press ctrl-c to terminate");
    return nullptr;
  }
  uint16_t* p = PushBuffer(uint16_t((x2 - x1 + 1) * (y2 - y1 + 1) * 2));
  if (p) SaveRect(int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), p);
  return p;
}

void PopRect(int x1, int y1, int x2, int y2) {
  uint16_t* p = PopBuffer();
  if (!p) return;
  // The rectangle must be the one saved: another size would draw cells
  // from beyond the region.
  uint32_t bytes = uint32_t(g_top[g_depth + 1] - g_top[g_depth]);
  if (!OnScreen(x1, y1, x2, y2) || uint32_t((x2 - x1 + 1) * (y2 - y1 + 1) * 2) != bytes) {
    Report(true, "PopRect() not the saved rectangle!\nPlease press ctrl-c to terminate");
    return;
  }
  RestoreRect(int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), p);
}

void DropRect() { PopBuffer(); }

uint16_t* PushScreen() { return PushRect(1, 1, kCols, kRows); }
void PopScreen() { PopRect(1, 1, kCols, kRows); }

int RegionDepth() { return g_depth; }
uint16_t RegionBytesUsed() { return g_top[g_depth]; }

void RegionStackReset() {
  g_depth = 0;
  g_top[0] = 0;
  g_reporting = false;
  MsgBoxReset();
}

void DrawWindow(int x1, int y1, int x2, int y2, const int16_t* rows) {
  c_textattr(0x4F);
  ClearBox(x1, y1, x2, y2);
  ScrBox(int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), rows);
  c_textattr(0x1F);
}

void StatusMsg(const char* format, ...) {
  c_textattr(0x1E);
  ClearBox(13, 23, 78, 23);
  if (format) {
    c_gotoxy(13, 23);
    va_list ap;
    va_start(ap, format);
    c_vprintf(format, ap);
    va_end(ap);
  }
  c_textattr(0x1F);
}

void PutCentered(int row, const char* text) {
  int len = 0;
  while (text[len]) ++len;
  c_gotoxy((kCols - len) / 2, row);
  ScrPutStr(text);
}

void Beep() { c_putch(0x07); }

}  // extern "C"

void ClearBox(int x1, int y1, int x2, int y2) {
  ScrClearRect(int16_t(x1 - 1), int16_t(y1 - 1), int16_t(x2 - 1), int16_t(y2 - 1));
}

}  // namespace kv
