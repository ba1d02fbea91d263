// A rendering of the dialog toolkit's controls of its own, on the
// reference picture of cloner/vga/tests (which shares no code with the
// drawing).
#pragma once
#include <string>

#include "reference.h"

namespace refdlg {

inline void RefBox(ref::Picture& p, int l, int t, int r, int b) {
  for (int y = t; y < b; y++) p.hline(l, r - 1, y, 7);
  p.raised(l, t, r, b, 0x0F08);
}

inline void RefX(ref::Picture& p, int l, int t, int r, int b, uint8_t c) {
  for (int i = 0; t + i <= b; i++)
    for (int x : {l + i, l + 1 + i, r - i, r - 1 - i})
      if (x >= l && x <= r) p.set(x, t + i, c);
}

inline void RefDialog(ref::Picture& p, int l, int t, int r, int b, const char* title) {
  p.fill_bytes(l / 8, (r - l) / 8, t, b, 7);
  p.fill_bytes(l / 8, (r - l) / 8, t + 1, t + 20, 1);
  p.raised(l - 1, t - 1, r + 1, b + 1, 0x0F08);
  p.raised(l, t, r, b, 0x0F08);
  p.hline(l + 1, r - 2, t + 22, 0);
  p.hline(l + 1, r - 2, t + 23, 15);
  RefBox(p, r - 19, t + 2, r - 3, t + 18);
  RefX(p, r - 15, t + 6, r - 7, t + 14, 0);
  p.text(l + 5, t + 4, title, 15);
}

inline void RefButton(ref::Picture& p, int l, int t, int r, int b, const char* caption) {
  p.raised(l, t, r, b, 0x0F08);
  int bytes = int(std::string(caption).size());
  p.text(l + (r - l) / 2 - (bytes * 15 - 3) / 4, t + (b - t) / 2 - 6, caption, 0);
}

inline void RefFocus(ref::Picture& p, int l, int t, int r, int b, uint8_t c) {
  p.raised(l - 1, t - 1, r + 1, b + 1, uint16_t(c << 8 | c));
  p.dotted(l + 4, t + 4, r - 4, b - 4, uint16_t(c << 8 | c));
}

inline void RefProgress(ref::Picture& p, int l, int t, int r, int b, int pos) {
  int ty = t + (b - t) / 2 - 6;
  p.text(l + 4, ty, "0%", 0);
  p.text(r - 37, ty, "100%", 0);
  p.raised(l + 40, t, r - 40, b, 0x080F);
  p.raised(l + 41, t + 1, r - 41, b - 1, 0x0007);
  for (int y = t + 2; y < b - 2; y++) p.hline(l + 42, r - 43, y, 15);
  int w = (r - 84 - l) * pos / 100;
  for (int x = l + 42; x < l + 42 + w; x++) p.vline(x, t + 2, b - 3, 1);
  p.text((l + r) / 2 - 12, ty, std::to_string(pos), 8);
}

inline ref::Picture Cyan() {
  ref::Picture p;
  p.fill_bytes(0, 80, 0, 480, 3);
  return p;
}

// The demo screen of the DOS demo (cdlgdemo.cpp) and of the host tests: a progress
// dialog with a static, a bar at `pos` per cent and two buttons, the focus
// on button `focus` (the first one's marks erased when it is the second).
inline ref::Picture ProgressScreen(int focus, int pos) {
  ref::Picture p = Cyan();
  RefDialog(p, 80, 80, 560, 400, cloner::msg::szSendingDlg);
  p.text(105, 123, cloner::msg::szProText, 0);
  RefProgress(p, 100, 160, 540, 184, pos);
  RefButton(p, 160, 340, 260, 370, cloner::msg::szOK);
  RefButton(p, 380, 340, 480, 370, cloner::msg::szExit);
  if (focus == 1) RefFocus(p, 160, 340, 260, 370, 7);
  RefFocus(p, focus == 0 ? 160 : 380, 340, focus == 0 ? 260 : 480, 370, 0);
  return p;
}

}  // namespace refdlg
