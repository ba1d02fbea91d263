// The boot-object search of the partition tool: the work disk's first
// sector of every track (heads 0-2, or every head) looked at for the 55AAh
// signature, each signed one shown as a partition table or a boot sector,
// optionally into a text report; the removal of the signatures of leftover
// ones; the reload of the logical drives from the extended partition's
// chain; and the offer to load an old chain found where a new extended
// partition begins.
#pragma once
#include <stdint.h>

#include "kv/partlist.h"

namespace rt {
struct File;
}

namespace kv {

// ---- logic (host-buildable) ----

// 1 when the sector looks like an extended boot record: signed; entries 1
// and 2 not active; entries 3 and 4 all zero; each double word of entry 1
// nonzero; entry 2 either all zero or of an extended type.
int IsEbrLikeSector(const uint8_t* sector);

// What a signed track-start sector is.
enum BootObject : int {
  OBJECT_NONE = 0,   // no 55AAh at its end
  OBJECT_TABLE = 1,  // a partition table: the MBR (cylinder 0 head 0) or EBR-like
  OBJECT_BOOT = 2,   // any other signed sector: a boot sector
};
int ClassifyBootObject(const uint8_t* sector, uint32_t cylinder, uint32_t head);

// The 8 bytes of a boot sector's OEM name (offset 3) with bytes outside
// 20h-80h as '.', and a NUL.
void OemNameText(const uint8_t* sector, char out[9]);

// Whether the leftover removal must leave the track-start sector of this
// cylinder and head alone: cylinder 0, a cylinder where an entry of the list
// (used or free) begins, a cylinder inside a partition in use (any used
// entry but the extended partition itself, whose free space holds the
// leftovers), or the table sector of a logical drive of the chain: where a
// save puts it, and where the last read of the tables found it.
bool RemovalProtects(const PartList* list, uint32_t cylinder, uint32_t head);

// The logical drives read again from the extended partition's chain into
// the list, which then gets its free entries (nothing happens without an
// extended partition: returns 0). Returns the read flags (kv/tables.h),
// READ_OVERLAPS added when an entry is marked; a list cut short or marked
// is no longer consistent. Unsaved changes become UNSAVED_CREATED.
uint16_t ReloadChain(PartList* list);
// The number of logical drives in the list.
int LogicalCount(const PartList* list);

// ---- screens (DOS) ----

void BootObjectMenu(PartList* list);
// With no list the search, with an optional report; with the list the
// removal of leftover signatures.
void ScanBootObjects(PartList* list);
// ReloadChain with its messages; returns its flags.
uint16_t ReloadLogicals(PartList* list);
// 1 when the extended partition's first sector reads, looks like an EBR and
// the user wants its chain loaded.
int AskLoadLeftoverChain(const PartEntry* extended);

// The report-file question, shared by the disk utilities: "save the result
// to a file?"; Yes asks a name (at most 42 characters) and whether to
// overwrite it. Returns the file opened "w", or null: *cancelled is set when
// the user declined a name (the caller leaves), else no report was wanted or
// the file could not be created (message 8 shown, *cancelled set too).
rt::File* AskReportFile(bool* cancelled);
// A formatted line (at most 160 characters) into the report.
void ReportPrintf(rt::File* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Closes the report (none: nothing); message 8 when the close failed.
void CloseReport(rt::File* f);

}  // namespace kv
