// Bounded string helpers for the loader's portable code.
#include <jq/settings.h>

namespace jq {

// Measures, compares, copies and upper-cases NUL-terminated strings with plain loops. The two
// copying functions check the full length first, so a result is written whole or refused, not cut.
size_t StrLen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool StrEq(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

bool StartsWith(const char* s, const char* prefix) {
  while (*prefix)
    if (*s++ != *prefix++) return false;
  return true;
}

bool CopyStr(char* dst, size_t cap, const char* src) {
  size_t n = StrLen(src);
  // The NUL needs a place too: four characters want cap 5. A refused copy leaves dst empty.
  if (n + 1 > cap) {
    if (cap) dst[0] = '\0';
    return false;
  }
  for (size_t i = 0; i <= n; ++i) dst[i] = src[i];
  return true;
}

bool Concat(char* dst, size_t cap, const char* a, const char* b) {
  size_t na = StrLen(a), nb = StrLen(b);
  if (na + nb + 1 > cap) {
    if (cap) dst[0] = '\0';
    return false;
  }
  // a may be dst itself
  for (size_t i = 0; i < na; ++i) dst[i] = a[i];
  for (size_t i = 0; i <= nb; ++i) dst[na + i] = b[i];
  return true;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace jq
