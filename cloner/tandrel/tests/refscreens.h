// Tandrel's screens drawn a second time, straight into a picture, from the
// same glyph records (cloner/vga/tests/reference.h and the toolkit's own
// reference, cloner/dialog/tests/refdialog.h, share no code with the
// drawing layer).
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "refdialog.h"

namespace refscr {

namespace msg = cloner::msg;
using ref::Picture;

// The text starts 5 pixels right of and 3 below the control's corner, so a label at y 50 shares
// its text row with a value drawn straight at y 53.
inline void Static(Picture& p, int x, int y, const char* text) { p.text(x + 5, y + 3, text, 0); }

// Only the low 16 bits are shown: a disk of 65541 MB reads as 5.
inline std::string Num(uint32_t v) { return std::to_string(v & 0xFFFF); }

// Five green rows and a line under them (none when line < 0).
inline void Band(Picture& p, int l, int r, int top, int line) {
  // The right edge r is exclusive while hline takes an inclusive end, hence r - 1. With top 193
  // the green rows are 193 to 197 and the line falls on row 198.
  for (int y = top; y < top + 5; y++) p.hline(l, r - 1, y, 2);
  if (line >= 0) p.hline(l, r - 1, top + 5, uint8_t(line));
}

// The inner frame lies one pixel inside the outer one and takes the same two colours swapped, so
// the pair reads as a ridge or groove and not as one thick edge.
inline void DoubleFrame(Picture& p, int l, int t, int r, int b) {
  p.raised(l, t, r, b, 0x080F);
  p.raised(l + 1, t + 1, r - 1, b - 1, 0x0F08);
}

// Buttons given as {l, t, r, b}; `visited` are the ones the focus has left.
struct Btn {
  // Corners are in screen pixels, not relative to the dialog.
  int l, t, r, b;
  const char* caption;
};
// The order of the passes matters, since later marks overwrite earlier ones. The first button gets
// the focus mark a dialog opens with, visited buttons are then repainted in colour 7, and the
// current focus comes last. After three Tabs over three buttons, button 0 is marked, greyed and
// marked again. When the focus has moved off button 0, visited must include 0, or its opening mark
// stays.
inline void Buttons(Picture& p, const std::vector<Btn>& bs, int focus, const std::vector<int>& visited = {}) {
  for (const Btn& b : bs) refdlg::RefButton(p, b.l, b.t, b.r, b.b, b.caption);
  // Without this return, bs[0] below would read past an empty vector.
  if (bs.empty()) return;
  refdlg::RefFocus(p, bs[0].l, bs[0].t, bs[0].r, bs[0].b, 0);
  for (int v : visited) {
    const Btn& b = bs[size_t(v)];
    refdlg::RefFocus(p, b.l, b.t, b.r, b.b, 7);
  }
  const Btn& f = bs[size_t(focus)];
  refdlg::RefFocus(p, f.l, f.t, f.r, f.b, 0);
}

// The button order gives the indexes used by focus and visited: 0 send, 1 receive, 2 exit.
inline Picture RoleChoice(int focus = 0, const std::vector<int>& visited = {}) {
  Picture p = refdlg::Cyan();
  refdlg::RefDialog(p, 199, 100, 441, 240, msg::szChoice);
  Buttons(p, {{232, 145, 292, 170, msg::szSend}, {348, 145, 408, 170, msg::szReceive}, {290, 205, 350, 230, msg::szExit}},
          focus, visited);
  Band(p, 209, 431, 193, -1);
  return p;
}

// Draws over whatever the picture already holds, so the caller first paints the screen expected
// behind the box.
inline void MessageBox(Picture& p, const char* title, const char* text) {
  refdlg::RefDialog(p, 159, 100, 481, 250, title);
  Static(p, 225, 160, text);
  Buttons(p, {{288, 205, 352, 230, msg::szOK}}, 0);
}

// The list of logged-in receivers, first page, `items` numbers.
inline void List(Picture& p, int l, int t, int r, int b, int items) {
  // The border lies one pixel outside the list; the area itself runs from l to r - 1 and from t to
  // b - 1.
  p.raised(l - 1, t - 1, r + 1, b + 1, 0x0000);
  for (int y = t; y < b; y++) p.hline(l, r - 1, y, 15);
  int x = r - 16;
  // The start shifts by one pixel on every other row, which gives a checkerboard of colour 7 over
  // the white fill.
  for (int y = t + 16; y <= b - 17; y++)
    for (int k = x + ((y - t - 16) & 1); k <= r - 1; k += 2) p.set(k, y, 7);
  refdlg::RefBox(p, x, t, r, t + 16);
  // Six rows widen from 1 to 11 pixels around x + 8, an arrow pointing up; the lower button
  // mirrors it from b - 6 upwards.
  for (int i = 0; i <= 5; i++) p.hline(x + 8 - i, x + 8 + i, t + 5 + i, 0);
  refdlg::RefBox(p, x, b - 16, r, b);
  for (int i = 0; i <= 5; i++) p.hline(x + 8 - i, x + 8 + i, b - 6 - i, 0);
  refdlg::RefBox(p, x, t + 16, r, b - 16);  // one page: the thumb fills the track
  // The 20 pixels taken off cover the 16-pixel scroll bar and a small margin. For 24 to 608 this
  // gives 564 / 56 = 10 numbers a row, so number 11 starts the second row at x 26, y 122. Nothing
  // clips here, so items must fit on the first page.
  int perRow = (r - l - 20) / 56;
  for (int n = 1; n <= items; n++) {
    int row = (n - 1) / perRow, col = (n - 1) % perRow;
    char s[16];
    std::snprintf(s, sizeof s, "%03d:", n);
    p.text(l + col * 56 + 2, t + row * 20 + 2, s, 0);
  }
}

struct Disk {
  // Sectors are 512 bytes, so sectors / 2048 is the size in megabytes: 8064 sectors show as 3.
  uint32_t sectors, cylinders, heads, spt;
};

inline Picture SenderScreen(const Disk& d, const std::string& own, int logins) {
  Picture p = RoleChoice();
  refdlg::RefDialog(p, 15, 20, 620, 470, msg::szWaitLogin);
  Static(p, 400, 450, msg::szVision);
  Static(p, 20, 50, msg::szNetAddr);
  Static(p, 240, 50, msg::szDiskSize);
  Static(p, 360, 50, msg::szCyln);
  Static(p, 450, 50, msg::szHead);
  Static(p, 530, 50, msg::szSector);
  Static(p, 20, 75, msg::szSendText);
  List(p, 24, 100, 608, 400, 0);
  Buttons(p, {{188, 420, 272, 445, msg::szStartSend}, {388, 420, 472, 445, msg::szExit}}, 0);
  // A grey row directly above a white one makes an engraved separator.
  p.hline(20, 614, 70, 8);
  p.hline(20, 614, 71, 15);
  p.text(90, 53, own, 0);
  p.text(310, 53, Num(d.sectors / 2048), 0);
  p.text(355, 53, "M", 0);
  p.text(415, 53, Num(d.cylinders), 0);
  p.text(505, 53, Num(d.heads), 0);
  p.text(590, 53, Num(d.spt), 0);
  // Repaints the whole list area before the numbers, so the empty list drawn earlier leaves no
  // trace.
  List(p, 24, 100, 608, 400, logins);
  return p;
}

inline Picture ReceiverScreen() {
  // No visited list is needed although the focus left button 0: the login dialog's rectangle
  // encloses the whole role dialog.
  Picture p = RoleChoice(1);
  refdlg::RefDialog(p, 159, 100, 481, 250, msg::szRecDlg);
  Static(p, 180, 150, msg::szConnect);
  Static(p, 270, 230, msg::szVision);
  Buttons(p, {{288, 190, 352, 215, msg::szExit}}, 0);
  return p;
}

// The receiver's progress screen at the end of its last range.
inline Picture ReceiverDone(uint8_t id, const std::string& own, const std::string& sender, uint32_t end) {
  // The value end is the exclusive, 1-based end of the last range; an end of 1064 still shows as 0
  // MB.
  Picture p = ReceiverScreen();
  refdlg::RefDialog(p, 119, 50, 529, 420, msg::szRecvTitle);
  Static(p, 125, 100, msg::szClientID);
  Static(p, 170, 140, msg::szLocalAddr);
  Static(p, 155, 180, msg::szSendAddr);
  Static(p, 125, 220, msg::szRecvByte);
  Static(p, 140, 260, msg::szReByte);
  Static(p, 125, 300, msg::szProText);
  refdlg::RefProgress(p, 120, 330, 520, 355, 0);
  Static(p, 300, 400, msg::szInternetAddress);
  Buttons(p, {{282, 375, 366, 400, msg::szExit}}, 0);
  Band(p, 129, 519, 363, 8);
  DoubleFrame(p, 122, 95, 526, 290);
  p.text(260, 105, Num(id), 0);
  p.text(260, 145, own, 0);
  p.text(260, 185, sender, 0);
  p.text(335, 225, "M", 0);
  p.text(335, 265, "M", 0);
  p.text(260, 225, Num(end / 2048), 0);
  p.text(260, 265, "0", 0);
  // Drawn over the empty bar from the opening of the dialog, as the last step.
  refdlg::RefProgress(p, 120, 330, 520, 355, 100);
  return p;
}

// The sender's progress screen as it opens on the first range (sector 1,
// one receiver, the wait of one second).
inline Picture SenderProgressAtStart(const Disk& d, const std::string& own) {
  // Starts from the bare background because the login screen, 15 to 620 wide, would stick out
  // around this dialog.
  Picture p = refdlg::Cyan();
  refdlg::RefDialog(p, 119, 50, 529, 420, msg::szSendingDlg);
  Static(p, 125, 80, msg::szProText);
  refdlg::RefProgress(p, 120, 110, 520, 135, 0);
  Static(p, 130, 180, msg::szSendedByte);
  Static(p, 145, 220, msg::szReByte);
  Static(p, 350, 180, msg::szClientNum);
  Static(p, 350, 220, msg::szLostClient);
  Static(p, 130, 290, msg::szCurrentPartition);
  Static(p, 130, 316, msg::szCurrentCyln);
  Static(p, 130, 342, msg::szCurrentHead);
  Static(p, 130, 368, msg::szCurrentSector);
  Static(p, 264, 290, msg::szNetAddr);
  Static(p, 264, 330, msg::szDiskSize);
  Static(p, 264, 370, msg::szDelay);
  Static(p, 300, 400, msg::szInternetAddress);
  Band(p, 129, 519, 140, 0);
  DoubleFrame(p, 122, 172, 526, 250);
  DoubleFrame(p, 122, 284, 526, 396);
  p.text(310, 185, "M", 0);
  p.text(310, 225, "M", 0);
  p.text(220, 294, "C:", 0);
  p.text(340, 294, own, 0);
  p.text(340, 334, Num(d.sectors / 2048), 0);
  p.text(400, 334, "M", 0);
  p.text(400, 374, "(+/-)", 0);
  p.text(470, 185, "1", 0);  // receivers taking part
  p.text(470, 225, "0", 0);  // and gone
  p.text(340, 374, "1", 0);  // the wait in seconds
  p.text(250, 185, "0", 0);  // megabytes sent
  p.text(250, 225, "0", 0);  // and to go (a range under 1 MB)
  p.text(220, 320, "0", 0);  // cylinder, head and sector of sector 1
  p.text(220, 346, "0", 0);
  p.text(220, 372, "1", 0);
  return p;
}

// The clone tests detect this screen by single pixels: (130, 60) is background here but lies
// inside the progress dialog, and (200, 150) is on the top edge of the first button. Moving these
// rectangles means choosing those pixels again.
inline Picture Finished() {
  Picture p = refdlg::Cyan();
  refdlg::RefDialog(p, 159, 100, 481, 250, msg::szSendFinish);
  Static(p, 255, 230, msg::szInternetAddress);
  Buttons(p, {{188, 150, 280, 175, msg::szRestart}, {360, 150, 452, 175, msg::szShutDown}, {278, 205, 362, 230, msg::szExit}},
          0);
  Band(p, 169, 471, 193, 8);
  return p;
}

}  // namespace refscr
