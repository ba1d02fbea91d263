// The CD-ROM redirector's resident logic, shared by the DOS build and the
// host tests: drive records and their device requests, volume recognition
// (ISO 9660 and High Sierra), the directory walk with its name cache, the
// network-redirector file services (INT 2Fh AH=11h) and the CD-ROM
// extension services (INT 2Fh AH=15h).
//
// Everything here reaches the machine through two functions that each side
// defines: CdDeviceCall (strategy and interrupt entries of a CD-ROM driver
// with ES:BX = a request) and CdTicks (the BIOS tick count). In VALMORE.EXE
// the resident logic is 16-bit code (small.S) that makes the device calls
// itself, and only the installer reads the tick count. DOS structures
// (SFT, SDA, CDS, the DTA) are read and written through rt::FarPtr, which
// the host build maps onto a buffer standing for the first megabyte.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <common/devhdr.h>
#include <rt/far.h>
#include <rt/regs.h>

namespace cd {

constexpr unsigned kMaxDrives = 10;
constexpr unsigned kNodesPerDrive = 10;
constexpr uint16_t kBlock = 2048;
constexpr uint32_t kNoSector = 0xFFFFFFFFu;
constexpr int16_t kFormatIso = 1, kFormatHighSierra = 0, kFormatUnknown = -1;
// Idle ticks after which a selection asks the driver whether the disc changed.
constexpr uint32_t kMediaCheckTicks = 128;

// DOS error codes the services answer.
namespace err {
constexpr uint16_t kFileNotFound = 2, kPathNotFound = 3, kNoMoreFiles = 18, kNotReady = 0x15,
                   kInvalidFunction = 1, kReadFault = 0x21;
}

struct DirNode;
// A link of the cache's list. VALMORE.EXE's 16-bit code follows near
// offsets in the program's segment, 2 bytes each; the host keeps pointers.
#if RT_DOS
using NodeLink = uint16_t;
inline NodeLink LinkOf(DirNode* n) { return uint16_t(uintptr_t(n)); }
#else
using NodeLink = DirNode*;
inline NodeLink LinkOf(DirNode* n) { return n; }
#endif

// One entry of a drive's directory cache; the root node inside the drive
// record is the sentinel of the circular most-recently-used list.
struct DirNode {
  char name[11];       // 11-character form, 11 blanks when empty
  uint8_t attr;        // 10h directory, 0 file
  uint16_t time, date; // DOS stamp
  uint32_t first;      // first logical block of the data
  uint32_t length;     // bytes
  uint32_t parent;     // extent of the directory it was found in
  NodeLink next;       // towards the least recently used
  NodeLink prev;
};

struct Drive {
  uint8_t number;      // 0 = A:
  uint8_t letter;
  uint8_t unit;
  uint8_t flags_off;   // file-flags byte of a directory record: 25 ISO, 24 High Sierra
  int16_t format;      // kFormat*
  uint32_t tick;       // BIOS tick count at the last selection
  common::FarAddr header;  // the driver's device header
  common::FarAddr strategy, interrupt;
  uint32_t vol_blocks; // volume size in logical blocks (of kBlock bytes: no other size is served)
  DirNode root;
  uint32_t buffered;   // sector in the buffer, kNoSector for none
  uint8_t* buffer;     // kBlock bytes
  DirNode* nodes;      // kNodesPerDrive
  char label[11];      // the volume label as a found entry names it: up to a NUL, blank-padded
};

// The caller's registers as the services see them: arguments in, results
// out (AX, BX, CX, DX and CF in flags bit 0). The layout is that of the
// entry frame's register record (rt::Frame), so the resident handler hands
// its record over as it is.
struct Call {
  RT_REG_IDX(di);
  RT_REG_IDX(si);
  uint32_t ebp_, esp_;
  RT_REG_ABCD(b);
  RT_REG_ABCD(d);
  RT_REG_ABCD(c);
  RT_REG_ABCD(a);
  uint16_t es, ds;
  uint16_t flags;
  void fail(uint16_t code) { ax = code; flags |= 1; }
  void ok() { flags &= uint16_t(~1u); }
  void ok(uint16_t v) { ax = v; flags &= uint16_t(~1u); }
};
static_assert(offsetof(Call, ebx) == 16 && offsetof(Call, eax) == 28 && offsetof(Call, flags) == 36);

// DOS internals the installer located: SDA fields and the CDS array.
struct DosLinks {
  rt::FarPtr dta;      // SDA: the far pointer to the current DTA
  rt::FarPtr fname;    // SDA: first-filename buffer (128 bytes)
  rt::FarPtr sdb;      // SDA: search data block (21 bytes)
  rt::FarPtr sattr;    // SDA: search attribute byte
  rt::FarPtr cds;      // CDS array
  uint16_t cds_size;   // bytes per CDS entry
};

struct State {
  bool pass;           // the call being served is not ours: hand it on unchanged
  Drive* drives;       // `count` records (once resident: where the start code lay, or in the per-drive area)
  uint8_t count;       // drives in use
  uint8_t first;       // drive number of the first
  uint8_t cur_index;   // the drive selected last
  DosLinks dos;
  common::MediaChangedBlock media;
  union {
    common::ReadLongRequest read;
    common::IoctlInputRequest ioctl;
  } req;
};
extern State g;

// ---- defined by each side (VALMORE.EXE: CdTicks alone) ----
// Calls the drive's strategy and interrupt entries with ES:BX = req.
void CdDeviceCall(const Drive& d, rt::FarPtr req);
uint32_t CdTicks();

// ---- drives and volumes ----
Drive& Current();  // the drive selected last
uint16_t CdReadLong(rt::FarPtr dst, uint32_t sector, uint16_t count);  // the status word
int16_t CdMediaChanged();
int CdReadSector(uint32_t sector);  // 0 ok, 1 read error; the current drive's buffer
int CdFindDrive(uint8_t letter);    // 0 found (made current), 1 not ours
int CdSelectDrive(uint8_t letter, Call& c);  // 0 ready, 1 not ours, 2 unreadable (CF set)
void CdRecogniseVolume(Drive& d);   // the buffer holds sector 16
void CdInitDrive(Drive& d, uint8_t* buffer, DirNode* nodes, uint32_t tick);  // installer only

// ---- names, dates and directories ----
void CdFcbName(char* dst, unsigned length, const uint8_t* src);
bool CdMatchName(const char* name, const char* pattern);
uint16_t CdDosDate(const uint8_t* rec_date);
uint16_t CdDosTime(const uint8_t* rec_date);

// Walks the directory records of one block that lie wholly inside it.
// Returns the next record (from *offset, advanced past it) or null at the
// block's end or at a record that does not fit.
const uint8_t* CdNextRecord(const uint8_t* block, uint16_t block_size, uint16_t& offset);
// Blocks of a directory of `length` bytes, clipped to the volume.
uint32_t CdDirBlocks(const Drive& d, uint32_t first, uint32_t length);

int CdLookupName(Drive& d, DirNode* dir, const char* name, DirNode*& out);  // 0, 2, 3
int CdWalkPath(Drive& d, DirNode*& out);  // the path in the SDA's first-filename buffer
void CdMoveToFront(Drive& d, DirNode* n);

// True when `path` begins with the drive's own prefix "\\L.\U." and the
// prefix is followed by NUL or a backslash.
bool CdOwnsPrefix(rt::FarPtr path, const Drive& d);

// ---- the services ----
void CdDispatch(Call& c);        // AH=11h and AH=15h
void CdExtension(Call& c);       // AH=15h
void CdReleaseDrives();          // CDS entries of our drives back to plain empty entries

}  // namespace cd
