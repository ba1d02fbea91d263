/*
 * Draws dialogs with buttons, texts, lists and a progress bar straight onto the graphics screen,
 * and turns transfer work and key presses into messages for the dialog loop. InitCtrl takes zeroed
 * blocks for the controls from a fixed pool; DefaultInit then fills each one and links it into its
 * dialog, which has to be initialised before its controls. Show picks the drawing routine by the
 * stored type, and a dialog draws all its linked controls. No background is saved, so each change
 * paints over what is there. Pump::GetMessage does one step of login, sending or receiving per
 * call and looks at the keyboard only when that step produced no message.
 */
#include "cloner/dialog/dialog.h"

#include "cloner/vga/messages.h"

namespace cloner::dlg {

void Toolkit::InitScreen() {
  g_.EnterGraph();
  g_.PutFill(0, 0, Graphics::kWidth, Graphics::kHeight, 3);
}

void Toolkit::QuitScreen() { g_.QuitGraph(); }

// Hands out the pool front to back by moving pPoint_; single blocks are not given back here. The
// block is zeroed, so a new control starts with null pointers and zero counts.
void* Toolkit::MemAlloc(uint32_t size) {
  size_t left = kPoolSize - used();
  // The comparison is >=, so the last byte is never handed out: with 100 bytes left, 99 succeed
  // and 100 fail.
  if (size >= left) {  // a request reaching the pool's end fails
    g_.ShowStr(15, 10, msg::szNoMemory, 0);
    return nullptr;
  }
  uint8_t* p = pPoint_;
  pPoint_ += size;
  for (uint32_t i = 0; i < size; i++) p[i] = 0;
  return p;
}

// All checks come before the first write, so a false return leaves both the control and its parent
// as they were. Initialising a control twice links it twice, and initialising a dialog again
// empties its arrays.
bool Toolkit::DefaultInit(CDIALOG* pParent, void* pInst, uint16_t wLeft, uint16_t wTop, uint16_t wRight,
                          uint16_t wBottom, uint8_t cType, const char* widTitle) {
  if (!pInst) return false;
  // Every control is reached through this common header, so it must stay at the very start of each
  // control type. Show() relies on the same layout.
  auto* c = static_cast<CCTRLCOMMATTR*>(pInst);
  // Buttons can take the focus and go into nDyncCtrlArray; texts, lists and progress bars go into
  // nStatCtrlArray. Each array has its own limit. A dialog skips these checks and may have no
  // parent.
  bool focusable = cType == kButton;
  bool other = cType == kStatic || cType == kList || cType == kProgress;
  if (focusable || other) {
    if (!pParent) return false;
    if (focusable && pParent->wDyncCtrlCount >= CDIALOG::kMaxButtons) return false;
    if (other && pParent->wStatCtrlCount >= CDIALOG::kMaxOthers) return false;
  }
  c->cType = cType;
  c->wLeft = wLeft;
  c->wTop = wTop;
  c->wRight = wRight;
  c->wBottom = wBottom;
  switch (cType) {
    case kDialog: {
      auto* d = static_cast<CDIALOG*>(pInst);
      d->pParent = pParent;
      d->widTitle = widTitle;
      d->wDyncCtrlCount = 0;
      d->wStatCtrlCount = 0;
      d->wCurCtrl = 0;
      break;
    }
    case kButton: {
      auto* b = static_cast<CBUTTON*>(pInst);
      b->pParent = pParent;
      b->widCaption = widTitle;
      pParent->nDyncCtrlArray[pParent->wDyncCtrlCount++] = b;
      break;
    }
    case kStatic: {
      auto* s = static_cast<CSTATIC*>(pInst);
      s->pParent = pParent;
      s->widTitle = widTitle;
      pParent->nStatCtrlArray[pParent->wStatCtrlCount++] = c;
      break;
    }
    case kList: {
      auto* l = static_cast<CLIST*>(pInst);
      l->pParent = pParent;
      l->widTitle = widTitle;
      l->wItemNum = 0;
      l->wCurPage = 1;
      l->wTotalPage = 1;
      // A cell is 56 x 20 pixels, and 20 pixels of the width are kept back for the scroll bar. A
      // 300 x 100 list gets (300 - 20) / 56 = 5 columns and 5 rows, 25 items a page. A list too
      // small for one cell gets 0 and accepts no items.
      int w = wRight - wLeft, h = wBottom - wTop;
      l->wXItemNum = w > 20 ? uint16_t((w - 20) / 56) : 0;
      l->wYItemNum = h > 0 ? uint16_t(h / 20) : 0;
      pParent->nStatCtrlArray[pParent->wStatCtrlCount++] = c;
      break;
    }
    case kProgress: {
      auto* p = static_cast<CPROGRESSCTRL*>(pInst);
      p->pParent = pParent;
      p->widTitle = widTitle;
      p->wCurPosition = 0;
      pParent->nStatCtrlArray[pParent->wStatCtrlCount++] = c;
      break;
    }
    default:
      break;
  }
  return true;
}

void Toolkit::Show(void* pInst) {
  if (!pInst) return;
  switch (static_cast<CCTRLCOMMATTR*>(pInst)->cType) {
    case kDialog: ShowDialog(static_cast<CDIALOG*>(pInst)); break;
    case kButton: ShowButton(static_cast<CBUTTON*>(pInst)); break;
    case kStatic: ShowStatic(static_cast<CSTATIC*>(pInst)); break;
    case kList: ShowList(static_cast<CLIST*>(pInst)); break;
    case kProgress: ShowProgressCtrl(static_cast<CPROGRESSCTRL*>(pInst)); break;
    default: break;
  }
}

// Pixel-exact fill: the whole bytes of each row through PutFill, the
// pixels left over at either end one by one.
void Toolkit::FillRect(int l, int t, int r, int b, uint8_t colour) {
  if (l < 0) l = 0;
  if (r > Graphics::kWidth) r = Graphics::kWidth;
  if (l >= r || t >= b) return;
  // l rounds up and r rounds down to a multiple of 8. For l = 3, r = 21 that gives 8 and 16:
  // PutFill paints 8 to 16, and lines paint 3 to 8 and 16 to 21.
  int l8 = (l + 7) & ~7, r8 = r & ~7;
  // No whole byte lies inside, as with l = 3, r = 12 where both round to 8, so lines cover the
  // full width.
  if (l8 >= r8) {
    for (int y = t; y < b; y++) g_.PutLines(l, y, r, colour, 0);
    return;
  }
  g_.PutFill(uint16_t(l8), t, r8, b, colour);
  for (int y = t; y < b; y++) {
    if (l < l8) g_.PutLines(l, y, l8, colour, 0);
    if (r8 < r) g_.PutLines(r8, y, r, colour, 0);
  }
}

void Toolkit::RaisedBox(int l, int t, int r, int b) {
  FillRect(l, t, r, b, 7);
  // The word packs two edge colours, 15 and 8. The progress bar passes them the other way round
  // for its frame.
  g_.PutRectangle(l, t, r, b, 0x0F08);
}

void Toolkit::ShowDialog(CDIALOG* d) {
  const CCTRLCOMMATTR& a = d->DyncCommAttr.commAttr;
  int l = a.wLeft, t = a.wTop, r = a.wRight, b = a.wBottom;
  // The face goes directly to PutFill, which works in whole bytes, and not through FillRect. Left
  // and right edges at multiples of 8 therefore suit a dialog.
  g_.PutFill(uint16_t(l), t, r, b, 7);
  g_.PutFill(uint16_t(l), t + 1, r, t + 20, 1);
  g_.PutRectangle(l - 1, t - 1, r + 1, b + 1, 0x0F08);
  g_.PutRectangle(l, t, r, b, 0x0F08);
  g_.PutLines(l + 1, t + 22, r - 1, 0, 0);
  g_.PutLines(l + 1, t + 23, r - 1, 15, 0);
  // The close box at the title bar's right end (a mark only).
  int bl = r - 19, bt = t + 2;
  RaisedBox(bl, bt, bl + 16, bt + 16);
  g_.PutX(bl + 4, bt + 4, bl + 12, bt + 12, 0);
  if (d->widTitle) g_.ShowStr(l + 5, t + 4, d->widTitle, 15);
  // Controls come after the face and title bar, which would otherwise cover them. The focus marks
  // come last, and showing a dialog puts the focus back on its first button.
  for (uint16_t i = 0; i < d->wStatCtrlCount; i++) Show(d->nStatCtrlArray[i]);
  for (uint16_t i = 0; i < d->wDyncCtrlCount; i++) ShowButton(d->nDyncCtrlArray[i]);
  if (d->wDyncCtrlCount) {
    d->wCurCtrl = 0;
    SetCurCtrl(d);
  }
}

void Toolkit::ShowButton(CBUTTON* btn) {
  const CCTRLCOMMATTR& a = btn->DyncCommAttr.commAttr;
  // Only the frame and caption are drawn; the dialog's colour 7 serves as the button's face.
  // Drawing a new caption would leave the old one visible beneath it.
  g_.PutRectangle(a.wLeft, a.wTop, a.wRight, a.wBottom, 0x0F08);
  if (!btn->widCaption) return;
  int bytes = Graphics::GetStrSize(btn->widCaption);
  // Half the caption's width is (bytes * 15 - 3) / 4. For 4 bytes that is 57 / 4 = 14, so on a
  // button from 100 to 180 the text starts at 100 + 40 - 14 = 126.
  int x = a.wLeft + (a.wRight - a.wLeft) / 2 - (bytes * 15 - 3) / 4;
  int y = a.wTop + (a.wBottom - a.wTop) / 2 - 6;
  g_.ShowStr(x, y, btn->widCaption, 0);
}

void Toolkit::ShowStatic(CSTATIC* s) {
  if (s->widTitle) g_.ShowStr(s->commAttr.wLeft + 5, s->commAttr.wTop + 3, s->widTitle, 0);
}

static void FocusMarks(Graphics& g, CDIALOG* d, uint8_t colour) {
  // Covers a dialog without buttons as well, where index 0 is already out of range.
  if (d->wCurCtrl >= d->wDyncCtrlCount) return;
  const CCTRLCOMMATTR& a = d->nDyncCtrlArray[d->wCurCtrl]->DyncCommAttr.commAttr;
  uint16_t cw = uint16_t(colour << 8 | colour);
  g.PutRectangle(a.wLeft - 1, a.wTop - 1, a.wRight + 1, a.wBottom + 1, cw);
  g.PutPointRect(a.wLeft + 4, a.wTop + 4, a.wRight - 4, a.wBottom - 4, cw);
}

// Black draws the marks, and 7, the dialog's face colour, wipes them again. Both marks lie beside
// the button's own frame, so wiping does not damage it.
void Toolkit::SetCurCtrl(CDIALOG* d) { FocusMarks(g_, d, 0); }
void Toolkit::ClearCurCtrl(CDIALOG* d) { FocusMarks(g_, d, 7); }

void Toolkit::SetNextCtrl(CDIALOG* d) {
  if (!d->wDyncCtrlCount) return;
  // The old marks must go before wCurCtrl changes, because they are located through it.
  ClearCurCtrl(d);
  d->wCurCtrl = uint16_t(d->wCurCtrl + 1 >= d->wDyncCtrlCount ? 0 : d->wCurCtrl + 1);
  SetCurCtrl(d);
}

void Toolkit::SetPrevCtrl(CDIALOG* d) {
  if (!d->wDyncCtrlCount) return;
  ClearCurCtrl(d);
  // Wraps from the first button to the last; an index out of range also lands on the last one.
  d->wCurCtrl = uint16_t(d->wCurCtrl == 0 || d->wCurCtrl >= d->wDyncCtrlCount ? d->wDyncCtrlCount - 1
                                                                               : d->wCurCtrl - 1);
  SetCurCtrl(d);
}

void Toolkit::ShowList(CLIST* l) {
  const CCTRLCOMMATTR& a = l->commAttr;
  g_.PutRectangle(a.wLeft - 1, a.wTop - 1, a.wRight + 1, a.wBottom + 1, 0x0000);
  // This wipes the item numbers too, so whoever redraws a list that has items must draw them
  // again, as the paging methods do.
  FillRect(a.wLeft, a.wTop, a.wRight, a.wBottom, 15);
  ShowListScroll(l);
}

void Toolkit::ShowListScroll(CLIST* l) {
  const CCTRLCOMMATTR& a = l->commAttr;
  int r = a.wRight, t = a.wTop, b = a.wBottom, x = r - 16;
  // The two arrow boxes take 16 pixels each; a lower list gets no scroll bar.
  if (b - t < 32) return;
  FillRect(x, t + 16, r, b - 16, 15);
  g_.PutPoint(x, t + 16, r - 1, b - 17, 7);
  RaisedBox(x, t, r, t + 16);
  g_.PutSingleFill(x + 8, t + 5, t + 10, 0, true);
  RaisedBox(x, b - 16, r, b);
  g_.PutSingleFill(x + 8, b - 6, b - 11, 0, false);
  uint16_t pages = l->wTotalPage ? l->wTotalPage : 1;
  // The track between the arrows is shared equally by the pages. A list 200 high has 168 pixels of
  // track: one page fills it, two get 84 each, and page 2 starts 84 lower.
  int h = (b - t - 32) / pages;
  int top = t + 16 + (l->wCurPage - 1) * h;
  if (h > 0) RaisedBox(x, top, r, top + h);
}

bool Toolkit::ListAddItem(CLIST* l) {
  uint32_t page = uint32_t(l->wXItemNum) * l->wYItemNum;
  // A list holds two pages at most. With no cells the page size is 0, so this refuses every item.
  if (l->wItemNum >= 2 * page) return false;
  l->wItemNum++;
  ShowListItem(l, l->wItemNum);
  return true;
}

void Toolkit::ShowListItem(CLIST* l, uint16_t n) {
  uint16_t X = l->wXItemNum, Y = l->wYItemNum;
  if (!X || !Y || n == 0) return;
  // Items count from 1, left to right and then down. With 5 x 5 cells, item 10 gives row 2, column
  // 0, which is corrected to row 1, column 5. Item 26 gives row 5, column 1, which becomes row 0
  // of page 2.
  int row = n / X, col = n % X;
  if (col == 0) {  // the last cell of the previous row
    col = X;
    row--;
  }
  uint32_t page = uint32_t(X) * Y;
  bool second = n > page;
  if (second) row -= Y;
  // An item on the page not shown is counted but not drawn; it appears when the user pages to it.
  if ((second ? 2 : 1) == l->wCurPage) {
    int x = l->commAttr.wLeft + (col - 1) * 56 + 2;
    int y = l->commAttr.wTop + row * 20 + 2;
    x = g_.ShowNum(x, y, n, 0, 3, true);
    g_.ShowStr(x, y, ":", 0);
  }
  // The first item past page one opens the second page. Only the scroll bar is redrawn, and the
  // view stays on page one.
  if (l->wTotalPage == 1 && n > page) {
    l->wTotalPage = 2;
    ShowListScroll(l);
  }
}

void Toolkit::ListPageDown(CLIST* l) {
  if (l->wCurPage != 1 || l->wTotalPage != 2) return;
  // Set before drawing, since both the scroll box's position and ShowListItem's page test read it.
  l->wCurPage = 2;
  ShowList(l);
  for (uint32_t n = uint32_t(l->wXItemNum) * l->wYItemNum + 1; n <= l->wItemNum; n++)
    ShowListItem(l, uint16_t(n));
}

void Toolkit::ListPageUp(CLIST* l) {
  if (l->wCurPage != 2) return;
  l->wCurPage = 1;
  ShowList(l);
  uint32_t page = uint32_t(l->wXItemNum) * l->wYItemNum;
  for (uint32_t n = 1; n <= page && n <= l->wItemNum; n++) ShowListItem(l, uint16_t(n));
}

// The bar: from 40 pixels inside the left edge to 40 inside the right one.
void Toolkit::ShowProgressCtrl(CPROGRESSCTRL* p) {
  const CCTRLCOMMATTR& a = p->commAttr;
  int l = a.wLeft, t = a.wTop, r = a.wRight, b = a.wBottom;
  int ty = t + (b - t) / 2 - 6;
  g_.ShowStr(l + 4, ty, "0%", 0);
  g_.ShowStr(r - 4 - 33, ty, "100%", 0);
  int bl = l + 40, br = r - 40;
  g_.PutRectangle(bl, t, br, b, 0x080F);
  g_.PutRectangle(bl + 1, t + 1, br - 1, b - 1, 0x0007);
  // The inside is cleared completely, so a filled part has to be painted again after each call.
  FillRect(bl + 2, t + 2, br - 2, b - 2, 15);
  g_.ShowNum((bl + br) / 2 - 12, ty, p->wCurPosition, 8, 3, false);
}

// Advances by one per cent and stops at 100. The order matters: the redraw empties the bar, the
// fill goes in, and the number is written again because the fill may have covered it.
void Toolkit::ProgressCtrlInc(CPROGRESSCTRL* p) {
  if (p->wCurPosition >= 100) return;
  p->wCurPosition++;
  ShowProgressCtrl(p);
  const CCTRLCOMMATTR& a = p->commAttr;
  int bl = a.wLeft + 42, br = a.wRight - 42, t = a.wTop + 2, b = a.wBottom - 2;
  // For a control from 0 to 500 the inside runs from 42 to 458. At 50 per cent w is 416 * 50 / 100
  // = 208, so the fill ends at 250.
  int w = br > bl ? (br - bl) * p->wCurPosition / 100 : 0;
  FillRect(bl, t, bl + w, b, 1);  // the bar's filled part
  int ty = a.wTop + (a.wBottom - a.wTop) / 2 - 6;
  g_.ShowNum((a.wLeft + a.wRight) / 2 - 12, ty, p->wCurPosition, 8, 3, false);
}

// Returns 0 when the loop should end and 1 to go on, which includes calls where nothing happened
// and wFlag stays kMsgNone.
int Pump::GetMessage(CMSG* pMsg, int mode, const char* serverAddrText) {
  pMsg->wFlag = kMsgNone;
  pMsg->lParam = kCmdNone;
  switch (mode) {
    case kModeSenderLogin:
      if (host_.LoginOneComputer()) pMsg->wFlag = kMsgLogin;
      break;
    case kModeReceiverLogin:
      // The login request is sent again on each call until the sender agrees. After that only
      // LoginServe is polled.
      if (initStatus_) host_.BroadcastLoginPacket();
      switch (host_.LoginServe(serverAddrText)) {
        case RxEvent::kAgreed:
          initStatus_ = false;
          pMsg->wFlag = kMsgLogin;
          break;
        case RxEvent::kRefused:
          host_.LoginRefused();
          return 0;
        default:
          break;
      }
      break;
    case kModeSending:
      if (!host_.ReadOneDiskDataBlock()) return 0;
      switch (host_.SendOneDiskDataBlock()) {
        case SendResult::kRangeDone: pMsg->wFlag = kMsgRangeDone; break;
        case SendResult::kBlockDone: pMsg->wFlag = kMsgBlockDone; break;
        case SendResult::kWaiting: break;
        default: return 0;  // nobody left, the read failed, or the transfer was stopped
      }
      break;
    case kModeReceiving:
      // Only kLeft ends the transfer here. After any other result the write step still runs, and
      // its result decides the message.
      if (host_.GetOneDiskDataBlock() == RxEvent::kLeft) return 0;
      switch (host_.WriteOneDiskDataBlock()) {
        case RxEvent::kRangeDone: pMsg->wFlag = kMsgRangeDone; break;
        case RxEvent::kBlockWritten: pMsg->wFlag = kMsgBlockDone; break;
        case RxEvent::kWriteFailed: return 0;
        default: break;
      }
      break;
    default:
      break;
  }
  // Work messages go first; a waiting key is picked up by a later call whose step yields none.
  if (pMsg->wFlag != kMsgNone) return 1;
  uint16_t key;
  if (!host_.CheckKeyboard(key)) return 1;
  pMsg->wFlag = kMsgKey;
  switch (key) {
    // wFlag is already kMsgKey here, while the other ways to return 0 leave it at kMsgNone, so a
    // caller can tell Esc from a transfer that ended.
    case kKeyEsc: return 0;
    case kKeyShiftTab: pMsg->lParam = kCmdPrev; break;
    case kKeyTab: pMsg->lParam = kCmdNext; break;
    case kKeyEnter: pMsg->lParam = kCmdActivate; break;
    case kKeyPgUp: pMsg->lParam = kCmdPageUp; break;
    case kKeyPgDn: pMsg->lParam = kCmdPageDown; break;
    default: break;
  }
  return 1;
}

// No constructor runs: the zeroed bytes from MemAlloc are the control's starting state, so T must
// be a type for which that is enough.
template <class T>
static bool Take(Toolkit& tk, T*& p) {
  p = static_cast<T*>(tk.MemAlloc(sizeof(T)));
  return p != nullptr;
}

bool InitCtrl(Toolkit& tk, Controls& c) {
  // The chain stops at the first failure: later pointers are not touched, and blocks already taken
  // stay taken. MemAlloc has shown the message by then, so the caller only needs the result.
  return Take(tk, c.pDlg) && Take(tk, c.pSendBtn) && Take(tk, c.pRecBtn) && Take(tk, c.pMsgDlg) &&
         Take(tk, c.pOKButton) && Take(tk, c.pErrMsg) && Take(tk, c.pNetAddr) && Take(tk, c.pDiskSize) &&
         Take(tk, c.pSendDlg) && Take(tk, c.pStartSend) && Take(tk, c.pVision) && Take(tk, c.pExit) &&
         Take(tk, c.pPartition) && Take(tk, c.pCyln) && Take(tk, c.pHead) && Take(tk, c.pSector) &&
         Take(tk, c.pSendText) && Take(tk, c.pList) && Take(tk, c.pReceiveDlg) && Take(tk, c.pConnect) &&
         Take(tk, c.pSendingDlg) && Take(tk, c.pProText) && Take(tk, c.pSendedByte) && Take(tk, c.pReByte) &&
         Take(tk, c.pClientNum) && Take(tk, c.pLostClient) && Take(tk, c.pInternetAddress) &&
         Take(tk, c.pProgress) && Take(tk, c.pDelay) && Take(tk, c.pSendedDlg) && Take(tk, c.pRestart) &&
         Take(tk, c.pShutDown) && Take(tk, c.pRecvingDlg) && Take(tk, c.pClientID) && Take(tk, c.pLocalAddr) &&
         Take(tk, c.pSendAddr) && Take(tk, c.pRecvByte);
}

}  // namespace cloner::dlg
