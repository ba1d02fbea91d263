#include "tandrel.h"

#include <rt/cstring.h>

#include "cloner/net/pktdrv.h"
#include "cloner/vga/messages.h"

namespace tandrel {

namespace msg = cloner::msg;
using namespace cloner::dlg;
using cloner::RxEvent;
using cloner::RxState;
using cloner::SendResult;

namespace {

// Work areas of the scan and the re-fit, and the range table the sender
// hands to its receivers (static: the stack holds the protocol state).
cloner::RANGE_TABLE gRanges;
cloner::ScanBuffers gScan;
cloner::RefitBuffers gRefit;

constexpr uint32_t kSectorsPerMegabyte = 2048;

// Waits for the next interrupt when no frame is queued and no key waits:
// the network card, the keyboard and the clock tick each end the wait. The
// check runs with interrupts off and STI takes effect only after HLT, so an
// interrupt that comes right after the check still ends the wait.
void IdleUntilInterrupt() {
  asm volatile("cli" ::: "memory");
  bool keyWaits = rt::far_read16(rt::FarPtr(0x40, 0x1A)) != rt::far_read16(rt::FarPtr(0x40, 0x1C));
  if (cloner::ReceiveList.Count() == 0 && !keyWaits)
    asm volatile("sti\n\thlt" ::: "memory");
  else
    asm volatile("sti" ::: "memory");
}

}  // namespace

// ---------------------------------------------------------------------------
// Small pieces

uint16_t TandrelIo::ReadKey() {
  uint16_t k = DosNetIo::ReadKey();
  if (watchEsc && k == kKeyEsc) {
    escape = true;
    return 0;
  }
  return k;
}

void Tandrel::Static(CDIALOG* d, CSTATIC* s, int x, int y, const char* text) {
  tk_.DefaultInit(d, s, uint16_t(x), uint16_t(y), uint16_t(x + 1), uint16_t(y + 1), kStatic, text);
}

// A green band of five rows across a dialog, and a line of colour `line`
// under it (none when negative).
void Tandrel::Band(int left, int right, int top, int line) {
  for (int y = top; y < top + 5; y++) g_.PutLines(left, y, right, 2, 0);
  if (line >= 0) g_.PutLines(left, top + 5, right, uint8_t(line), 0);
}

// A sunken frame with a raised one inside it, around a group of values.
void Tandrel::DoubleFrame(int l, int t, int r, int b) {
  g_.PutRectangle(l, t, r, b, 0x080F);
  g_.PutRectangle(l + 1, t + 1, r - 1, b - 1, 0x0F08);
}

bool Tandrel::CheckKeyboard(uint16_t& key) {
  if (!keysToPump_) return false;  // the protocol reads the keyboard itself
  uint16_t k = cloner::CheckKeyboard();
  if (!k) {
    if (idle_) IdleUntilInterrupt();
    return false;
  }
  key = k;
  return true;
}

// ---------------------------------------------------------------------------
// The pump's protocol steps

bool Tandrel::LoginOneComputer() { return sender_ && sender_->LoginTurn() == cloner::LoginResult::kAdmitted; }

RxEvent Tandrel::LoginServe(const char* serverAddrText) {
  if (!receiver_) return RxEvent::kNone;
  RxEvent e = receiver_->LoginTurn();
  switch (e) {
    case RxEvent::kAgreed:
      cloner::FormatNetAddress(receiver_->SenderAddress(), const_cast<char*>(serverAddrText));
      return e;
    case RxEvent::kBadRanges:  // the sender's ranges do not fit this disk: it has left again
      return RxEvent::kRefused;
    default:
      return e;
  }
}

void Tandrel::LoginRefused() {
  refused_ = true;
  MessageBox(msg::szDenyLogin, msg::szDiskParamError);
}

bool Tandrel::ReadOneDiskDataBlock() {
  if (!sender_) return false;
  if (!sender_->Waiting() && sender_->SendBlock() == SendResult::kReadFailed) return false;
  return true;
}

// A block acknowledged: the next one goes out at once, before the screen
// shows the progress, so that the wire is not idle while it is drawn.
SendResult Tandrel::SendOneDiskDataBlock() {
  if (!sender_) return SendResult::kStopped;
  SendResult r = sender_->AckTurn();
  if (io_.escape) return SendResult::kStopped;
  if (r == SendResult::kBlockDone) sender_->SendBlock();
  return r;
}

// One receiver turn; its event is also what the write step answers (the
// receiver writes a block as its last frame arrives).
RxEvent Tandrel::GetOneDiskDataBlock() {
  if (!receiver_) return RxEvent::kLeft;
  event_ = receiver_->Turn();
  if (event_ == RxEvent::kNone) IdleUntilInterrupt();
  return event_;
}

RxEvent Tandrel::WriteOneDiskDataBlock() { return event_; }

// ---------------------------------------------------------------------------
// Screens

void Tandrel::MessageBox(const char* title, const char* text) {
  keysToPump_ = true;
  bool idle = idle_;
  idle_ = true;
  tk_.DefaultInit(nullptr, c_.pMsgDlg, 159, 100, 481, 250, kDialog, title);
  tk_.DefaultInit(c_.pMsgDlg, c_.pErrMsg, 225, 160, 401, 180, kStatic, text);
  tk_.DefaultInit(c_.pMsgDlg, c_.pOKButton, 288, 205, 352, 230, kButton, msg::szOK);
  tk_.Show(c_.pMsgDlg);
  CMSG m;
  while (pump_.GetMessage(&m, kModeIdle, nullptr))
    if (m.wFlag == kMsgKey && m.lParam == kCmdActivate) break;
  idle_ = idle;
}

int Tandrel::Run() {
  if (!cloner::CheckPacketDriver()) {
    MessageBox(msg::szError, msg::szErrmsg);
    return kExitNoDriver;
  }
  if (!cloner::InitPacketDriver()) {
    MessageBox(msg::szError, msg::szInitErrmsg);
    return kExitNoDriver;
  }
  int code = MainDlg();
  cloner::ExitPacketDriver();
  return code;
}

int Tandrel::MainDlg() {
  tk_.DefaultInit(nullptr, c_.pDlg, 199, 100, 441, 240, kDialog, msg::szChoice);
  tk_.DefaultInit(c_.pDlg, c_.pSendBtn, 232, 145, 292, 170, kButton, msg::szSend);
  tk_.DefaultInit(c_.pDlg, c_.pRecBtn, 348, 145, 408, 170, kButton, msg::szReceive);
  tk_.DefaultInit(c_.pDlg, c_.pExit, 290, 205, 350, 230, kButton, msg::szExit);
  tk_.Show(c_.pDlg);
  Band(209, 431, 193, -1);
  idle_ = true;
  CMSG m;
  while (pump_.GetMessage(&m, kModeIdle, nullptr)) {
    if (m.wFlag != kMsgKey) continue;
    switch (m.lParam) {
      case kCmdNext: tk_.SetNextCtrl(c_.pDlg); break;
      case kCmdPrev: tk_.SetPrevCtrl(c_.pDlg); break;
      case kCmdActivate:
        if (c_.pDlg->wCurCtrl == 0) return SendDlg();
        if (c_.pDlg->wCurCtrl == 1) return ReceiveDlg();
        return kExitOk;
      default: break;
    }
  }
  return kExitOk;
}

int Tandrel::SendDlg() {
  CDIALOG* d = c_.pSendDlg;
  tk_.DefaultInit(nullptr, d, 15, 20, 620, 470, kDialog, msg::szWaitLogin);
  tk_.DefaultInit(d, c_.pStartSend, 188, 420, 272, 445, kButton, msg::szStartSend);
  tk_.DefaultInit(d, c_.pExit, 388, 420, 472, 445, kButton, msg::szExit);
  tk_.DefaultInit(d, c_.pVision, 400, 450, 484, 475, kStatic, msg::szVision);
  Static(d, c_.pNetAddr, 20, 50, msg::szNetAddr);
  Static(d, c_.pDiskSize, 240, 50, msg::szDiskSize);
  Static(d, c_.pCyln, 360, 50, msg::szCyln);
  Static(d, c_.pHead, 450, 50, msg::szHead);
  Static(d, c_.pSector, 530, 50, msg::szSector);
  tk_.DefaultInit(d, c_.pSendText, 20, 75, 200, 90, kStatic, msg::szSendText);
  tk_.DefaultInit(d, c_.pList, 24, 100, 608, 400, kList, nullptr);
  tk_.Show(d);
  g_.PutLines(20, 70, 615, 8, 0);  // sunken line under the disk's values
  g_.PutLines(20, 71, 615, 15, 0);

  if (!disk_.Probe()) {
    MessageBox(msg::szError, msg::szDiskError);
    return kExitDisk;
  }
  const cloner::DiskGeometry& geo = disk_.geometry();
  memset(&gRanges, 0, sizeof gRanges);
  if (cloner::ScanCopyRanges(disk_, geo.totalSectors, gRanges, gScan) == cloner::ScanResult::kMbrReadFailed) {
    MessageBox(msg::szError, msg::szDiskError);
    return kExitDisk;
  }
  char own[18];
  cloner::FormatNetAddress(cloner::PktDrv.own, own);
  g_.ShowStr(90, 53, own, 0);
  g_.ShowNum(310, 53, uint16_t(geo.totalSectors / kSectorsPerMegabyte), 0, 6, false);
  g_.ShowStr(355, 53, msg::szMegabyte, 0);
  g_.ShowNum(415, 53, uint16_t(geo.cylinders), 0, 5, false);
  g_.ShowNum(505, 53, uint16_t(geo.heads), 0, 5, false);
  g_.ShowNum(590, 53, uint16_t(geo.sectorsPerTrack), 0, 5, false);

  cloner::Sender s(io_, block_, cloner::PktDrv.own, geo, gRanges);
  sender_ = &s;
  block_.AllocateAhead();  // without it the blocks are read in turn
  int code = kExitOk;
  CMSG m;
  keysToPump_ = true;
  idle_ = true;  // logins and keys both come with an interrupt
  while (pump_.GetMessage(&m, kModeSenderLogin, nullptr)) {
    if (m.wFlag == kMsgLogin) {
      tk_.ListAddItem(c_.pList);
      continue;
    }
    if (m.wFlag != kMsgKey) continue;
    if (m.lParam == kCmdNext) tk_.SetNextCtrl(d);
    if (m.lParam == kCmdPrev) tk_.SetPrevCtrl(d);
    if (m.lParam == kCmdPageDown) tk_.ListPageDown(c_.pList);
    if (m.lParam == kCmdPageUp) tk_.ListPageUp(c_.pList);
    if (m.lParam != kCmdActivate) continue;
    if (d->wCurCtrl != 0) break;       // Exit
    if (s.ClientCount() == 0) continue;  // Start with nobody logged in: nothing to do

    // The ranges in table order, each on its own progress screen; the
    // drive letter follows the table.
    char drive[3] = {'C', ':', 0};
    for (uint8_t i = 0; i < s.Ranges(); i++) {
      if (s.BeginRange(i) && SendingDlg(drive, own) == 0) break;
      drive[0]++;
    }
    io_.watchEsc = false;
    if (s.ReadFailed()) {
      // The copy is broken: no restart is offered, so that no receiver
      // takes it for finished.
      MessageBox(msg::szError, msg::szDiskError);
      code = kExitDisk;
    } else {
      SendedDlg();
    }
    break;
  }
  sender_ = nullptr;
  block_.FreeAhead();
  return code;
}

void Tandrel::ShowPosition(uint32_t n) {
  const cloner::DiskGeometry& geo = disk_.geometry();  // heads and sectors checked non-zero
  uint32_t track = n / geo.sectorsPerTrack;
  cyl_.Show(g_, track / geo.heads);
  head_.Show(g_, track % geo.heads);
  sec_.Show(g_, n % geo.sectorsPerTrack);
}

int Tandrel::SendingDlg(const char* driveText, const char* ownText) {
  cloner::Sender& s = *sender_;
  tk_.InitScreen();
  CDIALOG* d = c_.pSendingDlg;
  tk_.DefaultInit(nullptr, d, 119, 50, 529, 420, kDialog, msg::szSendingDlg);
  Static(d, c_.pProText, 125, 80, msg::szProText);
  tk_.DefaultInit(d, c_.pProgress, 120, 110, 520, 135, kProgress, nullptr);
  Static(d, c_.pSendedByte, 130, 180, msg::szSendedByte);
  Static(d, c_.pReByte, 145, 220, msg::szReByte);
  Static(d, c_.pClientNum, 350, 180, msg::szClientNum);
  Static(d, c_.pLostClient, 350, 220, msg::szLostClient);
  Static(d, c_.pPartition, 130, 290, msg::szCurrentPartition);
  Static(d, c_.pCyln, 130, 316, msg::szCurrentCyln);
  Static(d, c_.pHead, 130, 342, msg::szCurrentHead);
  Static(d, c_.pSector, 130, 368, msg::szCurrentSector);
  Static(d, c_.pNetAddr, 264, 290, msg::szNetAddr);
  Static(d, c_.pDiskSize, 264, 330, msg::szDiskSize);
  Static(d, c_.pDelay, 264, 370, msg::szDelay);
  Static(d, c_.pInternetAddress, 300, 400, msg::szInternetAddress);
  tk_.Show(d);
  Band(129, 519, 140, 0);
  DoubleFrame(122, 172, 526, 250);
  DoubleFrame(122, 284, 526, 396);

  const cloner::DiskGeometry& geo = disk_.geometry();
  uint32_t end = s.RangeEnd();
  sent_.Place(250, 185, 6);
  left_.Place(250, 225, 6);
  clients_.Place(470, 185, 3);
  lost_.Place(470, 225, 3);
  cyl_.Place(220, 320, 5);
  head_.Place(220, 346, 5);
  sec_.Place(220, 372, 5);
  delay_.Place(340, 374, 5);
  g_.ShowStr(310, 185, msg::szMegabyte, 0);
  g_.ShowStr(310, 225, msg::szMegabyte, 0);
  g_.ShowStr(220, 294, driveText, 0);
  g_.ShowStr(340, 294, ownText, 0);
  g_.ShowNum(340, 334, uint16_t(geo.totalSectors / kSectorsPerMegabyte), 0, 6, false);
  g_.ShowStr(400, 334, msg::szMegabyte, 0);
  g_.ShowStr(400, 374, msg::szDelayRange, 0);
  uint8_t atStart = s.ActiveCount();
  auto counts = [&] {
    clients_.Show(g_, s.ActiveCount());
    lost_.Show(g_, atStart >= s.ActiveCount() ? atStart - s.ActiveCount() : 0);
    delay_.Show(g_, s.UserWait() / 18u);
  };
  auto bytes = [&](uint32_t current) {
    sent_.Show(g_, current / kSectorsPerMegabyte);
    left_.Show(g_, (end > current ? end - current : 0) / kSectorsPerMegabyte);
  };
  counts();
  bytes(s.CurrentSector());
  ShowPosition(s.CurrentSector());
  progress_.Open(s.CurrentSector(), end);

  keysToPump_ = false;
  io_.watchEsc = true;
  io_.escape = false;
  CMSG m;
  for (;;) {
    int go = pump_.GetMessage(&m, kModeSending, nullptr);
    counts();
    if (!go) return 0;
    if (m.wFlag == kMsgBlockDone) {
      progress_.Block(tk_, c_.pProgress, s.CurrentSector());
      ShowPosition(s.CurrentSector());
      bytes(s.CurrentSector());
    } else if (m.wFlag == kMsgRangeDone) {
      progress_.Finish(tk_, c_.pProgress);
      sent_.Show(g_, end / kSectorsPerMegabyte);
      left_.Show(g_, 0);
      return 1;
    }
  }
}

void Tandrel::SendedDlg() {
  keysToPump_ = true;
  idle_ = true;
  tk_.InitScreen();
  CDIALOG* d = c_.pSendedDlg;
  tk_.DefaultInit(nullptr, d, 159, 100, 481, 250, kDialog, msg::szSendFinish);
  tk_.DefaultInit(d, c_.pRestart, 188, 150, 280, 175, kButton, msg::szRestart);
  tk_.DefaultInit(d, c_.pShutDown, 360, 150, 452, 175, kButton, msg::szShutDown);
  tk_.DefaultInit(d, c_.pExit, 278, 205, 362, 230, kButton, msg::szExit);
  Static(d, c_.pInternetAddress, 255, 230, msg::szInternetAddress);
  tk_.Show(d);
  Band(169, 471, 193, 8);
  CMSG m;
  while (pump_.GetMessage(&m, kModeIdle, nullptr)) {
    if (m.wFlag != kMsgKey) continue;
    if (m.lParam == kCmdNext) tk_.SetNextCtrl(d);
    if (m.lParam == kCmdPrev) tk_.SetPrevCtrl(d);
    if (m.lParam != kCmdActivate) continue;
    if (d->wCurCtrl == 0) sender_->EndClients(true);
    else if (d->wCurCtrl == 1) sender_->EndClients(false);
    else return;
  }
}

int Tandrel::ReceiveDlg() {
  CDIALOG* d = c_.pReceiveDlg;
  tk_.DefaultInit(nullptr, d, 159, 100, 481, 250, kDialog, msg::szRecDlg);
  tk_.DefaultInit(d, c_.pConnect, 180, 150, 401, 180, kStatic, msg::szConnect);
  tk_.DefaultInit(d, c_.pExit, 288, 190, 352, 215, kButton, msg::szExit);
  tk_.DefaultInit(d, c_.pVision, 270, 230, 334, 255, kStatic, msg::szVision);
  tk_.Show(d);
  if (!disk_.Probe()) {
    MessageBox(msg::szError, msg::szDiskError);
    return kExitDisk;
  }
  char own[18], from[18];
  cloner::FormatNetAddress(cloner::PktDrv.own, own);
  from[0] = 0;

  cloner::Receiver r(io_, block_, cloner::PktDrv.own, disk_.geometry());
  receiver_ = &r;
  refused_ = false;
  pump_.ResetLogin();
  keysToPump_ = true;
  idle_ = false;  // the login request goes out again every turn
  int code = kExitOk;
  CMSG m;
  for (;;) {
    if (!pump_.GetMessage(&m, kModeReceiverLogin, from)) {
      if (refused_) code = kExitRefused;
      break;
    }
    if (m.wFlag == kMsgKey && m.lParam == kCmdActivate) break;
    if (m.wFlag != kMsgLogin) continue;
    // Logged in: the ranges in order, then the wait for the end command.
    while (r.State() == RxState::kReceiving && RecvingDlg(own, from) == 1) {
    }
    if (r.State() == RxState::kEnded) {
      code = ClientEnd();
    } else if (event_ == RxEvent::kWriteFailed) {
      MessageBox(msg::szError, msg::szDiskError);
      code = kExitDisk;
    } else {
      code = kExitLeft;
    }
    break;
  }
  receiver_ = nullptr;
  return code;
}

int Tandrel::RecvingDlg(const char* ownText, const char* senderText) {
  cloner::Receiver& r = *receiver_;
  CDIALOG* d = c_.pRecvingDlg;
  tk_.DefaultInit(nullptr, d, 119, 50, 529, 420, kDialog, msg::szRecvTitle);
  Static(d, c_.pClientID, 125, 100, msg::szClientID);
  Static(d, c_.pLocalAddr, 170, 140, msg::szLocalAddr);
  Static(d, c_.pSendAddr, 155, 180, msg::szSendAddr);
  Static(d, c_.pRecvByte, 125, 220, msg::szRecvByte);
  Static(d, c_.pReByte, 140, 260, msg::szReByte);
  Static(d, c_.pProText, 125, 300, msg::szProText);
  tk_.DefaultInit(d, c_.pProgress, 120, 330, 520, 355, kProgress, nullptr);
  tk_.DefaultInit(d, c_.pExit, 282, 375, 366, 400, kButton, msg::szExit);
  Static(d, c_.pInternetAddress, 300, 400, msg::szInternetAddress);
  tk_.Show(d);
  Band(129, 519, 363, 8);
  DoubleFrame(122, 95, 526, 290);

  uint32_t end = r.RangeEnd();
  g_.ShowNum(260, 105, r.ClientId(), 0, 3, false);
  g_.ShowStr(260, 145, ownText, 0);
  g_.ShowStr(260, 185, senderText, 0);
  g_.ShowStr(335, 225, msg::szMegabyte, 0);
  g_.ShowStr(335, 265, msg::szMegabyte, 0);
  sent_.Place(260, 225, 6);
  left_.Place(260, 265, 6);
  auto bytes = [&](uint32_t current) {
    sent_.Show(g_, current / kSectorsPerMegabyte);
    left_.Show(g_, (end > current ? end - current : 0) / kSectorsPerMegabyte);
  };
  bytes(r.BlockStart());
  progress_.Open(r.BlockStart(), end);

  keysToPump_ = false;  // Enter and Esc go to the protocol: they ask the sender to let us leave
  CMSG m;
  for (;;) {
    if (!pump_.GetMessage(&m, kModeReceiving, nullptr)) return 0;
    if (m.wFlag == kMsgBlockDone) {
      progress_.Block(tk_, c_.pProgress, r.BlockStart());
      bytes(r.BlockStart());
    } else if (m.wFlag == kMsgRangeDone) {
      progress_.Finish(tk_, c_.pProgress);
      bytes(end);
      return 1;
    }
  }
}

int Tandrel::ClientEnd() {
  cloner::Receiver& r = *receiver_;
  keysToPump_ = false;
  for (;;) {
    RxEvent e = r.Turn();
    if (e != RxEvent::kRestart && e != RxEvent::kShutdown) {
      if (e == RxEvent::kNone) IdleUntilInterrupt();
      continue;
    }
    if (r.NeedsRefit()) {
      const cloner::DiskGeometry& geo = disk_.geometry();
      if (cloner::RefitPartition(disk_, geo.heads, geo.sectorsPerTrack, geo.totalSectors, gRefit) !=
          cloner::RefitResult::kDone) {
        MessageBox(msg::szError, msg::szDiskError);
        return kExitDisk;
      }
    }
    if (e == RxEvent::kRestart) Restart();
    return kExitOk;
  }
}

// The sender's restart command: the packet driver is let go of, then the
// processor's reset address.
void Tandrel::Restart() {
  cloner::ExitPacketDriver();
  for (;;) asm volatile("ljmpw $0xFFFF, $0x0000");
}

}  // namespace tandrel
