// Helpers shared by the redirector's own sources.
#pragma once
#include <cdredir/cd.h>

namespace cd {

constexpr unsigned kPathMax = 128;  // DOS's first-filename buffer

inline uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t rd32(const uint8_t* p) { return uint32_t(rd16(p)) | uint32_t(rd16(p + 2)) << 16; }

// Far addresses as records store them. On the host only what lies in
// rt::host_memory() has one (null otherwise).
inline common::FarAddr ToFarAddr(rt::FarPtr p) {
#if RT_DOS
  return common::FarAddr::from_u32(p.to_u32());
#else
  uint8_t* base = rt::host_memory();
  if (p.p < base || p.p >= base + rt::kHostMemorySize) return common::FarAddr{0, 0};
  uint32_t l = uint32_t(p.p - base);
  return common::FarAddr::of(uint16_t(l >> 4), uint16_t(l & 15));
#endif
}
inline rt::FarPtr FarFromU32(uint32_t v) { return rt::FarPtr(uint16_t(v >> 16), uint16_t(v)); }

// Copies between near and far memory (VALMORE.EXE: 16-bit code in small.S).
#if RT_DOS
extern "C" void cd_far_in(void* dst, uint32_t src, uint16_t n);
extern "C" void cd_far_out(uint32_t dst, const void* src, uint16_t n);
inline void FarIn(void* dst, rt::FarPtr src, uint16_t n) { cd_far_in(dst, src.to_u32(), n); }
inline void FarOut(rt::FarPtr dst, const void* src, uint16_t n) { cd_far_out(dst.to_u32(), src, n); }
#else
inline void FarIn(void* dst, rt::FarPtr src, uint16_t n) { rt::far_copy_in(dst, src, n); }
inline void FarOut(rt::FarPtr dst, const void* src, uint16_t n) { rt::far_copy_out(dst, src, n); }
#endif

// The 11-character form of a path component (at most 12 characters and a
// NUL).
inline void CdComponentName(char* dst, const char* comp) { CdFcbName(dst, 12, reinterpret_cast<const uint8_t*>(comp)); }

// Follows the backslash-separated components of the first `len` bytes at
// `s` (or up to a NUL) from the root.
int WalkComponents(Drive& d, rt::FarPtr s, uint16_t len, DirNode*& out);
// The directory named by the first `len` bytes at `s` (the root when 0):
// 0, kNotReady, or kPathNotFound for anything missing or not a directory.
int WalkDirectory(Drive& d, rt::FarPtr s, uint16_t len, DirNode*& dir);
// The last backslash at or after `from` in the path at p (or `from` when
// there is none) and the component behind it (up to 12 characters) in `last`.
uint16_t SplitPath(rt::FarPtr p, uint16_t from, char* last);
// Finds `want` (11-character form, '?' wild) in a directory's records
// without the cache; `found` points into the drive's buffer.
int ScanDirectory(Drive& d, const DirNode& dir, const char* want, const uint8_t*& found);
// The found entry for `name` 21 bytes into the current DTA, with its stamp
// and size from the directory record `rec` (none: zeros, for the volume
// label); the entry's other bytes are left as they were.
// Open (extended: and extended open) of the file the SDA names into the
// SFT at the caller's ES:DI.
void CdOpen(Drive& d, Call& c, bool extended);
void WriteFound(const char* name, uint8_t attr, const uint8_t* rec);
// Selects the drive of a call whose path or CDS begins with one of our
// prefixes. False: the call is not ours (pass set) or failed (CF set).
bool SelectByPrefix(rt::FarPtr path, Call& c);
void FillNode(const Drive& d, DirNode& n, const uint8_t* rec, const char* name, uint32_t parent);

}  // namespace cd
