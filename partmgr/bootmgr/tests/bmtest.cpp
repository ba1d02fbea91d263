// BMTEST.EXE: the program's start-up and exit around the boot manager's
// installer, for the bench. The menu to install is read from MENU.BIN (the
// 1,627 bytes of the boot-menu header and items, as a test lays them out)
// into KernelData; then the installer's dialogue runs on the keys the test
// types, and the program ends through its exit.
#include <rt/print.h>

#include "kv/app.h"
#include "kv/bootmgr.h"
#include "kv/conio.h"
#include "kv/dosfile.h"
#include "kv/editor.h"
#include "kv/image.h"

extern "C" uint8_t KernelData[];

extern "C" int dos_main(char*) {
  using namespace kv;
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
  InstallBootManager(menu, &EditList);
  ExitProgram();
  return 0;
}
