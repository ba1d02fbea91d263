// The form widget.
#include "ui_internal.h"

#include "kv/form.h"

#include <rt/cstring.h>

#include "kv/conio.h"
#include "kv/console.h"
#include "kv/input.h"
#include "kv/region.h"
#include "ui_internal.h"

namespace kv {

namespace {

// The record in use until SelectForm picks another. FormClear leaves its colours and lastKey
// alone, so both outlive a run.
FormWidget g_default = {FORM_CLEAR_FLAGS, {}, {}, 0, 0, 0, 0, 8, 1, 23, {0x70, 0x1E, 0x17}};
FormWidget* g_form = &g_default;

FormWidget& F() { return *g_form; }

enum class Look { Normal, Current, Ended };

// With '@' the second character counts for every column. Otherwise the first width characters must
// all be numeric; a shorter picture such as "99" for width 3 meets its terminating zero and gives
// false before reading further.
bool IsNumericPicture(const char* p, int width) {
  auto numeric = [](char c) { return c == '9' || c == 'H' || c == '#'; };
  if (p[0] == '@') return numeric(p[1]);
  for (int i = 0; i < width; ++i)
    if (!numeric(p[i])) return false;
  return true;
}

void DrawHelp(const FormField& f, uint8_t attr) {
  if (!f.help) return;
  uint8_t old = c_getattr();
  c_textattr(attr);
  if (F().flags & FORM_HELPCENTER)
    PutCentered(f.helpY, f.help);
  else
    c_printfxy(f.helpX, f.helpY, "%s", f.help);
  c_textattr(old);
}

void ClearHelp(const FormField& f, uint8_t attr) {
  if (!f.help) return;
  uint8_t old = c_getattr();
  c_textattr(attr);
  ClearBox(F().flags & FORM_HELPCENTER ? 1 : f.helpX, f.helpY, kCols, f.helpY);
  c_textattr(old);
}

// Fills exactly width cells, so shortened text leaves no old characters behind. It leaves its
// attribute set, which is why FormRun restores the caller's. A read-only field keeps its colour
// even when current.
void DrawField(const FormField& f, Look look) {
  uint8_t attr;
  if (look == Look::Ended)
    attr = 0x1F;
  else if (f.flags & FIELD_READONLY)
    attr = f.colors[2];
  else
    attr = look == Look::Current ? f.colors[1] : f.colors[0];
  c_textattr(attr);
  c_gotoxy(f.x, f.y);
  int i = 0;
  for (; i < f.width && f.text[i]; ++i) {
    uint8_t c = uint8_t(f.text[i]);
    if (f.flags & FIELD_PASSWORD)
      c = '!';
    else if (c < 0x20 || c > 0xFE)
      c = '.';
    c_putch(c);
  }
  for (; i < f.width; ++i) c_putch(' ');
}

// Removes the character at column from the text.
void DeleteAt(char* text, int column) {
  int len = TextLen(text);
  if (column >= len) return;
  // The len - column bytes include the terminating zero: "ABCD" at column 1 moves "CD" and the
  // zero, giving "ACD".
  memmove(text + column, text + column + 1, size_t(len - column));
}

bool Validate(const FormField& f) { return !f.validate || f.validate(f.text); }

bool HasChar(const char* s, char c) {
  for (; *s; ++s)
    if (*s == c) return true;
  return false;
}

}  // namespace

extern "C" {

int PictureAccepts(const char* picture, int column, int c, char* stored) {
  *stored = char(c);
  if (!picture) return 1;
  char p;
  if (picture[0] == '@') {
    p = picture[1];
  } else {
    if (column >= TextLen(picture)) return 0;
    p = picture[column];
  }
  bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
  switch (p) {
    case '#':
      return column == 0 ? (c == '+' || c == '-' || digit) : digit;
    case '9':
      return digit;
    case 'A':
      return lower || upper;
    case 'C':
      return 1;
    case 'F':
      if (lower) *stored = char(c - 32);
      return lower || upper;
    case 'H':
      return digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    case 'L':
      return lower;
    case 'T':
      if (upper) *stored = char(c + 32);
      return lower || upper;
    case 'U':
      return upper;
    default:
      return 0;
  }
}

// The returned record lets a caller put the outer form back. A callback that selects another
// record must reselect the running one before it returns, because DrawHelp and the closing
// FormClear reach it through F().
FormWidget* SelectForm(FormWidget* f) {
  FormWidget* old = g_form;
  g_form = f ? f : &g_default;
  return old;
}

void FormClear() {
  memset(F().fields, 0, sizeof F().fields);
  memset(F().workLine, 0, sizeof F().workLine);
  F().flags = FORM_CLEAR_FLAGS;
  F().count = 0;
  F().current = 0;
  F().column = 0;
  F().tabStep = 8;
  F().helpX = 1;
  F().helpY = 23;
}

// Called from a key filter or key hook, it ends the key wait in FormRun before the pressed key is
// recorded, so lastKey stays as set here; with key 0 the earlier one remains.
void FormEnd(int key) {
  F().flags |= FORM_FINISHED;
  if (key) F().lastKey = int16_t(key);
}

void FormClearFlags(uint16_t bits) { F().flags = uint16_t(F().flags & ~bits); }
void FormSetFlags(uint16_t bits) { F().flags = uint16_t(F().flags | bits); }
void FormSetColor1(uint8_t normal) { F().colors[0] = normal; }
void FormSetColor2(uint8_t current) { F().colors[1] = current; }
void FormSetColor3(uint8_t readOnly) { F().colors[2] = readOnly; }

void FormSetHelpPos(int x, int y) {
  if (x > 0) F().helpX = int16_t(x);
  if (y > 0) F().helpY = int16_t(y);
}

void FormSetTabStep(int step) { F().tabStep = int16_t(step); }
int FormIsInsertMode() { return (F().flags & FORM_INSERT) != 0; }
int FormLastKey() { return F().lastKey; }

int FormAddField(int x, int y, const char* label, int width, char* buffer, const char* picture) {
  return FormAddFieldEx(x, y, label, width, buffer, nullptr, picture, 0, nullptr, nullptr, nullptr, nullptr);
}

// The buffer must hold width + 1 bytes and outlive the run, since the form edits it in place;
// longer text is cut here. Colours and help position are copied, so later setters affect only
// fields added afterwards.
int FormAddFieldEx(int x, int y, const char* label, int width, char* buffer, const char* help,
                   const char* picture, int readOnly, FormFillFn fill, FormValidateFn validate,
                   FormKeyFilterFn keyFilter, FormKeyHookFn keyHook) {
  if (F().count >= FORM_MAX_FIELDS) return -1;
  if (width > FORM_MAX_WIDTH) width = FORM_MAX_WIDTH;
  if (width < 1) width = 1;
  FormField& f = F().fields[F().count++];
  memset(&f, 0, sizeof f);
  if (readOnly) f.flags |= FIELD_READONLY;
  if (picture) {
    if (HasChar(picture, 'P')) {
      f.flags |= FIELD_PASSWORD;
      picture = nullptr;
    } else if (IsNumericPicture(picture, width)) {
      f.flags |= FIELD_NUMERIC;
    }
  }
  for (int i = 0; i < 3; ++i) f.colors[i] = F().colors[i];
  f.helpX = F().helpX;
  f.helpY = F().helpY;
  f.width = int16_t(width);
  f.x = int16_t(x);
  f.y = int16_t(y);
  f.label = label;
  f.picture = picture;
  f.help = help;
  f.text = buffer;
  f.fill = fill;
  f.validate = validate;
  f.keyFilter = keyFilter;
  f.keyHook = keyHook;
  buffer[width] = 0;
  int len = TextLen(buffer);
  // The cursor starts behind the text, or on the last cell when the field is full: width 8 gives 3
  // for "ABC" and 7 for eight characters.
  f.savedColumn = int16_t(len < width ? len : width - 1);
  c_gotoxy(x + width + TextLen(label), y);
  return 0;
}

// Each pass redraws the current field, takes or makes up one key and lets the switch change text,
// column, field or flags; the next pass shows the result. Edits go straight to the caller's
// buffers, so Esc does not undo them.
int FormRun(int firstField) {
  FormWidget& w = F();
  uint8_t savedAttr = c_getattr();
  int count = w.count;
  if (count == 0) {
    FormClear();
    return 0;
  }
  EnableCursor(1);
  if (firstField < 1 || firstField > count) firstField = 1;
  int cur = firstField - 1;
  int fills = 0;
  for (int i = 0; i < count; ++i) {
    FormField& f = w.fields[i];
    if (f.label) {
      c_gotoxy(f.x, f.y);
      c_textattr(uint8_t(c_getcell() >> 8));
      c_printf("%s", f.label);
      // Moves x from the label to the text for every later draw. This may happen only once per
      // field, which holds because the run ends by clearing the form.
      f.x = int16_t(f.x + TextLen(f.label));
    }
    DrawField(f, i == cur ? Look::Current : Look::Normal);
    if (f.fill) ++fills;
  }
  w.flags &= uint16_t(~FORM_FINISHED);
  w.current = int16_t(cur);
  w.column = w.fields[cur].savedColumn;
  // Starting as Enter keeps FORM_KEEPCOL from acting on the first field and makes a FormEnd(0)
  // before any key count as a normal exit.
  w.lastKey = KEY_ENTER;
  int prev = -1;
  bool movingUp = false;

  while (!(w.flags & FORM_FINISHED)) {
    if (prev >= 0) w.fields[prev].savedColumn = w.column;
    FormField& f = w.fields[cur];
    if (cur != prev) {
      if (prev >= 0 && w.fields[prev].help) ClearHelp(w.fields[prev], savedAttr);
      if (w.flags & FORM_HOMECOL) w.column = 0;
      // Ctrl-U copies this back. It is taken only on a change of field, so it undoes all edits
      // since entering; width + 1 is at most 81, the size of workLine.
      memcpy(w.workLine, f.text, size_t(f.width) + 1);
      if ((w.flags & FORM_KEEPCOL) && w.lastKey != KEY_ENTER) w.column = f.savedColumn;
    }
    DrawHelp(f, savedAttr);
    DrawField(f, Look::Current);
    prev = cur;
    w.current = int16_t(cur);
    // The keys below may leave the column at -1 or past the end and rely on this clamp: Tab inside
    // an 8-wide field from column 5 gives 13, which becomes 7 here.
    if (w.column > f.width - 1) w.column = int16_t(f.width - 1);
    if (w.column < 0) w.column = 0;
    c_gotoxy(f.x + w.column, f.y);

    int key;
    if (f.fill) {
      // The field shows what the callback gives and takes no input: the
      // form passes over it in the direction it was moving.
      const char* s = f.fill();
      int i = 0;
      for (; s && s[i] && i < f.width; ++i) f.text[i] = s[i];
      for (; i < f.width; ++i) f.text[i] = ' ';
      f.text[f.width] = 0;
      DrawField(f, Look::Normal);
      // With no field that takes input, passing on would never end.
      if (fills == count) {
        w.flags |= FORM_FINISHED;
        break;
      }
      // The made-up key goes through the switch like a typed one. At the first or last field it
      // turns round: Up from field 2 onto a filled field 1 becomes Down and returns to field 2.
      if (movingUp)
        key = cur > 0 ? KEY_UP : KEY_DOWN;
      else
        key = cur < count - 1 ? KEY_DOWN : KEY_UP;
      w.lastKey = int16_t(key);
    } else {
      for (;;) {
        key = GetKey();
        bool drop = (f.keyFilter && f.keyFilter(key)) ||
                    (f.keyHook && f.keyHook(key, f.text, w.column + 1, cur + 1, f.width));
        if (!drop || (w.flags & FORM_FINISHED)) break;
      }
      if (w.flags & FORM_FINISHED) break;
      w.lastKey = int16_t(key);
    }

    bool beep = w.flags & FORM_BEEP;
    // Measured after the hook, which may have changed the text.
    int len = TextLen(f.text);
    int col = w.column;
    auto refuse = [&]() {
      if (beep) Beep();
    };
    // Leaves the current field upwards or downwards.
    auto moveBy = [&](int dir) {
      if (!Validate(f)) {
        refuse();
        return;
      }
      DrawField(f, Look::Normal);
      movingUp = dir < 0;
      int next = cur + dir;
      if (next < 0 || next >= count) {
        if (w.flags & FORM_ENDEXIT)
          w.flags |= FORM_FINISHED;
        else
          refuse();
        return;
      }
      cur = next;
    };
    // Unlike in moveBy, a refusal sends the cursor to column 0, and success on the last field
    // finishes the form whatever FORM_ENDEXIT says.
    auto enter = [&]() {
      if (!Validate(f)) {
        refuse();
        w.column = 0;
        return;
      }
      DrawField(f, Look::Normal);
      movingUp = false;
      if (cur == count - 1)
        w.flags |= FORM_FINISHED;
      else
        ++cur;
      w.column = 0;
    };

    switch (key) {
      case KEY_ENTER:
      case KEY_CTRL_Z:
        enter();
        break;
      case KEY_ESC:
        DrawField(f, Look::Normal);
        w.flags |= FORM_FINISHED;
        break;
      case KEY_F2:
        if (Validate(f)) {
          DrawField(f, Look::Normal);
          w.flags |= FORM_FINISHED;
        } else {
          refuse();
        }
        break;
      case KEY_UP:
        moveBy(-1);
        break;
      case KEY_DOWN:
        moveBy(1);
        break;
      case KEY_LEFT:
        if ((w.flags & FORM_EDGEMOVE) && col == 0)
          moveBy(-1);
        else
          w.column = int16_t(col - 1);
        break;
      case KEY_RIGHT:
        if ((w.flags & FORM_EDGEMOVE) && col + 1 >= f.width)
          moveBy(1);
        else
          w.column = int16_t(col + 1);
        break;
      case KEY_TAB:
        if (w.flags & FORM_TABINFIELD)
          w.column = int16_t(col + w.tabStep);
        else
          moveBy(1);
        break;
      case KEY_SHIFT_TAB:
        if (w.flags & FORM_TABINFIELD)
          w.column = int16_t(col - w.tabStep);
        else
          moveBy(-1);
        break;
      case KEY_HOME:
        w.column = 0;
        break;
      case KEY_END:
        w.column = int16_t(len < f.width ? len : f.width - 1);
        break;
      case KEY_CTRL_HOME:
      case KEY_CTRL_END:
        DrawField(f, Look::Normal);
        movingUp = key == KEY_CTRL_HOME;
        cur = key == KEY_CTRL_HOME ? 0 : count - 1;
        break;
      case KEY_INS:
        w.flags ^= FORM_INSERT;
        break;
      case KEY_DEL:
        if (!(f.flags & FIELD_READONLY)) DeleteAt(f.text, col);
        break;
      case KEY_BACKSPACE:
        if (col > 0) --col;
        w.column = int16_t(col);
        if (!(f.flags & FIELD_READONLY)) DeleteAt(f.text, col);
        break;
      case KEY_CTRL_U:
        w.column = 0;
        if (!(f.flags & FIELD_READONLY)) memcpy(f.text, w.workLine, size_t(f.width) + 1);
        break;
      case KEY_ALT_E:
        if (!(f.flags & FIELD_READONLY) && col < len) f.text[col] = 0;
        break;
      case KEY_ALT_C:
        if (!(f.flags & FIELD_READONLY)) f.text[0] = 0;
        w.column = 0;
        break;
      default: {
        if (key >= 0x100 || (key & 0xFF) == 0) {
          // The key is already in lastKey, so when the form ends here the caller can read it with
          // FormLastKey and act on it.
          if (!(w.flags & FORM_KEEPEXT)) {
            DrawField(f, Look::Normal);
            w.flags |= FORM_FINISHED;
          }
          break;
        }
        char c;
        if (key < 0x20 || (f.flags & FIELD_READONLY) || !PictureAccepts(f.picture, col, key, &c)) break;
        // The cursor can stand beyond the text. With "AB" and column 5, a numeric field puts the
        // character at column 2, leaving no gap, while others first pad with three blanks.
        if (col > len) {
          if (f.flags & FIELD_NUMERIC) {
            col = len;
          } else {
            while (len < col) f.text[len++] = ' ';
            f.text[len] = 0;
          }
        }
        if (w.flags & FORM_INSERT) {
          // The characters from the column move right; the one at the last
          // position drops.
          int end = len < f.width ? len : f.width - 1;
          for (int i = end; i > col; --i) f.text[i] = f.text[i - 1];
          f.text[col] = c;
          f.text[end + 1 > f.width ? f.width : end + 1] = 0;
        } else {
          f.text[col] = c;
          // Overwriting inside the text keeps its tail; a character added at the end needs a new
          // terminator.
          if (col >= len) f.text[col + 1] = 0;
        }
        f.text[f.width] = 0;
        w.column = int16_t(++col);
        // The full field is recorded as Enter, so FORM_KEEPCOL and the caller see it as one.
        // Without FORM_AUTOENTER the clamp puts the cursor back on the last cell, where the next
        // character replaces the last one.
        if (col >= f.width && (w.flags & FORM_AUTOENTER)) {
          w.lastKey = KEY_ENTER;
          enter();
        }
        break;
      }
    }
  }

  for (int i = 0; i < count; ++i) DrawField(w.fields[i], Look::Ended);
  // Must precede FormClear, which zeroes the fields and resets the flag that tells where the help
  // stood.
  if (w.fields[cur].help) ClearHelp(w.fields[cur], savedAttr);
  int result = w.lastKey != KEY_ESC;
  FormClear();
  c_textattr(savedAttr);
  EnableCursor(0);
  return result;
}

}  // extern "C"

}  // namespace kv
