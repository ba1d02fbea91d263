// The widgets' two file helpers, over the program's file wrappers.
#include "ui_internal.h"

#include "kv/conio.h"
#include "kv/dosfile.h"
#include "kv/filtered.h"
#include "kv/input.h"
#include "kv/region.h"

namespace kv {

void PutFiltered(uint8_t low, uint8_t high, const void* buffer, int n, rt::File* file) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  for (int i = 0; i < n; ++i) {
    uint8_t c = p[i] < low || p[i] > high ? uint8_t('.') : p[i];
    if (file)
      d_fputc(c, file);
    else
      c_putch(c);
  }
}

extern "C" int CanWriteFile(const char* name) {
  if (d_access(name, 0) != 0) return 1;
  return AskYesNo(MSG_WARNING, "此檔已存在，要覆蓋它嗎？");
}

}  // namespace kv
