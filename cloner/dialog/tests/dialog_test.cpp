// The dialog toolkit on the bench's VGA register model: dialogs compared
// pixel by pixel with a rendering of their own (cloner/vga/tests'
// reference picture, which shares no code with the drawing), focus and
// paging driven by keys through the pump, and the pump's protocol steps.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cloner/dialog/dialog.h"
#include "cloner/vga/messages.h"
#include "compare.h"
#include "reference.h"
#include "refdialog.h"
#include "vpc/vga.h"

namespace {

using namespace cloner::dlg;
using cloner::RxEvent;
using cloner::SendResult;
namespace msg = cloner::msg;

// Stands in for the VGA hardware: port and memory accesses go straight to the bench's register
// model, so the tests can read back the pixels that the toolkit's register programming really
// produced.
class ModelPort final : public cloner::VgaPort {
 public:
  // The model starts in text mode 3, in step with the initial value of mode below. Both members
  // are already initialised when this body runs.
  ModelPort() { vpc::vga_program_mode(st, 3); }
  void Out(uint16_t port, uint8_t value) override { st.io_write(port, value); }
  uint8_t In(uint16_t port) override { return st.io_read(port); }
  uint8_t Read(uint16_t offset) override { return st.mem_read(0xA0000u + offset); }
  void Write(uint16_t offset, uint8_t value) override { st.mem_write(0xA0000u + offset, value); }
  // Handles just two video BIOS functions. AH = 0Fh answers the current mode in AL and leaves AH
  // as passed; AH = 00h sets a mode; other calls return AX unchanged.
  uint16_t Int10(uint16_t ax, uint16_t) override {
    if ((ax >> 8) == 0x0F) return uint16_t((ax & 0xFF00) | mode);
    if ((ax >> 8) == 0x00) {
      // Bit 7 of AL is not part of the mode number but asks the BIOS to keep video memory. AX =
      // 0092h thus gives mode 12h with a nonzero third argument below, AX = 0012h the same mode
      // with zero.
      mode = uint8_t(ax & 0x7F);
      vpc::vga_program_mode(st, mode, ax & 0x80);
    }
    return ax;
  }
  vpc::VgaState st;
  uint8_t mode = 3;
};

// The members depend on each other in declaration order: g is built on port, and tk takes g and
// the pool's bytes. Moving tk above either one would hand it objects that are not constructed yet.
// The constructor enters mode 12h, so a test can draw at once.
struct Screen {
  ModelPort port;
  cloner::Graphics g{port};
  std::vector<uint8_t> pool = std::vector<uint8_t>(Toolkit::kPoolSize);
  Toolkit tk{g, pool.data()};
  Screen() { tk.InitScreen(); }
  template <class T>
  T* New() {
    // No constructor runs here: the record is just the zeroed bytes from MemAlloc, and DefaultInit
    // must fill it before use. The result is null when the pool is exhausted.
    return static_cast<T*>(tk.MemAlloc(sizeof(T)));
  }
  // Compares the rectangle from (x0, y0) up to but excluding (x1, y1), by default the whole
  // screen; an empty string means no difference. The leading :: is needed because this member
  // hides the free function of the same name.
  std::string Diff(const ref::Picture& want, int x0 = 0, int y0 = 0, int x1 = 640, int y1 = 480) {
    return ::Diff([&](int x, int y) { return port.st.pixel(unsigned(x), unsigned(y)); }, want, x0, y0, x1, y1);
  }
};

using namespace refdlg;

// A progress screen: title, a static, a progress bar and two buttons.
struct ProgressScreen : Screen {
  // These initialisers can already allocate because the base class Screen, with its toolkit and
  // pool, is complete before they run.
  CDIALOG* d = New<CDIALOG>();
  CSTATIC* s = New<CSTATIC>();
  CPROGRESSCTRL* pr = New<CPROGRESSCTRL>();
  CBUTTON* ok = New<CBUTTON>();
  CBUTTON* ex = New<CBUTTON>();
  ProgressScreen() {
    // The dialog has to come first: initialising it empties its control arrays, so controls
    // registered earlier would be lost. The order of the two buttons below sets their focus
    // indices, 0 for ok and 1 for ex.
    tk.DefaultInit(nullptr, d, 80, 80, 560, 400, kDialog, msg::szSendingDlg);
    tk.DefaultInit(d, s, 100, 120, 400, 140, kStatic, msg::szProText);
    tk.DefaultInit(d, pr, 100, 160, 540, 184, kProgress, nullptr);
    tk.DefaultInit(d, ok, 160, 340, 260, 370, kButton, msg::szOK);
    tk.DefaultInit(d, ex, 380, 340, 480, 370, kButton, msg::szExit);
    tk.Show(d);
  }
  // The qualifier picks the reference function; inside this struct the bare name means the struct
  // itself.
  ref::Picture Want(int focus, int pos) { return refdlg::ProgressScreen(focus, pos); }
};

TEST(ClonerDialog, DrawnAsTheReference) {
  ProgressScreen sc;
  EXPECT_EQ(sc.d->wCurCtrl, 0);
  EXPECT_EQ(sc.Diff(sc.Want(0, 0)), "");
  sc.tk.SetNextCtrl(sc.d);  // focus moves to the second button
  // Neither the focus change nor these steps are followed by a new Show, so the full-screen
  // comparison below checks the incremental drawing, including that the first button's marks were
  // erased.
  for (int i = 0; i < 37; i++) sc.tk.ProgressCtrlInc(sc.pr);
  EXPECT_EQ(sc.Diff(sc.Want(1, 37)), "");
}

TEST(ClonerDialog, ProgressStopsAtOneHundred) {
  ProgressScreen sc;
  // Twenty steps more than the bar can take: the surplus must change neither the position nor the
  // picture.
  for (int i = 0; i < 120; i++) sc.tk.ProgressCtrlInc(sc.pr);
  EXPECT_EQ(sc.pr->wCurPosition, 100);
  ref::Picture p = sc.Want(0, 100);
  EXPECT_EQ(sc.Diff(p, 100, 160, 540, 184), "");
}

// ---- the list ----

TEST(ClonerDialog, ListPagesAt151Items) {
  Screen sc;
  auto* d = sc.New<CDIALOG>();
  auto* l = sc.New<CLIST>();
  sc.tk.DefaultInit(nullptr, d, 24, 40, 616, 400, kDialog, msg::szWaitLogin);
  ASSERT_TRUE(sc.tk.DefaultInit(d, l, 28, 80, 612, 380, kList, nullptr));
  // The list is 612 - 28 = 584 pixels wide, and (584 - 20) / 56 gives 10 whole cells per row. Its
  // height of 300 gives 300 / 20 = 15 rows, hence 150 items per page.
  EXPECT_EQ(l->wXItemNum, 10);
  EXPECT_EQ(l->wYItemNum, 15);
  sc.tk.Show(d);
  for (int i = 0; i < 150; i++) sc.tk.ListAddItem(l);
  EXPECT_EQ(l->wTotalPage, 1);
  // Item 150 is the last cell of the page; item 11 starts the second row.
  ref::Picture p = Cyan();
  for (int y = 80; y < 380; y++) p.hline(28, 611, y, 15);
  // Counting from zero, item 150 is in column 9 and row 14, so its cell starts at (532, 360) and
  // its text 2 pixels further in. The inner text call returns the x where the colon continues.
  p.text(p.text(28 + 9 * 56 + 2, 80 + 14 * 20 + 2, "150", 0), 80 + 14 * 20 + 2, ":", 0);
  p.text(p.text(30, 102, "011", 0), 102, ":", 0);
  // The reference holds only these two numbers, so the comparisons are confined to their two
  // cells; a wider rectangle would meet the other items.
  EXPECT_EQ(sc.Diff(p, 28 + 9 * 56, 80 + 14 * 20, 28 + 10 * 56, 80 + 15 * 20), "");
  EXPECT_EQ(sc.Diff(p, 28, 100, 84, 120), "");

  sc.tk.ListAddItem(l);  // the 151st makes a second page
  EXPECT_EQ(l->wTotalPage, 2);
  EXPECT_EQ(l->wCurPage, 1);
  // The thumb: half the track, at its top, raised.
  int track = 300 - 32;
  // The track is 300 - 32 = 268 pixels long and starts at y = 96. With two pages the thumb covers
  // 134 of them, y = 96 to 229, with a light corner at its top left and its dark right edge ending
  // at y = 229.
  EXPECT_EQ(sc.port.st.pixel(596, 96), 15);
  EXPECT_EQ(sc.port.st.pixel(611, 96 + track / 2 - 1), 8);
  EXPECT_NE(sc.port.st.pixel(611, 96 + track / 2 + 1), 8);  // the track below it

  sc.tk.ListPageDown(l);
  EXPECT_EQ(l->wCurPage, 2);
  ref::Picture p2 = Cyan();
  for (int y = 80; y < 380; y++) p2.hline(28, 611, y, 15);
  p2.text(p2.text(30, 82, "151", 0), 82, ":", 0);
  // The rectangle spans two cells across and two down, so it also proves that items 2, 11 and 12
  // of the first page were erased.
  EXPECT_EQ(sc.Diff(p2, 28, 80, 84 + 56, 120), "");  // 151 alone on the page
  // The thumb moved to the lower half.
  EXPECT_NE(sc.port.st.pixel(611, 96 + track / 2 - 1), 8);
  EXPECT_EQ(sc.port.st.pixel(611, 96 + track / 2 + 1), 8);
  EXPECT_EQ(sc.port.st.pixel(611, 96 + track - 1), 8);
  sc.tk.ListPageDown(l);  // nothing on page 2
  EXPECT_EQ(l->wCurPage, 2);
  sc.tk.ListPageUp(l);
  EXPECT_EQ(l->wCurPage, 1);
  // Page 1 must be drawn again from the item count alone, so the earlier reference still fits.
  EXPECT_EQ(sc.Diff(p, 28, 100, 84, 120), "");
  // Two full pages are the most the list holds.
  for (int i = 151; i < 300; i++) EXPECT_TRUE(sc.tk.ListAddItem(l));
  // The loop added 149 items to the 151 present, which makes 300, or 2 x 150. The refused call
  // must leave the count as it is.
  EXPECT_FALSE(sc.tk.ListAddItem(l));
  EXPECT_EQ(l->wItemNum, 300);
}

// ---- records and the pool ----

TEST(ClonerDialog, PoolAndRegistration) {
  Screen sc;
  Controls c{};
  ASSERT_TRUE(InitCtrl(sc.tk, c));
  EXPECT_NE(c.pRecvByte, nullptr);
  size_t used = sc.tk.used();
  // A request for exactly the remaining bytes is refused, while one byte less is granted further
  // down. If 8000 bytes were left, 8000 would fail and 7999 succeed, so the pool never fills
  // completely.
  EXPECT_EQ(sc.tk.MemAlloc(uint32_t(Toolkit::kPoolSize - used)), nullptr);
  // The failed request must not move the pool pointer, or the smaller request below would not fit
  // any more.
  EXPECT_EQ(sc.tk.used(), used);
  ref::Picture p = Cyan();
  p.text(15, 10, msg::szNoMemory, 0);
  EXPECT_EQ(sc.Diff(p, 0, 0, 200, 30), "");
  EXPECT_NE(sc.tk.MemAlloc(uint32_t(Toolkit::kPoolSize - used - 1)), nullptr);

  // A dialog takes ten buttons and twenty other controls, no more; opening
  // it again empties its arrays.
  CBUTTON b[11]{};
  // These records are ordinary local arrays because the pool has a single byte left by now.
  // DefaultInit works on any record, wherever it is stored.
  CSTATIC s[21]{};
  sc.tk.DefaultInit(nullptr, c.pDlg, 0, 0, 640, 480, kDialog, nullptr);
  for (int i = 0; i < 10; i++) EXPECT_TRUE(sc.tk.DefaultInit(c.pDlg, &b[i], 0, 0, 8, 8, kButton, nullptr));
  EXPECT_FALSE(sc.tk.DefaultInit(c.pDlg, &b[10], 0, 0, 8, 8, kButton, nullptr));
  // Statics are still accepted although the button array is full, since the two kinds are counted
  // separately.
  for (int i = 0; i < 20; i++) EXPECT_TRUE(sc.tk.DefaultInit(c.pDlg, &s[i], 0, 0, 8, 8, kStatic, nullptr));
  EXPECT_FALSE(sc.tk.DefaultInit(c.pDlg, &s[20], 0, 0, 8, 8, kStatic, nullptr));
  EXPECT_FALSE(sc.tk.DefaultInit(nullptr, &s[20], 0, 0, 8, 8, kStatic, nullptr));
  sc.tk.DefaultInit(nullptr, c.pDlg, 0, 0, 640, 480, kDialog, nullptr);
  EXPECT_EQ(c.pDlg->wDyncCtrlCount, 0);
  EXPECT_EQ(c.pDlg->wStatCtrlCount, 0);
}

// ---- the pump ----

struct FakeHost final : PumpHost {
  std::deque<uint16_t> keys;
  // Every host call adds its name here, so a test can check which steps ran, in what order, and
  // which were skipped.
  std::vector<std::string> calls;
  bool login_new = false;
  RxEvent serve = RxEvent::kNone, get = RxEvent::kNone, write = RxEvent::kBlockWritten;
  SendResult send = SendResult::kBlockDone;
  bool read_ok = true;
  bool CheckKeyboard(uint16_t& key) override {
    // Logged before the queue is looked at, so a poll that finds no key shows up as well.
    calls.push_back("key");
    if (keys.empty()) return false;
    key = keys.front();
    keys.pop_front();
    return true;
  }
  // The comma operator logs the call first and then yields the preset answer; the other one-line
  // steps do the same.
  bool LoginOneComputer() override { return calls.push_back("login1"), login_new; }
  void BroadcastLoginPacket() override { calls.push_back("broadcast"); }
  // The address becomes part of the log entry, which shows that the pump passes its argument on to
  // the host.
  RxEvent LoginServe(const char* addr) override { return calls.push_back(std::string("serve:") + addr), serve; }
  void LoginRefused() override { calls.push_back("refused"); }
  bool ReadOneDiskDataBlock() override { return calls.push_back("read"), read_ok; }
  SendResult SendOneDiskDataBlock() override { return calls.push_back("send"), send; }
  RxEvent GetOneDiskDataBlock() override { return calls.push_back("get"), get; }
  RxEvent WriteOneDiskDataBlock() override { return calls.push_back("write"), write; }
};

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return s;
}

TEST(ClonerDialog, KeysBecomeCommands) {
  const struct {
    uint16_t key;
    int ret;
    uint16_t lParam;
  } cases[] = {
      {kKeyTab, 1, kCmdNext},         {kKeyShiftTab, 1, kCmdPrev}, {kKeyEnter, 1, kCmdActivate},
      {kKeyPgUp, 1, kCmdPageUp},      {kKeyPgDn, 1, kCmdPageDown}, {kKeyEsc, 0, kCmdNone},
      {0x1E61 /* 'a' */, 1, kCmdNone}, {0x4800 /* up */, 1, kCmdNone},
  };
  for (const auto& c : cases) {
    FakeHost h;
    Pump pump(h);
    h.keys = {c.key};
    // The sevens are values the pump does not use here, so a field it forgot to set would fail the
    // checks. Esc ends the screen with 0 yet still reports kMsgKey, and an unknown key reports
    // kMsgKey with kCmdNone.
    CMSG m{7, 7, 7};
    EXPECT_EQ(pump.GetMessage(&m, kModeIdle, ""), c.ret) << std::hex << c.key;
    EXPECT_EQ(m.wFlag, kMsgKey) << std::hex << c.key;
    EXPECT_EQ(m.lParam, c.lParam) << std::hex << c.key;
  }
  FakeHost h;
  Pump pump(h);
  CMSG m{7, 7, 7};
  EXPECT_EQ(pump.GetMessage(&m, kModeIdle, ""), 1);  // no key
  EXPECT_EQ(m.wFlag, kMsgNone);
  EXPECT_EQ(m.lParam, kCmdNone);
}

// A screen's loop: the pump's commands move the focus among three buttons.
TEST(ClonerDialog, FocusFollowsTabAndShiftTab) {
  const struct {
    std::vector<uint16_t> keys;
    uint16_t focus;
  } cases[] = {
      {{}, 0},
      {{kKeyTab}, 1},
      {{kKeyTab, kKeyTab, kKeyTab}, 0},  // Tab on the last wraps to the first
      {{kKeyShiftTab}, 2},               // Shift-Tab on the first goes to the last
      {{kKeyShiftTab, kKeyShiftTab, kKeyTab}, 2},
      {{kKeyTab, 0x1E61, kKeyPgDn, kKeyEnter}, 1},  // other commands leave the focus
  };
  for (const auto& c : cases) {
    Screen sc;
    auto* d = sc.New<CDIALOG>();
    CBUTTON* b[3];
    sc.tk.DefaultInit(nullptr, d, 80, 80, 560, 300, kDialog, msg::szChoice);
    for (int i = 0; i < 3; i++) {
      b[i] = sc.New<CBUTTON>();
      // The buttons start at x = 120, 260 and 400 and are 100 pixels wide, which leaves gaps of 40
      // for the focus marks around them.
      sc.tk.DefaultInit(d, b[i], uint16_t(120 + i * 140), 200, uint16_t(220 + i * 140), 230, kButton, msg::szOK);
    }
    sc.tk.Show(d);
    FakeHost h;
    Pump pump(h);
    h.keys.assign(c.keys.begin(), c.keys.end());
    CMSG m;
    // One turn takes one key, so the loop runs once per key. For Shift-Tab, Shift-Tab, Tab the
    // focus goes 0, 2, 1, 2.
    for (size_t i = 0; i < c.keys.size(); i++) {
      ASSERT_EQ(pump.GetMessage(&m, kModeIdle, ""), 1);
      if (m.lParam == kCmdNext) sc.tk.SetNextCtrl(d);
      if (m.lParam == kCmdPrev) sc.tk.SetPrevCtrl(d);
    }
    EXPECT_EQ(d->wCurCtrl, c.focus);
    // Exactly the focused button carries the marks.
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(sc.port.st.pixel(unsigned(120 + i * 140 - 1), 199), i == c.focus ? 0 : 7) << i;
  }
}

TEST(ClonerDialog, PumpRunsTheProtocolStepOfItsMode) {
  using E = RxEvent;
  using S = SendResult;
  // The columns from login_new to read_ok are the host's preset answers; ret, flag and calls are
  // what the pump must make of them. When nothing has arrived the write step still runs and a key
  // is read, whereas kLeft ends the turn before the write.
  const struct {
    const char* name;
    int mode;
    bool login_new;
    RxEvent serve;
    SendResult send;
    RxEvent get, write;
    bool read_ok;
    int ret;
    uint16_t flag;
    const char* calls;
  } cases[] = {
      {"idle reads a key", kModeIdle, false, E::kNone, S::kBlockDone, E::kNone, E::kBlockWritten, true, 1, kMsgKey,
       "key"},
      {"no login yet", kModeSenderLogin, false, E::kNone, S::kBlockDone, E::kNone, E::kBlockWritten, true, 1, kMsgKey,
       "login1,key"},
      {"new receiver", kModeSenderLogin, true, E::kNone, S::kBlockDone, E::kNone, E::kBlockWritten, true, 1, kMsgLogin,
       "login1"},
      {"receiver waits", kModeReceiverLogin, false, E::kNone, S::kBlockDone, E::kNone, E::kBlockWritten, true, 1,
       kMsgKey, "broadcast,serve:10.0.0.1,key"},
      {"receiver logged in", kModeReceiverLogin, false, E::kAgreed, S::kBlockDone, E::kNone, E::kBlockWritten, true, 1,
       kMsgLogin, "broadcast,serve:10.0.0.1"},
      {"receiver refused", kModeReceiverLogin, false, E::kRefused, S::kBlockDone, E::kNone, E::kBlockWritten, true, 0,
       kMsgNone, "broadcast,serve:10.0.0.1,refused"},
      {"block sent", kModeSending, false, E::kNone, S::kBlockDone, E::kNone, E::kBlockWritten, true, 1, kMsgBlockDone,
       "read,send"},
      {"range sent", kModeSending, false, E::kNone, S::kRangeDone, E::kNone, E::kBlockWritten, true, 1, kMsgRangeDone,
       "read,send"},
      {"acknowledgements awaited", kModeSending, false, E::kNone, S::kWaiting, E::kNone, E::kBlockWritten, true, 1,
       kMsgKey, "read,send,key"},
      {"nobody left", kModeSending, false, E::kNone, S::kNoReceivers, E::kNone, E::kBlockWritten, true, 0, kMsgNone,
       "read,send"},
      {"sending stopped", kModeSending, false, E::kNone, S::kStopped, E::kNone, E::kBlockWritten, true, 0, kMsgNone,
       "read,send"},
      {"read fails for good", kModeSending, false, E::kNone, S::kBlockDone, E::kNone, E::kBlockWritten, false, 0,
       kMsgNone, "read"},
      {"block written", kModeReceiving, false, E::kNone, S::kBlockDone, E::kBlockWritten, E::kBlockWritten, true, 1,
       kMsgBlockDone, "get,write"},
      {"range written", kModeReceiving, false, E::kNone, S::kBlockDone, E::kRangeDone, E::kRangeDone, true, 1,
       kMsgRangeDone, "get,write"},
      {"nothing arrived", kModeReceiving, false, E::kNone, S::kBlockDone, E::kNone, E::kNone, true, 1, kMsgKey,
       "get,write,key"},
      {"receiving ends", kModeReceiving, false, E::kNone, S::kBlockDone, E::kLeft, E::kBlockWritten, true, 0, kMsgNone,
       "get"},
      {"write fails", kModeReceiving, false, E::kNone, S::kBlockDone, E::kWriteFailed, E::kWriteFailed, true, 0,
       kMsgNone, "get,write"},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.login_new = c.login_new;
    h.serve = c.serve;
    h.send = c.send;
    h.get = c.get;
    h.write = c.write;
    h.read_ok = c.read_ok;
    // Enter is waiting in every case, so a log without "key" shows that a protocol message or the
    // end of the screen kept the pump from polling the keyboard in that turn.
    h.keys = {kKeyEnter};
    Pump pump(h);
    // Left uninitialised: the pump has to set wFlag even on a turn that returns 0.
    CMSG m;
    EXPECT_EQ(pump.GetMessage(&m, c.mode, "10.0.0.1"), c.ret) << c.name;
    EXPECT_EQ(m.wFlag, c.flag) << c.name;
    EXPECT_EQ(Join(h.calls), c.calls) << c.name;
  }
}

// The login request goes out until the sender answers, then no more.
TEST(ClonerDialog, ReceiverStopsBroadcastingOnceLoggedIn) {
  FakeHost h;
  Pump pump(h);
  CMSG m;
  pump.GetMessage(&m, kModeReceiverLogin, "a");
  // The first turn went unanswered and left the login pending; from here on the host reports that
  // the sender agreed.
  h.serve = RxEvent::kAgreed;
  pump.GetMessage(&m, kModeReceiverLogin, "a");
  EXPECT_FALSE(pump.login_pending());
  h.serve = RxEvent::kNone;
  // Drops the entries of the first two turns, so the next check sees a single turn: answers are
  // still served, but no request is broadcast.
  h.calls.clear();
  pump.GetMessage(&m, kModeReceiverLogin, "a");
  EXPECT_EQ(Join(h.calls), "serve:a,key");
  pump.ResetLogin();
  h.calls.clear();
  pump.GetMessage(&m, kModeReceiverLogin, "a");
  EXPECT_EQ(Join(h.calls), "broadcast,serve:a,key");
}

}  // namespace
