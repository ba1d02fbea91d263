// The drawing benchmark's DOS program: a screen laid out like the sender's
// progress screen (the whole screen cleared, the dialog with its texts,
// frames, band and progress bar), then the progress bar moved on one step
// at a time from 0 to 100, and a number changed. A byte written to port
// E9h marks the end of each piece, so that the host can count what each
// piece cost. The program ends in mode 12h with the screen drawn.
#include "cloner/dialog/dialog.h"
#include "cloner/vga/messages.h"
#include "cloner/vga/vga_dos.h"
#include "rt/io.h"

namespace {

using namespace cloner::dlg;
namespace msg = cloner::msg;

uint8_t pool[Toolkit::kPoolSize];

void Mark(char c) { rt::outb(0xE9, uint8_t(c)); }

void Static(Toolkit& tk, CDIALOG* d, CSTATIC* s, int x, int y, const char* text) {
  tk.DefaultInit(d, s, uint16_t(x), uint16_t(y), uint16_t(x + 1), uint16_t(y + 1), kStatic, text);
}

}  // namespace

extern "C" int dos_main(char*) {
  cloner::DosVgaPort port;
  cloner::Graphics g(port);
  Toolkit tk(g, pool);
  Controls c;
  if (!InitCtrl(tk, c)) return 2;
  Mark('S');

  tk.InitScreen();
  CDIALOG* d = c.pSendingDlg;
  tk.DefaultInit(nullptr, d, 119, 50, 529, 420, kDialog, msg::szSendingDlg);
  Static(tk, d, c.pProText, 125, 80, msg::szProText);
  tk.DefaultInit(d, c.pProgress, 120, 110, 520, 135, kProgress, nullptr);
  Static(tk, d, c.pSendedByte, 130, 180, msg::szSendedByte);
  Static(tk, d, c.pReByte, 145, 220, msg::szReByte);
  Static(tk, d, c.pClientNum, 350, 180, msg::szClientNum);
  Static(tk, d, c.pLostClient, 350, 220, msg::szLostClient);
  Static(tk, d, c.pPartition, 130, 290, msg::szCurrentPartition);
  Static(tk, d, c.pCyln, 130, 316, msg::szCurrentCyln);
  Static(tk, d, c.pHead, 130, 342, msg::szCurrentHead);
  Static(tk, d, c.pSector, 130, 368, msg::szCurrentSector);
  Static(tk, d, c.pNetAddr, 264, 290, msg::szNetAddr);
  Static(tk, d, c.pDiskSize, 264, 330, msg::szDiskSize);
  Static(tk, d, c.pDelay, 264, 370, msg::szDelay);
  Static(tk, d, c.pInternetAddress, 300, 400, msg::szInternetAddress);
  tk.Show(d);
  for (int y = 140; y < 145; y++) g.PutLines(129, y, 519, 2, 0);
  g.PutLines(129, 145, 519, 0, 0);
  g.PutRectangle(122, 172, 526, 250, 0x080F);
  g.PutRectangle(123, 173, 525, 249, 0x0F08);
  g.PutRectangle(122, 284, 526, 396, 0x080F);
  g.PutRectangle(123, 285, 525, 395, 0x0F08);
  g.ShowStr(310, 185, msg::szMegabyte, 0);
  g.ShowStr(310, 225, msg::szMegabyte, 0);
  g.ShowNum(250, 185, 0, 0, 6, false);
  g.ShowNum(250, 225, 4096, 0, 6, false);
  g.ShowNum(340, 334, 4096, 0, 6, false);
  g.ShowStr(400, 334, msg::szMegabyte, 0);
  g.ShowStr(400, 374, msg::szDelayRange, 0);
  Mark('D');

  for (int i = 0; i < 100; i++) {
    tk.ProgressCtrlInc(c.pProgress);
    Mark('P');
  }

  // A five-digit number changing as the screen's numbers do: the old value
  // drawn again in the background colour, then the new one.
  g.ShowNum(220, 320, 12345, 0, 5, false);
  Mark('n');
  g.ShowNum(220, 320, 12345, 7, 5, false);
  g.ShowNum(220, 320, 12346, 0, 5, false);
  Mark('N');
  return 0;  // the screen stays, for a look at it
}
