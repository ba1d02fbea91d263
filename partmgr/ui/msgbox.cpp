// The modal message boxes and the numbered messages.
#include "ui_internal.h"

#include <stdint.h>

#include "kv/bios.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/input.h"
#include "kv/region.h"

namespace kv {

namespace {

constexpr int kBoxX1 = 21, kBoxY1 = 9, kBoxX2 = 62, kBoxY2 = 16;
constexpr int kTextX = 24, kTextWidth = 36;

struct Kind {
  const char* title;
  bool beep;
};
const Kind kKinds[] = {
    {"警  告", true},
    {"訊  息", false},
    {"錯  誤", true},
    {"注 意！ 此 動 作 會 立 刻 執 行", true},
    {"交  談", false},
    {"Found Bug", true},
};
constexpr int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

const char kDefaultFooter[] = "[ 按 任 意 鍵 繼 續 ]";
const char kYesNoFooter[] = "[Y]是   [N]否";

// The box area saved when the region stack cannot take it: one box deep.
uint16_t g_reserve[(kBoxX2 - kBoxX1 + 1) * (kBoxY2 - kBoxY1 + 1)];
bool g_reserveBusy;

bool IsLead(uint8_t c) { return c >= 0xA1 && c <= 0xFE; }

// s centred in the 36 text columns of row y, cut to them.
void PutInBox(int y, const char* s, int n) {
  int fit = Big5Fit(s, n, kTextWidth);
  c_gotoxy(kTextX + (kTextWidth - fit) / 2, y);
  c_printf("%.*s", fit, s);
}

int KindBox(int kind, const char* text, const char* footer) {
  if (kind < 0 || kind >= kKindCount) kind = 1;
  return MsgBox(kKinds[kind].title, text, footer, kKinds[kind].beep);
}

}  // namespace

int Big5Fit(const char* s, int n, int width) {
  int i = 0;
  while (i < n && i < width) {
    if (IsLead(uint8_t(s[i])) && i + 1 < n) {
      if (i + 2 > width) break;
      i += 2;
    } else {
      ++i;
    }
  }
  return i;
}

void MsgBoxReset() { g_reserveBusy = false; }

extern "C" {

const char* const MsgTable[MSG_COUNT] = {
    "記憶體不足！",
    "沒有設定活動分區可能無法激活！",
    "ＭＢＲ重建失敗！",
    "偵測不到任何儲存設備",
    "無效的參數！",
    "無效的硬盤分區表！",
    "分區表存取失敗！",
    "磁盤機存取失敗！",
    "無法開啟或創建此檔！",
    "擴充分區已經存在！",
    "檔案內容錯誤或版本不相容！",
    "擴充分區不存在！",
    "分區表內容發現錯誤，切除其餘分區！",
    "超過 99 個的分區將被切除！",
    "主分區已沒有空間可安裝！",
    "兩次輸入不相同！",
    "UNDO 檔總和值(Check SUM)不正確！",
    "硬盤寫入失敗！",
    "磁盤空間不足！",
    "磁盤服務工作失敗，可能是硬件錯誤！",
    "此檔案長度不足一個扇區！",
    "這個引導扇區不是 MS-DOS 作業系統！",
    "與下一個分區的區域發生重疊！",
    "系統扇區的區域內有損壞！",
    "分區發生重疊或資料不正確！",
    "空間不足無法安裝！",
    "系統磁區資料不正確或者遺失！",
    "不是 Korvane 啟動選單或版本不相容！",
    "找不到符合的資料！",
    "邏輯分區不存在！",
    "FAT 進入點錯誤！",
    "兩份 FAT 不是相同的！",
};

void DrawMsgBox(const char* title, const char* text, const char* footer) {
  static const int16_t kSeparator[] = {11, 0};
  c_textattr(0x3E);
  ClearBox(kBoxX1, kBoxY1, kBoxX2, kBoxY2);
  ScrBox(kBoxX1 + 1, kBoxY1, kBoxX2 - 1, kBoxY2, kSeparator);
  c_textattr(0xBC);
  ClearBox(kTextX, 10, kTextX + kTextWidth - 1, 10);
  if (title) PutInBox(10, title, TextLen(title));
  c_textattr(0x3F);
  // The first two lines of the text, each cut to the box's width.
  const char* line = text ? text : "";
  for (int row = 12; row <= 13 && line; ++row) {
    int n = 0;
    while (line[n] && line[n] != '\n') ++n;
    c_gotoxy(kTextX, row);
    c_printf("%-*.*s", kTextWidth, Big5Fit(line, n, kTextWidth), line);
    line = line[n] == '\n' ? line + n + 1 : nullptr;
  }
  c_textattr(0x5E);
  if (!footer) footer = kDefaultFooter;
  PutInBox(15, footer, TextLen(footer));
}

int MsgBox(const char* title, const char* text, const char* footer, int beep) {
  // The save is checked: a box that could not push its region neither pops
  // one (it would take someone else's) nor leaves its drawing behind when
  // the reserved slot can take the area instead.
  uint16_t* saved = PushRect(kBoxX1, kBoxY1, kBoxX2, kBoxY2);
  bool reserved = false;
  if (!saved && !g_reserveBusy) {
    g_reserveBusy = reserved = true;
    SaveRect(kBoxX1, kBoxY1, kBoxX2, kBoxY2, g_reserve);
  }
  DrawMsgBox(title, text, footer);
  FlushKeys();
  c_textattr(0x3F);
  if (beep) Beep();
  int key = GetKey();
  if (saved) {
    PopRect(kBoxX1, kBoxY1, kBoxX2, kBoxY2);
  } else if (reserved) {
    RestoreRect(kBoxX1, kBoxY1, kBoxX2, kBoxY2, g_reserve);
    g_reserveBusy = false;
  }
  c_textattr(0x1F);
  return key;
}

int WarnBox(const char* text, const char* footer) { return KindBox(MSG_WARNING, text, footer); }
int InfoBox(const char* text, const char* footer) { return KindBox(MSG_INFO, text, footer); }
int ErrorBox(const char* text, const char* footer) { return KindBox(MSG_ERROR, text, footer); }
int NoticeBox(const char* text, const char* footer) { return KindBox(MSG_NOTICE, text, footer); }
int TalkBox(const char* text, const char* footer) { return KindBox(MSG_QUESTION, text, footer); }

void FoundBugBox(const char* text) {
  KindBox(MSG_BUG, text, "[ Press any key to terminate ]");
  // DOS sees the Ctrl-C at its next console check and the program ends
  // through its break handler.
  PushKey(0x0003);
  GetKey();
}

int AskYesNo(int kind, const char* text) {
  for (;;) {
    int key = KindBox(kind, text, kYesNoFooter);
    if (key == 'Y' || key == 'y') return 1;
    if (key == 'N' || key == 'n') return 0;
  }
}

void ErrorMsg(int n) {
  if (n >= 0 && n < MSG_COUNT) ErrorBox(MsgTable[n]);
}

int MustSaveFirst(int unsavedChanges) {
  if (!unsavedChanges) return 0;
  InfoBox("您必須儲存或放棄目前狀態後才可進行！");
  return 1;
}

int CheckPartState(int consistent) {
  if (!consistent) InfoBox("分區狀態錯誤拒絕儲存！");
  return consistent;
}

void MsgCancelled() { InfoBox("取 消 執 行．．．"); }
void MsgUserBreak() { InfoBox("使 用 者 中 斷 ！"); }

void ReportReadFlags(uint16_t flags) {
  static const uint8_t kMessages[] = {12, 5, 13, 19, 6, 24};
  for (int i = 0; i < 6; ++i)
    if (flags & (1u << i)) ErrorMsg(kMessages[i]);
}

}  // extern "C"

}  // namespace kv
