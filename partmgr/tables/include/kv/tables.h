// Partition-table reading and writing: the work disk's MBR and the first
// extended partition's chain of extended boot records, to the partition
// list and back; the clearing of new partitions' boot sectors, the FAT boot
// sector's size fix, the MBR rebuild and the move of a partition's data.
//
// All disk access goes through the work-disk calls (kv/disk.h), so while an
// undo journal is open every write here is recorded instead of done.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kv/disk.h"
#include "kv/partlist.h"

namespace kv {

// Read flags (ReadPartTables).
constexpr uint16_t READ_CHAIN_CUT = 0x01;   // an EBR lacks 55AAh, or the chain loops
constexpr uint16_t READ_BAD_MBR = 0x02;     // the MBR lacks 55AAh or cannot be read
constexpr uint16_t READ_LIST_FULL = 0x04;   // 99 entries: the rest of the chain is cut
constexpr uint16_t READ_BAD_DISK = 0x08;    // no valid geometry
constexpr uint16_t READ_EBR_FAILED = 0x10;  // an EBR could not be read: the rest is cut
constexpr uint16_t READ_OVERLAPS = 0x20;    // MarkOverlaps marked an entry

uint16_t ReadPartTables(DiskObject* d, PartList* list, int strict);
uint16_t ReadMbrTable(PartList* list, const uint8_t* sector);
uint16_t ReadEbrChain(PartList* list, const PartEntry* ext);
void FillPartEntry(uint32_t lba, PartEntry* e, const uint8_t* sector, int slot);
// Whether lba is an EBR of disk d's chain as the last read of its tables
// (ReadPartTables, ReadEbrChain) found it there: where another program put
// it, which need not be where a save would put it (EbrLbaOf).
bool IsChainEbrAsRead(const DiskObject* d, uint32_t lba);

// 0, or -1 when a read or write failed (or, before anything is written, when
// a table sector of the chain would land where it must not).
int WritePartTables(PartList* list, int destructive, int fixBoot);
// The 16 bytes of a table entry, start relative to base. Returns the fix's
// result (0 without one).
int BuildTableEntry(uint8_t out[16], PartEntry* e, uint32_t base, int fixBoot);
int WriteEbrChain(PartList* list, uint32_t extLba, int destructive, int fixBoot);
int ClearBootSectors(const PartEntry* e);

// The action of a save that OfferUndo runs twice.
struct SaveTablesRecord {
  PartList* list;
  int destructive;
  int fix;
};
int SaveTablesAction(void* record);

// Ctrl-Break off (1) and back on (0) around table writes and moves; the
// program sets it, host tests leave it null.
extern void (*TablesBreakHook)(int off);

// The FAT boot sector of the partition: total sectors, hidden sectors and,
// for FAT32, the backup boot sector and the FSInfo sectors. 0, 1 when the
// partition holds no FAT boot sector (nothing written), -1 on a failed read
// or write.
int FixBootSectorSize(const PartEntry* e);
// FAT kind of a boot sector: 12, 16, 32, or 0 when it is not a FAT boot sector.
int FatKindOf(const uint8_t* bootSector);

// The MBR code image into bytes 0-168h, zeros in 169h-19Fh; returns 169h.
size_t MbrCode(uint8_t* buffer);
// Sector 0 read by CHS, the MBR code put in, written back: 0, -1 when the
// read failed, else the write's result.
int RebuildMbr(DiskObject* d);

// The data of entry index, which now lies where the list says, copied from
// its old start cylinder (same start head and sector); then its boot
// sector's size fix. 0; 1 when the copy failed (it stops at the first
// failed block, and when the places overlap the blocks already copied are
// copied back, so that the old place holds its data again); 2 when the fix
// failed after a good copy.
int MoveData(uint32_t fromCyl, PartList* list, int index);
// A move with data: MovePlace, the copy and the table write. 0 moved and
// written; 1 not possible or the list is inconsistent after the move (the
// list then keeps the new place, nothing was copied); -1 the copy failed:
// the disk keeps its old table and the list is put back as it was; -2 the
// table write failed after a good copy. beforeCopy (may be null) runs once
// the new place is known, just before the first sector moves.
int MovePartitionWithData(PartList* list, int index, bool forward,
                          void (*beforeCopy)(const PartEntry* moved, uint32_t fromCyl) = nullptr);

}  // namespace kv
