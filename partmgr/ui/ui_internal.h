// Helpers shared by the widgets' sources; every one of them includes this
// file first.
#pragma once
#include <stdint.h>

// The widgets share a code segment with the console, in a program of
// several: no jump tables (a table of code addresses in data works in one
// segment only) and no loops turned into library calls (strlen, memset),
// which would reach into the main segment.
#pragma GCC optimize("no-jump-tables", "no-tree-loop-distribute-patterns")

namespace kv {

// Blanks in the current attribute over a 1-based inclusive rectangle.
void ClearBox(int x1, int y1, int x2, int y2);
// Frees the message boxes' reserved save slot.
void MsgBoxReset();
// Length of a NUL-terminated string.
inline int TextLen(const char* s) {
  int n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}
// How many of the first n bytes of s fit in `width` columns without cutting
// a Big5 pair in two.
int Big5Fit(const char* s, int n, int width);

}  // namespace kv
