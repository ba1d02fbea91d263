// The menu widget.
#include "ui_internal.h"

#include "kv/menu.h"

#include "kv/conio.h"
#include "kv/input.h"
#include "kv/region.h"

namespace kv {

namespace {

// Shows a list of labels, moves a bar over it by key and returns the chosen item's number, counted
// from 1. Callers add items to the selected widget and then call MenuRun, which empties the list
// on every way out, so each run needs its items added again. Flags, colours and the last key
// survive the run. A result of 0 means the menu was left or empty, -1 that a letter matched
// nothing.
MenuWidget g_default = {{}, 0x2E, 0x1F, 0, 0, 0, 0};
// Never null, since SelectMenu puts the default widget in place of null.
MenuWidget* g_menu = &g_default;

// Labels built at run time; the last byte of every slot is a guard.
char gs_Space[M_ALLOC_ITEM][M_ITEM_SIZE];

MenuWidget& M() { return *g_menu; }

void DrawItem(int i, bool bar) {
  const MenuItem& it = M().items[i];
  uint16_t attr;
  if (bar)
    attr = it.enabled ? M().highlight : 0x20;
  else
    attr = it.enabled ? it.attr : uint16_t((it.attr & 0x70) + 7);
  // A disabled item keeps its background and gets foreground 7, so 1Fh turns into 17h; under the
  // bar it is 20h.
  c_textattr(uint8_t(attr));
  c_printfxy(it.x, it.y, "%s", it.label);
  c_textattr(uint8_t(M().normal));
}

char Upper(int c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); }

// The first item whose label's first non-blank character is the key.
int FindLetter(int key) {
  bool nocase = M().flags & MENU_NOCASE;
  for (int i = 0; i < M().count; ++i) {
    const char* s = M().items[i].label;
    while (*s == ' ') ++s;
    int c = uint8_t(*s);
    // Case is folded only below 80h; Big5 bytes must match exactly.
    if (c == key || (nocase && Upper(c) == Upper(key) && c < 0x80)) return i;
  }
  return -1;
}

}  // namespace

extern "C" {

MenuWidget* SelectMenu(MenuWidget* m) {
  MenuWidget* old = g_menu;
  g_menu = m ? m : &g_default;
  return old;
}

void MenuEnd() {
  M().count = 0;
  // Frees the label slots too, so the next AllocSpace hands out the same memory again.
  M().slots = 0;
  c_textattr(0x1F);
}

void MenuClearFlags(uint16_t bits) { M().flags = uint16_t(M().flags & ~bits); }
void MenuSetFlags(uint16_t bits) { M().flags = uint16_t(M().flags | bits); }

void MenuSetColors(uint16_t normal, uint16_t highlight) {
  M().normal = normal;
  M().highlight = highlight;
}

void MenuAddItem(int x, int y, const char* label, int enabled) {
  if (M().count >= MENU_MAX_ITEMS) {
    FoundBugBox("Exceed menu item limit\nPlease press ctrl-c to terminate");
    return;
  }
  MenuItem& it = M().items[M().count++];
  // The colour is taken at this moment; later colour changes affect only items added afterwards.
  it.attr = M().normal;
  it.enabled = uint16_t(enabled != 0);
  it.x = int16_t(x);
  it.y = int16_t(y);
  // Only the pointer is kept, so the text must outlive the menu run.
  it.label = label ? label : "";
  c_gotoxy(x + TextLen(it.label), y);
}

void MenuShowItems(int first, int n) {
  if (first < 1) first = 1;
  int last = M().count;
  // A count of 0 or less means up to the last item; first 2 and n 3 draw items 2 to 4.
  if (n > 0 && first + n - 1 < last) last = first + n - 1;
  for (int i = first - 1; i < last; ++i) DrawItem(i, false);
}

char* AllocSpace() {
  if (M().slots >= M_ALLOC_ITEM) {
    FoundBugBox("M_ALLOC_ITEM value too small\nPlease press ctrl-c to terminate");
    return gs_Space[0];
  }
  for (int i = 0; i < M().slots; ++i) {
    // A nonzero guard means a label ran over its slot. A label may hold M_ITEM_SIZE - 2
    // characters, then its NUL.
    if (gs_Space[i][M_ITEM_SIZE - 1] != 0) {
      ErrorBox("AllocSpace: gs_Space[] be destoryed,\nplease modify M_ITEM_SIZE value\n");
      return gs_Space[0];
    }
  }
  char* slot = gs_Space[M().slots++];
  slot[M_ITEM_SIZE - 1] = 0;
  return slot;
}

uint16_t MenuSetItemAttr(uint16_t attr) {
  uint16_t old = M().normal;
  M().normal = attr;
  return old;
}

int MenuLastKey() { return M().lastKey; }

int MenuRun(int start) {
  int count = M().count;
  uint16_t flags = M().flags;
  // A single item is returned as 1 without being shown, unless MENU_ALWAYS is set.
  if (count == 0 || (count < 2 && !(flags & MENU_ALWAYS))) {
    MenuEnd();
    return count;
  }
  int cur = start >= 1 && start <= count ? start - 1 : 0;
  MenuShowItems(1, 0);
  for (;;) {
    DrawItem(cur, true);
    int key = GetKey();
    M().lastKey = uint16_t(key);
    if (key == KEY_ENTER) {
      if (M().items[cur].enabled) break;
      continue;
    }
    DrawItem(cur, false);
    bool moved = true;
    if (key == KEY_HOME) {
      cur = 0;
    } else if (key == KEY_END) {
      cur = count - 1;
    } else if (key == KEY_UP || key == KEY_LEFT) {
      if (cur > 0) {
        --cur;
      } else if (flags & MENU_WRAP) {
        // At either end MENU_WRAP is tested before MENU_STAY; with neither flag the menu ends with
        // 0.
        cur = count - 1;
      } else if (!(flags & MENU_STAY)) {
        MenuEnd();
        return 0;
      }
    } else if (key == KEY_DOWN || key == KEY_RIGHT) {
      if (cur < count - 1) {
        ++cur;
      } else if (flags & MENU_WRAP) {
        cur = 0;
      } else if (!(flags & MENU_STAY)) {
        MenuEnd();
        return 0;
      }
    } else if (IsExtKey(key)) {
      if (flags & MENU_STAY) continue;
      MenuEnd();
      return 0;
    } else {
      moved = false;
      int found = FindLetter(key);
      if (found < 0) {
        // Under MENU_STAY only Esc leaves here; the bar is redrawn at the loop's top.
        if ((flags & MENU_STAY) && key != KEY_ESC) continue;
        MenuEnd();
        return -1;
      }
      cur = found;
      // A disabled item is not taken; the bar just moves to it.
      if ((flags & MENU_HOTKEY) && M().items[cur].enabled) break;
    }
    // Held arrow keys must not run ahead of the bar.
    if (moved) FlushKeys();
  }
  DrawItem(cur, true);
  MenuEnd();
  return cur + 1;
}

}  // extern "C"

}  // namespace kv
