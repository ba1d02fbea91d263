// BMTEST.EXE: the program's start-up and exit around the boot manager's
// installer, for the bench. The menu is read from MENU.BIN (the 1,627
// bytes of the boot-menu header and items, as a test lays them out) into
// KernelData; then the installer's dialogue runs on the keys the test
// types, and the program ends through its exit. With the word "preview" the
// kernel's preview of the menu runs instead, and the INT 1Ch vector before
// and after it goes to standard output.
#include <rt/cmdline.h>
#include <rt/cstring.h>
#include <rt/print.h>

#include "kv/app.h"
#include "kv/bios.h"
#include "kv/bootmgr.h"
#include "kv/conio.h"
#include "kv/dosfile.h"
#include "kv/editor.h"
#include "kv/image.h"

extern "C" uint8_t KernelData[];

extern "C" int dos_main(char* tail) {
  using namespace kv;
  char* words[2];
  bool preview = rt::split_args(tail, words, 2) >= 1 && rt::str_icmp(words[0], "preview") == 0;
  if (StartUp() != 0) {
    SystemShutdown();
    return 1;
  }
  auto* menu = reinterpret_cast<BootMenuConfig*>(KernelData + kMenuConfigOff);
  rt::File* f = d_fopen("MENU.BIN", "rb");
  size_t got = f ? d_fread(menu, 1, sizeof *menu, f) : 0;
  if (f) d_fclose(f);
  if (got != sizeof *menu) {
    SystemShutdown();
    rt::printf("no menu\r\n");
    return 2;
  }
  c_textattr(0x1F);
  c_clrscr();
  if (preview) {
    FarAddr before = GetVector(0x1C);
    KernelMain();
    FarAddr after = GetVector(0x1C);
    SystemShutdown();
    rt::printf("1c %08lX %08lX\r\n", (unsigned long)before, (unsigned long)after);
    return 0;
  }
  InstallBootManager(menu, &EditList);
  ExitProgram();
  return 0;
}
