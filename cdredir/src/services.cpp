// The network-redirector services (INT 2Fh AH=11h) for the redirector's
// drives, and the dispatch that decides whether a call is one of ours.
// Everything is read-only; calls that would write are never taken.
#include <cdredir/cd.h>

#include "internal.h"

namespace cd {

// The search data block in the SDA, as the redirector fills it.
struct __attribute__((packed)) SdbRec {
  uint8_t drive;     // drive number | C0h
  char pattern[11];
  uint8_t attr;
  uint16_t pos;      // 1-based record in the current block to look at next
  uint32_t block;    // current block of the directory
  uint16_t left;     // blocks left, the current one included
};
static_assert(sizeof(SdbRec) == 21 && offsetof(SdbRec, pos) == 13 && offsetof(SdbRec, block) == 15 &&
              offsetof(SdbRec, left) == 19);

// Finds the next entry from the search data block `s` and writes the
// block back to the SDA.
void CdFindNext(Drive& d, Call& c, SdbRec& s);

namespace {

// The fields of an SFT entry the redirector uses.
struct __attribute__((packed)) SftRec {
  uint16_t count;    // handles on it (close counts down)
  uint16_t mode;     // open mode: open sets bit 1 of its low byte
  uint8_t attr;
  uint16_t info;     // device information: 8040h | drive
  uint8_t other1[6];
  uint16_t time, date;
  uint32_t size, pos;
  uint32_t first;    // the file's first logical block (the redirector's own field)
  uint8_t other2[3];
  char name[11];
};
static_assert(offsetof(SftRec, info) == 0x05 && offsetof(SftRec, time) == 0x0D && offsetof(SftRec, size) == 0x11);
static_assert(offsetof(SftRec, pos) == 0x15 && offsetof(SftRec, first) == 0x19 && offsetof(SftRec, name) == 0x20);

// The found entry: a directory entry 21 bytes into the current DTA; the
// bytes not named here are left as they were.
struct __attribute__((packed)) FoundRec {
  char name[11];
  uint8_t attr;
  uint8_t other1[10];
  uint16_t time, date;
  uint8_t other2[2];
  uint32_t size;
};
static_assert(offsetof(FoundRec, time) == 0x16 && offsetof(FoundRec, size) == 0x1C && sizeof(FoundRec) == 32);
constexpr uint16_t kFoundEntry = 21;

}  // namespace

// VALMORE.EXE has the services as 16-bit code (small.S); the host tests
// and the fuzz loop run these.
#if !RT_DOS
namespace {

rt::FarPtr Sft(const Call& c) { return rt::FarPtr(c.es, c.di); }
rt::FarPtr Dta() { return FarFromU32(rt::far_read32(g.dos.dta)); }

void CdChDir(Drive& d, Call& c) {
  DirNode* n;
  int e = CdWalkPath(d, n);
  if (e == err::kNotReady) return c.fail(e);
  if (e || n->attr != 0x10) return c.fail(err::kPathNotFound);
  c.ok(0);
}

void CdClose(Call& c) {
  rt::FarPtr count = Sft(c);
  if (uint16_t n = rt::far_read16(count)) rt::far_write16(count, uint16_t(n - 1));
  c.ok(0);
}

void CdGetAttributes(Drive& d, Call& c) {
  DirNode* n;
  if (int e = CdWalkPath(d, n)) return c.fail(uint16_t(e));
  c.ok(n->attr);
}

}  // namespace

void CdOpen(Drive& d, Call& c, bool extended) {
  DirNode* n;
  if (int e = CdWalkPath(d, n)) return c.fail(uint16_t(e));
  if (n->attr & 0x10) return c.fail(err::kFileNotFound);
  SftRec s;
  FarIn(&s, Sft(c), sizeof s);
  s.mode |= 2;
  s.attr = n->attr;
  s.info = uint16_t(0x8040 | d.number);
  s.time = n->time;
  s.date = n->date;
  s.size = n->length;
  s.pos = 0;
  s.first = n->first;
  for (unsigned i = 0; i < 11; ++i) s.name[i] = n->name[i];
  FarOut(Sft(c), &s, sizeof s);
  if (extended) c.cx = 1;  // action taken: the file was opened
  c.ok(0);
}

namespace {

void CdRead(Drive& d, Call& c) {
  SftRec s;
  FarIn(&s, Sft(c), sizeof s);
  if (s.pos >= s.size) {
    c.cx = 0;
    return c.ok(0);
  }
  uint16_t want = c.cx;
  if (s.size - s.pos < want) want = uint16_t(s.size - s.pos);
  rt::FarPtr dst = Dta();
  const uint16_t bs = kBlock;
  uint16_t done = 0;
  while (done < want) {
    uint16_t rem = uint16_t(want - done), in = uint16_t(s.pos % bs), n;
    rt::FarPtr to = dst.add_linear(done);
    uint32_t block = s.first + s.pos / bs;
    if (in != 0 || rem < bs) {
      if (CdReadSector(block)) break;
      n = uint16_t(bs - in);
      if (n > rem) n = rem;
      FarOut(to, d.buffer + in, n);
    } else {
      n = uint16_t(rem / bs * bs);
      if (CdReadLong(to, block, uint16_t(n / bs)) != common::DEV_STATUS_DONE) break;
    }
    s.pos += n;
    done = uint16_t(done + n);
  }
  rt::far_write32(Sft(c) + offsetof(SftRec, pos), s.pos);
  c.cx = done;
  // A failed device read is an error: the caller never gets stale bytes as data.
  if (done < want) return c.fail(err::kNotReady);
  c.ok(0);
}

void CdSeekFromEnd(Call& c) {
  uint32_t size = rt::far_read32(Sft(c) + offsetof(SftRec, size));
  uint32_t off = uint32_t(c.cx) << 16 | c.dx;
  // size + off (signed), kept between 0 and the size; the distance back
  // is taken unsigned so that 80000000h (2 GB back) has one too.
  uint32_t back = 0u - off;
  uint32_t pos = int32_t(off) >= 0 ? size : back >= size ? 0 : size - back;
  c.dx = uint16_t(pos >> 16);
  c.ok(uint16_t(pos));
}

void CdDiskSpace(Drive& d, Call& c) {
  c.bx = d.vol_blocks > 0xFFFF ? 0xFFFF : uint16_t(d.vol_blocks);
  c.cx = kBlock;
  c.dx = 0;
  c.ok(1);
}

}  // namespace

void WriteFound(const char* name, uint8_t attr, const uint8_t* rec) {
  rt::FarPtr at = Dta() + kFoundEntry;
  FoundRec f;
  FarIn(&f, at, sizeof f);
  for (unsigned i = 0; i < 11; ++i) f.name[i] = name[i];
  f.attr = attr;
  f.time = f.date = 0;
  f.size = 0;
  if (rec) {
    f.time = CdDosTime(rec + 18);
    f.date = CdDosDate(rec + 18);
    f.size = rd32(rec + 10);
  }
  FarOut(at, &f, sizeof f);
}

void CdFindNext(Drive& d, Call& c, SdbRec& s) {
  c.fail(err::kNoMoreFiles);
  for (; s.left > 0; --s.left, ++s.block, s.pos = 1) {
    // The search data block comes back from the caller's DTA: a block
    // outside the volume is never read.
    if (s.block >= d.vol_blocks) break;
    if (CdReadSector(s.block)) {
      c.ax = err::kNotReady;
      return;
    }
    uint16_t off = 0, count = 0;
    while (const uint8_t* r = CdNextRecord(d.buffer, kBlock, off)) {
      if (++count < s.pos) continue;
      uint8_t flags = r[d.flags_off];
      if (flags & 4) continue;
      uint8_t m = uint8_t(((flags & 2) ? 0x10 : 0) | ((flags & 1) ? 0x02 : 0));
      if (m != 0 && (m & s.attr) != m) continue;
      char name[11];
      CdFcbName(name, r[32], r + 33);
      if (!CdMatchName(name, s.pattern)) continue;
      s.pos = uint16_t(count + 1);
      WriteFound(name, m, r);
      c.ok(0);
      break;
    }
    if (!(c.flags & 1)) break;
  }
  if (c.flags & 1) {
    s.pos = 1;
    s.left = 0;
  }
  FarOut(g.dos.sdb, &s, sizeof s);
}

namespace {

void CdFindFirst(Drive& d, Call& c) {
  SdbRec s;
  s.drive = uint8_t(d.number | 0xC0);
  char last[13];
  uint16_t cut = SplitPath(g.dos.fname, 7, last);
  s.attr = rt::far_read8(g.dos.sattr);
  DirNode* dir = &d.root;
  // The volume label: asked for alone, or with other entries in the root.
  bool label = (s.attr & 0x08) && (s.attr == 0x08 || cut == 7);
  if (label) {
    WriteFound(d.label, 0x08, nullptr);
    for (char& p : s.pattern) p = '?';
    s.attr &= 0x1E;
    s.pos = 3;
  } else {
    int e = *last == 0 ? err::kFileNotFound  // an empty name matches nothing
                       : WalkDirectory(d, g.dos.fname + 8, uint16_t(cut > 7 ? cut - 8 : 0), dir);
    if (e) {
      rt::far_write8(g.dos.sdb, s.drive);
      return c.fail(uint16_t(e));
    }
    CdComponentName(s.pattern, last);
    s.pos = dir->first == d.root.first ? 3 : 1;
  }
  s.block = dir->first;
  uint32_t blocks = CdDirBlocks(d, dir->first, dir->length);
  s.left = blocks > 0xFFFF ? 0xFFFF : uint16_t(blocks);
  if (label) {
    FarOut(g.dos.sdb, &s, sizeof s);
    return c.ok(0);
  }
  CdFindNext(d, c, s);
  if ((c.flags & 1) && c.ax == err::kNoMoreFiles) c.ax = err::kFileNotFound;
}

}  // namespace

bool SelectByPrefix(rt::FarPtr path, Call& c) {
  uint8_t letter = rt::far_read8(path + 2);
  if (letter < 'A' || letter > 'Z' || CdFindDrive(letter) || !CdOwnsPrefix(path, Current())) {
    g.pass = true;
    return false;
  }
  return CdSelectDrive(letter, c) == 0;
}

namespace {

// The drive of an SFT that one of our opens filled.
int SftDrive(const Call& c, bool select, Call& out) {
  uint16_t info = rt::far_read16(Sft(c) + offsetof(SftRec, info));
  if ((info & 0x8040) != 0x8040) return 1;
  uint8_t letter = uint8_t('A' + (info & 0x1F));
  return select ? CdSelectDrive(letter, out) : CdFindDrive(letter);
}

}  // namespace

void CdDispatch(Call& c) {
  g.pass = false;
  if (c.ah == 0x15) return CdExtension(c);
  if (c.ah != 0x11) {
    g.pass = true;
    return;
  }
  switch (c.al) {
    case 0x05: case 0x0F: case 0x16: case 0x1B: case 0x2D: case 0x2E: {
      if (!SelectByPrefix(g.dos.fname, c)) return;
      Drive& d = Current();
      switch (c.al) {
        case 0x05: return CdChDir(d, c);
        case 0x0F: return CdGetAttributes(d, c);
        case 0x16: return CdOpen(d, c, false);
        case 0x2E: return CdOpen(d, c, true);
        case 0x1B: return CdFindFirst(d, c);
        default: return c.ok(0);
      }
    }
    case 0x1C: {
      SdbRec s;
      FarIn(&s, g.dos.sdb, sizeof s);
      if (!(s.drive & 0x40)) break;
      int r = CdSelectDrive(uint8_t('A' + (s.drive & 0x1F)), c);
      if (r == 1) break;
      if (r == 0) CdFindNext(Current(), c, s);
      return;
    }
    case 0x06:
      // Closing needs no disc: the drive only has to be ours.
      if (SftDrive(c, false, c)) break;
      return CdClose(c);
    case 0x08:
    case 0x21: {
      int r = SftDrive(c, true, c);
      if (r == 1) break;
      if (r == 0) {
        if (c.al == 0x08) CdRead(Current(), c);
        else CdSeekFromEnd(c);
      }
      return;
    }
    case 0x0C:
      if (!SelectByPrefix(rt::FarPtr(c.es, c.di), c)) return;
      return CdDiskSpace(Current(), c);
    default:
      break;
  }
  g.pass = true;
}

void CdReleaseDrives() {
  for (uint8_t i = 0; i < g.count; ++i) {
    const Drive& d = g.drives[i];
    rt::FarPtr e = g.dos.cds + uint16_t(d.number * g.dos.cds_size);
    rt::far_write16(e + 0x43, 0);
    rt::far_write32(e, uint32_t(d.letter) | uint32_t(':') << 8 | uint32_t('\\') << 16);  // the path "L:\" and its NUL
  }
}
#endif

}  // namespace cd
