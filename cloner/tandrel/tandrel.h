// Tandrel: the network disk cloner's screens and their wiring to the
// protocol. One run is one clone: the role choice, then either the sender
// (logins, one progress screen per copy range, the finished screen) or a
// receiver (login, one progress screen per range, the wait for the end
// command).
//
// Every screen is a dialog of the toolkit turning the message pump in the
// mode that drives its part of the protocol; this class is the pump's host,
// so one protocol step runs per turn.
#pragma once
#include <stdint.h>

#include "cloner/dialog/dialog.h"
#include "cloner/logic/frame.h"
#include "cloner/logic/rangescan.h"
#include "cloner/logic/receiver.h"
#include "cloner/logic/refit.h"
#include "cloner/logic/sender.h"
#include "cloner/net/netio_dos.h"
#include "disk.h"
#include "progress.h"

namespace tandrel {

// Exit codes of the program.
enum ExitCode : int {
  kExitOk = 0,
  kExitNoDriver = 1,  // no packet driver, or binding to it failed
  kExitDisk = 2,      // the disk's geometry is unusable, or a read or write failed for good
  kExitRefused = 3,   // the sender refused this receiver
  kExitLeft = 4,      // this receiver left the transfer before its end
};

// The protocol's network and keyboard, with Esc watched on the sender's
// progress screen: there it ends the transfer instead of reaching the
// protocol.
class TandrelIo final : public cloner::DosNetIo {
 public:
  uint16_t ReadKey() override;
  bool watchEsc = false;
  bool escape = false;
};

class Tandrel final : public cloner::dlg::PumpHost {
 public:
  Tandrel(cloner::dlg::Toolkit& tk, cloner::dlg::Controls& c) : tk_(tk), g_(tk.graphics()), c_(c), pump_(*this) {}

  // Everything after the screen and the controls are set up: the packet
  // driver, the role choice and the screens. Answers the exit code; the
  // packet driver is released on every path.
  int Run();

  // --- the pump's host ---
  bool CheckKeyboard(uint16_t& key) override;
  bool LoginOneComputer() override;
  cloner::RxEvent LoginServe(const char* serverAddrText) override;
  void LoginRefused() override;
  bool ReadOneDiskDataBlock() override;
  cloner::SendResult SendOneDiskDataBlock() override;
  cloner::RxEvent GetOneDiskDataBlock() override;
  cloner::RxEvent WriteOneDiskDataBlock() override;

 private:
  void MessageBox(const char* title, const char* text);
  int MainDlg();
  int SendDlg();
  int ReceiveDlg();
  int SendingDlg(const char* driveText, const char* ownText);
  void SendedDlg();
  int RecvingDlg(const char* ownText, const char* senderText);
  int ClientEnd();
  [[noreturn]] void Restart();

  // Screen pieces.
  void Static(cloner::dlg::CDIALOG* d, cloner::dlg::CSTATIC* s, int x, int y, const char* text);
  void Band(int left, int right, int top, int line);
  void DoubleFrame(int l, int t, int r, int b);
  void ShowPosition(uint32_t sector);

  cloner::dlg::Toolkit& tk_;
  cloner::Graphics& g_;
  cloner::dlg::Controls& c_;
  cloner::dlg::Pump pump_;
  TandrelIo io_;
  BiosDisk disk_;
  FarBlock block_{disk_};
  cloner::Sender* sender_ = nullptr;
  cloner::Receiver* receiver_ = nullptr;
  bool keysToPump_ = true;
  bool idle_ = true;  // a turn without a key waits for the next interrupt
  bool refused_ = false;
  cloner::RxEvent event_ = cloner::RxEvent::kNone;
  ProgressSteps progress_;
  NumField cyl_, head_, sec_, sent_, left_, clients_, lost_, delay_;
};

}  // namespace tandrel
