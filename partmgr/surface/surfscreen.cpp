// The surface-test menu, the test's screen with its block map and bad-track
// list, its report, and the safe-area window.
#include "editor_internal.h"
#include "kv/codetext.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/editor.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/partlist.h"
#include "kv/region.h"
#include "kv/scan.h"
#include "kv/surface.h"

namespace kv {

namespace {

// Runs the surface test on screen: it verifies a range of cylinders track by track, and a failure
// goes to the block map, the scrolling list and the optional report. Cylinder results also feed
// the caller's safe-area table, which is sorted by start once the range is done and then printed
// or shown in a window. The menu starts a whole-disk test or shows the table that the last one
// left. Drawing relies on the text attribute being back at 0x1F after a glyph.
constexpr int LIST_X = 65, LIST_FIRST = 6, LIST_LAST = 17;
const char kNoBadTracks[] = "沒 有 發 現 損 壞 磁 軌 ！";
const char kAreaColumns[] = "%-4s%8s%8s%17s";
// With a two-letter unit a row takes 4 + 8 + 8 + 14 + 1 + 2 + 1 = 38 characters, the width of
// kRule38.
const char kAreaRow[] = "%2d. %8lu%8lu%14s %s ";
const char kRule38[] = "--------------------------------------";

int g_menuItem = 1;

enum BlockLook { UNTESTED, TESTED, BAD, UNDER_TEST };

// A block glyph at a 1-based cell.
void Glyph(int x, int y, BlockLook look) {
  // Both tables are indexed by BlockLook, so their order must follow the enum.
  static const uint8_t kAttr[] = {0x15, 0x1F, 0x1C, 0x1F};
  static const char* const kGlyph[] = {"■", "■", "Ｂ", "Ｃ"};
  c_textattr(kAttr[look]);
  c_printfxy(int16_t(x), int16_t(y), "%s", kGlyph[look]);
  c_textattr(0x1F);
}

void DrawBlock(uint32_t b, BlockLook look) { Glyph(BlockX(b), BlockY(b), look); }

void Legend(int x, int y, BlockLook look, const char* text) {
  Glyph(x, y, look);
  c_printf(" %s", text);
}

// One safe area's row: number, start, end, size and unit.
void AreaText(const SafeArea& s, int number, char* out, size_t n) {
  uint64_t h;
  int unit;
  ScaleSize(uint64_t(s.count) * WorkDisk()->sectorsPerCylinder, &h, &unit);
  char size[24];
  // The scaled size is in hundredths of the unit: 591 prints as 5.91.
  Fmt(size, sizeof size, "%lu.%02lu", (unsigned long)(h / 100), (unsigned long)(h % 100));
  Fmt(out, n, kAreaRow, number, (unsigned long)s.start, (unsigned long)(s.start + s.count - 1), size,
      SizeUnits[unit]);
}

void ReportSafeAreas(rt::File* report, const SafeAreaTable* t) {
  ReportPrintf(report, "\n\n%s\n", KV_TEXT("------------- 安全區域表 -------------"));
  ReportPrintf(report, kAreaColumns, KV_TEXT("編號"), KV_TEXT("啟始"), KV_TEXT("結束"), KV_TEXT("安全區域容量"));
  ReportPrintf(report, "\n%s", kRule38);
  for (int i = 0; i < SafeAreaCount(t); ++i) {
    char row[80];
    AreaText(t->a[i], i + 1, row, sizeof row);
    ReportPrintf(report, "\n%s", row);
  }
}

}  // namespace

void ShowSafeAreas(const SafeAreaTable* t) {
  if (!OpenMenuWindow(20, 5, 61, 18)) return;
  c_textattr(0x4F);
  c_printfxy(22, 6, kAreaColumns, KV_TEXT("編號"), KV_TEXT("啟始"), KV_TEXT("結束"), KV_TEXT("安全區域容量"));
  c_printfxy(22, 7, "%s", kRule38);
  c_textattr(0x1F);
  for (int i = 0; i < SafeAreaCount(t); ++i) {
    char* text = AllocSpace();
    AreaText(t->a[i], i + 1, text, M_ITEM_SIZE - 1);
    // Ten areas take rows 8 to 17, just above the window's last row.
    MenuAddItem(22, 8 + i, text, 1);
  }
  MenuRun(1);
  PopRect(20, 5, 61, 18);
}

// The table may be null, and then no safe areas are gathered. Both ends of the range are included.
void SurfaceTest(uint32_t first, uint32_t last, SafeAreaTable* table) {
  DiskObject* d = WorkDisk();
  if (!DiskIsValid(d) || last < first || last > d->lastCylinder) return;
  if (!AskYesNo(MSG_QUESTION, KV_TEXT("確 定 要 進 行 檢 驗 ？"))) return;
  bool cancelled;
  rt::File* report = AskReportFile(&cancelled);
  if (cancelled) return;
  if (report) ReportPrintf(report, "%s\n================\n", KV_TEXT("損壞磁柱  盤面"));
  SafeRun run{false, 0};
  // Cleared after both prompts, so declining or cancelling keeps the areas of the earlier test.
  if (table) ClearSafeAreas(table);

  RedrawPartScreen(1);
  c_textattr(0x1F);
  ScrClearRect(2, 1, 54, 1);
  c_printfxy(3, 2, KV_TEXT("檢查範圍：  第 %lu 磁柱 ～ 第 %lu 磁柱"), (unsigned long)first, (unsigned long)last);
  static const int16_t kListRule[] = {5, 0};
  ScrBox(64, 3, 79, 18, kListRule);
  c_printfxy(65, 4, KV_TEXT("損壞磁柱  盤面"));

  uint32_t heads = d->lastHead + 1;
  // Widened before the multiplication so that the product is not cut to 32 bits. Cylinders 10 to
  // 18 with 16 heads give 9 * 16 = 144 tracks.
  uint64_t tracks = uint64_t(last - first + 1) * heads;
  BlockLayout layout = LayoutBlocks(tracks);
  for (uint32_t b = 0; b < layout.blocks; ++b) DrawBlock(b, UNTESTED);
  Legend(4, 20, UNTESTED, KV_TEXT("未測試區塊"));
  Legend(4, 21, BAD, KV_TEXT("損壞之區塊"));
  Legend(30, 20, TESTED, KV_TEXT("已測試區塊"));
  Legend(30, 21, UNDER_TEST, KV_TEXT("測試中區塊"));
  c_printfxy(55, 20, KV_TEXT("損壞磁軌數： 0"));
  c_gotoxy(3, 19);
  c_putsn("-", 51);
  c_textattr(0x1E);
  c_printf(KV_TEXT(" 區塊 = %lu 磁區"), (unsigned long)(layout.tracksPerBlock * d->sectorsPerTrack));
  c_textattr(0x1F);
  StatusMsg(KV_TEXT("按 [Esc] 停 止 測 試"));
  WorkReset();

  uint64_t t = 0;
  uint32_t bad = 0;
  int listRow = LIST_FIRST;
  bool blockBad = false;
  DrawBlock(0, UNDER_TEST);
  // The exit is at the bottom, so c is never stepped past last and cannot wrap round to 0.
  for (uint32_t c = first;; ++c) {
    c_printfxy(55, 21, "Cyl: %lu / %lu", (unsigned long)c, (unsigned long)last);
    bool cylinderBad = false;
    for (uint32_t h = 0; h < heads; ++h, ++t) {
      // One call verifies a whole track, from sector 1; nonzero means failure, and the disk is
      // reset before the next track.
      if (WorkVerifyChs(h, c, 1, d->sectorsPerTrack, PartScratch)) {
        WorkReset();
        ++bad;
        if (listRow > LIST_LAST) {
          // The scroll corners are one less than the print positions. Columns 65 to 78 hold the 14
          // characters of a row, and the thirteenth bad track pushes the first one off the twelve
          // rows.
          c_scrollup(LIST_X - 1, LIST_FIRST - 1, LIST_X + 12, LIST_LAST - 1, 1);
          listRow = LIST_LAST;
        }
        c_printfxy(LIST_X, int16_t(listRow++), "%7lu%7lu", (unsigned long)c, (unsigned long)h);
        c_printfxy(68, 20, " %lu", (unsigned long)bad);
        if (report) ReportPrintf(report, "%7lu%7lu\n", (unsigned long)c, (unsigned long)h);
        blockBad = cylinderBad = true;
      }
      uint32_t b = BlockOfTrack(layout, t);
      // After the last track, next becomes layout.blocks, which no track maps to, so the final
      // block is closed as well.
      uint32_t next = t + 1 < tracks ? BlockOfTrack(layout, t + 1) : layout.blocks;
      if (next != b) {
        DrawBlock(b, blockBad ? BAD : TESTED);
        blockBad = false;
        if (next < layout.blocks) DrawBlock(next, UNDER_TEST);
      }
      // KeyReady comes first so that GetKey is not called without a key waiting. Keys other than
      // Esc are read and dropped.
      if (KeyReady() && GetKey() == KEY_ESC) {
        // A stopped test leaves an empty table, not the areas of a partly tested disk.
        if (table) ClearSafeAreas(table);
        CloseReport(report);
        MsgUserBreak();
        StatusMsg(nullptr);
        return;
      }
    }
    // One bad head spoils the whole cylinder; the last cylinder closes a run still open.
    if (table) SafeRunStep(&run, table, c, cylinderBad, c == last);
    if (c == last) break;
  }

  StatusMsg(nullptr);
  bool areas = table && SafeAreaCount(table) > 0;
  if (table) SortSafeAreasByStart(table);
  if (bad) {
    WarnBox(KV_TEXT("發 現 損 壞 磁 軌 ！"));
    if (report && areas) ReportSafeAreas(report, table);
    // The report is closed before the safe-area window waits for the user.
    CloseReport(report);
    if (areas) ShowSafeAreas(table);
  } else {
    if (report) ReportPrintf(report, "%s\n", kNoBadTracks);
    CloseReport(report);
    InfoBox(kNoBadTracks);
  }
}

void SurfaceTestMenu(SafeAreaTable* table) {
  if (!OpenMenuWindow(23, 7, 54, 10)) return;
  MenuAddItem(25, 8, "1.   檢  驗  所　有  磁  軌", 1);
  // Areas fill the table from the front, so a zero first count means it is empty.
  MenuAddItem(25, 9, "2.   顯　示  安  全  分  區", table->a[0].count != 0);
  int item = MenuRun(g_menuItem);
  PopRect(23, 7, 54, 10);
  // Leaving without a choice keeps the remembered item for the next opening.
  if (item <= 0) return;
  g_menuItem = item;
  if (item == 1) {
    EnableHotkey(KEY_F5, 0);
    SurfaceTest(0, WorkDisk()->lastCylinder, table);
    // Reached after a refused or stopped test too, since SurfaceTest simply returns in those
    // cases.
    EnableHotkey(KEY_F5, 1);
  } else if (SafeAreaCount(table)) {
    ShowSafeAreas(table);
  } else {
    InfoBox(KV_TEXT("請先執行檢驗所有磁軌程序。"));
  }
}

}  // namespace kv
