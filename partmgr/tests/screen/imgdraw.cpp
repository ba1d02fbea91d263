// IMGDRAW.EXE: the test kernel image inside a DOS program. The image lies in
// its own code segment, its data at DS:0271h; this main segment reaches it
// through gates. Draws the test kernel's screen, then a text whose glyphs
// are in the program's own table, and leaves mode 12h on for the test.
//
// With "/BENCH" it then redraws the whole console and a screen of Big5
// pairs twice: first from this segment, each byte a call through the gates,
// then with the test kernel's BenchRomCells and BenchBig5Pairs, which draw
// the same screens from inside the image's segment as the widgets do, and
// a screen of pairs whose glyphs are in the program's table. It pauses at
// the debug exit port (F4h) with 1 to 6 between the phases, so that the
// bench can count what each costs.
#include <rt/io.h>

#include "kv/console.h"
#include "kv/image.h"

using namespace kv;

extern "C" {
void DrawTestScreen();
void BenchRomCells();
void BenchBig5Pairs();
void BenchBig5Text(const char* pairs);
}

namespace {

bool has_bench(const char* tail) {
  for (; *tail; ++tail)
    if (tail[0] == '/' && (tail[1] | 0x20) == 'b') return true;
  return false;
}

void pause(uint8_t mark) { rt::outb(0xF4, mark); }

// Big5 pairs of the test kernel's texts, cycled so that the glyph cache
// misses as often as real text makes it.
const char kPairs[] = "開機管理程式測試中文區時間";

// The characters of the partition manager's screens that the test kernel's
// texts lack, once each: their glyphs make the program's table here about
// as large as the partition manager's own, searched after a miss in the
// kernel's table.
const char kProgramPairs[] =
    "使用上下鍵移動光棒選擇及硬盤分工具版本專家暫主畫面軟磁數部尚未完成的功能編輯單進階設定重製回存檔訊息列到結束"
    "確要您可以執行返點陣字型取自由授權說明見表有異請記得新偵不備繼續是一套體語法參相當於份或求助詳細看案被讀無更"
    "歡迎複散佈為按任意此已在覆蓋它嗎輸入名稱若線性扇欄位資料柱頭等將警告錯誤注作會立刻交談否憶足沒活激建失敗何儲"
    "效啟創擴充經內容發現切除其餘超過個空安裝兩次同總和值正寫服務件長度這引導業系統與域生疊損壞者遺找符合邏必須放棄"
    "目前狀態後才拒絕消斷";

}  // namespace

extern "C" int dos_main(char* tail) {
  KernelStateInit();
  DrawTestScreen();
  ScrSetAttr(0x0A);
  ScrPutStrXY(1, 20, "磁碟");
  ScrSetAttr(0x07);
  ScrGotoXY(0, 24);
  if (has_bench(tail)) {
    pause(1);
    ScrGotoXY(0, 0);
    for (uint16_t i = 0; i < kCols * kRows; ++i) {
      ScrSetAttr(uint8_t(0x10 + (i & 0x0F)));
      ScrPutCh(uint8_t(0x21 + i % 94));
    }
    pause(2);
    ScrSetAttr(0x1F);
    ScrGotoXY(0, 0);
    const uint16_t n = sizeof kPairs - 1;
    for (uint16_t i = 0; i < kCols * kRows / 2; ++i) {
      uint16_t at = uint16_t((i * 2) % n);
      ScrPutCh(uint8_t(kPairs[at]));
      ScrPutCh(uint8_t(kPairs[at + 1]));
    }
    pause(3);
    BenchRomCells();
    pause(4);
    BenchBig5Pairs();
    pause(5);
    BenchBig5Text(kProgramPairs);
    pause(6);
  }
  return 0;
}
