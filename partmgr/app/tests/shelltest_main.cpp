// SHELLTEST.EXE: the program's start-up and exit around a screen with four
// regions already saved on the region stack, as four nested dialogues
// leave it, so that the DOS shell (F5) is tried at the deepest level. Each
// level draws a window over the one below; a key read at the deepest level
// serves the hot key; then the levels are put back one by one and the
// program ends through its exit.
//
// Words of the command tail set up more for the exit to deal with:
//   file     C:\OPEN.TXT open with a line not yet flushed
//   tables   partition tables marked as written
//   nobreak  the break handler set to ignore Ctrl-C
//   floppy   after the first key, a file opened on drive A:, which holds
//            no medium: the result and the error on standard output
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/print.h>

#include "kv/app.h"
#include "kv/conio.h"
#include "kv/disk.h"
#include "kv/dosfile.h"
#include "kv/input.h"
#include "kv/region.h"

extern "C" int dos_main(char* tail) {
  using namespace kv;
  char* words[4];
  bool floppy = false;
  int n = rt::split_args(tail, words, 4);
  if (n > 4) n = 4;  // the count includes words that did not fit
  if (StartUp() != 0) {
    SystemShutdown();
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    if (rt::str_icmp(words[i], "file") == 0) {
      rt::File* f = d_fopen("C:\\OPEN.TXT", "w");
      if (f) d_fprintf(f, "still buffered\n");
    } else if (rt::str_icmp(words[i], "tables") == 0) {
      TablesWritten = 1;
    } else if (rt::str_icmp(words[i], "nobreak") == 0) {
      CtrlBreakOff();
    } else if (rt::str_icmp(words[i], "floppy") == 0) {
      floppy = true;
    }
  }
  c_textattr(0x1F);
  c_clrscr();
  c_printfxy(1, 1, "SHELLTEST level 0");
  bool saved[4] = {};
  for (int i = 0; i < 4; ++i) {
    int x = 4 + 8 * i, y = 3 + 3 * i;
    saved[i] = PushRect(x, y, x + 30, y + 6) != nullptr;
    DrawWindow(x, y, x + 30, y + 6, nullptr);
    c_printfxy(x + 2, y + 2, "level %d", i + 1);
  }
  c_gotoxy(1, 25);
  c_printf("saved %d %d %d %d", saved[0], saved[1], saved[2], saved[3]);
  int key = GetKey();
  if (floppy) {
    rt::File* f = d_fopen("A:\\X.TXT", "r");
    rt::printf("[floppy %d %u]", f != nullptr, rt::stdio_error());
  }
  for (int i = 3; i >= 0; --i) {
    int x = 4 + 8 * i, y = 3 + 3 * i;
    if (saved[i]) PopRect(x, y, x + 30, y + 6);
  }
  c_gotoxy(1, 24);
  c_printf("key %04X", key);
  GetKey();
  ExitProgram();
  return 0;
}
