// The input dialogs on top of the form widget.
#include "ui_internal.h"

#include "kv/conio.h"
#include "kv/console.h"
#include "kv/disk.h"
#include "kv/form.h"
#include "kv/input.h"
#include "kv/region.h"

namespace kv {

namespace {

// Runs the modal prompts for one line, a number, yes or no, a file name and a sector address.
// InputShort relies on InputLong, which repeats InputLine until the text is a number in range, and
// InputLine runs a form of one field. The ending key travels back up through these layers, and a
// caller's number is written only once it has been accepted. The form hands the filter nothing but
// the key, so InputLine must store its flags here before FormRun.
uint16_t g_lineFlags;  // the flags of the running InputLine, for its key filter

// Gives 1 for a key that the flags do not permit: Esc and blank need their flag to pass, while
// arrows pass unless a flag stops them. A password line stops all four arrows.
int LineKeyFilter(int key) {
  uint16_t fl = g_lineFlags;
  if (key == KEY_ESC) return !(fl & IN_ESC);
  if (key == ' ') return !(fl & IN_BLANKS);
  bool upDown = key == KEY_UP || key == KEY_DOWN, leftRight = key == KEY_LEFT || key == KEY_RIGHT;
  if ((fl & IN_PASSWORD) && (upDown || leftRight)) return 1;
  if ((fl & IN_NOUPDOWN) && upDown) return 1;
  if ((fl & IN_NOLEFTRIGHT) && leftRight) return 1;
  return 0;
}

// The text as an unsigned number in base 10 or 16; false for a character
// that is no digit of the base or a value above 32 bits.
bool ParseNumber(const char* s, bool hex, uint32_t* out) {
  // An empty text gives 0 and true, so callers that treat empty differently test for it first.
  uint64_t v = 0;
  for (; *s; ++s) {
    int c = uint8_t(*s), d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return false;
    v = v * (hex ? 16 : 10) + uint64_t(d);
    // Checked after each digit, so the 64-bit value cannot overflow: 4294967296 is refused at its
    // last digit, when 429496729 * 10 + 6 passes the limit.
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = uint32_t(v);
  return true;
}

// value in base 10 or 16 (upper-case digits) into out, NUL-terminated.
// The widgets format their own numbers: they share a code segment with the
// console and keep their calls inside it.
void FormatNumber(uint32_t value, bool hex, char* out) {
  char digits[12];
  int n = 0;
  uint32_t base = hex ? 16 : 10;
  // Digits come out lowest first and are then reversed: 26 in base 16 gives 'A', '1', hence "1A".
  // The loop runs once even for 0, giving "0".
  do {
    uint32_t d = value % base;
    digits[n++] = char(d < 10 ? '0' + d : 'A' + d - 10);
    value /= base;
  } while (value);
  while (n) *out++ = digits[--n];
  *out = 0;
}

}  // namespace

extern "C" {

int InputLine(char* buffer, int width, uint16_t flags) {
  int16_t x, y;
  ScrGetXY(&x, &y);
  if (!(flags & IN_KEEP)) buffer[0] = 0;
  const char* picture = nullptr;
  // The first match wins, so the IN_DIGITS that InputLong adds has no effect beside IN_HEX or
  // IN_SIGNED.
  if (flags & IN_PASSWORD)
    picture = "@P";
  else if (flags & IN_HEX)
    picture = "@H";
  else if (flags & IN_SIGNED)
    picture = "@#";
  else if (flags & IN_DIGITS)
    picture = "@9";
  g_lineFlags = flags;
  FormClear();
  FormClearFlags(FORM_EDGEMOVE | FORM_TABINFIELD | FORM_ENDEXIT | FORM_AUTOENTER);
  if (flags & IN_FULLEND) FormSetFlags(FORM_AUTOENTER);
  FormAddFieldEx(x + 1, y + 1, nullptr, width, buffer, nullptr, picture, 0, nullptr, nullptr, LineKeyFilter,
                 nullptr);
  FormRun(1);
  int key = FormLastKey();
  if (width > FORM_MAX_WIDTH) width = FORM_MAX_WIDTH;
  c_gotoxy(x + 1, y + 1);
  c_printf("%-*s", width, (flags & IN_PASSWORD) ? "" : buffer);
  // The cursor returns to the start of the field; InputLong prints its accepted value from there.
  c_gotoxy(x + 1, y + 1);
  return key;
}

int InputLong(uint32_t* value, uint32_t low, uint32_t high, int width, uint16_t flags) {
  if (width > 10) width = 10;
  if (width < 1) width = 1;
  if (low > high) {
    uint32_t t = low;
    low = high;
    high = t;
  }
  bool hex = flags & IN_HEX;
  char text[12] = {};
  if (flags & IN_KEEP) FormatNumber(*value, hex, text);
  for (;;) {
    // Without IN_KEEP a refused entry is emptied on the next pass; with it the text stays for
    // correction.
    int key = InputLine(text, width, uint16_t(flags | IN_DIGITS));
    if (key == KEY_ESC) return KEY_ESC;
    uint32_t v;
    bool ok;
    // Without IN_EMPTYLOW an empty line parses as 0 and passes only if low is 0.
    if (text[0] == 0 && (flags & IN_EMPTYLOW)) {
      v = low;
      ok = true;
    } else {
      ok = text[0] != '-' && ParseNumber(text, hex, &v);
    }
    if (ok && v >= low && v <= high) {
      *value = v;
      int16_t x, y;
      ScrGetXY(&x, &y);
      c_printf(hex ? "%-*lX" : "%-*lu", width, (unsigned long)v);
      ScrGotoXY(x, y);
      return key;
    }
  }
}

int InputShort(uint16_t* value, uint16_t low, uint16_t high, int width, uint16_t flags) {
  uint32_t v = *value;
  int key = InputLong(&v, low, high, width, flags);
  // The bounds are 16-bit values, so the accepted number fits the cast.
  if (key != KEY_ESC) *value = uint16_t(v);
  return key;
}

int ConfirmYN(const char* text) {
  StatusMsg("%s", text);
  c_textattr(0x3F);
  // The blank paints the answer cell in 3Fh, and the back step puts the cursor on it.
  c_putch(' ');
  c_putch('\b');
  int key;
  do key = GetKey();
  while (key != 'Y' && key != 'y' && key != 'N' && key != 'n');
  c_textattr(0x1F);
  return key == 'Y' || key == 'y';
}

int InputFileName(char* buffer, int width) {
  StatusMsg("請 輸 入 檔 案 名 稱： ");
  // Without IN_KEEP the old name is cleared, and without IN_BLANKS the filter returns 1 for a
  // blank.
  int key = InputLine(buffer, width, IN_ESC);
  StatusMsg(nullptr);
  return key != KEY_ESC && buffer[0] != 0;
}

int AskSectorAddress(uint32_t* cylinder, uint32_t* head, uint32_t* sector, uint32_t* linear) {
  DiskObject* d = WorkDisk();
  if (!DiskIsValid(d)) {
    ErrorMsg(3);
    return KEY_ESC;
  }
  StatusMsg("若 [線性扇區] 欄位有輸入資料，[磁柱、磁頭、扇區] 等欄位將不被使用");
  char cyl[11], hd[4], sec[3], lin[11];
  FormatNumber(*cylinder, false, cyl);
  // Capped so that the digits fit: hd holds three and sec two, plus the NUL.
  FormatNumber(*head > 255 ? 255 : *head, false, hd);
  FormatNumber(*sector > 63 ? 63 : *sector, false, sec);
  lin[0] = 0;
  // Remembered because a PopRect without its own push would take another caller's region.
  bool saved = PushRect(24, 9, 52, 17) != nullptr;
  DrawWindow(24, 9, 52, 17, nullptr);
  int key;
  for (;;) {
    // The form is rebuilt on each pass, but the four texts live outside the loop, so a refused
    // address can be corrected.
    FormClear();
    FormClearFlags(FORM_EDGEMOVE | FORM_HOMECOL | FORM_TABINFIELD | FORM_ENDEXIT | FORM_AUTOENTER);
    FormSetFlags(FORM_KEEPCOL);
    FormAddField(28, 10, "磁　　柱： ", 10, cyl, "@9");
    FormAddField(28, 12, "磁　　頭： ", 3, hd, "@9");
    FormAddField(28, 14, "扇　　區： ", 2, sec, "@9");
    FormAddField(28, 16, "線性扇區： ", 10, lin, "@9");
    FormRun(1);
    key = FormLastKey();
    if (key == KEY_ESC) break;
    // Every address is checked against the disk before it is handed back.
    uint32_t c = 0, h = 0, s = 1, l = 0;
    bool ok;
    // A linear number takes precedence and the other three fields are then ignored. Otherwise an
    // empty field keeps its default, 0 for cylinder and head and 1 for the sector.
    if (lin[0]) {
      ok = ParseNumber(lin, false, &l) && l < d->totalSectors;
      if (ok) LbaToUncappedChs(l, &c, &h, &s, d);
    } else {
      ok = (!cyl[0] || ParseNumber(cyl, false, &c)) && (!hd[0] || ParseNumber(hd, false, &h)) &&
           (!sec[0] || ParseNumber(sec, false, &s));
      // Checked before the conversion. With 4 heads and 17 sectors, 19/3/17 becomes (19 * 4 + 3) *
      // 17 + 16 = 1359.
      ok = ok && c <= d->lastCylinder && h <= d->lastHead && s >= 1 && s <= d->sectorsPerTrack;
      if (ok) l = ChsToLba(c, h, s, d);
    }
    if (ok) {
      *cylinder = c;
      *head = h;
      *sector = s;
      *linear = l;
      break;
    }
    ErrorMsg(4);
  }
  if (saved) PopRect(24, 9, 52, 17);
  return key;
}

}  // extern "C"

}  // namespace kv
