// The walk over the protocol manager's PROTOCOL.INI image (see ndis/ini.h).
#include <ndis/config.h>
#include <ndis/ini.h>

namespace ndis {

namespace {

// Reads the protocol manager's configuration image in place through far pointers: a chain of
// module records, each followed by keyword records, which are followed by their parameters. Far
// addresses serve as cursors, and a null one means there is nothing there. Names and strings are
// copied or compared within a bound, since they need not end in a NUL. ini_find_driver_section
// puts the parts together: module, keyword, then first parameter.
constexpr uint16_t kModNameOff = offsetof(common::ModCfg, ModName);
constexpr uint16_t kKeyWordOff = offsetof(common::KeywordEntry, KeyWord);
constexpr uint16_t kNumParamsOff = offsetof(common::KeywordEntry, NumParams);

NDIS_INIT_ONLY void copy_name16(FarAddr at, char out[16]) {
  rt::FarPtr p = far_ptr(at);
  size_t i = 0;
  // Stops at 15 characters to leave room for the NUL, so a name that fills all 16 bytes loses its
  // last one.
  for (; i < 15; ++i) {
    char c = char(rt::far_read8(p + uint16_t(i)));
    if (c == '\0') break;
    out[i] = c;
  }
  out[i] = '\0';
}

// Whether the 16-byte name field at `at` equals upperName (the field is
// compared without regard to case; it need not hold a NUL).
NDIS_INIT_ONLY bool name16_equals(FarAddr at, const char* upperName) {
  rt::FarPtr p = far_ptr(at);
  for (size_t i = 0;; ++i) {
    // Byte 16 counts as a NUL, so a field with all 16 bytes in use still matches an upperName of
    // 16 characters.
    char a = i < 16 ? char(rt::far_read8(p + uint16_t(i))) : '\0';
    char b = upperName[i];
    if (a == '\0' || b == '\0') return a == b;
    if (common::AsciiUpper(a) != common::AsciiUpper(b)) return false;
  }
}

}  // namespace

NDIS_INIT_ONLY FarAddr read_far_addr(FarAddr a) {
  rt::FarPtr p = far_ptr(a);
  return FarAddr::of(rt::far_read16(p + 2), rt::far_read16(p));
}

NDIS_INIT_ONLY void ini_module_name(FarAddr mod, char out[16]) { copy_name16(far_addr_at(mod, kModNameOff), out); }

NDIS_INIT_ONLY FarAddr ini_first_keyword(FarAddr mod) {
  // The first keyword record directly follows the module header; an empty name there means that
  // the module has none.
  FarAddr kw = far_addr_at(mod, sizeof(common::ModCfg));
  if (rt::far_read8(far_ptr(far_addr_at(kw, kKeyWordOff))) != '\0') return kw;
  return FarAddr{};
}

NDIS_INIT_ONLY void ini_keyword_name(FarAddr kw, char out[16]) { copy_name16(far_addr_at(kw, kKeyWordOff), out); }

NDIS_INIT_ONLY uint16_t ini_num_params(FarAddr kw) { return rt::far_read16(far_ptr(far_addr_at(kw, kNumParamsOff))); }

NDIS_INIT_ONLY FarAddr ini_find_keyword(FarAddr mod, const char* upperName) {
  for (KeywordWalk w(mod); w; w.next())
    if (name16_equals(far_addr_at(w.kw, kKeyWordOff), upperName)) return w.kw;
  return FarAddr{};
}

NDIS_INIT_ONLY FarAddr ini_param(FarAddr kw, uint16_t i) {
  if (i >= ini_num_params(kw)) return FarAddr{};
  FarAddr p = far_addr_at(kw, sizeof(common::KeywordEntry));
  // Parameters vary in length, so number i is reached only by stepping over the i before it.
  for (uint16_t k = 0; k < i; ++k)
    p = far_addr_at(p, uint16_t(sizeof(common::Param) + ini_param_len(p)));
  return p;
}

NDIS_INIT_ONLY uint16_t ini_param_type(FarAddr p) { return rt::far_read16(far_ptr(p)); }
NDIS_INIT_ONLY uint16_t ini_param_len(FarAddr p) { return rt::far_read16(far_ptr(far_addr_at(p, 2))); }
NDIS_INIT_ONLY uint32_t ini_param_number(FarAddr p) { return rt::far_read32(far_ptr(far_addr_at(p, sizeof(common::Param)))); }

NDIS_INIT_ONLY size_t ini_param_string(FarAddr p, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  size_t n = 0;
  if (ini_param_type(p) == common::PARAM_STRING) {
    rt::FarPtr v = far_ptr(far_addr_at(p, sizeof(common::Param)));
    uint16_t len = ini_param_len(p);
    // The test on n + 1 keeps a byte for the NUL: with outSize 5, an 8-character value gives 4
    // characters and answers 4.
    for (; n < len && n + 1 < outSize; ++n) {
      char c = char(rt::far_read8(v + uint16_t(n)));
      if (c == '\0') break;
      out[n] = c;
    }
  }
  out[n] = '\0';
  return n;
}

namespace {

// The DRIVERNAME rule on one keyword record, reading the value in place.
NDIS_INIT_ONLY bool selects_driver(FarAddr kw, const char* instanceName) {
  if (!name16_equals(far_addr_at(kw, kKeyWordOff), "DRIVERNAME")) return false;
  FarAddr p = ini_param(kw, 0);
  if (p.is_null() || ini_param_type(p) != common::PARAM_STRING) return false;
  rt::FarPtr v = far_ptr(far_addr_at(p, sizeof(common::Param)));
  uint16_t len = ini_param_len(p);
  for (uint16_t i = 0;; ++i) {
    char a = i < len ? char(rt::far_read8(v + i)) : '\0';
    char b = instanceName[i];
    if (a == '\0' || b == '\0') return a == b;
    if (common::AsciiUpper(a) != common::AsciiUpper(b)) return false;
  }
}

}  // namespace

NDIS_INIT_ONLY FarAddr ini_find_driver_section(FarAddr first, const char* instanceName, unsigned* matches) {
  FarAddr found{};
  unsigned count = 0, mods = 0;
  // The cap on mods ends the walk even when the chain loops back on itself.
  for (FarAddr m = first; !m.is_null() && mods < kMaxRecords; m = ini_next_module(m), ++mods) {
    for (KeywordWalk w(m); w; w.next()) {
      if (!selects_driver(w.kw, instanceName)) continue;
      // The first match is the answer, but the walk goes on to count the others; the break makes a
      // module count once even if it names the driver twice.
      if (count++ == 0) found = m;
      break;
    }
  }
  if (matches) *matches = count;
  return found;
}

}  // namespace ndis
