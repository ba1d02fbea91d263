// The machine under the widgets in host tests: keys typed from a list,
// the console's shadow screen read back as text and attributes.
//
// The key reader's DOS calls take keys from the list. When the list is
// empty and a widget waits for a key, KeysExhausted is thrown; a waiting
// Ctrl-C (as the internal-error box leaves one in the BIOS buffer) throws
// CtrlBreak, as DOS would run the program's break handler there.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kv/console.h"

namespace uitest {

struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("a widget waits for a key the test did not type") {}
};
struct CtrlBreak : std::runtime_error {
  CtrlBreak() : std::runtime_error("Ctrl-C reached DOS's console check") {}
};

// Keys: ASCII codes, or scan code x 256 for extended keys.
void Type(const std::vector<int>& keys);
// Keys the widgets have not read yet.
size_t KeysLeft();
// Bell writes seen by the console (INT 10h AX=0E07h).
int Bells();

// A fresh console in mode 12h, attribute 1Fh, the screen filled with
// `fill`; no keys, no hot key's effects kept, region stack empty.
void Reset(char fill = '.');

// Row y (1-based) as the shadow screen holds it: the character bytes, and
// the attribute of cell (x, y).
std::string Row(int y);
std::string Cells(int x, int y, int n);
uint8_t Attr(int x, int y);
// The whole shadow screen.
std::vector<uint16_t> Shadow();

}  // namespace uitest
