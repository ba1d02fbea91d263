// The partition manager's menu widget: labelled items at fixed screen
// positions, a highlight bar moved with the arrow keys, selection by Enter
// or by the first letter of a label.
//
// The operations work on the current menu record (SelectMenu; one default
// record otherwise). Running a menu ends it, so items are added again
// before each run.
#pragma once
#include <stdint.h>

namespace kv {

constexpr int MENU_MAX_ITEMS = 40;
constexpr int M_ALLOC_ITEM = 28;  // text slots for labels built at run time
constexpr int M_ITEM_SIZE = 73;   // bytes a slot; the last one stays 0

// Menu flags.
constexpr uint16_t MENU_WRAP = 0x01;      // wrap around at both ends
constexpr uint16_t MENU_NOCASE = 0x02;    // letters match ignoring case
constexpr uint16_t MENU_HOTKEY = 0x04;    // a matching letter selects (enabled items)
constexpr uint16_t MENU_STAY = 0x08;      // ends and unknown keys are ignored
constexpr uint16_t MENU_ALWAYS = 0x10;    // run even with fewer than two items

struct MenuItem {
  uint16_t attr;
  uint16_t enabled;
  int16_t x, y;  // 1-based
  const char* label;
};

struct MenuWidget {
  MenuItem items[MENU_MAX_ITEMS];
  uint16_t highlight;  // attribute of the bar on an enabled item
  uint16_t normal;     // attribute given to items added next
  uint16_t flags;
  uint16_t count;
  uint16_t slots;      // text slots handed out for this menu
  uint16_t lastKey;
};

extern "C" {

// Selects the record the operations work on (null: the default record);
// returns the one selected before.
MenuWidget* SelectMenu(MenuWidget* m);

// No items, no slots, console attribute 1Fh.
void MenuEnd();
void MenuClearFlags(uint16_t bits);
void MenuSetFlags(uint16_t bits);
void MenuSetColors(uint16_t normal, uint16_t highlight);
// The 41st item ends the program with the internal-error box. The cursor
// moves behind the label.
void MenuAddItem(int x, int y, const char* label, int enabled);
// n items from first (1-based; below 1 counts as 1) in their normal look;
// n = 0: all from first.
void MenuShowItems(int first, int n);
// A text slot of M_ITEM_SIZE bytes for a label built at run time.
char* AllocSpace();
// Sets the normal attribute; returns the previous one.
uint16_t MenuSetItemAttr(uint16_t attr);
int MenuLastKey();
// The chosen item (1-based), 0 when left by an arrow or another extended
// key, -1 by Esc or an unknown letter. With fewer than two items and
// MENU_ALWAYS clear: the item count at once.
int MenuRun(int start);

}  // extern "C"

}  // namespace kv
