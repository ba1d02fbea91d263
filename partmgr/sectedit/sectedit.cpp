// The sector editor's screens: the sector menu, the editor's loop with its
// hex view, the hex editor, fill, and the save and restore dialogs.
#include <rt/print.h>

#include "kv/codetext.h"
#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/dosfile.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/region.h"
#include "kv/sectedit.h"

namespace kv {

namespace {

constexpr int KEY_F3 = 0x3D00;
// Remembers the choice last made in SectorMenu, so that the menu opens on it the next time.
int g_menuItem = 1;

// Totals above 32 bits are capped at sector FFFFFFFFh, because the editor keeps its sector numbers
// in 32 bits. A disk of 1,008 sectors gives 1007.
uint32_t LastSector(const DiskObject* d) {
  return d->totalSectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d->totalSectors - 1);
}

// Control codes and FFh become a dot; everything from 7Fh to FEh goes out unchanged.
uint8_t Shown(uint8_t c) { return c >= 0x20 && c <= 0xFE ? c : '.'; }

void ClearBody() { ScrClearRect(1, 3, 78, 20); }

// ---- hex view ----

void DrawHexByte(const uint8_t* b, int i, uint8_t attr) {
  c_textattr(attr);
  // i counts from the start of the sector, and i % 256 folds the second half onto the same 16
  // rows. Byte 300 lands in column 13 + 3 * 12 = 49, row 4 + 44 / 16 = 6.
  c_printfxy(13 + 3 * (i % 16), 4 + (i % 256) / 16, "%02X", b[i]);
}

void DrawCharByte(const uint8_t* b, int i, uint8_t attr) {
  c_textattr(attr);
  c_gotoxy(62 + i % 16, 4 + (i % 256) / 16);
  c_putch(Shown(b[i]));
}

// The separators fall in cells the bytes leave free: byte 7 ends in column 35 and byte 8 starts in
// 37, byte 15 ends in 59 and the characters start in 62.
void DrawRowOffsets(int first) {
  c_textattr(0x1F);
  for (int r = 0; r < 16; ++r) {
    int off = first + 16 * r;
    c_printfxy(3, 4 + r, "%03X(%03d):", off, off);
    c_printfxy(36, 4 + r, "-");
    c_printfxy(60, 4 + r, " |");
  }
}

// One half of the sector; bytes that differ from unedited (when given) in 5Fh.
void DrawEditHalf(int half, const uint8_t* unedited, const uint8_t* b) {
  DrawRowOffsets(half * 256);
  for (int i = half * 256; i < half * 256 + 256; ++i) {
    uint8_t attr = unedited && unedited[i] != b[i] ? 0x5F : 0x1F;
    DrawHexByte(b, i, attr);
    DrawCharByte(b, i, attr);
  }
  c_textattr(0x1F);
}

// The hex view ends at row 19, so the address and the command keys go below it and the message
// line is free for the moving keys. The FAT views reach down to row 21, so there the address
// itself takes the message line.
void DrawStatus(uint32_t lba, int view) {
  const DiskObject* d = WorkDisk();
  uint32_t c, h, s;
  LbaToUncappedChs(lba, &c, &h, &s, d);
  if (view == VIEW_HEX) {
    c_textattr(0x1E);
    c_printfxy(3, 20, KV_TEXT("磁軌:%04lu  磁頭:%03lu  扇區:%02lu,  線性扇區:(%08lXh) %-10lu"), (unsigned long)c,
               (unsigned long)h, (unsigned long)s, (unsigned long)lba, (unsigned long)lba);
    c_textattr(0x3E);
    c_printfxy(3, 21, "%-76s", KV_TEXT("[E]:編輯， [F]:填滿， [S]:存檔， [R]:由檔案回存目前扇區， [H/B/D]:切換顯示"));
    c_textattr(0x1F);
    StatusMsg(KV_TEXT("[\x18][\x19]:扇區  [←][→]:磁頭  [PgUp][PgDn]:磁柱  [F3]:重定扇區"));
  } else {
    StatusMsg(KV_TEXT("磁軌:%04lu  磁頭:%03lu  扇區:%02lu,  線性扇區:(%08lXh) %-10lu"), (unsigned long)c, (unsigned long)h,
              (unsigned long)s, (unsigned long)lba, (unsigned long)lba);
  }
}

void DrawSectorView(uint32_t lba, const uint8_t* data, int half, int view) {
  ClearBody();
  if (view == VIEW_BOOT) ShowBootFields(data);
  else if (view == VIEW_DIRECTORY) DirectoryView(data);
  else DrawEditHalf(half, nullptr, data);
  DrawStatus(lba, view);
}

// ---- hex editor ----

int HexDigit(int key) {
  if (key >= '0' && key <= '9') return key - '0';
  if (key >= 'a' && key <= 'f') return key - 'a' + 10;
  if (key >= 'A' && key <= 'F') return key - 'A' + 10;
  // EditHexByte takes this as the sign that the key ends the field.
  return -1;
}

// Edits byte i as two hex digits; returns the key that ended the field
// (Tab for a byte completed).
int EditHexByte(uint8_t* b, int i) {
  int x = 13 + 3 * (i % 16), y = 4 + (i % 256) / 16;
  for (int nibble = 0;;) {
    c_gotoxy(x + nibble, y);
    int key = GetKey();
    int d = HexDigit(key);
    // A moving key may also come after the first digit; the half-typed byte then keeps its new
    // high digit.
    if (d < 0) return key;
    // The first digit replaces the high nibble, the second the low one: 3Ah becomes 7Ah after 7
    // and 7Ch after C.
    b[i] = uint8_t(nibble ? (b[i] & 0xF0) | d : (b[i] & 0x0F) | d << 4);
    // Marked as changed without a comparison; the next DrawEditHalf shows a byte typed back to its
    // old value as unchanged again.
    DrawHexByte(b, i, 0x5F);
    DrawCharByte(b, i, 0x5F);
    if (++nibble == 2) return KEY_TAB;
  }
}

// One key replaces the whole byte. Keys outside 20h-FFh go back to the caller as commands, so
// values below 20h can only be entered in the hex column.
int EditCharByte(uint8_t* b, int i) {
  c_gotoxy(62 + i % 16, 4 + (i % 256) / 16);
  int key = GetKey();
  if (key < 0x20 || key > 0xFF) return key;
  b[i] = uint8_t(key);
  DrawHexByte(b, i, 0x5F);
  DrawCharByte(b, i, 0x5F);
  return KEY_TAB;
}

// All typing goes into SectorEditCopy while data keeps the sector as read, which gives both the
// marks on screen and the test for changes at the end. The result is the half last shown, so the
// caller's view stays where the editing stopped.
int HexEdit(uint32_t lba, uint8_t* data, int half) {
  for (int i = 0; i < 512; ++i) SectorEditCopy[i] = data[i];
  c_textattr(0x3E);
  c_printfxy(3, 21, "%-76s", KV_TEXT("[\x18][\x19][←][→]:選擇，[s-Tab]/[Tab]:切換欄位，[F3]:切換編輯區，[ESC]:結束編輯"));
  c_textattr(0x1F);
  int i = half * 256, key = 0;
  bool chars = false, outside = false;
  DrawEditHalf(half, data, SectorEditCopy);
  for (;;) {
    key = chars ? EditCharByte(SectorEditCopy, i) : EditHexByte(SectorEditCopy, i);
    if (key == KEY_ESC || key == KEY_F2) break;
    int next = i;
    switch (key) {
      case KEY_F3: chars = !chars; break;
      // A completed byte comes back as Tab too, so typing and moving on share this step.
      case KEY_TAB: case KEY_ENTER: case KEY_RIGHT: next = i + 1; break;
      case KEY_SHIFT_TAB: case KEY_LEFT: next = i - 1; break;
      case KEY_UP: next = i - 16; break;
      case KEY_DOWN: next = i + 16; break;
      default: break;
    }
    // Completing byte 511 gives 512 and ends the editing; so does Up from the first row. i and
    // half are still those of the last valid byte.
    if (next < 0 || next > 511) {
      outside = true;
      break;
    }
    // Down from byte 250 gives 266, which is in the other half, so that half has to be drawn
    // before the cursor goes there.
    if (next / 256 != half) {
      half = next / 256;
      DrawEditHalf(half, data, SectorEditCopy);
      DrawStatus(lba, VIEW_HEX);
    }
    i = next;
  }
  // The contents decide, not the keys pressed: a byte changed and typed back asks no question.
  bool changed = false;
  for (int k = 0; k < 512; ++k) changed = changed || SectorEditCopy[k] != data[k];
  if (changed) {
    if (AskYesNo(MSG_NOTICE, KV_TEXT("是 否 要 儲 存 修 改 ？"))) {
      FatCacheReset();
      // The shown sector takes over the edit only after the write succeeded.
      if (WorkWriteLba(lba, 1, SectorEditCopy)) ErrorMsg(17);
      else for (int k = 0; k < 512; ++k) data[k] = SectorEditCopy[k];
    }
  } else if (outside) {
    InfoBox(KV_TEXT("超過扇區範圍，結束編輯 ！"));
  }
  return half;
}

// ---- the dialogs ----

// A number from low to high on the message line: false on Esc.
bool AskNumber(const char* prompt, uint32_t low, uint32_t high, uint32_t* out) {
  // The upper limit is passed for prompts that print it.
  StatusMsg(prompt, (unsigned long)high);
  uint32_t v = low;
  int key = InputLong(&v, low, high, 10, IN_ESC);
  StatusMsg(nullptr);
  if (key == KEY_ESC) return false;
  *out = v;
  return true;
}

// A count of 0 means up to the end of the disk, so there is no total to show.
void ShowProgress(uint32_t done, uint32_t count) {
  if (count) StatusMsg("%lu of %lu", (unsigned long)done, (unsigned long)count);
  else StatusMsg("%lu", (unsigned long)done);
}

// With an item size of 1 the result is a byte count, which lets SaveSectors see a short write.
uint32_t FileSink(void* ctx, const void* data, uint32_t size) {
  return uint32_t(d_fwrite(data, 1, size, static_cast<rt::File*>(ctx)));
}
uint32_t FileSource(void* ctx, void* data, uint32_t size) {
  return uint32_t(d_fread(data, 1, size, static_cast<rt::File*>(ctx)));
}

constexpr int SAVE = 0, RESTORE = 1;

// Sectors from lba to the file (save) or from the file at byte offset to
// the disk (restore): 0, -1 disk error, -2 file not opened, -3 file write
// short (the incomplete file is deleted).
int SectorsFile(uint32_t offset, uint32_t lba, uint32_t count, const char* name, int mode) {
  rt::File* f = d_fopen(name, mode == SAVE ? "wb" : "rb");
  if (!f) return -2;
  uint32_t last = LastSector(WorkDisk());
  int r;
  if (mode == SAVE) {
    r = SaveSectors(lba, count, last, FileSink, f, ShowProgress);
  } else {
    // A failed seek counts as a file error, and nothing is written to the disk then.
    r = offset && d_fseek(f, int32_t(offset), 0) ? -2 : 0;
    FatCacheReset();
    if (!r) r = RestoreSectors(lba, count, last, FileSource, f, ShowProgress);
  }
  d_fclose(f);
  StatusMsg(nullptr);
  // Only SaveSectors gives -3, so the source file of a restore is not deleted here. The file is
  // closed first.
  if (r == -3) d_unlink(name);
  return r;
}

void FileError(int r) { ErrorMsg(r == -1 ? 7 : 8); }

void FillDialog(uint32_t lba, uint32_t left) {
  StatusMsg(KV_TEXT("請 輸 入 16 進 位 碼： "));
  char text[3] = {};
  int key = InputLine(text, 2, IN_ESC | IN_DIGITS | IN_HEX);
  StatusMsg(nullptr);
  if (key == KEY_ESC || !text[0]) return;
  // A single digit is the whole value: "7" fills with 07h, "4F" with 4Fh.
  uint8_t byte = uint8_t(text[1] ? HexDigit(text[0]) << 4 | HexDigit(text[1]) : HexDigit(text[0]));
  uint32_t n;
  if (!AskNumber(KV_TEXT("覆 寫 幾 個 扇 區 數 ？ "), 1, left, &n)) return;
  if (!AskYesNo(MSG_NOTICE, KV_TEXT("確 定 從 目 前 扇 區 覆 寫 ？"))) {
    MsgCancelled();
    return;
  }
  FatCacheReset();
  if (FillSectors(WorkDisk(), lba, n, byte)) ErrorMsg(17);
}

void SaveDialog(uint32_t lba, uint32_t left) {
  char name[43] = {};
  if (!InputFileName(name, 42) || !CanWriteFile(name)) return;
  uint32_t n;
  if (!AskNumber(KV_TEXT("請 輸 入 欲 儲 存 的 扇 區 數 (1-%lu)： "), 1, left, &n)) return;
  int r = SectorsFile(0, lba, n, name, SAVE);
  if (r) FileError(r);
}

void RestoreDialog(uint32_t lba, uint32_t left) {
  char name[43] = {};
  if (!InputFileName(name, 42)) return;
  rt::Stat st;
  if (d_stat(name, &st)) {
    ErrorMsg(8);
    return;
  }
  // At least one whole sector is needed; with less, size - 512 below would wrap around.
  if (st.size < 512) {
    ErrorMsg(20);
    return;
  }
  uint32_t size = st.size;
  // Cuts the usable size to the room left on the disk: with 2 sectors left, a file of 1,536 bytes
  // counts as 1,024. The first test keeps left * 512 within 32 bits; a larger left exceeds any
  // 32-bit size, so no cut is needed.
  if (left <= 0xFFFFFFFFu / 512 && size > left * 512) size = left * 512;
  uint32_t offset, n;
  // An offset of at most size - 512 leaves one whole sector to write. With size 1,536 and offset
  // 512, up to 1,024 / 512 = 2 sectors can be asked for. Esc or a no at any of the questions
  // cancels before the disk is touched.
  if (!AskNumber(KV_TEXT("由 檔 案 第 幾 個 byte 開 始 回 存 (0-%lu)？ "), 0, size - 512, &offset) ||
      !AskYesNo(MSG_NOTICE, KV_TEXT("確 定 從 目 前 扇 區 覆 寫 ？")) ||
      !AskNumber(KV_TEXT("請 輸 入 回 存 的 扇 區 數 (0:全部, 1-%lu)： "), 0, (size - offset) / 512, &n)) {
    MsgCancelled();
    return;
  }
  // "All" stops where the usable part of the file ends.
  if (n == 0) n = (size - offset) / 512;
  int r = SectorsFile(offset, lba, n, name, RESTORE);
  if (r) FileError(r);
}

}  // namespace

// The disk is checked before the conversion, which depends on its geometry.
void SectorEditor(uint32_t cylinder, uint32_t head, uint32_t sector, int view) {
  DiskObject* d = WorkDisk();
  if (!DiskIsValid(d)) {
    ErrorMsg(3);
    return;
  }
  SectorEditorAt(ChsToLba(cylinder, head, sector, d), view);
}

// Each turn of the loop reads the sector again, so the view after a move, a fill or a restore
// comes from the disk and not from an older buffer.
void SectorEditorAt(uint32_t lba, int view) {
  DiskObject* d = WorkDisk();
  if (!DiskIsValid(d)) {
    ErrorMsg(3);
    return;
  }
  SectorBounds b{LastSector(d), d->sectorsPerTrack, d->sectorsPerCylinder};
  // With previous equal to lba, Backspace before the first move stays in place.
  SectorPlace p{lba, 0, lba};
  FatCacheReset();
  for (;;) {
    // The starting address and the one typed after F3 may lie past the end, so the limit is
    // applied here, before the read and before left is computed.
    if (p.lba > b.last) p.lba = b.last;
    if (WorkReadLba(p.lba, 1, SectorBuffer)) ErrorMsg(7);
    DrawSectorView(p.lba, SectorBuffer, p.half, view);
    int key = GetKey();
    if (key == KEY_ESC) break;
    if (MoveSectorPlace(key, view, &b, &p)) continue;
    // Counts the current sector too: at 998 with last 999 there are 2.
    uint32_t left = b.last - p.lba + 1;
    switch (key) {
      case KEY_F3: {
        uint32_t c, h, s, l;
        LbaToUncappedChs(p.lba, &c, &h, &s, d);
        l = p.lba;
        // This jump bypasses MoveSectorPlace, so Backspace needs previous set here.
        if (AskSectorAddress(&c, &h, &s, &l) != KEY_ESC) p.previous = p.lba, p.lba = l;
        break;
      }
      case 'h': case 'H': view = VIEW_HEX; break;
      case 'b': case 'B': view = VIEW_BOOT; break;
      case 'd': case 'D': view = VIEW_DIRECTORY; break;
      case 'e': case 'E':
        view = VIEW_HEX;
        DrawSectorView(p.lba, SectorBuffer, p.half, view);
        // Comes after the drawing, which puts its own text on the message line.
        StatusMsg(KV_TEXT("當 超 過 扇 區 範 圍 時 將 會 結 束 編 輯 。"));
        p.half = uint8_t(HexEdit(p.lba, SectorBuffer, p.half));
        break;
      case 'f': case 'F': FillDialog(p.lba, left); break;
      case 's': case 'S': SaveDialog(p.lba, left); break;
      case 'r': case 'R': RestoreDialog(p.lba, left); break;
      default: break;
    }
  }
  StatusMsg(nullptr);
  FatCacheReset();
}

void SectorMenu() {
  DiskObject* d = WorkDisk();
  if (!PushRect(23, 4, 47, 7)) return;
  DrawWindow(23, 4, 47, 7, nullptr);
  MenuEnd();
  MenuClearFlags(MENU_WRAP | MENU_STAY);
  MenuSetFlags(MENU_NOCASE | MENU_HOTKEY | MENU_ALWAYS);
  MenuSetColors(0x4F, 0x1E);
  char* first = AllocSpace();
  char* second = AllocSpace();
  MenuAddItem(25, 5, KV_TEXT_TO(first, M_ITEM_SIZE, "1.  顯 示 主 分 區 表"), 1);
  MenuAddItem(25, 6, KV_TEXT_TO(second, M_ITEM_SIZE, "2.  顯 示 實 體 扇 區"), 1);
  int item = MenuRun(g_menuItem);
  // The menu's window is taken down before the choice is acted on, so every later return leaves
  // the region stack as it was found.
  PopRect(23, 4, 47, 7);
  if (item <= 0) return;
  g_menuItem = item;
  if (item == 1) {
    // Sectors count from 1 within a track, so 0, 0, 1 is the first sector of the disk, the one
    // with the partition table.
    SectorEditor(0, 0, 1, VIEW_HEX);
    return;
  }
  uint32_t c = 0, h = 0, s = 1, l = 0;
  for (;;) {
    if (AskSectorAddress(&c, &h, &s, &l) == KEY_ESC) return;
    // An address past the end of the disk brings the question back; only Esc leaves without the
    // editor.
    if (l < d->totalSectors) break;
  }
  SectorEditor(c, h, s, VIEW_HEX);
}

}  // namespace kv
