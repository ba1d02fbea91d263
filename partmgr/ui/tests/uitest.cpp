// UITEST.EXE: runs the partition manager's widgets in mode 12h with keys
// from the keyboard, then goes back to text mode and prints what they
// returned and what the console's shadow screen showed, one "name=value"
// line each. The first word of the command tail names the script:
//   menu    a menu with a disabled item, run four times with other flags
//   form    a form with picture-checked fields and a password field
//   input   the number and line inputs, the yes/no question, the file name
//   sector  the sector-address form over the first hard disk
//   region  nested saves up to the limit and past it, a box on the full stack
//   hotkey  F5 as the hot key (its handler in another code segment) in a
//           menu and a message box, and a form whose field is validated there
//   box     a warning box over the background, left waiting for its key
//   bug     a full-screen save too many: the internal-error box ends the
//           program through Ctrl-C ("before" is printed first)
#include <stdarg.h>
#include <stdint.h>

#include <rt/cstring.h>
#include <rt/print.h>

#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/form.h"
#include "kv/input.h"
#include "kv/menu.h"
#include "kv/region.h"

using namespace kv;

extern "C" {
GlyphRef GlyphCache[2];
}

namespace {

char g_out[3072];
size_t g_len;

void Out(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = rt::vsnprintf(g_out + g_len, sizeof g_out - g_len, format, ap);
  va_end(ap);
  if (n > 0) g_len += size_t(n);
  if (g_len >= sizeof g_out) g_len = sizeof g_out - 1;
}

uint16_t Cell(int x, int y) { return ScrState.shadow[(y - 1) * kCols + (x - 1)]; }

// n characters of row y from column x, as the shadow screen holds them.
void OutCells(const char* name, int x, int y, int n) {
  Out("%s=", name);
  for (int i = 0; i < n; ++i) Out("%c", char(Cell(x + i, y) & 0xFF));
  Out("\n");
}

uint32_t ScreenSum() {
  uint32_t s = 0;
  for (int i = 0; i < kRows * kCols; ++i) s = s * 31 + ScrState.shadow[i];
  return s;
}

void Background() {
  c_textattr(0x17);
  for (int y = 1; y <= kRows; ++y) {
    c_gotoxy(1, y);
    for (int x = 1; x <= kCols; ++x) c_putch(uint8_t('a' + (x + y) % 26));
  }
  c_textattr(0x1F);
}

void MenuItems() {
  MenuAddItem(5, 3, " Add", 1);
  MenuAddItem(5, 4, " Backup", 1);
  MenuAddItem(5, 5, " Clear", 0);
  MenuAddItem(5, 6, " delete", 1);
  MenuAddItem(5, 7, " Exit", 1);
}

void MenuScript() {
  static const uint16_t kFlags[] = {0, 0x0F, MENU_HOTKEY | MENU_NOCASE, 0};
  MenuSetColors(0x1F, 0x2E);
  for (int run = 0; run < 4; ++run) {
    MenuClearFlags(0xFFFF);
    MenuSetFlags(kFlags[run]);
    MenuItems();
    int r = MenuRun(1);
    Out("run%d=%d last=%04X attrs=", run + 1, r, unsigned(MenuLastKey()));
    for (int y = 3; y <= 7; ++y) Out("%02X", Cell(5, y) >> 8);
    Out("\n");
  }
}

void FormScript() {
  static char num[5], hex[5], pic[5], pw[7];
  FormClear();
  FormSetColor1(0x70);
  FormSetColor2(0x1E);
  FormAddField(10, 3, "Num: ", 4, num, "@9");
  FormAddField(10, 5, "Hex: ", 4, hex, "@H");
  FormAddField(10, 7, "Pic: ", 4, pic, "FTLU");
  FormAddField(10, 9, "Pw:  ", 6, pw, "P");
  int r = FormRun(1);
  Out("result=%d last=%04X\n", r, unsigned(FormLastKey()));
  Out("num=[%s]\nhex=[%s]\npic=[%s]\npw=[%s]\n", num, hex, pic, pw);
  OutCells("row3", 10, 3, 9);
  OutCells("row9", 10, 9, 11);
  Out("attr3=%02X\n", Cell(15, 3) >> 8);
}

void InputScript() {
  uint32_t v = 7;
  c_gotoxy(10, 5);
  int k = InputLong(&v, 1, 99, 3, 0);
  Out("long=%lu key=%04X\n", (unsigned long)v, unsigned(k));
  OutCells("shown", 10, 5, 3);
  v = 50;
  c_gotoxy(10, 6);
  k = InputLong(&v, 1, 99, 3, IN_EMPTYLOW);
  Out("empty=%lu\n", (unsigned long)v);
  static char pw[9];
  c_gotoxy(10, 7);
  k = InputLine(pw, 8, IN_PASSWORD);
  Out("pw=[%s]\n", pw);
  OutCells("pwshown", 10, 7, 8);
  Out("yes=%d\n", ConfirmYN("ok?"));
  static char name[13];
  Out("name=%d\n", InputFileName(name, 12));
  Out("name2=%d [%s]\n", InputFileName(name, 12), name);
}

void SectorScript() {
  DetectDisks();
  DiskObject* d = HardDisk(1);
  SetWorkDisk(d);
  if (d)
    Out("geometry=%lu/%lu/%lu\n", (unsigned long)d->lastCylinder, (unsigned long)d->lastHead,
        (unsigned long)d->sectorsPerTrack);
  for (int run = 0; run < 2; ++run) {
    uint32_t c = 1, h = 300, s = 1, l = 0;
    int k = AskSectorAddress(&c, &h, &s, &l);
    Out("key=%04X chs=%lu/%lu/%lu lba=%lu\n", unsigned(k), (unsigned long)c, (unsigned long)h, (unsigned long)s,
        (unsigned long)l);
  }
  Out("depth=%d\n", RegionDepth());
}

void RegionScript() {
  uint32_t before = ScreenSum();
  int saved = 0;
  for (int i = 0; i < LIMIT_PUSH_TIMES; ++i)
    if (PushRect(1 + i, 1, 10 + i, 5)) ++saved;
  // The fifth save: an error box (one key), then nothing saved.
  uint16_t* fifth = PushRect(20, 10, 30, 12);
  Out("saved=%d fifth=%s depth=%d\n", saved, fifth ? "buffer" : "none", RegionDepth());
  // A box on the full stack: its own save fails (the stack's error box
  // shows first), it saves into its reserved slot instead.
  int k = InfoBox("stack is full");
  Out("box=%04X depth=%d same=%d\n", unsigned(k), RegionDepth(), ScreenSum() == before);
  for (int i = LIMIT_PUSH_TIMES - 1; i >= 0; --i) PopRect(1 + i, 1, 10 + i, 5);
  Out("depth=%d same=%d\n", RegionDepth(), ScreenSum() == before);
}

int g_hotRuns;
int g_hotDepth;

}  // namespace

// Called from the widgets' code segment through gates.
extern "C" int OnHotkey() {
  ++g_hotRuns;
  g_hotDepth = RegionDepth();
  return 0;
}

extern "C" int OnlyEven(const char* text) {
  size_t n = strlen(text);
  return n > 0 && (text[n - 1] - '0') % 2 == 0;
}

namespace {

void HotkeyScript() {
  RegisterHotkey(KEY_F5, OnHotkey, 1);
  MenuSetColors(0x1F, 0x2E);
  MenuClearFlags(0xFFFF);
  MenuItems();
  int r = MenuRun(2);
  Out("menu=%d hot=%d depth=%d\n", r, g_hotRuns, g_hotDepth);
  int k = InfoBox("F5 here");
  Out("box=%04X hot=%d depth=%d\n", unsigned(k), g_hotRuns, g_hotDepth);
  static char num[5];
  FormClear();
  FormAddFieldEx(10, 3, nullptr, 4, num, nullptr, "@9", 0, nullptr, OnlyEven, nullptr, nullptr);
  FormRun(1);
  Out("even=[%s]\n", num);
}

void BoxScript() { WarnBox("磁盤機 C: 已經備份\nsecond line, in ASCII"); }

void BugScript() {
  rt::printf("before\n");
  PushScreen();
  PushScreen();
  rt::printf("after\n");
}

bool Is(const char* tail, const char* word) {
  while (*tail == ' ') ++tail;
  size_t n = strlen(word);
  return strncmp(tail, word, n) == 0 && (tail[n] == 0 || tail[n] == ' ' || tail[n] == '\r');
}

}  // namespace

extern "C" int dos_main(char* tail) {
  ConsoleInit();
  Background();
  if (Is(tail, "menu"))
    MenuScript();
  else if (Is(tail, "form"))
    FormScript();
  else if (Is(tail, "input"))
    InputScript();
  else if (Is(tail, "sector"))
    SectorScript();
  else if (Is(tail, "region"))
    RegionScript();
  else if (Is(tail, "hotkey"))
    HotkeyScript();
  else if (Is(tail, "box"))
    BoxScript();
  else if (Is(tail, "bug"))
    BugScript();
  else
    Out("unknown script\n");
  ConsoleDone();
  g_out[g_len] = 0;
  rt::printf("%s", g_out);
  return 0;
}
