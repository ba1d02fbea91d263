// The protocol manager's records: the request block (RqBlk) that a driver
// sends to PROTMAN$, the image of PROTOCOL.INI that GetProtocolManagerInfo
// returns, and the rules by which a loaded copy of a network driver names
// itself and finds its own section (DRIVERNAME).
//
// The image is a list of module records (one per [section]), each followed
// in memory by its first keyword record, each keyword record by its
// parameters. The list and keyword links are far pointers (null ends them);
// the walk over far memory belongs to the driver library. The helpers here
// take near pointers to records already addressable (a host buffer, or an
// image held in the caller's own segment) and string compares that work on
// copies.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/devhdr.h>
#include <common/faraddr.h>

namespace common {

// ---------------------------------------------------------------------------
// Request block, 14 bytes

namespace ProtmanOp {
constexpr uint16_t GetProtocolManagerInfo = 1;     // Pointer1 <- first ModCfg, Word1 <- version
constexpr uint16_t RegisterModule = 2;             // Pointer1 = CommChar, Pointer2 = binding list
constexpr uint16_t GetProtocolManagerLinkage = 4;  // Pointer1 <- entry point, Word1 <- its DS
}  // namespace ProtmanOp

struct __attribute__((packed)) RqBlk {
  uint16_t Opcode;
  uint16_t Status;    // written by the protocol manager; 0 = SUCCESS
  FarAddr Pointer1;
  FarAddr Pointer2;
  uint16_t Word1;
};
static_assert(sizeof(RqBlk) == 14);
static_assert(offsetof(RqBlk, Status) == 2);
static_assert(offsetof(RqBlk, Pointer1) == 4);
static_assert(offsetof(RqBlk, Pointer2) == 8);
static_assert(offsetof(RqBlk, Word1) == 12);

// The far-call form (after GetProtocolManagerLinkage): push the RqBlk
// pointer (segment, then offset) and the protocol manager's DS, far call
// the entry; it removes these 6 bytes and returns the status in AX.
struct __attribute__((packed)) ProtmanCallArgs {
  uint16_t ProtmanDS;
  FarAddr Request;  // the RqBlk
};
static_assert(sizeof(ProtmanCallArgs) == 6);

// ---------------------------------------------------------------------------
// PROTOCOL.INI image

// One [section]; its first KeywordEntry follows at +24.
struct __attribute__((packed)) ModCfg {
  FarAddr NextModCfg;  // null ends the list
  FarAddr PrevModCfg;
  char ModName[16];    // the section name, NUL-terminated
};
static_assert(sizeof(ModCfg) == 24);
static_assert(offsetof(ModCfg, PrevModCfg) == 4);
static_assert(offsetof(ModCfg, ModName) == 8);

// One keyword line; its NumParams parameters follow from +26.
struct __attribute__((packed)) KeywordEntry {
  FarAddr NextKeywordEntry;  // null ends the section
  FarAddr PrevKeywordEntry;
  char KeyWord[16];          // upper case, NUL-terminated
  uint16_t NumParams;
};
static_assert(sizeof(KeywordEntry) == 26);
static_assert(offsetof(KeywordEntry, PrevKeywordEntry) == 4);
static_assert(offsetof(KeywordEntry, KeyWord) == 8);
static_assert(offsetof(KeywordEntry, NumParams) == 24);

constexpr uint16_t PARAM_NUMBER = 0;
constexpr uint16_t PARAM_STRING = 1;

// One parameter: its value follows at +4, a 32-bit number (ParamLen 4) or a
// NUL-terminated string (ParamLen counts the NUL). The next parameter
// follows the value.
struct __attribute__((packed)) Param {
  uint16_t ParamType;
  uint16_t ParamLen;
};
static_assert(sizeof(Param) == 4);
static_assert(offsetof(Param, ParamLen) == 2);
// The first parameter's value lies at +30 of its keyword record.
static_assert(sizeof(KeywordEntry) + sizeof(Param) == 30);

inline const KeywordEntry* FirstKeyword(const ModCfg* m) {
  return reinterpret_cast<const KeywordEntry*>(reinterpret_cast<const uint8_t*>(m) + sizeof(ModCfg));
}
inline const Param* FirstParam(const KeywordEntry* k) {
  return reinterpret_cast<const Param*>(reinterpret_cast<const uint8_t*>(k) + sizeof(KeywordEntry));
}
inline const uint8_t* ParamValue(const Param* p) { return reinterpret_cast<const uint8_t*>(p) + sizeof(Param); }
inline const Param* NextParam(const Param* p) {
  return reinterpret_cast<const Param*>(ParamValue(p) + p->ParamLen);
}
inline uint32_t ParamNumber(const Param* p) {
  const uint8_t* v = ParamValue(p);
  return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

// ---------------------------------------------------------------------------
// Names

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Equality of two names without regard to letter case, whole strings only:
// a value that merely begins with the name does not match. a is read up to
// its NUL or aMax characters, b up to its NUL or bMax, so a field that fills
// its width without a NUL is still read within bounds.
constexpr bool NamesEqualNoCase(const char* a, size_t aMax, const char* b, size_t bMax) {
  for (size_t i = 0;; ++i) {
    const bool aEnd = i >= aMax || a[i] == '\0';
    const bool bEnd = i >= bMax || b[i] == '\0';
    if (aEnd || bEnd) return aEnd && bEnd;
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
}

// The DRIVERNAME rule: a section belongs to a copy of a driver when its
// DRIVERNAME value equals the copy's instance device name, compared without
// regard to case, whole strings only.
constexpr bool DriverNameMatches(const char* value, const char* instanceName) {
  return NamesEqualNoCase(value, size_t(-1), instanceName, size_t(-1));
}

// The name a device-header name field (blank-padded, no NUL) stands for:
// its characters up to the first blank or NUL. Writes at most outSize - 1
// characters and a NUL; answers the length.
constexpr size_t DeviceNameText(const char* field, size_t fieldLen, char* out, size_t outSize) {
  size_t n = 0;
  while (n < fieldLen && field[n] != ' ' && field[n] != '\0' && n + 1 < outSize) {
    out[n] = field[n];
    ++n;
  }
  if (outSize > 0) out[n] = '\0';
  return n;
}

// The variant that takes a device name up to and including its first '$'
// (at most 16 characters; without a '$' the whole name up to a blank or
// NUL): for drivers whose device name carries more after the '$', as in
// "NAME$$" for the first copy.
constexpr size_t DeviceNameUpToDollar(const char* field, size_t fieldLen, char* out, size_t outSize) {
  size_t n = 0;
  while (n < fieldLen && n < 16 && field[n] != ' ' && field[n] != '\0' && n + 1 < outSize) {
    out[n] = field[n];
    ++n;
    if (field[n - 1] == '$') break;
  }
  if (outSize > 0) out[n] = '\0';
  return n;
}

constexpr uint8_t MAX_INSTANCE_DIGIT = 9;

// The instance device name of copy n of a driver with base name base
// ("qarnd$"): copy 1 keeps the base name, copies 2 to 9 insert their digit
// before the first '$' ("qarnd2$"). Writes the NUL-terminated name to out
// and answers its length; answers 0 (out = "") when n is outside 1..9, the
// base has no '$', or the name and its NUL do not fit in outSize.
constexpr size_t InstanceDeviceName(const char* base, unsigned n, char* out, size_t outSize) {
  if (outSize > 0) out[0] = '\0';
  if (n < 1 || n > MAX_INSTANCE_DIGIT) return 0;
  size_t len = 0, dollar = size_t(-1);
  for (; base[len] != '\0'; ++len)
    if (base[len] == '$' && dollar == size_t(-1)) dollar = len;
  if (dollar == size_t(-1)) return 0;
  size_t total = len + (n > 1 ? 1 : 0);
  if (total + 1 > outSize) return 0;
  size_t o = 0;
  for (size_t i = 0; i < len; ++i) {
    if (i == dollar && n > 1) out[o++] = char('0' + n);
    out[o++] = base[i];
  }
  out[o] = '\0';
  return o;
}

inline bool KeywordIs(const KeywordEntry* k, const char* upperName) {
  return NamesEqualNoCase(k->KeyWord, sizeof k->KeyWord, upperName, size_t(-1));
}

// The DRIVERNAME rule on one keyword record: it is DRIVERNAME, its first
// parameter is a string, and that string (read within its ParamLen) equals
// the instance name.
inline bool KeywordSelectsDriver(const KeywordEntry* k, const char* instanceName) {
  if (!KeywordIs(k, "DRIVERNAME") || k->NumParams < 1) return false;
  const Param* p = FirstParam(k);
  if (p->ParamType != PARAM_STRING) return false;
  return NamesEqualNoCase(reinterpret_cast<const char*>(ParamValue(p)), p->ParamLen, instanceName, size_t(-1));
}

}  // namespace common
