// A PROTOCOL.INI image as text (see inidump.h).
#include "inidump.h"

#include <ndis/ini.h>
#include <rt/print.h>

namespace protman {

namespace {
// Walks an image's modules, their keywords and each keyword's parameters, appending text through
// Out. As with snprintf, len keeps growing by the length each piece needs once the buffer is full,
// so a result of cap or more tells the caller that the text was cut.
struct Out {
  char* buf;
  size_t cap, len;
  void add(const char* fmt, ...) RT_PRINTF(2, 3) {
    va_list ap;
    va_start(ap, fmt);
    size_t room = len < cap ? cap - len : 0;
    int n = rt::vsnprintf(room ? buf + len : nullptr, room, fmt, ap);
    va_end(ap);
    if (n > 0) len += size_t(n);
  }
};
}  // namespace

size_t dump_image(common::FarAddr first, char* out, size_t cap) {
  Out o{out, cap, 0};
  if (cap) out[0] = '\0';
  unsigned mods = 0;
  // The count bounds the walk, so a chain of records that loops back still ends.
  for (common::FarAddr m = first; !m.is_null() && mods < ndis::kMaxRecords; m = ndis::ini_next_module(m), ++mods) {
    char name[16];
    ndis::ini_module_name(m, name);
    o.add("[%s]\n", name);
    unsigned kws = 0;
    for (common::FarAddr k = ndis::ini_first_keyword(m); !k.is_null() && kws < ndis::kMaxRecords;
         k = ndis::ini_next_keyword(k), ++kws) {
      ndis::ini_keyword_name(k, name);
      o.add("%s =", name);
      uint16_t n = ndis::ini_num_params(k);
      for (uint16_t i = 0; i < n; ++i) {
        common::FarAddr p = ndis::ini_param(k, i);
        if (ndis::ini_param_type(p) == common::PARAM_NUMBER) {
          unsigned long v = ndis::ini_param_number(p);
          // Only later values get a comma; a keyword without parameters stays as "FLAG =".
          o.add("%s %lu 0x%08lX", i ? "," : "", v, v);
        } else {
          char s[80];
          ndis::ini_param_string(p, s, sizeof s);
          o.add("%s \"%s\"", i ? "," : "", s);
        }
      }
      o.add("\n");
    }
  }
  // With cap 10 and 25 characters of text, the terminator goes to out[9] and 25 is returned.
  if (cap) out[o.len < cap ? o.len : cap - 1] = '\0';
  return o.len;
}

}  // namespace protman
