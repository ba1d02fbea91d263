// Disc names in the 11-character form DOS uses, the wildcard compare,
// recording dates, directory records bounded by their block, and the walk
// along a path with the per-drive cache of recently found entries.
#include <cdredir/cd.h>

#include "internal.h"

namespace cd {

#if RT_DOS
// The offsets the 16-bit forms in small.S use.
static_assert(offsetof(Drive, root) == 28 && offsetof(DirNode, next) == 28 && offsetof(DirNode, prev) == 30);
static_assert(offsetof(Drive, letter) == 1 && offsetof(Drive, unit) == 2 && offsetof(Drive, flags_off) == 3 &&
              offsetof(Drive, vol_blocks) == 24 && sizeof(Drive) == 84);
static_assert(offsetof(DirNode, attr) == 11 && offsetof(DirNode, time) == 12 && offsetof(DirNode, date) == 14 &&
              offsetof(DirNode, first) == 16 && offsetof(DirNode, length) == 20 && offsetof(DirNode, parent) == 24);
static_assert(offsetof(State, drives) == 4 && offsetof(State, count) == 8 && offsetof(State, cur_index) == 10);
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
namespace {
// Only ASCII a to z is folded; bytes above 7Fh pass through unchanged.
char upper(uint8_t c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); }
}  // namespace

// The result is blank-padded with no NUL, and a version suffix is dropped: "readme.txt;1" becomes
// "README  TXT".
void CdFcbName(char* dst, unsigned length, const uint8_t* src) {
  for (unsigned i = 0; i < 11; ++i) dst[i] = ' ';
  // A one-byte name of 0 or 1 is the directory's own or its parent's record, shown as "." or "..".
  if (length == 1 && (src[0] == 0 || src[0] == 1)) {
    dst[0] = '.';
    if (src[0] == 1) dst[1] = '.';
    return;
  }
  unsigned i = 0, o = 0;
  for (; o < 11 && i < length; ++i) {
    uint8_t c = src[i];
    if (c == '.' || c == ';' || c == 0) break;
    dst[o++] = upper(c);
  }
  if (i < length && src[i] == '.') {
    ++i;
    // The extension starts at byte 8 however short the base name was.
    for (o = 8; o < 11 && i < length; ++i) {
      uint8_t c = src[i];
      if (c == ';' || c == 0) break;
      dst[o++] = upper(c);
    }
  }
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
bool CdMatchName(const char* name, const char* pattern) {
  for (unsigned i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
uint16_t CdDosDate(const uint8_t* r) {
  uint16_t md = uint16_t((r[1] & 15) << 5 | (r[2] & 31));
  // Years count from 1900 on disc and from 1980 in DOS, so earlier years become year 0. Bytes 95,
  // 3, 14 give 15 << 9 | 3 << 5 | 14 = 1E6Eh.
  return r[0] >= 80 ? uint16_t((r[0] - 80) << 9 | md) : md;
}

// DOS keeps seconds in steps of two: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 6DAFh.
uint16_t CdDosTime(const uint8_t* r) { return uint16_t((r[3] & 31) << 11 | (r[4] & 63) << 5 | (r[5] >> 1 & 31)); }
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
const uint8_t* CdNextRecord(const uint8_t* block, uint16_t size, uint16_t& off) {
  if (off + 1u >= size) return nullptr;
  const uint8_t* r = block + off;
  // A zero length byte, the padding after a block's last record, fails the test below and ends the
  // block.
  unsigned len = r[0];
  // A record must hold its fixed part and its whole name inside the block.
  if (len < 34 || off + len > size || 33u + r[32] > len || r[32] == 0) return nullptr;
  off = uint16_t(off + len);
  return r;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
uint32_t CdDirBlocks(const Drive& d, uint32_t first, uint32_t length) {
  // Also keeps the subtraction below from wrapping.
  if (first >= d.vol_blocks) return 0;
  // Rounded up without adding to length, which could overflow: 5000 bytes take 3 blocks.
  uint32_t n = length / kBlock + (length % kBlock ? 1 : 0);
  if (n > d.vol_blocks - first) n = d.vol_blocks - first;  // never past the volume's end
  return n;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
// n must be linked in the ring and must not be the root. It is unlinked first, so a node already
// in front is handled as well.
void CdMoveToFront(Drive& d, DirNode* n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->next = d.root.next;
  n->prev = &d.root;
  d.root.next->prev = n;
  d.root.next = n;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
void FillNode(const Drive& d, DirNode& n, const uint8_t* rec, const char* name, uint32_t parent) {
  for (unsigned i = 0; i < 11; ++i) n.name[i] = name[i];
  n.attr = (rec[d.flags_off] & 2) ? 0x10 : 0;
  n.time = CdDosTime(rec + 18);
  n.date = CdDosDate(rec + 18);
  // rec[1] counts the extended attribute blocks that precede the data.
  n.first = rd32(rec + 2) + rec[1];
  n.length = rd32(rec + 10);
  n.parent = parent;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
// d must be the current drive, since CdReadSector fills that drive's buffer. found points into
// this buffer and holds only until another sector is read.
int ScanDirectory(Drive& d, const DirNode& dir, const char* want, const uint8_t*& found) {
  uint32_t blocks = CdDirBlocks(d, dir.first, dir.length);
  for (uint32_t b = 0; b < blocks; ++b) {
    if (CdReadSector(dir.first + b)) return err::kNotReady;
    uint16_t off = 0;
    while (const uint8_t* r = CdNextRecord(d.buffer, kBlock, off)) {
      if (r[d.flags_off] & 4) continue;  // associated file
      char name[11];
      CdFcbName(name, r[32], r + 33);
      if (CdMatchName(name, want)) {
        found = r;
        return 0;
      }
    }
  }
  return err::kFileNotFound;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
int CdLookupName(Drive& d, DirNode* dir, const char* name, DirNode*& out) {
  if (dir->attr != 0x10) return err::kPathNotFound;
  if (name[0] == 0) return err::kFileNotFound;  // an empty component names nothing
  char want[11];
  CdComponentName(want, name);
  for (DirNode* n = d.root.next; n != &d.root; n = n->next) {
    // The same name may occur in several directories, so the parent's extent is part of the key.
    if (n->parent != dir->first) continue;
    unsigned i = 0;
    while (i < 11 && n->name[i] == want[i]) ++i;
    if (i == 11) {
      CdMoveToFront(d, n);
      out = n;
      return 0;
    }
  }
  const uint8_t* rec;
  uint32_t parent = dir->first;
  int e = ScanDirectory(d, *dir, want, rec);
  // A failed search leaves the cache and out untouched.
  if (e) return e;
  // The node before the root is the least recently used one; it is overwritten, then moved to the
  // front.
  DirNode* n = d.root.prev;
  // The ring holds only the root until a volume has been recognised.
  if (n == &d.root) return err::kFileNotFound;
  FillNode(d, *n, rec, want, parent);
  CdMoveToFront(d, n);
  out = n;
  return 0;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
int WalkComponents(Drive& d, rt::FarPtr s, uint16_t len, DirNode*& out) {
  DirNode* n = &d.root;
  for (uint16_t i = 0;; ++i) {
    char comp[13];
    unsigned k = 0;
    uint8_t c = 0;
    // Characters past the twelfth (8 + dot + 3) are skipped, not stored.
    for (; i < len && (c = rt::far_read8(s + i)) != 0 && c != '\\'; ++i)
      if (k < 12) comp[k++] = char(c);
    comp[k] = 0;
    bool last = i >= len || c == 0;
    int e = CdLookupName(d, n, comp, n);
    // A missing directory on the way is a missing path, not a missing file.
    if (e) return !last && e == err::kFileNotFound ? err::kPathNotFound : e;
    if (last) break;
  }
  out = n;
  return 0;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
int WalkDirectory(Drive& d, rt::FarPtr s, uint16_t len, DirNode*& dir) {
  dir = &d.root;
  if (len > 0) {
    int e = WalkComponents(d, s, len, dir);
    // An unreadable disc stays distinct; other failures mean the directory is missing.
    if (e == err::kNotReady) return e;
    if (e) return err::kPathNotFound;
  }
  return dir->attr == 0x10 ? 0 : err::kPathNotFound;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
int CdWalkPath(Drive& d, DirNode*& out) {
  // The prefix takes bytes 0 to 6; a NUL right after it means the root, otherwise byte 7 is the
  // backslash skipped below.
  if (rt::far_read8(g.dos.fname + 7) == 0) {
    out = &d.root;
    return 0;
  }
  return WalkComponents(d, g.dos.fname + 8, kPathMax - 8, out);
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
// Returns the offset of the last backslash, or from if there is none, and copies up to 12
// characters after it, so last needs 13 bytes. "\DIR\FILE.TXT" from 0 returns 4 and "FILE.TXT".
uint16_t SplitPath(rt::FarPtr p, uint16_t from, char* last) {
  uint16_t cut = from, end = from;
  for (; end < kPathMax && rt::far_read8(p + end) != 0; ++end)
    if (rt::far_read8(p + end) == '\\') cut = end;
  unsigned k = 0;
  for (uint16_t i = uint16_t(cut + 1); i < end && k < 12; ++i) last[k++] = char(rt::far_read8(p + i));
  last[k] = 0;
  return cut;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
bool CdOwnsPrefix(rt::FarPtr p, const Drive& d) {
  // Drive D: with unit 0 owns "\\D.\A."; the compare is case-sensitive.
  const char want[7] = {'\\', '\\', char(d.letter), '.', '\\', char('A' + d.unit), '.'};
  char s[8];
  FarIn(s, p, sizeof s);  // a near copy: one far access
  for (unsigned i = 0; i < 7; ++i)
    if (s[i] != want[i]) return false;
  return s[7] == 0 || s[7] == '\\';
}
#endif

}  // namespace cd
