// The picture the drawing test program makes, shared by the program and
// by the host test that draws it on a VGA model. reference.h draws the
// same picture on its own, from the same glyph records.
#pragma once
#include "cloner/vga/messages.h"
#include "cloner/vga/vga.h"

namespace scene {

inline void Draw(cloner::Graphics& g) {
  using namespace cloner::msg;
  g.PutFill(0, 0, 640, 480, 1);
  g.PutFill(0x8000 | 100, 40, 0, 200, 7);  // centred: whole bytes 12..66
  g.PutRectangle(96, 40, 536, 200, 0x0F08);
  g.ShowStr(110, 60, szVision, 0);
  g.ShowStr(110, 80, szChoice, 15);
  g.ShowNum(110, 100, 5, 0, 3, false);
  g.ShowNum(150, 100, 5, 0, 3, true);
  g.ShowNum(200, 100, 4294967295u, 2, 3, false);
  g.PutFill(96, 120, 200, 140, 0x8F);  // XOR white over grey
  g.PutPixel(300, 130, 0x8E);
  g.PutRectangle(110, 150, 200, 180, 0x080F);
  g.PutPointRect(220, 150, 300, 180, 0x0F00);
  g.PutPoint(320, 150, 360, 180, 8);
  g.PutSingleFill(400, 150, 170, 2, true);
  g.PutSingleFill(440, 180, 160, 14, false);
  g.PutX(480, 150, 520, 180, 4);
  g.PutLines(100, 220, 540, 15, 0);
  g.PutLines(100, 225, 300, 14, 1);
  g.PutPointLine(110, 230, 300, 15, 0);
  g.PutPointLine(120, 230, 290, 15, 1);
  g.ShowStr(110, 240, szSendedByte, 15);
  g.ShowNum(g.ShowStr(110, 260, szReByte, 14), 260, 1048576, 15, 10, false);
  // At the screen's edges: cut, never wrapped onto the next row.
  g.ShowStr(620, 300, szSend, 15);
  g.ShowStr(10, 470, szNoMemory, 14);
  g.PutFill(600, 470, 700, 500, 12);
  g.PutPixel(640, 10, 15);
  g.PutPixel(-1, 10, 15);
}

}  // namespace scene
