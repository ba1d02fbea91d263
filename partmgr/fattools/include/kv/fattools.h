// FAT volumes of the work disk, read through their boot sector and FATs:
// the FAT kind test, the cluster arithmetic, FAT entries and cluster chains,
// the tests of the partition search, the check of a volume's FATs, the
// copy of one FAT over the other and the rebuild of a lost boot sector from
// the FATs found on the disk. Sectors are read and written with the work
// disk's LBA calls (kv/disk.h), so writes are simulated while disk writes
// are disabled. The screens of the FAT tools are in kv/fatscreens.h.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "kv/format.h"

namespace kv {

// A volume as its boot sector describes it. Sector numbers are relative to
// the partition's first sector unless they say otherwise.
struct FatVolume {
  uint8_t kind;           // 12, 16 or 32
  uint8_t secPerClus;
  uint8_t numFats;
  uint16_t reserved;      // first sector of FAT 1
  uint32_t fatSectors;    // one FAT
  uint32_t rootSectors;   // FAT12/16's fixed root directory; 0 for FAT32
  uint32_t dataStart;     // first sector of cluster 2
  uint32_t totalSectors;
  uint32_t clusters;      // data clusters, numbered 2 .. clusters + 1
  uint32_t rootCluster;   // FAT32's root directory
  uint32_t start;         // the partition's first sector on the disk
};

// Reads the BPB of a boot sector: 0, or -2 when the sector does not end in
// 55AAh, is no FAT boot sector (FatKindOf of kv/tables.h gives 0) or its
// fields describe no volume.
int FatVolumeOf(const uint8_t* boot, uint32_t start, FatVolume* v);
// Reads the boot sector at start into buffer and its BPB into v: the kind,
// -1 when the sector cannot be read, -2 when it is no FAT boot sector.
int ReadFatVolume(uint32_t start, uint8_t* buffer, FatVolume* v);

// Entries one FAT holds (its sectors x 128, x 256 or x 1024 / 3).
uint32_t FatEntryCount(const FatVolume* v);
// The first sector of a cluster; clusters 0 and 1 stand for the root
// directory (FAT12/16: the fixed area; FAT32: its first cluster).
uint32_t ClusterToSector(const FatVolume* v, uint32_t cluster);
// Sectors one cluster of the chain covers: the fixed root directory for
// clusters 0 and 1 of FAT12/16, else a cluster.
uint32_t ClusterSpan(const FatVolume* v, uint32_t cluster);
// The FAT entry of a cluster (FAT32's high four bits cleared), from FAT 1
// or, where its sector cannot be read, FAT 2; 0 for clusters 0 and 1 and
// when neither FAT's sector reads.
uint32_t FatEntry(const FatVolume* v, uint32_t cluster);

// Walks a cluster chain. It ends at an entry below 2, at the kind's
// bad-cluster mark and end-of-chain values, at an entry beyond the highest
// data cluster, at an entry pointing to its own cluster, and after as many
// clusters as the volume has (a chain that loops). Clusters 0 and 1 (and on
// FAT32 the root cluster) start the root directory.
struct ChainWalk {
  const FatVolume* v;
  uint32_t cluster;  // the current cluster
  uint32_t steps;    // clusters visited so far
};
// The cluster for the walk: clusters 0 and 1 of FAT32 become its root.
void ChainStart(ChainWalk* w, const FatVolume* v, uint32_t cluster);
// Moves to the next cluster; false (the walk unchanged) at the chain's end.
bool ChainNext(ChainWalk* w);

// Where SaveClusterChain puts the bytes: the count written (short: full).
using ByteSink = uint32_t (*)(void* ctx, const void* data, uint32_t size);
// Writes every sector of the chain from cluster to the sink, a sector at a
// time: 0, -1 a sector could not be read (what came before is written),
// -3 the sink took fewer bytes.
int SaveClusterChain(const FatVolume* v, uint32_t cluster, ByteSink sink, void* ctx);

// True for a sector that reads and whose first two directory entries are
// named "." and "..".
bool IsDirCluster(uint32_t lba);

// The tests of the partition search: a boot sector (55AAh, the double
// words at 0, 4 and 8 nonzero, not an FSInfo sector), a FAT sector (F8h FFh
// FFh first), a directory sector holding the 11-byte name in data.
bool IsBootSectorLike(const uint8_t* sector, const void* data);
bool IsFatSectorLike(const uint8_t* sector, const void* data);
bool HasDirName(const uint8_t* sector, const void* data);
using SectorTest = bool (*)(const uint8_t* sector, const void* data);
// "." and ".." as their entries name them; any other name split at its
// first '.', the name and the extension cut to eight and three characters, blank-filled and
// in upper case (the second byte of a Big5 character kept as it is).
void MakeDirName(const char* name, char out[11]);

// Walks from lba in direction (+1 or -1) through first .. last for the
// first sector that reads and passes the test: 0 with *found set, 1 when
// the range ends, 2 with *found at the sector not yet looked at when poll
// (called every 256 sectors with the sectors left in that direction)
// returns nonzero. buffer holds the sector found.
int SearchSectors(uint32_t lba, int direction, uint32_t first, uint32_t last, SectorTest test,
                  const void* data, uint8_t* buffer, uint32_t* found, int (*poll)(uint32_t left));

// The check of a volume's FATs: 0, -2 FAT 1 does not begin with F8h FFh
// FFh (or its first sector cannot be read), -3 the same for FAT 2, -4 the
// two FATs differ (or a sector of them cannot be read).
int CheckFats(const FatVolume* v);
// 0 when n sector pairs read and are equal, else -1.
int CompareSectors(uint32_t a, uint32_t b, uint32_t n);
// Copies FAT from (1 or 2) over FAT to, in the partition of partSectors
// sectors: 0; -1 when a sector could not be read or written; -2 (nothing
// written) when the boot sector names fewer than two FATs (the place of a
// second one holds the root directory or data) or two FATs that reach past
// the partition's end (a boot sector left from a larger volume).
int CopyFat(const FatVolume* v, int from, int to, uint32_t partSectors);

// What the search for a lost boot sector found: FAT 1's first sector
// relative to the partition (the reserved sectors), the FAT's size and
// whether its reserved entries are FAT32's.
struct FatsFound {
  uint32_t reserved;
  uint32_t fatSectors;
  bool fat32;
};
// Scans the partition (start, sectors) from its second sector up to its
// middle for FAT 1 (the first sector beginning F8h FFh FFh) and FAT 2 (the
// next sector equal to it): 0, -2 not found, 1 stopped (poll, called every
// 256 sectors with the sectors left, returned nonzero).
int FindFats(uint32_t start, uint32_t sectors, FatsFound* out, int (*poll)(uint32_t left));
// The volume those FATs belong to, as the quick format would lay it out:
// the kind and cluster size whose cluster count the FAT's size holds and
// the kind's range admits (FAT12/16 with a 512-entry root directory): 0,
// or -2 when none fits.
int LayoutFromFats(uint32_t totalSectors, const FatsFound* f, FatLayout* out);
// The FSInfo sector of an existing FAT32 volume with its free clusters
// counted in FAT 1 (a FAT sector that cannot be read counts as used).
void RecountFsInfo(const FatVolume* v, uint8_t* fsinfo);
// Writes the boot sector (FAT32: zeros over the reserved sectors first,
// then the boot sector, the recounted FSInfo and the sector after it, and
// their backups at 6): 0, or -1 when a write failed.
int WriteRebuiltBoot(const FatLayout* l, const FatFormatTarget* t);

// The FAT tools' sector buffers, in FatWorkArea: the FAT sector FatEntry
// read last (kept while the disk is not written), and the boot sector or
// data. The sector editor uses the same two (kv/sectedit.h).
static uint8_t* const FatSectorBuffer = FatWorkArea;
static uint8_t* const FatDataBuffer = FatWorkArea + 512;
// Forgets the FAT sector held (after the disk was written).
void FatCacheReset();

}  // namespace kv
