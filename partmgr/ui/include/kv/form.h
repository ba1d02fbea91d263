// The partition manager's form widget: up to 100 text fields, each with a
// position, a label, a width, a text buffer, a picture that restricts the
// characters, colours, a help text and four callbacks, edited in one key
// loop.
//
// The operations work on the current form record (SelectForm; one default
// record otherwise). Running a form clears it, so fields are added again
// before each run.
#pragma once
#include <stdint.h>

namespace kv {

constexpr int FORM_MAX_FIELDS = 100;
constexpr int FORM_MAX_WIDTH = 80;

// Form flags.
constexpr uint16_t FORM_FINISHED = 0x001;
constexpr uint16_t FORM_INSERT = 0x002;       // insert mode (Ins toggles)
constexpr uint16_t FORM_AUTOENTER = 0x008;    // a full field acts as Enter
constexpr uint16_t FORM_HELPCENTER = 0x010;   // help texts centred on the help row
constexpr uint16_t FORM_BEEP = 0x020;         // beep on refusals and at the ends
constexpr uint16_t FORM_ENDEXIT = 0x040;      // Up on the first / Down on the last field ends
constexpr uint16_t FORM_KEEPCOL = 0x080;      // a field entered other than by Enter keeps its column
constexpr uint16_t FORM_TABINFIELD = 0x100;   // Tab moves the cursor inside the field
constexpr uint16_t FORM_HOMECOL = 0x200;      // column 0 whenever another field becomes current
constexpr uint16_t FORM_EDGEMOVE = 0x400;     // Left/Right at the edges change field
constexpr uint16_t FORM_KEEPEXT = 0x800;      // unknown extended keys do not end the form
constexpr uint16_t FORM_CLEAR_FLAGS = 0x0A38; // the flags after FormClear

// Field flags.
constexpr uint8_t FIELD_READONLY = 0x01, FIELD_PASSWORD = 0x02, FIELD_NUMERIC = 0x04;

// Callbacks. fill: a text that replaces the field's content (the field then
// takes no input). validate: 0 refuses leaving the field. key filter:
// nonzero drops the key. key hook: gets the key, the text, column + 1,
// field number + 1 and the width; nonzero drops the key.
using FormFillFn = const char* (*)();
using FormValidateFn = int (*)(const char* text);
using FormKeyFilterFn = int (*)(int key);
using FormKeyHookFn = int (*)(int key, char* text, int column, int field, int width);

struct FormField {
  uint8_t flags;
  uint8_t colors[3];  // normal, current, read-only
  int16_t savedColumn;
  int16_t helpX, helpY;
  int16_t width;      // 1-80
  int16_t x, y;       // 1-based position of the text (behind the label once drawn)
  const char* label;
  const char* picture;
  const char* help;
  char* text;
  FormFillFn fill;
  FormValidateFn validate;
  FormKeyFilterFn keyFilter;
  FormKeyHookFn keyHook;
};

struct FormWidget {
  uint16_t flags;
  FormField fields[FORM_MAX_FIELDS];
  char workLine[FORM_MAX_WIDTH + 1];  // the current field's text when it became current
  int16_t count;
  int16_t lastKey;
  int16_t current;  // 0-based
  int16_t column;
  int16_t tabStep;
  int16_t helpX, helpY;
  uint8_t colors[3];  // normal, current, read-only, for fields added next
};

extern "C" {

// Selects the record the operations work on (null: the default record);
// returns the one selected before.
FormWidget* SelectForm(FormWidget* f);

// No fields, work line empty, flags 0A38h, Tab step 8, help at (1, 23).
void FormClear();
// Finishes the running form; a nonzero key becomes the last key.
void FormEnd(int key);
void FormClearFlags(uint16_t bits);
void FormSetFlags(uint16_t bits);
void FormSetColor1(uint8_t normal);
void FormSetColor2(uint8_t current);
void FormSetColor3(uint8_t readOnly);
void FormSetHelpPos(int x, int y);  // values above 0 only
void FormSetTabStep(int step);
int FormIsInsertMode();
int FormLastKey();
// Nonzero unless the form was left with Esc; the form is cleared after.
int FormRun(int firstField);
// 0, or -1 with FORM_MAX_FIELDS fields already.
int FormAddField(int x, int y, const char* label, int width, char* buffer, const char* picture);
int FormAddFieldEx(int x, int y, const char* label, int width, char* buffer, const char* help,
                   const char* picture, int readOnly, FormFillFn fill, FormValidateFn validate,
                   FormKeyFilterFn keyFilter, FormKeyHookFn keyHook);

// Whether a picture accepts character c at column (0-based); the stored
// character (case changed by F and T) goes to *stored. A null picture
// accepts every character.
int PictureAccepts(const char* picture, int column, int c, char* stored);

}  // extern "C"

}  // namespace kv
