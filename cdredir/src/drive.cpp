// Drive records: device requests to the CD-ROM drivers, the one-sector
// buffer per drive, drive selection with its media check, and recognition
// of the volume descriptor.
#include <cdredir/cd.h>

#include "internal.h"

namespace cd {

#if RT_DOS
// The offsets the 16-bit forms in small.S use.
static_assert(offsetof(State, media) == 34 && offsetof(State, req) == 36 && offsetof(State, dos) == 12);
static_assert(offsetof(DosLinks, dta) == 0 && offsetof(DosLinks, cds) == 16 && offsetof(DosLinks, cds_size) == 20);
static_assert(offsetof(Drive, tick) == 8 && offsetof(Call, ax) == 28 && offsetof(Call, flags) == 36);
static_assert(offsetof(Drive, format) == 4 && offsetof(Drive, nodes) == 68 && offsetof(Drive, label) == 72 &&
              sizeof(DirNode) == 32);
static_assert(offsetof(Drive, strategy) == 16 && offsetof(Drive, interrupt) == 20 && offsetof(Drive, buffered) == 60 &&
              offsetof(Drive, buffer) == 64);
static_assert(common::DEV_CMD_READ_LONG == 0x80 && common::DEV_CMD_IOCTL_INPUT == 3 &&
              common::DEV_STATUS_DONE == 0x0100 && common::DEV_STATUS_ERROR == 0x8000);
#else
State g;  // in VALMORE.EXE it lies in the PSP (frame.S)
#endif

namespace {

#if !RT_DOS  // VALMORE.EXE: small.S
// The shared request block, cleared (the status too: a driver that never
// writes it must not leave an earlier request's success behind), with the
// header filled for the current drive.
void new_request(uint8_t length, uint8_t command) {
  uint8_t* p = reinterpret_cast<uint8_t*>(&g.req);
  for (unsigned i = 0; i < length; ++i) p[i] = 0;
  g.req.read.Header.Length = length;
  g.req.read.Header.Unit = Current().unit;
  g.req.read.Header.Command = command;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
// Names of every cache node set to blanks, the ring relinked behind the root.
void empty_cache(Drive& d) {
  DirNode* prev = &d.root;
  for (unsigned i = 0; i < kNodesPerDrive; ++i) {
    DirNode* n = &d.nodes[i];
    for (char& c : n->name) c = ' ';
    n->parent = kNoSector;
    n->prev = prev;
    prev->next = n;
    prev = n;
  }
  prev->next = &d.root;
  d.root.prev = prev;
}
#endif

void empty_root(Drive& d) {
  for (unsigned i = 0; i < 11; ++i) d.root.name[i] = d.label[i] = ' ';
  d.root.attr = 0x10;
  d.root.time = d.root.date = 0;
  d.root.first = d.root.length = d.root.parent = 0;
  d.vol_blocks = 0;
}

#if !RT_DOS  // VALMORE.EXE: small.S
// The six bytes at p are the type byte 1 and five letters, given as the
// first four bytes and the last two (compared as words: no string in the
// resident data).
bool has_magic(const uint8_t* p, uint32_t head, uint16_t tail) { return rd32(p) == head && rd16(p + 4) == tail; }
constexpr uint32_t kIsoHead = 0x30444301;  // 01h "CD0"
constexpr uint16_t kIsoTail = 0x3130;      // "01"
constexpr uint32_t kHsHead = 0x52444301;   // 01h "CDR"
constexpr uint16_t kHsTail = 0x4D4F;       // "OM"
#endif

}  // namespace

#if !RT_DOS  // VALMORE.EXE: small.S
Drive& Current() { return g.drives[g.cur_index]; }
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
uint16_t CdReadLong(rt::FarPtr dst, uint32_t sector, uint16_t count) {
  new_request(sizeof(common::ReadLongRequest), common::DEV_CMD_READ_LONG);
  common::ReadLongRequest& r = g.req.read;
  r.Transfer = ToFarAddr(dst);
  r.SectorCount = count;
  r.StartSector = sector;
  CdDeviceCall(Current(), rt::far_of(&g.req));
  return r.Header.Status;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
int16_t CdMediaChanged() {
  new_request(sizeof(common::IoctlInputRequest), common::DEV_CMD_IOCTL_INPUT);
  common::IoctlInputRequest& r = g.req.ioctl;
  r.Transfer = ToFarAddr(rt::far_of(&g.media));
  r.Count = sizeof g.media;
  g.media.Code = common::CD_IOCTL_MEDIA_CHANGED;
  g.media.Answer = common::CD_MEDIA_DONT_KNOW;  // an answer left from the last call means nothing
  CdDeviceCall(Current(), rt::far_of(&g.req));
  // Anything but a clean "done" leaves the state unknown.
  if ((r.Header.Status & (common::DEV_STATUS_ERROR | common::DEV_STATUS_DONE)) != common::DEV_STATUS_DONE)
    return 0;
  return int16_t(int8_t(g.media.Answer));
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
int CdReadSector(uint32_t sector) {
  Drive& d = Current();
  if (d.buffered == sector && sector != kNoSector) return 0;
  uint16_t st = CdReadLong(rt::far_of(d.buffer), sector, 1);
  if (st != common::DEV_STATUS_DONE) {
    d.buffered = kNoSector;
    return 1;
  }
  d.buffered = sector;
  return 0;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
int CdFindDrive(uint8_t letter) {
  for (uint8_t i = 0; i < g.count; ++i) {
    if (g.drives[i].letter != letter) continue;
    g.cur_index = i;
    return 0;
  }
  return 1;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
int CdSelectDrive(uint8_t letter, Call& c) {
  if (CdFindDrive(letter)) return 1;
  Drive& d = Current();
  uint32_t now = CdTicks();
  // 32-bit difference: an idle time of more than 65,535 ticks still counts.
  if (now - d.tick > kMediaCheckTicks && CdMediaChanged() != common::CD_MEDIA_NOT_CHANGED)
    d.format = kFormatUnknown;
  if (d.format == kFormatUnknown) {
    d.buffered = kNoSector;
    if (CdReadSector(16)) {
      c.fail(err::kNotReady);
      return 2;
    }
    CdRecogniseVolume(d);
  }
  d.tick = now;
  return 0;
}
#endif

#if !RT_DOS  // VALMORE.EXE: small.S
void CdRecogniseVolume(Drive& d) {
  empty_cache(d);
  empty_root(d);
  d.format = kFormatUnknown;
  const uint8_t* s = d.buffer;
  // ISO 9660: type 1 and "CD001" at byte 0. High Sierra: type 1 and "CDROM"
  // at byte 8, and every field used here 8 bytes further on (the root
  // record 24).
  bool hs = !has_magic(s, kIsoHead, kIsoTail);
  const uint8_t* t = s + (hs ? 8 : 0);
  if (hs && !has_magic(t, kHsHead, kHsTail)) return;
  // Only primary descriptors (type 1) of 2,048-byte blocks are served: block
  // numbers on the disc then equal the driver's sector numbers, and every
  // directory block fits the buffer.
  const uint8_t* r = t + (hs ? 172 : 156);
  uint32_t blocks = rd32(t + 80);
  if (rd16(t + 128) != kBlock || r[0] < 34 || rd32(r + 2) >= blocks) return;
  d.format = hs ? kFormatHighSierra : kFormatIso;
  d.flags_off = hs ? 24 : 25;
  d.vol_blocks = blocks;
  d.root.time = CdDosTime(r + 18);
  d.root.date = CdDosDate(r + 18);
  d.root.first = d.root.parent = rd32(r + 2);
  d.root.length = rd32(r + 10);
  const uint8_t* label = t + 40;
  for (unsigned n = 0; n < 11 && label[n] != 0; ++n) d.label[n] = char(label[n]);
}
#endif

RT_INIT void CdInitDrive(Drive& d, uint8_t* buffer, DirNode* nodes, uint32_t tick) {
  d.buffer = buffer;
  d.nodes = nodes;
  d.format = kFormatUnknown;
  d.buffered = kNoSector;
  d.tick = tick;
  empty_root(d);
  d.root.next = d.root.prev = LinkOf(&d.root);
}

}  // namespace cd
