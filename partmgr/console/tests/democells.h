// The cells that KVDEMO.EXE and the kernel image's test screen
// (partmgr/tests/screen/testkernel.cpp) both draw with the console's drawing
// layer; kvtest::demo_cells (render.h) is the rendering the tests expect of
// the ROM-font cells among them. Compiled with -fexec-charset=BIG5, so the
// literals are Big5: the glyph tables of both programs take this file among
// their texts.
#pragma once
#include <stdint.h>

#include "kv/console.h"

// Mode 12h, `title` at the top left and the Big5 `line` below it; a pair in
// one attribute, a pair whose halves have different attributes, a pair with
// no glyph in the tables (user-defined area lead FEh: two ROM-font cells), a
// lead byte drawn alone before a carriage return, a frame with a rule and
// two numbers in it.
static void DrawDemoCells(const char* title, const char* line) {
  using namespace kv;
  ScrGraphicsOn();
  ScrSetAttr(0x1E);
  ScrPutStrXY(1, 1, title);
  ScrSetAttr(0x07);
  ScrPutStrXY(3, 3, line);
  ScrSetAttr(0x4F);
  ScrPutStrXY(20, 4, "中");
  // The lead half in one attribute, the trail half in another.
  const char* wen = "文";
  ScrGotoXY(30, 3);
  ScrSetAttr(0x2A);
  ScrPutCh(uint8_t(wen[0]));
  ScrSetAttr(0x5C);
  ScrPutCh(uint8_t(wen[1]));
  ScrSetAttr(0x03);
  ScrPutStrXY(40, 4, "\xFE\x40!");
  ScrGotoXY(50, 3);
  ScrPutCh(0xB3);
  ScrPutCh('\r');
  ScrSetAttr(0x1F);
  static const int16_t rows[] = {8, 0};
  ScrBox(5, 6, 30, 10, rows);
  ScrPutStrXY(7, 7, "Total ");
  ScrPutNum(0xBEEF, 16);
  ScrPutCh(' ');
  ScrPutNum(1234, 10);
}

// A pair whose lead falls on the last column continues on the next row.
static void DrawDemoWrap() {
  using namespace kv;
  ScrSetAttr(0x70);
  ScrGotoXY(79, 12);
  ScrPutStr("區x");
}
