// The boot-object menu and its screens: the search with its report, the
// removal of leftover signatures, the logical-chain reload, and the offer to
// load an old chain where a new extended partition begins.
#include <stdarg.h>

#include <rt/print.h>

#include "editor_internal.h"
#include "kv/codetext.h"
#include "kv/conio.h"
#include "kv/disk.h"
#include "kv/dosfile.h"
#include "kv/editor.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/region.h"
#include "kv/scan.h"

namespace kv {

namespace {

constexpr int REPORT_NAME = 42;
// A find on row 21 makes the next row 22, so the listing scrolls up one line and row 21 is used
// again.
constexpr int FIRST_ROW = 6, LAST_ROW = 21;

const char kSearching[] = "正在搜尋疑似分區的扇區，按 [Esc]:停止，[Enter]:暫停．．．";
const char kColumns[] = "磁柱位置   磁頭    種類%16s";
const char kMoreInfo[] = "其它資訊";

// The found sector's description after its cylinder and head, on screen
// (the kind in attribute 1Bh) and into the report.
void DescribeObject(int kind, uint32_t cylinder, rt::File* report) {
  // The OEM name is taken from PartScratch, so this must run while that buffer still holds the
  // sector just classified.
  char oem[9];
  const char* lead;
  const char* what;
  bool table = kind == OBJECT_TABLE;
  if (table) {
    lead = KV_TEXT("分區表   => [ ");
    what = cylinder == 0 ? KV_TEXT("主要") : KV_TEXT("邏輯");
  } else {
    lead = KV_TEXT("引導扇區 => [ ");
    OemNameText(PartScratch, oem);
    what = oem;
  }
  c_printf("%s", lead);
  if (table) c_textattr(0x1B);
  c_printf("%s", what);
  c_textattr(0x1F);
  c_printf(" ]");
  if (report) ReportPrintf(report, "%s%s ]\n", lead, what);
}

}  // namespace

void ReportPrintf(rt::File* f, const char* format, ...) {
  char line[kPrintLine + 1];
  va_list ap;
  va_start(ap, format);
  int n = rt::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  // The count is clamped to the buffer's text, so a longer line is cut instead of the write
  // running past the array.
  if (n > int(kPrintLine)) n = kPrintLine;
  if (n > 0) d_fwrite(line, 1, size_t(n), f);
}

void CloseReport(rt::File* f) {
  if (f && d_fclose(f) != 0) ErrorMsg(8);
}

rt::File* AskReportFile(bool* cancelled) {
  *cancelled = false;
  if (!AskYesNo(MSG_QUESTION, KV_TEXT("是 否 將 結 果 存 檔 ？"))) return nullptr;
  static char name[REPORT_NAME + 2];
  // The buffer is static, so a name left by an earlier call is emptied before the input starts.
  name[0] = 0;
  *cancelled = true;
  // The flag is already set here, so each failure below returns with it; only a successful open
  // clears it again.
  if (!InputFileName(name, REPORT_NAME) || !CanWriteFile(name)) {
    MsgCancelled();
    return nullptr;
  }
  rt::File* f = d_fopen(name, "w");
  if (!f) {
    ErrorMsg(8);
    return nullptr;
  }
  *cancelled = false;
  return f;
}

void ScanBootObjects(PartList* list) {
  const DiskObject* d = WorkDisk();
  if (!DiskIsValid(d)) return;
  rt::File* report = nullptr;
  if (!list) {
    bool cancelled;
    report = AskReportFile(&cancelled);
    if (cancelled) return;
  }
  // The quick search stops at head 2, or at the last head of a smaller disk: lastHead 15 gives
  // heads 0-2, lastHead 1 gives 0-1.
  uint32_t lastHead = d->lastHead < 2 ? d->lastHead : 2;
  if (AskYesNo(MSG_QUESTION, KV_TEXT("是 否 搜 尋 磁 柱 的 每 一 個 面 ？"))) lastHead = d->lastHead;

  RedrawPartScreen(1);
  c_textattr(0x1F);
  c_printfxy(7, 4, kColumns, kMoreInfo);
  c_gotoxy(3, 5);
  c_putsn("-", 50);
  if (report) {
    // Last cylinder and head count from 0, hence the + 1; BIOS drive 80h prints as 1.
    ReportPrintf(report, "\nnHD(%d),  CHS(%lu, %lu, %lu),  Work_H.D(%d)\n\n", HardDiskCount(),
                 (unsigned long)(d->lastCylinder + 1), (unsigned long)(d->lastHead + 1),
                 (unsigned long)d->sectorsPerTrack, d->biosDrive - 0x7F);
    ReportPrintf(report, kColumns, kMoreInfo);
    ReportPrintf(report, "\n%.50s\n", "--------------------------------------------------");
  }
  StatusMsg("%s", kSearching);

  int row = FIRST_ROW;
  bool stopped = false;
  for (uint32_t c = 0; c <= d->lastCylinder && !stopped; ++c) {
    for (uint32_t h = 0; h <= lastHead; ++h) {
      c_textattr(0x1F);
      // The position is drawn before the read and the row advances only on a find, so the next
      // track overwrites it otherwise.
      c_printfxy(9, int16_t(row), "%4ld --- %3ld --- ", (long)c, (long)h);
      if (KeyReady()) {
        int key = GetKey();
        if (key == KEY_ESC) {
          MsgUserBreak();
          stopped = true;
          // This break leaves only the head loop; the stopped flag ends the cylinder loop.
          break;
        }
        if (key == KEY_ENTER) {
          // A seek to where the stream stands writes out what it holds, so
          // that the report so far is in the file while the search waits.
          if (report) d_fseek(report, 0, rt::kSeekCur);
          StatusMsg(KV_TEXT("暫 停！ 按 任 意 鍵 繼 續．．．"));
          GetKey();
          StatusMsg("%s", kSearching);
        }
      }
      // A track whose first sector can't be read is passed over without a message.
      if (WorkReadChs(h, c, 1, 1, PartScratch)) continue;
      int kind = ClassifyBootObject(PartScratch, c, h);
      if (kind == OBJECT_NONE) continue;
      // Protected sectors are skipped before anything is listed, so the removal shows only what it
      // tries to clear.
      if (list && RemovalProtects(list, c, h)) continue;
      if (report) ReportPrintf(report, "%4ld --- %3ld --- ", (long)c, (long)h);
      DescribeObject(kind, c, report);
      if (list) {
        // Only the two signature bytes change and the rest goes back as read; a later search then
        // classifies the sector as OBJECT_NONE.
        PartScratch[0x1FE] = PartScratch[0x1FF] = 0;
        bool ok = WorkWriteChs(h, c, 1, 1, PartScratch) == 0;
        c_printfxy(53, int16_t(row), ok ? KV_TEXT("︿已刪除︿") : KV_TEXT("︿刪除失敗︿"));
      }
      if (++row > LAST_ROW) {
        c_textattr(0x1F);
        c_scrollup(2, FIRST_ROW - 1, 75, LAST_ROW - 1, 1);
        row = LAST_ROW;
      }
    }
  }
  if (report) {
    ReportPrintf(report, "\n%s\n", stopped ? KV_TEXT("* 使用者中斷 *") : KV_TEXT("搜 尋 完 畢 ！"));
    CloseReport(report);
  }
  c_textattr(0x1F);
  // Blanks the last position drawn: its text is 17 columns wide, the last of them already a space.
  c_printfxy(9, int16_t(row), "%16c", ' ');
  if (!stopped) {
    StatusMsg(KV_TEXT("搜 尋 完 畢 ！"));
    GetKey();
  }
  StatusMsg(nullptr);
}

uint16_t ReloadLogicals(PartList* list) {
  // Without this test a disk with no extended partition would get message 29, as its count of
  // logical drives is zero too.
  if (PartState.extStart == NO_EXTENDED) return 0;
  uint16_t flags = ReloadChain(list);
  if (!LogicalCount(list)) ErrorMsg(29);
  if (flags) ReportReadFlags(flags);
  return flags;
}

int AskLoadLeftoverChain(const PartEntry* extended) {
  // The read comes first because the test looks at PartScratch; a failed read counts as no chain
  // and asks nothing.
  if (WorkReadLba(PartStartLba(extended), 1, PartScratch) || !IsEbrLikeSector(PartScratch)) return 0;
  return AskYesNo(MSG_QUESTION, KV_TEXT("發 現 殘 存 的 邏 輯 分 區 表，\n是 否 嘗 試 載 入？"));
}

void BootObjectMenu(PartList* list) {
  if (!OpenMenuWindow(23, 10, 54, 14)) return;
  MenuAddItem(25, 11, "1.   搜  尋  激  活  物  件", 1);
  MenuAddItem(25, 12, "2.   清  除  殘  餘  物  件", 1);
  MenuAddItem(25, 13, "3.   重  載  邏  輯  分  區", 1);
  int item = MenuRun(1);
  PopRect(23, 10, 54, 14);
  switch (item) {
    case 1:
      ScanBootObjects(nullptr);
      break;
    case 2:
      // RemovalProtects judges by the list in memory, so a partition deleted there but not yet on
      // disk would pass for free space and lose its signatures.
      if (MustSaveFirst(PartState.unsaved)) break;
      if (!AskYesNo(MSG_NOTICE, KV_TEXT("確 定 要 移 除 殘 餘 開 機 物 件？"))) {
        MsgCancelled();
        break;
      }
      ScanBootObjects(list);
      break;
    case 3:
      // ReloadLogicals would return silently here, so the menu tells the user before asking
      // anything.
      if (PartState.extStart == NO_EXTENDED) {
        ErrorMsg(11);
        break;
      }
      if (!AskYesNo(MSG_QUESTION, KV_TEXT("確 定 要 重 新 載 入 邏 輯 分 區？"))) {
        MsgCancelled();
        break;
      }
      ReloadLogicals(list);
      break;
  }
}

}  // namespace kv
