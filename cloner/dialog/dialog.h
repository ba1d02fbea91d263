// The cloner's dialog toolkit: plain control records (dialog, button,
// static text, list of client numbers, progress bar) taken once from a
// fixed pool and re-initialised whenever a screen opens, their drawing in
// mode 12h through Graphics, keyboard focus among a dialog's buttons, and
// the message pump that every screen turns in a loop. Besides reading keys
// the pump runs one step of the login or of the batch transfer per turn,
// through PumpHost, so the screens stay responsive between protocol steps.
//
// Rectangles are pixels of the 640 x 480 screen, right and bottom
// exclusive as in Graphics::PutRectangle. Texts are zero-terminated
// GB2312/ASCII strings (cloner/vga/messages.h).
//
// Portable: the same code runs in the DOS program and in host tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "cloner/logic/receiver.h"
#include "cloner/logic/sender.h"
#include "cloner/vga/vga.h"

namespace cloner::dlg {

enum CtrlType : uint8_t {
  kDialog = 101,
  kButton = 102,
  kStatic = 103,
  kList = 104,
  kProgress = 105,
};

// The records live only in the program's memory (no file or peer holds
// them), so they carry no field that nothing reads or writes.

// Common attributes, first member of every control.
struct CCTRLCOMMATTR {
  uint8_t cType;
  uint16_t wLeft, wTop, wRight, wBottom;
};

// A focusable control's attributes: the common ones (colours, tip and
// state flags of their own are not needed: every button looks alike and
// takes the focus).
struct CDYNCCTRLCOMMATTR {
  CCTRLCOMMATTR commAttr;
};

struct CDIALOG;

struct CBUTTON {
  CDYNCCTRLCOMMATTR DyncCommAttr;
  const char* widCaption;
  CDIALOG* pParent;
};

struct CSTATIC {
  CCTRLCOMMATTR commAttr;
  const char* widTitle;
  CDIALOG* pParent;
};

// Numbered cells of 56 x 20 pixels ("001:"), row by row, at most two pages.
struct CLIST {
  CCTRLCOMMATTR commAttr;
  uint16_t wItemNum;    // items so far
  uint16_t wXItemNum;   // items per row: (width - 20) / 56
  uint16_t wYItemNum;   // rows per page: height / 20
  uint16_t wCurPage;    // 1 or 2
  uint16_t wTotalPage;  // 1 or 2
  const char* widTitle;  // not shown
  CDIALOG* pParent;
};

struct CPROGRESSCTRL {
  CCTRLCOMMATTR commAttr;
  uint16_t wCurPosition;  // 0..100 per cent
  const char* widTitle;   // not shown
  CDIALOG* pParent;
};

struct CDIALOG {
  static constexpr uint16_t kMaxButtons = 10, kMaxOthers = 20;
  CDYNCCTRLCOMMATTR DyncCommAttr;
  CBUTTON* nDyncCtrlArray[kMaxButtons];
  uint16_t wDyncCtrlCount;
  CCTRLCOMMATTR* nStatCtrlArray[kMaxOthers];  // statics, lists, progress bars
  uint16_t wStatCtrlCount;
  uint16_t wCurCtrl;  // index of the focused button
  const char* widTitle;
  CDIALOG* pParent;  // owning dialog; none for a screen
};

// Messages of the pump.
enum MsgFlag : uint16_t {
  kMsgNone = 0,
  kMsgRangeDone = 3,
  kMsgBlockDone = 4,
  kMsgLogin = 1000,
  kMsgKey = 1001,
};
enum KeyCommand : uint16_t {
  kCmdNone = 0,
  kCmdNext = 1100,
  kCmdPrev = 1101,
  kCmdActivate = 1102,
  kCmdPageDown = 1103,
  kCmdPageUp = 1104,
};
struct CMSG {
  uint16_t wFlag;
  uint16_t wParam;  // not set by the pump
  uint16_t lParam;  // key command
};

// BIOS key words the pump knows.
enum KeyWord : uint16_t {
  kKeyEsc = 0x011B,
  kKeyShiftTab = 0x0F00,
  kKeyTab = 0x0F09,
  kKeyEnter = 0x1C0D,
  kKeyPgUp = 0x4900,
  kKeyPgDn = 0x5100,
};

// Pump modes: what one turn does besides reading keys.
enum PumpMode : int {
  kModeIdle = 0,           // message box, role choice, finished screen
  kModeSenderLogin = 1,    // sender waiting for logins
  kModeReceiverLogin = 2,  // receiver logging in
  kModeSending = 3,        // sender progress screen
  kModeReceiving = 4,      // receiver progress screen
};

// What the pump drives: the keyboard and the protocol steps, which answer
// in the protocol's own terms (RxEvent, SendResult). Every step has a body
// (nothing happens, the transfer steps end the screen), so the DOS build
// needs no pure-virtual handler.
class PumpHost {
 public:
  // A waiting key's BIOS word, taken from the buffer; false when none.
  virtual bool CheckKeyboard(uint16_t& key) {
    (void)key;
    return false;
  }
  // Sender login: one turn; true when a new receiver was admitted.
  virtual bool LoginOneComputer() { return false; }
  // Receiver login: the request broadcast until answered, then one turn of
  // serving the answer: kAgreed logged in (the sender's address written to
  // serverAddrText), kRefused refused, anything else nothing yet.
  virtual void BroadcastLoginPacket() {}
  virtual RxEvent LoginServe(const char* serverAddrText) {
    (void)serverAddrText;
    return RxEvent::kNone;
  }
  // Shown when the sender refused the login (a message box).
  virtual void LoginRefused() {}
  // Sender transfer: reading the next block (false: the read failed for
  // good), then one turn of sending it: kRangeDone and kBlockDone are
  // reported, kWaiting goes on, anything else ends the transfer.
  virtual bool ReadOneDiskDataBlock() { return false; }
  virtual SendResult SendOneDiskDataBlock() { return SendResult::kStopped; }
  // Receiver transfer: one turn of the protocol (kLeft ends the transfer),
  // then the outcome of writing its block: kBlockWritten and kRangeDone are
  // reported, kWriteFailed ends the transfer, anything else goes on.
  virtual RxEvent GetOneDiskDataBlock() { return RxEvent::kLeft; }
  virtual RxEvent WriteOneDiskDataBlock() { return RxEvent::kWriteFailed; }

 protected:
  ~PumpHost() = default;
};

class Toolkit {
 public:
  static constexpr size_t kPoolSize = 10240;

  // pool: kPoolSize bytes that live as long as the toolkit.
  Toolkit(Graphics& g, uint8_t* pool) : g_(g), pBuffer_(pool), pPoint_(pool) {}
  Graphics& graphics() { return g_; }

  // Mode 12h, the whole screen in colour 3 / back to the saved mode.
  void InitScreen();
  void QuitScreen();

  // The next size bytes of the pool, zeroed; null (pool unchanged and
  // "Not Enough Memory" drawn at (15, 10) in colour 0) when they do not fit.
  void* MemAlloc(uint32_t size);
  size_t used() const { return size_t(pPoint_ - pBuffer_); }

  // Stores the kind and rectangle and initialises the record by its kind,
  // registering it with its parent dialog. False (nothing registered) when
  // the parent's button or control array is full, or a button, static,
  // list or progress bar has no parent.
  bool DefaultInit(CDIALOG* pParent, void* pInst, uint16_t wLeft, uint16_t wTop, uint16_t wRight,
                   uint16_t wBottom, uint8_t cType, const char* widTitle);

  void Show(void* pInst);
  void ShowDialog(CDIALOG* d);
  void ShowButton(CBUTTON* b);
  void ShowStatic(CSTATIC* s);
  void ShowList(CLIST* l);
  void ShowListScroll(CLIST* l);
  void ShowProgressCtrl(CPROGRESSCTRL* p);

  // Focus marks of button wCurCtrl: drawn / erased; moving them on.
  void SetCurCtrl(CDIALOG* d);
  void ClearCurCtrl(CDIALOG* d);
  void SetNextCtrl(CDIALOG* d);
  void SetPrevCtrl(CDIALOG* d);

  // False when the list already holds two full pages.
  bool ListAddItem(CLIST* l);
  void ShowListItem(CLIST* l, uint16_t n);
  void ListPageDown(CLIST* l);
  void ListPageUp(CLIST* l);

  void ProgressCtrlInc(CPROGRESSCTRL* p);

 private:
  void FillRect(int l, int t, int r, int b, uint8_t colour);
  void RaisedBox(int l, int t, int r, int b);

  Graphics& g_;
  uint8_t* pBuffer_;
  uint8_t* pPoint_;
};

// The message pump. One turn: the mode's protocol step, then, when that
// gave no message, one key. Answers 0 when the screen ends, 1 to go on.
class Pump {
 public:
  explicit Pump(PumpHost& host) : host_(host) {}
  int GetMessage(CMSG* pMsg, int mode, const char* serverAddrText);
  // Starts a new receiver login (the request is broadcast again).
  void ResetLogin() { initStatus_ = true; }
  bool login_pending() const { return initStatus_; }

 private:
  PumpHost& host_;
  bool initStatus_ = true;
};

// The 37 records of the cloner's screens, taken from the pool once at
// start-up in this order.
struct Controls {
  CDIALOG* pDlg;
  CBUTTON *pSendBtn, *pRecBtn;
  CDIALOG* pMsgDlg;
  CBUTTON* pOKButton;
  CSTATIC *pErrMsg, *pNetAddr, *pDiskSize;
  CDIALOG* pSendDlg;
  CBUTTON* pStartSend;
  CSTATIC* pVision;
  CBUTTON* pExit;
  CSTATIC *pPartition, *pCyln, *pHead, *pSector, *pSendText;
  CLIST* pList;
  CDIALOG* pReceiveDlg;
  CSTATIC* pConnect;
  CDIALOG* pSendingDlg;
  CSTATIC *pProText, *pSendedByte, *pReByte, *pClientNum, *pLostClient, *pInternetAddress;
  CPROGRESSCTRL* pProgress;
  CSTATIC* pDelay;
  CDIALOG* pSendedDlg;
  CBUTTON *pRestart, *pShutDown;
  CDIALOG* pRecvingDlg;
  CSTATIC *pClientID, *pLocalAddr, *pSendAddr, *pRecvByte;
};
// False when the pool cannot hold them all.
bool InitCtrl(Toolkit& tk, Controls& c);

}  // namespace cloner::dlg
