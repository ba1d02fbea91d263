// The network-redirector services (INT 2Fh AH=11h) for the redirector's
// drives, and the dispatch that decides whether a call is one of ours.
// Everything is read-only; calls that would write are never taken.
#include <cdredir/cd.h>

#include "internal.h"

namespace cd {

namespace {

// SFT fields.
constexpr uint16_t kSftCount = 0x00, kSftMode = 0x02, kSftAttr = 0x04, kSftInfo = 0x05, kSftTime = 0x0D,
                   kSftDate = 0x0F, kSftSize = 0x11, kSftPos = 0x15, kSftFirst = 0x19, kSftName = 0x20;
// Search data block fields.
constexpr uint16_t kSdbDrive = 0x00, kSdbTemplate = 0x01, kSdbAttr = 0x0C, kSdbPos = 0x0D, kSdbBlock = 0x0F,
                   kSdbLeft = 0x13;
constexpr uint16_t kFoundEntry = 21;  // the directory entry part of the DTA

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
  rt::FarPtr count = Sft(c) + kSftCount;
  if (uint16_t n = rt::far_read16(count)) rt::far_write16(count, uint16_t(n - 1));
  c.ok(0);
}

void CdGetAttributes(Drive& d, Call& c) {
  DirNode* n;
  if (int e = CdWalkPath(d, n)) return c.fail(uint16_t(e));
  c.ok(n->attr);
}

void CdOpen(Drive& d, Call& c, bool extended) {
  DirNode* n;
  if (int e = CdWalkPath(d, n)) return c.fail(uint16_t(e));
  if (n->attr & 0x10) return c.fail(err::kFileNotFound);
  rt::FarPtr s = Sft(c);
  rt::far_write8(s + kSftMode, uint8_t(rt::far_read8(s + kSftMode) | 2));
  rt::far_write8(s + kSftAttr, n->attr);
  rt::far_write16(s + kSftInfo, uint16_t(0x8040 | d.number));
  rt::far_write16(s + kSftTime, n->time);
  rt::far_write16(s + kSftDate, n->date);
  rt::far_write32(s + kSftSize, n->length);
  rt::far_write32(s + kSftPos, 0);
  rt::far_write32(s + kSftFirst, n->first);
  rt::far_copy_out(s + kSftName, n->name, 11);
  if (extended) c.cx = 1;  // action taken: the file was opened
  c.ok(0);
}

void CdRead(Drive& d, Call& c) {
  rt::FarPtr s = Sft(c);
  uint32_t size = rt::far_read32(s + kSftSize), pos = rt::far_read32(s + kSftPos);
  uint32_t first = rt::far_read32(s + kSftFirst);
  if (pos >= size) {
    c.cx = 0;
    return c.ok(0);
  }
  uint16_t want = c.cx;
  if (size - pos < want) want = uint16_t(size - pos);
  rt::FarPtr dst = Dta();
  const uint16_t bs = d.block_size;
  uint16_t done = 0;
  while (done < want) {
    uint16_t rem = uint16_t(want - done), in = uint16_t(pos % bs), n;
    rt::FarPtr to = dst.add_linear(done);
    if (in != 0 || rem < bs) {
      if (CdReadSector(first + pos / bs)) break;
      n = uint16_t(bs - in);
      if (n > rem) n = rem;
      rt::far_copy_out(to, d.buffer + in, n);
    } else {
      n = uint16_t(rem / bs * bs);
      if (CdReadLong(to, first + pos / bs, uint16_t(n / bs)) != common::DEV_STATUS_DONE) break;
    }
    pos += n;
    done = uint16_t(done + n);
    rt::far_write32(s + kSftPos, pos);
  }
  c.cx = done;
  // A failed device read is an error: the caller never gets stale bytes as data.
  if (done < want) return c.fail(err::kNotReady);
  c.ok(0);
}

void CdSeekFromEnd(Call& c) {
  uint32_t size = rt::far_read32(Sft(c) + kSftSize);
  int32_t off = int32_t(uint32_t(c.cx) << 16 | c.dx);
  int64_t pos = int64_t(size) + off;
  if (pos > int64_t(size)) pos = size;
  if (pos < 0) pos = 0;
  c.dx = uint16_t(uint32_t(pos) >> 16);
  c.ok(uint16_t(pos));
}

void CdDiskSpace(Drive& d, Call& c) {
  c.bx = d.vol_blocks > 0xFFFF ? 0xFFFF : uint16_t(d.vol_blocks);
  c.cx = d.block_size;
  c.dx = 0;
  c.ok(1);
}

void WriteFound(rt::FarPtr e, const char* name, uint8_t attr, uint16_t time, uint16_t date, uint32_t size) {
  rt::far_copy_out(e, name, 11);
  rt::far_write8(e + 0x0B, attr);
  rt::far_write16(e + 0x16, time);
  rt::far_write16(e + 0x18, date);
  rt::far_write32(e + 0x1C, size);
}

void CdFindNext(Drive& d, Call& c) {
  rt::FarPtr sdb = g.dos.sdb;
  char pattern[11];
  rt::far_copy_in(pattern, sdb + kSdbTemplate, 11);
  uint8_t sattr = rt::far_read8(sdb + kSdbAttr);
  uint16_t pos = rt::far_read16(sdb + kSdbPos);
  uint32_t block = rt::far_read32(sdb + kSdbBlock);
  uint16_t left = rt::far_read16(sdb + kSdbLeft);
  for (; left > 0; --left, ++block, pos = 1) {
    // The search data block comes back from the caller's DTA: a block
    // outside the volume is never read.
    if (block >= d.vol_blocks) break;
    if (CdReadSector(block)) return c.fail(err::kNotReady);
    uint16_t off = 0, count = 0;
    while (const uint8_t* r = CdNextRecord(d.buffer, d.block_size, off)) {
      if (++count < pos) continue;
      uint8_t flags = r[d.flags_off];
      if (flags & 4) continue;
      uint8_t m = uint8_t(((flags & 2) ? 0x10 : 0) | ((flags & 1) ? 0x02 : 0));
      if (m != 0 && (m & sattr) != m) continue;
      char name[11];
      CdFcbName(name, r[32], r + 33);
      if (!CdMatchName(name, pattern)) continue;
      rt::far_write16(sdb + kSdbPos, uint16_t(count + 1));
      rt::far_write32(sdb + kSdbBlock, block);
      rt::far_write16(sdb + kSdbLeft, left);
      WriteFound(Dta() + kFoundEntry, name, m, CdDosTime(r + 18), CdDosDate(r + 18), rd32(r + 10));
      return c.ok(0);
    }
  }
  rt::far_write16(sdb + kSdbPos, 1);
  rt::far_write32(sdb + kSdbBlock, block);
  rt::far_write16(sdb + kSdbLeft, 0);
  c.fail(err::kNoMoreFiles);
}

void FillSdb(const char* pattern, uint8_t attr, uint32_t first, uint32_t blocks, uint16_t pos) {
  rt::FarPtr sdb = g.dos.sdb;
  rt::far_copy_out(sdb + kSdbTemplate, pattern, 11);
  rt::far_write8(sdb + kSdbAttr, attr);
  rt::far_write16(sdb + kSdbPos, pos);
  rt::far_write32(sdb + kSdbBlock, first);
  rt::far_write16(sdb + kSdbLeft, blocks > 0xFFFF ? 0xFFFF : uint16_t(blocks));
}

void CdFindFirst(Drive& d, Call& c) {
  rt::far_write8(g.dos.sdb + kSdbDrive, uint8_t(d.number | 0xC0));
  char last[13];
  uint16_t cut = SplitPath(g.dos.fname, 7, last);
  uint8_t attr = rt::far_read8(g.dos.sattr);
  uint32_t root_blocks = CdDirBlocks(d, d.root.first, d.root.length);
  if ((attr & 0x08) && (attr == 0x08 || cut == 7)) {
    char label[11];
    unsigned n = 0;
    for (; n < 11 && d.label[n] != 0; ++n) label[n] = d.label[n];
    for (; n < 11; ++n) label[n] = ' ';
    WriteFound(Dta() + kFoundEntry, label, 0x08, 0, 0, 0);
    FillSdb("???????????", uint8_t(attr & 0x1E), d.root.first, root_blocks, 3);
    return c.ok(0);
  }
  if (*last == 0) return c.fail(err::kFileNotFound);  // an empty name matches nothing
  DirNode* dir;
  if (int e = WalkDirectory(d, g.dos.fname + 8, uint16_t(cut > 7 ? cut - 8 : 0), dir)) return c.fail(uint16_t(e));
  unsigned len = 0;
  while (len < 12 && last[len] != 0) ++len;
  char pattern[11];
  CdFcbName(pattern, len, reinterpret_cast<const uint8_t*>(last));
  FillSdb(pattern, attr, dir->first, CdDirBlocks(d, dir->first, dir->length), dir->first == d.root.first ? 3 : 1);
  CdFindNext(d, c);
  if ((c.flags & 1) && c.ax == err::kNoMoreFiles) c.ax = err::kFileNotFound;
}

bool IsLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Selects the drive of a call whose path or CDS begins with one of our
// prefixes. False: the call is not ours (pass set) or failed (CF set).
bool SelectByPrefix(rt::FarPtr path, Call& c) {
  uint8_t letter = rt::far_read8(path + 2);
  if (!IsLetter(letter) || CdFindDrive(letter) || !CdOwnsPrefix(path, Current())) {
    c.pass = true;
    return false;
  }
  return CdSelectDrive(letter, c) == 0;
}

// The drive of an SFT that one of our opens filled.
int SftDrive(const Call& c, bool select, Call& out) {
  uint16_t info = rt::far_read16(Sft(c) + kSftInfo);
  if ((info & 0x8040) != 0x8040) return 1;
  uint8_t letter = uint8_t('A' + (info & 0x1F));
  return select ? CdSelectDrive(letter, out) : CdFindDrive(letter);
}

}  // namespace

void CdDispatch(Call& c) {
  c.pass = false;
  if (c.ah() == 0x15) return CdExtension(c);
  if (c.ah() != 0x11) {
    c.pass = true;
    return;
  }
  switch (c.al()) {
    case 0x05: case 0x0F: case 0x16: case 0x1B: case 0x2D: case 0x2E: {
      if (!SelectByPrefix(g.dos.fname, c)) return;
      Drive& d = Current();
      switch (c.al()) {
        case 0x05: return CdChDir(d, c);
        case 0x0F: return CdGetAttributes(d, c);
        case 0x16: return CdOpen(d, c, false);
        case 0x2E: return CdOpen(d, c, true);
        case 0x1B: return CdFindFirst(d, c);
        default: return c.ok(0);
      }
    }
    case 0x1C: {
      uint8_t b = rt::far_read8(g.dos.sdb + kSdbDrive);
      if (!(b & 0x40)) break;
      int r = CdSelectDrive(uint8_t('A' + (b & 0x1F)), c);
      if (r == 1) break;
      if (r == 0) CdFindNext(Current(), c);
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
        if (c.al() == 0x08) CdRead(Current(), c);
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
  c.pass = true;
}

void CdReleaseDrives() {
  for (uint8_t i = 0; i < g.count; ++i) {
    const Drive& d = g.drives[i];
    rt::FarPtr e = g.dos.cds + uint16_t(d.number * g.dos.cds_size);
    rt::far_write16(e + 0x43, 0);
    const char path[4] = {char(d.letter), ':', '\\', 0};
    rt::far_copy_out(e, path, 4);
  }
}

}  // namespace cd
