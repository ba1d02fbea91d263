// Shows a progress dialog (a static, a bar at 37 per cent, two buttons) and
// turns the message pump on the keyboard: Tab and Shift-Tab move the focus,
// Enter ends with 10 + the focused button's index, Esc with 1. The picture
// stays on the screen.
#include "cloner/dialog/dialog.h"
#include "cloner/vga/messages.h"
#include "cloner/vga/vga_dos.h"
#include "rt/bios.h"

namespace {

using namespace cloner::dlg;

class Keys final : public PumpHost {
 public:
  bool CheckKeyboard(uint16_t& key) override {
    if (!rt::bios::peek_key()) return false;
    key = rt::bios::read_key();
    return true;
  }
};

uint8_t pool[Toolkit::kPoolSize];

}  // namespace

extern "C" int dos_main(char*) {
  namespace msg = cloner::msg;
  cloner::DosVgaPort port;
  cloner::Graphics g(port);
  Toolkit tk(g, pool);
  tk.InitScreen();
  auto* d = static_cast<CDIALOG*>(tk.MemAlloc(sizeof(CDIALOG)));
  auto* s = static_cast<CSTATIC*>(tk.MemAlloc(sizeof(CSTATIC)));
  auto* pr = static_cast<CPROGRESSCTRL*>(tk.MemAlloc(sizeof(CPROGRESSCTRL)));
  auto* ok = static_cast<CBUTTON*>(tk.MemAlloc(sizeof(CBUTTON)));
  auto* ex = static_cast<CBUTTON*>(tk.MemAlloc(sizeof(CBUTTON)));
  if (!d || !s || !pr || !ok || !ex) return 2;
  tk.DefaultInit(nullptr, d, 80, 80, 560, 400, kDialog, msg::szSendingDlg);
  tk.DefaultInit(d, s, 100, 120, 400, 140, kStatic, msg::szProText);
  tk.DefaultInit(d, pr, 100, 160, 540, 184, kProgress, nullptr);
  tk.DefaultInit(d, ok, 160, 340, 260, 370, kButton, msg::szOK);
  tk.DefaultInit(d, ex, 380, 340, 480, 370, kButton, msg::szExit);
  tk.Show(d);
  for (int i = 0; i < 37; i++) tk.ProgressCtrlInc(pr);

  Keys keys;
  Pump pump(keys);
  CMSG m;
  while (pump.GetMessage(&m, kModeIdle, "")) {
    if (m.wFlag != kMsgKey) continue;
    if (m.lParam == kCmdNext) tk.SetNextCtrl(d);
    if (m.lParam == kCmdPrev) tk.SetPrevCtrl(d);
    if (m.lParam == kCmdActivate) return 10 + d->wCurCtrl;
  }
  return 1;
}
