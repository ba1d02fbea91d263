// Two pieces of Tandrel's progress screens, portable so that host tests
// reach them: numbers that are erased before they change, and the steps of
// the progress bar.
#pragma once
#include <stdint.h>

#include "cloner/dialog/dialog.h"

namespace tandrel {

// A number on a screen: drawn again in the background colour to erase it
// before a changed value is drawn. Every number shows its low 16 bits.
struct NumField {
  int16_t x = 0, y = 0;
  uint8_t digits = 0;
  bool shown = false;
  uint16_t value = 0;
  void Place(int px, int py, int d) {
    x = int16_t(px), y = int16_t(py), digits = uint8_t(d), shown = false;
  }
  void Show(cloner::Graphics& g, uint32_t v);
};

// The progress bar's steps: P is one hundredth of the range as it stood
// when the screen opened; a step per P sectors, catching up when blocks
// are larger than P.
struct ProgressSteps {
  uint32_t start = 0, per = 0, since = 0;
  uint16_t steps = 0;
  void Open(uint32_t current, uint32_t end) {
    start = current;
    per = end > current ? (end - current) / 100 : 0;
    since = 0;
    steps = 0;
  }
  // A block of 126 sectors done; current is the next sector of the range.
  void Block(cloner::dlg::Toolkit& tk, cloner::dlg::CPROGRESSCTRL* bar, uint32_t current);
  // The range is finished: the bar is full.
  void Finish(cloner::dlg::Toolkit& tk, cloner::dlg::CPROGRESSCTRL* bar);

 private:
  void Advance(cloner::dlg::Toolkit& tk, cloner::dlg::CPROGRESSCTRL* bar, uint16_t target);
  uint16_t Owed(uint32_t current, uint16_t at) const;
};

}  // namespace tandrel
