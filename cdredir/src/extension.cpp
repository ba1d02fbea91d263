// The CD-ROM extension services (INT 2Fh AH=15h). The drive is given in CX
// as a drive number (0 = A:).
#include <cdredir/cd.h>

#include "internal.h"

namespace cd {

#if !RT_DOS  // VALMORE.EXE: small.S
namespace {

rt::FarPtr EsBx(const Call& c) { return rt::FarPtr(c.es, c.bx); }

// CX names a drive of ours whose disc can be read (else AX=15h, CF set).
bool Ready(Call& c) {
  if (c.cx < 26 && CdSelectDrive(uint8_t('A' + c.cx), c) == 0) return true;
  c.fail(err::kNotReady);
  return false;
}

void CdGetVolumeFileName(Call& c) {
  Drive& d = Current();
  if (d.format == kFormatUnknown || CdReadSector(16)) return c.fail(err::kNotReady);
  uint8_t which = c.al == 0x02 ? 0 : c.al == 0x03 ? 1 : 2;
  unsigned n, from;
  if (d.format == kFormatIso) {
    n = 37;
    from = 702 + 37u * which;
  } else {
    n = 32;
    from = which == 2 ? 0 : 726 + 32u * which;
  }
  rt::FarPtr dst = EsBx(c);
  if (from) {
    // The name and its NUL in one copy; the buffer byte behind the name is
    // put back.
    uint8_t* name = d.buffer + from;
    uint8_t keep = name[n];
    name[n] = 0;
    FarOut(dst, name, n + 1);
    name[n] = keep;
  } else {
    // High Sierra has no bibliographic name: zeros and the NUL.
    for (uint16_t i = 0; i <= n; ++i) rt::far_write8(dst + i, 0);
  }
  c.ok();
}

void CdGetDirEntry(Call& c) {
  Drive& d = Current();
  // The caller's path is read, never written.
  rt::FarPtr path = EsBx(c);
  char last[13];
  uint16_t cut = SplitPath(path, 0, last);
  if (rt::far_read8(path) != '\\' || *last == 0) return c.fail(err::kFileNotFound);
  DirNode* dir;
  if (int e = WalkDirectory(d, path + 1, uint16_t(cut > 0 ? cut - 1 : 0), dir)) return c.fail(uint16_t(e));
  char want[11];
  CdComponentName(want, last);
  const uint8_t* rec;
  if (int e = ScanDirectory(d, *dir, want, rec)) return c.fail(uint16_t(e));
  FarOut(rt::FarPtr(c.si, c.di), rec + 1, uint16_t(rec[0] - 1));
  c.ok(uint16_t(d.format));
}

void CdSendRequest(Call& c) {
  if (c.cx >= 26 || CdFindDrive(uint8_t('A' + c.cx))) return c.fail(err::kNotReady);
  Drive& d = Current();
  rt::FarPtr req = EsBx(c);
  rt::far_write8(req + 1, d.unit);
  CdDeviceCall(d, req);
  if (rt::far_read8(req + 2) == common::DEV_CMD_IOCTL_INPUT) {
    rt::FarPtr buf = FarFromU32(rt::far_read32(req + 0x0E));
    if (rt::far_read8(buf) == common::CD_IOCTL_MEDIA_CHANGED && rt::far_read8(buf + 1) != common::CD_MEDIA_NOT_CHANGED)
      d.format = kFormatUnknown;
  }
  c.ok();
}

}  // namespace

void CdExtension(Call& c) {
  switch (c.al) {
    case 0x00:
      c.bx = g.count;
      c.cx = g.first;
      return c.ok();
    case 0x01: {
      rt::FarPtr p = EsBx(c);
      for (uint8_t i = 0; i < g.count; ++i, p = p + 5) {
        rt::far_write8(p, g.drives[i].unit);
        rt::far_write32(p + 1, g.drives[i].header.to_u32());
      }
      return c.ok();
    }
    case 0x02: case 0x03: case 0x04:
      if (Ready(c)) CdGetVolumeFileName(c);
      return;
    case 0x05: {
      if (!Ready(c)) return;
      uint16_t st = CdReadLong(EsBx(c), c.dx == 0 ? 16 : 17, 1);
      if (st != common::DEV_STATUS_DONE) return c.fail(err::kReadFault);
      return c.ok(c.dx == 0 ? 1 : 0x00FF);
    }
    case 0x08: {
      if (!Ready(c)) return;
      if (c.dx == 0) return c.ok(1);
      uint32_t first = uint32_t(c.si) << 16 | c.di;
      if (CdReadLong(EsBx(c), first, c.dx) != common::DEV_STATUS_DONE) return c.fail(err::kReadFault);
      return c.ok(1);
    }
    case 0x0B: {
      uint16_t flags = c.flags;
      bool ours = c.cx < 26 && CdSelectDrive(uint8_t('A' + c.cx), c) == 0;
      c.flags = flags;  // this call leaves the carry alone
      c.ax = ours ? 0x00FF : 0;
      c.bx = 0xADAD;
      return;
    }
    case 0x0C:
      c.bx = 0x0215;
      return c.ok();
    case 0x0D: {
      rt::FarPtr p = EsBx(c);
      for (uint8_t i = 0; i < g.count; ++i) rt::far_write8(p + i, g.drives[i].number);
      return c.ok();
    }
    case 0x0F:
      if (Ready(c)) CdGetDirEntry(c);
      return;
    case 0x10:
      return CdSendRequest(c);
    default:
      return c.fail(err::kInvalidFunction);
  }
}
#endif

}  // namespace cd
