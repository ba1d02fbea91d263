// TANDREL.EXE: the network disk cloner. No arguments, no configuration:
// the screens lead through one clone, as the sender or as a receiver.
#include <rt/dos.h>

#include "cloner/dialog/dialog.h"
#include "cloner/vga/vga_dos.h"
#include "tandrel.h"

namespace {

uint8_t gPool[cloner::dlg::Toolkit::kPoolSize];
cloner::dlg::Controls gControls;

}  // namespace

extern "C" int dos_main(char*) {
  // Setting a graphics mode points INT 43h at the mode's font and the text
  // mode does not set it back: it is put back by hand at the end.
  rt::FarPtr font = rt::dos::get_vector(0x43);
  cloner::DosVgaPort port;
  cloner::Graphics g(port);
  cloner::dlg::Toolkit tk(g, gPool);
  tk.InitScreen();
  int code = tandrel::kExitNoDriver;
  if (cloner::dlg::InitCtrl(tk, gControls)) {
    tandrel::Tandrel app(tk, gControls);
    code = app.Run();
  }
  tk.QuitScreen();
  rt::dos::set_vector(0x43, font);
  return code;
}
