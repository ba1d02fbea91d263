// The kernel image's disk routines (kv/disk.h): the drive reset, the sector
// reader with its one-drive geometry cache, the partition-entry locator and
// the extended-entry search. They run inside the program and at power-on,
// and reach the BIOS only through DiskInt13 (CallInt on vector 13h with ES
// and DS at the data segment), itself the BIOS routines' CallInt in the
// DOS build and the test's stand-in on the host.
#include "common/disk.h"
#include "kv/disk.h"
#include "kv/parttype.h"

namespace kv {

namespace {

// INT 13h function fn on drive, every other register 0.
void DiskCall(IntRegs& r, uint8_t fn, uint8_t drive, void* esBx, void* dsSi) {
  r.ax = uint16_t(fn << 8);
  r.bx = 0;
  r.cx = 0;
  r.dx = drive;
  r.si = 0;
  r.di = 0;
  DiskInt13(&r, esBx, dsSi);
}

// The one-drive geometry cache: state of the image, set by code.
struct Geometry {
  uint8_t drive;
  uint8_t invalid;  // 0 valid, FFh not
  uint16_t spt;
  uint16_t lastHead;
};
Geometry g_geometry;

bool KernelGetGeometry(uint8_t drive) {
  if (g_geometry.invalid == 0 && g_geometry.drive == drive && g_geometry.spt) return true;
  IntRegs r;
  DiskCall(r, BIOS_DISK_PARAMS, drive, nullptr, nullptr);
  g_geometry.drive = drive;
  if (r.carry || (r.cl & 0x3F) == 0) {
    g_geometry.invalid = 0xFF;
    return false;
  }
  g_geometry.spt = uint16_t(r.cl & 0x3F);
  g_geometry.lastHead = r.dh;
  g_geometry.invalid = 0;
  return true;
}

uint32_t Rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// An extended transfer (42h-44h) of count sectors at lba through a disk
// address packet on the stack.
int KernelExtIo(uint8_t function, uint8_t drive, uint32_t lba, uint8_t count, void* buffer) {
  common::DISK_ADDRESS_PACKET dap;
  dap.wBlockCount = count;
  uint32_t addr = uint32_t(uintptr_t(buffer));
  dap.wBufferOff = uint16_t(addr);
#if RT_DOS
  SegRegs s;
  SegRead(&s);
  dap.wBufferSeg = s.ds;
#else
  dap.wBufferSeg = uint16_t(addr >> 16);
#endif
  dap.dwLbaLow = lba;
  dap.dwLbaHigh = 0;
  IntRegs r;
  DiskCall(r, function, drive, buffer, &dap);
  if (!r.carry) return 0;
  return r.ah ? r.ah : 0xFF;
}

void ReadRequest(KernelDiskRequest* q, uint8_t drive, uint32_t lba) {
  q->lba = lba;
  q->cylinder = 0;
  q->head = 0;
  q->sector = 0;
  q->drive = drive;
  q->count = 1;
}

}  // namespace

#if RT_DOS
void DiskInt13(IntRegs* r, void* esBx, void* dsSi) {
  SegRegs s;
  SegRead(&s);
  s.es = s.ds;
  if (esBx) r->bx = uint16_t(uintptr_t(esBx));
  if (dsSi) r->si = uint16_t(uintptr_t(dsSi));
  CallInt(0x13, r, &s);
}
#endif

int BiosDiskChs(uint8_t function, uint8_t drive, uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count,
                void* buffer) {
  bool params = function == BIOS_DISK_PARAMS;
  if (!params && (cylinder > common::CHS_MAX_CYLINDER || head >= common::CHS_MAX_HEADS || sector < 1 ||
                  sector > common::CHS_MAX_SECTORS || count == 0 || count > 0xFF))
    return DISK_REFUSED;
  IntRegs r{};
  r.ah = function;
  r.al = uint8_t(count);
  r.cx = common::ChsToCx(common::CHS_ADDRESS{uint16_t(cylinder), uint8_t(head), uint8_t(sector)});
  r.dh = uint8_t(head);
  r.dl = drive;
  DiskInt13(&r, params ? nullptr : buffer, nullptr);
  if (params && !r.carry && buffer) {
    uint16_t* w = static_cast<uint16_t*>(buffer);
    w[0] = r.cx;
    w[1] = r.dx;
  }
  return r.carry ? (r.ah ? r.ah : 0xFF) : r.ah;
}

int BiosDiskReset(uint8_t drive) {
  IntRegs r;
  DiskCall(r, BIOS_DISK_RESET, drive, nullptr, nullptr);
  return r.ah;
}

void KernelDiskCacheReset() {
  g_geometry.drive = 0xFF;
  g_geometry.invalid = 0xFF;
}

int KernelDiskIo(uint8_t function, KernelDiskRequest* q, void* buffer) {
  if (function == BIOS_DISK_RESET) {
    BiosDiskReset(q->drive);
    return 0;
  }
  if (!KernelGetGeometry(q->drive)) return -1;
  uint32_t spc = uint32_t(g_geometry.lastHead + 1) * g_geometry.spt;
  uint32_t cyl = q->lba / spc;
  q->cylinder = uint16_t(cyl > 0xFFFF ? 0xFFFF : cyl);
  q->head = uint16_t((q->lba % spc) / g_geometry.spt);
  q->sector = uint16_t(q->lba % g_geometry.spt + 1);
  if (cyl <= common::CHS_MAX_CYLINDER)
    return BiosDiskChs(uint8_t(function & ~BIOS_EXT_BIT), q->drive, q->head, cyl, q->sector, 1, buffer);
  return KernelExtIo(uint8_t(function | BIOS_EXT_BIT), q->drive, q->lba, q->count, buffer);
}

// The first extended slot, as the partition list reads it (kv/parttype.h
// resolves the hidden forms): the whole program follows that one chain.
int FindExtEntry(const void* sector, int firstEntry) {
  const uint8_t* p = static_cast<const uint8_t*>(sector);
  for (int i = 0; i < 4; ++i)
    if (IsExtendedType(EffectiveSlotType(p, i))) return firstEntry + 16 * i;
  return 0;
}

int LocatePartEntry(uint8_t drive, int n, uint32_t* lba, void* buffer) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  KernelDiskRequest q;
  *lba = 0;
  if (n < 1) return -1;
  ReadRequest(&q, drive, 0);
  if (KernelDiskIo(BIOS_DISK_READ, &q, buffer) != 0 || !common::HasBootSignature(buffer)) return -1;
  if (n <= 4) return 0x1BE + 16 * (n - 1);
  int ext = FindExtEntry(buffer, 0x1BE);
  if (!ext) return -1;
  uint32_t first = Rd32(p + ext + 8);
  uint32_t at = first;
  for (int number = 4, steps = 0; steps < kMaxEbrChain; ++steps) {
    ReadRequest(&q, drive, at);
    if (KernelDiskIo(BIOS_DISK_READ, &q, buffer) != 0) return -1;
    if (EbrHoldsDrive(p) && ++number == n) {
      *lba = at;
      return 0x1BE;
    }
    const uint8_t* link = p + 0x1BE + 16;
    uint32_t rel = Rd32(link + 8);
    if (!IsExtendedType(link[4]) || rel > 0xFFFFFFFFu - first) return -1;
    at = first + rel;
  }
  return -1;
}

}  // namespace kv
