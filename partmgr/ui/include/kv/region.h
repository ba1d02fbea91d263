// The partition manager's screen regions, windows, message line, message
// boxes and numbered messages.
//
// Every dialogue draws over the screen and puts it back from a small stack
// of saved rectangles (two bytes a cell, as the console's shadow screen
// keeps them). Coordinates are 1-based and inclusive.
//
// The message boxes save the screen under them on the region stack; when
// that save fails (the stack is full or too deep) they save into one slot
// kept for exactly this, and when that is taken too they draw without
// saving. So the region stack's own error boxes never recurse into it, and
// a box never pops a region that it did not push.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace kv {

constexpr uint16_t BUFFER_SIZE = 5344;  // bytes of saved cells
constexpr int LIMIT_PUSH_TIMES = 4;     // nested saved regions

// Message-box kinds.
enum MsgKind : int {
  MSG_WARNING = 0,   // "警  告", beep
  MSG_INFO = 1,      // "訊  息"
  MSG_ERROR = 2,     // "錯  誤", beep
  MSG_NOTICE = 3,    // action runs at once, beep
  MSG_QUESTION = 4,  // "交  談"
  MSG_BUG = 5,       // "Found Bug": the program ends
};

constexpr int MSG_COUNT = 32;

extern "C" {

// The numbered messages (Big5), shown by ErrorMsg.
extern const char* const MsgTable[MSG_COUNT];

// ---- region stack ----
// n bytes on top of the stack, or null: above the buffer's end the
// internal-error box (the program ends); with LIMIT_PUSH_TIMES regions
// already saved an error box and null, nothing saved.
uint16_t* PushBuffer(uint16_t n);
// The newest region's start, or null (internal-error box) when none.
uint16_t* PopBuffer();
// PushBuffer of the rectangle's size, then SaveRect; null when no room. A
// rectangle not on the screen is an internal error.
uint16_t* PushRect(int x1, int y1, int x2, int y2);
// PopBuffer, then RestoreRect into the rectangle (nothing drawn on none). A
// rectangle of another size than the saved one is an internal error and
// draws nothing.
void PopRect(int x1, int y1, int x2, int y2);
// PopBuffer without drawing.
void DropRect();
// The rectangle (1, 1, 80, 25).
uint16_t* PushScreen();
void PopScreen();
// Saved regions now (0-4) and bytes in use.
int RegionDepth();
uint16_t RegionBytesUsed();
// Forgets every saved region (start-up).
void RegionStackReset();

// ---- drawing ----
// Attribute 4Fh, the rectangle cleared, a double frame with separator lines
// at `rows` (0-terminated, may be null), then attribute 1Fh.
void DrawWindow(int x1, int y1, int x2, int y2, const int16_t* rows);
// The message line (row 23, columns 13-78) in attribute 1Eh, then 1Fh; a
// null format only clears it.
void StatusMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text at column (80 - length) / 2 of the row.
void PutCentered(int row, const char* text);
// c_putch(07h).
void Beep();

// ---- message boxes ----
// The box (21, 9)-(62, 16): title, the text's first two lines (split at
// '\n', 36 columns each), the footer (null: "[ 按 任 意 鍵 繼 續 ]"), the
// bell when asked; waits for a key and returns it, the screen put back.
int MsgBox(const char* title, const char* text, const char* footer, int beep);
void DrawMsgBox(const char* title, const char* text, const char* footer);
int WarnBox(const char* text, const char* footer = nullptr);
int InfoBox(const char* text, const char* footer = nullptr);
int ErrorBox(const char* text, const char* footer = nullptr);
int NoticeBox(const char* text, const char* footer = nullptr);
int TalkBox(const char* text, const char* footer = nullptr);
// The internal-error box; then Ctrl-C goes into the BIOS keyboard buffer and
// a key is awaited, so that DOS ends the program through its break handler.
void FoundBugBox(const char* text);
// The box of that kind with "[Y]是   [N]否" until Y or N: 1 for Y, 0 for N.
int AskYesNo(int kind, const char* text);
// ErrorBox(MsgTable[n]); n outside the table shows nothing.
void ErrorMsg(int n);
// With unsaved changes (the partition list's state word, nonzero) the info
// box "您必須儲存或放棄目前狀態後才可進行！" and 1, else 0.
int MustSaveFirst(int unsavedChanges);
// The partition list's consistency flag; when 0 the info box
// "分區狀態錯誤拒絕儲存！".
int CheckPartState(int consistent);
void MsgCancelled();
void MsgUserBreak();
// One error box per set bit of a partition-table read's flags: 01h message
// 12, 02h 5, 04h 13, 08h 19, 10h 6, 20h 24.
void ReportReadFlags(uint16_t flags);

}  // extern "C"

}  // namespace kv
