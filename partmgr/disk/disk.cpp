// Disk objects and the BIOS disk driver.
#include "kv/disk.h"

#include "common/disk.h"

namespace kv {

uint16_t DiskWritesEnabled = 1;
uint16_t TablesWritten = 0;
DiskJournalHook DiskUndoHook = nullptr;
DiskProgressHook CopyProgressHook = nullptr;

namespace {

// Floppies fill the first g_floppies slots and hard disks follow directly. DetectDisks rewrites
// the slots in place, so a pointer kept across a new detection shows whatever drive landed in that
// slot.
DiskObject g_disks[MAX_DISKS];
int g_floppies = 0;
int g_hardDisks = 0;
// Null until DetectDisks finds a hard disk or SetWorkDisk names one. The Work functions follow it
// without a test, so a work disk must be set before they are called.
DiskObject* g_work = nullptr;

// The failure status of a call that returned with the carry set: AH, or FFh
// when the BIOS left AH at 0 (a failure is never read as success).
int CallStatus(const IntRegs& r) {
  if (!r.carry) return 0;
  return r.ah ? r.ah : 0xFF;
}

bool ChsExpressible(uint32_t head, uint32_t cylinder, uint32_t sector) {
  return cylinder <= common::CHS_MAX_CYLINDER && head < common::CHS_MAX_HEADS && sector >= 1 &&
         sector <= common::CHS_MAX_SECTORS;
}

// The extended transfers (42h, 43h, 44h) through a disk address packet.
int BiosExtIo(uint8_t function, uint8_t drive, uint32_t lba, uint32_t count, void* buffer) {
  if (count == 0 || count > 0xFF) return DISK_REFUSED;
  common::DISK_ADDRESS_PACKET dap;
  dap.wBlockCount = uint16_t(count);
  uint32_t addr = uint32_t(uintptr_t(buffer));
#if RT_DOS
  SegRegs s;
  SegRead(&s);
  dap.wBufferOff = uint16_t(addr);
  dap.wBufferSeg = s.ds;
#else
  dap.wBufferOff = uint16_t(addr);
  dap.wBufferSeg = uint16_t(addr >> 16);
#endif
  dap.dwLbaLow = lba;
  // Addresses are 32 bits wide here, so sectors from 2^32 on cannot be reached even when
  // totalSectors is larger.
  dap.dwLbaHigh = 0;
  IntRegs r{};
  r.ah = function;
  r.al = 0;
  r.dl = drive;
  DiskInt13(&r, buffer, &dap);
  return CallStatus(r);
}

// Up to three attempts, with a reset of the drive after each failed one.
int BiosIo(uint8_t function, DiskObject* d, uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count,
           void* buffer) {
  if (!d || count == 0 || count > 0xFF) return DISK_REFUSED;
  uint8_t drive = uint8_t(d->biosDrive);
  bool ext = (d->flags & DISK_EXTENSIONS) != 0;
  uint32_t lba = 0;
  if (ext) {
    if (d->sectorsPerTrack == 0 || sector == 0) return DISK_REFUSED;
    lba = ChsToLba(cylinder, head, sector, d);
  } else if (!ChsExpressible(head, cylinder, sector)) {
    return DISK_REFUSED;
  }
  int status = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = ext ? BiosExtIo(uint8_t(function | BIOS_EXT_BIT), drive, lba, count, buffer)
                 : BiosDiskChs(uint8_t(function & ~BIOS_EXT_BIT), drive, head, cylinder, sector, count, buffer);
    if (status == 0) return 0;
    // Runs after the third failure too. Its own result is dropped: the caller gets the status of
    // the last attempt.
    BiosDiskReset(drive);
  }
  return status;
}

int LbaAddress(const DiskObject* d, uint32_t lba, uint32_t& c, uint32_t& h, uint32_t& s) {
  // Stops a zero geometry here, because the conversion would return all zeros without reporting an
  // error.
  if (!d || d->sectorsPerCylinder == 0 || d->sectorsPerTrack == 0) return DISK_REFUSED;
  LbaToUncappedChs(lba, &c, &h, &s, d);
  return 0;
}

}  // namespace

// The operations of BiosDiskOps. Their addresses sit in the table, so in a
// program of several code segments each must be a gate (they are named,
// not file-local, for that).
int BiosOpen(DiskObject* d) { return d ? 0 : -1; }
int BiosClose(DiskObject* d) { return d ? 0 : -1; }
int BiosReset(DiskObject* d) { return d ? BiosDiskReset(uint8_t(d->biosDrive)) : -1; }

// Asks 08h for the geometry, then 41h and 48h for the extensions. The valid flag is cleared first
// and set last, so every early return with an object leaves one that DiskIsValid rejects.
int BiosProbe(DiskObject* d) {
  if (!d) return -1;
  uint8_t drive = uint8_t(d->biosDrive);
  d->flags &= uint16_t(~(DISK_GEOMETRY_VALID | DISK_EXTENSIONS));
  BiosReset(d);

  IntRegs r{};
  r.ah = BIOS_DISK_PARAMS;
  r.dl = drive;
  DiskInt13(&r, nullptr, nullptr);
  if (r.carry) {
    BiosReset(d);
    return -1;
  }
  uint32_t lastHead = r.dh;
  uint32_t spt = r.cl & 0x3F;
  // CL is shared: bits 0-5 are the sectors per track, bits 6-7 the top bits of the last cylinder.
  // CL = FFh with CH = FEh gives 63 sectors and 300h | FEh = 1022.
  uint32_t lastCyl = uint32_t(r.cl & 0xC0) << 2 | r.ch;

  common::DISK_SIZE_TYPE_30 params;
  if (!(d->flags & DISK_FLOPPY)) {
    IntRegs x{};
    x.ah = BIOS_EXT_CHECK;
    x.bx = 0x55AA;
    x.dl = drive;
    DiskInt13(&x, nullptr, nullptr);
    // A BIOS with the extensions swaps the signature to AA55h; bit 0 of CX says that the packet
    // calls are offered.
    if (!x.carry && x.bx == 0xAA55 && (x.cx & 1)) {
      // The 30-byte form: the first byte 1Eh, the other 29 zero.
      uint8_t* p = reinterpret_cast<uint8_t*>(&params);
      for (size_t i = 0; i < sizeof params; ++i) p[i] = 0;
      p[0] = 0x1E;
      IntRegs q{};
      q.ah = BIOS_EXT_PARAMS;
      q.dl = drive;
      DiskInt13(&q, nullptr, &params);
      if (q.carry) {
        BiosReset(d);
        return -1;
      }
      // Set only once 48h has answered, because BiosIo then uses packet calls and the code below
      // reads params, which is otherwise uninitialised.
      d->flags |= DISK_EXTENSIONS;
    }
  }

  d->lastHead = lastHead;
  d->sectorsPerTrack = spt;
  d->lastCylinder = lastCyl;
  d->sectorsPerCylinder = (lastHead + 1) * spt;
  if (d->sectorsPerCylinder == 0) return -1;
  if (d->flags & DISK_EXTENSIONS) {
    d->totalSectors = uint64_t(params.base.dwSectorLow) | uint64_t(params.base.dwSectorHigh) << 32;
    // 08h cannot report more than 1024 cylinders, so the count is worked out again from the sector
    // total. With 255 heads and 63 sectors, 20971520 / 16065 = 1305 cylinders and lastCylinder is
    // 1304; the 6695 sectors left over count in totalSectors only.
    uint64_t cylinders = d->totalSectors / d->sectorsPerCylinder;
    if (cylinders == 0) return -1;
    d->lastCylinder = cylinders - 1 > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cylinders - 1);
  } else {
    d->totalSectors = uint64_t(d->lastCylinder + 1) * d->sectorsPerCylinder;
  }
  if (d->lastCylinder == 0 || d->totalSectors < 1) return -1;
  d->flags |= DISK_GEOMETRY_VALID;
  return 0;
}

// A write, or its hand-over to the open journal, or (writes disabled)
// success without writing.
static int WriteAt(DiskObject* d, uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count, void* buffer) {
  // The journal comes first, even with writes disabled. It gets the address but not the data, and
  // cylinder before head, the reverse of this function's own order.
  if (DiskUndoHook) return DiskUndoHook(d, cylinder, head, sector, count);
  if (!DiskWritesEnabled) return 0;
  return BiosIo(BIOS_DISK_WRITE, d, head, cylinder, sector, count, buffer);
}

// The address goes to CHS and, on a drive with extensions, back to the same LBA in BiosIo. With
// 255 heads and 63 sectors, LBA 20000000 becomes cylinder 1244, head 240, sector 21; without
// extensions that cylinder is refused.
int BiosReadLba(DiskObject* d, uint32_t lba, uint32_t count, void* buffer) {
  uint32_t c, h, s;
  if (LbaAddress(d, lba, c, h, s)) return DISK_REFUSED;
  return BiosIo(BIOS_DISK_READ, d, h, c, s, count, buffer);
}
int BiosWriteLba(DiskObject* d, uint32_t lba, uint32_t count, void* buffer) {
  uint32_t c, h, s;
  if (LbaAddress(d, lba, c, h, s)) return DISK_REFUSED;
  return WriteAt(d, h, c, s, count, buffer);
}
int BiosVerifyLba(DiskObject* d, uint32_t lba, uint32_t count, void* buffer) {
  uint32_t c, h, s;
  if (LbaAddress(d, lba, c, h, s)) return DISK_REFUSED;
  return BiosIo(BIOS_DISK_VERIFY, d, h, c, s, count, buffer);
}
int BiosReadChs(DiskObject* d, uint32_t h, uint32_t c, uint32_t s, uint32_t count, void* buffer) {
  return BiosIo(BIOS_DISK_READ, d, h, c, s, count, buffer);
}
int BiosWriteChs(DiskObject* d, uint32_t h, uint32_t c, uint32_t s, uint32_t count, void* buffer) {
  // Needed here because WriteAt can reach the journal hook, or return 0 with writes disabled,
  // before BiosIo's own null test.
  if (!d) return DISK_REFUSED;
  return WriteAt(d, h, c, s, count, buffer);
}
int BiosVerifyChs(DiskObject* d, uint32_t h, uint32_t c, uint32_t s, uint32_t count, void* buffer) {
  return BiosIo(BIOS_DISK_VERIFY, d, h, c, s, count, buffer);
}

namespace {

// Every byte holds the last fill value, so FillSectors need only compare the first. Static storage
// starts at zero, so a first fill with 0 needs no refill.
uint8_t g_fill[common::SECTOR_SIZE];

constexpr uint32_t COPY_BLOCK = 10;
uint8_t g_copy[COPY_BLOCK * common::SECTOR_SIZE];

}  // namespace

// The order must match DiskOps. The three LBA transfers share one signature, as do the three CHS
// ones, so the compiler would not notice a read swapped with a write.
const DiskOps BiosDiskOps = {BiosOpen,      BiosClose,   BiosReset,    BiosProbe,    BiosReadLba,
                             BiosWriteLba,  BiosVerifyLba, BiosReadChs, BiosWriteChs, BiosVerifyChs};

// BiosDiskChs, BiosDiskReset, KernelDiskIo, KernelDiskCacheReset, FindExtEntry
// and LocatePartEntry belong to the boot kernel's code image (kdisk.cpp).

int DiskLocatePartEntry(const DiskObject* d, int n, uint32_t* lba, void* buffer) {
  return d ? LocatePartEntry(uint8_t(d->biosDrive), n, lba, buffer) : -1;
}

int CountDrives(int hard) {
  IntRegs r{};
  r.ah = BIOS_DISK_PARAMS;
  r.dl = hard ? 0x80 : 0x00;
  DiskInt13(&r, nullptr, nullptr);
  // On return DL holds the number of drives of the class asked for; a failed call counts as none.
  return r.carry ? 0 : r.dl;
}

int DetectDisks() {
  int floppies = CountDrives(0);
  int hard = CountDrives(1);
  if (floppies > MAX_DISKS) floppies = MAX_DISKS;
  if (floppies + hard > MAX_DISKS) hard = MAX_DISKS - floppies;
  g_floppies = floppies;
  g_hardDisks = hard;
  for (int i = 0; i < floppies + hard; ++i) {
    DiskObject* d = &g_disks[i];
    *d = DiskObject{};
    bool floppy = i < floppies;
    d->flags = floppy ? DISK_FLOPPY : DISK_HARD;
    d->biosDrive = uint16_t(floppy ? i : 0x80 + (i - floppies));
    d->ops = &BiosDiskOps;
    d->ops->Open(d);
    // A failed probe is not reported: the object stays in the array, so numbering still follows
    // the BIOS, and DiskIsValid tells it apart.
    d->ops->Probe(d);
    d->ops->Close(d);
  }
  TablesWritten = 0;
  g_work = hard ? &g_disks[floppies] : nullptr;
  return 0;
}

int FloppyCount() { return g_floppies; }
int HardDiskCount() { return g_hardDisks; }
DiskObject* FloppyDisk(int n) { return n >= 1 && n <= g_floppies ? &g_disks[n - 1] : nullptr; }
DiskObject* HardDisk(int n) { return n >= 1 && n <= g_hardDisks ? &g_disks[g_floppies + n - 1] : nullptr; }
void SetWorkDisk(DiskObject* d) { g_work = d; }
DiskObject* WorkDisk() { return g_work; }
bool DiskIsValid(const DiskObject* d) { return d && (d->flags & DISK_GEOMETRY_VALID); }

int WorkReadLba(uint32_t lba, uint32_t count, void* buffer) { return g_work->ops->ReadLba(g_work, lba, count, buffer); }
int WorkWriteLba(uint32_t lba, uint32_t count, void* buffer) {
  return g_work->ops->WriteLba(g_work, lba, count, buffer);
}
int WorkReadChs(uint32_t h, uint32_t c, uint32_t s, uint32_t count, void* buffer) {
  return g_work->ops->ReadChs(g_work, h, c, s, count, buffer);
}
int WorkWriteChs(uint32_t h, uint32_t c, uint32_t s, uint32_t count, void* buffer) {
  return g_work->ops->WriteChs(g_work, h, c, s, count, buffer);
}
int WorkVerifyChs(uint32_t h, uint32_t c, uint32_t s, uint32_t count, void* buffer) {
  return g_work->ops->VerifyChs(g_work, h, c, s, count, buffer);
}
int WorkReset() { return g_work->ops->Reset(g_work); }

void LbaToUncappedChs(uint32_t lba, uint32_t* cylinder, uint32_t* head, uint32_t* sector, const DiskObject* d) {
  uint32_t spc = d->sectorsPerCylinder, spt = d->sectorsPerTrack;
  if (spc == 0 || spt == 0) {
    if (cylinder) *cylinder = 0;
    if (head) *head = 0;
    if (sector) *sector = 0;
    return;
  }
  if (cylinder) *cylinder = lba / spc;
  if (head) *head = (lba % spc) / spt;
  // Needs no reduction by spc first, because spc is a multiple of spt. Sectors count from 1, heads
  // and cylinders from 0.
  if (sector) *sector = lba % spt + 1;
}

uint32_t ChsToLba(uint32_t cylinder, uint32_t head, uint32_t sector, const DiskObject* d) {
  return (cylinder * (d->lastHead + 1) + head) * d->sectorsPerTrack + sector - 1;
}

int FillSectors(DiskObject* d, uint32_t lba, uint32_t count, uint8_t byte) {
  if (g_fill[0] != byte)
    for (uint32_t i = 0; i < sizeof g_fill; ++i) g_fill[i] = byte;
  for (uint32_t i = 0; i < count; ++i)
    if (d->ops->WriteLba(d, lba + i, 1, g_fill)) return -1;
  return 0;
}

int CopySectors(DiskObject* d, uint32_t source, uint32_t target, uint32_t count) {
  if (!d) return DISK_REFUSED;
  if (count == 0) return 0;
  // A range that would run past sector 2^32 - 1 would wrap onto the start.
  if (source > 0xFFFFFFFFu - (count - 1) || target > 0xFFFFFFFFu - (count - 1)) return DISK_REFUSED;
  // Source below target: copy from the end backwards, so that no block is
  // overwritten before it has been read; otherwise forwards.
  bool backwards = source < target;
  int result = 0;
  uint32_t remaining = count;
  // Going backwards, offset is the end of the part still to copy. Copying 25 sectors from 100 to
  // 105 reads 115-124, 105-114, then 100-104, writing each block 5 higher, so the short block
  // comes at the low end.
  uint32_t offset = backwards ? count : 0;
  while (remaining > 0) {
    uint32_t n = remaining > COPY_BLOCK ? COPY_BLOCK : remaining;
    // With blocks of 10, remaining meets a multiple of 256 at most once in 1280 sectors. An odd
    // count never does, so only the final call reports.
    if (remaining > COPY_BLOCK && remaining % 256 == 0 && CopyProgressHook) CopyProgressHook(count - remaining, count);
    if (backwards) offset -= n;
    int r = d->ops->ReadLba(d, source + offset, n, g_copy);
    if (r) return result | r;  // never write a block that was not read
    result |= d->ops->WriteLba(d, target + offset, n, g_copy);
    if (!backwards) offset += n;
    remaining -= n;
  }
  // Reached after failed writes too, but not after a failed read or for a count of 0.
  if (CopyProgressHook) CopyProgressHook(count, count);
  return result;
}

// Works in integers: 1 of 3 gives (20000 + 3) / 6 = 3333, printed as 33.33 after one space. A
// total of 0 prints as 0.00.
void FormatPercent(uint32_t done, uint32_t total, char out[8]) {
  // Hundredths of a percent, rounded to nearest.
  uint64_t hundredths = total ? (uint64_t(done) * 20000u + total) / (2u * uint64_t(total)) : 0;
  uint32_t whole = uint32_t(hundredths / 100), frac = uint32_t(hundredths % 100);
  char digits[12];
  int n = 0;
  do {
    digits[n++] = char('0' + whole % 10);
    whole /= 10;
  } while (whole && n < 10);
  // Counts the whole digits, the point and two decimals. Padding brings this to six, and stopping
  // the whole digits at position 4 keeps the text and its NUL within the 8 bytes of out.
  int width = n + 3;
  int pos = 0;
  for (int i = width; i < 6; ++i) out[pos++] = ' ';
  while (n > 0 && pos < 4) out[pos++] = digits[--n];
  out[pos++] = '.';
  out[pos++] = char('0' + frac / 10);
  out[pos++] = char('0' + frac % 10);
  out[pos] = 0;
}

}  // namespace kv
