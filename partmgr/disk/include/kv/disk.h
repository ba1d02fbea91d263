// The partition manager's disk objects and BIOS disk driver: one object per
// drive the BIOS reports (floppies first, then hard disks), each with its
// geometry and its table of operations, which drive INT 13h through the
// classic CHS calls or, where the BIOS offers them, the extensions.
//
// Every INT 13h call goes through DiskInt13 (below). In the DOS program it
// is CallInt on vector 13h; host tests define it over a disk image.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kv/bios.h"

namespace kv {

// DiskObject::flags
constexpr uint16_t DISK_GEOMETRY_VALID = 0x01;
constexpr uint16_t DISK_EXTENSIONS = 0x02;  // the INT 13h extensions in use
constexpr uint16_t DISK_FLOPPY = 0x04;
constexpr uint16_t DISK_HARD = 0x08;

constexpr int MAX_DISKS = 28;

// INT 13h functions used here.
constexpr uint8_t BIOS_DISK_RESET = 0x00;
constexpr uint8_t BIOS_DISK_READ = 0x02;
constexpr uint8_t BIOS_DISK_WRITE = 0x03;
constexpr uint8_t BIOS_DISK_VERIFY = 0x04;
constexpr uint8_t BIOS_DISK_PARAMS = 0x08;
constexpr uint8_t BIOS_EXT_CHECK = 0x41;
constexpr uint8_t BIOS_EXT_BIT = 0x40;  // 02h/03h/04h | 40h: 42h/43h/44h
constexpr uint8_t BIOS_EXT_PARAMS = 0x48;

// Result of a call refused before reaching the BIOS (an address CHS cannot
// express, a count that does not fit the call, no usable geometry).
constexpr int DISK_REFUSED = -1;

struct DiskOps;

struct DiskObject {
  uint16_t flags;
  uint32_t sectorsPerCylinder;  // (last head + 1) x sectors per track
  uint32_t lastCylinder;        // cylinders - 1
  uint32_t lastHead;
  uint32_t sectorsPerTrack;     // 1-63
  uint64_t totalSectors;
  const DiskOps* ops;           // always &BiosDiskOps
  uint16_t biosDrive;           // 00h.. floppies, 80h.. hard disks
};

// The operations of a disk object: 0 for success, else a BIOS status or
// DISK_REFUSED. Note the order of the CHS operations: head before cylinder.
struct DiskOps {
  int (*Open)(DiskObject* d);
  int (*Close)(DiskObject* d);
  int (*Reset)(DiskObject* d);
  int (*Probe)(DiskObject* d);
  int (*ReadLba)(DiskObject* d, uint32_t lba, uint32_t count, void* buffer);
  int (*WriteLba)(DiskObject* d, uint32_t lba, uint32_t count, void* buffer);
  int (*VerifyLba)(DiskObject* d, uint32_t lba, uint32_t count, void* buffer);
  int (*ReadChs)(DiskObject* d, uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count, void* buffer);
  int (*WriteChs)(DiskObject* d, uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count, void* buffer);
  int (*VerifyChs)(DiskObject* d, uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count, void* buffer);
};

extern const DiskOps BiosDiskOps;

// 1: writes reach the disk; 0: the write operations succeed without writing.
extern uint16_t DiskWritesEnabled;
// Set by the partition-table writer, cleared by DetectDisks, read at exit.
extern uint16_t TablesWritten;

// The undo journal's hook: while set (a journal is open) the write
// operations hand their target sectors to it and return its result instead
// of writing. Null while no journal is open.
using DiskJournalHook = int (*)(DiskObject* d, uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t count);
extern DiskJournalHook DiskUndoHook;

// Called by CopySectors before each block whose remaining count is a
// multiple of 256 and once more at the end (done == total); the console
// shows it. Null: no progress shown.
using DiskProgressHook = void (*)(uint32_t done, uint32_t total);
extern DiskProgressHook CopyProgressHook;

// The INT 13h call: r in and out as CallInt's record. esBx is the buffer
// ES:BX addresses (02h/03h/04h) and dsSi the record DS:SI addresses
// (41h-48h: the packet or the parameter record); null leaves BX / SI as in
// r. For 42h-44h esBx is the transfer buffer the packet addresses too, so a
// host stand-in need not decode the packet's far address.
void DiskInt13(IntRegs* r, void* esBx, void* dsSi);

// Detection and the object array.
int DetectDisks();  // 0
int CountDrives(int hard);
int FloppyCount();
int HardDiskCount();
DiskObject* FloppyDisk(int n);  // 1-based; null when n is 0 or above the count
DiskObject* HardDisk(int n);
void SetWorkDisk(DiskObject* d);
DiskObject* WorkDisk();
bool DiskIsValid(const DiskObject* d);

int WorkReadLba(uint32_t lba, uint32_t count, void* buffer);
int WorkWriteLba(uint32_t lba, uint32_t count, void* buffer);
int WorkReadChs(uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count, void* buffer);
int WorkWriteChs(uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count, void* buffer);
int WorkVerifyChs(uint32_t head, uint32_t cylinder, uint32_t sector, uint32_t count, void* buffer);
int WorkReset();

// Address arithmetic with the disk's geometry; out-pointers may be null.
// LbaToUncappedChs gives the cylinder as the division gives it, above 1023
// too: the disk objects' own address, which ChsToLba turns back into the
// same LBA (the LBA reads and writes and the undo journal's records rely on
// that). It is no INT 13h CHS address, which stops at cylinder 1023
// (common/disk.h).
void LbaToUncappedChs(uint32_t lba, uint32_t* cylinder, uint32_t* head, uint32_t* sector, const DiskObject* d);
uint32_t ChsToLba(uint32_t cylinder, uint32_t head, uint32_t sector, const DiskObject* d);

// count sectors from lba, each filled with the byte: 0, or -1 at the first
// failed write.
int FillSectors(DiskObject* d, uint32_t lba, uint32_t count, uint8_t byte);
// Copies count sectors, in blocks of 10, in the direction that keeps an
// overlapping source intact. Returns the OR of the operations' results; a
// failed read ends the copy at once (its block is not written).
int CopySectors(DiskObject* d, uint32_t source, uint32_t target, uint32_t count);
// done / total as "%6.2f" prints a percentage (six characters and a NUL).
void FormatPercent(uint32_t done, uint32_t total, char out[8]);

// The lowest routines: INT 13h with a CHS address (a cylinder above 1023, a
// head above 255, a sector outside 1-63 or a count outside 1-255 is refused
// with DISK_REFUSED and no call), and the reset. Both return the BIOS's AH.
// After a successful 08h the returned CX and DX are stored in the first two
// words of the buffer.
int BiosDiskChs(uint8_t function, uint8_t drive, uint32_t head, uint32_t cylinder, uint32_t sector,
                uint32_t count, void* buffer);
int BiosDiskReset(uint8_t drive);

// The request of the kernel's sector reader: the LBA and drive in, the CHS
// address filled in by the call.
struct __attribute__((packed)) KernelDiskRequest {
  uint32_t lba;
  uint16_t cylinder, head, sector;
  uint8_t drive;
  uint8_t count;
};
static_assert(sizeof(KernelDiskRequest) == 12);

// Function 00h resets the drive (0). Others: 02h/03h/04h on the request's
// sectors, through the CHS call below cylinder 1024 and the extended call
// from there on; the geometry comes from AH=08h, kept for one drive. -1 when
// the geometry cannot be read, else AH.
int KernelDiskIo(uint8_t function, KernelDiskRequest* request, void* buffer);
// Forgets the kept geometry.
void KernelDiskCacheReset();

// Logical drives are numbered from 5 over the EBRs that hold one: an EBR
// whose first entry is empty (what is left when its drive is deleted) only
// links on. A chain is walked at most kMaxEbrChain EBRs far (one that loops
// ends there).
inline bool EbrHoldsDrive(const void* ebr) { return static_cast<const uint8_t*>(ebr)[0x1BE + 4] != 0; }
constexpr int kMaxEbrChain = 128;

// Partition n (1-4 primary, 5 on the logical drives) of a BIOS drive: reads
// its table sector into buffer (512 bytes), stores that sector's LBA, and
// returns the entry's offset in it, or -1.
int LocatePartEntry(uint8_t drive, int n, uint32_t* lba, void* buffer);
int DiskLocatePartEntry(const DiskObject* d, int n, uint32_t* lba, void* buffer);
// The offset (1BEh + 16 i) of the first of the four entries of a table
// sector whose type, once a hidden form is resolved, is extended; 0 if none.
int FindExtEntry(const void* sector, int firstEntry);

}  // namespace kv
