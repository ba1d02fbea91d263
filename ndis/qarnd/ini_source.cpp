// A section of the protocol manager's image as a keyword source.
#include <ndis/config.h>
#include <qarnd/ini_source.h>

namespace qarnd {

// Load-time code: the driver builds it into its initialisation part.
NDIS_INIT_ONLY bool ini_keyword_at(void* self, unsigned index, Keyword* out) {
  ndis::FarAddr kw = ndis::ini_first_keyword(*static_cast<ndis::FarAddr*>(self));
  for (unsigned i = 0; i < index && i < ndis::kMaxRecords && !kw.is_null(); ++i) kw = ndis::ini_next_keyword(kw);
  if (kw.is_null() || index >= ndis::kMaxRecords) return false;
  char name[16];
  ndis::ini_keyword_name(kw, name);
  unsigned i = 0;
  for (; i < 15 && name[i]; ++i) out->name[i] = name[i];
  out->name[i] = 0;
  out->type = VAL_NONE;
  out->number = 0;
  out->str[0] = 0;
  out->len = 0;
  ndis::FarAddr p = ndis::ini_param(kw, 0);
  if (p.is_null()) return true;
  if (ndis::ini_param_type(p) == common::PARAM_NUMBER) {
    out->type = VAL_NUMBER;
    out->number = ndis::ini_param_number(p);
  } else if (ndis::ini_param_type(p) == common::PARAM_STRING) {
    out->type = VAL_STRING;
    // The copy keeps what the keyword code reads; the length tells it
    // whether the value was longer.
    size_t n = ndis::ini_param_string(p, out->str, sizeof out->str);
    uint16_t full = ndis::ini_param_len(p);
    if (full > 0 && full - 1u > n) n = full - 1u;
    out->len = uint16_t(n);
  }
  return true;
}

}  // namespace qarnd
