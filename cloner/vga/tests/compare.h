// Comparing a picture on a VGA with the reference rendering.
#pragma once
#include <sstream>
#include <string>

#include "reference.h"

// Differences between a picture on the screen and the reference, the first
// few of them spelt out.
template <class PixelFn>
std::string Diff(PixelFn pixel, const ref::Picture& want, int x0 = 0, int y0 = 0, int x1 = 640, int y1 = 480) {
  std::ostringstream s;
  unsigned n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      if (pixel(x, y) != want.at(x, y) && n++ < 8)
        s << "(" << x << "," << y << "): " << pixel(x, y) << " not " << int(want.at(x, y)) << "\n";
  if (n) s << n << " pixels differ\n";
  return s.str();
}

// A picture from a dump of the four planes (38,400 bytes each).
inline int DumpPixel(const std::string& planes, int x, int y) {
  size_t off = size_t(y) * 80 + size_t(x) / 8;
  int v = 0;
  for (int p = 0; p < 4; p++) v |= ((uint8_t(planes[size_t(p) * 38400 + off]) >> (7 - (x & 7))) & 1) << p;
  return v;
}
