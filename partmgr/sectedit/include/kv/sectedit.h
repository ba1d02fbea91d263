// The sector editor: one sector of the work disk at a time in a hex view, a
// FAT boot-sector view or a directory view, moved through the disk by
// sector, track and cylinder, edited in place, filled with a byte, saved to
// a file and written back from one. Writes go through the work disk's
// calls, so they are simulated while disk writes are disabled.
#pragma once
#include <stdint.h>

#include "kv/fattools.h"

namespace kv {

// Views.
constexpr int VIEW_BOOT = 0;
constexpr int VIEW_DIRECTORY = 3;
constexpr int VIEW_HEX = 4;

// Where the editor stands: the sector, the half of it the hex view shows
// (0 bytes 0-255, 1 bytes 256-511) and the sector shown before the last
// move (Backspace goes back there).
struct SectorPlace {
  uint32_t lba;
  uint8_t half;
  uint32_t previous;
};

// The disk's shape as the moves need it.
struct SectorBounds {
  uint32_t last;         // the disk's last sector
  uint32_t perTrack;     // sectors per track
  uint32_t perCylinder;  // heads x sectors per track
};

// Applies a moving key (arrows, PgUp/PgDn, Home/End, Backspace): true when
// the key is one of them. Moves stop at sector 0 and at the last sector.
bool MoveSectorPlace(int key, int view, const SectorBounds* b, SectorPlace* p);

// Where RestoreSectors takes the bytes: the count read (short: the file's
// end).
using ByteSource = uint32_t (*)(void* ctx, void* data, uint32_t size);
// Called every 2,048 sectors with the sectors done and the count asked.
using SectorProgress = void (*)(uint32_t done, uint32_t count);

// From lba up to the last sector, at most count sectors (all when 0): each
// sector read and handed to the sink (one that cannot be read sets -1 and
// is handed on as the buffer holds it); a short sink stops with -3.
int SaveSectors(uint32_t lba, uint32_t count, uint32_t last, ByteSink sink, void* ctx, SectorProgress progress);
// The same range written from the source, 512 bytes a sector, until the
// source runs short (the end, not an error): 0, or -1 when a write failed
// (the sectors before it stay written).
int RestoreSectors(uint32_t lba, uint32_t count, uint32_t last, ByteSource source, void* ctx,
                   SectorProgress progress);

// The sector shown and the copy the hex editor changes (and the runs to and
// from a file pass through): the FAT tools' two buffers, which hold nothing
// the tools need again while the editor runs (it forgets the FAT sector
// kept when it starts and when it ends).
static uint8_t* const SectorBuffer = FatWorkArea;
static uint8_t* const SectorEditCopy = FatWorkArea + 512;

// The screens (DOS): the sector menu of the function menu, and the editor
// at an address in a view (returns on Esc). The editor draws over the
// screen and leaves it to the caller to put it back (the region stack has
// no room for a second saved screen).
void SectorMenu();
void SectorEditor(uint32_t cylinder, uint32_t head, uint32_t sector, int view);
void SectorEditorAt(uint32_t lba, int view);
// The FAT views of the editor: the boot sector's fields, a directory sector.
void ShowBootFields(const uint8_t* sector);
void DirectoryView(const uint8_t* sector);

}  // namespace kv
