// The widgets' two file helpers, over the file access the program sets.
#include "ui_internal.h"

#include "kv/conio.h"
#include "kv/filtered.h"
#include "kv/input.h"
#include "kv/region.h"

namespace kv {

namespace {
WidgetFilePutc g_putc = nullptr;
WidgetFileAccess g_access = nullptr;
}  // namespace

void SetWidgetFileAccess(WidgetFilePutc putc, WidgetFileAccess access) {
  g_putc = putc;
  g_access = access;
}

void PutFiltered(uint8_t low, uint8_t high, const void* buffer, int n, rt::File* file) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  for (int i = 0; i < n; ++i) {
    // Both bounds are inclusive: with low 20h and high 7Eh a tab (09h) becomes '.', while a space
    // and '~' pass unchanged.
    uint8_t c = p[i] < low || p[i] > high ? uint8_t('.') : p[i];
    if (!file)
      c_putch(c);
    else if (g_putc)
      g_putc(c, file);
  }
}

extern "C" int CanWriteFile(const char* name) {
  // The question is skipped only when the lookup gives nonzero; with no access function set, the
  // && fails first and the user is asked.
  if (g_access && g_access(name, 0) != 0) return 1;
  return AskYesNo(MSG_WARNING, "此檔已存在，要覆蓋它嗎？");
}

}  // namespace kv
