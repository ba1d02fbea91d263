// The undo journal: a file of every sector an operation is about to
// overwrite, as it was before. It is made by running the operation twice:
// while the journal is open the disk driver's writes append the target
// sectors' current contents to it instead of writing (DiskUndoHook), then
// the operation runs again for real. The same format holds a backup of all
// partition-table and boot sectors, and the restore writes the records back.
//
// File: a 53-byte header ("Korvane UndoFile", words 2345h and AA55h at 17
// and 19, version 2000h at 21, 1 at 23, zeros to 51, at 52 the 8-bit sum of
// every byte behind the header), then records of drive (1 byte), LBA (4),
// count n (2) and n sectors of 512 bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kv/disk.h"

namespace kv {

constexpr size_t UNDO_HEADER_SIZE = 53;
constexpr size_t UNDO_RECORD_HEAD = 7;

// RestoreUndoFile / ReplayUndoFile results.
constexpr int UNDO_OK = 0;
constexpr int UNDO_NO_FILE = -1;     // not opened (or a DOS device name)
constexpr int UNDO_SHORT = -2;       // too short, or a record cut
constexpr int UNDO_BAD_HEADER = -3;  // header words or version
constexpr int UNDO_BAD_SUM = -4;
constexpr int UNDO_WRITE_FAILED = -5;
constexpr int UNDO_NOT_FITTING = -6;  // a record's drive does not exist or its
                                      // sectors lie beyond the disk's end

bool UndoIsOpen();
int UndoCreate(const char* name);
int UndoAppend(DiskObject* d, uint32_t cylinder, uint32_t head, uint32_t sector, uint32_t count);
int UndoClose();
// Closes and deletes a journal that could not be completed.
void UndoAbandon(const char* name);

// One pass over the file; with write 0 nothing reaches the disk (the check).
int ReplayUndoFile(const char* name, int write);
// The check, then (only when it found nothing wrong) the real pass.
int RestoreUndoFile(const char* name);
// The backup action (recording pass only: -1 without an open journal): per
// hard disk the MBR, the first sector of every used primary slot, every EBR
// of the first extended partition's chain and every logical drive's first
// sector. A looping or over-long chain stops that disk's walk.
int BackupAllTables();

// A name whose base (before any extension, behind any path) is a DOS
// character device: CON, PRN, AUX, NUL, COM1-COM4, LPT1-LPT3, CLOCK$.
bool IsDosDeviceName(const char* name);

// The journal's file, over the program's file wrappers (DOS) or stdio
// (host builds). Mode "wb+" or "rb".
struct UndoFile;
UndoFile* UndoFileOpen(const char* name, const char* mode);
int UndoFileClose(UndoFile* f);
size_t UndoFileRead(UndoFile* f, void* buf, size_t n);
size_t UndoFileWrite(UndoFile* f, const void* buf, size_t n);
int UndoFileSeek(UndoFile* f, uint32_t offset);  // from the start; 0 done
int UndoFileRemove(const char* name);

}  // namespace kv
