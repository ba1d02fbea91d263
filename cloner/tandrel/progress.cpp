#include "progress.h"

#include "cloner/logic/frame.h"

namespace tandrel {

using cloner::dlg::CPROGRESSCTRL;
using cloner::dlg::Toolkit;

namespace {
constexpr uint8_t kColourBack = 7;  // the dialogs' background: erases a value
}  // namespace

void NumField::Show(cloner::Graphics& g, uint32_t v) {
  uint16_t n = uint16_t(v);
  if (shown && n == value) return;
  if (shown) g.ShowNum(x, y, value, kColourBack, digits, false);
  g.ShowNum(x, y, n, 0, digits, false);
  value = n;
  shown = true;
}

// Moves the bar on to `target` steps in one redraw (each redraw of the bar
// costs thousands of VGA register writes).
void ProgressSteps::Advance(Toolkit& tk, CPROGRESSCTRL* bar, uint16_t target) {
  if (target > 100) target = 100;
  if (target <= steps) return;
  steps = target;
  bar->wCurPosition = uint16_t(target - 1);
  tk.ProgressCtrlInc(bar);
}

// The steps the sectors done so far are owed: one per P.
uint16_t ProgressSteps::Owed(uint32_t current, uint16_t at) const {
  uint32_t done = current > start ? current - start : 0;
  uint32_t n = at;
  while (n < 100 && done > n * per + per) n++;
  return uint16_t(n);
}

void ProgressSteps::Block(Toolkit& tk, CPROGRESSCTRL* bar, uint32_t current) {
  uint16_t target = steps;
  since += cloner::SECTORS_PER_BLOCK;
  if (since > per) {
    target++;
    since = 0;
  }
  Advance(tk, bar, Owed(current, target));
}

// A finished range shows a full bar, whatever its length.
void ProgressSteps::Finish(Toolkit& tk, CPROGRESSCTRL* bar) { Advance(tk, bar, 100); }

}  // namespace tandrel
