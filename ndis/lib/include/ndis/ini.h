// Walking the protocol manager's image of PROTOCOL.INI where it lies, in
// the protocol manager's memory (far), and the DRIVERNAME rule that picks a
// driver's own section from it.
//
// The records are common::ModCfg, KeywordEntry and Param (common/protman.h).
// Addresses are common::FarAddr as stored in the image; a null address ends
// a list. The same code builds for the host, where far addresses point into
// rt::host_memory(), so the walk is unit-tested over hand-made images.
//
// The image comes from another module, so every walk is bounded: a list
// that has not ended after kMaxRecords records (a cycle, a stray pointer)
// is taken as ended there, and a string value is read no further than its
// ParamLen and the caller's buffer.
//
// A section with no keywords still has its first keyword record after the
// module record (the layout has no count); the protocol manager leaves its
// name empty. Such a record is no keyword: ini_first_keyword skips it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/protman.h>
#include <rt/config.h>
#include <rt/far.h>

namespace ndis {

using common::FarAddr;

constexpr unsigned kMaxRecords = 1024;

inline rt::FarPtr far_ptr(FarAddr a) { return rt::FarPtr(a.seg, a.off); }
inline FarAddr far_addr_at(FarAddr a, uint16_t delta) { return FarAddr::of(a.seg, uint16_t(a.off + delta)); }
// The far pointer stored at a (offset word, then segment word).
FarAddr read_far_addr(FarAddr a);

// Modules (sections). ini_next_module answers null after the last one.
inline FarAddr ini_next_module(FarAddr mod) { return read_far_addr(mod); }
// Copies the section name (at most 15 characters and a NUL).
void ini_module_name(FarAddr mod, char out[16]);

// Keywords of a section; null when the section has none.
FarAddr ini_first_keyword(FarAddr mod);
inline FarAddr ini_next_keyword(FarAddr kw) { return read_far_addr(kw); }
void ini_keyword_name(FarAddr kw, char out[16]);
uint16_t ini_num_params(FarAddr kw);
// The keywords of a section in order, at most kMaxRecords of them (every
// driver's load walks its section so):
//   for (ndis::KeywordWalk w(mod); w; w.next()) use(w.kw);
struct KeywordWalk {
  FarAddr kw;
  unsigned n = 0;
  RT_ALWAYS_INLINE explicit KeywordWalk(FarAddr mod) : kw(ini_first_keyword(mod)) {}
  RT_ALWAYS_INLINE explicit operator bool() const { return !kw.is_null() && n < kMaxRecords; }
  RT_ALWAYS_INLINE void next() {
    kw = ini_next_keyword(kw);
    ++n;
  }
};
// The keyword named upperName in the section, or null.
FarAddr ini_find_keyword(FarAddr mod, const char* upperName);

// Parameters: the i-th parameter record (0-based) of a keyword, null when
// i >= NumParams.
FarAddr ini_param(FarAddr kw, uint16_t i);
uint16_t ini_param_type(FarAddr p);   // common::PARAM_NUMBER or PARAM_STRING
uint16_t ini_param_len(FarAddr p);
uint32_t ini_param_number(FarAddr p);
// Copies a string value (at most outSize - 1 characters, always a NUL);
// answers the characters copied. For a number it copies nothing.
size_t ini_param_string(FarAddr p, char* out, size_t outSize);

// The DRIVERNAME rule: the first section whose DRIVERNAME keyword has a
// first parameter that is a string equal to instanceName (without regard
// to letter case, whole strings only). Answers that section (null when
// none) and, in *matches, how many sections match in all, so that a driver
// can report a second one.
FarAddr ini_find_driver_section(FarAddr first, const char* instanceName, unsigned* matches = nullptr);

}  // namespace ndis
